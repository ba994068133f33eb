#include "platform/crash/FatalSignalHandler.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/crash/CrashHelperHandoff.h"

namespace murmurquill::platform::crash::detail {
namespace {

constexpr std::array<int, 6> fatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr std::size_t maxFrames = 128;
constexpr std::size_t bufferSize = 256 * 1024;

std::atomic<const FatalSignalReport*> currentReport{nullptr};
std::atomic<bool> handling{false};
std::mutex installMutex;
bool installed = false;
std::array<struct sigaction, fatalSignals.size()> previous{};
// Every report stays alive for the rest of the process: a handler may still read a replaced one,
// or one that removal is taking away while a signal already runs the handler on another thread,
// or the current one while the process exits (its static objects being destroyed). The list is
// never destroyed either, nor the handlers' stack. A report is small, and one is made per start
// or update of the crash client.
std::vector<std::shared_ptr<const FatalSignalReport>>& keptReports =
    *new std::vector<std::shared_ptr<const FatalSignalReport>>();
std::vector<char>& alternateStack = *new std::vector<char>();
stack_t previousStack{};

// Everything the handler writes is built in static storage: no allocation inside the handler.
char payload[bufferSize];
char header[512];
char finalPath[4096];
char tempPath[4096];

// A tiny appender over a fixed buffer; drops what does not fit.
struct Writer {
  char* data;
  std::size_t capacity;
  std::size_t size = 0;
  void text(const char* s, std::size_t n) {
    if (size + n > capacity) n = capacity - size;
    std::memcpy(data + size, s, n);
    size += n;
  }
  void text(const char* s) { text(s, std::strlen(s)); }
  void decimal(std::uint64_t v, int minDigits = 1) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0 || n < minDigits);
    while (n > 0) text(&digits[--n], 1);
  }
  void hex(std::uint64_t v) {
    static constexpr char h[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = h[v & 0xF];
      v >>= 4;
    } while (v != 0);
    text("0x");
    while (n > 0) text(&digits[--n], 1);
  }
};

const char* signalName(int signo) {
  switch (signo) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "SIGNAL";
  }
}

std::uint64_t faultingAddress(void* context) {
  if (context == nullptr) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uint64_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void writeReport(const FatalSignalReport& report, int signo, void* context) {
  void* raw[maxFrames + 16];
  const int count = ::backtrace(raw, static_cast<int>(maxFrames + 16));
  // Frames before the faulting instruction belong to this handler and the signal trampoline.
  const std::uint64_t pc = faultingAddress(context);
  int first = count;
  for (int i = 0; i < count; ++i) {
    if (reinterpret_cast<std::uintptr_t>(raw[i]) == pc) {
      first = i;
      break;
    }
  }
  std::uint64_t frames[maxFrames];
  std::size_t frameCount = 0;
  if (first == count) {
    // The trampoline was not found; start from the faulting instruction when known, then skip
    // this handler's two own frames.
    if (pc != 0) frames[frameCount++] = pc;
    first = count > 2 ? 2 : count;
  }
  for (int i = first; i < count && frameCount < maxFrames; ++i) {
    frames[frameCount++] = reinterpret_cast<std::uintptr_t>(raw[i]);
  }

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto tid = static_cast<std::uint64_t>(::syscall(SYS_gettid));

  Writer p{payload, sizeof payload};
  p.text(report.payloadPrefix.data(), report.payloadPrefix.size());
  p.text(",\"timestamp\":");
  p.decimal(static_cast<std::uint64_t>(now.tv_sec));
  p.text(".");
  p.decimal(static_cast<std::uint64_t>(now.tv_nsec / 1000000), 3);
  p.text(",\"exception\":{\"values\":[{\"type\":\"");
  p.text(signalName(signo));
  p.text("\",\"thread_id\":");
  p.decimal(tid);
  p.text(",\"mechanism\":{\"type\":\"signalhandler\",\"handled\":false,\"meta\":{\"signal\":{\"number\":");
  p.decimal(static_cast<std::uint64_t>(signo));
  p.text(",\"name\":\"");
  p.text(signalName(signo));
  p.text("\"}}},\"stacktrace\":{\"frames\":[");
  for (std::size_t i = 0; i < frameCount; ++i) {
    if (i != 0) p.text(",");
    p.text("{\"instruction_addr\":\"");
    p.hex(frames[frameCount - 1 - i]);  // outermost first
    p.text("\"}");
  }
  p.text("]}}]}}");

  Writer h{header, sizeof header};
  h.text("{\"event_id\":\"");
  h.text(report.eventId.data(), report.eventId.size());
  h.text("\"}\n{\"length\":");
  h.decimal(p.size);
  h.text(",\"type\":\"event\"}\n");

  const std::uint64_t ms =
      static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec / 1000000);
  Writer t{tempPath, sizeof tempPath - 1};
  t.text(report.cacheFolder.data(), report.cacheFolder.size());
  t.text("/");
  t.text(report.eventId.data(), report.eventId.size());
  t.text(".envelope-writing");
  tempPath[t.size] = '\0';
  Writer f{finalPath, sizeof finalPath - 1};
  f.text(report.cacheFolder.data(), report.cacheFolder.size());
  f.text("/");
  f.decimal(ms);
  f.text("-00-");
  f.text(report.eventId.data(), report.eventId.size());
  f.text(".envelope");
  finalPath[f.size] = '\0';

  const int fd = ::open(tempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool ok = writeAll(fd, header, h.size) && writeAll(fd, payload, p.size) && writeAll(fd, "\n", 1);
  ::fsync(fd);
  ::close(fd);
  if (ok) {
    ::rename(tempPath, finalPath);
  } else {
    ::unlink(tempPath);
  }
}

void onFatalSignal(int signo, siginfo_t* info, void* context) {
  const int savedErrno = errno;
  if (!handling.exchange(true)) {
    // The crash record helper reports the aborts it takes at the next start: one report each.
    const bool taken = offerCrashToHelper(signo, info, context);
    if (const FatalSignalReport* report = currentReport.load(); report != nullptr && !taken) {
      writeReport(*report, signo, context);
    }
  }
  // Hand the signal to whoever handled it before: restore that disposition and send the signal
  // again; it stays pending until this handler returns.
  for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
    if (fatalSignals[i] == signo) ::sigaction(signo, &previous[i], nullptr);
  }
  ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), signo);
  errno = savedErrno;
}

}  // namespace

bool installFatalSignalHandlers(std::shared_ptr<const FatalSignalReport> report) {
  std::lock_guard lock(installMutex);
  keptReports.push_back(report);
  currentReport.store(report.get());
  if (installed) return true;
  // backtrace loads its unwinder on first use; do that here, not inside a handler.
  void* warmUp[4];
  ::backtrace(warmUp, 4);
  if (alternateStack.empty()) alternateStack.assign(std::max<std::size_t>(SIGSTKSZ, 64 * 1024), 0);
  stack_t stack{};
  stack.ss_sp = alternateStack.data();
  stack.ss_size = alternateStack.size();
  if (::sigaltstack(&stack, &previousStack) != 0) return false;
  struct sigaction action {};
  action.sa_sigaction = &onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < fatalSignals.size(); ++i) {
    if (::sigaction(fatalSignals[i], &action, &previous[i]) != 0) return false;
  }
  handling.store(false);
  installed = true;
  return true;
}

void updateFatalSignalReport(std::shared_ptr<const FatalSignalReport> report) {
  std::lock_guard lock(installMutex);
  if (!installed) return;
  keptReports.push_back(report);
  currentReport.store(report.get());
}

void removeFatalSignalHandlers() {
  std::lock_guard lock(installMutex);
  if (!installed) return;
  for (std::size_t i = 0; i < fatalSignals.size(); ++i) ::sigaction(fatalSignals[i], &previous[i], nullptr);
  currentReport.store(nullptr);
  if (previousStack.ss_sp != nullptr && (previousStack.ss_flags & SS_DISABLE) == 0) {
    ::sigaltstack(&previousStack, nullptr);
  } else {
    stack_t disable{};
    disable.ss_flags = SS_DISABLE;
    ::sigaltstack(&disable, nullptr);
  }
  installed = false;
}

}  // namespace murmurquill::platform::crash::detail
