#pragma once
// The host window's surface: the transparent canvas far larger than the capsule the page draws
// in it. This keeps window and capsule consistent on the screen (the page's capsule reports in
// the initial 1052 × 512 mode and in the surface mode the host proposes, the surface object and
// its revisions, the anchor, placement on a display and following the pointer's screen), lets
// only the capsule and the open context menu take the mouse, expands and collapses the widget as
// the pointer comes and goes, runs drags the page starts, and opens and dismisses the context
// menu with its hit rectangles.
//
// 1. UI thread only. It subclasses the host window for its timers (82 collapse, 84 pointer poll,
//    85 follow the pointer's screen, 86 display placement, 87 drag), hit testing, mouse
//    messages, activation and display changes; an error inside the window procedure is logged,
//    never thrown. Where the display, or without one the window layer, tells the window of the
//    pointer's movements (watchPointerOverWindow), those notices replace the 16 ms pointer poll.
// 2. The page's session is reached through the view-session registry; the commands the surface
//    issues itself ("desktopWidget.setExpanded", "desktopWidget.prepareContextMenuPaste" at a
//    right-button press) and failures of drag releases never reach the page.
// 3. What the web view and the composition do with it goes through `WidgetSurfaceHooks`; every
//    hook may be empty.
// 4. Losing the activation (WM_ACTIVATE with WA_INACTIVE) while the context menu is open
//    dismisses it without handing the focus back: the widget collapses and the menu's area lets
//    the mouse through again.
// 5. A left press on the capsule captures the mouse until the button is released (or a drag the
//    press started is released, or the button is found up): meanwhile the pointer neither leaves
//    the widget nor is out of it, so the page keeps following the press wherever the pointer
//    goes (the display brings a held button's input to the window it went down on). The press's
//    screen point is where a drag it starts begins, however late the page asks for the drag.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/ViewSessionRegistry.h"
#include "App/NativeHost/DesktopWidget/WidgetSurfaceGeometry.h"
#include "platform/winmsg/NativeWindows.h"

namespace murmurquill {

inline constexpr std::uintptr_t widgetCollapseTimer = 82;
inline constexpr std::uintptr_t widgetPointerPollTimer = 84;
inline constexpr std::uintptr_t widgetFollowPointerTimer = 85;
inline constexpr std::uintptr_t widgetDisplayPlacementTimer = 86;
inline constexpr std::uintptr_t widgetDragTimer = 87;

struct WidgetSurfaceHooks {
  // An envelope for the page ({"kind": "event", ...}).
  std::function<void(const nlohmann::json& envelope)> postToPage;
  // A widget log line's text.
  std::function<void(std::string_view text)> log;
  // GetAsyncKeyState(VK_LBUTTON) is negative.
  std::function<bool()> leftButtonDown;
  // Mouse input for the web view: the message number (0x2A3 leave), virtual keys, wheel data and
  // the client point.
  std::function<void(std::uint32_t kind, std::uint32_t keys, std::int32_t data, platform::winmsg::Point point)>
      mouseInput;
  // The keyboard focus moves into the web view (the context menu opened).
  std::function<void()> focusWebView;
  // The capsule changed (the composition redraws its backdrop and shadows).
  std::function<void()> capsuleChanged;
  // The context menu's panels, DIPs (empty: none).
  std::function<void(const std::vector<MenuBackdrop>& panels)> menuBackdrops;
  // The client area's size may have changed (the web view's bounds follow it).
  std::function<void()> clientBoundsChanged;
};

class DesktopWidgetSurface {
 public:
  DesktopWidgetSurface(platform::winmsg::WindowHandle window, ViewSessionRegistry& registry, WidgetSurfaceHooks hooks);
  ~DesktopWidgetSurface();
  DesktopWidgetSurface(const DesktopWidgetSurface&) = delete;
  DesktopWidgetSurface& operator=(const DesktopWidgetSurface&) = delete;

  // The page opened its view / the view closed (the revision goes back to 0, a pending layout and
  // a running drag are dropped, the menu is dismissed).
  void sessionOpened(const std::string& viewSessionId, std::uint64_t generation);
  void sessionClosed();

  // "widget.resize" {capsuleBounds, capsuleBottomInset, surfaceRevision}: null, or the surface.
  // Throws std::invalid_argument "Invalid DesktopWidget bounds" and the JSON library's errors.
  nlohmann::json resize(const nlohmann::json& params);
  // "widget.contextMenu" {pointer, toneOnly}: the surface; "DesktopWidget unavailable".
  nlohmann::json openContextMenu(const nlohmann::json& params);
  // "widget.menuRegions" {regions}.
  void applyMenuRegions(const nlohmann::json& params);
  // "widget.pointerRegion" {region}.
  void applyPointerRegion(const nlohmann::json& params);
  // "widget.dragBegin" / "widget.dragEnd"; "Unable to start Widget drag timer".
  void beginDrag();
  void endDrag();
  // A view-state document: shown or hidden, following the pointer's screen or not. Each one
  // showing the widget also puts it back above the foreground window when that covers it.
  void applyViewState(const nlohmann::json& document, bool notify);
  void dismissContextMenu(bool restoreFocus);

  // WM_NCHITTEST for a screen point: 1 (HTCLIENT) or -1 (HTTRANSPARENT).
  std::intptr_t hitTest(platform::winmsg::Point screen) const;
  nlohmann::json currentSurface() const;
  // Whether the cursor (read now) is over the capsule or an open menu region; false when it
  // cannot be read.
  bool cursorInInteractiveRegion() const;

  bool capsuleShown() const noexcept { return shown_; }
  const CapsuleBounds& capsule() const noexcept { return capsule_; }
  double scale() const;
  std::uint64_t revision() const noexcept { return revision_; }
  bool clickThrough() const noexcept { return clickThrough_; }
  bool dragging() const noexcept { return dragging_; }
  bool contextMenuOpen() const noexcept { return menuOpen_; }
  bool pointerInside() const noexcept { return pointerInside_; }
  bool mouseCaptured() const noexcept { return captured_; }
  const std::vector<platform::winmsg::Rect>& menuHitRects() const noexcept { return hitRects_; }

 private:
  std::intptr_t handleMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                              const platform::winmsg::NextProcedure& next);
  void onTimer(std::uintptr_t id);
  void onMouse(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam);
  void applyResize(const nlohmann::json& bounds, double inset, std::uint64_t revision);
  void hideCapsule();
  nlohmann::json relayoutSurface();
  void notifySurfaceChanged();
  void captureAnchor();
  void placeOnDisplay(int reason);
  void keepPendingPlacement(int reason);
  void followPointerScreen(bool forced);
  // Shows or hides the window; shown, it goes back into the topmost band when the window in
  // front has come to cover it.
  void restoreWidgetVisibility(bool visible);
  void armFollowPointerTimer();
  void stopFollowingPointer();
  void setClickThrough(bool on);
  void setPointerInside(bool inside);
  void setExpanded(bool expanded);
  void startPointerWatch();
  void stopPointerWatch();
  void pollPointer();
  void updateDrag();
  void finishDrag();
  void releaseDrag();
  void releaseCapture();
  bool pointInInteractiveRegion(platform::winmsg::Point client) const;
  std::optional<platform::winmsg::Point> cursorInClient() const;
  platform::winmsg::Rect workAreaAtCapsule(const platform::winmsg::Rect& window) const;
  nlohmann::json capsuleBoundsParams() const;
  DipRect roundedCapsule() const;
  void invokeQuietly(const std::string& method, const nlohmann::json& params);
  void postEvent(const std::string& event, const nlohmann::json& payload, bool scoped);
  void log(const std::string& text) const;

  platform::winmsg::WindowHandle window_;
  ViewSessionRegistry& registry_;
  WidgetSurfaceHooks hooks_;
  std::optional<std::string> session_;
  std::uint64_t generation_ = 0;

  bool shown_ = false;
  CapsuleBounds capsule_;
  std::uint64_t revision_ = 0;
  bool layoutPending_ = false;
  platform::winmsg::Rect pendingRect_;
  WidgetSurface pendingSurface_;
  double anchorX_ = 0, anchorBottom_ = 0;
  bool anchorValid_ = false;
  bool visible_ = false;
  bool following_ = false;
  std::uint64_t currentMonitor_ = 0;
  std::optional<int> pendingPlacement_;

  std::vector<platform::winmsg::Rect> hitRects_;
  bool menuOpen_ = false;
  platform::winmsg::WindowHandle menuFocusReturn_ = 0;
  platform::winmsg::WindowHandle pasteTarget_ = 0;
  platform::winmsg::WindowHandle clickForeground_ = 0;
  bool pointerInside_ = false;
  bool clickThrough_ = false;
  bool dragging_ = false;
  bool captured_ = false;
  bool outsideWhileCaptured_ = false;   // the pointer was out of the interactive region meanwhile
  platform::winmsg::Point pressPoint_;  // screen pixels, while captured_
};

}  // namespace murmurquill
