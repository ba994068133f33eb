// The crash record helper: started by a process of ours when it prepares its crash record, with
// its end of a socket pair as descriptor 3. It sleeps in a read until that process fails (or ends:
// the link closes and so does the helper). A failing thread sends one request; the helper fills
// the record from outside the process when the failure is one it takes and the user's consent
// holds, and answers whether it did. It never stops or changes the process: whatever the answer,
// the process dies as it would have.

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "wer/Core/CrashHelperLink.h"
#include "wer/Core/LiveCrashedProcess.h"

using namespace murmurquill;

namespace {

constexpr int kLink = 3;

const char* const kUsage =
    "usage: mq_wer_helper --process <pid>\n"
    "\n"
    "Fills the crash record that process <pid> prepared when it fails of heap corruption, a\n"
    "stack-protector or fortify failure or a fail-fast abort. Started by that process with its\n"
    "link as descriptor 3; ends when the process does.\n";

bool parsePid(const char* text, std::uint32_t& pid) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 10) return false;
  std::uint64_t value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*c - '0');
  }
  if (value == 0 || value > 0x7FFFFFFF) return false;
  pid = static_cast<std::uint32_t>(value);
  return true;
}

// After its "T" the helper publishes only on the process's "C". A process whose wait ran out sends
// "W" and reports the crash itself; one that ended without a word (its exit is seen through a
// process descriptor, which a forked copy still holding the link cannot hide) confirmed nothing.
bool processConfirms(int pidfd) {
  for (;;) {
    pollfd fds[2] = {{kLink, POLLIN, 0}, {pidfd, POLLIN, 0}};
    const int n = ::poll(fds, pidfd >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[0].revents != 0) {
      char word = 0;
      const auto got = ::recv(kLink, &word, 1, MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      return got == 1 && word == wer::kCrashConfirmed;
    }
    if (fds[1].revents != 0) {
      // Gone: whatever it sent before it ended is already queued.
      char word = 0;
      return ::recv(kLink, &word, 1, MSG_DONTWAIT) == 1 && word == wer::kCrashConfirmed;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::uint32_t pid = 0;
  if (argc != 3 || std::string(argv[1]) != "--process" || !parsePid(argv[2], pid)) {
    std::fputs("mq_wer_helper: expected --process <pid> (see --help)\n", stderr);
    return 2;
  }
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(kLink, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET) {
    std::fputs("mq_wer_helper: descriptor 3 is not the process's link\n", stderr);
    return 2;
  }
  ucred peer{};
  length = sizeof peer;
  // Only the process that started the helper is served.
  if (::getsockopt(kLink, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
      static_cast<std::uint32_t>(peer.pid) != pid) {
    std::fputs("mq_wer_helper: the link belongs to another process\n", stderr);
    return 2;
  }
  // The one line that says this process is covered (its log, or the terminal of a local run).
  std::fprintf(stderr, "mq_wer_helper: filling the crash record of process %u if it fails\n",
               static_cast<unsigned>(pid));
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  while (true) {
    std::array<std::uint8_t, wer::kCrashRequestSize + 1> request{};
    const auto got = ::recv(kLink, request.data(), request.size(), 0);
    if (got == 0) return 0;  // the process ended
    if (got < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    // A withdrawal that came after a refusal, or after a request this helper never read in time.
    if (got == 1) continue;
    bool answered = false;
    try {
      const auto input = wer::decodeCrashRequest(request.data(), static_cast<std::size_t>(got));
      // Without the failing counter the walk finds no frame, and the next start would drop the
      // record unreported: the process reports the crash itself instead.
      if (input && input->context.pc != 0) {
        wer::LiveCrashedProcess process(pid, input->threadId);
        const auto outcome = wer::fillCrashRecord(
            &*input, process, [] { return startupReportsEnabled(); }, wer::namedCrashSectionOpener(),
            [&] {
              const char taken = wer::kCrashTaken;
              answered = true;
              return ::send(kLink, &taken, 1, MSG_NOSIGNAL) == 1 && processConfirms(pidfd);
            });
        // The process waits for this before it goes on to die.
        if (outcome == wer::CrashFillOutcome::written) {
          const char published = wer::kCrashPublished;
          (void)::send(kLink, &published, 1, MSG_NOSIGNAL);
        }
      }
    } catch (...) {
      // Never an error of the crash: the process reports it itself.
    }
    if (!answered) {
      const char left = wer::kCrashLeft;
      (void)::send(kLink, &left, 1, MSG_NOSIGNAL);
    }
  }
}
