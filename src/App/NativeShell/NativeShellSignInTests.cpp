// The real run's sign-in path end to end inside the shell: the shell's own authentication host
// with a page peer that holds a session, the composition root's authentication controller
// restoring it once flags are prepared, the signed-in runtime taking its token through the page,
// and the published states in the diagnostic log.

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
#include "App/NativeShell/AuthCallbackForwarding.h"
#include "App/NativeShell/Auth/BusinessTokenClaims.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "App/NativeShell/NativeShellApplication.h"
#include "App/NativeShell/NativeShellApplicationState.h"
#include "App/NativeShell/NativeShellEvents.h"
#include "App/NativeShell/NativeShellOptions.h"
#include "App/NativeShell/ShellRootWindow.h"
#include "App/NativeShell/ToneShareLink.h"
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

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The real time after which a wait of these tests gives up: a hang guard, as the browser sign-in
// end-to-end tests have, never what a test checks.
constexpr auto signInHungLimit = std::chrono::seconds(60);

class SignInLogLines final : public testing::CollectedDiagnosticLines {
 public:
  // The numbers of the "stage=authentication_state" lines, in order.
  std::vector<int> authenticationStates() const {
    std::vector<int> out;
    for (const auto& line : lines()) {
      const auto at = line.find("stage=authentication_state state=");
      if (at != std::string::npos) out.push_back(std::stoi(line.substr(at + 33)));
    }
    return out;
  }
};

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
          AuthPagePeer::Options page;
          page.answer = [this](const std::string& operation, const json& params, std::uint64_t) {
            return answer(operation, params);
          };
          auto peer = std::make_shared<AuthPagePeer>(std::move(page));
          std::lock_guard lock(mutex);
          peers.push_back(peer);
          return peer;
        }) {
    fs::create_directories(temp / "widget");
    std::ofstream(temp / "widget" / "index.html") << "<!doctype html>";
    std::ofstream(temp / "en-US.json") << R"({"Tray_Show":"Show","Tray_Exit":"Exit","About_Title":"About"})";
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
      const double now = static_cast<double>(platform::systemTimeMs()) / 1000.0;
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
      const std::string token = platform::crypto::encodeBase64Url(json{{"alg", "RS256"}, {"typ", "JWT"}}.dump()) + "." +
                                platform::crypto::encodeBase64Url(claims.dump()) + ".c2lnbmF0dXJl";
      issuedToken = token;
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
  std::vector<std::string> answered() {
    std::lock_guard lock(mutex);
    return operations;
  }

  void launch() {
    NativeShellApplicationHooks hooks;
    hooks.createAnalytics = [this] { return metrics; };
    hooks.createFeatureFlagProvider = [this](const FlagProjectConfiguration&) -> std::unique_ptr<IRemoteFlagProvider> {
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
    if (!application || application->onboardingState().state() != OnboardingState{3, 0}) return false;
    auto& commands = application->onboardingCommands();
    commands.selectHotkey(RecordingShortcut{{{0x38, 1, 0}}});
    commands.advance(1);
    commands.finishDictationPractice("practice");
    commands.finishEditingPractice("practice");
    commands.complete(nullptr);
    return true;
  }

  template <class Predicate>
  bool pumpUntil(Predicate done) {
    const auto deadline = platform::realSteadyNow() + signInHungLimit;
    const auto messages = platform::winmsg::MessageQueue::forCurrentThread();
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      if (queue.runUntilIdle() + messages->dispatchPending() == 0) std::this_thread::yield();
    }
    return true;
  }

  AuthenticationController* authentication() {
    NativeApplication* application = app ? app->state().application() : nullptr;
    return application ? application->authenticationController() : nullptr;
  }
  AuthenticatedRuntimeState runtimeState() {
    NativeApplication* application = app->state().application();
    return application->authenticatedRuntimeCoordinator()->state();
  }

  platform::testing::TempFolder temp;
  testing::CredentialTestEnvironment credentials{temp / "user-keys"};
  platform::ScopedEnvironmentVariable config, data, registry, pipe;
  platform::winui::DispatcherQueueController controller;
  platform::winui::DispatcherQueueTestControl queue;
  platform::winmsg::NativeWindowsTestControl desktop;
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

TEST_F(NativeShellSignInTest, RestoresThePagesSessionAtStartAndRunsThatAccountsRuntimeOnThePagesToken) {
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedIn; }))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, "user_dev");
  // The shell reads the same state as the composition root.
  EXPECT_EQ(app->state().authentication->snapshot().accountId, "user_dev");
  ASSERT_TRUE(pumpUntil([&] { return runtimeState() == AuthenticatedRuntimeState::running; }));
  EXPECT_EQ(app->state().application()->authenticatedAccountId(), "user_dev");

  // The runtime's backend client asks the host for its bearer token; the host has the page issue
  // the business token of the restored session.
  ASSERT_TRUE(pumpUntil([&] {
    const auto done = answered();
    return std::find(done.begin(), done.end(), "issueBusinessToken") != done.end();
  }));
  const auto done = answered();
  EXPECT_EQ(std::count(done.begin(), done.end(), "restoreSession"), 1);

  ASSERT_FALSE(issuedTokenText().empty());
  // Each published state is in the log by its number, never with the account or the token.
  EXPECT_EQ(log->authenticationStates(), (std::vector<int>{0, 5}));
  for (const auto& line : log->lines()) {
    if (line.find("stage=authentication_state") == std::string::npos) continue;
    EXPECT_EQ(line.find("user_dev"), std::string::npos) << line;
    EXPECT_EQ(line.find(issuedTokenText()), std::string::npos) << line;
  }

  // Signing out through the page stops the runtime.
  authentication()->signOut();
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));
  ASSERT_TRUE(pumpUntil([&] { return runtimeState() == AuthenticatedRuntimeState::stopped; }));
  EXPECT_EQ(log->authenticationStates(), (std::vector<int>{0, 5, 4, 1}));
}

// The real run's page: the default page of the program, against the sign-in stand-in with the
// development account a local run names. Nothing is stored yet, so the page signs that account in;
// the runtime's token is the business token the stand-in minted for it.
// The root window through the shell: the sign-in page while nobody is signed in, the main content
// with its sidebar once the runtime runs, the account menu and the widget's navigation requests,
// and a new main content after a sign-out and a new sign-in.
TEST_F(NativeShellSignInTest, TheRootWindowFollowsTheSignInAndRebuildsTheMainContent) {
  restoreSignedIn = false;
  withRootWindow = true;
  launch();
  ASSERT_NE(authentication(), nullptr) << [&] {
    std::string text;
    for (const auto& line : log->lines()) text += line + "\n";
    return text;
  }();
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->content(), RootWindowContent::Authentication);
  EXPECT_EQ(app->state().rootWindow->contentKind(), RootContentKind::signIn);
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return app->presented();
  }));
  std::ifstream presentationFile(options.stateRoot / "startup-presentation.json");
  const json presentation = json::parse(presentationFile, nullptr, false);
  EXPECT_EQ(presentation.value("destination", ""), "Authentication") << presentation.dump();
  // Messages before the signed-in content exists do nothing.
  app->state().rootWindow->handleApplicationMessage("application.openDictionary", json::object());

  restoreSignedIn = true;
  authentication()->signInWithPassword({"dev@example.com", SensitiveString(std::string("pw"))});
  // The account has not finished onboarding: the root window shows onboarding until it has.
  ASSERT_TRUE(pumpUntil([&] { return app->state().rootWindow->contentKind() == RootContentKind::onboarding; }));
  EXPECT_EQ(view->mainView(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return view->onboardingView() != nullptr; }))
      << "the onboarding page replaces the placeholder";
  {
    auto shown = view->parts().pageHost->content().get<std::shared_ptr<platform::winui::Object>>();
    EXPECT_EQ(shown, std::static_pointer_cast<platform::winui::Object>(view->onboardingView()->root()));
    EXPECT_EQ(view->onboardingView()->currentState().step, 0);
  }
  EXPECT_TRUE(finishOnboardingWhenShown());
  ASSERT_TRUE(pumpUntil([&] { return view->mainView() != nullptr; }))
      << "state " << static_cast<int>(authentication()->snapshot().state) << " runtime "
      << static_cast<int>(runtimeState());
  EXPECT_EQ(app->state().rootWindow->contentKind(), RootContentKind::main);
  MainView& main = *view->mainView();
  // Settings shows over both columns; every other page in the page area.
  const auto pageName = [&main] {
    auto page = main.parts().cover ? std::dynamic_pointer_cast<platform::winui::FrameworkElement>(main.parts().cover)
                                   : std::dynamic_pointer_cast<platform::winui::FrameworkElement>(
                                         main.parts().pageHost->content().get<std::shared_ptr<platform::winui::Object>>());
    return page ? page->name() : std::u16string();
  };
  EXPECT_EQ(pageName(), u"HomePage") << "the signed-in runtime's Home page";
  const std::vector<std::u16string> pages = {u"HomePage", u"DictionaryPage", u"TonePage"};
  ASSERT_EQ(main.parts().tabs.size(), pages.size());
  for (std::size_t n = pages.size(); n-- > 0;) {
    main.parts().tabs[n].button->invoke();
    EXPECT_EQ(pageName(), pages[n]);
  }
  main.parts().account->invoke();
  ASSERT_TRUE(main.parts().accountMenu);
  // The runtime's account menu: the account's e-mail first, then the secondary actions.
  const auto menuItem = [&main](std::u16string_view id) -> std::shared_ptr<platform::winui::MenuFlyoutItem> {
    for (const auto& base : main.parts().accountMenu->items()) {
      auto item = std::dynamic_pointer_cast<platform::winui::MenuFlyoutItem>(base);
      if (item && item->tag().holds<std::u16string>() && item->tag().get<std::u16string>() == id) return item;
    }
    return nullptr;
  };
  ASSERT_TRUE(menuItem(u"identity"));
  ASSERT_TRUE(menuItem(u"signOut"));
  auto settings = menuItem(u"0");
  ASSERT_TRUE(settings);
  settings->invoke();
  EXPECT_EQ(pageName(), u"SettingsPage") << "the real Settings page";
  ASSERT_NE(main.settingsPage(), nullptr);
  // The System and Profile sections are the runtime's real pages.
  for (const auto& [tab, sectionName] : {std::pair{SettingsTab::system, u"SystemSettingsPage"},
                                         std::pair{SettingsTab::profile, u"ProfileSettingsPage"}}) {
    for (const auto& entry : main.settingsPage()->navigationEntries()) {
      if (entry.tab == tab) entry.button.button->invoke();
    }
    ASSERT_NE(main.settingsPage()->sectionPage(), nullptr);
    auto section =
        std::dynamic_pointer_cast<platform::winui::FrameworkElement>(main.settingsPage()->sectionPage()->root());
    ASSERT_TRUE(section);
    EXPECT_EQ(section->name(), sectionName);
  }
  // The tray's About command: one window while it is open, themed like the main window.
  {
    auto content = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(app->mainWindow()->content());
    ASSERT_TRUE(content);
    content->setRequestedTheme(platform::winui::ElementTheme::Dark);
    app->state().events->openAbout();
    AboutWindowView* about = app->state().aboutWindow.get();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->window().isVisible());
    EXPECT_EQ(about->root()->requestedTheme(), platform::winui::ElementTheme::Dark);
    content->setRequestedTheme(platform::winui::ElementTheme::Light);
    app->state().events->openAbout();
    EXPECT_EQ(app->state().aboutWindow.get(), about) << "still one window";
    EXPECT_EQ(about->root()->requestedTheme(), platform::winui::ElementTheme::Light);
    about->window().close();
    app->state().events->openAbout();
    ASSERT_NE(app->state().aboutWindow, nullptr);
    EXPECT_FALSE(app->state().aboutWindow->isClosed()) << "a closed window is replaced by a new one";
    content->setRequestedTheme(platform::winui::ElementTheme::Default);
  }
  {
    // General is the real section over the account's services: a preset chosen in the first
    // shortcut row is the stored dictation shortcut.
    for (const auto& entry : main.settingsPage()->navigationEntries()) {
      if (entry.tab == SettingsTab::general) entry.button.button->invoke();
    }
    auto* general = dynamic_cast<GeneralSettingsView*>(main.settingsPage()->sectionPage());
    ASSERT_NE(general, nullptr);
    const auto& rows = general->hotkeyFeature(SettingsHotkeyFeature::dictation).rows;
    std::int32_t rightCtrl = -1;
    std::u16string labels;
    ASSERT_TRUE(pumpUntil([&] {
      queue.runUntilIdle();
      if (rows.empty()) return false;
      labels.clear();
      const auto& items = rows.front()->comboBox->items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto item = items[i].get<std::shared_ptr<platform::winui::ComboBoxItem>>();
        if (!item) continue;
        labels += item->content().get<std::u16string>() + u"|";
        if (item->tag().get<std::u16string>() == u"3") rightCtrl = static_cast<std::int32_t>(i);  // right Ctrl
      }
      return rightCtrl >= 0;
    })) << platform::utf16ToUtf8(labels).value_or("");
    const auto& row = *rows.front();
    row.comboBox->setSelectedIndex(rightCtrl);
    auto* preferences = app->state().application()->localPreferencesService();
    ASSERT_TRUE(pumpUntil([&] {
      queue.runUntilIdle();
      const auto stored = preferences->value("recording.hotkeys");
      return stored && std::any_cast<RecordingHotkeyConfiguration>(*stored).dictation ==
                           std::vector{RecordingShortcut{{RecordingShortcutInput{0x1D, 1, 0}}}};
    }));
    // The widget's microphone request opens the section with its dialog.
    app->state().rootWindow->handleApplicationMessage("application.openMicrophoneSettings",
                                                      json{{"openSelector", true}});
    ASSERT_TRUE(pumpUntil([&] {
      queue.runUntilIdle();
      return general->dialogKind() == GeneralSettingsView::DialogKind::microphone;
    }));
  }
  main.settingsPage()->backButton()->invoke();
  EXPECT_EQ(pageName(), u"HomePage") << "back to the page Settings was opened from";
  // Leaving Settings closed the microphone dialog; its closing transition ends on the queue's
  // clock, and until then it is the window's one open dialog.
  queue.advanceBy(std::chrono::milliseconds(200));
  queue.runUntilIdle();
  EXPECT_EQ(platform::winui::ContentDialog::openDialog(*main.parts().account->xamlRoot()), nullptr);
  app->state().rootWindow->handleApplicationMessage("application.openSettings", json{{"focusClipboard", true}});
  ASSERT_NE(main.settingsPage(), nullptr);
  EXPECT_EQ(main.settingsPage()->shownTab(), SettingsTab::clipboard);
  EXPECT_NE(dynamic_cast<ClipboardSettingsView*>(main.settingsPage()->sectionPage()), nullptr)
      << "the runtime's Clipboard page";
  for (const auto& entry : main.settingsPage()->navigationEntries()) {
    if (entry.tab == SettingsTab::privacyData) entry.button.button->invoke();
  }
  EXPECT_NE(dynamic_cast<PrivacySettingsView*>(main.settingsPage()->sectionPage()), nullptr)
      << "the runtime's Privacy and data page";
  app->state().rootWindow->handleApplicationMessage("application.openDictionary", json::object());
  EXPECT_EQ(pageName(), u"DictionaryPage");
  // The account's tone session takes requests: the widget's tone request opens the Tone page.
  ASSERT_NE(app->state().application()->toneDataSession(), nullptr);
  app->state().rootWindow->handleApplicationMessage("application.openTone", json::object());
  EXPECT_EQ(pageName(), u"TonePage");
  app->state().rootWindow->handleApplicationMessage("application.openDictionary", json::object());
  EXPECT_THROW(app->state().rootWindow->handleApplicationMessage("application.openHistory", json::array()),
               json::type_error);
  EXPECT_EQ(pageName(), u"DictionaryPage");
  // The history opens on a recording as the real history page; its back button returns Home.
  app->state().rootWindow->handleApplicationMessage("application.openHistory", json{{"audioId", "none-yet"}});
  EXPECT_EQ(pageName(), u"HistoryPage");
  ASSERT_NE(main.historyPage(), nullptr);
  main.historyPage()->backButton()->invoke();
  EXPECT_EQ(pageName(), u"HomePage");

  // The runtime's content released and changed, as the shell hears it: a new main content.
  app->state().events->onRuntimeContentReleased();
  EXPECT_EQ(view->mainView(), nullptr);
  EXPECT_FALSE(app->state().rootWindow->isContentReady());
  app->state().events->onRuntimeContentChanged();
  ASSERT_NE(view->mainView(), nullptr);
  EXPECT_EQ(view->mainModel()->state().selectedTab, MainTab::Home) << "a new main content starts at Home";

  // Signing out from the account menu, behind its confirmation.
  {
    MainView& renewed = *view->mainView();
    renewed.parts().account->invoke();
    ASSERT_TRUE(renewed.parts().accountMenu);
    std::shared_ptr<platform::winui::MenuFlyoutItem> signOutItem;
    for (const auto& base : renewed.parts().accountMenu->items()) {
      auto item = std::dynamic_pointer_cast<platform::winui::MenuFlyoutItem>(base);
      if (item && item->tag().holds<std::u16string>() && item->tag().get<std::u16string>() == u"signOut") {
        signOutItem = item;
      }
    }
    ASSERT_TRUE(signOutItem);
    signOutItem->invoke();
    queue.runUntilIdle();
    auto dialog = platform::winui::ContentDialog::openDialog(*renewed.parts().account->xamlRoot());
    ASSERT_TRUE(dialog) << "the sign-out asks first";
    EXPECT_EQ(authentication()->snapshot().state, AuthenticationState::signedIn);
    auto confirm = winUI::findTemplatePart<platform::winui::Button>(dialog, u"PrimaryButton");
    ASSERT_TRUE(confirm);
    confirm->invoke();
  }
  ASSERT_TRUE(pumpUntil([&] { return runtimeState() == AuthenticatedRuntimeState::stopped; }));
  ASSERT_TRUE(pumpUntil([&] { return view->content() == RootWindowContent::Authentication; }));
  EXPECT_EQ(view->mainView(), nullptr);
  EXPECT_EQ(authentication()->snapshot().state, AuthenticationState::signedOut);
}

TEST_F(NativeShellSignInTest, TheDefaultPageSignsInTheDevelopmentAccountAtTheSignInStandIn) {
  testing::SignInServiceRig service;
  const std::string userId = service.service->addAccount("dev@murmurquill.local", "murmurquill-dev");
  platform::ScopedEnvironmentVariable email("MURMURQUILL_DEV_EMAIL", std::string("dev@murmurquill.local"));
  platform::ScopedEnvironmentVariable password("MURMURQUILL_DEV_PASSWORD", std::string("murmurquill-dev"));
  installDefaultAuthPage("test");
  EXPECT_FALSE(platform::environmentVariable("MURMURQUILL_DEV_PASSWORD")) << "no child process inherits it";

  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedIn; }))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);
  ASSERT_TRUE(pumpUntil([&] { return runtimeState() == AuthenticatedRuntimeState::running; }));
  const auto minted = [&] {
    for (const auto& request : service.service->requests()) {
      if (request.path.ends_with("/tokens/murmurquill-api-test-v1")) return true;
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil(minted)) << "the runtime's token call reached the stand-in through the host and the page";
  EXPECT_EQ(log->authenticationStates().back(), 5);
  for (const auto& line : log->lines()) {
    for (const std::string& secret : {std::string("murmurquill-dev"), std::string("ctok_"), std::string("eyJ")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// Through the sign-in page itself, against the page peer and the sign-in stand-in: a new user
// signs up with the code the stand-in e-mails (its log shows it), signs out and signs in again
// with the password; an account with a second factor verifies its e-mailed code. Each ends on the
// main content.
TEST_F(NativeShellSignInTest, TheSignInPageSignsUpWithAnEmailedCodeSignsInAgainAndPassesASecondFactor) {
  testing::SignInServiceRig service;
  const std::string guarded =
      service.service->addAccount("guarded@murmurquill.local", "guarded-password", "Grace", "Hopper");
  service.service->requireSecondFactor("guarded@murmurquill.local");
  installDefaultAuthPage("test");
  withRootWindow = true;
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));
  RootWindowView* root = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(root, nullptr);
  const auto page = [&] { return root->authenticationView(); };
  const auto signedOutPage = [&] {
    return page() != nullptr && authentication()->snapshot().state == AuthenticationState::signedOut &&
           page()->state().route == AuthenticationRoute::emailEntry;
  };
  const auto onRoute = [&](AuthenticationRoute route) {
    return pumpUntil([&] { return page() != nullptr && page()->state().route == route; });
  };
  const auto submitEmail = [&](const std::u16string& email) {
    page()->parts().emailBox->setText(email);
    page()->parts().primaryButton->invoke();
  };
  const auto typeCode = [&](const std::string& code) {
    const auto fields = page()->parts().codeFields;
    ASSERT_EQ(fields.size(), code.size());
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->setText(std::u16string(1, code[i]));
    page()->parts().primaryButton->invoke();
  };
  const auto onMainContent = [&] {
    return pumpUntil([&] {
      finishOnboardingWhenShown();
      return root->mainView() != nullptr;
    });
  };
  const auto signOut = [&] {
    authentication()->signOut();
    return pumpUntil(signedOutPage);
  };
  ASSERT_TRUE(pumpUntil(signedOutPage));

  submitEmail(u"new@murmurquill.local");
  ASSERT_TRUE(onRoute(AuthenticationRoute::signUp));
  page()->parts().passwordBox->setPassword(u"new-password");
  page()->parts().fullNameBox->setText(u"Ada Lovelace");
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::verification))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  const auto code = service.service->lastEmailedCode("new@murmurquill.local");
  ASSERT_TRUE(code) << "the stand-in e-mailed a code";
  typeCode(*code);
  ASSERT_TRUE(onMainContent()) << "state " << static_cast<int>(authentication()->snapshot().state);
  const auto created = authentication()->snapshot().accountId;
  ASSERT_TRUE(created);
  EXPECT_EQ(authentication()->snapshot().profile->email, "new@murmurquill.local");
  authentication()->updateProfile({"Augusta", "King", std::nullopt});
  ASSERT_TRUE(pumpUntil([&] {
    const auto profile = authentication()->snapshot().profile;
    return profile && profile->firstName == "Augusta" && !authentication()->snapshot().profileUpdateInProgress;
  })) << "the new names reach the stand-in and come back";
  EXPECT_EQ(authentication()->snapshot().profile->lastName, "King");

  ASSERT_TRUE(signOut());
  submitEmail(u"new@murmurquill.local");
  ASSERT_TRUE(onRoute(AuthenticationRoute::signIn));
  page()->parts().passwordBox->setPassword(u"new-password");
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onMainContent());
  EXPECT_EQ(authentication()->snapshot().accountId, created) << "the same account again";

  ASSERT_TRUE(signOut());
  submitEmail(u"guarded@murmurquill.local");
  ASSERT_TRUE(onRoute(AuthenticationRoute::signIn));
  page()->parts().passwordBox->setPassword(u"guarded-password");
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::verification));
  EXPECT_EQ(authentication()->snapshot().challenge, AuthenticationChallenge::secondFactor);
  const auto second = service.service->lastEmailedCode("guarded@murmurquill.local");
  ASSERT_TRUE(second);
  typeCode(*second);
  ASSERT_TRUE(onMainContent());
  EXPECT_EQ(authentication()->snapshot().accountId, guarded);
  for (const auto& line : log->lines()) {
    for (const std::string& secret : {std::string("new-password"), std::string("guarded-password"), *code, *second}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// A user who forgot the password resets it on the page with the code the stand-in e-mails, lands
// on the main content, signs out and signs in again with an e-mailed code instead of a password.
TEST_F(NativeShellSignInTest, TheSignInPageResetsAPasswordAndSignsInWithAnEmailedCode) {
  testing::SignInServiceRig service;
  const std::string userId = service.service->addAccount("reset@murmurquill.local", "old-password", "Ada", "Byron");
  installDefaultAuthPage("test");
  withRootWindow = true;
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));
  RootWindowView* root = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(root, nullptr);
  const auto page = [&] { return root->authenticationView(); };
  const auto onRoute = [&](AuthenticationRoute route) {
    return pumpUntil([&] { return page() != nullptr && page()->state().route == route; });
  };
  const auto toSignIn = [&] {
    page()->parts().emailBox->setText(u"reset@murmurquill.local");
    page()->parts().primaryButton->invoke();
    return onRoute(AuthenticationRoute::signIn);
  };
  const auto codeSent = [&](const std::optional<std::string>& before) {
    return pumpUntil([&] { return service.service->lastEmailedCode("reset@murmurquill.local") != before; });
  };
  ASSERT_TRUE(pumpUntil([&] { return page() != nullptr; }));

  ASSERT_TRUE(toSignIn());
  queue.runUntilIdle();
  page()->parts().forgotPasswordLink->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::passwordResetRequest));
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::verification));
  ASSERT_TRUE(codeSent(std::nullopt));
  const std::string resetCode = *service.service->lastEmailedCode("reset@murmurquill.local");
  const auto fields = page()->parts().codeFields;
  ASSERT_EQ(fields.size(), 6u);
  // The request's answer may still be on its way; the code is sent once the form is ready for it.
  ASSERT_TRUE(pumpUntil([&] { return page()->state().canSubmit && !page()->state().busy; }));
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->setText(std::u16string(1, resetCode[i]));
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::newPassword))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  page()->parts().passwordBox->setPassword(u"brand-new-password");
  page()->parts().confirmPasswordBox->setPassword(u"brand-new-password");
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return root->mainView() != nullptr;
  })) << "state "
      << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);

  authentication()->signOut();
  ASSERT_TRUE(pumpUntil([&] {
    return page() != nullptr && authentication()->snapshot().state == AuthenticationState::signedOut &&
           page()->state().route == AuthenticationRoute::emailEntry;
  }));
  ASSERT_TRUE(toSignIn());
  page()->parts().secondaryLinks.back()->invoke();  // use a code instead
  ASSERT_TRUE(codeSent(resetCode));
  ASSERT_TRUE(pumpUntil([&] { return page()->state().canSubmit; }));
  const std::string signInCode = *service.service->lastEmailedCode("reset@murmurquill.local");
  const std::u16string typedCode = platform::utf8ToUtf16OrThrow(signInCode);
  ASSERT_EQ(page()->parts().emailCodeFields.size(), typedCode.size());
  for (std::size_t i = 0; i < typedCode.size(); ++i)
    page()->parts().emailCodeFields[i]->setText(std::u16string(1, typedCode[i]));
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return root->mainView() != nullptr;
  })) << "state "
      << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);
}

// A second start of the program with the callback address on its command line: it hands the
// address to the running instance's activation window, as the program's entry does.
TEST(NativeShellSignInChild, DISABLED_SecondStartHandsTheCallbackOver) {
  const auto root = platform::environmentVariable("MQ_TEST_STATE_ROOT");
  const auto link = platform::environmentVariable("MQ_TEST_CALLBACK");
  ASSERT_TRUE(root && link);
  ASSERT_TRUE(forwardNativeAuthCallback(*root, "test", platform::utf8ToUtf16(*link).value()));
}

// The Google button with the flag off (its default): the legacy sign-in leaves through the
// user's browser, the provider sends the browser back to the application's callback address, a
// second start of the program hands that address to this instance, and the controller ends signed
// in with that account through the page and the sign-in stand-in.
TEST_F(NativeShellSignInTest, GoogleSignInReturnsThroughTheCallbackThatASecondStartHandsOver) {
  testing::BrowserSignInStandIns world;
  const std::string userId = world.signIn->addAccount("g@murmurquill.local", "unused-password", "Grace", "Hopper");
  world.signIn->setGoogleAccount("g@murmurquill.local");
  installDefaultAuthPage("test");
  withRootWindow = true;
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }))
      << "state " << static_cast<int>(authentication()->snapshot().state);

  // The user presses the sign-in page's Google button.
  RootWindowView* root = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(
      pumpUntil([&] { return root->authenticationView() && root->authenticationView()->parts().googleButton; }));
  root->authenticationView()->parts().googleButton->invoke();
  ASSERT_TRUE(pumpUntil([&] { return world.opened().size() == 1; }));
  EXPECT_EQ(authentication()->snapshot().operation, AuthenticationOperation::signInWithGoogle);
  const auto provider = testing::BrowserSignInStandIns::visit(u"GET", world.opened()[0]);
  ASSERT_EQ(provider.status, 302u);
  ASSERT_TRUE(provider.location.starts_with("murmurquill://auth/?code=")) << provider.location;

  platform::testing::ChildProcess second(
      "NativeShellSignInChild.DISABLED_SecondStartHandsTheCallbackOver",
      {{"MQ_TEST_STATE_ROOT", options.stateRoot.string()}, {"MQ_TEST_CALLBACK", provider.location}});
  auto exited = std::async(std::launch::async, [&second] { return second.wait(); });
  ASSERT_TRUE(pumpUntil([&] { return exited.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(exited.get(), 0) << "the running instance took the callback";

  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedIn; }))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);
  EXPECT_EQ(world.opened().size(), 1u);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return root->mainView() != nullptr;
  })) << "the sign-in ends on the main content";
  bool reported = false;
  for (const auto& event : metrics->events()) {
    if (event.name != "user_signed_in") continue;
    reported = true;
    EXPECT_EQ(std::get<std::string>(event.properties.at("auth_flow")), "legacy_oauth");
    EXPECT_EQ(std::get<std::string>(event.properties.at("auth_method")), "google");
    EXPECT_EQ(std::get<std::string>(event.properties.at("status")), "success");
  }
  EXPECT_TRUE(reported);
  for (const auto& line : log->lines()) {
    for (const std::string& secret : {std::string("oac_"), std::string("ctok_")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// With "windows-desktop-browser-auth" on (a local override), the Google button runs the
// desktop-browser sign-in: the page follows the backend attempt while the user continues in the
// browser, the stages reach the snapshot, and the host commits the session the controller then
// publishes signed in.
TEST_F(NativeShellSignInTest, WithTheFlagOnTheGoogleButtonSignsInThroughTheBackendsDesktopAttempt) {
  fs::create_directories(options.dataDirectory / "FeatureFlags");
  std::ofstream(options.dataDirectory / "FeatureFlags" / "overrides-test.json")
      << R"({"schemaVersion":1,"environmentId":"test","entries":{"windows-desktop-browser-auth":)"
      << R"({"value":true,"compatibilityVersion":1}}})";
  testing::BrowserSignInStandIns world;
  const std::string userId = world.signIn->addAccount("d@murmurquill.local", "unused-password", "Dana", "Scott");
  world.backend->desktopAttempts().setBrowserAccount(userId);
  installDefaultAuthPage("test");
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));

  authentication()->signInWithGoogle();
  ASSERT_TRUE(pumpUntil([&] { return world.opened().size() == 1; }));
  EXPECT_EQ(authentication()->snapshot().operation, AuthenticationOperation::signInWithBrowser);
  ASSERT_TRUE(
      pumpUntil([&] { return authentication()->snapshot().browserStage == BrowserAuthenticationStage::waiting; }));
  ASSERT_EQ(testing::BrowserSignInStandIns::visit(u"POST", world.opened()[0]).status, 200u);

  // The page looks at the attempt once a second; a few seconds are let pass, never so many that
  // the ticket's redemption deadline or other timers come due.
  const auto deadline = platform::realSteadyNow() + signInHungLimit;
  const auto messages = platform::winmsg::MessageQueue::forCurrentThread();
  int seconds = 5;
  int idleTurns = 0;
  while (authentication()->snapshot().state != AuthenticationState::signedIn && platform::realSteadyNow() < deadline) {
    if (queue.runUntilIdle() + messages->dispatchPending() != 0) {
      idleTurns = 0;
    } else if (++idleTurns > 2000 && seconds > 0) {
      queue.advanceBy(std::chrono::seconds(1));
      --seconds;
      idleTurns = 0;
    } else {
      std::this_thread::yield();
    }
  }
  ASSERT_EQ(authentication()->snapshot().state, AuthenticationState::signedIn);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);
  EXPECT_EQ(authentication()->snapshot().browserStage, BrowserAuthenticationStage::exchanging);
  const auto attempts = world.backend->desktopAttempts().attempts();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].status, "acknowledged");
  EXPECT_TRUE(attempts[0].cancelReasons.empty());
  bool reported = false;
  for (const auto& event : metrics->events()) {
    if (event.name != "user_signed_in") continue;
    reported = true;
    EXPECT_EQ(std::get<std::string>(event.properties.at("auth_flow")), "desktop_browser_v2");
    EXPECT_EQ(std::get<std::string>(event.properties.at("auth_method")), "browser");
  }
  EXPECT_TRUE(reported);
}

// The Home page of the signed-in runtime through the shell: its totals and heat map come from
// the account's dictations at the backend stand-in, its newest rows from local history, and a
// dictation saved to history shows up in those rows.
TEST_F(NativeShellSignInTest, TheHomePageShowsTheAccountsTotalsFromTheBackendAndItsNewestRowsFromHistory) {
  testing::BrowserSignInStandIns world;
  platform::ScopedLocaleOverride locale({.locale = "en-US", .timeZone = "UTC", .nowUnixMilliseconds = std::nullopt});
  constexpr std::int64_t dayMs = 86'400'000;
  const auto dayKey = [](std::int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return std::string(text);
  };
  const std::int64_t now = platform::systemTimeMs();
  world.backend->setDictationDays({{dayKey(now), 3, 1200}, {dayKey(now - dayMs), 1, 34}}, {}, "user_dev");
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return view->mainView() != nullptr && view->mainView()->homePage() != nullptr;
  }));
  HomeView& home = *view->mainView()->homePage();
  const auto state = [&home] { return home.model()->uiState(); };

  ASSERT_TRUE(pumpUntil([&] { return state().words.totalWordsText == u"1,234"; }))
      << "words " << platform::utf16ToUtf8(state().words.totalWordsText).value_or("?");
  const HomeUiState shown = state();
  ASSERT_EQ(shown.streak.cells.size(), homeHeatmapDays);
  EXPECT_EQ(shown.streak.cells[181].dayKey, dayKey(now)) << "today closes the heat map";
  EXPECT_EQ(shown.streak.cells[180].dayKey, dayKey(now - dayMs));
  EXPECT_GT(shown.streak.cells[181].level, 0);
  EXPECT_GT(shown.streak.cells[180].level, 0);
  EXPECT_EQ(shown.streak.cells[179].level, 0) << "a day without dictations";
  // The day bars stand for the days' dictations.
  EXPECT_EQ(shown.timeSaved.lastSevenDaysWords[6], 3);
  EXPECT_EQ(shown.timeSaved.lastSevenDaysWords[5], 1);
  // The page draws what its state says.
  ASSERT_TRUE(pumpUntil([&] { return home.parts().words.valueRun->text() == u"1,234"; }));
  EXPECT_TRUE(shown.recent.rows.empty()) << "nothing dictated on this computer yet";

  IHistoryStore* history = app->state().application()->historyStore();
  ASSERT_NE(history, nullptr);
  history->saveEntry(historytest::makeEntry(historytest::recordingId(1), now, u"Dictated through the shell"), nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    const auto rows = state().recent.rows;
    return rows.size() == 1 && rows[0].bodyText == u"Dictated through the shell";
  }));
  ASSERT_TRUE(pumpUntil([&] { return home.parts().recentRows->children().size() > 0; })) << "the row is drawn";
}

// The Notes page as the application composes it: with "windows-notes" on for the account, the main
// window offers Notes, a note typed there is committed and pushed to the backend stand-in when the
// page is left, and coming back shows the same page with the note.
TEST_F(NativeShellSignInTest, WithTheNotesFlagOnTheMainWindowsNotesPageSavesANoteAtTheBackend) {
  testing::BrowserSignInStandIns world;
  flagAnswers = std::make_shared<testing::ScriptedFlagProviderState>();
  updateChannel = "beta";
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  NativeApplication* application = app->state().application();
  ASSERT_NE(application, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    // Every fetch of the account's flags turns Notes on, whether it lands before or after the
    // main content is made.
    while (flagAnswers->count(FlagScope::account) > 0)
      flagAnswers->answer(FlagScope::account,
                          {FlagFetchStatus::complete, FlagFetchFailure::none, {{"windows-notes", true}}});
    finishOnboardingWhenShown();
    return view->mainView() != nullptr && application->isFeatureEnabled("windows-notes");
  }));
  ASSERT_TRUE(application->isFeatureEnabled("windows-notes")) << "fetches " << flagAnswers->fetched.size();
  MainView& main = *view->mainView();
  const auto offersNotes = [&] {
    const auto items = main.model()->state().navigation.items;
    return std::any_of(items.begin(), items.end(), [](const MainNavigationItem& i) { return i.tab == MainTab::Notes; });
  };
  ASSERT_TRUE(pumpUntil(offersNotes)) << "the main window offers Notes once the flag is on";

  main.model()->selectTab(MainTab::Notes);
  ASSERT_TRUE(pumpUntil([&] { return main.notesPage() != nullptr; }));
  notes::NotesView* page = main.notesPage();
  ASSERT_TRUE(page->opened());
  // The store opens on the page's worker; the page hears once it has.
  ASSERT_TRUE(pumpUntil([&] { return page->model().loaded(); }))
      << "the page opened its store in the application's data folder";
  EXPECT_TRUE(fs::exists(options.dataDirectory / "notes.sqlite"));
  platform::winui::RoutedEventArgs click;
  page->parts().newButton->click.invoke(page->parts().newButton, click);
  page->parts().titleBox->setText(u"Errands");
  page->parts().bodyEditor->document()->selection()->typeText(u"post office");
  queue.runUntilIdle();

  page->parts().saveButton->click.invoke(page->parts().saveButton, click);
  ASSERT_TRUE(pumpUntil([&] { return !page->model().listNotes().empty(); })) << "the note was saved";
  const std::string id = page->model().listNotes()[0].id;

  // Leaving the page with the note open commits the edit and pushes it.
  page->openNoteFromCard(*page->model().findNote(id));
  page->parts().bodyEditor->document()->selection()->typeText(u" and bakery");
  queue.runUntilIdle();
  main.model()->selectTab(MainTab::Home);
  ASSERT_TRUE(pumpUntil([&] {
    const auto pushed = world.backend->notes().note(id, "user_dev");
    return pushed && pushed->find("bakery") != std::string::npos;
  })) << "the edit reached the backend";

  main.model()->selectTab(MainTab::Notes);
  queue.runUntilIdle();
  EXPECT_EQ(main.notesPage(), page) << "the page made on first show is shown again";
  ASSERT_EQ(page->rows().size(), 1U);
  EXPECT_EQ(page->rows()[0].title, u"Errands");
}

// The account menu's contact dialog in the real main window, against the backend stand-in: the
// message goes out as the support-feedback request with the account's address, and the dialog
// closes once the backend accepted it.
TEST_F(NativeShellSignInTest, TheContactDialogSendsASupportMessageToTheBackend) {
  testing::BrowserSignInStandIns world;
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return view->mainView() != nullptr;
  }));
  ASSERT_NE(app->state().application()->supportFeedbackService(), nullptr);
  MainView& main = *view->mainView();
  main.parts().account->invoke();
  ASSERT_TRUE(main.parts().accountMenu);
  for (const auto& base : main.parts().accountMenu->items()) {
    auto item = std::dynamic_pointer_cast<platform::winui::MenuFlyoutItem>(base);
    if (item && item->tag().holds<std::u16string>() && item->tag().get<std::u16string>() == u"2") item->invoke();
  }
  queue.runUntilIdle();
  auto dialog = platform::winui::ContentDialog::openDialog(*main.parts().account->xamlRoot());
  ASSERT_TRUE(dialog) << "Contact opens the contact dialog";
  std::shared_ptr<platform::winui::TextBox> message;
  if (auto body = std::dynamic_pointer_cast<platform::winui::StackPanel>(
          dialog->content().get<std::shared_ptr<platform::winui::Object>>())) {
    for (std::size_t i = 0; i < body->children().size(); ++i) {
      auto box = std::dynamic_pointer_cast<platform::winui::TextBox>(body->children().at(i));
      if (box && box->name() == u"ContactMessage") message = box;
    }
  }
  ASSERT_TRUE(message);
  message->setText(u"The dictation bar stays hidden.");
  queue.runUntilIdle();
  auto send = winUI::findTemplatePart<platform::winui::Button>(dialog, u"PrimaryButton");
  ASSERT_TRUE(send);
  send->invoke();
  ASSERT_TRUE(pumpUntil([&] { return !world.backend->feedback().empty(); })) << "the request reached the backend";
  const auto received = world.backend->feedback().front();
  EXPECT_EQ(received.message, "The dictation bar stays hidden.");
  EXPECT_EQ(received.feedbackId.size(), 36u);
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(100));
    return !dialog->isShowing();
  })) << "accepted: the dialog closes";
}

// The Tone tab over the account's real tone session, against the backend stand-in: the page
// shows the stand-in's catalogue, a picked preset becomes the one in use there, and a preset made
// in the editor is created there.
TEST_F(NativeShellSignInTest, TheTonePageSelectsAndCreatesPresetsAtTheBackend) {
  testing::BrowserSignInStandIns world;
  world.backend->tones().setApps(
      R"([{"id":"notes.exe","name":"Notes","image_url":"","metadata":{"prompts_placeholders":["{name}"]},)"
      R"("stats":{"messages_sent":3},"tones":[)"
      R"({"id":"default","name":"Default","prompt":"","is_in_use":true,"metadata":{"system":true},"stats":{}},)"
      R"({"id":"default_formal","name":"Formal","prompt":"","is_in_use":false,"metadata":{"system":true},"stats":{}}]}])",
      "user_dev");
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return view->mainView() != nullptr;
  }));
  MainView& main = *view->mainView();
  ToneView* tone = main.tonePage();
  ASSERT_NE(tone, nullptr) << "the signed-in runtime's tone session makes the real page";
  main.model()->selectTab(MainTab::Tone);
  ASSERT_TRUE(pumpUntil([&] { return tone->card("notes.exe") != nullptr; })) << "the catalogue read at start";
  tone->card("notes.exe")->header->invoke();
  queue.runUntilIdle();
  ASSERT_EQ(tone->card("notes.exe")->radios.size(), 2u);
  tone->card("notes.exe")->radios[1]->invoke();
  const auto inUse = [&](const std::string& id) {
    const json catalog = json::parse(world.backend->tones().catalog("user_dev"));
    for (const auto& preset : catalog["apps"][0]["tones"])
      if (preset.value("id", "") == id) return preset.value("is_in_use", false);
    return false;
  };
  ASSERT_TRUE(pumpUntil([&] { return inUse("default_formal"); })) << world.backend->tones().catalog("user_dev");
  ASSERT_TRUE(pumpUntil([&] {
    const auto* card = tone->card("notes.exe");
    return card && card->radios.size() == 2 && card->radios[1]->isChecked();
  })) << "the page shows the selection once the catalogue reports it";

  tone->edit(tone->card("notes.exe")->app, tonepage::TonePreset{}, true, std::nullopt);
  queue.runUntilIdle();
  ASSERT_TRUE(tone->openDialog());
  tone->editor().name->setText(u"  Calm  ");
  tone->editor().prompt->setText(u"Keep it calm.");
  queue.runUntilIdle();
  auto createButton = winUI::findTemplatePart<platform::winui::Button>(tone->openDialog(), u"PrimaryButton");
  ASSERT_TRUE(createButton);
  EXPECT_TRUE(tone->openDialog()->get<bool>(platform::winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  EXPECT_TRUE(createButton->invoke());
  const auto created = [&] {
    const json catalog = json::parse(world.backend->tones().catalog("user_dev"));
    for (const auto& preset : catalog["apps"][0]["tones"])
      if (preset.value("name", "") == "Calm" && preset.value("prompt", "") == "Keep it calm." &&
          preset.value("is_in_use", false))
        return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil(created)) << [&] {
    std::string seen = world.backend->tones().catalog("user_dev") + "\n";
    for (const auto& request : world.backend->requests())
      seen += request.method + " " + request.path + " " + request.body + "\n";
    seen += "busy " + std::to_string(tone->isDialogBusy()) + " dialog " + std::to_string(tone->openDialog() != nullptr);
    return seen;
  }();
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return !tone->openDialog();
  })) << "a confirmed create closes the editor";
  ASSERT_TRUE(pumpUntil([&] { return tone->card("notes.exe") && tone->card("notes.exe")->radios.size() == 3; }));

  // A share link for this account opens the shared preset in the editor and ends opened in the
  // inbox file.
  world.backend->tones().putShare(
      "SHARE001",
      R"({"app":{"app_id":"notes.exe","display_name":"Notes","source":"windows"},)"
      R"("tone":{"name":"Shared","prompt":"Be brief."},"example":{"raw_text":"um hi","polished_text":"Hi."}})");
  app->state().rootWindow->openToneShare(ToneShareLink{"SHARE001", "calm"});
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return tone->openDialog() && tone->editor().name && tone->editor().name->text() == u"Shared";
  }));
  const auto inboxText = [&] {
    std::string text;
    for (const auto& entry : fs::directory_iterator(options.dataDirectory / "Tone" / "Shares")) {
      std::ifstream in(entry.path());
      text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  };
  const std::string saved = inboxText();
  const json inbox = json::parse(saved, nullptr, false);
  ASSERT_TRUE(inbox.contains("entries") && inbox["entries"].contains("0")) << saved;
  const json& entry = inbox["entries"]["0"];
  EXPECT_EQ(entry.at(0), "SHARE001") << saved;
  EXPECT_EQ(entry.at(4), true) << "opened: " << saved;
}

// The Tone page's learned rules and sharing over the account's real tone session, against the
// backend stand-in: the banner opens the rules the backend learned, a rule's evidence replaces
// the list, a deleted rule is gone at the backend, and a preset shared from one of the account's
// examples gives a link that lands whole on the clipboard.
TEST_F(NativeShellSignInTest, TheTonePageShowsLearnedRulesAndSharesAPresetAtTheBackend) {
  testing::BrowserSignInStandIns world;
  world.backend->tones().setApps(
      R"([{"id":"notes.exe","name":"Notes","image_url":"","metadata":{},"stats":{"messages_sent":3},"tones":[)"
      R"({"id":"default","name":"Default","prompt":"","is_in_use":true,"metadata":{"system":true},"stats":{}},)"
      R"({"id":"custom_brief","name":"Brief","prompt":"Be brief.","is_in_use":false,"metadata":{},"stats":{}}]}])",
      "user_dev");
  world.backend->tones().setRules(
      R"([{"id":7,"description":"Drop the greeting","app":{"name":"Notes","tone_app_id":"notes.exe"}},)"
      R"({"id":8,"description":"Short sentences","app":{"key":"Notes"}}])");
  world.backend->tones().setEvidence(
      7,
      R"([{"before":"Hello there, the build is green","after":"The build is green","closed_at":"2026-12-18T10:00:00Z"}])");
  world.backend->tones().setHistoryEntries(
      R"([{"source":"windows","text":"Ship it today.","created_at":"2026-12-19T08:00:00Z",)"
      R"("metadata":{"tone_app_id":"notes.exe","tone_id":"custom_brief","raw_transcription":"ship it today"}}])");
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return view->mainView() != nullptr;
  }));
  MainView& main = *view->mainView();
  ToneView* tone = main.tonePage();
  ASSERT_NE(tone, nullptr);
  main.model()->selectTab(MainTab::Tone);
  ASSERT_TRUE(pumpUntil([&] { return tone->card("notes.exe") != nullptr && tone->rules().has_value(); }))
      << "the catalogue and the rules read on activation";
  ASSERT_EQ(tone->rules()->size(), 2u);
  EXPECT_EQ(tone->rules()->at(1).appName, "Notes") << "the application's key stands in for a missing name";

  tone->parts().rulesButton->invoke();
  ASSERT_TRUE(pumpUntil([&] { return tone->liveRulesContainer() != nullptr; })) << "the panel opens";
  tone->evidence(tone->rules()->at(0));
  const auto evidenceShown = [&] {
    auto dialog = tone->openDialog();
    if (!dialog) return false;
    std::vector<std::shared_ptr<platform::winui::DependencyObject>> pending{
        dialog->content().get<std::shared_ptr<platform::winui::UIElement>>()};
    while (!pending.empty()) {
      auto element = pending.back();
      pending.pop_back();
      if (!element) continue;
      if (auto block = std::dynamic_pointer_cast<platform::winui::TextBlock>(element);
          block && block->text() == u"The build is green")
        return true;
      for (std::size_t i = 0; i < platform::winui::VisualTreeHelper::getChildrenCount(*element); ++i)
        pending.push_back(platform::winui::VisualTreeHelper::getChild(*element, i));
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil(evidenceShown)) << "the rule's evidence from the backend";

  tone->openDialog()->hide();
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return !tone->openDialog();
  }));
  tone->editRule(tone->rules()->at(1));
  ASSERT_TRUE(pumpUntil([&] { return tone->openDialog() != nullptr; }));
  auto deleteButton = winUI::findTemplatePart<platform::winui::Button>(tone->openDialog(), u"PrimaryButton");
  ASSERT_TRUE(deleteButton);
  deleteButton->invoke();
  ASSERT_TRUE(pumpUntil([&] { return world.backend->tones().rules().find("Short sentences") == std::string::npos; }))
      << "deleted at the backend";
  ASSERT_TRUE(pumpUntil([&] { return tone->rules()->size() == 1u; }));
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return tone->liveRulesContainer() != nullptr;
  })) << "back to the panel";
  tone->openDialog()->hide();
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return !tone->openDialog();
  }));

  tone->card("notes.exe")->header->invoke();
  queue.runUntilIdle();
  ASSERT_EQ(tone->card("notes.exe")->actions.size(), 2u);
  tone->card("notes.exe")->actions[1][0]->invoke();
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return tone->sharePanel().link && !tone->sharePanel().link->text().empty();
  })) << "a link made from the account's example";
  EXPECT_EQ(tone->sharePanel().radios.size(), 1u);
  const std::vector<std::string> created = world.backend->tones().sharesCreated();
  ASSERT_EQ(created.size(), 1u);
  const std::u16string shown = tone->sharePanel().link->text();
  EXPECT_EQ(shown.rfind(u"share.invalid/t/", 0), 0u) << "shown without its scheme";
  tone->sharePanel().copy->invoke();
  queue.runUntilIdle();
  namespace clip = platform::clipboard;
  EXPECT_EQ(clip::ClipboardTestControl::textOf(clip::ClipboardTestControl::currentData(clip::cfUnicodeText)),
            u"https://" + shown)
      << "copied whole";
}

}  // namespace
}  // namespace murmurquill
