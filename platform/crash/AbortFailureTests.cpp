/*
 * Checks how abort messages are classified, which SIGABRTs count as self-raised and what the
 * message lookup gives at rest, all without aborting: the messages are literals and each siginfo_t
 * is filled by hand. Only the last test reads glibc's real message slot, so it has to run the
 * lookup's preparation first.
 */
#include "platform/crash/AbortFailure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace murmurquill::platform::crash {
namespace {

TEST(AbortFailure, TheMessageGlibcLeftNamesTheFailure) {
  const AbortFailure heap{heapCorruptionCode, 0, 0};
  const AbortFailure cookie{stackBufferOverrunCode, 1, fastFailStackCookie};
  const AbortFailure range{stackBufferOverrunCode, 1, fastFailRangeCheck};
  const AbortFailure failFast{};
  struct Case {
    const char* message;
    AbortFailure expected;
  };
  // The stack smashing row also fits the fortify form "*** … ***: terminated", so it gives the
  // cookie code only while the classifier tests for it first. The row with free() in mid-text
  // holds the allocator prefixes to the start of the message.
  for (const auto& c : {
           Case{"free(): double free detected in tcache 2\n", heap},
           Case{"double free or corruption (!prev)\n", heap},
           Case{"malloc(): corrupted top size\n", heap},
           Case{"malloc_consolidate(): unaligned fastbin chunk detected\n", heap},
           Case{"corrupted size vs. prev_size\n", heap},
           Case{"munmap_chunk(): invalid pointer\n", heap},
           Case{"realloc(): invalid next size\n", heap},
           Case{"tcache_thread_shutdown(): unaligned tcache chunk detected\n", heap},
           Case{"*** stack smashing detected ***: terminated\n", cookie},
           Case{"*** buffer overflow detected ***: terminated\n", range},
           Case{"*** bit out of range 0 - FD_SETSIZE on fd_set ***: terminated\n", range},
           // Not the allocator's nor a fortify check: a fail-fast abort.
           Case{"prog: a.cpp:12: int main(): Assertion `x' failed.\n", failFast},
           Case{"*** stack smashing", failFast},  // cut short: no fortify form
           Case{"a message about free(): not at the start\n", failFast},
           Case{"", failFast},
       }) {
    // The length takes in the closing NUL; the classifier stops at it.
    EXPECT_EQ(classifyAbortMessage(c.message, std::strlen(c.message) + 1), c.expected) << c.message;
  }
  EXPECT_EQ(classifyAbortMessage(nullptr, 100), failFast) << "no message: std::terminate, abort()";
  // Only `length` bytes are read.
  const std::string text = "free(): invalid pointer";
  // Three bytes give "fre", too short for the prefix "free("; five bytes are exactly that prefix.
  EXPECT_EQ(classifyAbortMessage(text.data(), 3), failFast);
  EXPECT_EQ(classifyAbortMessage(text.data(), 5), heap);
}

TEST(AbortFailure, OnlyAnAbortTheProcessRaisedItselfCounts) {
  const pid_t self = ::getpid();
  struct Case {
    const char* what;
    int signo;
    int code;
    pid_t sender;
    bool expected;
  };
  // Each refused row differs from an accepted one in a single respect: the sender, the si_code or
  // the signal. self + 1 is just a different number; no signal is sent.
  for (const auto& c : {
           Case{"abort() and raise()", SIGABRT, SI_TKILL, self, true},
           Case{"kill() of itself", SIGABRT, SI_USER, self, true},
           Case{"sent by another process", SIGABRT, SI_USER, self + 1, false},
           Case{"tgkill from another process", SIGABRT, SI_TKILL, self + 1, false},
           Case{"queued by sigqueue", SIGABRT, SI_QUEUE, self, false},
           Case{"another signal", SIGSEGV, SI_TKILL, self, false},
       }) {
    siginfo_t info{};
    info.si_signo = c.signo;
    info.si_code = c.code;
    info.si_pid = c.sender;
    EXPECT_EQ(isSelfRaisedAbort(c.signo, &info, self), c.expected) << c.what;
  }
  EXPECT_FALSE(isSelfRaisedAbort(SIGABRT, nullptr, self));
}

TEST(AbortFailure, NoAbortUnderWayLeavesNoMessage) {
  prepareAbortMessageLookup();
  // Starts non-zero to show that the length is cleared even when null is returned.
  std::size_t length = 99;
  EXPECT_EQ(currentAbortMessage(length), nullptr);
  EXPECT_EQ(length, 0u);
}

}  // namespace
}  // namespace murmurquill::platform::crash
