/*
 * Drives a whole shell on the test's own thread, with a scripted sign-in page behind its web view
 * and every folder it is given inside a temporary directory. A test sets the fixture's switches,
 * calls launch, then turns the UI thread with pumpUntil until the sign-in or runtime state it
 * wants appears. Requests from the authentication host reach answer, which notes each operation
 * and replies from those switches. What the shell publishes is read back through its snapshots,
 * the collected diagnostic lines and the recorded metrics.
 */
#pragma once
// The real run's sign-in path inside the shell, as its tests drive it: the shell with its own
// authentication host and page peer, the sign-in and backend stand-ins, and the diagnostic log's
// published states.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "App/Composition/NativeApplication.h"
#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/BrowserSignInTestSupport.h"
#include "App/NativeShell/SignInCallbacks/AuthCallbackForwarding.h"
#include "App/NativeShell/Auth/BusinessTokenClaims.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Application/NativeShellEvents.h"
#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/RootWindow/ShellRootWindow.h"
#include "App/NativeShell/Activation/ToneShareLink.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Views/Authentication/AuthenticationView.h"
#include "Views/History/HistoryView.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/App/AboutWindowView.h"
#include "Views/Settings/General/GeneralSettingsView.h"
#include "Views/Settings/Clipboard/ClipboardSettingsView.h"
#include "Views/Settings/Privacy/PrivacySettingsView.h"
#include "Views/Settings/SettingsView.h"
#include "Services/Onboarding/OnboardingState.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/RootWindow/Root/RootWindowView.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Tone/ToneView.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Window.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Menus.h"
#include "platform/winui/ToggleControls.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "Services/History/HistoryStore.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "ViewModels/Home/HomeViewModel.h"
#include "Views/Home/HomeView.h"
#include "Services/Notes/NotesSynchronization.h"
#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"
#include "Views/Notes/NotesView.h"
#include "platform/winui/RichText.h"
#include "platform/core/LocaleFormat.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/VisualTreeHelper.h"
#include "platform/clipboard/ClipboardTestControl.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/crypto/Base64.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::signintest {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The real time after which a wait of these tests gives up: a hang guard, as the browser sign-in
// end-to-end tests have, never what a test checks.
inline constexpr auto signInHungLimit = std::chrono::seconds(60);

// Installed by the fixture as the process-wide diagnostic sink, so a test can compare the sequence
// of published states as plain numbers, such as {0, 5} for a restored session.
class SignInLogLines final : public testing::CollectedDiagnosticLines {
 public:
  // The numbers of the "stage=authentication_state" lines, in order.
  std::vector<int> authenticationStates() const {
    std::vector<int> out;
    for (const auto& line : lines()) {
      const auto at = line.find("stage=authentication_state state=");
      // The searched text is 33 characters long, so the number starts at at + 33. std::stoi stops
      // at the first character that is no digit: "state=5 x" gives 5. With no number there it
      // throws, which fails the test.
      if (at != std::string::npos) out.push_back(std::stoi(line.substr(at + 33)));
    }
    return out;
  }
};

// The thread that builds the fixture is the shell's UI thread: the dispatcher queue is created on
// it, and nothing queued there runs until the test turns it.
class NativeShellSignInTest : public ::testing::Test {
 public:
  NativeShellSignInTest()
      : config("XDG_CONFIG_HOME", (temp / "config").string()),
        data("XDG_DATA_HOME", (temp / "local").string()),
        registry("MURMURQUILL_REGISTRY_ROOT", (temp / "registry").string()),
        pipe("MURMURQUILL_LAUNCHER_PIPE", std::nullopt),
        controller(platform::winui::DispatcherQueueController::createOnCurrentThread(
            platform::winui::DispatcherQueueTime::manual)),
        queue(controller.dispatcherQueue()),
        browser([this](const std::u16string&) {
          // This runs when the shell opens its web view, not during construction, so it may use
          // members that are declared after browser.
          AuthPagePeer::Options page;
          page.answer = [this](const std::string& operation, const json& params, std::uint64_t) {
            return answer(operation, params);
          };
          auto peer = std::make_shared<AuthPagePeer>(std::move(page));
          std::lock_guard lock(mutex);
          // The fixture keeps a share of each peer, so a peer lives until the fixture ends even if
          // the web view lets go of it earlier.
          peers.push_back(peer);
          return peer;
        }) {
    fs::create_directories(temp / "widget");
    std::ofstream(temp / "widget" / "index.html") << "<!doctype html>";
    std::ofstream(temp / "en-US.json") << R"({"Tray_Show":"Show","Tray_Exit":"Exit","About_Title":"About"})";
    // The callback test gives this same path to its child process, which is how the second start
    // addresses the instance launched here.
    options.stateRoot = temp / "state";
    fs::create_directories(options.stateRoot);
    options.stringsFile = temp / "en-US.json";
    options.authAssets = temp / "auth";
    options.widgetAssets = temp / "widget";
    options.dataDirectory = temp / "data";
    options.credentialProfile = temp / "credentials";
    options.environment = "test";
    options.systemRuntime = true;
    recordingDiagnosticSink.store(log);
  }
  // Shutdown goes in steps: exit, then the work that exit queued, then the services, then the
  // shell itself. The sink is cleared last, so lines written during shutdown still reach the log.
  // A test that never launched only clears the sink.
  ~NativeShellSignInTest() override {
    if (app) {
      app->exit();
      queue.runUntilIdle();
      app->releaseServices();
      app.reset();
    }
    recordingDiagnosticSink.store(nullptr);
  }

  // What the page answers: a signed-in development session, the business token the host asks it
  // to issue for that session, and a clean sign-out.
  std::optional<json> answer(const std::string& operation, const json& params) {
    std::lock_guard lock(mutex);
    operations.push_back(operation);
    if (operation == "restoreSession" || operation == "signInWithPassword") {
      // The switch is read on each request and the password is not looked at. A test can start
      // with false to be signed out, then set true so that its password sign-in succeeds.
      if (!restoreSignedIn) return json{{"status", "noSession"}};
      return json{{"status", "signedIn"},
                  {"sessionId", "sess_dev"},
                  {"profile",
                   {{"userId", "user_dev"},
                    {"displayName", "Dev Account"},
                    {"email", "dev@example.com"},
                    {"firstName", "Dev"},
                    {"lastName", "Account"},
                    {"imageUrl", ""},
                    {"updateChannel", updateChannel}}}};
    }
    if (operation == "issueBusinessToken") {
      // Token times are in seconds while the clock gives milliseconds: 1500 ms becomes 1.5. The
      // expiry below lies 86400 s, one day, after the issue time.
      const double now = static_cast<double>(platform::systemTimeMs()) / 1000.0;
      // The name must match options.environment, so that issuer and audience are those of the
      // environment the shell runs in.
      const auto profile = businessTokenProfile("test");
      const json claims = {{"iss", profile->issuer},
                           {"aud", profile->audience},
                           {"sub", "user_dev"},
                           {"jti", "jti_dev"},
                           {"token_use", "murmurquill_api"},
                           {"claims_version", 1},
                           {"iat", now},
                           {"nbf", now},
                           {"exp", now + 86400.0}};
      // Header and claims are really encoded, but the third segment is a fixed text and no
      // signature is computed.
      const std::string token = platform::crypto::encodeBase64Url(json{{"alg", "RS256"}, {"typ", "JWT"}}.dump()) + "." +
                                platform::crypto::encodeBase64Url(claims.dump()) + ".c2lnbmF0dXJl";
      issuedToken = token;
      // Epoch, user and session are echoed from the request; at() throws if the host left one out.
      return json{{"status", "token"},
                  {"token", token},
                  {"epoch", params.at("epoch")},
                  {"userId", params.at("userId")},
                  {"sessionId", params.at("sessionId")}};
    }
    if (operation == "signOut") return json{{"status", "signedOut"}};
    return json{{"status", "failed"}, {"failure", "network"}};
  }
  std::string issuedTokenText() {
    std::lock_guard lock(mutex);
    return issuedToken;
  }
  // Returns a copy taken under the lock, so a test can search it while further requests are being
  // noted.
  std::vector<std::string> answered() {
    std::lock_guard lock(mutex);
    return operations;
  }

  // Set withRootWindow before calling this, since it is read only here. The sign-in may still be
  // under way on return, so tests go on with pumpUntil.
  void launch() {
    NativeShellApplicationHooks hooks;
    hooks.createAnalytics = [this] { return metrics; };
    hooks.createFeatureFlagProvider = [this](const FlagProjectConfiguration&) -> std::unique_ptr<IRemoteFlagProvider> {
      // Without a script the shell gets no remote provider.
      if (!flagAnswers) return nullptr;
      return std::make_unique<testing::ScriptedFlagProvider>(flagAnswers);
    };
    hooks.nativeAuthenticationHost = true;
    if (withRootWindow) hooks.createRootWindow = createShellRootWindow;
    app = NativeShellApplication::create(options, nullptr, hooks);
    app->attachToCurrentThread();
    app->onLaunched({});
    queue.runUntilIdle();
  }

  // Turns the UI thread until `done` holds; the controller's and the runtime's workers wait on
  // the page, whose answers come through the UI thread.
  // The window messages of the thread (the activation window's) are handed out as well.
  // On a machine loaded four times over, a sign-in through the stand-ins takes up to 20 s of real
  // time under the sanitizers.
  // A new account is led through onboarding before the main content; these tests walk it
  // through the steps as soon as they show. True when it did.
  bool finishOnboardingWhenShown() {
    NativeApplication* application = app ? app->state().application() : nullptr;
    // Any other state returns false and changes nothing, so a pumpUntil predicate can call this on
    // every turn.
    if (!application || application->onboardingState().state() != OnboardingState{3, 0}) return false;
    auto& commands = application->onboardingCommands();
    // Differs from the {0x1D, 1, 0} shortcut the root window test picks later, so that test's wait
    // cannot be met by this choice.
    commands.selectHotkey(RecordingShortcut{{{0x38, 1, 0}}});
    commands.advance(1);
    commands.finishDictationPractice("practice");
    commands.finishEditingPractice("practice");
    commands.complete(nullptr);
    return true;
  }

  // Call it on the UI thread, whose message queue it takes. The predicate is tested before the
  // deadline, and a timeout returns false.
  template <class Predicate>
  bool pumpUntil(Predicate done) {
    // Measured in real time because the queue's clock is manual. This loop never moves that clock;
    // a predicate waiting for a timer must call queue.advanceBy itself.
    const auto deadline = platform::realSteadyNow() + signInHungLimit;
    const auto messages = platform::winmsg::MessageQueue::forCurrentThread();
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      // The sum makes both queues run on every turn, where a short-circuiting test could skip one.
      // The thread yields only when neither had work, leaving time to the workers.
      if (queue.runUntilIdle() + messages->dispatchPending() == 0) std::this_thread::yield();
    }
    return true;
  }

  // Null before launch or while the shell has no application; the tests assert on it before using
  // it. The pointer is not owned.
  AuthenticationController* authentication() {
    NativeApplication* application = app ? app->state().application() : nullptr;
    return application ? application->authenticationController() : nullptr;
  }
  // Has no null checks: call it only after launch, once authentication() has been found non-null,
  // which proves the application exists.
  AuthenticatedRuntimeState runtimeState() {
    NativeApplication* application = app->state().application();
    return application->authenticatedRuntimeCoordinator()->state();
  }

  // Declared first because the members below build their paths from it, and so removed last, after
  // everything that may hold files in it.
  platform::testing::TempFolder temp;
  testing::CredentialTestEnvironment credentials{temp / "user-keys"};
  platform::ScopedEnvironmentVariable config, data, registry, pipe;
  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  platform::winmsg::NativeWindowsTestControl desktop;
  // Guards peers, operations and issuedToken. All four are declared before browser and so outlive
  // it, as its page callback uses them.
  std::mutex mutex;
  std::vector<std::shared_ptr<AuthPagePeer>> peers;
  std::vector<std::string> operations;
  std::string issuedToken;
  platform::webview::ScopedWebViewRuntime browser;
  NativeShellOptions options;
  std::shared_ptr<SignInLogLines> log = std::make_shared<SignInLogLines>();
  std::shared_ptr<testing::RecordingMetrics> metrics = std::make_shared<testing::RecordingMetrics>();
  std::shared_ptr<NativeShellApplication> app;
  bool restoreSignedIn = true, withRootWindow = false;
  // When set, the flag service asks this scripted provider (the test answers its fetches).
  std::shared_ptr<testing::ScriptedFlagProviderState> flagAnswers;
  std::string updateChannel = "stable";  // the profile's; Notes is offered on "beta" only
};

}  // namespace murmurquill::signintest
