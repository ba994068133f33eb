/*
 * Checks the application's life cycle, dispatcher timers, windows and default control styles on
 * the thread that runs the tests. The first three tests go through Application::start, which
 * blocks in the loop, so their work is queued during launch and has to end that loop by closing
 * the window or throwing. The default-style test sets up a manual queue and an application by
 * hand; the others hold a UiThread and move its clock themselves where time matters.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/winui/Application.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlControlsResources.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;
using testing::xaml;

// The tests find elements by the names Status and Go, so renaming either here makes their findName
// calls miss.
const std::u16string page = xaml(u"Grid", u"",
                                 uR"(
  <StackPanel>
    <TextBlock x:Name="Status" Text="idle"/>
    <Button x:Name="Go" Content="Go"/>
  </StackPanel>)");

// An application whose launch builds a window from markup and scripts one click.
class ScriptedApp : public Application {
 public:
  std::function<void(ScriptedApp&)> script;
  std::shared_ptr<Window> window;
  // A default thread::id equals no running thread's id, so the comparison with the current thread
  // also fails if the click never happened.
  std::thread::id clickThread;
  bool clickHadQueueAccess = false;
  int unhandled = 0;
  UnhandledExceptionEventArgs lastUnhandled;

  // The counting handler is in place before the script runs, so it also sees what the script's
  // queued work throws. It leaves e.handled as it is: a script that wants the loop to survive an
  // exception must add a handler that sets it.
  void onLaunched(const LaunchActivatedEventArgs&) override {
    window = Window::create();
    window->setContent(XamlReader::load<Grid>(page));
    window->activate();
    unhandledException.add([this](const std::shared_ptr<Object>&, UnhandledExceptionEventArgs& e) {
      ++unhandled;
      lastUnhandled = e;
    });
    if (script) script(*this);
  }
  std::shared_ptr<Button> go() { return as<FrameworkElement>(window->content())->findName<Button>(u"Go"); }
};

// The launch queues one click and then a close. Closing the only window is what lets start return,
// so the expectations below run after the loop has ended.
TEST(ApplicationTest, StartRunsLaunchAndTheLoopUntilTheLastWindowCloses) {
  std::shared_ptr<ScriptedApp> app;
  Application::start([&] {
    app = std::make_shared<ScriptedApp>();
    app->script = [](ScriptedApp& a) {
      auto button = a.go();
      button->click.add([&a](const std::shared_ptr<Object>&, RoutedEventArgs&) {
        a.clickThread = std::this_thread::get_id();
        a.clickHadQueueAccess = a.dispatcherQueue().hasThreadAccess();
        auto status = as<FrameworkElement>(a.window->content())->findName<TextBlock>(u"Status");
        status->setText(u"clicked");
      });
      // Queued rather than called here, so the click happens inside the running loop and not
      // during launch. The reference to the app holds because the outer app variable owns it past
      // the end of start.
      EXPECT_TRUE(a.dispatcherQueue().tryEnqueue([&a, button] {
        button->invoke();
        a.window->close();
      }));
    };
    return app;
  });
  EXPECT_EQ(app->clickThread, std::this_thread::get_id());
  EXPECT_TRUE(app->clickHadQueueAccess);
  EXPECT_TRUE(app->window->isClosed());
  EXPECT_TRUE(app->exitRequested());
  EXPECT_EQ(Application::current(), nullptr);  // detached once the loop is over
  EXPECT_FALSE(DispatcherQueue::getForCurrentThread());
}

// Two handlers see the exception: the one from onLaunched counts it, the script's marks it
// handled. With that mark the loop goes on and start returns normally.
TEST(ApplicationTest, HandledExceptionFromAClickHandlerReachesUnhandledExceptionAndTheAppGoesOn) {
  std::shared_ptr<ScriptedApp> app;
  Application::start([&] {
    app = std::make_shared<ScriptedApp>();
    app->script = [](ScriptedApp& a) {
      a.unhandledException.add(
          [](const std::shared_ptr<Object>&, UnhandledExceptionEventArgs& e) { e.handled = true; });
      auto button = a.go();
      button->click.add(
          [](const std::shared_ptr<Object>&, RoutedEventArgs&) { throw hresult_error(hr::accessDenied, u"no entry"); });
      a.dispatcherQueue().tryEnqueue([&a, button] {
        button->invoke();
        // Reached only if invoke returns, so the click handler's exception must be reported inside
        // invoke and not thrown through it. Otherwise this close would never be queued.
        a.dispatcherQueue().tryEnqueue([&a] { a.window->close(); });
      });
    };
    return app;
  });
  EXPECT_EQ(app->unhandled, 1);
  EXPECT_EQ(app->lastUnhandled.code, hr::accessDenied);
  EXPECT_EQ(app->lastUnhandled.message, u"no entry");
}

// Nothing sets e.handled here, so the exception is reported once and then leaves start with its
// original type. A std::runtime_error carries no HRESULT: it is reported as hr::fail, with its
// what() text as the message.
TEST(ApplicationTest, UnhandledExceptionEndsTheLoopAndLeavesStart) {
  std::shared_ptr<ScriptedApp> app;
  EXPECT_THROW(Application::start([&] {
                 app = std::make_shared<ScriptedApp>();
                 app->script = [](ScriptedApp& a) {
                   a.dispatcherQueue().tryEnqueue([] { throw std::runtime_error("queued work failed"); });
                 };
                 return app;
               }),
               std::runtime_error);
  EXPECT_EQ(app->unhandled, 1);
  EXPECT_EQ(app->lastUnhandled.code, hr::fail);
  EXPECT_EQ(app->lastUnhandled.message, u"queued work failed");
  // No code in this test closes the window; the failing loop does so on its way out.
  EXPECT_TRUE(app->window->isClosed());
}

TEST(ApplicationTest, TimerOfAnElementTicksUnderTheTestClock) {
  UiThread ui;
  auto button = std::make_shared<Button>();
  auto timer = button->dispatcherQueue().createTimer();
  int ticks = 0;
  timer.setInterval(1'000'000);  // 100 ms
  timer.tick([&] { ++ticks; });
  timer.start();
  // An interval counts units of 100 ns, so 1,000,000 of them make 100 ms. Advancing 250 ms passes
  // the due times 100 and 200 but not 300, hence two ticks.
  ui.queue().advanceBy(std::chrono::milliseconds(250));
  EXPECT_EQ(ticks, 2);
  timer.stop();
  // Long enough for five more ticks had stop not cancelled the timer.
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_EQ(ticks, 2);
}

TEST(ApplicationTest, ExceptionInATimerTickReachesUnhandledException) {
  UiThread ui;
  int reported = 0;
  ui.app().unhandledException.add([&](const std::shared_ptr<Object>&, UnhandledExceptionEventArgs& e) {
    ++reported;
    e.handled = true;
  });
  auto timer = ui.app().dispatcherQueue().createTimer();
  timer.setInterval(1'000'000);
  // A single shot, due exactly at the end of the 100 ms advanced below, so one failing tick gives
  // one report.
  timer.setIsRepeating(false);
  timer.tick([] { throw hresult_invalid_argument(u"bad tick"); });
  timer.start();
  ui.queue().advanceBy(std::chrono::milliseconds(100));
  EXPECT_EQ(reported, 1);
}

TEST(WindowTest, ContentIsLoadedWhileTheWindowIsOpenAndClosedCanBeRefused) {
  UiThread ui;
  auto window = Window::create();
  auto grid = XamlReader::load<Grid>(page);
  int loaded = 0, unloaded = 0;
  auto button = grid->findName<Button>(u"Go");
  button->loaded.add([&](const auto&, auto&) { ++loaded; });
  button->unloaded.add([&](const auto&, auto&) { ++unloaded; });
  window->setContent(grid);
  // Raised inside setContent: neither activate nor a queue run has happened yet.
  EXPECT_EQ(loaded, 1);
  EXPECT_TRUE(button->isLoaded());
  EXPECT_EQ(button->xamlRoot(), window->xamlRoot());

  std::vector<WindowActivationState> states;
  window->activated.add([&](const auto&, WindowActivatedEventArgs& e) { states.push_back(e.state); });
  window->activate();
  window->setActivationState(WindowActivationState::Deactivated);
  EXPECT_EQ(states, (std::vector<WindowActivationState>{WindowActivationState::CodeActivated,
                                                        WindowActivationState::Deactivated}));
  EXPECT_TRUE(window->isVisible());

  // Setting e.handled in closed refuses the close. The token is kept so that the handler can be
  // removed, after which the same call goes through.
  auto keepOpen = window->closed.add([](const auto&, WindowEventArgs& e) { e.handled = true; });
  window->close();
  EXPECT_FALSE(window->isClosed());
  window->closed.remove(keepOpen);
  window->close();
  EXPECT_TRUE(window->isClosed());
  EXPECT_EQ(unloaded, 1);
  EXPECT_FALSE(button->isLoaded());
  EXPECT_TRUE(ui.app().exitRequested());  // it was the last window
}

TEST(WindowTest, FocusFollowsTheLastFocusedElementAndLeavesWithIt) {
  UiThread ui;
  auto window = Window::create();
  auto grid = XamlReader::load<Grid>(page);
  auto button = grid->findName<Button>(u"Go");
  auto status = grid->findName<TextBlock>(u"Status");
  EXPECT_FALSE(button->focus(FocusState::Programmatic));  // not in a window yet
  window->setContent(grid);
  EXPECT_TRUE(button->focus(FocusState::Keyboard));
  EXPECT_EQ(window->xamlRoot()->focusedElement(), button);
  EXPECT_TRUE(status->focus(FocusState::Programmatic));
  EXPECT_EQ(button->focusState(), FocusState::Unfocused);
  EXPECT_EQ(window->xamlRoot()->focusedElement(), status);
  // Status sits in the StackPanel, not directly in the grid, so it is removed through its visual
  // parent. The focus then goes to nothing; it does not fall back to the button.
  as<Panel>(status->visualParent())->children().remove(status);
  EXPECT_EQ(window->xamlRoot()->focusedElement(), nullptr);
  EXPECT_NE(Window::create()->id(), window->id());
}

TEST(WindowTest, ResizeReportsToTheXamlRoot) {
  UiThread ui;
  auto window = Window::create();
  int changes = 0;
  window->xamlRoot()->changed.add([&](const auto&) { ++changes; });
  window->appWindow().resize({1080, 720});
  EXPECT_EQ(window->xamlRoot()->size(), (Size{1080, 720}));
  EXPECT_EQ(changes, 1);
  EXPECT_THROW(window->appWindow().resize({-1, 5}), hresult_invalid_argument);
}

TEST(WindowTest, HostVisibilityFollowsTheWindowAndIsReportedOnlyWhenItFlips) {
  UiThread ui;
  auto window = Window::create();
  const auto root = window->xamlRoot();
  std::vector<bool> seen;
  root->changed.add([&](const std::shared_ptr<XamlRoot>& changed) { seen.push_back(changed->isHostVisible()); });
  EXPECT_FALSE(root->isHostVisible()) << "a window not shown yet";
  // Six calls, four flips: the first activate gives true, the first hide false, show true and
  // close false. The repeated activate and hide change nothing and report nothing.
  window->activate();
  window->activate();
  window->appWindow().hide();  // into the tray
  window->appWindow().hide();
  window->appWindow().show();
  window->close();
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(std::make_shared<XamlRoot>()->isHostVisible()) << "a root without a window";
}

// Hiding the active window deactivates it even when the display never reports the focus's loss
// (a compositor unmapping an X window): otherwise its pages go on as if the user looked at them.
TEST(WindowTest, HidingTheActiveWindowDeactivatesItOnce) {
  using State = WindowActivationState;
  // Whether the window was activated, and whether the display reported the loss first, decide what
  // is expected: hiding adds a Deactivated only if the window is still active at that moment.
  struct Case {
    const char* name;
    bool activateFirst;
    bool displayDeactivatesFirst;
    std::vector<State> expected;
  } cases[] = {
      {"active when hidden", true, false, {State::CodeActivated, State::Deactivated}},
      {"the display told its loss before the hide", true, true, {State::CodeActivated, State::Deactivated}},
      {"never activated", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UiThread ui;
    auto window = Window::create();
    // Shown without activation, so that hide has a visible window to act on while no activation
    // was ever reported.
    if (!c.activateFirst) window->appWindow().show();
    std::vector<State> states;
    window->activated.add([&](const auto&, WindowActivatedEventArgs& e) { states.push_back(e.state); });
    if (c.activateFirst) window->activate();
    if (c.displayDeactivatesFirst) window->setActivationState(State::Deactivated);
    window->appWindow().hide();
    window->appWindow().hide();
    EXPECT_EQ(window->activationState(), State::Deactivated);
    EXPECT_EQ(states, c.expected);
    window->appWindow().show();
    EXPECT_EQ(window->activationState(), State::Deactivated) << "showing is no activation";
    window->close();
    EXPECT_EQ(states, c.expected) << "closing a window that is not active reports nothing";
  }
}

// The controls' default styles are the platform dictionary's own: the one the application's
// resources hold when they hold one (read once, not twice), else one of the application's.
TEST(ApplicationTest, DefaultStylesAreThoseOfThePlatformDictionaryTheResourcesHold) {
  struct Case {
    const char* what;
    bool merged;
  };
  const Case cases[] = {{"merged into the application's resources", true}, {"none merged", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = DispatcherQueueController::createOnCurrentThread(DispatcherQueueTime::manual);
    DispatcherQueueTestControl queue(controller.dispatcherQueue());
    auto app = std::make_shared<Application>();
    app->attachToCurrentThread();
    std::shared_ptr<XamlControlsResources> platform;
    if (c.merged) {
      // An empty dictionary goes in first, so the platform one is found only by searching past the
      // first merged entry.
      app->resources()->mergedDictionaries().push_back(std::make_shared<ResourceDictionary>());
      platform = std::make_shared<XamlControlsResources>();
      app->resources()->mergedDictionaries().push_back(platform);
    }
    const auto button = app->defaultStyle(Button::staticType());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(app->defaultStyle(Button::staticType()), button) << "the same style for every button";
    // Only the merged case has a dictionary of the test's own to compare with. The style must be
    // the very object it holds, not an equal one from a second reading.
    if (platform) {
      const auto held = platform->lookup(ResourceDictionary::implicitStyleKey(Button::staticType()));
      ASSERT_TRUE(held.has_value());
      EXPECT_EQ(held->get<std::shared_ptr<Style>>(), button);
    }
    // A control built now takes it, template and all.
    auto window = Window::create();
    auto go = std::make_shared<Button>();
    go->setContent(Value(std::u16string(u"Go")));
    window->setContent(go);
    window->activate();
    queue.runUntilIdle();
    EXPECT_EQ(go->style(), nullptr) << "a default style is not the element's own";
    EXPECT_NE(go->templateRoot(), nullptr);
    window->close();
    app->exit();
    queue.runUntilIdle();
  }
}

}  // namespace
}  // namespace murmurquill::platform::winui
