#pragma once
// The thumbnails of image clips in the widget's clipboard submenu: the clip's image bytes (from
// the backend's history, so outside input) decoded, scaled so the longer side is at most 48
// pixels, and written as a data URL of a 24-bit bitmap.
//
// Only 1 to 10,485,760 bytes are looked at, and the decoder refuses a declared size of more than
// 16,777,216 pixels before it decodes anything. Every failure is an empty string. Reentrant.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace murmurquill {

inline constexpr std::size_t maxClipboardThumbnailSourceBytes = 10485760;
inline constexpr std::uint32_t clipboardThumbnailSide = 48;

// "data:image/bmp;base64,..." or "".
std::string makeClipboardThumbnail(std::string_view imageBytes);

}  // namespace murmurquill
