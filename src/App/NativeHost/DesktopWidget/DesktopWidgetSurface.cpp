/*
 * Subclasses the widget's host window and turns its messages, its timers and the page's requests
 * into capsule placement, click-through, dragging and a context menu. The page reports capsule
 * bounds through resize, and the answer describes the surface under a revision number that later
 * reports must carry. A changed canvas is first announced to the page and held pending; the window
 * moves once the page has reported bounds for it. Display placement that arrives during a drag or
 * without a shown capsule is kept and replayed later. Calls into the registry need an open
 * session.
 */
#include "App/NativeHost/DesktopWidget/DesktopWidgetSurface.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <utility>

#include "App/NativeHost/DesktopWidget/WidgetClipboardParameters.h"
#include "platform/winmsg/Monitors.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;
using nlohmann::json;
using winmsg::Point;
using winmsg::Rect;

constexpr std::uintptr_t surfaceSubclassId = 0x5157;
constexpr std::uint32_t wmKeyDown = 0x0100;
constexpr std::uint64_t vkEscape = 0x1B;
constexpr std::uint32_t wmSettingChange = 0x001A;
constexpr std::uint32_t wmMouseActivate = 0x0021;
constexpr std::uint32_t wmDisplayChange = 0x007E;
constexpr std::uint32_t wmNcHitTest = 0x0084;
constexpr std::uint32_t wmLButtonDown = 0x0201;
constexpr std::uint32_t wmRButtonDown = 0x0204;
constexpr std::uint32_t wmMouseWheel = 0x020A;
// The same value as the horizontal wheel, so the mouse range tested in handleMessage takes in both
// wheels; wmMouseLeave lies beyond it and has a case of its own.
constexpr std::uint32_t wmMouseLast = 0x020E;
constexpr std::uint32_t wmMouseHWheel = 0x020E;
constexpr std::uint32_t wmMouseLeave = 0x02A3;
constexpr std::uint32_t wmDpiChanged = 0x02E0;
constexpr std::uint64_t spiSetWorkArea = 0x002F;
constexpr std::intptr_t htClient = 1;
constexpr std::intptr_t htTransparent = -1;
constexpr std::intptr_t maNoActivate = 3;
// Windows passes mouse input through to whatever lies beneath only when the window is both layered
// and transparent, so the two bits are set and cleared together.
constexpr std::uint32_t clickThroughStyles = winmsg::wsExLayered | winmsg::wsExTransparent;
constexpr std::uint32_t surfaceMoveFlags = winmsg::swpNoOwnerZOrder | winmsg::swpNoActivate;
// Why a display placement was asked for. A display change outranks the pointer's screen when one
// of them has to be kept for later.
constexpr int reasonPointerScreen = 0;
constexpr int reasonDisplayChanged = 1;

// Both halves are signed 16-bit values: left of or above the primary monitor coordinates are
// negative, so 0xFFF6 has to read as -10 and not as 65526.
Point pointOfLParam(std::int64_t lParam) {
  return {static_cast<std::int16_t>(lParam & 0xFFFF), static_cast<std::int16_t>((lParam >> 16) & 0xFFFF)};
}

// The right and bottom edges are outside, so rectangles that touch never both claim a point: 0 to
// 10 contains 9 but not 10.
bool rectContains(const Rect& rect, Point point) {
  return point.x >= rect.left && point.x < rect.right && point.y >= rect.top && point.y < rect.bottom;
}

}  // namespace

DesktopWidgetSurface::DesktopWidgetSurface(winmsg::WindowHandle window, ViewSessionRegistry& registry,
                                           WidgetSurfaceHooks hooks)
    : window_(window), registry_(registry), hooks_(std::move(hooks)) {
  // The procedure captures this, so the object must stay at one address until the destructor takes
  // the subclass off.
  winmsg::setWindowSubclass(
      window_,
      [this](winmsg::WindowHandle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
             const winmsg::NextProcedure& next) { return handleMessage(message, wParam, lParam, next); },
      surfaceSubclassId);
  // A new host starts click-through: nothing of it takes the mouse before a capsule is reported.
  setClickThrough(true);
}

DesktopWidgetSurface::~DesktopWidgetSurface() {
  // Timers and pointer watches stop before the subclass goes, because it is this object's handler
  // that answers them.
  for (std::uintptr_t timer : {widgetCollapseTimer, widgetPointerPollTimer, widgetFollowPointerTimer,
                               widgetDisplayPlacementTimer, widgetDragTimer}) {
    winmsg::killTimer(window_, timer);
  }
  winmsg::watchPointerOverWindow(window_, false);
  winmsg::watchPointerAnywhere(window_, false);
  winmsg::removeWindowSubclass(window_, surfaceSubclassId);
}

void DesktopWidgetSurface::log(const std::string& text) const {
  if (hooks_.log) hooks_.log(text);
}

double DesktopWidgetSurface::scale() const {
  const std::uint32_t dpi = winmsg::getDpiForWindow(window_);
  // 96 DPI is scale 1, so 144 DPI gives 1.5; a reading of 0 counts as unscaled.
  return dpi == 0 ? 1.0 : dpi / 96.0;
}

// The pair is stamped on scoped events, and the id addresses the registry calls.
void DesktopWidgetSurface::sessionOpened(const std::string& viewSessionId, std::uint64_t generation) {
  session_ = viewSessionId;
  generation_ = generation;
}

void DesktopWidgetSurface::sessionClosed() {
  // The drag and the menu end while session_ is still set, because both tell the session about it.
  // Setting the revision back to 0 afterwards makes the next report an initial one.
  if (dragging_) {
    dragging_ = false;
    releaseDrag();
  }
  dismissContextMenu(false);
  session_.reset();
  revision_ = 0;
  layoutPending_ = false;
}

// ---- Geometry ----

Rect DesktopWidgetSurface::workAreaAtCapsule(const Rect& window) const {
  const double s = scale();
  // The capsule is kept in DIPs relative to the window, so it is scaled before the window's offset
  // is added: at scale 1.5, x 100 and width 200 in a window at left 300 give a centre of 200 * 1.5
  // + 300 = 600.
  const Point centre{roundPixel((capsule_.x + capsule_.width * 0.5) * s + window.left),
                     roundPixel((capsule_.y + capsule_.height * 0.5) * s + window.top)};
  const auto info = winmsg::getMonitorInfo(winmsg::monitorFromPoint(centre, winmsg::MonitorFallback::nearest));
  if (!info) throw std::runtime_error("Unable to read DesktopWidget work area");
  return info->work;
}

json DesktopWidgetSurface::currentSurface() const {
  // While a canvas is pending the page is told of the window it is about to get, not of the
  // rectangle the window still has.
  if (layoutPending_) return writeWidgetSurface(pendingSurface_);
  const auto rect = winmsg::getWindowRect(window_);
  if (!rect) throw std::runtime_error("Unable to read DesktopWidget bounds");
  return writeWidgetSurface(
      describeWidgetSurface(*rect, workAreaAtCapsule(*rect), scale(), anchorX_, anchorBottom_, revision_));
}

json DesktopWidgetSurface::resize(const json& params) {
  const json& bounds = params.at("capsuleBounds");
  const double inset = params.at("capsuleBottomInset").get<double>();
  std::uint64_t revision = 0;
  // A missing revision counts as 0, which is accepted only until the first surface has been
  // announced.
  if (const auto it = params.find("surfaceRevision"); it != params.end()) {
    const std::optional<std::uint64_t> read = widgetWholeNumber(*it);
    if (!read) throw std::invalid_argument("Invalid DesktopWidget surface revision");
    revision = *read;
  }
  applyResize(bounds, inset, revision);
  if (!shown_) return nullptr;
  // A kept placement replayed inside applyResize may already have laid out the surface and raised
  // the revision; laying it out again would announce it twice.
  if (revision_ != 0) return currentSurface();
  return relayoutSurface();
}

// shown_ is cleared first, so setPointerInside makes the window click-through even while a press
// holds the capture.
void DesktopWidgetSurface::hideCapsule() {
  shown_ = false;
  capsule_ = {};
  stopPointerWatch();
  setPointerInside(false);
  if (hooks_.capsuleChanged) hooks_.capsuleChanged();
}

void DesktopWidgetSurface::applyResize(const json& bounds, double inset, std::uint64_t revision) {
  // A report made for an older surface changes nothing: with revision_ at 4, one for 3 is dropped.
  // If the capsule shows, resize still answers with the current surface.
  if (revision < revision_) return;
  const bool wasShown = shown_;
  const double width = bounds.value("width", 0.0);
  const double height = bounds.value("height", 0.0);
  const double radius = bounds.value("cornerRadius", 0.0);
  const double s = scale();
  // At revision 0 the page knows no surface yet, so only its size and inset count and the position
  // comes from the anchor. Later reports carry their own x and y on the canvas.
  bool surfaceMode = revision_ != 0;
  // An empty size takes the initial path, where the validity check decides whether the capsule is
  // hidden.
  if (surfaceMode && (width <= 0 || height <= 0)) {
    dismissContextMenu(false);
    surfaceMode = false;
  }
  if (surfaceMode) {
    const double x = bounds.at("x").get<double>();
    const double y = bounds.at("y").get<double>();
    // Checked before anything is stored, so a rejected report leaves the capsule, the pending
    // canvas and the window as they were.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
        !std::isfinite(radius)) {
      throw std::invalid_argument("Invalid DesktopWidget bounds");
    }
    // The revision check above means these bounds were laid out for the pending canvas. Moving the
    // window any earlier would show the old layout at the new place.
    if (layoutPending_) {
      layoutPending_ = false;
      winmsg::setWindowPos(window_, winmsg::hwndTopmost, pendingRect_.left, pendingRect_.top, pendingRect_.width(),
                           pendingRect_.height(), surfaceMoveFlags);
    }
    shown_ = true;
    capsule_ = {x, y, width, height, radius};
  } else {
    const CapsuleBounds reported{0, 0, width, height, radius};
    if (!isValidInitialReport(reported, inset)) {
      hideCapsule();
      return;
    }
    const auto rect = winmsg::getWindowRect(window_);
    if (!rect) throw std::runtime_error("Unable to read DesktopWidget bounds");
    if (!anchorValid_) {
      // The centre of the window's bottom edge: the 32 × 32 window's before the page opened its
      // view, or the capsule's place the session moved the window to when it did (taking the
      // 32 × 32 window's offsets there puts the capsule up and to the left of its saved place).
      anchorX_ = rect->left + rect->width() * 0.5;
      anchorBottom_ = rect->bottom;
      anchorValid_ = true;
    }
    const InitialCanvas canvas = layoutInitialCanvas({anchorX_, anchorBottom_}, s, reported, inset);
    shown_ = true;
    capsule_ = canvas.capsule;
    if (*rect != canvas.window) {
      winmsg::setWindowPos(window_, winmsg::hwndTopmost, canvas.window.left, canvas.window.top, canvas.window.width(),
                           canvas.window.height(), surfaceMoveFlags);
    }
    // With a session and no drag, a placement kept while there was no capsule is replayed now.
    // Otherwise the session gets the capsule's new place, and the anchor is read from the window
    // after that call.
    if (session_ && !dragging_) {
      if (pendingPlacement_) {
        placeOnDisplay(*pendingPlacement_);
      } else {
        registry_.moveCapsule(*session_, roundedCapsule());
        captureAnchor();
      }
    }
  }
  // The watch starts only on the change from hidden to shown. The poll runs on each applied
  // report, since a resized capsule may now lie under a pointer that has not moved, or have left
  // it.
  if (hooks_.capsuleChanged) hooks_.capsuleChanged();
  if (!wasShown) startPointerWatch();
  pollPointer();
}

json DesktopWidgetSurface::relayoutSurface() {
  const auto rect = winmsg::getWindowRect(window_);
  if (!rect) throw std::runtime_error("Unable to read DesktopWidget bounds");
  const double s = scale();
  const Rect work = workAreaAtCapsule(*rect);
  const Rect canvas = proposeSurfaceCanvas(capsuleAnchor(capsule_, *rect, s), s, work);
  layoutPending_ = false;
  // The window is not moved here: the rectangle waits in pendingRect_ for the next accepted
  // report. An unchanged canvas leaves nothing pending, yet is still announced under a new
  // revision.
  if (canvas != *rect) {
    pendingRect_ = canvas;
    layoutPending_ = true;
    pendingSurface_ = describeWidgetSurface(canvas, work, s, anchorX_, anchorBottom_, revision_ + 1);
  }
  notifySurfaceChanged();
  return currentSurface();
}

void DesktopWidgetSurface::notifySurfaceChanged() {
  // Raised before the event is built, so reports already on their way for the previous surface
  // fall behind and are dropped. A pending description was made earlier and has to be restamped.
  ++revision_;
  if (layoutPending_) pendingSurface_.revision = revision_;
  postEvent("desktopWidget.surfaceChanged", currentSurface(), false);
}

void DesktopWidgetSurface::captureAnchor() {
  const auto rect = winmsg::getWindowRect(window_);
  if (!rect) return;
  const double s = scale();
  const ScreenAnchor anchor = capsuleAnchor(capsule_, *rect, s);
  anchorX_ = anchor.x;
  anchorBottom_ = anchor.bottom;
  // The monitor is looked up at the capsule's middle, because a bottom edge of 1080 is already
  // outside a monitor spanning 0 to 1080. At scale 1.5 and height 40 the point is 1080 - 30 =
  // 1050.
  currentMonitor_ = winmsg::monitorFromPoint(
      {roundPixel(anchor.x), roundPixel(anchor.bottom - s * capsule_.height * 0.5)}, winmsg::MonitorFallback::nearest);
  anchorValid_ = true;
}

void DesktopWidgetSurface::keepPendingPlacement(int reason) {
  // There is one slot: a display change replaces a kept pointer reason, while a pointer reason
  // never replaces a kept display change.
  if (!pendingPlacement_ || reason == reasonDisplayChanged) pendingPlacement_ = reason;
}

void DesktopWidgetSurface::placeOnDisplay(int reason) {
  // Written as not greater than zero so that a NaN size is refused too.
  if (!session_ || dragging_ || !shown_ || !(capsule_.width > 0) || !(capsule_.height > 0)) {
    keepPendingPlacement(reason);
    // The timer is stopped when it fires, so a drag that is still going sets it again here, about
    // every 250 ms, until the placement can run.
    if (dragging_ && reason == reasonDisplayChanged) winmsg::setTimer(window_, widgetDisplayPlacementTimer, 250);
    return;
  }
  try {
    if (menuOpen_) dismissContextMenu(false);
    registry_.placeWidgetCanvas(*session_, roundedCapsule(), static_cast<float>(widgetCanvasWidth),
                                static_cast<float>(widgetInitialCanvasHeight), reason == reasonDisplayChanged);
    // Cleared only after the registry call has returned; if that call throws, the kept reason is
    // still there.
    pendingPlacement_.reset();
    if (reason == reasonDisplayChanged) winmsg::killTimer(window_, widgetDisplayPlacementTimer);
    captureAnchor();
    if (hooks_.clientBoundsChanged) hooks_.clientBoundsChanged();
    if (hooks_.capsuleChanged) hooks_.capsuleChanged();
    if (const auto rect = winmsg::getWindowRect(window_)) {
      currentMonitor_ = winmsg::monitorFromRect(*rect, winmsg::MonitorFallback::nearest);
    }
    relayoutSurface();
  } catch (const std::exception& error) {
    // relayoutSurface can also throw, after the kept reason was cleared, so it is stored again.
    // The next initial report or the end of a drag then retries it.
    keepPendingPlacement(reason);
    log(std::string("display placement failed: ") + error.what());
  }
}

void DesktopWidgetSurface::followPointerScreen(bool forced) {
  // Forcing overrides only the following setting; an open menu or a drag still holds the widget
  // where it is.
  if (menuOpen_ || dragging_ || (!forced && !following_)) return;
  const auto cursor = winmsg::readCursorPos();
  if (!cursor) return;
  if (winmsg::monitorFromPoint(*cursor, winmsg::MonitorFallback::nearest) != currentMonitor_) {
    placeOnDisplay(reasonPointerScreen);
  }
}

// With a single monitor the pointer is always on the widget's, so the timer would wake the UI
// thread every 120 ms for nothing; a change of the monitors (WM_DISPLAYCHANGE) looks again.
// Where the display tells of the pointer's moves, the pointer's monitor is looked at only after
// it moved, so nothing wakes while it is still.
void DesktopWidgetSurface::armFollowPointerTimer() {
  if (following_ && winmsg::monitorCount() > 1) {
    if (winmsg::watchPointerAnywhere(window_, true)) {
      winmsg::killTimer(window_, widgetFollowPointerTimer);
    } else {
      winmsg::setTimer(window_, widgetFollowPointerTimer, 120);
    }
  } else {
    stopFollowingPointer();
  }
}

void DesktopWidgetSurface::stopFollowingPointer() {
  winmsg::killTimer(window_, widgetFollowPointerTimer);
  winmsg::watchPointerAnywhere(window_, false);
}

void DesktopWidgetSurface::applyViewState(const json& document, bool notify) {
  const bool wasVisible = visible_;
  const bool wasFollowing = following_;
  visible_ = document.value("isVisible", false);
  following_ = document.value("followsPointerScreen", false);
  const auto monitorOfWindow = [this]() -> std::uint64_t {
    const auto rect = winmsg::getWindowRect(window_);
    return rect ? winmsg::monitorFromRect(*rect, winmsg::MonitorFallback::nearest) : 0;
  };
  if (following_ && !wasFollowing) {
    currentMonitor_ = monitorOfWindow();
    armFollowPointerTimer();
  } else if (!following_ && wasFollowing) {
    stopFollowingPointer();
    currentMonitor_ = 0;
  }
  // Placement happens before the window is shown, so the widget does not appear on one monitor and
  // then jump to another. It is forced, so it applies with following turned off as well.
  if (notify && visible_ && !wasVisible) {
    currentMonitor_ = monitorOfWindow();
    followPointerScreen(true);
  }
  restoreWidgetVisibility(visible_);
}

void DesktopWidgetSurface::restoreWidgetVisibility(bool visible) {
  // Shown without activation, so the window the user is typing in keeps the focus.
  if (winmsg::isWindowVisible(window_) != visible) {
    winmsg::showWindow(window_, visible ? winmsg::ShowCommand::showNoActivate : winmsg::ShowCommand::hide);
  }
  if (!visible) return;
  // Only a normal window the user works in can have pushed the widget down; another topmost
  // window in front is left alone, so two topmost programs never fight over the top.
  const winmsg::WindowHandle foreground = winmsg::getForegroundWindow();
  if (foreground == 0 || foreground == window_ || (winmsg::getWindowExStyle(foreground) & winmsg::wsExTopmost) != 0) {
    return;
  }
  bool covered = false;
  // Windows are listed from the top down, and the walk ends at whichever of the two comes first.
  // Foreground before widget sets covered; widget before foreground leaves it false.
  winmsg::enumWindows([&](winmsg::WindowHandle w) {
    if (w == foreground) covered = true;
    return w != window_ && w != foreground;
  });
  // If the foreground changed during the walk, the result speaks of a window that is no longer in
  // front, so nothing is raised.
  if (!covered || winmsg::getForegroundWindow() != foreground) return;
  // The zeros are ignored because of the no-move and no-size flags; only the stacking order
  // changes.
  if (!winmsg::setWindowPos(window_, winmsg::hwndTopmost, 0, 0, 0, 0,
                            winmsg::swpNoOwnerZOrder | winmsg::swpNoActivate | winmsg::swpNoMove | winmsg::swpNoSize)) {
    log("restoring widget z-order failed: " + std::to_string(winmsg::getLastError()));
  }
}

// ---- Pointer ----

DipRect DesktopWidgetSurface::roundedCapsule() const {
  return {roundPixel(capsule_.x), roundPixel(capsule_.y), roundPixel(capsule_.width), roundPixel(capsule_.height)};
}

json DesktopWidgetSurface::capsuleBoundsParams() const {
  return json{{"capsuleBounds",
               {{"x", capsule_.x}, {"y", capsule_.y}, {"width", capsule_.width}, {"height", capsule_.height}}}};
}

std::optional<Point> DesktopWidgetSurface::cursorInClient() const {
  const auto cursor = winmsg::readCursorPos();
  const auto rect = winmsg::getWindowRect(window_);
  if (!cursor || !rect) return std::nullopt;
  // Client points in this class are pixel offsets from the window rectangle, not DIPs.
  return Point{cursor->x - rect->left, cursor->y - rect->top};
}

bool DesktopWidgetSurface::cursorInInteractiveRegion() const {
  const auto client = cursorInClient();
  return client && pointInInteractiveRegion(*client);
}

bool DesktopWidgetSurface::pointInInteractiveRegion(Point client) const {
  // The capsule is in DIPs and needs the scale, while the menu's hit rectangles are compared
  // directly in pixels.
  if (shown_ && pointInCapsule(capsule_, scale(), client.x, client.y)) return true;
  for (const Rect& rect : hitRects_) {
    if (rectContains(rect, client)) return true;
  }
  return false;
}

std::intptr_t DesktopWidgetSurface::hitTest(Point screen) const {
  const auto rect = winmsg::getWindowRect(window_);
  if (!rect) return htTransparent;
  const Point client{screen.x - rect->left, screen.y - rect->top};
  // During a drag the whole window counts as client, so a pointer that slips off the capsule does
  // not fall through to the window below.
  return dragging_ || pointInInteractiveRegion(client) ? htClient : htTransparent;
}

void DesktopWidgetSurface::setClickThrough(bool on) {
  // An unchanged state is skipped on the strength of clickThrough_, so code that changes these
  // styles directly has to update the flag as well, as beginDrag does.
  if (!winmsg::isWindow(window_) || on == clickThrough_) return;
  const std::uint32_t style = winmsg::getWindowExStyle(window_);
  winmsg::setWindowExStyle(window_, on ? style | clickThroughStyles : style & ~clickThroughStyles);
  clickThrough_ = on;
}

void DesktopWidgetSurface::setExpanded(bool expanded) {
  if (session_) invokeQuietly("desktopWidget.setExpanded", json{{"expanded", expanded}});
}

void DesktopWidgetSurface::setPointerInside(bool inside) {
  // A captured pointer has not left the widget, wherever it is; the release looks again.
  if (captured_ && !inside) {
    outsideWhileCaptured_ = true;
    inside = true;
  }
  // This comes before the early return, so click-through follows the pointer even with the menu
  // open, while pointerInside_ and the expansion stay frozen.
  setClickThrough(!(shown_ && (dragging_ || inside)));
  if (menuOpen_ || dragging_ || inside == pointerInside_) return;
  pointerInside_ = inside;
  if (inside) {
    winmsg::killTimer(window_, widgetCollapseTimer);
    setExpanded(true);
  } else {
    // The page gets a leave of its own, and the collapse waits 120 ms. A pointer that returns
    // within that time stops the timer, so brushing past the edge does not make the capsule
    // flicker.
    if (hooks_.mouseInput) hooks_.mouseInput(wmMouseLeave, 0, 0, {0, 0});
    winmsg::setTimer(window_, widgetCollapseTimer, 120);
  }
}

// Where the display (or, without one, the window layer for its scripted cursor) tells the window
// of the pointer's movements, the UI thread sleeps while the pointer is still; elsewhere the
// cursor is polled every 16 ms while a capsule shows.
void DesktopWidgetSurface::startPointerWatch() {
  if (winmsg::watchPointerOverWindow(window_, true)) return;
  winmsg::setTimer(window_, widgetPointerPollTimer, 16);
}

void DesktopWidgetSurface::stopPointerWatch() {
  winmsg::killTimer(window_, widgetPointerPollTimer);
  winmsg::watchPointerOverWindow(window_, false);
}

void DesktopWidgetSurface::pollPointer() {
  // A release the window never heard of (the display took the pointer away) ends the capture.
  if (captured_ && !dragging_ && hooks_.leftButtonDown && !hooks_.leftButtonDown()) releaseCapture();
  const auto client = cursorInClient();
  if (!client) return;
  const bool inside = pointInInteractiveRegion(*client);
  // While the window was click-through the page heard no mouse moves, so the one that brought the
  // pointer in is made up for it here.
  if (inside && clickThrough_) {
    setPointerInside(true);
    // Still set when the capsule is hidden or the window is gone; then there is nothing to feed
    // the move to.
    if (clickThrough_) return;
    if (hooks_.mouseInput) hooks_.mouseInput(winmsg::wmMouseMove, 0, 0, *client);
    return;
  }
  setPointerInside(inside);
}

// ---- Drag ----

void DesktopWidgetSurface::beginDrag() {
  if (!session_ || dragging_ || !shown_ || menuOpen_) return;
  winmsg::killTimer(window_, widgetCollapseTimer);
  if (clickThrough_) {
    winmsg::setWindowExStyle(window_, winmsg::getWindowExStyle(window_) & ~clickThroughStyles);
    clickThrough_ = false;
  }
  json params = capsuleBoundsParams();
  // The drag begins where the button went down: the page asks for it only after the pointer
  // has moved on, and a busy page asks late.
  if (captured_) params["pressPoint"] = {{"x", pressPoint_.x}, {"y", pressPoint_.y}};
  // Called before dragging_ is set, so a refused drag throws out of here without leaving drag
  // state behind.
  registry_.invoke(*session_, "desktopWidget.dragBegin", params);
  dragging_ = true;
  // The session has already been told of the drag, so a failed timer ends it in the regular way
  // before the error goes up.
  if (!winmsg::setTimer(window_, widgetDragTimer, 10)) {
    endDrag();
    throw std::runtime_error("Unable to start Widget drag timer");
  }
}

void DesktopWidgetSurface::updateDrag() {
  if (!session_ || !dragging_) return;
  try {
    // Runs on the 10 ms timer and on mouse moves. Without the hook the button counts as up and the
    // drag ends, whereas pollPointer takes a missing hook as no news and keeps the capture.
    if (hooks_.leftButtonDown && hooks_.leftButtonDown()) {
      registry_.continueDrag(*session_);
    } else {
      endDrag();
    }
  } catch (const std::exception& error) {
    // endDrag clears dragging_ and releases by itself, so this is left for a failing continueDrag.
    if (dragging_) {
      dragging_ = false;
      releaseDrag();
    }
    log(std::string("drag update failed: ") + error.what());
  }
}

void DesktopWidgetSurface::endDrag() {
  if (!dragging_) return;
  // Cleared before finishDrag, because placeOnDisplay would otherwise only put the kept placement
  // off again. releaseDrag then runs whether finishing succeeds or throws.
  dragging_ = false;
  try {
    finishDrag();
  } catch (...) {
    releaseDrag();
    throw;
  }
  releaseDrag();
}

void DesktopWidgetSurface::finishDrag() {
  if (session_) registry_.invoke(*session_, "desktopWidget.dragEnded", capsuleBoundsParams());
  if (pendingPlacement_) {
    placeOnDisplay(*pendingPlacement_);
  } else {
    captureAnchor();
  }
  notifySurfaceChanged();
  // With dragging_ already false, this poll can end the capture if the button is up, and then
  // judges by the pointer's real position.
  pollPointer();
}

void DesktopWidgetSurface::releaseCapture() {
  captured_ = false;
  outsideWhileCaptured_ = false;
}

void DesktopWidgetSurface::releaseDrag() {
  winmsg::killTimer(window_, widgetDragTimer);
  releaseCapture();
  if (!session_) return;
  // Errors are swallowed from here on, because this also runs while another exception is being
  // handled and while the session closes.
  try {
    registry_.releaseDrag(*session_);
  } catch (const std::exception&) {
    // The session is gone; there is nothing left to release.
  }
  try {
    // Scoped, so the event names the session and generation whose drag was released.
    postEvent("desktopWidget.dragReleased", json::object(), true);
  } catch (const std::exception&) {
  }
}

// ---- Context menu ----

json DesktopWidgetSurface::openContextMenu(const json& params) {
  const bool pointer = params.value("pointer", false);
  const bool toneOnly = params.value("toneOnly", false);
  if (!session_ || !shown_ || dragging_) throw std::runtime_error("DesktopWidget unavailable");
  // Asking again for an open menu keeps the first focus target; by then the foreground may be the
  // widget itself.
  if (!menuOpen_) {
    // The right press noted this window and already prepared the paste, and the note is good for
    // one opening. Otherwise the foreground is read here and, except for a tone-only menu, the
    // paste is prepared before the widget takes the focus.
    const winmsg::WindowHandle target = std::exchange(pasteTarget_, 0);
    if (pointer && target != 0 && winmsg::isWindow(target)) {
      menuFocusReturn_ = target;
    } else {
      menuFocusReturn_ = winmsg::getForegroundWindow();
      if (!toneOnly) registry_.invoke(*session_, "desktopWidget.prepareContextMenuPaste", json::object());
    }
  }
  // Read before menuOpen_ is set, because it can throw and the menu must then count as closed.
  json answer = currentSurface();
  menuOpen_ = true;
  winmsg::killTimer(window_, widgetCollapseTimer);
  // The window normally refuses activation; it has to accept it while the menu needs the keyboard.
  winmsg::setWindowExStyle(window_, winmsg::getWindowExStyle(window_) & ~winmsg::wsExNoActivate);
  winmsg::setForegroundWindow(window_);
  if (hooks_.focusWebView) hooks_.focusWebView();
  return answer;
}

void DesktopWidgetSurface::dismissContextMenu(bool restoreFocus) {
  hitRects_.clear();
  if (hooks_.menuBackdrops) hooks_.menuBackdrops({});
  if (!menuOpen_) return;
  // Cleared before the focus moves, so the deactivation message that follows does not dismiss the
  // menu a second time.
  menuOpen_ = false;
  winmsg::setWindowExStyle(window_, winmsg::getWindowExStyle(window_) | winmsg::wsExNoActivate);
  // The focus goes back only if the widget still holds it; a window the user has since switched to
  // is left in front.
  if (restoreFocus && winmsg::getForegroundWindow() == window_ && menuFocusReturn_ != 0 &&
      winmsg::isWindow(menuFocusReturn_)) {
    winmsg::setForegroundWindow(menuFocusReturn_);
  }
  menuFocusReturn_ = 0;
  const auto client = cursorInClient();
  const bool inside = client && shown_ && pointInCapsule(capsule_, scale(), client->x, client->y);
  // Set directly instead of through setPointerInside, which does nothing when the value is
  // unchanged: the session and the page must hear the outcome in either case.
  pointerInside_ = inside;
  setClickThrough(!(shown_ && inside));
  winmsg::killTimer(window_, widgetCollapseTimer);
  if (!session_) return;
  try {
    setExpanded(inside);
    postEvent("desktopWidget.dismissContextMenu", json{{"pointerInside", inside}}, false);
  } catch (const std::exception&) {
  }
}

void DesktopWidgetSurface::applyMenuRegions(const json& params) {
  const json& regions = params.at("regions");
  if (!regions.is_array() || regions.size() > 8) throw std::invalid_argument("Invalid DesktopWidget menu regions");
  // An empty list is how the page closes its menu, and the focus goes back to where it came from.
  if (regions.empty()) {
    dismissContextMenu(true);
    return;
  }
  // Regions that arrive after the menu has closed are dropped; their rectangles would otherwise go
  // on taking clicks.
  if (!menuOpen_) return;
  std::int32_t width = 0;
  std::int32_t height = 0;
  // The page lays its menu out on the announced canvas, so a pending size takes precedence over
  // the window's present one.
  if (layoutPending_) {
    width = pendingRect_.width();
    height = pendingRect_.height();
  } else if (const auto rect = winmsg::getWindowRect(window_)) {
    width = rect->width();
    height = rect->height();
  }
  MenuRegions parsed = parseMenuRegions(regions, width, height, scale());
  if (parsed.hitRects == hitRects_) return;
  hitRects_ = std::move(parsed.hitRects);
  if (hooks_.menuBackdrops) hooks_.menuBackdrops(parsed.backdrops);
  pollPointer();
}

void DesktopWidgetSurface::applyPointerRegion(const json& params) {
  const json& region = params.at("region");
  // Only switching the region off has an effect. Unlike hideCapsule this keeps the capsule's
  // bounds; an accepted resize shows it again.
  if (region.value("enabled", false)) return;
  shown_ = false;
  stopPointerWatch();
  setPointerInside(false);
  if (hooks_.capsuleChanged) hooks_.capsuleChanged();
}

// ---- Page and session ----

void DesktopWidgetSurface::invokeQuietly(const std::string& method, const json& params) {
  try {
    // session_ is dereferenced unchecked, so callers test it first, as setExpanded does.
    registry_.invoke(*session_, method, params);
  } catch (const std::exception& error) {
    log(method + " failed: " + error.what());
  }
}

void DesktopWidgetSurface::postEvent(const std::string& event, const json& payload, bool scoped) {
  if (!hooks_.postToPage) return;
  json envelope{{"kind", "event"}, {"event", event}, {"payload", payload}};
  // A scoped event sent without a session goes out without id and generation.
  if (scoped && session_) {
    envelope["viewSessionId"] = *session_;
    envelope["generation"] = generation_;
  }
  hooks_.postToPage(envelope);
}

// ---- Window messages ----

void DesktopWidgetSurface::onTimer(std::uintptr_t id) {
  switch (id) {
    case widgetCollapseTimer:
      // Window timers repeat until killed, so this one is made to fire once. The poll that follows
      // lets a pointer that has come back cancel the collapse.
      winmsg::killTimer(window_, widgetCollapseTimer);
      pollPointer();
      if (!pointerInside_ && !dragging_ && !menuOpen_) setExpanded(false);
      break;
    case widgetPointerPollTimer:
      pollPointer();
      break;
    case widgetFollowPointerTimer:
      followPointerScreen(false);
      break;
    case widgetDisplayPlacementTimer:
      winmsg::killTimer(window_, widgetDisplayPlacementTimer);
      placeOnDisplay(reasonDisplayChanged);
      break;
    case widgetDragTimer:
      updateDrag();
      break;
    default:
      break;
  }
}

void DesktopWidgetSurface::onMouse(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
  Point point = pointOfLParam(lParam);
  // Wheel messages carry screen coordinates, the other mouse messages client ones.
  if (message == wmMouseWheel || message == wmMouseHWheel) {
    if (const auto rect = winmsg::getWindowRect(window_)) point = {point.x - rect->left, point.y - rect->top};
  }
  if (message == wmLButtonDown) {
    const bool onCapsule = shown_ && pointInCapsule(capsule_, scale(), point.x, point.y);
    // Remembers who had the foreground before the click, so that the button's release can hand it
    // back.
    clickForeground_ = !menuOpen_ && onCapsule ? winmsg::getForegroundWindow() : 0;
    // A press on the capsule holds the pointer until release. Its place is stored in screen
    // pixels, because the window may have moved by the time beginDrag uses it.
    if (onCapsule && !menuOpen_) {
      if (const auto rect = winmsg::getWindowRect(window_)) {
        captured_ = true;
        outsideWhileCaptured_ = false;
        pressPoint_ = {rect->left + point.x, rect->top + point.y};
      }
    }
  }
  if (message == wmRButtonDown && !menuOpen_ && session_ && shown_ &&
      pointInCapsule(capsule_, scale(), point.x, point.y)) {
    // Noted at the press, before opening the menu moves the foreground to the widget. If preparing
    // fails, the 0 makes openContextMenu choose and prepare afresh.
    pasteTarget_ = winmsg::getForegroundWindow();
    try {
      registry_.invoke(*session_, "desktopWidget.prepareContextMenuPaste", json::object());
    } catch (const std::exception&) {
      pasteTarget_ = 0;
    }
  }
  if (hooks_.mouseInput) {
    // The wheel distance is the signed high half: 0xFF88 is -120, one notch back. Other messages
    // pass 0.
    const bool wheel = message == wmMouseWheel || message == wmMouseHWheel;
    hooks_.mouseInput(message, static_cast<std::uint32_t>(wParam & 0xFFFF),
                      wheel ? static_cast<std::int16_t>((wParam >> 16) & 0xFFFF) : 0, point);
  }
  if (message == winmsg::wmMouseMove) {
    // The drag is updated first, because it may end here, and setPointerInside then acts on the
    // pointer's position again.
    updateDrag();
    setPointerInside(pointInInteractiveRegion(point));
  }
  if (message == winmsg::wmLButtonUp) {
    captured_ = false;
    // Leaving was held back during the capture, so the real position is looked up now; after a
    // drag, finishDrag does that.
    if (std::exchange(outsideWhileCaptured_, false) && !dragging_) pollPointer();
    const winmsg::WindowHandle previous = std::exchange(clickForeground_, 0);
    if (menuOpen_) return;
    if (winmsg::getForegroundWindow() == window_ && previous != 0 && winmsg::isWindow(previous)) {
      winmsg::setForegroundWindow(previous);
    }
  }
}

std::intptr_t DesktopWidgetSurface::handleMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                                  const winmsg::NextProcedure& next) {
  // No exception may leave a window procedure. A failed message is logged and then still goes on
  // to the next procedure.
  try {
    switch (message) {
      case winmsg::wmTimer:
        // Other timers of the host window (its watchdog, the receipt's poll) go on down the chain.
        if (wParam == widgetCollapseTimer || wParam == widgetPointerPollTimer || wParam == widgetFollowPointerTimer ||
            wParam == widgetDisplayPlacementTimer || wParam == widgetDragTimer) {
          onTimer(static_cast<std::uintptr_t>(wParam));
          return 0;
        }
        break;
      case wmNcHitTest:
        return hitTest(pointOfLParam(lParam));
      case wmKeyDown:
        // The open menu holds the keyboard focus: Escape closes it and gives the focus back, as
        // it does in the page, which on a desktop that draws the page off screen hears no keys.
        if (wParam == vkEscape && menuOpen_) {
          dismissContextMenu(true);
          return 0;
        }
        break;
      case wmMouseActivate: {
        const auto mouse = static_cast<std::uint32_t>((lParam >> 16) & 0xFFFF);
        // The press still arrives as a mouse message, but the user's window stays active. With the
        // menu open the widget may be activated, as it needs the keyboard.
        if (!menuOpen_ && (mouse == wmLButtonDown || mouse == wmRButtonDown)) return maNoActivate;
        break;
      }
      case wmMouseLeave:
        if (!captured_) setPointerInside(false);
        return 0;
      case winmsg::wmPointerMovedOverWindow:
        if (shown_) pollPointer();
        followPointerScreen(false);
        return 0;
      case winmsg::wmActivate:
        // Another window took the activation (a click elsewhere): the menu goes, the focus stays there.
        if ((wParam & 0xFFFF) == 0 && menuOpen_) dismissContextMenu(false);
        break;
      case winmsg::wmWindowPosChanged:
        // Each step of a drag is reported under the unchanged revision, so the page's reports stay
        // valid; finishDrag raises it once the window has come to rest.
        if (dragging_ && shown_) {
          captureAnchor();
          postEvent("desktopWidget.surfaceChanged", currentSurface(), false);
        }
        break;
      case wmSettingChange:
        if (wParam == spiSetWorkArea) winmsg::setTimer(window_, widgetDisplayPlacementTimer, 250);
        break;
      case wmDisplayChange:
        dismissContextMenu(false);
        armFollowPointerTimer();
        // Setting the same timer again restarts it, so a burst of display, work-area and DPI
        // messages ends in one placement 250 ms after the last.
        winmsg::setTimer(window_, widgetDisplayPlacementTimer, 250);
        break;
      case wmDpiChanged:
        dismissContextMenu(false);
        // The system's suggested rectangle keeps the window's size right at the new DPI until
        // the display placement (after the burst) puts the canvas back on its anchor.
        if (lParam != 0) {
          // The rectangle belongs to the sender and is valid only during this message, so it is
          // used at once and not kept.
          const winmsg::Rect& suggested = *reinterpret_cast<const winmsg::Rect*>(static_cast<std::intptr_t>(lParam));
          winmsg::setWindowPos(window_, suggested.left, suggested.top, suggested.right - suggested.left,
                               suggested.bottom - suggested.top, winmsg::swpNoActivate | winmsg::swpNoZOrder);
        }
        if (hooks_.clientBoundsChanged) hooks_.clientBoundsChanged();
        if (hooks_.capsuleChanged) hooks_.capsuleChanged();
        winmsg::setTimer(window_, widgetDisplayPlacementTimer, 250);
        return 0;
      default:
        if (message >= winmsg::wmMouseMove && message <= wmMouseLast) {
          onMouse(message, wParam, lParam);
          return 0;
        }
        break;
    }
  } catch (const std::exception& error) {
    log(std::string("window message failed: ") + error.what());
  } catch (...) {
    log("window message failed: unknown native exception");
  }
  return next(message, wParam, lParam);
}

}  // namespace murmurquill
