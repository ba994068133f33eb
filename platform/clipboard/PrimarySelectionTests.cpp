// The primary selection lent to a paste, on a real X display in a private desktop session, against
// another client (xclip): what it pastes from the selection while the lease lives is the lent
// text, its request is noted, and afterwards it pastes what was selected before, or nothing; and
// a lease after the X server behind the display's name ended and another came up under that name.

#include "platform/clipboard/PrimarySelection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill::platform::clipboard {
namespace {

using platform::ScopedEnvironmentVariable;
using platform::testing::childEndsWithin;
using platform::testing::ScopedDesktopSession;
using platform::testing::shellOutput;
using platform::testing::shellQuoted;
using platform::testing::TempFolder;

std::optional<std::string> otherClientPastesPrimary() {
  return shellOutput("xclip -selection primary -t UTF8_STRING -o 2>/dev/null");
}

// Another client selects `text` (xclip, which goes on in the background and takes the selection
// a moment after it returns); true once the selection reads so.
bool otherClientSelects(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
  if (!shellOutput("xclip -selection primary -t UTF8_STRING -i " + shellQuoted(file.string()) + " >/dev/null 2>&1"))
    return false;
  return becomesTrue([&] { return otherClientPastesPrimary() == std::optional<std::string>(text); },
                     std::chrono::seconds(10), std::chrono::milliseconds(20));  // another process
}

// An X server under a display number the test names, so that the server replacing it comes up
// under the same name (a desktop session's server takes the lowest free number, which another
// test's session may take in between). Xvfb tells its number on a pipe once it takes clients,
// and closes it unwritten when it cannot start (the number taken).
class NumberedXServer {
 public:
  explicit NumberedXServer(int number) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (ready[1] == 3) {
        ::fcntl(3, F_SETFD, 0);
      } else {
        ::dup2(ready[1], 3);
      }
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      const std::string display = ":" + std::to_string(number);
      ::execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    std::string told;
    pollfd readable{ready[0], POLLIN, 0};
    char buffer[32];
    while (pid_ > 0 && ::poll(&readable, 1, 30000) == 1) {  // a hang guard, never a pace
      const auto n = ::read(ready[0], buffer, sizeof buffer);
      if (n <= 0) break;
      told.append(buffer, static_cast<std::size_t>(n));
      if (told.find('\n') != std::string::npos) break;
    }
    ::close(ready[0]);
    up_ = std::atoi(told.c_str()) == number && told.find('\n') != std::string::npos;
  }
  ~NumberedXServer() { stop(); }
  NumberedXServer(const NumberedXServer&) = delete;
  NumberedXServer& operator=(const NumberedXServer&) = delete;

  bool up() const { return up_; }
  // Ends the server and waits, bounded, until it has (its socket and lock file are gone then).
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!childEndsWithin(pid_, std::chrono::seconds(10))) {
      ADD_FAILURE() << "Xvfb did not end within 10 s of SIGTERM";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = 0;
    up_ = false;
  }

 private:
  pid_t pid_ = 0;
  bool up_ = false;
};

TEST(PrimarySelectionLease, TheLentTextIsPastedAndWhatWasSelectedComesBack) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  // Nothing selected: the lent text, then nothing again.
  {
    auto lease = PrimarySelectionLease::offer(u"lent words");
    ASSERT_TRUE(lease);
    EXPECT_FALSE(lease->requested());
    // Another process's paste (its process id printed first) is noted as that process's only.
    const auto pasted = shellOutput("xclip -selection primary -t UTF8_STRING -o > " +
                                    shellQuoted((session.folder() / "pasted.txt").string()) + " & echo $!; wait");
    ASSERT_TRUE(pasted);
    const auto paster = static_cast<std::uint32_t>(std::stoul(*pasted));
    std::ifstream pastedFile(session.folder() / "pasted.txt", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(pastedFile), {}), "lent words");
    EXPECT_TRUE(lease->requested());
    EXPECT_TRUE(lease->requestedBy(paster));
    EXPECT_TRUE(lease->requestedBy(0));
    EXPECT_FALSE(lease->requestedBy(paster + 100000)) << "a process that never asked";
  }
  EXPECT_EQ(otherClientPastesPrimary().value_or(""), "") << "nobody's selection, as before";
  // Another client's selection: put back, and offered by us after its owner is gone.
  const auto file = session.folder() / "selected.txt";
  ASSERT_TRUE(otherClientSelects(file, "the user's selected words"));
  {
    auto lease = PrimarySelectionLease::offer(u"lent again");
    ASSERT_TRUE(lease);
    EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("lent again"));
  }
  EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("the user's selected words"));
  // A client that selects something while the lease lives keeps its selection.
  {
    auto lease = PrimarySelectionLease::offer(u"lent once more");
    ASSERT_TRUE(lease);
    EXPECT_TRUE(otherClientSelects(file, "selected meanwhile"));
  }
  EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("selected meanwhile"));
}

TEST(PrimarySelectionLease, ALeaseAfterTheServerUnderTheDisplayNameWasReplacedIsOffered) {
  // A number far above those the sessions of other tests take, free now.
  std::optional<NumberedXServer> server;
  int number = 0;
  for (int candidate = 160; candidate < 200 && !(server && server->up()); ++candidate) {
    if (std::filesystem::exists("/tmp/.X" + std::to_string(candidate) + "-lock") ||
        std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(candidate)))
      continue;
    server.emplace(candidate);
    number = candidate;
  }
  ASSERT_TRUE(server && server->up()) << "no X server could start under a free display number";
  ScopedEnvironmentVariable display("DISPLAY", ":" + std::to_string(number));
  ScopedEnvironmentVariable noWayland("WAYLAND_DISPLAY", std::nullopt);
  {
    auto lease = PrimarySelectionLease::offer(u"before the server ended");
    ASSERT_TRUE(lease);
    EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("before the server ended"));
  }
  server.reset();
  server.emplace(number);
  ASSERT_TRUE(server->up()) << "the replacing X server did not start under :" << number;
  {
    auto lease = PrimarySelectionLease::offer(u"after a new server came up");
    ASSERT_TRUE(lease) << "the lease kept the connection to the server that ended";
    EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("after a new server came up"));
  }
  // The new connection is kept as the first one was: another client's selection, put back after
  // one lease, is still there to put back after the next.
  TempFolder folder;
  ASSERT_TRUE(otherClientSelects(folder.path() / "selected.txt", "the user's selected words"));
  for (const auto* lent : {u"first of two", u"second of two"}) {
    auto lease = PrimarySelectionLease::offer(lent);
    ASSERT_TRUE(lease);
  }
  EXPECT_EQ(otherClientPastesPrimary(), std::optional<std::string>("the user's selected words"));
}

}  // namespace
}  // namespace murmurquill::platform::clipboard
