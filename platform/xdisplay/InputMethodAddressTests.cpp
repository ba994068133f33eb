// The input bus is found through a file another program of the session wrote: what it names is
// taken only when it is an address, and the file's name follows the display.

#include "platform/xdisplay/InputMethodAddress.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

// Only the address decides whether there is a result. Text without a usable one gives nothing,
// while a bad process number leaves the address standing and reports pid 0.
TEST(InputMethodAddressFile, TheAddressAndTheDaemonAreReadAndAnythingElseIsNoAddress) {
  struct Case {
    const char* what;
    std::string_view text;
    std::optional<std::string> address;
    long pid;
  };
  // Lines may end in CR LF, and the last may have no line end. `12x` must not be read as 12, and
  // -1 counts as not given, so both rows expect 0.
  const Case cases[] = {
      {"as the daemon writes it",
       "# This file is created by ibus-daemon, please do not modify it.\n"
       "IBUS_ADDRESS=unix:abstract=/tmp/dbus-x,guid=ab\nIBUS_DAEMON_PID=4242\n",
       "unix:abstract=/tmp/dbus-x,guid=ab", 4242},
      {"lines ended with carriage returns", "IBUS_ADDRESS=unix:path=/run/b\r\nIBUS_DAEMON_PID=7\r\n",
       "unix:path=/run/b", 7},
      {"no process named", "IBUS_ADDRESS=unix:path=/run/b", "unix:path=/run/b", 0},
      {"a process number that is no number", "IBUS_ADDRESS=unix:path=/run/b\nIBUS_DAEMON_PID=12x\n", "unix:path=/run/b",
       0},
      {"a negative process number", "IBUS_ADDRESS=unix:path=/run/b\nIBUS_DAEMON_PID=-1\n", "unix:path=/run/b", 0},
      {"no address", "IBUS_DAEMON_PID=7\n", std::nullopt, 0},
      {"an empty address", "IBUS_ADDRESS=\n", std::nullopt, 0},
      {"control characters in the address", std::string_view("IBUS_ADDRESS=unix:path=/a\x1b[2J\n", 29), std::nullopt,
       0},
      {"an empty file", "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = parseInputMethodAddressFile(c.text);
    // Asserted before the dereferences below; a mismatch ends the whole test, so later rows do not
    // run.
    ASSERT_EQ(file.has_value(), c.address.has_value());
    // In rows without an address `pid` is a filler that nothing compares.
    if (!file) continue;
    EXPECT_EQ(file->address, *c.address);
    EXPECT_EQ(file->pid, c.pid);
  }
}

TEST(InputMethodAddressFile, TheFilesNameFollowsTheDisplay) {
  struct Case {
    std::string_view display;
    std::optional<std::string> name;
  };
  // The screen after the dot is dropped (`:12.1` gives 12) and an empty host becomes `unix`. A
  // host with path separators gives no name, because the name is joined to a folder and could
  // otherwise lead out of it.
  const Case cases[] = {
      {":0", "id-unix-0"}, {":12.1", "id-unix-12"}, {"remote:3", "id-remote-3"},   {"unix", std::nullopt},
      {":", std::nullopt}, {":x", std::nullopt},    {"../../etc:1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display));
    EXPECT_EQ(inputMethodAddressFileName(c.display, "id"), c.name);
  }
  EXPECT_EQ(inputMethodWaylandAddressFileName("wayland-0", "id"), "id-unix-wayland-0");
  EXPECT_EQ(inputMethodWaylandAddressFileName("../wayland-0", "id"), std::nullopt);
  EXPECT_EQ(inputMethodWaylandAddressFileName("", "id"), std::nullopt);
}

// The environment's address comes first; else the display's file, unless its daemon has ended.
TEST(InputMethodAddressFile, TheEnvironmentComesFirstAndAFileOfAnEndedDaemonNamesNothing) {
  // Declared first and so destroyed last, after the variable that holds its path.
  platform::testing::TempFolder config;
  ScopedEnvironmentVariable xdg("XDG_CONFIG_HOME", config.path().string());
  ScopedEnvironmentVariable address("IBUS_ADDRESS", std::string("unix:path=/given"));
  EXPECT_EQ(inputMethodBusAddress(":5"), "unix:path=/given");
  // Laid over `address`, so from here on only a file can supply the answer.
  ScopedEnvironmentVariable none("IBUS_ADDRESS", std::nullopt);
  EXPECT_EQ(inputMethodBusAddress(":5"), std::nullopt) << "no file";
  std::string id;
  // The test must build the same file name as the lookup does, so it takes the machine's id from
  // the first of these files with a non-empty first line.
  for (const char* file : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
    std::ifstream in(file);
    if (in && std::getline(in, id) && !id.empty()) break;
  }
  if (id.empty()) GTEST_SKIP() << "this machine has no machine id";
  std::filesystem::create_directories(config.path() / "ibus" / "bus");
  // Opening truncates, so each call replaces the file for display 5. The temporary stream closes
  // at the end of the statement, before the next lookup reads the file.
  const auto write = [&](long pid) {
    std::ofstream(config.path() / "ibus" / "bus" / (id + "-unix-5"))
        << "IBUS_ADDRESS=unix:path=/from-file\nIBUS_DAEMON_PID=" << pid << "\n";
  };
  // The test's own process is certain to be running during the lookups.
  write(::getpid());
  EXPECT_EQ(inputMethodBusAddress(":5"), "unix:path=/from-file");
  {
    // In a Wayland session the daemon's file is named after the Wayland display, and comes first.
    ScopedEnvironmentVariable display("DISPLAY", std::string(":5"));
    ScopedEnvironmentVariable wayland("WAYLAND_DISPLAY", std::string("wayland-7"));
    EXPECT_EQ(inputMethodBusAddress(), "unix:path=/from-file") << "no Wayland file: the X display's";
    std::ofstream(config.path() / "ibus" / "bus" / (id + "-unix-wayland-7"))
        << "IBUS_ADDRESS=unix:path=/wayland\nIBUS_DAEMON_PID=" << ::getpid() << "\n";
    EXPECT_EQ(inputMethodBusAddress(), "unix:path=/wayland");
  }
  // A process number no process has (beyond the kernel's largest).
  write(1L << 30);
  // The address is the one accepted above; only the process number changed, so the number alone
  // makes the file name nothing.
  EXPECT_EQ(inputMethodBusAddress(":5"), std::nullopt);
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
