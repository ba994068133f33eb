// The root window's resources another client (the desktop's settings daemon, xrdb) writes: the
// DPI read from them is either nothing or within the range a screen can have, and the scale it
// gives is a whole number of quarters of at least 1.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/xdisplay/DisplayScale.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace xdisplay = murmurquill::platform::xdisplay;
  const auto dpi = xdisplay::dpiFromResources(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!dpi) return 0;
  if (*dpi < 24 || *dpi > 960) std::abort();
  const double scale = xdisplay::scaleForDpi(*dpi);
  if (scale < 1 || std::fmod(scale * 4, 1.0) != 0) std::abort();
  return 0;
}
