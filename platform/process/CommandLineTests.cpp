#include "platform/process/CommandLine.h"

#include <gtest/gtest.h>

namespace murmurquill::platform::process {
namespace {

struct SplitCase {
  std::string_view name;
  std::u16string_view line;
  std::vector<std::u16string> expected;
};

TEST(SplitCommandLine, FollowsQuoteAndBackslashRules) {
  const SplitCase cases[] = {
      {"plain words split at blanks and tabs", u"app a\tb  c", {u"app", u"a", u"b", u"c"}},
      {"quoted program name keeps its blank",
       u"\"C:\\Program Files\\app.exe\" x",
       {u"C:\\Program Files\\app.exe", u"x"}},
      {"backslashes in the program name stay", u"C:\\a\\b.exe", {u"C:\\a\\b.exe"}},
      {"quotes group an argument", u"app \"a b\" c", {u"app", u"a b", u"c"}},
      {"backslashes not before a quote stay", u"app a\\\\b\\c", {u"app", u"a\\\\b\\c"}},
      {"two backslashes before a quote give one and open quoting", u"app a\\\\\"b c\"", {u"app", u"a\\b c"}},
      {"one backslash before a quote gives a literal quote", u"app a\\\"b", {u"app", u"a\"b"}},
      {"three backslashes before a quote give one and a quote", u"app a\\\\\\\"b", {u"app", u"a\\\"b"}},
      {"doubled quote inside quotes is a literal quote", u"app \"a\"\"b\"", {u"app", u"a\"b"}},
      {"empty quoted argument is kept", u"app \"\" x", {u"app", u"", u"x"}},
      {"trailing blanks add nothing", u"app x   ", {u"app", u"x"}},
      {"unterminated quote runs to the end", u"app \"a b", {u"app", u"a b"}},
      {"trailing backslash on a quoted path", u"app \"C:\\dir\\\\\"", {u"app", u"C:\\dir\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(splitCommandLine(c.line), c.expected);
  }
}

TEST(SplitCommandLine, EmptyLineGivesTheProgramOnly) {
  auto args = splitCommandLine(u"");
  ASSERT_EQ(args.size(), 1u);
  EXPECT_FALSE(args[0].empty());
}

TEST(QuoteCommandLineArgument, RoundTripsAwkwardArguments) {
  const std::vector<std::u16string> args = {u"app",
                                            u"",
                                            u"a b",
                                            u"quote\"inside",
                                            u"ends with slash\\",
                                            u"C:\\dir\\\\",
                                            u"\\\\\"",
                                            u"tab\there",
                                            u"murmurquill://tone-share?code=AB12CD34&n=x"};
  EXPECT_EQ(splitCommandLine(joinCommandLine(args)), args);
  // Behind a program name every argument is quoted as an argument, the first one too: one that
  // opens with a '"' does not end a program name early.
  const std::vector<std::u16string> behind(args.begin() + 1, args.end());
  for (const auto& first : {std::u16string(u"\"murmurquill://a b\"\" x"), std::u16string(u"plain")}) {
    std::vector<std::u16string> arguments = {first};
    arguments.insert(arguments.end(), behind.begin(), behind.end());
    const auto split = splitCommandLine(u"app " + joinCommandLineArguments(arguments));
    ASSERT_FALSE(split.empty());
    EXPECT_EQ(std::vector<std::u16string>(split.begin() + 1, split.end()), arguments);
  }
}

TEST(CurrentCommandLine, SplitsBackIntoThisProcessArguments) {
  auto line = currentCommandLine();
  ASSERT_TRUE(line.has_value());
  auto args = splitCommandLine(*line);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find(u"mq_platform_process_tests"), std::u16string::npos);
}

}  // namespace
}  // namespace murmurquill::platform::process
