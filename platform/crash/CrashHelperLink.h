#pragma once
// The link between a process and its crash record helper: a small process of ours started when
// the process registers its crash record module, connected over a socket pair before any crash
// and named as the process's tracer, so that it may read the process's memory map and stack once
// the process fails.
//
// 1. `startCrashHelper` starts the helper program with its end of the pair as descriptor 3 and
//    "--process <pid>"; the helper serves that one process and ends when the link closes (the
//    process ended or closed the link), so no helper outlives the process it serves.
// 2. `askCrashHelper` is async-signal-safe: one fixed-size request (the failing thread, the code,
//    the first parameter and the registers), then a wait of at most `timeoutMs` for the one-byte
//    answer. True only when the helper filled the record; anything else (no helper, no answer in
//    time, a refusal) is false and the caller reports the crash itself.
// 3. Exactly one side reports a crash. The helper publishes a filled record only once the process
//    confirmed it took the answer in time ("C" after "T"); a process whose wait ran out withdraws
//    ("W"), and a helper that answers late, or finds the process gone unconfirmed, leaves the
//    record unpublished.
// 5. A confirmed process goes on to die only once the helper says it published the record ("P"),
//    or the link closed, or the same bound passed again: as with the system's crash handler, the
//    process is not seen gone before its record is complete, so a start right after the crash
//    (a supervisor's restart) finds it.
// 4. The helper answers only its own process: a request from another peer is refused.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace murmurquill::platform::crash {

inline constexpr std::size_t crashRequestSize = 64;
inline constexpr std::uint32_t crashRequestMagic = 0x4843514Du;  // "MQCH"
inline constexpr char crashTaken = 'T';
inline constexpr char crashLeft = 'N';
// The process's word after the answer: it took the helper's "T" in time, or it gave up waiting.
inline constexpr char crashConfirmed = 'C';
inline constexpr char crashWithdrawn = 'W';
// The helper's last word: the confirmed record is published.
inline constexpr char crashPublished = 'P';

struct CrashHelperRequest {
  std::uint32_t threadId = 0;
  std::uint32_t exceptionCode = 0;
  std::uint32_t parameterCount = 0;
  std::uint64_t firstParameter = 0;
  std::uint64_t pc = 0;
  std::uint64_t sp = 0;
  std::uint64_t fp = 0;
  bool fatal = true;
};

std::array<std::uint8_t, crashRequestSize> encodeCrashRequest(const CrashHelperRequest& request) noexcept;
// nullopt for anything but a well-formed request.
std::optional<CrashHelperRequest> decodeCrashRequest(const std::uint8_t* bytes, std::size_t size) noexcept;

struct CrashHelperLink {
  int fd = -1;
  std::uint32_t helperPid = 0;
};

// Nullopt when the helper cannot be started. The link's descriptor stays open until the caller
// closes it (`stopCrashHelper`) or the process ends.
std::optional<CrashHelperLink> startCrashHelper(const std::filesystem::path& helperProgram);
// Closes the link, which ends the helper, and reaps it.
void stopCrashHelper(CrashHelperLink& link) noexcept;

bool askCrashHelper(const CrashHelperLink& link, const CrashHelperRequest& request, int timeoutMs) noexcept;

}  // namespace murmurquill::platform::crash
