/*
 * Pins down which command lines are accepted, which exceptions the process id parser throws, and
 * how instance keys and mutex names are formed. A table drives the parser through both sides of
 * each limit, and a second test checks that accepted values arrive unchanged. The key test
 * recomputes the hash by hand, so a change of byte order, constants or the final bit shows up as a
 * failure.
 */
#include "installer/Core/InstallerCommandLine.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace murmurquill::installer {
namespace {

// The setup path comes last here so that it can have a default, but it goes into the list right
// after the root, where the parser expects it.
std::vector<std::string> maintenance(std::string root, std::string app, std::string launcher, std::string event,
                                     std::string setup = "C:\\Temp\\setup.exe") {
  return {"--maintenance", std::move(root), std::move(setup), std::move(app), std::move(launcher), std::move(event)};
}

const std::string kEvent = "Local\\MurmurQuill.MaintenanceUi.{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}";

TEST(InstallerCommandLine, AcceptsOnlyTheTwoFormsAndValidMaintenanceArguments) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool accepted;
  };
  // The prefix has 32 characters, so the two boundary cases add 96 and 97 to reach 128 and 129.
  const std::string prefix = "Local\\MurmurQuill.MaintenanceUi.";
  const Case cases[] = {
      {"no arguments", {}, true},
      {"one other argument", {"--install"}, false},
      {"maintenance with four further", {"--maintenance", "C:\\A", "C:\\s.exe", "1", "2"}, false},
      {"maintenance with six further", {"--maintenance", "C:\\A", "C:\\s.exe", "1", "2", "", "x"}, false},
      {"capital M", {"--Maintenance", "C:\\A", "C:\\s.exe", "1", "2", ""}, false},
      {"empty event name", maintenance("C:\\Program\\MQ", "1", "2", ""), true},
      {"event name of 128", maintenance("C:\\MQ", "1", "2", prefix + std::string(128 - prefix.size(), 'x')), true},
      {"event name of 129", maintenance("C:\\MQ", "1", "2", prefix + std::string(129 - prefix.size(), 'x')), false},
      {"global event name", maintenance("C:\\MQ", "1", "2", "Global\\MurmurQuill.MaintenanceUi.x"), false},
      {"guid event name", maintenance("C:\\MQ", "1", "2", kEvent), true},
      {"pid 0", maintenance("C:\\MQ", "0", "0", ""), true},
      {"pid 4294967295", maintenance("C:\\MQ", "4294967295", "4294967295", ""), true},
      {"pid 4294967296", maintenance("C:\\MQ", "4294967296", "1", ""), false},
      {"pid beyond 64 bits", maintenance("C:\\MQ", "1", "99999999999999999999999", ""), false},
      {"empty pid", maintenance("C:\\MQ", "", "1", ""), false},
      {"minus sign", maintenance("C:\\MQ", "-1", "1", ""), false},
      {"plus sign", maintenance("C:\\MQ", "+1", "1", ""), false},
      {"leading space", maintenance("C:\\MQ", " 1", "1", ""), false},
      {"hexadecimal", maintenance("C:\\MQ", "0x10", "1", ""), false},
      {"forward slash root", maintenance("C:/MQ", "1", "2", ""), true},
      {"share root", maintenance("\\\\server\\share\\MQ", "1", "2", ""), true},
      {"extended root", maintenance("\\\\?\\C:\\MQ", "1", "2", ""), true},
      {"native root", maintenance("/home/user/MQ", "1", "2", ""), true},
      {"drive-relative root", maintenance("C:MQ", "1", "2", ""), false},
      {"single backslash root", maintenance("\\MQ", "1", "2", ""), false},
      {"bare folder root", maintenance("MQ", "1", "2", ""), false},
      {"relative setup", maintenance("C:\\MQ", "1", "2", "", "setup.exe"), false},
  };
  for (const auto& c : cases) {
    const auto line = parseInstallerCommandLine(c.arguments);
    EXPECT_EQ(line.accepted(), c.accepted) << c.what << ": " << line.error;
    // In this table an accepted line is either empty or a maintenance form. A "--help" case would
    // fail this check, since it is accepted without maintenance arguments; the next test covers
    // it.
    if (line.accepted()) {
      EXPECT_EQ(line.maintenance.has_value(), !c.arguments.empty()) << c.what;
    }
  }
}

TEST(InstallerCommandLine, KeepsTheMaintenanceArgumentsAsTyped) {
  // The ids sit at both ends of the 32-bit range, so a narrowing or signed conversion on the way
  // would change one of them.
  const auto line = parseInstallerCommandLine(maintenance("C:\\Users\\Ana\\MQ", "0", "4294967295", kEvent));
  ASSERT_TRUE(line.accepted()) << line.error;
  EXPECT_EQ(line.form, InstallerForm::maintenance);
  EXPECT_EQ(*line.maintenance,
            (MaintenanceArguments{"C:\\Users\\Ana\\MQ", "C:\\Temp\\setup.exe", 0, 4294967295u, kEvent}));
  EXPECT_EQ(parseInstallerCommandLine({"--help"}).form, InstallerForm::help);
}

TEST(InstallerCommandLine, ProcessIdErrorsAreTheOnesCallersBranchOn) {
  // One above the 32-bit limit still fits the 64-bit accumulator, so it is the final range check
  // that throws.
  EXPECT_THROW(parseProcessIdArgument("4294967296"), std::runtime_error);
  // Ten times 2^64: the accumulator's own check throws at the twentieth digit, before the final
  // range check is reached.
  EXPECT_THROW(parseProcessIdArgument("184467440737095516160"), std::out_of_range);
  // Leading zeros are plain digits to the parser; they neither select octal nor count as an error.
  EXPECT_EQ(parseProcessIdArgument("0042"), 42u);
}

TEST(InstallerCommandLine, InstancesOfOneRootShareAMutexAndOthersDoNot) {
  const auto of = [](std::string root) {
    return std::optional<MaintenanceArguments>(MaintenanceArguments{std::move(root), "C:\\s.exe", 0, 0, ""});
  };
  EXPECT_EQ(installerInstanceKey(std::nullopt), 0u);
  // FNV-1a over the UTF-16 little-endian bytes of "A" (0x41 0x00), bit 0 set.
  std::uint64_t expected = 14695981039346656037ull;
  // Each step wraps modulo 2^64, just as in the code under test; the zero high byte changes
  // nothing in the xor but still costs a multiplication.
  for (const std::uint8_t b : {0x41, 0x00}) expected = (expected ^ b) * 1099511628211ull;
  EXPECT_EQ(installerInstanceKey(of("A")), expected | 1);
  EXPECT_EQ(installerInstanceKey(of("C:\\MQ")), installerInstanceKey(of("C:\\MQ")));
  // The root is hashed as typed, without case folding, so "C:" and "c:" give different keys and
  // therefore different mutex names.
  EXPECT_NE(installerInstanceKey(of("C:\\MQ")), installerInstanceKey(of("c:\\MQ")));
  EXPECT_EQ(installerInstanceKey(of("C:\\MQ")) & 1, 1u);

  EXPECT_EQ(installerInstanceMutexName("1000", std::nullopt), "Global\\MurmurQuill.Installation.1000");
  EXPECT_EQ(installerInstanceMutexName("1000", of("A")),
            "Global\\MurmurQuill.Installation.1000.Maintenance." + std::to_string(expected | 1));
}

}  // namespace
}  // namespace murmurquill::installer
