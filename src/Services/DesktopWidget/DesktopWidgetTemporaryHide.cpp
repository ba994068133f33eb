/*
 * Keeps one timed hide on the UI thread, with the optional `hiddenUntil_` as its state: unset
 * means shown. Starting a hide arms a window timer and stores the end. Timer, time-change and
 * power messages come in through the subclass procedure and lead to `recheck`, which compares the
 * end with the clock and either ends the hide or arms the timer again. A preference change takes
 * the cancel path instead. Each path that changes the end finishes in `notify`, so observers get a
 * state read after the change.
 */
#include "Services/DesktopWidget/DesktopWidgetTemporaryHide.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/Window.h"

namespace murmurquill {
namespace {

namespace winmsg = platform::winmsg;

constexpr std::u16string_view timerWindowClass = u"MurmurQuill.DesktopWidgetTemporaryHide";
constexpr std::uintptr_t expiryTimerId = 1;
constexpr std::uintptr_t procedureId = 0x4D515448;  // "MQTH"
// Keeps the wait within a positive 32-bit value before `recheck` casts it. A wait cut to this
// length, nearly 25 days, only makes the timer fire early, and the next recheck arms it for the
// rest.
constexpr std::int64_t longestTimerMs = 2'147'483'647;
const std::string showAlwaysKey = "widget.showAlways";

std::chrono::system_clock::time_point platformNow() {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(platform::systemTimeMs()));
}

}  // namespace

std::shared_ptr<DesktopWidgetTemporaryHideService> DesktopWidgetTemporaryHideService::create(
    ILocalPreferencesSource& preferences, ISerialExecutor& uiExecutor, Clock clock) {
  auto service = std::make_shared<DesktopWidgetTemporaryHideService>(preferences, uiExecutor, std::move(clock));
  // Subscribing waits until `make_shared` has returned, since inside the constructor no shared
  // owner exists yet to make the weak pointer from.
  service->preferencesConnection_ =
      preferences.addObserver({showAlwaysKey}, std::weak_ptr<ILocalPreferencesObserver>(service));
  return service;
}

DesktopWidgetTemporaryHideService::DesktopWidgetTemporaryHideService(ILocalPreferencesSource& preferences,
                                                                     ISerialExecutor& uiExecutor, Clock clock)
    : preferences_(preferences), uiExecutor_(uiExecutor), clock_(clock ? std::move(clock) : Clock(platformNow)) {
  const auto registered = winmsg::registerWindowClass(timerWindowClass, winmsg::defaultWindowProcedure);
  if (registered != platform::win32::success && registered != platform::win32::classAlreadyExists) {
    throw std::runtime_error("Unable to register DesktopWidget timer window");
  }
  window_ = winmsg::createWindow(timerWindowClass, u"", winmsg::wsExNoActivate | winmsg::wsExToolWindow,
                                 winmsg::wsPopup, winmsg::Rect{});
  if (window_ == 0) throw std::runtime_error("Unable to create DesktopWidget timer window");
  // The window dies with the service (the destructor destroys it), so the procedure's pointer
  // never outlives its target.
  const bool attached = winmsg::setWindowSubclass(
      window_,
      [this](winmsg::WindowHandle, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
             const winmsg::NextProcedure& next) -> std::intptr_t {
        if (message == winmsg::wmTimer || message == winmsg::wmTimeChange || message == winmsg::wmPowerBroadcast) {
          return handleMessage(message);
        }
        return next(message, wParam, lParam);
      },
      procedureId);
  if (!attached) {
    // A constructor that throws gets no destructor call, so the window has to be destroyed here.
    winmsg::destroyWindow(window_);
    throw std::runtime_error("Unable to create DesktopWidget timer window");
  }
}

DesktopWidgetTemporaryHideService::~DesktopWidgetTemporaryHideService() {
  preferencesConnection_.reset();
  observers_.close();
  if (window_ != 0) winmsg::destroyWindow(window_);
}

DesktopWidgetTemporaryHideState DesktopWidgetTemporaryHideService::state() const {
  DesktopWidgetTemporaryHideState s;
  s.hiddenUntil = hiddenUntil_;
  s.preferencesRevision = preferences_.status().revision;
  // The comparison is strict: at the exact end this is already false, while `hiddenUntil` can stay
  // set until a message reaches `recheck`.
  s.hiddenNow = hiddenUntil_ && clock_() < *hiddenUntil_;
  return s;
}

ObserverConnection DesktopWidgetTemporaryHideService::addObserver(
    std::weak_ptr<IDesktopWidgetTemporaryHideObserver> observer) {
  return observers_.add(observer);
}

void DesktopWidgetTemporaryHideService::hideTemporarily(std::uint64_t expectedRevision) {
  assert(uiExecutor_.isCurrent());
  const LocalPreferencesStatus status = preferences_.status();
  if (status.state != LocalPreferencesState::ready || status.revision != expectedRevision) return;
  if (!readShowWidgetAlways(preferences_)) return;
  // Arming comes before `hiddenUntil_` is written, so a failure throws with the old end untouched.
  // The same window and timer id replace a pending timer instead of adding a second one.
  if (!winmsg::setTimer(window_, expiryTimerId, static_cast<std::uint32_t>(desktopWidgetHideDuration.count()))) {
    throw std::runtime_error("Unable to schedule DesktopWidget hide expiry");
  }
  hiddenUntil_ = clock_() + desktopWidgetHideDuration;
  notify();
}

void DesktopWidgetTemporaryHideService::cancelTemporaryHide() {
  assert(uiExecutor_.isCurrent());
  winmsg::killTimer(window_, expiryTimerId);
  // With no hide running there is no change to report, so observers hear nothing.
  if (!hiddenUntil_) return;
  hiddenUntil_.reset();
  notify();
}

void DesktopWidgetTemporaryHideService::onLocalPreferencesChanged(const LocalPreferencesChange&) {
  // The timer can only be killed on its window's thread, and the end belongs to that thread.
  if (uiExecutor_.isCurrent()) {
    cancelTemporaryHide();
    return;
  }
  postWeakMember(uiExecutor_, weak_from_this(), &DesktopWidgetTemporaryHideService::cancelTemporaryHide);
}

std::intptr_t DesktopWidgetTemporaryHideService::handleMessage(std::uint32_t message) {
  // `recheck` dereferences the optional untested, so this test must come first. A timer message
  // still queued when a cancel ran finds no end and is merely answered.
  if (hiddenUntil_) {
    try {
      recheck();
    } catch (...) {
      // An observer's failure must not leave the window procedure.
    }
  }
  return message == winmsg::wmPowerBroadcast ? 1 : 0;
}

void DesktopWidgetTemporaryHideService::recheck() {
  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*hiddenUntil_ - clock_()).count();
  if (remaining <= 0) {
    endHide();
    return;
  }
  // The cast above drops fractions, so one millisecond is added to keep the timer from firing
  // before the end: 5.7 ms left counts as 5 and arms 6.
  const std::int64_t next = std::min<std::int64_t>(remaining + 1, longestTimerMs);
  // Without a timer nothing is sure to end the hide later, so a failure to arm it ends the hide
  // now.
  if (!winmsg::setTimer(window_, expiryTimerId, static_cast<std::uint32_t>(next))) endHide();
}

void DesktopWidgetTemporaryHideService::endHide() {
  // Window timers repeat until killed. The end is cleared before `notify`, so the service stays
  // shown even if an observer throws.
  winmsg::killTimer(window_, expiryTimerId);
  hiddenUntil_.reset();
  notify();
}

void DesktopWidgetTemporaryHideService::notify() {
  observers_.notify(&IDesktopWidgetTemporaryHideObserver::onTemporaryHideChanged, state());
}

}  // namespace murmurquill
