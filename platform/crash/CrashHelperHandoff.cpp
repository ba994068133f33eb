/*
 * Keeps one crash helper per process and passes a self-raised abort to it from the signal handler.
 * Start and stop change the helper under a mutex and publish its descriptor and owner in two
 * atomics. The handler reads only those atomics, since waiting for a mutex inside a signal handler
 * could deadlock.
 */
#include "platform/crash/CrashHelperHandoff.h"

#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/crash/AbortFailure.h"
#include "platform/crash/CrashHelperLink.h"

namespace murmurquill::platform::crash::detail {
namespace {

std::mutex helperMutex;
CrashHelperLink helper;  // under helperMutex
// What a handler reads: the link and the process it belongs to (a fork without exec keeps both).
std::atomic<int> linkFd{-1};
std::atomic<pid_t> linkOwner{0};

// Without a context, or on another architecture, `r` stays as it came, and the caller then gives
// up on a zero pc.
void registersOf(void* context, CrashHelperRequest& r) noexcept {
  if (context == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  r.pc = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RIP]);
  r.sp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RSP]);
  r.fp = static_cast<std::uint64_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  r.pc = static_cast<std::uint64_t>(uc->uc_mcontext.pc);
  r.sp = static_cast<std::uint64_t>(uc->uc_mcontext.sp);
  r.fp = static_cast<std::uint64_t>(uc->uc_mcontext.regs[29]);
#else
  (void)uc;
#endif
}

}  // namespace

bool offerCrashToHelper(int signo, const siginfo_t* info, void* context) noexcept {
  const int fd = linkFd.load();
  if (fd < 0 || linkOwner.load() != ::getpid()) return false;
  if (!isSelfRaisedAbort(signo, info, ::getpid())) return false;
  std::size_t length = 0;
  const char* message = currentAbortMessage(length);
  const AbortFailure failure = classifyAbortMessage(message, length);
  CrashHelperRequest request;
  request.threadId = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  request.exceptionCode = failure.code;
  request.parameterCount = failure.parameterCount;
  request.firstParameter = failure.firstParameter;
  registersOf(context, request);
  if (request.pc == 0) return false;  // nothing to walk from: a record without frames is no report
  return askCrashHelper(CrashHelperLink{fd, 0}, request, crashHelperAnswerBoundMs);
}

bool startProcessCrashHelper(const std::filesystem::path& program) {
  std::lock_guard lock(helperMutex);
  // In a forked child the owner is the parent, so the child starts a helper of its own.
  if (helper.fd >= 0 && linkOwner.load() == ::getpid()) return true;
  prepareAbortMessageLookup();
  auto started = startCrashHelper(program);
  if (!started) return false;
  helper = *started;
  // The owner goes first: a handler that sees the new descriptor then also sees whose it is.
  linkOwner.store(::getpid());
  linkFd.store(helper.fd);
  return true;
}

void stopProcessCrashHelper() noexcept {
  std::lock_guard lock(helperMutex);
  if (helper.fd < 0) return;
  // Withdrawn before the helper ends, so a later crash goes straight to the handler's own report.
  linkFd.store(-1);
  linkOwner.store(0);
  stopCrashHelper(helper);
}

std::uint32_t processCrashHelperId() noexcept {
  std::lock_guard lock(helperMutex);
  return linkOwner.load() == ::getpid() ? helper.helperPid : 0;
}

}  // namespace murmurquill::platform::crash::detail
