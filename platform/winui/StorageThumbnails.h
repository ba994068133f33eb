#pragma once
// The shell's thumbnail of a file (StorageFile::GetFileFromPathAsync, then GetThumbnailAsync in
// SingleItem mode), as the pages ask for an executable's icon. This system has no shell to draw
// thumbnails: the process (tests, the render programs) installs where they come from; without a
// source every request fails, as it does for a file the shell cannot read.
//
// 1. `requestThumbnail` answers later, never inside the call: the answer is posted to the
//    calling thread's dispatcher queue (Normal priority); with no queue nothing is answered.
// 2. An answer is 32-bit BGRA pixels, rows top first, of a square of the requested side or
//    smaller; nothing on failure.
// 3. UI thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace murmurquill::platform::winui {

struct ThumbnailPixels {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
};

using ThumbnailSource = std::function<std::optional<ThumbnailPixels>(const std::filesystem::path&, std::uint32_t side)>;
// Process-wide; null removes it.
void setThumbnailSource(ThumbnailSource source);

void requestThumbnail(const std::filesystem::path& file, std::uint32_t side,
                      std::function<void(std::optional<ThumbnailPixels>)> done);

}  // namespace murmurquill::platform::winui
