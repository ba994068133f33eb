#pragma once
// Where the floating widget's capsule stands on each monitor: a default place (centred, 24
// logical pixels above the work area's bottom), one remembered anchor per monitor kept in the
// current user's registry, and the clamping of a dragged rectangle onto its monitor's work area.
//
// 1. Sizes are logical (1/96 inch); rectangles are physical screen pixels; a logical length v
//    becomes lround(v × dpi / 96) on a monitor of that effective DPI.
// 2. An anchor is the capsule's horizontal centre and bottom edge, in logical pixels from the
//    work area's top-left corner, so a capsule that grows keeps its centre and bottom edge.
// 3. Anchors live under HKCU "<key path>\AnchorsV3", one 8-byte REG_BINARY value per monitor (two
//    little-endian finite floats), named by the monitor's device name with each UTF-16 unit as
//    four hexadecimal digits. Values that break these rules are skipped; values are never deleted.
//    Only the first 64 values the registry lists are read.
// 4. Registry failures never raise: a failed write keeps the anchor in memory.
// 5. Thread-safe: one mutex guards the anchors; monitor queries and the registry write run
//    outside it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/Registry.h"

namespace murmurquill {

struct WidgetSize {
  float width = 0;
  float height = 0;
};

struct WidgetBounds {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  friend bool operator==(const WidgetBounds&, const WidgetBounds&) = default;
};

struct WidgetMonitor {
  std::uint64_t handle = 0;
  std::int32_t workLeft = 0;
  std::int32_t workTop = 0;
  std::int32_t workWidth = 0;
  std::int32_t workHeight = 0;
  std::uint32_t dpi = 96;
  std::u16string key;  // the display device name, at most 32 units, such as \\.\DISPLAY1
};

struct WidgetAnchor {
  float x = 0;
  float y = 0;
  std::u16string monitorKey;
};

// The no-monitor value: zero bounds, DPI 96, handle 0, empty key.
struct WidgetPlacement {
  WidgetBounds bounds;
  std::uint32_t dpi = 96;
  std::uint64_t monitor = 0;
  std::u16string monitorKey;
  friend bool operator==(const WidgetPlacement&, const WidgetPlacement&) = default;
};

class IWidgetPlacementService {
 public:
  virtual ~IWidgetPlacementService() = default;
  virtual WidgetPlacement defaultPlacement(WidgetSize size) = 0;
  virtual WidgetPlacement restorePlacement(WidgetSize size) = 0;
  virtual WidgetPlacement clampPlacement(WidgetBounds bounds) = 0;
  virtual void rememberPlacement(WidgetBounds bounds) = 0;
  virtual bool hasSavedAnchors() = 0;
  virtual void reloadAnchors() = 0;
};

class WidgetMonitorProvider {
 public:
  virtual ~WidgetMonitorProvider() = default;
  // The monitor under the cursor (the point (0, 0) when the cursor cannot be read), else the
  // nearest one; nothing when it cannot be described.
  virtual std::optional<WidgetMonitor> monitorAtCursor() = 0;
  virtual std::optional<WidgetMonitor> monitorForRect(WidgetBounds bounds) = 0;
};

// The monitors of platform/winmsg.
std::unique_ptr<WidgetMonitorProvider> makeWindowsWidgetMonitorProvider();

inline constexpr std::u16string_view widgetPlacementKeyPath = u"Software\\MurmurQuill\\DesktopWidget";

class WindowsWidgetPlacementService final : public IWidgetPlacementService {
 public:
  // The current user's hive, the default key path and the Windows monitors.
  WindowsWidgetPlacementService();
  // Throws std::invalid_argument "Widget placement dependencies must be available" for an empty
  // key path or no provider. Reads the anchors.
  WindowsWidgetPlacementService(std::u16string keyPath, std::unique_ptr<WidgetMonitorProvider> provider,
                                platform::registry::RegistryHive hive);
  ~WindowsWidgetPlacementService() override;
  WindowsWidgetPlacementService(const WindowsWidgetPlacementService&) = delete;
  WindowsWidgetPlacementService& operator=(const WindowsWidgetPlacementService&) = delete;

  WidgetPlacement defaultPlacement(WidgetSize size) override;
  WidgetPlacement restorePlacement(WidgetSize size) override;
  WidgetPlacement clampPlacement(WidgetBounds bounds) override;
  void rememberPlacement(WidgetBounds bounds) override;
  bool hasSavedAnchors() override;
  void reloadAnchors() override;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The value name of a monitor key: every UTF-16 unit as four lowercase hexadecimal digits.
std::string encodeWidgetMonitorKey(std::u16string_view key);
// The monitor key of a value name: nothing unless its length is a positive multiple of 4 and at
// most 512, every character is a hexadecimal digit of either case, and no group is 0.
std::optional<std::u16string> decodeWidgetMonitorKey(std::string_view name);
// lround(v × dpi / 96), halves away from zero.
std::int32_t scaleLogical(double value, std::uint32_t dpi);

}  // namespace murmurquill
