/*
 * Turns a widget size or a dragged rectangle into a placement by choosing a monitor through the
 * provider, working in that monitor's physical pixels and clamping the result inside its work
 * area. Defaults, restored anchors and dragged rectangles all end in the same clamp. A remembered
 * place is converted to logical pixels and goes into the mutex-guarded map first, then to the
 * registry, from which construction and reload fill the map again. When no monitor can be
 * described, callers get the no-monitor value and nothing is remembered.
 */
#include "Services/DesktopWidget/WidgetPlacementService.h"

#include <cmath>
#include <limits>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "platform/core/Utf.h"
#include "platform/winmsg/Monitors.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;
namespace registry = platform::registry;

constexpr std::string_view anchorsSubkey = "AnchorsV3";
constexpr std::uint32_t maxAnchorValues = 64;
// One more than the longest name the decoder accepts, 4 × 128 = 512 digits. Raising
// maxMonitorKeyUnits means raising this too, or loadAnchors skips the longer names.
constexpr std::size_t nameBufferChars = 513;
constexpr std::size_t anchorBytes = 8;
constexpr std::size_t maxMonitorKeyUnits = 128;
constexpr std::size_t maxDeviceNameUnits = 32;

// Keeps no state: each call asks for the monitor afresh, so a changed display layout or DPI shows
// in the next placement.
class WindowsWidgetMonitorProvider final : public WidgetMonitorProvider {
 public:
  std::optional<WidgetMonitor> monitorAtCursor() override {
    const winmsg::Point point = winmsg::readCursorPos().value_or(winmsg::Point{0, 0});
    return describe(winmsg::monitorFromPoint(point, winmsg::MonitorFallback::nearest));
  }
  std::optional<WidgetMonitor> monitorForRect(WidgetBounds b) override {
    // The rectangle is given by its edges, so width and height are added to the origin.
    const winmsg::Rect rect{b.x, b.y, b.x + b.width, b.y + b.height};
    return describe(winmsg::monitorFromRect(rect, winmsg::MonitorFallback::nearest));
  }

 private:
  static std::optional<WidgetMonitor> describe(winmsg::MonitorHandle handle) {
    if (handle == 0) return std::nullopt;
    const auto info = winmsg::getMonitorInfo(handle);
    if (!info) return std::nullopt;
    WidgetMonitor m;
    m.handle = handle;
    m.workLeft = info->work.left;
    m.workTop = info->work.top;
    m.workWidth = info->work.width();
    m.workHeight = info->work.height();
    const std::u16string& device = info->deviceName;
    // Cuts at the first NUL; without one, find gives npos and the minimum is 32. The key therefore
    // never contains a zero unit, which decodeWidgetMonitorKey would reject on reading back.
    m.key = device.substr(0, std::min(device.find(u'\0'), maxDeviceNameUnits));
    const auto dpi = winmsg::getDpiForMonitor(handle);
    // An unreadable or zero DPI counts as 96, so logical lengths keep their size instead of
    // scaling to 0.
    m.dpi = dpi && *dpi != 0 ? *dpi : 96;
    return m;
  }
};

WidgetPlacement placementOn(const WidgetMonitor& m, WidgetBounds bounds) {
  return WidgetPlacement{bounds, m.dpi, m.handle, m.key};
}

// Shrinks first, then moves: the position limits depend on the size that is left. At 96 DPI on a
// 1920-wide area, a 153-wide rectangle at x 1824 moves to 1920 - 8 - 153 = 1759.
WidgetBounds clampOnto(WidgetBounds r, const WidgetMonitor& m) {
  const std::int32_t margin = scaleLogical(8, m.dpi);
  const auto fit = [margin](std::int32_t size, std::int32_t room) {
    // Done in 64 bits so that doubling the margin cannot overflow. An area with no room between
    // its margins gives size 0, never a negative one.
    const std::int64_t available = std::int64_t{room} - 2 * std::int64_t{margin};
    return available <= 0 ? 0 : static_cast<std::int32_t>(std::min<std::int64_t>(size, available));
  };
  const auto place = [margin](std::int32_t at, std::int32_t size, std::int32_t start, std::int32_t room) {
    const std::int32_t high = start + room - margin - size;
    const std::int32_t low = start + margin;
    // The high limit is tested first: on an area narrower than two margins it wins.
    if (at > high) return high;
    if (at < low) return low;
    return at;
  };
  WidgetBounds out;
  out.width = fit(r.width, m.workWidth);
  out.height = fit(r.height, m.workHeight);
  out.x = place(r.x, out.width, m.workLeft, m.workWidth);
  out.y = place(r.y, out.height, m.workTop, m.workHeight);
  return out;
}

// At 144 DPI, 153 × 48 becomes 230 × 72; on a work area of 1920 × 1040 at the origin that gives x
// = (1920 - 230) / 2 = 845 and y = 1040 - 36 - 72 = 932. The clamp matters only where the area is
// too small for this.
WidgetPlacement defaultOn(const WidgetMonitor& m, WidgetSize size) {
  const std::int32_t w = scaleLogical(size.width, m.dpi);
  const std::int32_t h = scaleLogical(size.height, m.dpi);
  const std::int32_t x = m.workLeft + (m.workWidth - w) / 2;
  const std::int32_t y = m.workTop + m.workHeight - scaleLogical(24, m.dpi) - h;
  return placementOn(m, clampOnto({x, y, w, h}, m));
}

float readFloat(const std::uint8_t* bytes) {
  // Builds the bits by shifts, so the stored order is little-endian whatever the machine's own
  // order. Each byte is widened first because shifting a promoted int by 24 could reach its sign
  // bit.
  std::uint32_t bits = std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
                       (std::uint32_t{bytes[3]} << 24);
  float value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Appends the lowest byte first, mirroring readFloat: 176.5 has the bits 0x43308000 and is written
// as 00 80 30 43.
void writeFloat(float value, std::vector<std::uint8_t>& out) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

std::string narrow(std::u16string_view text) { return platform::utf16ToUtf8(text).value_or(std::string()); }

}  // namespace

std::int32_t scaleLogical(double value, std::uint32_t dpi) {
  return static_cast<std::int32_t>(std::lround(value * static_cast<double>(dpi) / 96.0));
}

std::string encodeWidgetMonitorKey(std::u16string_view key) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(key.size() * 4);
  for (const char16_t unit : key) {
    // The highest digit comes first, so a backslash (0x5C) becomes 005c.
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(digits[(unit >> shift) & 0xF]);
  }
  return out;
}

std::optional<std::u16string> decodeWidgetMonitorKey(std::string_view name) {
  // The empty name needs its own test, since 0 is also a multiple of 4.
  if (name.empty() || name.size() % 4 != 0 || name.size() > 4 * maxMonitorKeyUnits) return std::nullopt;
  std::u16string key;
  for (std::size_t i = 0; i < name.size(); i += 4) {
    std::uint32_t unit = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      const char c = name[j];
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return std::nullopt;
      }
      // Each digit pushes the earlier ones up four bits: 005c gives 0, 0, 5, then 5 × 16 + 12 =
      // 0x5C.
      unit = (unit << 4) | digit;
    }
    if (unit == 0) return std::nullopt;
    key.push_back(static_cast<char16_t>(unit));
  }
  return key;
}

std::unique_ptr<WidgetMonitorProvider> makeWindowsWidgetMonitorProvider() {
  return std::make_unique<WindowsWidgetMonitorProvider>();
}

struct WindowsWidgetPlacementService::State {
  State(std::string path, std::unique_ptr<WidgetMonitorProvider> p, registry::RegistryHive h)
      : keyPath(std::move(path)), provider(std::move(p)), hive(std::move(h)) {}

  std::string anchorsKey() const { return keyPath + "\\" + std::string(anchorsSubkey); }

  // Builds a fresh map and leaves the member alone, so the caller decides about locking and
  // replaces the old anchors as a whole.
  std::unordered_map<std::u16string, WidgetAnchor> loadAnchors() const {
    std::unordered_map<std::u16string, WidgetAnchor> loaded;
    const std::string key = anchorsKey();
    for (std::uint32_t index = 0; index < maxAnchorValues; ++index) {
      registry::EnumeratedValue value;
      const auto error = hive.enumValue(key, index, nameBufferChars, anchorBytes, value);
      if (error == platform::win32::noMoreItems) break;
      // The key does not exist, as before the first save; that simply means no anchors.
      if (error == platform::win32::fileNotFound) break;
      if (error != platform::win32::success) continue;  // a name or data too long for the buffers
      if (value.value.type != registry::ValueType::binary || value.value.bytes.size() != anchorBytes) continue;
      const float x = readFloat(value.value.bytes.data());
      const float y = readFloat(value.value.bytes.data() + 4);
      // A NaN or infinity would otherwise reach the coordinate arithmetic in restorePlacement.
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      auto monitorKey = decodeWidgetMonitorKey(value.name);
      if (!monitorKey) continue;
      loaded[*monitorKey] = WidgetAnchor{x, y, *monitorKey};
    }
    return loaded;
  }

  bool saveAnchor(const WidgetAnchor& anchor) {
    // These checks refuse what loadAnchors would skip, so a written value has a form that can be
    // read back.
    if (anchor.monitorKey.empty() || anchor.monitorKey.size() > maxMonitorKeyUnits) return false;
    if (!std::isfinite(anchor.x) || !std::isfinite(anchor.y)) return false;
    std::vector<std::uint8_t> bytes;
    writeFloat(anchor.x, bytes);
    writeFloat(anchor.y, bytes);
    return hive.setValue(anchorsKey(), encodeWidgetMonitorKey(anchor.monitorKey),
                         registry::RegistryValue::fromBinary(std::move(bytes))) == platform::win32::success;
  }

  const std::string keyPath;
  const std::unique_ptr<WidgetMonitorProvider> provider;
  registry::RegistryHive hive;
  // Guards only the anchors map; the path and the provider pointer do not change after
  // construction.
  std::mutex mutex;
  std::unordered_map<std::u16string, WidgetAnchor> anchors;
};

WindowsWidgetPlacementService::WindowsWidgetPlacementService()
    : WindowsWidgetPlacementService(std::u16string(widgetPlacementKeyPath), makeWindowsWidgetMonitorProvider(),
                                    registry::currentUserHive()) {}

WindowsWidgetPlacementService::WindowsWidgetPlacementService(std::u16string keyPath,
                                                             std::unique_ptr<WidgetMonitorProvider> provider,
                                                             registry::RegistryHive hive) {
  if (keyPath.empty() || !provider) throw std::invalid_argument("Widget placement dependencies must be available");
  // The dependencies are checked before this, because the moves leave the arguments unusable.
  state_ = std::make_unique<State>(narrow(keyPath), std::move(provider), std::move(hive));
  // No lock is needed here: no other thread can hold the object yet.
  state_->anchors = state_->loadAnchors();
}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
WindowsWidgetPlacementService::~WindowsWidgetPlacementService() = default;

WidgetPlacement WindowsWidgetPlacementService::defaultPlacement(WidgetSize size) {
  const auto monitor = state_->provider->monitorAtCursor();
  if (!monitor) return {};
  return defaultOn(*monitor, size);
}

// The cursor decides the monitor, and only that monitor's own anchor is used; a place remembered
// on another one has no effect.
WidgetPlacement WindowsWidgetPlacementService::restorePlacement(WidgetSize size) {
  const auto monitor = state_->provider->monitorAtCursor();
  if (!monitor) return {};
  const WidgetMonitor& m = *monitor;
  std::optional<WidgetAnchor> anchor;
  {
    std::lock_guard lock(state_->mutex);
    // Copied out under the lock, since a reload may replace the map while the arithmetic below
    // runs.
    if (auto it = state_->anchors.find(m.key); it != state_->anchors.end()) anchor = it->second;
  }
  if (!anchor) return defaultOn(m, size);
  const std::int32_t w = scaleLogical(size.width, m.dpi);
  const std::int32_t h = scaleLogical(size.height, m.dpi);
  const double d = m.dpi;
  // The anchor holds the centre, so half the current width is taken off: 176.5 at 96 DPI with
  // width 153 gives 100, and with width 201 gives 76.
  const double fromLeft = anchor->x * d / 96.0 - w * 0.5;
  const double fromTop = anchor->y * d / 96.0;
  // A stored anchor beyond every coordinate a monitor has (or not a number) lies on none: in
  // 32 bits its place would wrap around onto some monitor, or overflow.
  constexpr double coordinateLimit = 2147483647.0;
  // Written as a negated "within the limit" so that a NaN, for which every comparison is false,
  // also takes the default. It must come before llround, whose result is unspecified for values
  // out of range.
  if (!(std::fabs(fromLeft) <= coordinateLimit && std::fabs(fromTop) <= coordinateLimit)) return defaultOn(m, size);
  const std::int64_t x = std::int64_t{m.workLeft} + std::llround(fromLeft);
  const std::int64_t y = std::int64_t{m.workTop} + std::llround(fromTop) - h;
  // Touching the area by at least one pixel is enough to keep the anchor; clampOnto then pulls it
  // in. Edges that merely meet count as outside.
  const bool outside = x >= std::int64_t{m.workLeft} + m.workWidth || x + w <= m.workLeft ||
                       y >= std::int64_t{m.workTop} + m.workHeight || y + h <= m.workTop;
  const auto fits = [](std::int64_t v) {
    return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
  };
  // An overlapping place can still leave 32 bits: with workLeft at -2147483600, an offset of -100
  // gives -2147483700, below the lowest value. The casts below rely on this test.
  if (w <= 0 || h <= 0 || m.workWidth <= 0 || m.workHeight <= 0 || outside || !fits(x) || !fits(y)) {
    return defaultOn(m, size);
  }
  return placementOn(m, clampOnto({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), w, h}, m));
}

WidgetPlacement WindowsWidgetPlacementService::clampPlacement(WidgetBounds bounds) {
  const auto monitor = state_->provider->monitorForRect(bounds);
  if (!monitor) return {};
  return placementOn(*monitor, clampOnto(bounds, *monitor));
}

void WindowsWidgetPlacementService::rememberPlacement(WidgetBounds bounds) {
  const auto monitor = state_->provider->monitorForRect(bounds);
  if (!monitor) return;
  // The clamped rectangle is what gets remembered, so a capsule dropped half off the screen is
  // stored at its pulled-in place.
  const WidgetPlacement clamped = clampPlacement(bounds);
  const WidgetBounds& p = clamped.bounds;
  // A provider may report DPI 0; the divisor must not be zero.
  const double d = monitor->dpi == 0 ? 1.0 : static_cast<double>(monitor->dpi);
  WidgetAnchor anchor;
  anchor.x = static_cast<float>(((p.x - monitor->workLeft) + p.width * 0.5) * 96.0 / d);
  anchor.y = static_cast<float>(static_cast<double>(std::int64_t{p.y} + p.height - monitor->workTop) * 96.0 / d);
  anchor.monitorKey = monitor->key;
  // An empty key cannot name a registry value, so the place is dropped from memory as well.
  if (anchor.monitorKey.empty()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->anchors[anchor.monitorKey] = anchor;
  }
  // The anchor stays in memory when the registry refuses it.
  (void)state_->saveAnchor(anchor);
}

bool WindowsWidgetPlacementService::hasSavedAnchors() {
  // Answers from memory, so an anchor the registry refused counts too.
  std::lock_guard lock(state_->mutex);
  return !state_->anchors.empty();
}

void WindowsWidgetPlacementService::reloadAnchors() {
  std::lock_guard lock(state_->mutex);
  // Replaces the whole map: anchors held only in memory are lost, and values changed in the
  // registry take effect.
  state_->anchors = state_->loadAnchors();
}

}  // namespace murmurquill
