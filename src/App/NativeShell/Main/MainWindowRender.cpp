// The application's main window drawn to PNG files: the shell launches as it does in a real run
// (its own window, root grid, title-bar region and backdrop, the shared control resources) in a
// scratch state folder, with the network-facing members replaced by quiet ones, and the window is
// drawn in the light, dark and high-contrast themes at scales 1 and 2, each picture checked by the
// page checker (PictureReport.h): its contents, the main content under each update dialog, and
// the window of the authentication-only run. The window is drawn at the size the shell opens it
// at, its smallest.
//
//   mq_main_window_render <folder>
//
// The strings catalogue and widget page come from the program's own folder, as the application
// reads them.

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "App/Composition/NativeApplication.h"
#include "App/NativeShell/Application/NativeShellApplication.h"
#include "App/NativeShell/Application/NativeShellApplicationState.h"
#include "App/NativeShell/Entry/NativeShellOptions.h"
#include "App/NativeShell/RootWindow/ShellRootWindow.h"
#include "App/NativeShell/Auth/NativeAuthValidationPage.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Onboarding/OnboardingState.h"
#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "ViewModels/Authentication/AuthenticationPageCommands.h"
#include "ViewModels/Authentication/AuthenticationViewModel.h"
#include "ViewModels/RootWindow/RootWindowViewModel.h"
#include "Views/RootWindow/Root/RootWindowView.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/core/Thread.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Window.h"
#include "platform/core/ProgramArguments.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace fs = std::filesystem;
namespace mq = murmurquill;
namespace winui = mq::platform::winui;

namespace {

// A folder of this run's own, removed at the end.
struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    path = fs::temp_directory_path() / ("mq-main-window-" + std::to_string(mq::platform::currentProcessId()));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// The account state the pictures are taken in: the shell and the composition root follow it.
class ScriptedAuthentication final : public mq::IShellAuthentication {
 public:
  mq::AuthenticationSnapshot snapshot() const override { return current; }
  mq::ObserverConnection addObserver(std::weak_ptr<mq::IAuthenticationStateObserver> observer) override {
    return observers.add(std::move(observer));
  }
  void retrySessionRestore() override {}
  void reportBrowserAuthenticationStage(mq::BrowserAuthenticationStage) override {}
  void publish(mq::AuthenticationState state) {
    current = {};
    current.state = state;
    if (state == mq::AuthenticationState::signedIn) {
      mq::AccountProfile profile;
      profile.userId = "user_render";
      profile.firstName = "Ada";
      profile.lastName = "Lovelace";
      current.profile = profile;
      current.accountId = "user_render";
    }
    observers.notify(&mq::IAuthenticationStateObserver::onAuthenticationStateChanged, current);
  }
  void publish(const mq::AuthenticationSnapshot& snapshot) {
    current = snapshot;
    observers.notify(&mq::IAuthenticationStateObserver::onAuthenticationStateChanged, current);
  }
  mq::AuthenticationSnapshot current;
  mq::ObserverList<mq::IAuthenticationStateObserver> observers;
};

// A returning user's welcome back: onboarding in that phase, its command refused here (the
// picture shows the page before the user continues).
class WelcomeBackOnboarding final : public mq::IOnboardingStateSource, public mq::IOnboardingCommands {
 public:
  mq::OnboardingState state() const override { return {2, 0}; }
  mq::ObserverConnection addObserver(std::weak_ptr<mq::IOnboardingStateObserver>) override { return {}; }
  // The picture is drawn without a click: no command is ever given.
  void returnToWelcomeBack() override {}
  void leaveWelcomeBack() override {}
  void advance(std::int32_t) override {}
  void goBack(std::int32_t) override {}
  void selectHotkey(const mq::RecordingShortcut&) override {}
  void finishDictationPractice(std::string) override {}
  void finishEditingPractice(std::string) override {}
  void complete(std::unique_ptr<mq::IOnboardingCommandCallback>) override {}
  void replay(std::unique_ptr<mq::IOnboardingCommandCallback>) override {}
};

// The main window's content for a returning user, in the shell's own window in place of its root
// window's content while it is drawn.
void drawWelcomeBack(mq::NativeShellApplication& app, winui::DispatcherQueueTestControl& queue,
                     const std::function<void(const std::string&)>& drawAll, const fs::path& strings) {
  if (!app.state().rootWindow) throw std::runtime_error("the shell made no root window");
  ScriptedAuthentication account;
  account.publish(mq::AuthenticationState::signedIn);
  account.current.profile->email = "ada@example.com";
  WelcomeBackOnboarding onboarding;
  mq::JsonStringLocalizer localizer(strings);
  mq::ControllerAuthenticationPageCommands commands(nullptr);
  mq::RootWindowView::Services services;
  services.model = mq::RootWindowViewModel::create(account, onboarding, localizer, nullptr);
  services.makeAuthenticationModel = [&] {
    return mq::AuthenticationViewModel::create(account, commands, onboarding, onboarding, localizer);
  };
  auto view = mq::RootWindowView::create(std::move(services));
  auto& viewport = app.state().rootViewport;
  if (!viewport) throw std::runtime_error("the shell made no viewport for its root window");
  const auto shellElement = viewport->content();
  viewport->setContent(std::static_pointer_cast<winui::Object>(view->root()));
  queue.runUntilIdle();
  drawAll("main-window-welcome-back");
  viewport->setContent(shellElement);
  view->close();
  queue.runUntilIdle();
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_main_window_render",
                                                              .usage = "usage: mq_main_window_render <folder>\n",
                                                              .minPlain = 1,
                                                              .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const fs::path out = arguments.plain[0];
    fs::create_directories(out);
    const fs::path programFolder = fs::absolute(argv[0]).parent_path();
    ScratchFolder scratch;
    // Settings, data and registry of this run stay in the scratch folder; no launcher hand-off.
    mq::platform::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (scratch.path / "config").string());
    mq::platform::ScopedEnvironmentVariable data("XDG_DATA_HOME", (scratch.path / "local").string());
    mq::platform::ScopedEnvironmentVariable registry("MURMURQUILL_REGISTRY_ROOT", (scratch.path / "registry").string());
    mq::platform::ScopedEnvironmentVariable pipe("MURMURQUILL_LAUNCHER_PIPE", std::nullopt);
    mq::platform::ScopedEnvironmentVariable job("MURMURQUILL_RUNTIME_JOB", std::nullopt);

    auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
    winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());

    mq::NativeShellOptions options;
    options.stateRoot = scratch.path / "state";
    fs::create_directories(options.stateRoot);
    options.stringsFile = programFolder / "localization" / "en-US.json";
    options.authAssets = scratch.path / "auth";
    options.widgetAssets = programFolder / "widget-renderer";
    options.dataDirectory = scratch.path / "data";
    options.credentialProfile = scratch.path / "credentials";
    options.systemRuntime = true;

    mq::NativeShellApplicationHooks hooks;
    hooks.createAnalytics = [] { return std::make_shared<mq::NullMetrics>(); };
    hooks.createFeatureFlagProvider = [](const mq::FlagProjectConfiguration&) {
      return std::unique_ptr<mq::IRemoteFlagProvider>();
    };
    hooks.createRootWindow = mq::createShellRootWindow;
    auto authentication = std::make_shared<ScriptedAuthentication>();
    hooks.createAuthentication = [authentication] { return authentication; };
    auto app = mq::NativeShellApplication::create(options, nullptr, hooks);
    app->attachToCurrentThread();
    app->onLaunched({});
    queue.runUntilIdle();
    queue.advanceBy(std::chrono::milliseconds(100));  // the first presentation
    auto window = app->mainWindow();
    if (!window || !window->xamlRoot()) throw std::runtime_error("the shell made no main window");

    winui::PictureReport report(out, "mq_main_window_render", std::cout);
    const std::function<void(const std::string&)> drawAll = [&](const std::string& name) {
      for (const auto& theme : winui::pageThemes) {
        app->setRequestedTheme(theme.theme);
        app->setHighContrast(theme.highContrast);
        queue.runUntilIdle();
        for (double scale : {1.0, 2.0}) report.draw(*window->xamlRoot(), name, scale);
      }
    };
    // The window as tiling window managers give it, below its minimum size; then back.
    const auto drawBelowMinimum = [&](const std::string& name) {
      const auto restored = window->appWindow().size();
      for (const auto size : {winui::SizeInt32{640, 720}, winui::SizeInt32{800, 600}}) {
        window->appWindow().resize(size);
        queue.runUntilIdle();
        drawAll(name + "-" + std::to_string(size.width) + "x" + std::to_string(size.height));
      }
      window->appWindow().resize(restored);
      queue.runUntilIdle();
    };
    // The contents in the order a user meets them; the main content with an update ready.
    drawAll("main-window-sign-in-progress");
    authentication->publish(mq::AuthenticationState::signedOut);
    queue.runUntilIdle();
    drawAll("main-window-sign-in");
    drawBelowMinimum("main-window-sign-in");
    // The sign-in page's forms, as the controller's snapshots move it.
    mq::AuthenticationSnapshot page;
    page.state = mq::AuthenticationState::signedOut;
    page.operation = mq::AuthenticationOperation::resolveEmailAuthRoute;
    page.pendingEmail = "ada@example.com";
    page.emailRoute = mq::EmailAuthRoute::existingAccount;
    authentication->publish(page);
    queue.runUntilIdle();
    drawAll("main-window-sign-in-password");
    authentication->publish(mq::AuthenticationState::signedOut);
    page.emailRoute = mq::EmailAuthRoute::newAccount;
    authentication->publish(page);
    page.state = mq::AuthenticationState::failed;
    page.operation = mq::AuthenticationOperation::signUpWithEmail;
    page.emailRoute.reset();
    page.error = mq::AuthenticationFailure::passwordCompromised;
    authentication->publish(page);
    queue.runUntilIdle();
    drawAll("main-window-sign-up-error");
    page.state = mq::AuthenticationState::awaitingInput;
    page.error.reset();
    page.challenge = mq::AuthenticationChallenge::emailCode;
    page.codePurpose = mq::EmailCodePurpose::signUp;
    authentication->publish(page);
    queue.runUntilIdle();
    drawAll("main-window-verification");
    drawWelcomeBack(*app, queue, drawAll, options.stringsFile);
    authentication->publish(mq::AuthenticationState::signedIn);
    queue.runUntilIdle();
    queue.advanceBy(std::chrono::milliseconds(100));
    // The drawn account is new, so onboarding leads first: its steps are walked as the onboarding
    // page would, until the main content shows.
    const auto onboardingBound = mq::platform::realSteadyNow() + std::chrono::seconds(30);
    while (app->state().rootWindow && app->state().rootWindow->contentKind() != mq::RootContentKind::main &&
           mq::platform::realSteadyNow() < onboardingBound) {
      if (mq::NativeApplication* application = app->state().application();
          application && application->onboardingState().state() == mq::OnboardingState{3, 0}) {
        auto& onboarding = application->onboardingCommands();
        onboarding.selectHotkey(mq::RecordingShortcut{{{0x38, 1, 0}}});
        onboarding.advance(1);
        onboarding.finishDictationPractice("render");
        onboarding.finishEditingPractice("render");
        onboarding.complete(nullptr);
      }
      if (queue.runUntilIdle() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      queue.advanceBy(std::chrono::milliseconds(10));
    }
    if (auto& root = app->state().rootWindow) root->setApplicationUpdateState("readyToInstall");
    queue.runUntilIdle();
    if (!app->state().rootWindow || app->state().rootWindow->contentKind() != mq::RootContentKind::main) {
      throw std::runtime_error("the signed-in content did not show");
    }
    drawAll("main-window-main");
    drawBelowMinimum("main-window-main");
    // Tiled short, down to a strip: the tabs and the account button stay in the part the window
    // shows, also with the window's viewport scrolled to the content's foot.
    {
      const auto restored = window->appWindow().size();
      for (const auto size : {winui::SizeInt32{800, 400}, winui::SizeInt32{640, 220}}) {
        window->appWindow().resize(size);
        queue.runUntilIdle();
        const std::string name = "main-window-main-short-" + std::to_string(size.width) + "x" + std::to_string(size.height);
        drawAll(name);
        if (auto& viewport = app->state().rootViewport) {
          viewport->changeView(0, viewport->scrollableHeight());
          queue.runUntilIdle();
          drawAll(name + "-scrolled");
          viewport->changeView(0, 0);
        }
      }
      window->appWindow().resize(restored);
      queue.runUntilIdle();
    }
    // An update whose staged files were damaged at installation: ready again, and said why.
    if (auto& root = app->state().rootWindow) root->setApplicationUpdateDownloadingAgain(true);
    queue.runUntilIdle();
    drawAll("main-window-update-downloaded-again");
    if (auto& root = app->state().rootWindow) root->setApplicationUpdateDownloadingAgain(false);
    queue.runUntilIdle();

    // The two update dialogs over the main content, the start-failed one with its download.
    const auto closeDialog = [&] {
      if (auto& dialog = app->state().updateDialog) dialog->hide();
      queue.runUntilIdle();
      queue.advanceBy(std::chrono::seconds(1));  // its closing transition
    };
    app->promptUpdateBlocked();
    queue.runUntilIdle();
    if (!app->state().updateDialog) throw std::runtime_error("the update-blocked dialog did not open");
    drawAll("main-window-update-blocked");
    closeDialog();
    app->state().installerUrl = "https://" + mq::loadServiceSettings(options.environment).downloadHost +
                                "/windows-launcher-prod-x64/MurmurQuill-Setup.exe";
    app->promptUpdateStartFailed();
    queue.runUntilIdle();
    if (!app->state().updateDialog || app->state().updateDialog->secondaryButtonText().empty()) {
      throw std::runtime_error("the start-failed dialog did not open with its download");
    }
    drawAll("main-window-update-start-failed");
    closeDialog();
    app->exit();
    queue.runUntilIdle();
    app->releaseServices();
    app.reset();
    queue.runUntilIdle();

    // The authentication-only window: the sign-in validation page with the host inside it. No
    // page is served, so the picture shows the page while its host is not ready.
    mq::platform::webview::ScopedWebViewRuntime browser;
    mq::NativeShellOptions authOptions;
    authOptions.stateRoot = scratch.path / "auth-state";
    fs::create_directories(authOptions.stateRoot);
    authOptions.stringsFile = options.stringsFile;
    authOptions.authAssets = scratch.path / "auth";
    authOptions.credentialProfile = scratch.path / "auth-credentials";
    authOptions.systemRuntime = true;
    authOptions.smoke = true;
    auto authApp = mq::NativeShellApplication::create(authOptions, nullptr, {});
    authApp->attachToCurrentThread();
    authApp->onLaunched({});
    queue.runUntilIdle();
    auto authWindow = authApp->mainWindow();
    if (!authWindow || !authApp->state().authOnlyPage) throw std::runtime_error("the authentication page did not open");
    for (const auto& theme : winui::pageThemes) {
      authApp->setRequestedTheme(theme.theme);
      authApp->setHighContrast(theme.highContrast);
      queue.runUntilIdle();
      for (double scale : {1.0, 2.0}) report.draw(*authWindow->xamlRoot(), "authentication-window", scale);
    }
    report.write();
    authApp->exit();
    queue.runUntilIdle();
    authApp->releaseServices();
    authApp.reset();
    queue.runUntilIdle();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_main_window_render: " << e.what() << "\n";
    return 1;
  }
}
