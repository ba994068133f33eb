/*
 * Turns capsule rectangles and drag events sent by the page into moves of the host window. Apart
 * from the first placement, a move scales the capsule's rectangle inside the window to pixels,
 * asks the placement for a screen rectangle and subtracts the capsule's offset to find the
 * window's corner. attachWindow comes first, because the other methods act on the handle it
 * stores. A drag runs from beginDrag to endDrag or releaseDrag, and trackDrag computes its steps
 * from the start that beginDrag saved.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetWindowAttachment.h"

#include <climits>
#include <cmath>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/core/Thread.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;

// Neither flag suppresses the move, the resize or the z-order change, so moveWindow has to be
// given a full rectangle even when only the position changes.
constexpr std::uint32_t moveFlags = winmsg::swpNoOwnerZOrder | winmsg::swpNoActivate;

struct Bounds {
  double x = 0, y = 0, width = 0, height = 0;
};

Bounds readCapsuleBounds(const nlohmann::json& params) {
  const nlohmann::json& bounds = params.at("capsuleBounds");
  return {bounds.at("x").get<double>(), bounds.at("y").get<double>(), bounds.at("width").get<double>(),
          bounds.at("height").get<double>()};
}

struct Pixels {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// Each value is rounded by itself, so at 144 DPI a capsule of 10, 10, 100, 40 becomes 15, 15, 150,
// 60.
Pixels toPixels(const Bounds& bounds, std::uint32_t dpi) {
  const double scale = dpi / 96.0;
  return {roundPixel(bounds.x * scale), roundPixel(bounds.y * scale), roundPixel(bounds.width * scale),
          roundPixel(bounds.height * scale)};
}

// The capsule is relative to the window, so it is compared with the window's size and not its
// screen position. The sums are 64-bit because two large 32-bit values would overflow: 15 + 150 =
// 165 does not fit a window 160 wide.
bool fitsWindow(const Pixels& capsule, const winmsg::Rect& window) {
  return capsule.x >= 0 && capsule.y >= 0 && capsule.width > 0 && capsule.height > 0 &&
         static_cast<std::int64_t>(capsule.x) + capsule.width <= window.width() &&
         static_cast<std::int64_t>(capsule.y) + capsule.height <= window.height();
}

// The optional "pressPoint" {x, y}: where the button went down, in screen pixels. Anything but
// an object of two integers in the 32-bit range is refused with std::invalid_argument "Invalid
// Widget press point" (a fraction or a huge number is no pixel, and casting one is undefined).
std::optional<winmsg::Point> readPressPoint(const nlohmann::json& params) {
  const auto it = params.find("pressPoint");
  if (it == params.end()) return std::nullopt;
  const auto coordinate = [&](const char* name) {
    const auto value = it->is_object() ? it->find(name) : it->end();
    if (value == it->end() || !value->is_number_integer()) throw std::invalid_argument("Invalid Widget press point");
    // The JSON library keeps signed and unsigned integers apart, so each kind is compared in its
    // own type; a huge unsigned value read as signed could wrap to a negative one and pass.
    const bool fits = value->is_number_unsigned()
                          ? value->get<std::uint64_t>() <= std::uint64_t{INT32_MAX}
                          : value->get<std::int64_t>() >= INT32_MIN && value->get<std::int64_t>() <= INT32_MAX;
    if (!fits) throw std::invalid_argument("Invalid Widget press point");
    return static_cast<std::int32_t>(value->get<std::int64_t>());
  };
  // Exactly two members, together with the lookups of "x" and "y" below, leaves no room for an
  // extra key.
  if (!it->is_object() || it->size() != 2) throw std::invalid_argument("Invalid Widget press point");
  return winmsg::Point{coordinate("x"), coordinate("y")};
}

// The text of what() for a failed stoull differs between standard libraries, so both errors are
// thrown again with fixed wording that callers can compare.
std::uint64_t parseWindowHandle(const std::string& text) {
  try {
    return std::stoull(text, nullptr, 10);
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoull argument out of range");
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoull argument");
  }
}

}  // namespace

void DesktopWidgetWindowAttachment::attachWindow(const nlohmann::json& platformParams) {
  const std::uint64_t handle = parseWindowHandle(platformParams.at("hwnd").get<std::string>());
  window_ = handle;
  // A zero handle skips the owner lookup and fails the same check as a window that does not exist
  // or belongs to another process.
  const std::optional<std::uint32_t> owner = handle != 0 ? winmsg::windowThreadProcessId(handle) : std::nullopt;
  if (!owner || *owner != platform::currentProcessId()) throw std::runtime_error("Invalid Widget HWND");
  placement_.setScale(static_cast<float>(winmsg::getDpiForWindow(window_) / 96.0));
  const float width = platformParams.value("logicalWidth", 153.0f);
  const float height = platformParams.value("logicalHeight", 48.0f);
  // The size asked for is logical, while the returned bounds are used as screen pixels without
  // further scaling. Until placeWidgetCanvas enlarges it, the window is exactly as large as the
  // capsule.
  const WidgetPlacement place = placement_.capsulePlacement({width, height});
  moveWindow(place.bounds.x, place.bounds.y, place.bounds.width, place.bounds.height);
}

void DesktopWidgetWindowAttachment::moveWindow(std::int32_t left, std::int32_t top, std::int32_t width,
                                               std::int32_t height) {
  winmsg::setWindowPos(window_, winmsg::hwndTopmost, left, top, width, height, moveFlags);
}

void DesktopWidgetWindowAttachment::beginDrag(const nlohmann::json& params) {
  const Bounds bounds = readCapsuleBounds(params);
  const std::optional<winmsg::Point> pressed = readPressPoint(params);
  // Both inputs are parsed before this return, so a malformed second begin still throws although a
  // valid one is ignored.
  if (dragging_) return;
  const std::optional<winmsg::Point> cursor = pressed ? pressed : winmsg::readCursorPos();
  const std::optional<winmsg::Rect> rect = winmsg::getWindowRect(window_);
  if (!cursor || !rect) throw std::runtime_error("Unable to begin Widget drag");
  const Pixels capsule = toPixels(bounds, winmsg::getDpiForWindow(window_));
  if (!fitsWindow(capsule, *rect)) throw std::runtime_error("Widget capsule bounds are invalid");
  // State is written only after all checks have passed, so a refused begin leaves no half-started
  // drag.
  dragCursor_ = *cursor;
  dragCapsuleOrigin_ = {rect->left + capsule.x, rect->top + capsule.y};
  // Kept in DIPs rather than pixels, so that trackDrag can rescale the capsule if the window's DPI
  // changes during the drag.
  dragBounds_ = {bounds.x, bounds.y, bounds.width, bounds.height};
  dragging_ = true;
}

void DesktopWidgetWindowAttachment::trackDrag() {
  const std::optional<winmsg::Point> cursor = winmsg::readCursorPos();
  const std::optional<winmsg::Rect> rect = winmsg::getWindowRect(window_);
  if (!cursor || !rect) return;
  const Pixels capsule =
      toPixels({dragBounds_.x, dragBounds_.y, dragBounds_.width, dragBounds_.height}, winmsg::getDpiForWindow(window_));
  // The wanted place is the starting origin plus the whole cursor travel, not the last position
  // plus a small step. Steps that the placement limited therefore leave no drift once the cursor
  // comes back.
  const WidgetBounds wanted{dragCapsuleOrigin_.x + (cursor->x - dragCursor_.x),
                            dragCapsuleOrigin_.y + (cursor->y - dragCursor_.y), capsule.width, capsule.height};
  const WidgetPlacement allowed = placement_.constrainCapsule(wanted);
  if (allowed.bounds.width <= 0 || allowed.bounds.height <= 0) return;
  const std::int32_t left = allowed.bounds.x - capsule.x;
  const std::int32_t top = allowed.bounds.y - capsule.y;
  if (left == rect->left && top == rect->top) return;
  moveWindow(left, top, rect->width(), rect->height());
}

void DesktopWidgetWindowAttachment::endDrag(const nlohmann::json& params) {
  const Bounds bounds = readCapsuleBounds(params);
  if (!dragging_) return;
  // Cleared before anything below can throw, so a failed save still ends the drag. trackDrag does
  // not look at the flag and can take its last step to the current cursor position.
  dragging_ = false;
  trackDrag();
  // Read again because trackDrag may just have moved the window; the saved rectangle must be the
  // final one.
  const std::optional<winmsg::Rect> rect = winmsg::getWindowRect(window_);
  if (!rect) throw std::runtime_error("Unable to save Widget drag");
  const Pixels capsule = toPixels(bounds, winmsg::getDpiForWindow(window_));
  if (!fitsWindow(capsule, *rect)) throw std::runtime_error("Widget capsule bounds are invalid");
  placement_.saveCapsulePlacement({rect->left + capsule.x, rect->top + capsule.y, capsule.width, capsule.height});
}

void DesktopWidgetWindowAttachment::moveCapsule(const DipRect& capsule) {
  if (capsule.width <= 0 || capsule.height <= 0) return;
  const std::optional<winmsg::Rect> rect = winmsg::getWindowRect(window_);
  if (!rect) return;
  const DipRect pixels = scaleRectForDpi(capsule, winmsg::getDpiForWindow(window_));
  if (!fitsWindow({pixels.x, pixels.y, pixels.width, pixels.height}, *rect)) return;
  const WidgetPlacement allowed =
      placement_.constrainCapsule({rect->left + pixels.x, rect->top + pixels.y, pixels.width, pixels.height});
  if (allowed.bounds.width <= 0 || allowed.bounds.height <= 0) return;
  // Unlike trackDrag, this does not skip an unchanged position, so the call still lifts the window
  // within the topmost band.
  moveWindow(allowed.bounds.x - pixels.x, allowed.bounds.y - pixels.y, rect->width(), rect->height());
}

void DesktopWidgetWindowAttachment::placeWidgetCanvas(const DipRect& capsule, float canvasWidth, float canvasHeight,
                                                      bool reset) {
  // Written as !(x > 0) so that NaN is refused along with zero and negative sizes.
  if (capsule.width < 1 || capsule.height < 1 || !(canvasWidth > 0) || !(canvasHeight > 0)) return;
  const WidgetSize size{static_cast<float>(capsule.width), static_cast<float>(capsule.height)};
  const WidgetPlacement place = reset ? placement_.resetCapsulePlacement(size) : placement_.capsulePlacement(size);
  if (place.bounds.width <= 0 || place.bounds.height <= 0) return;
  // Uses the DPI of the monitor the placement chose, as the window may still be on another one. At
  // 144 DPI a capsule at x 426 in a canvas 1052 wide gives an offset of 639 and a width of 1578; a
  // placement at x 884 then puts the window's left edge at 245.
  const DipRect offset = scaleRectForDpi(capsule, place.dpi);
  const std::int32_t width = scaleForDpi(roundPixel(canvasWidth), place.dpi);
  const std::int32_t height = scaleForDpi(roundPixel(canvasHeight), place.dpi);
  placement_.setScale(static_cast<float>(place.dpi / 96.0));
  moveWindow(place.bounds.x - offset.x, place.bounds.y - offset.y, width, height);
}

}  // namespace murmurquill
