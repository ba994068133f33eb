/*
 * Turns the messages that reach the main window into tray behaviour: hiding on close, the icon's
 * clicks and menu, placement saves and a delayed exit. The constructor hooks `State::procedure`
 * into the window, and the public methods and that procedure share one `State`. Its flags steer
 * both: until `presentInitially` sets `presented`, nothing is saved and show requests are only
 * remembered; once `scheduleClose` or `prepareClose` sets `closing`, saving stops and a close
 * message goes through to the window.
 */
#include "App/NativeShell/Tray/NativeShellTray.h"

#include <stdexcept>

#include "App/Runtime/NativeApplicationRecovery.h"
#include "Views/Shared/Controls/WinUI/WindowViewport.h"
#include "platform/core/Errors.h"
#include "platform/winmsg/NotificationAreaHost.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {

namespace wm = platform::winmsg;

namespace {

constexpr std::uintptr_t subclassId = 182;
constexpr std::u16string_view menuOwnerClass = u"MurmurQuill.TrayMenuOwner";
constexpr std::u16string_view menuOwnerTitle = u"MurmurQuill.TrayMenu";
constexpr std::uint32_t notifyIconDataSize = 976;
// Below it the content is shown in part, as it is laid out at this size (WindowViewport.h).
constexpr auto minimumWidth = static_cast<std::int32_t>(winUI::mainWindowMinimumSize.width);
constexpr auto minimumHeight = static_cast<std::int32_t>(winUI::mainWindowMinimumSize.height);
constexpr std::uint32_t placementDelayMs = 250;
constexpr std::uint32_t delayedCloseMs = 2000;
// A longer tooltip is cut to this length: with the limit at 127, a 200-unit name loses its last 73
// units.
constexpr std::size_t maxTipUnits = wm::notifyTipUnits - 1;

}  // namespace

// Held by shared_ptr so that the window hook can refer to it weakly and a running `procedure` can
// keep it alive.
struct NativeShellTray::State : std::enable_shared_from_this<NativeShellTray::State> {
  wm::WindowHandle mainWindow = 0;
  wm::WindowHandle menuOwner = 0;
  std::u16string tooltip, showLabel, exitLabel, aboutLabel;
  std::weak_ptr<INativeShellCommands> commands;
  std::shared_ptr<NativeApplicationRecovery> recovery;
  wm::NotifyIconData iconData;
  // Zero until the constructor has registered the message; `procedure` tests for zero so that an
  // ordinary message is not mistaken for it.
  std::uint32_t taskbarCreated = 0;
  // Goes from false to true once and is not cleared: there is no way back from closing to hiding.
  bool closing = false;
  bool presented = false;
  // Remembers a show request, including one made before the first presentation, for
  // `presentInitially` to honour.
  bool activationRequested = false;

  std::intptr_t procedure(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                          const wm::NextProcedure& next);
  void showMenu();
  void savePlacement();
  void showAndActivate();

  template <typename F>
  void command(F&& f) {
    // The locked pointer keeps the sink alive for the length of the call.
    if (auto sink = commands.lock()) f(*sink);
  }
};

std::intptr_t NativeShellTray::State::procedure(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                                const wm::NextProcedure& next) {
  // A command run from here may destroy the tray; this reference keeps the members valid until the
  // message is finished.
  auto keepAlive = shared_from_this();
  if (taskbarCreated != 0 && message == taskbarCreated) {
    // A restarted taskbar knows no icons, so the same data is added again.
    wm::shellNotifyIcon(wm::NotifyIconMessage::add, iconData);
    return 0;
  }
  switch (message) {
    case wm::wmGetMinMaxInfo: {
      // The next handler fills in its defaults first; run afterwards, it could overwrite the
      // minimum set below.
      const std::intptr_t result = next(message, wParam, lParam);
      if (auto* info = reinterpret_cast<wm::MinMaxInfo*>(lParam)) {
        const auto dpi = static_cast<std::int32_t>(wm::getDpiForWindow(mainWindow));
        // The minimum is given for 96 dpi and scaled: at 144 dpi a width of 1080 becomes 1620.
        info->minTrackSize = {wm::mulDiv(minimumWidth, dpi, 96), wm::mulDiv(minimumHeight, dpi, 96)};
      }
      return result;
    }
    case wm::wmPowerBroadcast:
      // When a user wakes the machine Windows can send both events, so the sink may be asked twice
      // for one wake.
      if (!closing && (wParam == wm::pbtApmResumeAutomatic || wParam == wm::pbtApmResumeSuspend)) {
        command([](INativeShellCommands& c) { c.retrySessionRestore(); });
      }
      return next(message, wParam, lParam);
    case wm::wmTimer:
      if (wParam == placementTimerId) {
        // A window timer repeats until it is killed; this makes it fire once per quiet period.
        wm::killTimer(mainWindow, placementTimerId);
        savePlacement();
        return 0;
      }
      if (wParam == delayedCloseTimerId && closing) {
        wm::killTimer(mainWindow, delayedCloseTimerId);
        // `closing` is already set, so this message passes through the close case below to the
        // window itself.
        wm::postMessage(mainWindow, wm::wmClose, 0, 0);
        return 0;
      }
      return next(message, wParam, lParam);
    case wm::wmClose:
      if (closing) return next(message, wParam, lParam);
      // Hidden, the window comes back only through the icon: where the desktop shows none (no
      // notification area), it goes to the taskbar instead, whence the user brings it back and
      // reaches Exit.
      // Either way the window is put away, and what its pages touched may leave the working set.
      if (!wm::shellNotifyIconShown(iconData.window, iconData.id)) {
        wm::showWindow(mainWindow, wm::ShowCommand::minimize);
      } else {
        wm::showWindow(mainWindow, wm::ShowCommand::hide);
      }
      // Saved after the window is put away, so that a hidden window is recorded as not visible.
      savePlacement();
      command([](INativeShellCommands& c) { c.mainWindowHidden(); });
      return 0;
    case wm::wmQueryEndSession:
      // Only agrees to the end of the session; another program may still refuse it, so the exit
      // waits for the next message.
      return 1;
    case wm::wmEndSession:
      // Zero means that the session end was cancelled.
      if (wParam != 0) {
        command([](INativeShellCommands& c) { c.requestExit(true); });
        return 0;
      }
      return next(message, wParam, lParam);
    case trayCallbackMessage:
      // For the icon's callback, lParam carries the mouse message.
      switch (static_cast<std::uint32_t>(lParam)) {
        case wm::wmLButtonUp:
        case wm::wmLButtonDblClk:
          showAndActivate();
          break;
        case wm::wmRButtonUp:
        case wm::wmContextMenu:
          showMenu();
          break;
        default:
          break;
      }
      return 0;
    default:
      break;
  }
  const std::intptr_t result = next(message, wParam, lParam);
  if ((message == wm::wmWindowPosChanged || message == wm::wmSize) && presented && !closing) {
    // Setting the same timer again restarts its wait, so a long drag leads to one save after it
    // stops.
    wm::setTimer(mainWindow, placementTimerId, placementDelayMs);
  }
  return result;
}

// Runs the menu to its end inside this call, then acts on the choice. The main window may be
// hidden, so a separate transparent window owns the menu.
void NativeShellTray::State::showMenu() {
  const wm::MenuHandle menu = wm::createPopupMenu();
  if (menu == 0) return;
  wm::appendMenu(menu, wm::mfString, trayCommandShow, showLabel);
  wm::appendMenu(menu, wm::mfSeparator, 0, {});
  wm::appendMenu(menu, wm::mfString, trayCommandAbout, aboutLabel);
  wm::appendMenu(menu, wm::mfSeparator, 0, {});
  wm::appendMenu(menu, wm::mfString, trayCommandExit, exitLabel);
  const wm::WindowHandle previousForeground = wm::getForegroundWindow();
  const wm::Point cursor = wm::getCursorPos();
  wm::showWindow(menuOwner, wm::ShowCommand::showNa);
  // Windows closes a popup menu on a click elsewhere only if its owner is in the foreground.
  wm::setForegroundWindow(menuOwner);
  // With the return-command flag the chosen id comes back as the result; a dismissed menu gives 0,
  // which matches no branch below.
  const std::uint32_t choice =
      wm::trackPopupMenu(menu, wm::tpmReturnCmd | wm::tpmNoNotify | wm::tpmRightButton, cursor.x, cursor.y, menuOwner);
  wm::destroyMenu(menu);
  // An extra message after the menu lets the owner finish its task switch; without it the next
  // menu may vanish at once.
  wm::postMessage(menuOwner, wm::wmNull, 0, 0);
  // The foreground goes back before the choice is acted on, so that Show can still bring the main
  // window to the front last.
  if (previousForeground != 0 && wm::isWindow(previousForeground)) wm::setForegroundWindow(previousForeground);
  wm::showWindow(menuOwner, wm::ShowCommand::hide);
  if (choice == trayCommandShow) {
    showAndActivate();
  } else if (choice == trayCommandExit) {
    command([](INativeShellCommands& c) { c.requestExit(false); });
  } else if (choice == trayCommandAbout) {
    command([](INativeShellCommands& c) { c.openAbout(); });
  }
}

void NativeShellTray::State::savePlacement() {
  // `recovery` may be null, in which case the tray works but records nothing.
  if (!presented || closing || !recovery) return;
  auto rect = wm::getWindowRect(mainWindow);
  if (!rect) return;
  // A minimised window's own rectangle is not where it will reappear, so the restored one is taken
  // when it can be had.
  if (wm::isIconic(mainWindow)) {
    if (auto normal = wm::getNormalRect(mainWindow)) rect = normal;
  }
  recovery->recordRootWindow({rect->left, rect->top, rect->width(), rect->height(), wm::isWindowVisible(mainWindow)});
}

void NativeShellTray::State::showAndActivate() {
  // Set ahead of the guard, so that an early request is not lost.
  activationRequested = true;
  if (!presented || closing) return;
  // Tested first because a minimised window still counts as visible and would be missed by the
  // second branch.
  if (wm::isIconic(mainWindow)) {
    wm::showWindow(mainWindow, wm::ShowCommand::restore);
  } else if (!wm::isWindowVisible(mainWindow)) {
    wm::showWindow(mainWindow, wm::ShowCommand::show);
  }
  if (wm::getForegroundWindow() != mainWindow) wm::setForegroundWindow(mainWindow);
  savePlacement();
}

NativeShellTray::NativeShellTray(wm::WindowHandle mainWindow, std::u16string tooltip, std::u16string showLabel,
                                 std::u16string exitLabel, std::u16string aboutLabel,
                                 std::weak_ptr<INativeShellCommands> commands,
                                 std::shared_ptr<NativeApplicationRecovery> recovery)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.mainWindow = mainWindow;
  s.tooltip = std::move(tooltip);
  s.showLabel = std::move(showLabel);
  s.exitLabel = std::move(exitLabel);
  s.aboutLabel = std::move(aboutLabel);
  s.commands = std::move(commands);
  s.recovery = std::move(recovery);

  // The class outlives a single tray, so a later tray in the same process finds it already
  // registered.
  const auto registered = wm::registerWindowClass(menuOwnerClass, wm::defaultWindowProcedure);
  if (registered != platform::win32::success && registered != platform::win32::classAlreadyExists) {
    throw std::runtime_error("Native Shell menu class unavailable");
  }
  s.menuOwner =
      wm::createWindow(menuOwnerClass, menuOwnerTitle, wm::wsExLayered | wm::wsExToolWindow, wm::wsPopup, {0, 0, 1, 1});
  if (s.menuOwner == 0) throw std::runtime_error("Native Shell menu owner unavailable");
  if (!wm::setLayeredWindowAttributes(s.menuOwner, 0)) {
    wm::destroyWindow(s.menuOwner);
    throw std::runtime_error("Native Shell menu surface unavailable");
  }
  // The hook holds no strong reference: if the state is gone, messages simply go on to the next
  // handler.
  std::weak_ptr<State> weak = state_;
  const bool bound = wm::setWindowSubclass(
      mainWindow,
      [weak](wm::WindowHandle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
             const wm::NextProcedure& next) -> std::intptr_t {
        if (auto state = weak.lock()) return state->procedure(message, wParam, lParam, next);
        return next(message, wParam, lParam);
      },
      subclassId);
  if (!bound) {
    wm::destroyWindow(s.menuOwner);
    throw std::runtime_error("Native Shell window binding failed");
  }
  s.taskbarCreated = wm::registerWindowMessage(u"TaskbarCreated");
  s.iconData.size = notifyIconDataSize;
  s.iconData.window = mainWindow;
  s.iconData.id = trayIconId;
  s.iconData.flags = wm::nifMessage | wm::nifIcon | wm::nifTip;
  s.iconData.callbackMessage = trayCallbackMessage;
  s.iconData.icon = wm::loadIconResource(productIconResourceId, wm::getSystemMetrics(wm::smCxIcon),
                                         wm::getSystemMetrics(wm::smCyIcon));
  s.iconData.tip = s.tooltip.substr(0, maxTipUnits);
  if (!wm::shellNotifyIcon(wm::NotifyIconMessage::add, s.iconData)) {
    // The destructor does not run when a constructor throws, so the hook and the menu owner are
    // removed by hand.
    wm::removeWindowSubclass(mainWindow, subclassId);
    wm::destroyWindow(s.menuOwner);
    throw std::runtime_error("Native Shell tray unavailable");
  }
}

NativeShellTray::~NativeShellTray() {
  State& s = *state_;
  wm::destroyWindow(s.menuOwner);
  wm::killTimer(s.mainWindow, placementTimerId);
  wm::killTimer(s.mainWindow, delayedCloseTimerId);
  wm::shellNotifyIcon(wm::NotifyIconMessage::remove, s.iconData);
  // The main window may have been destroyed before the tray.
  if (wm::isWindow(s.mainWindow)) wm::removeWindowSubclass(s.mainWindow, subclassId);
  // A `procedure` call in progress can keep the state alive past this point; with both references
  // dropped it can no longer reach the sink or the record.
  s.commands.reset();
  s.recovery.reset();
}

void NativeShellTray::presentInitially(bool startHidden) {
  State& s = *state_;
  if (s.presented) return;
  // The starting answer, which a saved placement below may replace.
  bool show = !startHidden || s.activationRequested;
  if (s.recovery) {
    if (auto saved = s.recovery->savedRootWindow()) {
      const auto& p = saved->placement;
      const wm::Rect rect{static_cast<std::int32_t>(p.x), static_cast<std::int32_t>(p.y),
                          static_cast<std::int32_t>(p.x + p.width), static_cast<std::int32_t>(p.y + p.height)};
      // With no monitor under the saved rectangle the window stays where it is, but the saved
      // visibility still counts.
      if (wm::monitorFromRectOrNull(rect)) {
        wm::setWindowPos(s.mainWindow, rect.left, rect.top, rect.width(), rect.height(),
                         wm::swpNoZOrder | wm::swpNoActivate);
      }
      show = true;
      // After an exit the user asked for, the window is shown even when started hidden; otherwise
      // the saved visibility decides, unless a show request came first.
      if (!s.activationRequested && !saved->exitIntended) show = p.visible;
    }
  }
  // Set after the move above, which therefore starts no save timer, and before `savePlacement`,
  // which would otherwise return at once.
  s.presented = true;
  wm::showWindow(s.mainWindow, show ? wm::ShowCommand::showNoActivate : wm::ShowCommand::hide);
  s.savePlacement();
}

void NativeShellTray::showAndActivate() { state_->showAndActivate(); }

void NativeShellTray::scheduleClose() {
  State& s = *state_;
  if (s.closing) return;
  // Must come before `closing` is set, since `savePlacement` does nothing afterwards.
  s.savePlacement();
  s.closing = true;
  wm::killTimer(s.mainWindow, placementTimerId);
  if (!wm::setTimer(s.mainWindow, delayedCloseTimerId, delayedCloseMs)) {
    wm::postMessage(s.mainWindow, wm::wmClose, 0, 0);
  }
}

// For a caller that closes the window itself: the pending delayed close is cancelled. A placement
// timer still running does no harm, as its save returns once `closing` is set.
void NativeShellTray::prepareClose() {
  State& s = *state_;
  s.closing = true;
  wm::killTimer(s.mainWindow, delayedCloseTimerId);
}

void NativeShellTray::savePlacement() { state_->savePlacement(); }
bool NativeShellTray::presented() const noexcept { return state_->presented; }
bool NativeShellTray::isClosing() const noexcept { return state_->closing; }
wm::WindowHandle NativeShellTray::menuOwner() const noexcept { return state_->menuOwner; }

// Each icon is loaded at the size the system reports for it, and a size that cannot be loaded
// throws before its message is sent.
void setWindowIcons(wm::WindowHandle window) {
  const wm::IconHandle small = wm::loadIconResource(productIconResourceId, wm::getSystemMetrics(wm::smCxSmIcon),
                                                    wm::getSystemMetrics(wm::smCySmIcon));
  if (small == 0) throw std::runtime_error("Murmur Quill icon resource unavailable");
  wm::sendMessage(window, wm::wmSetIcon, wm::iconSmall, static_cast<std::int64_t>(small));
  const wm::IconHandle big = wm::loadIconResource(productIconResourceId, wm::getSystemMetrics(wm::smCxIcon),
                                                  wm::getSystemMetrics(wm::smCyIcon));
  if (big == 0) throw std::runtime_error("Murmur Quill icon resource unavailable");
  wm::sendMessage(window, wm::wmSetIcon, wm::iconBig, static_cast<std::int64_t>(big));
}

}  // namespace murmurquill
