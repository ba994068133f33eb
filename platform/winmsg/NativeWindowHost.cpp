/*
 * Keeps the process's one native window host behind a mutex and turns a partial frame into a whole
 * one for hosts that do not override `windowFramePart`. The padded frame goes to the host's own
 * `windowFrame`.
 */
#include "platform/winmsg/NativeWindowHost.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace murmurquill::platform::winmsg {
namespace {
struct HostSlot {
  std::mutex mutex;
  std::shared_ptr<NativeWindowHost> host;
};
HostSlot& slot() {
  static HostSlot* s = new HostSlot;  // outlives every static that might report at exit
  return *s;
}
}  // namespace

void NativeWindowHost::windowFramePart(WindowHandle window, std::span<const std::uint32_t> pixels, Rect part,
                                       int width, int height) {
  if (width <= 0 || height <= 0) return;
  const bool empty = part.width() <= 0 || part.height() <= 0;
  if (!empty && (part.left < 0 || part.top < 0 || part.right > width || part.bottom > height ||
                 pixels.size() != static_cast<std::size_t>(part.width()) * static_cast<std::size_t>(part.height())))
    return;
  std::vector<std::uint32_t> whole(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0u);
  if (!empty) {
    // Part {1, 1, 3, 2} of a 3 × 2 frame has one row, copied to offset (1 + 0) * 3 + 1 = 4, so
    // words 4 and 5 are set.
    for (int y = 0; y < part.height(); ++y)
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * part.width(), part.width(),
                  whole.begin() + static_cast<std::ptrdiff_t>(part.top + y) * width + part.left);
  }
  windowFrame(window, whole, width, height);
}

void setNativeWindowHost(std::shared_ptr<NativeWindowHost> host) {
  std::lock_guard lock(slot().mutex);
  slot().host = std::move(host);
}

// Hands out a shared copy, so a caller can finish with a host that another thread replaces
// meanwhile.
std::shared_ptr<NativeWindowHost> nativeWindowHost() {
  std::lock_guard lock(slot().mutex);
  return slot().host;
}

}  // namespace murmurquill::platform::winmsg
