// The two smoke-only launch modes (the validation page and the authentication-only page) and the
// supervision every smoke run gets after its start-up result, on a UI thread with manual time.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "App/NativeShell/Auth/NativeAuthValidationPage.h"
#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/SignInCallbacks/AuthBootstrapStatus.h"
#include "App/NativeShell/SignInCallbacks/NativeAuthActivation.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/Application/ValidationPage.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/webview/ScriptedWebPage.h"
#include "platform/webview/WebViewPage.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Window.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
namespace webview = platform::webview;
using namespace std::chrono_literals;
using json = nlohmann::json;
using platform::testing::readFileBytes;

// A validation page that loads when the real peer would, but leaves its messages to the test.
class QuietPage final : public webview::IWebViewPage {
 public:
  // Completes the navigation with success only when the mapped file can be read, so a page file
  // that was never written still shows as a failed load. Nothing is posted afterwards, and the run
  // waits until the test sends a message through the kept context.
  void load(std::shared_ptr<webview::WebPageContext> c) override {
    context = c;
    c->completeNavigation(c->mappedFileText().has_value());
  }
  // Shared so that a test can go on posting messages, navigating and asking for permissions long
  // after load() has returned.
  std::shared_ptr<webview::WebPageContext> context;
};

// Runs one application at a time on the test's own thread. Settings, data and registry are
// redirected into a temporary folder, and time moves only through advanceBy(), so a deadline can
// be checked to the millisecond. A test adjusts options first, then calls launch(), and reads the
// outcome from the files in the state root. Tests that loop over cases call end() and clear the
// state root between runs.
class NativeShellSmokeModesTest : public ::testing::Test {
 public:
  NativeShellSmokeModesTest()
      : config("XDG_CONFIG_HOME", (temp / "config").string()),
        data("XDG_DATA_HOME", (temp / "local").string()),
        registry("MURMURQUILL_REGISTRY_ROOT", (temp / "registry").string()),
        pipe("MURMURQUILL_LAUNCHER_PIPE", std::nullopt),
        controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()) {
    std::ofstream(temp / "en-US.json") << "{}";
    options.stateRoot = temp / "state";
    fs::create_directories(options.stateRoot);
    options.stringsFile = temp / "en-US.json";
    options.authAssets = temp / "auth";
    options.credentialProfile = temp / "credentials";
    options.environment = "test";
    // Without this flag startSmokeSupervision() returns before it creates its timer, so neither
    // the markers nor the three-minute end would work.
    options.smoke = true;
  }
  ~NativeShellSmokeModesTest() override { end(); }

  // Does nothing when no application is running, so a test may call it itself and the destructor
  // can call it again. The queue is drained after exit() so that work posted by the exit runs
  // while the services still exist, and once more after the last reference here is dropped.
  void end() {
    if (!app) return;
    app->exit();
    queue.runUntilIdle();
    app->releaseServices();
    app.reset();
    queue.runUntilIdle();
  }

  // Starts the application and runs the queued work without moving manual time. Whatever needs no
  // delay has therefore happened on return, while the first 100 ms tick is still ahead. Options
  // must be set before this call; the run reports back through options.exitCode.
  void launch() {
    NativeShellApplicationHooks hooks;
    hooks.trace = [this](std::string_view step) { steps.emplace_back(step); };
    app = NativeShellApplication::create(options, nullptr, hooks);
    app->attachToCurrentThread();
    app->onLaunched({});
    queue.runUntilIdle();
  }
  // With systemRuntime set, the launch takes the authentication-only page instead of the
  // validation page.
  void authenticationOnly() { options.systemRuntime = true; }

  std::string stage() const { return readFileBytes(options.stateRoot / "startup-stage.txt"); }
  // Parsing with exceptions off gives a discarded value for text that is not JSON, so is_object()
  // can be asked before the run has written its result. Calling value() on such a value throws,
  // which fails the test.
  json result() const { return json::parse(readFileBytes(options.stateRoot / "result.json"), nullptr, false); }
  bool windowClosed() const { return app->mainWindow()->isClosed(); }
  // The marker is empty because supervision looks only at whether the file exists. The temporary
  // stream closes at the end of the statement, so the file is complete before time is advanced.
  void drop(std::string_view marker) const { std::ofstream(options.stateRoot / marker) << ""; }
  // Writes the bytes exactly as given and replaces the old content, which lets a test supply
  // malformed or cut-off reports.
  void writeAuthResult(std::string_view text) const {
    std::ofstream(options.stateRoot / "auth-result.json", std::ios::binary | std::ios::trunc) << text;
  }
  std::string authRuntime() const { return readFileBytes(options.stateRoot / "auth-runtime.json"); }

  // Declared first because the environment variables below take their paths from it in the
  // initializer list. Members are destroyed in reverse order, so the folder also outlives the
  // variables, the queue and the application.
  platform::testing::TempFolder temp;
  platform::ScopedEnvironmentVariable config, data, registry, pipe;
  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  NativeShellOptions options;
  std::shared_ptr<NativeShellApplication> app;
  // Step names from the trace hook, in the order they were reported. They gather over the whole
  // test and are not cleared by end().
  std::vector<std::string> steps;
};

// ---- validation page ----

class ValidationPageTest : public NativeShellSmokeModesTest {
 public:
  // Chooses the page for each address the browser opens and records the address. A stalled page
  // takes precedence over a quiet one, and an address without a validation peer gets no page. The
  // lambda uses members declared after it, so it may run only once the fixture is fully built.
  webview::ScopedWebViewRuntime browser{[this](const std::u16string& uri) -> std::shared_ptr<webview::IWebViewPage> {
    uris.push_back(uri);
    if (stalled && validationPagePeerFor(uri)) {
      webview::ScriptedWebPage::Script script;
      // With no outcome set, the navigation neither succeeds nor fails, so the run stays at
      // "webview-navigating" until its deadline.
      script.navigationSucceeds = std::nullopt;
      return std::make_shared<webview::ScriptedWebPage>(script);
    }
    if (quiet) {
      auto page = validationPagePeerFor(uri) ? std::make_shared<QuietPage>() : nullptr;
      // Kept so that the test can reach the page's context; the browser receives the same object.
      if (page) quietPages.push_back(page);
      return page;
    }
    return validationPagePeerFor(uri);
  }};
  std::vector<std::u16string> uris;
  bool quiet = false;
  bool stalled = false;
  std::vector<std::shared_ptr<QuietPage>> quietPages;
};

TEST_F(ValidationPageTest, TheWebViewIsTheWindowAndThePageReportsReadyWithTheBrowserVersion) {
  fs::create_directories(options.stateRoot / "Page");
  // Leaves an old page in place to show that a run overwrites it; the exact content is compared
  // further down.
  std::ofstream(options.stateRoot / "Page" / "index.html") << "stale page of an earlier run";
  // Both creation steps are held so that the stage file can be read between them. The first
  // releaseHeld() lets the environment through and stops at the core, and the second lets the core
  // and the page finish.
  browser.script().holdEnvironment = true;
  browser.script().holdEnsureCore = true;
  launch();
  EXPECT_EQ(stage(), "webview-initialize");
  // The control is already the window's content while the environment is still pending, so the
  // window is not empty during a slow browser start.
  auto control = app->state().validationWebView;
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(app->mainWindow()->content(), control);
  browser.releaseHeld();
  queue.runUntilIdle();
  EXPECT_EQ(stage(), "webview-environment-ready");
  EXPECT_TRUE(fs::is_directory(options.stateRoot / "WebView2")) << "the environment's user-data folder";
  browser.releaseHeld();
  queue.runUntilIdle();
  EXPECT_EQ(stage(), "webview-message-received");

  // Each default passed to value() differs from the expected value, so a missing member fails the
  // check instead of passing unnoticed. The other tests choose their defaults the same way.
  const auto r = result();
  EXPECT_EQ(r.value("ready", false), true) << r.dump();
  EXPECT_EQ(r.value("hresult", -1), 0);
  EXPECT_EQ(r.value("webView2Version", ""), "131.0.2903.86");
  EXPECT_EQ(options.exitCode, 0);
  // Comparing the whole list also proves that there was exactly one navigation and no second
  // address.
  EXPECT_EQ(uris, (std::vector<std::u16string>{std::u16string(validationPageAddress)}));
  EXPECT_EQ(readFileBytes(options.stateRoot / "Page" / "index.html"),
            "<!doctype html><meta charset=utf-8><meta http-equiv='Content-Security-Policy' "
            "content=\"default-src 'none'; script-src 'unsafe-inline'\"><p>Murmur Quill</p>"
            "<script>chrome.webview.postMessage('native-shell-ready')</script>");
  auto core = control->coreWebView2();
  ASSERT_NE(core, nullptr);
  const auto& settings = core->settings();
  EXPECT_FALSE(settings.areDevToolsEnabled);
  EXPECT_FALSE(settings.areDefaultContextMenusEnabled);
  EXPECT_FALSE(settings.isStatusBarEnabled);
  // Web messages and scripts have to stay enabled, because the page reports ready from an inline
  // script through chrome.webview.postMessage. The page's own policy allows inline script and
  // nothing else.
  EXPECT_TRUE(settings.isWebMessageEnabled);
  EXPECT_TRUE(settings.isScriptEnabled);
  const auto mapping = core->virtualHostMapping(validationPageHost);
  ASSERT_TRUE(mapping);
  EXPECT_EQ(mapping->first, options.stateRoot / "Page");
  EXPECT_EQ(mapping->second, webview::HostResourceAccessKind::denyCors);
  // The .invalid top-level domain is reserved and never resolves in public DNS, so the name can be
  // served only by the folder mapping.
  EXPECT_TRUE(std::u16string(validationPageHost).ends_with(u".invalid"));
}

// The cases share one fixture and run in turn. arrange changes the options or the browser script
// before launch(), and act, where present, drives the run afterwards; with no act the launch alone
// must produce the result. stage is the last step reached, which shows where each failure stopped
// the run.
TEST_F(ValidationPageTest, FailuresEndTheRunNotReadyWithTheirHresult) {
  struct Case {
    std::string_view name;
    std::function<void(ValidationPageTest&)> arrange;
    std::function<void(ValidationPageTest&)> act;
    std::int32_t hresult;
    std::string stage;
  };
  const Case cases[] = {
      {"missing runtime", [](ValidationPageTest& t) { t.options.missingRuntime = true; }, nullptr,
       platform::hr::fileNotFound, "webview-initialize"},
      {"environment refused",
       [](ValidationPageTest& t) { t.browser.script().environmentResult = platform::hr::abort - 1; }, nullptr,
       platform::hr::abort - 1, "webview-initialize"},
      {"core refused", [](ValidationPageTest& t) { t.browser.script().ensureResult = platform::hr::fail; }, nullptr,
       platform::hr::fail, "webview-environment-ready"},
      {"page folder unwritable",
       [](ValidationPageTest& t) { std::ofstream(t.options.stateRoot / "Page") << "a file in the folder's place"; },
       nullptr, platform::hr::fail, "webview-control-ready"},
      {"window closed during creation", [](ValidationPageTest& t) { t.browser.script().holdEnvironment = true; },
       [](ValidationPageTest& t) {
         // The close is handled completely while the environment is still held. Only then does
         // creation resume, so it records the environment stage, finds the window closed and ends
         // with the abort code.
         t.app->mainWindow()->close();
         t.queue.runUntilIdle();
         t.browser.releaseHeld();
         t.queue.runUntilIdle();
       },
       platform::hr::abort, "webview-environment-ready"},
      {"page never answers", [](ValidationPageTest& t) { t.quiet = true; },
       [](ValidationPageTest& t) {
         // The deadline is 20 s: at 19,999 ms there must be no result, and one more millisecond
         // brings the timeout. The page has loaded by then, so the stage is the completed
         // navigation.
         t.queue.advanceBy(19999ms);
         EXPECT_FALSE(t.result().is_object());
         t.queue.advanceBy(1ms);
       },
       platform::hr::timeout, "webview-navigation-completed"},
      {"page never loads", [](ValidationPageTest& t) { t.stalled = true; },
       [](ValidationPageTest& t) { t.queue.advanceBy(20s); }, platform::hr::timeout, "webview-navigating"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the first case sets this option, so it is cleared here before the next case arranges
    // itself.
    options.missingRuntime = false;
    // Taken before the launch because the browser is shared by all cases; the check below compares
    // growth, whatever earlier cases left behind.
    const std::size_t controlsBefore = browser.controls().size();
    c.arrange(*this);
    launch();
    if (c.act) c.act(*this);
    const auto r = result();
    EXPECT_EQ(r.value("ready", true), false) << r.dump();
    EXPECT_EQ(r.value("hresult", 0), c.hresult);
    EXPECT_EQ(r.value("webView2Version", "?"), "");
    EXPECT_EQ(options.exitCode, 1);
    EXPECT_EQ(stage(), c.stage);
    if (c.name == "window closed during creation") {
      EXPECT_EQ(browser.controls().size(), controlsBefore) << "the run stops at its next check, before the core";
    }
    // The application has to be gone before its state folder is wiped, or it could still write
    // into the folder prepared for the next case.
    end();
    fs::remove_all(options.stateRoot);
    fs::create_directories(options.stateRoot);
    // The script and flags are restored one by one because the fixture is not rebuilt between
    // cases; a leftover hold or refusal would decide the next case's outcome.
    browser.script() = {};
    quiet = false;
    stalled = false;
    options.exitCode = 0;
  }
}

TEST_F(ValidationPageTest, OnlyTheReadyStringFromThePageEndsTheRunAndThePageIsKeptInPlace) {
  quiet = true;
  launch();
  ASSERT_EQ(quietPages.size(), 1u);
  auto page = quietPages[0]->context;
  ASSERT_TRUE(page);
  EXPECT_EQ(stage(), "webview-navigation-completed");
  const std::u16string address(validationPageAddress);

  // Message text is JSON, so the inner quotes make it a string. The three attempts each break one
  // condition: the right string from another source, an object instead of a string, and a string
  // with a trailing space.
  page->postMessageFrom(u"https://evil.example/index.html", u"\"native-shell-ready\"");
  page->postMessage(u"{\"message\":\"native-shell-ready\"}");
  page->postMessage(u"\"native-shell-ready \"");
  queue.runUntilIdle();
  // The stage records that a message arrived, not that it was accepted, so it moves on although
  // the run is not finished.
  EXPECT_EQ(stage(), "webview-message-received");
  EXPECT_FALSE(app->finished()) << "another source, a non-string and another string change nothing";

  page->navigate(u"https://evil.example/");
  // Even the page's own address is refused once a query is added. Together with the foreign
  // address this makes the two cancelled navigations counted below.
  page->navigate(address + u"?again");
  page->openWindow(u"https://evil.example/popup");
  queue.runUntilIdle();
  EXPECT_EQ(page->navigationsCancelled(), 2);
  EXPECT_EQ(page->windowsOpened(), 0);
  EXPECT_TRUE(page->attached()) << "the page stays loaded";
  // The unknown kind is included to show that refusal is the general answer and not a list of
  // named permissions.
  for (const auto kind : {webview::PermissionKind::microphone, webview::PermissionKind::camera,
                          webview::PermissionKind::geolocation, webview::PermissionKind::notifications,
                          webview::PermissionKind::clipboardRead, webview::PermissionKind::unknown}) {
    page->requestPermission(kind);
    queue.runUntilIdle();
    EXPECT_EQ(page->lastPermissionState(), webview::PermissionState::deny) << static_cast<int>(kind);
  }

  page->postMessage(u"\"native-shell-ready\"");
  queue.runUntilIdle();
  ASSERT_TRUE(app->finished());
  // The raw bytes are kept rather than the parsed values, so a rewrite with different content
  // would show. The 20 s advanced afterwards pass the page deadline but stay well below the
  // three-minute end of the run.
  const std::string first = readFileBytes(options.stateRoot / "result.json");
  EXPECT_EQ(result().value("ready", false), true);
  page->postMessage(u"\"native-shell-ready\"");
  queue.advanceBy(20s);
  EXPECT_EQ(readFileBytes(options.stateRoot / "result.json"), first)
      << "a second message and the deadline change nothing";
}

// ---- supervision ----

TEST_F(ValidationPageTest, MarkersAskForTheirCallOncePerFileAndCloseRequestedStaysInPlace) {
  // exits says whether the marker closes the window, and exitRequest is the exact file expected in
  // that case. installReadyUpdate is true only for the user's exit, where supervision calls
  // beginExit(true); the session end and the close request pass false. stays is true only for
  // "close-requested", which supervision tests for but does not delete.
  struct Case {
    std::string marker;
    bool exits;
    std::optional<std::string> exitRequest;
    bool stays;
  };
  const Case cases[] = {
      {"update-requested", false, std::nullopt, false},
      {"user-exit-requested", true, R"({"installReadyUpdate":true,"kind":"","prepared":false,"updateRequested":false})",
       false},
      {"session-end-requested", true,
       R"({"installReadyUpdate":false,"kind":"","prepared":false,"updateRequested":false})", false},
      {"close-requested", true, R"({"installReadyUpdate":false,"kind":"","prepared":false,"updateRequested":false})",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    launch();
    ASSERT_TRUE(app->finished());
    drop(c.marker);
    // The timer repeats every 100 ms from the result, so at 99 ms the marker is untouched and the
    // next millisecond brings the first tick.
    queue.advanceBy(99ms);
    EXPECT_TRUE(fs::exists(options.stateRoot / c.marker)) << "taken on the first tick, 100 ms after the result";
    queue.advanceBy(1ms);
    EXPECT_EQ(fs::exists(options.stateRoot / c.marker), c.stays);
    EXPECT_EQ(windowClosed(), c.exits);
    if (c.exitRequest) {
      EXPECT_EQ(readFileBytes(options.stateRoot / "exit-request.json"), *c.exitRequest);
    }
    if (!c.exits) {
      EXPECT_EQ(stage(), "update-unavailable");
      // Removing the stage file makes a repeated action visible: ten more ticks pass in the next
      // second, and if one of them acted on the marker again the file would come back.
      fs::remove(options.stateRoot / "startup-stage.txt");
      queue.advanceBy(1s);
      EXPECT_FALSE(fs::exists(options.stateRoot / "startup-stage.txt")) << "a taken marker acts once";
      drop(c.marker);
      queue.advanceBy(100ms);
      EXPECT_EQ(stage(), "update-unavailable") << "a marker dropped again acts again";
    }
    EXPECT_FALSE(fs::exists(options.stateRoot / "system-result.json")) << "no full runtime in this mode";
    EXPECT_EQ(options.exitCode, 0) << "the exit keeps the ready result's code";
    end();
    fs::remove_all(options.stateRoot);
    fs::create_directories(options.stateRoot);
  }
}

TEST_F(ValidationPageTest, WithoutMarkersTheRunEndsThreeMinutesAfterItsResult) {
  launch();
  ASSERT_TRUE(app->finished());
  // 179,900 ms plus 100 ms is exactly 180 s. Supervision compares with "at least", so the tick
  // that falls on that moment already ends the run.
  queue.advanceBy(179900ms);
  EXPECT_FALSE(windowClosed());
  queue.advanceBy(100ms);
  EXPECT_TRUE(windowClosed());
  EXPECT_EQ(result().value("ready", false), true);
}

TEST_F(ValidationPageTest, OutsideSmokeRunsMarkersAreIgnoredAndTheRunKeepsGoing) {
  options.smoke = false;
  launch();
  ASSERT_TRUE(app->finished());
  drop("close-requested");
  drop("user-exit-requested");
  // 200 s is past both the first tick and the 180 s limit, so either would have closed the window
  // had supervision been running.
  queue.advanceBy(200s);
  EXPECT_FALSE(windowClosed());
  // Only this marker is checked, because "close-requested" stays on disk in a smoke run too and
  // its presence would prove nothing.
  EXPECT_TRUE(fs::exists(options.stateRoot / "user-exit-requested"));
  EXPECT_FALSE(app->state().smokeTimer);
}

TEST_F(ValidationPageTest, ACloseRequestedBeforeTheResultEndsTheRunOnTheFirstTick) {
  // Dropped before the launch, so the test also shows that starting up does not clear the marker.
  drop("close-requested");
  browser.script().holdEnvironment = true;
  launch();
  // Fifty intervals pass with the marker present. The window stays open because the supervision
  // timer starts only with the result, which waits for the held environment.
  queue.advanceBy(5s);
  EXPECT_FALSE(windowClosed()) << "no supervision before the result";
  browser.releaseHeld();
  queue.runUntilIdle();
  ASSERT_TRUE(app->finished());
  queue.advanceBy(100ms);
  EXPECT_TRUE(windowClosed());
}

// ---- authentication only ----

class AuthenticationOnlyTest : public NativeShellSmokeModesTest {
 public:
  // The mode is chosen in the constructor because launch() reads it, so no test in this group has
  // to ask for it.
  AuthenticationOnlyTest() { authenticationOnly(); }
  webview::ScopedWebViewRuntime browser;

  // Usable only after launch() and while the application exists, since it dereferences the page
  // held in the application's state.
  NativeAuthValidationPage& page() { return *app->state().authOnlyPage; }
  // The test plays the page's part in the status file from here on: the page's own writer would
  // rewrite it whenever the scripted host changes state.
  void report(std::string_view text) {
    // Closed on each call, before the text is written, so that the page cannot replace the test's
    // report afterwards. The guard skips this step when there is no application or page.
    if (app && app->state().authOnlyPage) page().statusWriter().close();
    writeAuthResult(text);
  }
  // Builds the expected file as text with its keys in alphabetical order and no spaces, because it
  // is compared byte for byte. processes is inserted as ready JSON. The revision comes from the
  // live host at the time of the call, so compare straight after the tick, before the host can
  // change.
  std::string runtimeJson(bool closed, std::string processes, bool ready) {
    return std::string("{\"closed\":") + (closed ? "true" : "false") + ",\"processes\":" + processes +
           ",\"ready\":" + (ready ? "true" : "false") +
           ",\"revision\":" + std::to_string(app->state().authOnlyHost->revision()) + "}";
  }
};

TEST_F(AuthenticationOnlyTest, TheWindowShowsThePageWithTheHostInsideAndThePollDescribesTheHost) {
  browser.script().holdEnvironment = true;
  launch();
  ASSERT_NE(app->state().authOnlyPage, nullptr);
  EXPECT_EQ(app->mainWindow()->content(), page().view()->root());
  auto control = page().view()->controls().hostArea->content().get<std::shared_ptr<webview::WebView2Control>>();
  ASSERT_NE(control, nullptr) << "the host's hidden web view sits in the page";
  EXPECT_TRUE(fs::exists(options.stateRoot / "auth-result.json")) << "the page writes its status at once";
  EXPECT_EQ(stage(), "webview-initialize");

  report(R"({"bootstrapCompleted":false})");
  // The status file is polled every 100 ms: nothing is written at 99 ms, and the tick at 100 ms
  // describes the host.
  queue.advanceBy(99ms);
  EXPECT_FALSE(fs::exists(options.stateRoot / "auth-runtime.json"));
  queue.advanceBy(1ms);
  EXPECT_EQ(authRuntime(), runtimeJson(false, "[]", false)) << "no core yet: no processes";

  browser.releaseHeld();
  queue.runUntilIdle();
  ASSERT_NE(control->coreWebView2(), nullptr);
  report(R"({"bootstrapCompleted":false})");
  queue.advanceBy(100ms);
  // Once the core exists its two processes are listed, while ready stays false because the report
  // still says the bootstrap is not completed.
  EXPECT_EQ(authRuntime(), runtimeJson(false, R"([{"id":4100,"kind":0},{"id":4101,"kind":1}])", false));
  EXPECT_FALSE(app->finished());
}

TEST_F(AuthenticationOnlyTest, TheFirstCompleteReportEndsTheStartAndUnreadableOnesEndOnlyTheirTick) {
  // ready has three outcomes: true or false ends the start with that verdict, and no value means
  // that polling goes on. runtimeWritten separates a readable "not yet", which still describes the
  // host, from a report that cannot be read, which writes nothing on that tick.
  struct Case {
    std::string_view name;
    std::string file;
    std::optional<bool> ready;  // nothing: the run goes on
    bool runtimeWritten;
  };
  const Case cases[] = {
      {"succeeded", R"({"bootstrapCompleted":true,"bootstrapSucceeded":true,"busy":false})", true, true},
      {"failed", R"({"bootstrapCompleted":true,"bootstrapSucceeded":false})", false, true},
      {"not yet", R"({"bootstrapCompleted":false})", std::nullopt, true},
      {"verdict missing", R"({"bootstrapCompleted":true})", std::nullopt, false},
      {"verdict not a boolean", R"({"bootstrapCompleted":true,"bootstrapSucceeded":"yes"})", std::nullopt, false},
      {"half written", R"({"bootstrapCompleted":tr)", std::nullopt, false},
      {"not an object", R"([true,true])", std::nullopt, false},
      {"empty", "", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch();
    report(c.file);
    // Cleared before time moves, so finding the file afterwards proves that this very tick wrote
    // it.
    fs::remove(options.stateRoot / "auth-runtime.json");
    queue.advanceBy(100ms);
    EXPECT_EQ(fs::exists(options.stateRoot / "auth-runtime.json"), c.runtimeWritten);
    EXPECT_EQ(app->finished(), c.ready.has_value());
    if (c.ready) {
      const auto r = result();
      EXPECT_EQ(r.value("ready", !*c.ready), *c.ready) << r.dump();
      EXPECT_EQ(r.value("hresult", 1), *c.ready ? 0 : platform::hr::fail);
      EXPECT_EQ(options.exitCode, *c.ready ? 0 : 1);
      const auto runtime = json::parse(authRuntime(), nullptr, false);
      EXPECT_EQ(runtime.value("ready", !*c.ready), *c.ready);
    } else {
      // A readable report later still ends it.
      report(R"({"bootstrapCompleted":true,"bootstrapSucceeded":true})");
      // One more interval is enough, which shows that an unreadable report did not stop the
      // polling.
      queue.advanceBy(100ms);
      EXPECT_TRUE(app->finished());
      EXPECT_EQ(result().value("ready", false), true);
    }
    end();
    fs::remove_all(options.stateRoot);
    fs::create_directories(options.stateRoot);
    options.exitCode = 0;
  }
}

TEST_F(AuthenticationOnlyTest, AnUnfinishedBootstrapAfterTheResultHoldsTheExitBack) {
  launch();
  report(R"({"bootstrapCompleted":true,"bootstrapSucceeded":true})");
  queue.advanceBy(100ms);
  ASSERT_TRUE(app->finished());
  // 100 s is below the 180 s limit, so the run is still alive when the page reports an unfinished
  // bootstrap again.
  queue.advanceBy(100s);
  report(R"({"bootstrapCompleted":false})");  // the page restarted its bootstrap
  queue.advanceBy(150s);
  EXPECT_FALSE(windowClosed()) << "250 s after the result, but the page is still bootstrapping";
  report(R"({"bootstrapCompleted":true,"bootstrapSucceeded":true})");
  // The unfinished report was last seen 250 s after the result, and the 180 s count from there.
  // 179.8 s later the window is still open; another 300 ms makes 180.1 s, past the limit.
  queue.advanceBy(179800ms);
  EXPECT_FALSE(windowClosed());
  queue.advanceBy(300ms);
  EXPECT_TRUE(windowClosed()) << "180 s after the last unfinished report";
  EXPECT_EQ(options.exitCode, 0);
}

TEST_F(AuthenticationOnlyTest, APageThatNeverCompletesEndsAtTheEightySecondDeadline) {
  launch();
  report(R"({"bootstrapCompleted":false})");
  // Each poll in this time reads the same unfinished report. 79,900 ms plus 100 ms reaches the 80
  // s deadline, which ends the start with the timeout code.
  queue.advanceBy(79900ms);
  EXPECT_FALSE(app->finished());
  queue.advanceBy(100ms);
  const auto r = result();
  EXPECT_EQ(r.value("ready", true), false);
  EXPECT_EQ(r.value("hresult", 0), platform::hr::timeout);
}

TEST_F(AuthenticationOnlyTest, ASecondRunOnTheSameStateRootFailsAtStart) {
  // Takes the activation for the same state root and environment before the launch. It is kept in
  // a named variable so that it is still held while launch() tries to acquire its own.
  auto owner = acquireNativeAuthActivation(options.stateRoot, options.environment, {}, {});
  launch();
  const auto r = result();
  EXPECT_EQ(r.value("ready", true), false);
  EXPECT_EQ(r.value("hresult", 0), platform::hr::fail);
  EXPECT_EQ(r.value("diagnostic", ""), "Native authentication startup failed");
  EXPECT_EQ(options.exitCode, 1);
}

TEST_F(AuthenticationOnlyTest, ClosingTheWindowClosesThePageAndShutsTheHostDown) {
  launch();
  app->mainWindow()->close();
  queue.runUntilIdle();
  // The page had not reported a finished bootstrap, so closing the window ends the start as
  // aborted.
  EXPECT_EQ(result().value("hresult", 0), platform::hr::abort);
  EXPECT_TRUE(app->state().authOnlyHost->isClosed());
  const auto stop = std::find(steps.begin(), steps.end(), "stop:authenticationPage");
  EXPECT_NE(stop, steps.end());
  // A later report is no longer read.
  report(R"({"bootstrapCompleted":false})");
  fs::remove(options.stateRoot / "auth-runtime.json");
  // A second covers ten polling intervals. The report written above is readable and would have
  // produced the runtime file on the first of them if polling had continued.
  queue.advanceBy(1s);
  EXPECT_FALSE(fs::exists(options.stateRoot / "auth-runtime.json"));
}

// A reader in another thread sees each result file whole or not at all while the run rewrites it.
TEST_F(AuthenticationOnlyTest, AReaderPollingTheFilesNeverSeesAPart) {
  launch();
  report(R"({"bootstrapCompleted":false})");
  // The flag and the counters are shared between the reader and the test thread, so they are
  // atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> partial{0}, whole{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const std::string text = readFileBytes(options.stateRoot / "auth-runtime.json");
      // Empty text means there was nothing to read yet and counts as neither whole nor partial;
      // other text must be complete JSON.
      if (text.empty()) continue;
      (json::accept(text) ? whole : partial).fetch_add(1);
    }
  });
  // 200 steps of 100 ms give one rewrite per step. They add up to 20 s, short of the 80 s
  // deadline, so the run keeps polling throughout.
  for (int i = 0; i < 200; ++i) queue.advanceBy(100ms);
  stop = true;
  // The reader uses the fixture's options and the local counters, so it must have ended before the
  // count is checked and the test returns.
  reader.join();
  EXPECT_EQ(partial.load(), 0);
}

TEST(AuthBootstrapStatus, MembersAreReadStrictly) {
  // status holds completed and succeeded in that order; no value means that the text must be
  // refused as a whole.
  struct Case {
    std::string text;
    std::optional<std::pair<bool, bool>> status;
  };
  // bootstrapCompleted must always be present and a real boolean, so the number 1 is refused.
  // bootstrapSucceeded is required only when completed is true: {"bootstrapCompleted":false} alone
  // is accepted, {"bootstrapCompleted":true} alone is not. Cut-off text, bytes that are not UTF-8
  // and a bare null are refused without an exception reaching the caller.
  const Case cases[] = {
      {R"({"bootstrapCompleted":true,"bootstrapSucceeded":true})", std::pair{true, true}},
      {R"({"bootstrapCompleted":true,"bootstrapSucceeded":false})", std::pair{true, false}},
      {R"({"bootstrapCompleted":false})", std::pair{false, false}},
      {R"({"bootstrapCompleted":false,"bootstrapSucceeded":true})", std::pair{false, true}},
      {R"({"bootstrapCompleted":true})", std::nullopt},
      {R"({"bootstrapCompleted":1,"bootstrapSucceeded":true})", std::nullopt},
      {R"({"bootstrapSucceeded":true})", std::nullopt},
      {"{\"bootstrapCompleted\":true,\"bootstrapSucceeded\":true", std::nullopt},
      {"\xff\xfe", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto status = parseAuthBootstrapStatus(c.text);
    ASSERT_EQ(status.has_value(), c.status.has_value());
    if (!status) continue;
    EXPECT_EQ(status->completed, c.status->first);
    // The verdict counts only after completion, so both sides are masked with completed. For the
    // row with completed false and succeeded true, both sides become false, whichever verdict the
    // parser keeps.
    EXPECT_EQ(status->succeeded && status->completed, c.status->second && c.status->first);
  }
}

}  // namespace
}  // namespace murmurquill
