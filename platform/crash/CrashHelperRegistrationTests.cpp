// The crash record module's registration on this system starts the helper program beside the
// process and ends it with the last registration.

#include <signal.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/RuntimeExceptionModule.h"

namespace murmurquill::platform::crash {
namespace {
namespace fs = std::filesystem;

// Signal 0 delivers nothing and only asks whether the pid exists. A failure other than ESRCH, such
// as EPERM, still means that it does. A child that ended but was not reaped counts as running too,
// so a false result needs both.
bool running(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

class CrashHelperRegistration : public ::testing::Test {
 protected:
  // Exec keeps the shell's pid for cat, so the pid under test is the one that reads descriptor 3
  // and ends at its end of file.
  CrashHelperRegistration() {
    // Reads its link until the process closes it, as the helper does.
    std::ofstream(helper) << "#!/bin/sh\nexec cat <&3 >/dev/null\n";
    // The temporary stream above is closed by now; a file still open for writing can be refused
    // for execution.
    fs::permissions(helper, fs::perms::owner_all);
    std::ofstream(placeholder) << "plug-in";
  }
  // Declared before the two paths, because their initialisers call dir.path().
  testing::TempFolder dir;
  fs::path helper = dir.path() / "helper";
  fs::path placeholder = dir.path() / "placeholder";
};

TEST_F(CrashHelperRegistration, TheHelperRunsFromTheFirstRegistrationToTheLast) {
  ASSERT_EQ(registerRuntimeExceptionModule(helper, nullptr), hr::ok);
  const std::uint32_t pid = crashHelperProcessId();
  ASSERT_NE(pid, 0u);
  EXPECT_TRUE(running(pid));
  ASSERT_EQ(registerRuntimeExceptionModule(helper, nullptr), hr::ok);
  EXPECT_EQ(crashHelperProcessId(), pid) << "one helper per process";

  ASSERT_EQ(unregisterRuntimeExceptionModule(helper, nullptr), hr::ok);
  EXPECT_EQ(crashHelperProcessId(), pid) << "a registration remains";
  EXPECT_TRUE(running(pid));
  ASSERT_EQ(unregisterRuntimeExceptionModule(helper, nullptr), hr::ok);
  EXPECT_EQ(crashHelperProcessId(), 0u);
  EXPECT_FALSE(running(pid)) << "ended and reaped with the last registration";

  ASSERT_EQ(registerRuntimeExceptionModule(helper, nullptr), hr::ok);
  // Compared with zero only, as the system may hand out the old pid again.
  EXPECT_NE(crashHelperProcessId(), 0u) << "a later registration starts a new one";
  ASSERT_EQ(unregisterRuntimeExceptionModule(helper, nullptr), hr::ok);
}

TEST_F(CrashHelperRegistration, AModuleThatIsNoProgramIsRegisteredWithoutAHelper) {
  // A file without execute permission, a path that does not exist and a folder: none of them can
  // be executed.
  for (const auto& module : {placeholder, dir.path() / "missing", dir.path()}) {
    ASSERT_EQ(registerRuntimeExceptionModule(module, nullptr), hr::ok) << module;
    EXPECT_EQ(crashHelperProcessId(), 0u) << module;
    ASSERT_EQ(unregisterRuntimeExceptionModule(module, nullptr), hr::ok) << module;
  }
}

}  // namespace
}  // namespace murmurquill::platform::crash
