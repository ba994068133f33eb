#pragma once
// What an abort of this process was, for the crash record helper: glibc ends heap corruption it
// detects, stack-protector and fortify failures and `std::terminate` alike with SIGABRT, and only
// the message it leaves for the abort tells them apart.
//
// 1. A message of the allocator ("malloc(): …", "free(): …", "double free or corruption …",
//    "corrupted size vs. prev_size", "munmap_chunk(): …", …): heap corruption, 0xC0000374.
// 2. "*** stack smashing detected ***": 0xC0000409 with the fast-fail code 2 (stack cookie);
//    another "*** <what> ***: terminated" (a fortify check: "buffer overflow detected", "bit out of
//    range 0 - FD_SETSIZE on fd_set", …): 0xC0000409 with the fast-fail code 8 (range check).
// 3. Anything else, no message included (`std::terminate`, `abort()`, a failed assertion): a
//    fail-fast abort, 0xC0000602.
// Only an abort the process raised itself is one of these; a SIGABRT sent by another process is
// not (`isSelfRaisedAbort`). Both are async-signal-safe.

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace murmurquill::platform::crash {

inline constexpr std::uint32_t heapCorruptionCode = 0xC0000374u;
inline constexpr std::uint32_t stackBufferOverrunCode = 0xC0000409u;
inline constexpr std::uint32_t failFastCode = 0xC0000602u;
inline constexpr std::uint64_t fastFailStackCookie = 2;
inline constexpr std::uint64_t fastFailRangeCheck = 8;

struct AbortFailure {
  std::uint32_t code = failFastCode;
  std::uint32_t parameterCount = 0;
  std::uint64_t firstParameter = 0;
  friend bool operator==(const AbortFailure&, const AbortFailure&) = default;
};

// `message` may be null; at most `length` bytes of it are read, up to its first NUL.
AbortFailure classifyAbortMessage(const char* message, std::size_t length) noexcept;

bool isSelfRaisedAbort(int signo, const siginfo_t* info, pid_t self) noexcept;

// The message glibc left for the abort under way, or null; `length` is its readable bound.
// `prepareAbortMessageLookup` must have run outside any signal handler first.
void prepareAbortMessageLookup() noexcept;
const char* currentAbortMessage(std::size_t& length) noexcept;

}  // namespace murmurquill::platform::crash
