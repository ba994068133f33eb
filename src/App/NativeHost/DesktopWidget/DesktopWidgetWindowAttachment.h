#pragma once
// How a widget session places its host window: once when the page opens its view, on every drag
// step while the user drags the capsule, when the host lays the canvas out on a display, and when
// the host reports that the capsule moved inside the window. The page draws the capsule somewhere
// inside a larger transparent window; every move here puts the capsule where the widget's
// placement wants it, and the window follows. Every move goes to the topmost band without
// activating the window.
//
// 1. Capsule bounds from the page are DIPs relative to the window; their pixel rectangle is each
//    value × DPI / 96 rounded half away from zero, valid when it is not negative, not empty and
//    inside the window's current size.
// 2. UI thread only; no lock.

#include <cstdint>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"
#include "Services/DesktopWidget/WidgetPlacementService.h"

namespace murmurquill {

// What the attachment asks of the widget's placement (the view model and its placement service).
class IWidgetWindowPlacement {
 public:
  virtual ~IWidgetWindowPlacement() = default;
  // The screen rectangle of a capsule of that logical size, and the DPI of its monitor.
  virtual WidgetPlacement capsulePlacement(WidgetSize size) = 0;
  // The same after the stored places are read again.
  virtual WidgetPlacement resetCapsulePlacement(WidgetSize size) = 0;
  // The rectangle the placement allows for a wanted capsule rectangle; empty when none.
  virtual WidgetPlacement constrainCapsule(WidgetBounds wanted) = 0;
  virtual void saveCapsulePlacement(WidgetBounds bounds) = 0;
  virtual void setScale(float scale) = 0;
};

class DesktopWidgetWindowAttachment {
 public:
  explicit DesktopWidgetWindowAttachment(IWidgetWindowPlacement& placement) : placement_(placement) {}

  // The "platform" object of "view.open" with the host's "hwnd" (a decimal string): the JSON
  // library's errors for a missing or mistyped member, std::invalid_argument "invalid stoull
  // argument" and std::out_of_range "stoull argument out of range" for text that is no number,
  // std::runtime_error "Invalid Widget HWND" for no window of this process. Then the window takes
  // the placement of a capsule of "logicalWidth" × "logicalHeight" (153 × 48 without them).
  void attachWindow(const nlohmann::json& platformParams);
  platform::winmsg::WindowHandle window() const noexcept { return window_; }

  // "desktopWidget.dragBegin" / "desktopWidget.dragEnded" with {"capsuleBounds": {x, y, width,
  // height}}: std::runtime_error "Unable to begin Widget drag", "Unable to save Widget drag" and
  // "Widget capsule bounds are invalid"; a second begin keeps the first start, an end without a
  // drag does nothing. A begin's optional "pressPoint" {x, y} (screen pixels) is where the drag
  // starts instead of the cursor's place now (std::invalid_argument "Invalid Widget press point"
  // unless it holds two 32-bit integers).
  void beginDrag(const nlohmann::json& params);
  void endDrag(const nlohmann::json& params);
  // One drag step: the window follows the cursor as far as the placement allows.
  void trackDrag();
  // Ends a drag without saving it.
  void releaseDrag() noexcept { dragging_ = false; }
  bool dragging() const noexcept { return dragging_; }

  // The capsule moved to `capsule` (DIPs) inside the window: the window moves so the capsule keeps
  // the place the placement allows. Silent when anything cannot be read or is empty.
  void moveCapsule(const DipRect& capsule);
  // The canvas of (canvasWidth × canvasHeight) DIPs placed so the capsule at `capsule` inside it
  // lands where the placement puts a capsule of its size; with `reset` the stored places are read
  // again first.
  void placeWidgetCanvas(const DipRect& capsule, float canvasWidth, float canvasHeight, bool reset);

 private:
  void moveWindow(std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);

  IWidgetWindowPlacement& placement_;
  platform::winmsg::WindowHandle window_ = 0;
  // Drag state.
  platform::winmsg::Point dragCursor_;
  platform::winmsg::Point dragCapsuleOrigin_;
  struct DragBounds {
    double x = 0, y = 0, width = 0, height = 0;
  } dragBounds_;
  bool dragging_ = false;
};

}  // namespace murmurquill
