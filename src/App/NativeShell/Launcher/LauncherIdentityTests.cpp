/*
 * Pins down how an adopted launcher is identified: the environment block built for it, its nonce,
 * and the creation time that tells processes apart. The environment cases cover splitting at '=',
 * replacing repeats, and an order that must follow UTF-16 units. The last test measures the
 * running test process itself, so it needs no child process.
 */
#include "App/NativeShell/Launcher/LauncherIdentity.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/core/Clock.h"

namespace murmurquill {
namespace {

TEST(AdoptionEnvironment, OrdersSplitsAndSetsTheAdoptionVariables) {
  struct Case {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> expected;
  };
  const std::vector<std::string> adoption = {"MURMURQUILL_ADOPT_CREATED=133", "MURMURQUILL_ADOPT_NONCE=n",
                                             "MURMURQUILL_ADOPT_PID=42", "MURMURQUILL_RUNTIME_JOB=job"};
  // Sorts by bytes, which agrees with the UTF-16 order here because the entries in the table are
  // ASCII.
  auto with = [&](std::vector<std::string> entries) {
    entries.insert(entries.end(), adoption.begin(), adoption.end());
    std::sort(entries.begin(), entries.end());
    return entries;
  };
  // The separator is the first '=' after position 0: "=C:=C:\\x" has the name "=C:", while "=x"
  // has no such separator and is dropped.
  const Case cases[] = {
      {"kept as given, sorted", {"PATH=/bin", "HOME=/h"}, with({"HOME=/h", "PATH=/bin"})},
      {"a value holding '='", {"A=b=c"}, with({"A=b=c"})},
      {"a name starting with '='", {"=C:=C:\\x"}, with({"=C:=C:\\x"})},
      {"no '=' after the first character is skipped", {"=", "NOEQUALS", "=x"}, with({})},
      {"empty value kept", {"EMPTY="}, with({"EMPTY="})},
      {"a later repeat wins", {"A=1", "A=2"}, with({"A=2"})},
      {"names are case-sensitive", {"a=1", "A=2"}, with({"A=2", "a=1"})},
      {"inherited adoption variables replaced",
       {"MURMURQUILL_ADOPT_PID=999", "MURMURQUILL_RUNTIME_JOB=old", "MURMURQUILL_ADOPT_NONCEX=kept"},
       with({"MURMURQUILL_ADOPT_NONCEX=kept"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildAdoptionEnvironment(c.given, 42, "133", "n", "job"), c.expected) << c.name;
  }
}

TEST(AdoptionEnvironment, NamesOrderByUtf16UnitsNotBytes) {
  // U+1F600 is a surrogate pair (D83D...) and so comes before U+FF21 in UTF-16, after it in UTF-8.
  const auto block = buildAdoptionEnvironment({"\xEF\xBC\xA1=fullwidth", "\xF0\x9F\x98\x80=emoji"}, 1, "2", "n", "j");
  // Four adoption variables and the two given make six; 'M' sorts before both non-ASCII names, so
  // these land at 4 and 5.
  ASSERT_EQ(block.size(), 6u);
  EXPECT_EQ(block[4], "\xF0\x9F\x98\x80=emoji");
  EXPECT_EQ(block[5], "\xEF\xBC\xA1=fullwidth");
}

TEST(AdoptionNonce, ThirtyTwoLowerCaseHexDigitsAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const auto nonce = newAdoptionNonce();
    EXPECT_EQ(nonce.size(), 32u);
    EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos) << nonce;
    EXPECT_EQ(nonce[12], '4');  // version 4
    seen.insert(nonce);
  }
  // A set drops repeats, so 16 entries mean no two nonces were equal.
  EXPECT_EQ(seen.size(), 16u);
}

TEST(ProcessCreationTime, IsTheSystemsFileTimeInDecimal) {
  auto self = platform::process::ProcessHandle::open(platform::currentProcessId());
  ASSERT_TRUE(self);
  EXPECT_EQ(queryProcessCreationTime(*self), std::to_string(*platform::processCreationFileTime()));
}

}  // namespace
}  // namespace murmurquill
