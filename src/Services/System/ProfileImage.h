#pragma once
// The profile picture's preparation, step by step: the picked file read whole within its bound,
// then decoded by its content, turned upright by its Exif orientation, fitted into 512 pixels and
// encoded as a JPEG small enough to upload. Each step throws std::runtime_error with a fixed text
// on failure; the texts stay inside the service.

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "Services/System/SystemIntegrationService.h"

namespace murmurquill {

namespace profileImage {
inline constexpr std::uint64_t maxInputBytes = 10485760;  // 10 MiB
inline constexpr std::uint32_t maxSide = 512;
inline constexpr float qualities[] = {0.82f, 0.62f};
}  // namespace profileImage

// The extension decides only whether the file is offered as a picture at all (".jpg", ".jpeg",
// ".png", ".webp", in any letter case); the content decides how it is decoded.
std::vector<std::uint8_t> readProfileImageFile(const std::filesystem::path& path);

PreparedProfileImage prepareProfileImage(std::span<const std::uint8_t> bytes);

}  // namespace murmurquill
