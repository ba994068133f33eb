// The focus service on a real desktop, in a private desktop session: the focus moving between two
// fields of another application's window is seen by the focus worker, so the native focus state
// taken before the move no longer counts as unchanged; and a browser page's address is read from
// its document when the page is captured as the target, as the host and route the analytics and
// the pair capture record.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/FocusService.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/Automation.h"
#include "platform/uia/DesktopAccessibilitySwitch.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using platform::testing::DesktopFieldsApplication;
using platform::testing::ScopedDesktopSession;

// A hang guard for waits on the real desktop, never what a test checks.
constexpr auto desktopHungLimit = 30s;

template <class Done>
bool waitOnDesktop(Done done) {
  // Other applications and the focus worker answer on their own threads: asked again in turn.
  return platform::becomesTrue(done, desktopHungLimit, 10ms);
}

// The bus library keeps one connection per process, so the suite shares one session and bus.
class FocusDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new ScopedDesktopSession();
    if (session_->started()) bus_ = new std::shared_ptr<platform::uia::AtspiBus>(platform::uia::AtspiBus::connect(10s));
    // As the program's start does: the applications the tests start plainly publish their fields.
    if (session_->started()) switch_ = platform::uia::DesktopAccessibilitySwitch::turnOn(10s, nullptr).release();
  }
  static void TearDownTestSuite() {
    delete switch_;
    switch_ = nullptr;
    delete bus_;
    bus_ = nullptr;
    delete session_;
    session_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session_->started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(bus_ && *bus_) << "the session's accessibility bus does not answer";
    display_ = platform::input::X11Display::connect();
    ASSERT_TRUE(display_);
    windows_.emplace(display_);
    fields_.emplace(*bus_);
    FocusServiceOptions options;
    options.ownProcessId = platform::currentProcessId();
    // The real bus under the sanitizers on a shared machine: room beyond the shipped budget.
    options.captureBudgetMs = 5000;
    service_ = std::make_unique<WindowsFocusService>(std::move(options));
    service_->start();
  }

  void TearDown() override {
    service_.reset();
    fields_.reset();
    windows_.reset();
  }

  // Makes `window` the active one and waits until the focus service calls it the foreground.
  bool bringToFront(WindowHandle window) {
    display_->activate(window);
    return waitOnDesktop([&] {
      const auto foreground = service_->currentForeground();
      return foreground && foreground->window == window;
    });
  }

  static ScopedDesktopSession* session_;
  static std::shared_ptr<platform::uia::AtspiBus>* bus_;
  static platform::uia::DesktopAccessibilitySwitch* switch_;
  std::shared_ptr<platform::input::X11Display> display_;
  std::optional<platform::input::ScopedX11Display> windows_;
  std::optional<platform::uia::ScopedAtspiBus> fields_;
  std::unique_ptr<WindowsFocusService> service_;
};

ScopedDesktopSession* FocusDesktop::session_ = nullptr;
std::shared_ptr<platform::uia::AtspiBus>* FocusDesktop::bus_ = nullptr;
platform::uia::DesktopAccessibilitySwitch* FocusDesktop::switch_ = nullptr;

TEST_F(FocusDesktop, AFocusMoveBetweenTwoFieldsOfOneWindowAdvancesTheFocusSequence) {
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ASSERT_TRUE(fields.started());
  ASSERT_TRUE(bringToFront(fields.window()));
  auto automation = platform::uia::Automation::create();
  ASSERT_TRUE(automation.ok());
  // Focuses `field` and waits until the focus worker recorded the focus event that names it (its
  // object number is the last part of the element's runtime identifier); the state then.
  const auto focusRecorded = [&](const char* field, const char16_t* name) -> std::optional<NativeFocusState> {
    EXPECT_TRUE(fields.command(std::string("focus ") + field));
    std::optional<NativeFocusState> recorded;
    waitOnDesktop([&] {
      const auto focused = automation.value->focusedElement();
      if (!focused.ok() || !focused.value || focused.value.name().value != name) return false;
      const auto id = focused.value.runtimeId();
      const auto state = readNativeFocusState(fields.window());
      if (!id.ok() || id.value.size() != 2 || state.childId != id.value[1]) return false;
      recorded = state;
      return true;
    });
    return recorded;
  };
  // The window shows with its entry focused: the text view first, then the move back to the entry.
  ASSERT_TRUE(focusRecorded("text", u"Text view"));
  const auto before = focusRecorded("entry", u"Entry field");
  ASSERT_TRUE(before) << "the focus moving to the entry was recorded as a focus event of its window";
  EXPECT_TRUE(before->trackingAvailable) << "the focus is tracked while the bus is in use";
  EXPECT_EQ(before->trackedWindow, fields.window());

  // The user moves on to the text view again, in the same window: X sees nothing change.
  const auto after = focusRecorded("text", u"Text view");
  ASSERT_TRUE(after) << "the focus worker recorded the move";
  EXPECT_GT(after->focusSequence, before->focusSequence);
  EXPECT_EQ(effectiveFocusWindow(*after), effectiveFocusWindow(*before)) << "the same native window has the focus";
  EXPECT_FALSE(sameNativeFocus(*before, *after));
  EXPECT_FALSE(isFocusUnchanged(fields.window(), *before)) << "a paste meant for the entry would not go ahead";
}

TEST_F(FocusDesktop, ACapturedBrowserPageReadsItsHostAndRouteFromItsDocument) {
  ::setenv("DESKTOP_BROWSER_ADDRESS", "http://notes.murmurquill.net/drafts/today", 1);
  DesktopFieldsApplication page(MQ_DESKTOP_BROWSER_SCRIPT);
  ::unsetenv("DESKTOP_BROWSER_ADDRESS");
  for (const auto& line : page.lines()) {
    if (line.starts_with("unavailable ")) GTEST_SKIP() << "no browser on this machine: " << line.substr(12);
  }
  ASSERT_TRUE(page.started()) << "the browser shows its page (chromium)";
  ASSERT_TRUE(bringToFront(page.window()));
  ASSERT_TRUE(page.command("focus textarea"));
  BrowserPageReadResult read;
  // The read has a budget of its own (80 ms), which a browser on a loaded machine may miss; the
  // next capture reads the page again, as the user's next dictation would. What is read must be
  // right every time.
  for (std::uint8_t attempt = 1; attempt <= 5; ++attempt) {
    SessionId session;
    session.bytes[15] = attempt;
    std::optional<TargetSnapshot> snapshot;
    // The capture asks the bus which element has the focus; until chromium told it, another one.
    ASSERT_TRUE(waitOnDesktop([&] {
      const auto foreground = service_->currentForeground();
      if (!foreground) return false;
      snapshot = service_->captureTarget(foreground->targetId, session, platform::steadyNow(), false);
      return snapshot && snapshot->elementKey && snapshot->traits.editability == Editability::editable;
    })) << "the page's text area is captured as the target";
    ASSERT_TRUE(snapshot->browserPage.valid()) << "a browser's page is read with the capture";
    ASSERT_EQ(snapshot->browserPage.wait_for(desktopHungLimit), std::future_status::ready);
    read = snapshot->browserPage.get();
    if (read.page || read.reason != "timeout") break;
  }
  ASSERT_TRUE(read.page) << "reason: " << read.reason;
  EXPECT_EQ(read.page->host, "notes.murmurquill.net");
  EXPECT_EQ(read.page->route, "/drafts/today");
  EXPECT_EQ(read.reason, "");
}

}  // namespace
}  // namespace murmurquill
