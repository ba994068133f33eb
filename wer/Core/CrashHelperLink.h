#pragma once
// The crash record helper's side of the link to its process (platform/crash/CrashHelperLink.h):
// the request a failing thread sends, read as the plug-in callback's input.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/crash/CrashHelperLink.h"
#include "wer/Core/CrashRecordFill.h"

namespace murmurquill::wer {

inline constexpr std::size_t kCrashRequestSize = platform::crash::crashRequestSize;
inline constexpr std::uint32_t kCrashRequestMagic = platform::crash::crashRequestMagic;
inline constexpr char kCrashTaken = platform::crash::crashTaken;
inline constexpr char kCrashLeft = platform::crash::crashLeft;
inline constexpr char kCrashConfirmed = platform::crash::crashConfirmed;
inline constexpr char kCrashWithdrawn = platform::crash::crashWithdrawn;
inline constexpr char kCrashPublished = platform::crash::crashPublished;

using platform::crash::askCrashHelper;
using platform::crash::CrashHelperLink;
using platform::crash::startCrashHelper;

std::array<std::uint8_t, kCrashRequestSize> encodeCrashRequest(const CrashInput& input) noexcept;
// nullopt for anything but a well-formed request.
std::optional<CrashInput> decodeCrashRequest(const std::uint8_t* bytes, std::size_t size) noexcept;

bool askCrashHelper(const CrashHelperLink& link, const CrashInput& input, int timeoutMs) noexcept;

}  // namespace murmurquill::wer
