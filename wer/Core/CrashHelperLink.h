#pragma once
// The link between a process and its crash record helper: a small process of ours started at
// registration, connected over a socket pair before any crash and named as the process's tracer,
// so that it may read the process's memory map and stack once the process fails.
//
// 1. `startCrashHelper` starts the helper program with its end of the pair as descriptor 3 and
//    "--process <pid>"; the helper serves that one process and ends when the link closes (the
//    process ended), so no helper outlives the process it serves.
// 2. `askCrashHelper` is async-signal-safe: one fixed-size request (the failing thread, the code,
//    the first parameter and the registers), then a wait of at most `timeoutMs` for the one-byte
//    answer. True only when the helper filled the record; anything else (no helper, no answer in
//    time, a refusal) is false and the caller reports the crash itself.
// 3. The helper answers only its own process: a request from another peer is refused.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "wer/Core/CrashRecordFill.h"

namespace murmurquill::wer {

inline constexpr std::size_t kCrashRequestSize = 64;
inline constexpr std::uint32_t kCrashRequestMagic = 0x4843514Du;  // "MQCH"
inline constexpr char kCrashTaken = 'T';
inline constexpr char kCrashLeft = 'N';

std::array<std::uint8_t, kCrashRequestSize> encodeCrashRequest(const CrashInput& input) noexcept;
// nullopt for anything but a well-formed request.
std::optional<CrashInput> decodeCrashRequest(const std::uint8_t* bytes, std::size_t size) noexcept;

struct CrashHelperLink {
  int fd = -1;
  std::uint32_t helperPid = 0;
};

// Nullopt when the helper cannot be started. The link's descriptor stays open for the life of
// the process.
std::optional<CrashHelperLink> startCrashHelper(const std::filesystem::path& helperProgram);

bool askCrashHelper(const CrashHelperLink& link, const CrashInput& input, int timeoutMs) noexcept;

}  // namespace murmurquill::wer
