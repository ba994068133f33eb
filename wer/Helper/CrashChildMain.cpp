// A test process that prepares its crash record, starts its crash record helper and fails as told.
// Its fatal-signal handler stands in for the in-process crash client's: for an abort it asks the
// helper first, and writes its own report (a file "in-process-<pid>") only when the helper does
// not take the crash.
//
//   mq_wer_crash_child <helper> <crash database> <plug-in folder> heap|stack|terminate|segv|late
//
// "late" is a heap failure whose helper answers only after the process gave up waiting: the helper
// is held stopped through the wait, then let go, and the process stays until its late answer came
// (written to "late-answer") before it reports the crash itself.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "wer/Core/CrashHelperLink.h"

using namespace murmurquill;

namespace {

wer::CrashHelperLink gLink;
std::uint32_t gCode = 0;
std::uint64_t gParameter = 0;
std::uint32_t gParameters = 0;
char gReportPath[512];
char gLateAnswerPath[512];
bool gLate = false;

void writeInProcessReport() {
  const int fd = ::open(gReportPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) ::close(fd);
}

void onFatal(int signal, siginfo_t*, void* context) {
  bool taken = false;
  if (signal == SIGABRT && gCode != 0) {
    const auto* uc = static_cast<const ucontext_t*>(context);
    wer::CrashInput input;
    input.threadId = static_cast<std::uint32_t>(::gettid());
    input.exceptionCode = gCode;
    input.parameterCount = gParameters;
    input.firstParameter = gParameter;
    input.context = {static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]),
                     static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]),
                     static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RBP])};
    if (gLate) ::kill(static_cast<pid_t>(gLink.helperPid), SIGSTOP);
    taken = wer::askCrashHelper(gLink, input, gLate ? 50 : 3000);
    if (gLate) {
      ::kill(static_cast<pid_t>(gLink.helperPid), SIGCONT);
      pollfd entry{gLink.fd, POLLIN, 0};
      char answer = '-';
      if (::poll(&entry, 1, 60000) == 1 && ::recv(gLink.fd, &answer, 1, 0) != 1) answer = '-';
      const int fd = ::open(gLateAnswerPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        (void)::write(fd, &answer, 1);
        ::close(fd);
      }
    }
  }
  if (!taken) writeInProcessReport();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

[[gnu::noinline]] void failHere(const std::string& how) {
  if (how == "heap" || how == "late") {
    gCode = werRecord::heapCorruption;
  } else if (how == "stack") {
    gCode = werRecord::stackBufferOverrun;
    gParameters = 1;
    gParameter = 2;  // the stack cookie check
  } else if (how == "terminate") {
    gCode = werRecord::failFast;
  } else {
    ::raise(SIGSEGV);
  }
  std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: mq_wer_crash_child <helper> <crash database> <plug-in folder> heap|stack|terminate|segv|late\n",
               stderr);
    return 2;
  }
  WerRecordRegistration registration;
  registerWerPlugin(registration, argv[2], "murmurquill@1.2.3", "", std::filesystem::path(argv[3]) / "MurmurQuill.exe");
  if (!registration.hasRecord()) return 3;
  const auto link = wer::startCrashHelper(argv[1]);
  if (!link) return 4;
  gLink = *link;
  std::snprintf(gReportPath, sizeof gReportPath, "%s/in-process-%d", argv[2], static_cast<int>(::getpid()));
  std::snprintf(gLateAnswerPath, sizeof gLateAnswerPath, "%s/late-answer", argv[2]);
  gLate = std::string(argv[4]) == "late";
  struct sigaction action {};
  action.sa_sigaction = onFatal;
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGABRT, &action, nullptr);
  ::sigaction(SIGSEGV, &action, nullptr);
  std::ofstream(std::string(argv[2]) + "/fail-at") << reinterpret_cast<std::uintptr_t>(&failHere);
  failHere(argv[4]);
  return 0;
}
