// The real run's sign-in path end to end inside the shell: the shell's own authentication host
// with a page peer that holds a session, the composition root's authentication controller
// restoring it once flags are prepared, the signed-in runtime taking its token through the page,
// and the published states in the diagnostic log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "App/Composition/NativeApplication.h"
#include "App/NativeShell/Auth/AuthPagePeer.h"
#include "App/NativeShell/Auth/BusinessTokenClaims.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"
#include "App/NativeShell/NativeShellApplication.h"
#include "App/NativeShell/NativeShellApplicationState.h"
#include "App/NativeShell/NativeShellOptions.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Environment.h"
#include "platform/crypto/Base64.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/webview/WebViewTestControl.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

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
        controller(platform::DispatcherQueueController::createOnCurrentThread(platform::DispatcherQueueTime::manual)),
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
    if (operation == "restoreSession") {
      return json{{"status", "signedIn"},
                  {"sessionId", "sess_dev"},
                  {"profile",
                   {{"userId", "user_dev"},
                    {"displayName", "Dev Account"},
                    {"email", "dev@example.com"},
                    {"firstName", "Dev"},
                    {"lastName", "Account"},
                    {"imageUrl", ""},
                    {"updateChannel", "stable"}}}};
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
    hooks.createAnalytics = [] { return std::make_shared<NullMetrics>(); };
    hooks.createFeatureFlagProvider = [](const FlagProjectConfiguration&) {
      return std::unique_ptr<IRemoteFlagProvider>();
    };
    hooks.nativeAuthenticationHost = true;
    app = NativeShellApplication::create(options, nullptr, hooks);
    app->attachToCurrentThread();
    app->onLaunched({});
    queue.runUntilIdle();
  }

  // Turns the UI thread until `done` holds; the controller's and the runtime's workers wait on
  // the page, whose answers come through the UI thread.
  template <class Predicate>
  bool pumpUntil(Predicate done) {
    const auto deadline = platform::realSteadyNow() + std::chrono::seconds(20);
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      if (queue.runUntilIdle() == 0) std::this_thread::yield();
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
  platform::DispatcherQueueController controller;
  platform::DispatcherQueueTestControl queue;
  platform::winmsg::NativeWindowsTestControl desktop;
  std::mutex mutex;
  std::vector<std::shared_ptr<AuthPagePeer>> peers;
  std::vector<std::string> operations;
  std::string issuedToken;
  platform::webview::ScopedWebViewRuntime browser;
  NativeShellOptions options;
  std::shared_ptr<SignInLogLines> log = std::make_shared<SignInLogLines>();
  std::shared_ptr<NativeShellApplication> app;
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

}  // namespace
}  // namespace murmurquill
