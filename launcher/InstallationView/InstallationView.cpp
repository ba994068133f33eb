/*
 * Runs the installation window on the thread that creates the view. open() builds the native
 * window and routes its messages to handle(); a repeating timer then drives tick(), which derives
 * the display from the service's latest snapshot, hands over a new frame and closes the window
 * when the work is finished. display_, layout_ and controls_ hold the state last derived, and
 * clicks are tested against them. window_ is 0 whenever no window exists. Callbacks and messages
 * can close the window, so code that continues after them tests window_ again.
 */
#include "launcher/InstallationView/InstallationView.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <vector>

#include "launcher/InstallationView/WindowThreadLoop.h"
#include "platform/core/Clock.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/Window.h"

namespace murmurquill::launcher {

namespace {

namespace winmsg = platform::winmsg;
namespace registry = platform::registry;

// Window messages, hit-test results and styles under their standard Win32 values.
constexpr std::uint32_t wmSettingChange = 0x001A;
constexpr std::uint32_t wmNcHitTest = 0x0084;
constexpr std::uint32_t wmCommand = 0x0111;
constexpr std::uint32_t wmLButtonDown = 0x0201;
constexpr std::uint32_t wmLButtonUp = 0x0202;
constexpr std::uint32_t wmDpiChanged = 0x02E0;
constexpr std::uint32_t wmThemeChanged = 0x031A;
constexpr std::intptr_t htClient = 1;
constexpr std::intptr_t htCaption = 2;
constexpr std::uint32_t wsExControlParent = 0x00010000u;
constexpr std::uint32_t wsSysMenu = 0x00080000u;
constexpr std::uintptr_t subclassId = 1;
constexpr std::uintptr_t refreshTimer = 1;

// Both keys are read relative to the current user's hive, unless the options supply another.
constexpr std::string_view personalizeKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr std::string_view highContrastKey = "Control Panel\\Accessibility\\HighContrast";
constexpr std::uint32_t highContrastOn = 0x1;

std::intptr_t presenceProcedure(winmsg::MessageOnlyWindow& window, const winmsg::Message& message);

}  // namespace

// The queue is that of the thread constructing the view, so construction, open() and message
// dispatch belong on one thread. A timer of 0 means none is running.
struct InstallationView::Impl {
  std::shared_ptr<winmsg::MessageQueue> queue = winmsg::MessageQueue::forCurrentThread();
  std::uint64_t timer = 0;
  std::unique_ptr<winmsg::MessageOnlyWindow> presence;
  std::chrono::steady_clock::time_point opened{};  // the marquee runs from here
  std::vector<std::uint32_t> shownFrame;           // the last picture the display's host was given
  std::optional<std::int32_t> pressed;             // the control a left press went down on
};

namespace {

// Serves the message-only window, which exists to receive requests while the real window may be
// hidden. Its user data points at the view's window_ member, not at a copy of the handle, so it
// reads the current value.
std::intptr_t presenceProcedure(winmsg::MessageOnlyWindow& window, const winmsg::Message& message) {
  // Another process asks for the window: it goes to the view's native window, on this thread.
  if (message.id == installationBringForwardMessage) {
    if (auto* native = static_cast<winmsg::WindowHandle*>(window.userData())) {
      winmsg::sendMessage(*native, installationBringForwardMessage, 0, 0);
    }
    return 0;
  }
  return winmsg::defaultWindowProcedure(window, message);
}

}  // namespace

// Missing or unreadable settings give a light theme without high contrast.
InstallationTheme readInstallationTheme(const registry::RegistryHive& hive, const SystemColours& system) {
  InstallationTheme theme;
  theme.system = system;
  std::uint32_t light = 1;
  // Set again after a failed read, so the default holds whatever the call left in the variable.
  if (hive.getDword(personalizeKey, "AppsUseLightTheme", light) != platform::win32::success) light = 1;
  theme.dark = light == 0;
  registry::RegistryValue flags;
  // Accepts any type, because the flags may be stored as a number or as decimal text. The lowest
  // bit decides: "127" turns high contrast on and "126" does not.
  if (hive.getValue(highContrastKey, "Flags", registry::restrictType::any, flags) == platform::win32::success) {
    std::uint64_t bits = 0;
    if (flags.type == registry::ValueType::dword || flags.type == registry::ValueType::qword) {
      bits = flags.number;
    } else if (flags.type == registry::ValueType::string) {
      // Text without leading digits, or a number too large, leaves bits at 0, which means off.
      std::from_chars(flags.text.data(), flags.text.data() + flags.text.size(), bits);
    }
    theme.highContrast = (bits & highContrastOn) != 0;
  }
  return theme;
}

// Starts the service at once, before any window is open. The service is held by reference and must
// outlive the view.
InstallationView::InstallationView(IInstallationService& service, const InstallationTexts& texts,
                                   InstallationViewOptions options)
    : service_(service), texts_(texts), options_(std::move(options)), impl_(std::make_unique<Impl>()) {
  if (!options_.handForeground) {
    // Other processes' windows are not reachable from this desktop: the process is let take the
    // foreground, which it does when its window next activates.
    options_.handForeground = [](std::uint32_t processId) { winmsg::allowSetForegroundWindow(processId); };
  }
  service_.start();
}

// The timer and the window's message handler both hold this view's address, so they must be gone
// before the view is.
InstallationView::~InstallationView() { destroyWindow(); }

// Blocks until the window is closed, then returns 0. It returns 1 when the window could not be
// opened.
int InstallationView::run(Shown shown) {
  WindowThreadLoop loop;
  if (!open(std::move(shown))) return 1;
  loop.runWhile([this] { return window_ != 0; }, std::chrono::milliseconds(installationTickMs));
  return 0;
}

bool InstallationView::open(Shown shown) {
  // A second call while the window is open succeeds without effect, and its shown callback is
  // dropped.
  if (window_ != 0) return true;
  shown_ = std::move(shown);
  // Derived before the window exists, because the title comes from it and the first layout needs
  // it.
  display_ = deriveInstallationDisplay(service_.snapshot(), texts_);
  const auto registered = winmsg::registerWindowClass(installationWindowClass, presenceProcedure);
  // The class may remain registered from an earlier window in this process, which is no failure.
  if (registered != platform::win32::success && registered != platform::win32::classAlreadyExists) return false;

  const auto monitor = winmsg::monitorFromPoint({0, 0}, winmsg::MonitorFallback::primary);
  const auto info = winmsg::getMonitorInfo(monitor);
  const std::uint32_t dpi = winmsg::getDpiForMonitor(monitor).value_or(96);
  const std::int32_t width = dipToPixels(installationWindowWidthDips, dpi);
  const std::int32_t height = dipToPixels(installationWindowHeightDips, dpi);
  // Without monitor information the work area is taken to be as large as the window, which places
  // it at 0,0.
  const winmsg::Rect work = info ? info->work : winmsg::Rect{0, 0, width, height};
  // Centres the window in the work area: 480 pixels within 0 to 1920 start at 720.
  const std::int32_t left = work.left + (work.width() - width) / 2;
  const std::int32_t top = work.top + (work.height() - height) / 2;
  window_ = winmsg::createWindow(installationWindowClass, display_.title, wsExControlParent,
                                 winmsg::wsPopup | wsSysMenu, {left, top, left + width, top + height});
  if (window_ == 0) return false;
  winmsg::setWindowSubclass(
      window_,
      [this](winmsg::WindowHandle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
             const winmsg::NextProcedure& next) { return handle(message, wParam, lParam, next); },
      subclassId);
  const std::u16string presenceTitle = options_.presenceTitle.empty() ? display_.title : options_.presenceTitle;
  impl_->presence = winmsg::MessageOnlyWindow::create(installationWindowClass, presenceTitle, nullptr);
  // The presence window keeps the address of window_, so the view must stay at the same place in
  // memory while it is open. If the presence window could not be created, the view works without
  // it.
  if (impl_->presence) impl_->presence->setUserData(&window_);

  // The first frame needs the theme, the layout and the start time of the marquee, so present()
  // comes after all three. The window is shown last and has its picture by then.
  applyTheme();
  layOut();
  refresh();
  impl_->opened = platform::steadyNow();
  present();
  // The timer sends an ordinary timer message instead of calling tick() directly, so ticks go
  // through handle() like other messages.
  impl_->timer = impl_->queue->startTimer(std::chrono::milliseconds(installationTickMs), [this] {
    if (window_ != 0) winmsg::sendMessage(window_, winmsg::wmTimer, refreshTimer, 0);
  });
  winmsg::showWindow(window_, winmsg::ShowCommand::showNormal);
  return true;
}

void InstallationView::pump() { impl_->queue->dispatchPending(); }

// The secondary button is always marked as focused and no button as hovered.
InstallationPicture InstallationView::picture(std::uint64_t tickMs) const {
  InstallationPicture p;
  p.display = display_;
  p.layout = layout_;
  p.theme = theme_;
  p.tickMs = tickMs;
  p.focused = InstallationButton::secondary;
  return p;
}

std::intptr_t InstallationView::handle(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
                                       const winmsg::NextProcedure& next) {
  switch (message) {
    case winmsg::wmClose: {
      // In a running stage the window only hides: the work goes on and the window ends itself
      // once the stage is final.
      if (deriveInstallationDisplay(service_.snapshot(), texts_).final) {
        destroyWindow();
      } else {
        winmsg::showWindow(window_, winmsg::ShowCommand::hide);
      }
      return 0;
    }
    case winmsg::wmTimer:
      if (wParam == refreshTimer) tick();
      return 0;
    case wmCommand:
      // The low word of wParam carries the control's id.
      command(static_cast<std::int32_t>(wParam & 0xFFFF));
      return 0;
    case wmLButtonDown:
      // Coordinates are signed 16-bit values packed into lParam. Without the cast, a position left
      // of the window such as 0xFFFB would read as 65531 instead of -5.
      impl_->pressed =
          commandAt(static_cast<std::int16_t>(lParam & 0xFFFF), static_cast<std::int16_t>((lParam >> 16) & 0xFFFF));
      return 0;
    case wmLButtonUp: {
      // A click is a press and a release on the same control, as a button takes it.
      const auto pressed = std::exchange(impl_->pressed, std::nullopt);
      const auto released =
          commandAt(static_cast<std::int16_t>(lParam & 0xFFFF), static_cast<std::int16_t>((lParam >> 16) & 0xFFFF));
      // Two empty results compare equal, so pressed is tested first; otherwise a click beside the
      // controls would dereference an empty value.
      if (pressed && pressed == released) command(*pressed);
      return 0;
    }
    case wmNcHitTest: {
      // This message carries screen coordinates, unlike the button messages, so the window's
      // origin is taken off. Answering caption lets the system drag the window by that area.
      const auto rect = winmsg::getWindowRect(window_);
      if (!rect) return htClient;
      const auto x = static_cast<std::int16_t>(lParam & 0xFFFF) - rect->left;
      const auto y = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF) - rect->top;
      return installationHitTest(x, y, rect->width(), layout_.dpi) == InstallationHit::caption ? htCaption : htClient;
    }
    case winmsg::wmSize:
      layOut();
      return next(message, wParam, lParam);
    case wmDpiChanged: {
      // lParam points to the rectangle Windows suggests for the new scale. The layout is redone
      // afterwards even if the size stays the same, since fonts and margins depend on the dpi.
      if (const auto* suggested = reinterpret_cast<const winmsg::Rect*>(lParam)) {
        winmsg::setWindowPos(window_, suggested->left, suggested->top, suggested->width(), suggested->height(),
                             winmsg::swpNoZOrder | winmsg::swpNoActivate);
      }
      layOut();
      return 0;
    }
    case wmSettingChange:
    case wmThemeChanged:
      // Nothing is painted here; the next tick draws the new colours, as its pixels differ from
      // the last frame.
      applyTheme();
      return 0;
    case installationBringForwardMessage:
      bringForward();
      return 0;
    default:
      return next(message, wParam, lParam);
  }
}

void InstallationView::applyTheme() {
  const registry::RegistryHive hive = options_.hive ? *options_.hive : registry::currentUserHive();
  theme_ = readInstallationTheme(hive, options_.systemColours);
}

// Uses the whole window's rectangle as the client area. The result is 0 when it cannot be read,
// and present() skips a layout without size.
std::int32_t InstallationView::clientWidth() const {
  const auto rect = winmsg::getWindowRect(window_);
  return rect ? rect->width() : 0;
}

std::int32_t InstallationView::clientHeight() const {
  const auto rect = winmsg::getWindowRect(window_);
  return rect ? rect->height() : 0;
}

// Recomputes the positions from display_, the window's size and its dpi, so display_ must be up to
// date before the call.
void InstallationView::layOut() {
  if (window_ == 0) return;
  const std::uint32_t dpi = winmsg::getDpiForWindow(window_);
  const InstallationLayout next =
      layoutInstallationView(display_, clientWidth(), clientHeight(), dpi == 0 ? 96 : dpi, installationBodyTextWidth);
  // A button moves only when its place or size changed.
  for (const auto member :
       {&InstallationLayout::primary, &InstallationLayout::secondary, &InstallationLayout::download}) {
    // Goes through the three buttons by member pointer and counts those whose rectangle differs,
    // before layout_ is overwritten.
    if (!(layout_.*member == next.*member)) ++controls_.buttonMoves;
  }
  layout_ = next;
}

// Brings display_, controls_ and the layout in line with a new snapshot. It paints nothing; the
// next tick presents the result.
void InstallationView::refresh() {
  display_ = deriveInstallationDisplay(service_.snapshot(), texts_);
  // Counts a write only when the text differs, so refreshing an unchanged state leaves textWrites
  // alone.
  const auto setText = [this](std::u16string& control, const std::u16string& text) {
    if (control == text) return;
    control = text;
    ++controls_.textWrites;
  };
  setText(controls_.status, display_.status);
  setText(controls_.detail, display_.detail);
  setText(controls_.brand, display_.brand);
  setText(controls_.download, display_.downloadText);
  setText(controls_.close, display_.closeText);
  setText(controls_.primary, display_.primaryText);
  setText(controls_.secondary, display_.secondaryText);
  controls_.detailVisible = !display_.detail.empty();
  layOut();
  controls_.primaryVisible = display_.showPrimary;
  controls_.downloadVisible = display_.offerFullInstaller;
  controls_.secondaryVisible = display_.final;
  controls_.secondaryEnabled = display_.final;
  controls_.marquee = display_.progress < 0;
  // While the marquee runs, position keeps the last known progress.
  if (!controls_.marquee) controls_.position = display_.progress;
}

// One round of the window's life: update, paint, report the first showing, then decide whether to
// close.
void InstallationView::tick() {
  refresh();
  if (window_ == 0) return;
  present();
  if (shown_ && winmsg::isWindowVisible(window_)) {
    // The callback is taken out of shown_ before it is called, so it runs once even if it causes
    // another tick.
    const Shown shown = std::exchange(shown_, nullptr);
    shown(window_);
    // The callback may have closed the window.
    if (window_ == 0) return;
  }
  // Read again, since the service may have moved on during the painting or the callback.
  const InstallationDisplay now = deriveInstallationDisplay(service_.snapshot(), texts_);
  if (now.finished) {
    // The application takes the foreground only from a window that has it.
    if (now.foregroundProcessId != 0 && winmsg::isWindowVisible(window_) && winmsg::getForegroundWindow() == window_) {
      options_.handForeground(now.foregroundProcessId);
    }
    destroyWindow();
    return;
  }
  // A window hidden by its close button in a running stage ends here once the stage is final. A
  // visible one stays open so the user can read the outcome.
  if (!winmsg::isWindowVisible(window_) && now.final) destroyWindow();
}

// Does nothing without a host, a window or a layout that has a size.
void InstallationView::present() {
  const auto host = winmsg::nativeWindowHost();
  if (!host || window_ == 0 || layout_.width <= 0 || layout_.height <= 0) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - impl_->opened);
  // Negative elapsed time is raised to 0 before the cast, which would otherwise turn it into a
  // huge tick count.
  InstallationPixels pixels =
      paintInstallationPixels(picture(static_cast<std::uint64_t>(std::max<std::int64_t>(0, elapsed.count()))));
  // A still picture is not handed again: the display keeps showing the last one.
  if (pixels.pixels == impl_->shownFrame) return;
  impl_->shownFrame = std::move(pixels.pixels);
  // The host is given the stored copy, which stays in place after this call until a different
  // frame replaces it.
  host->windowFrame(window_, impl_->shownFrame, pixels.width, pixels.height);
  ++controls_.framesShown;
}

// Finds the control at a point in window coordinates, or nothing. The visibility flags are tested
// along with the rectangles, because layout_ also holds places for buttons not shown at present.
std::optional<std::int32_t> InstallationView::commandAt(std::int32_t x, std::int32_t y) const {
  if (controls_.primaryVisible && layout_.primary.contains(x, y)) return installationCommand::primary;
  if (controls_.secondaryVisible && controls_.secondaryEnabled && layout_.secondary.contains(x, y))
    return installationCommand::secondary;
  if (controls_.downloadVisible && layout_.download.contains(x, y)) return installationCommand::download;
  if (layout_.closeGlyph.contains(x, y)) return installationCommand::closeGlyph;
  return std::nullopt;
}

void InstallationView::command(std::int32_t id) {
  switch (id) {
    case installationCommand::primary: {
      const InstallationSnapshot snapshot = service_.snapshot();
      // The same button opens the application when it is installed and starts the work again in
      // other stages. The refresh below shows the effect without waiting for the next tick.
      if (snapshot.stage == installationStage::alreadyInstalled || snapshot.stage == installationStage::installed) {
        service_.openApplication();
      } else {
        service_.start();
      }
      refresh();
      break;
    }
    case installationCommand::secondary: {
      const InstallationSnapshot snapshot = service_.snapshot();
      // Tested before the final check: updateFailed is 11 and therefore final as well, and would
      // otherwise close the window instead of opening the application.
      if (snapshot.stage == installationStage::updateFailed) {
        service_.openApplication();
        refresh();
      } else if (deriveInstallationDisplay(snapshot, texts_).final) {
        destroyWindow();
      } else {
        // The button was clicked on an outdated display and the work is running again, so the
        // window stays and is updated.
        refresh();
      }
      break;
    }
    case installationCommand::download:
      service_.openFullInstallerDownload();
      break;
    case installationCommand::closeGlyph:
      // Goes through the close message, so the window hides or ends by the same rule as any other
      // close. window_ may be 0 afterwards.
      winmsg::sendMessage(window_, winmsg::wmClose, 0, 0);
      break;
    default:
      break;
  }
}

// Restoring comes first because the window may be hidden, which it is after being closed in a
// running stage.
void InstallationView::bringForward() {
  if (window_ == 0) return;
  winmsg::showWindow(window_, winmsg::ShowCommand::restore);
  winmsg::setForegroundWindow(window_);
}

// May be called repeatedly, and from within a tick or a message. The timer and the presence window
// go first, so neither can reach a window that is being destroyed.
void InstallationView::destroyWindow() {
  if (impl_->timer != 0) {
    impl_->queue->stopTimer(impl_->timer);
    impl_->timer = 0;
  }
  impl_->presence.reset();
  if (window_ != 0) {
    // window_ is cleared before the window is destroyed, so messages sent during destruction see
    // it as closed and a nested call does nothing.
    const winmsg::WindowHandle window = std::exchange(window_, 0);
    winmsg::destroyWindow(window);
  }
}

}  // namespace murmurquill::launcher
