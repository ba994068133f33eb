// The picture data a browser streams of its page, as the web view reads it: any text as Base64
// PNG, against a small viewport; a picture given back is never larger than the viewport and
// holds exactly its pixels.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/webview/ScreencastFrames.h"
#include "platform/winui/Media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill::platform;
  if (size < 2) return 0;
  const int maxWidth = data[0] % 64, maxHeight = data[1] % 64;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto picture = webview::screencastFramePicture(text, maxWidth, maxHeight);
  if (!picture) return 0;
  if (picture->width <= 0 || picture->height <= 0 || picture->width > maxWidth || picture->height > maxHeight ||
      picture->pixels.size() != static_cast<std::size_t>(picture->width) * static_cast<std::size_t>(picture->height)) {
    std::abort();
  }
  return 0;
}
