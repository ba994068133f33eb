// What the fatal-signal handler offers the crash record helper, against a scripted helper that
// keeps each request and takes the crash.

#include "platform/crash/CrashHelperHandoff.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "platform/crash/AbortFailure.h"
#include "platform/crash/CrashHelperLink.h"
#include "platform/crash/CrashTestSupport.h"
#include "platform/crash/RuntimeExceptionModule.h"

namespace murmurquill::platform::crash {
namespace {
namespace fs = std::filesystem;

class CrashHelperHandoff : public ::testing::Test {
 protected:
  CrashHelperHandoff() {
    // Keeps the first request, answers that it took the crash, then waits for the link to close.
    std::ofstream(helper) << "#!/bin/sh\nhead -c 64 <&3 >'" << received.string()
                          << "'\nprintf T >&3\nexec cat <&3 >/dev/null\n";
    fs::permissions(helper, fs::perms::owner_all);
  }
  ~CrashHelperHandoff() override { (void)unregisterRuntimeExceptionModule(helper, nullptr); }
  std::vector<std::uint8_t> requestBytes() const {
    std::ifstream in(received, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static siginfo_t sentBy(pid_t sender, int code = SI_TKILL) {
    siginfo_t info{};
    info.si_signo = SIGABRT;
    info.si_code = code;
    info.si_pid = sender;
    return info;
  }
  testing::TempFolder dir;
  fs::path helper = dir.path() / "helper";
  fs::path received = dir.path() / "received";
};

TEST_F(CrashHelperHandoff, WithoutAHelperNothingIsOffered) {
  const siginfo_t info = sentBy(::getpid());
  ucontext_t context{};
  ASSERT_EQ(::getcontext(&context), 0);
  EXPECT_FALSE(detail::offerCrashToHelper(SIGABRT, &info, &context));
}

TEST_F(CrashHelperHandoff, OnlyASelfRaisedAbortOfTheProcessThatStartedTheHelperIsOffered) {
  ASSERT_EQ(registerRuntimeExceptionModule(helper, nullptr), hr::ok);
  ASSERT_NE(crashHelperProcessId(), 0u);

  ucontext_t context{};
  ASSERT_EQ(::getcontext(&context), 0);
  // Left to the in-process report at once: no request reaches the helper.
  const siginfo_t fromOutside = sentBy(::getpid() + 1, SI_USER);
  EXPECT_FALSE(detail::offerCrashToHelper(SIGABRT, &fromOutside, &context));
  const siginfo_t own = sentBy(::getpid());
  EXPECT_FALSE(detail::offerCrashToHelper(SIGSEGV, &own, &context));
  EXPECT_FALSE(detail::offerCrashToHelper(SIGABRT, &own, nullptr)) << "no registers to walk from";
  const pid_t copy = ::fork();
  ASSERT_GE(copy, 0);
  if (copy == 0) {
    // A copy of the process without exec keeps the link, but the helper serves its original.
    const siginfo_t copyOwn = sentBy(::getpid());
    _exit(detail::offerCrashToHelper(SIGABRT, &copyOwn, &context) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copy, &status, 0), copy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_TRUE(detail::offerCrashToHelper(SIGABRT, &own, &context)) << "the helper took it";
  ASSERT_EQ(unregisterRuntimeExceptionModule(helper, nullptr), hr::ok);  // the helper has ended
  const auto bytes = requestBytes();
  const auto request = decodeCrashRequest(bytes.data(), bytes.size());
  ASSERT_TRUE(request) << "the first request the helper saw is the self-raised abort's";
  EXPECT_EQ(request->threadId, static_cast<std::uint32_t>(::syscall(SYS_gettid)));
  EXPECT_EQ(request->exceptionCode, failFastCode) << "no abort message: a fail-fast abort";
  EXPECT_EQ(request->parameterCount, 0u);
  EXPECT_TRUE(request->fatal);
#if defined(__x86_64__)
  EXPECT_EQ(request->pc, static_cast<std::uint64_t>(context.uc_mcontext.gregs[REG_RIP]));
  EXPECT_EQ(request->sp, static_cast<std::uint64_t>(context.uc_mcontext.gregs[REG_RSP]));
  EXPECT_EQ(request->fp, static_cast<std::uint64_t>(context.uc_mcontext.gregs[REG_RBP]));
#endif
}

}  // namespace
}  // namespace murmurquill::platform::crash
