/*
 * Feeds made-up command lines to the parser under one fixed set of rules and looks at the result
 * and at what went to each stream. String streams stand in for the console, so the messages can be
 * compared to the letter. One test covers the lines that end the program, the other those that let
 * it run.
 */
#include "platform/core/ProgramArguments.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace murmurquill::platform {
namespace {

// The flags after each name are `takesValue`, then `required`: "--state-dir" needs both a value
// and to be present, "--tls" is a bare switch, and "--token" takes a value but may be left out.
constexpr ProgramOption lineOptions[] = {{"--state-dir", true, true}, {"--tls"}, {"--token", true}};
constexpr std::string_view lineUsage = "usage: prog --state-dir <folder> [--tls] [--token <t>]... [name]\n";

struct ParsedLine {
  ProgramArguments arguments;
  std::string out;
  std::string err;
};

// Puts a program name in front because the parser skips the first argument. The pointers in `argv`
// point into the strings of `given`, which must not change between collecting them and the parse.
ParsedLine parseLine(std::vector<std::string> given) {
  given.insert(given.begin(), "prog");
  std::vector<const char*> argv;
  for (const auto& argument : given) argv.push_back(argument.c_str());
  std::ostringstream out, err;
  ParsedLine outcome;
  outcome.arguments =
      parseProgramArguments(static_cast<int>(argv.size()), argv.data(),
                            {.program = "prog", .usage = lineUsage, .options = lineOptions, .maxPlain = 1}, out, err);
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

TEST(ProgramArguments, HelpAndRefusals) {
  struct Case {
    std::vector<std::string> given;
    int exitCode;
    std::string errorStart;  // empty: nothing on stderr
  };
  // "--tls" alone is read without complaint and refused only after the pass, for the missing
  // "--state-dir"; the other refusals, apart from help, stop at the argument they name.
  const Case cases[] = {
      {{"--help"}, 0, ""},
      {{"-h"}, 0, ""},
      // Help wins even beside what would be refused, and without the required option.
      {{"--bogus", "--help"}, 0, ""},
      {{"--state-dir", "d", "--help"}, 0, ""},
      {{"--state-dir", "d", "--bogus"}, 2, "prog: unknown option --bogus\n"},
      {{"--state-dir", "d", "-x"}, 2, "prog: unknown option -x\n"},
      {{"--state-dir"}, 2, "prog: option --state-dir needs a value\n"},
      {{"--tls"}, 2, "prog: option --state-dir is required\n"},
      {{"--state-dir", "d", "one", "two"}, 2, "prog: unexpected argument two\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.given));
    const ParsedLine outcome = parseLine(c.given);
    // Must be an ASSERT, as the next line dereferences the code.
    ASSERT_TRUE(outcome.arguments.exitCode.has_value());
    EXPECT_EQ(*outcome.arguments.exitCode, c.exitCode);
    if (c.exitCode == 0) {
      EXPECT_EQ(outcome.out, lineUsage);
      EXPECT_EQ(outcome.err, "");
    } else {
      EXPECT_EQ(outcome.out, "");
      // What it did not understand first, then the usage.
      EXPECT_EQ(outcome.err, c.errorStart + std::string(lineUsage));
    }
  }
}

TEST(ProgramArguments, TakesValuesFlagsAndPlainArguments) {
  // "--token" stands on both sides of other options, so this shows that `values` keeps the order
  // given while `value` picks the later "b". The "--" itself is not stored, and it turns "-name",
  // otherwise an unknown option, into the one plain argument the rules allow.
  const ParsedLine outcome = parseLine({"--token", "a", "--state-dir", "d", "--tls", "--token", "b", "--", "-name"});
  ASSERT_FALSE(outcome.arguments.exitCode.has_value()) << outcome.err;
  EXPECT_EQ(outcome.arguments.value("--state-dir"), "d");
  EXPECT_TRUE(outcome.arguments.has("--tls"));
  EXPECT_EQ(outcome.arguments.values("--token"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(outcome.arguments.value("--token"), "b");
  EXPECT_EQ(outcome.arguments.plain, std::vector<std::string>{"-name"});
  // A value that looks like an option is still the option's value.
  const ParsedLine dashed = parseLine({"--state-dir", "--tls"});
  ASSERT_FALSE(dashed.arguments.exitCode.has_value()) << dashed.err;
  EXPECT_EQ(dashed.arguments.value("--state-dir"), "--tls");
  // The text was used up as a value, so it must not count as the switch as well.
  EXPECT_FALSE(dashed.arguments.has("--tls"));
}

}  // namespace
}  // namespace murmurquill::platform
