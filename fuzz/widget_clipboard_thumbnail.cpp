// Image clips of the backend's clipboard history as the widget's submenu shows them: any bytes
// become either nothing or a data URL of a 24-bit bitmap whose longer side is 1 to 48 pixels and
// whose file size matches its header.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "App/NativeHost/DesktopWidget/WidgetClipboardThumbnail.h"
#include "platform/crypto/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill;
  const std::string url = makeClipboardThumbnail(std::string_view(reinterpret_cast<const char*>(data), size));
  if (url.empty()) return 0;
  const std::string_view prefix = "data:image/bmp;base64,";
  if (url.rfind(prefix, 0) != 0) std::abort();
  const auto file = platform::crypto::decodeBase64(std::string_view(url).substr(prefix.size()));
  if (!file || file.value().size() < 54) std::abort();
  const auto bytes = file.value().span();
  const auto read32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                                      (static_cast<std::uint32_t>(bytes[at + 3]) << 24));
  };
  const std::uint32_t width = read32(18);
  const std::uint32_t height = 0u - read32(22);
  if (width < 1 || height < 1 || width > 48 || height > 48) std::abort();
  if (read32(2) != bytes.size() || bytes.size() != (3 * width + 3) / 4 * 4 * height + 54) std::abort();
  return 0;
}
