#pragma once
// For the tests that run the whole application on the test's thread: the fixture that builds it
// signed in (the authentication page answering the runtime's token requests, analytics and flags
// off the network) and pumps its UI executor and message queue, and the stand-in hosts the
// application reaches through its own host settings.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "App/Composition/NativeApplication.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winmsg/MessageQueue.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::testing {

// A stand-in on loopback over TLS as the application finds it: `hostVariable` names its port,
// and the application trusts the stand-in's authority. Call
// `platform::http::applyNetworkOverridesFromEnvironment` once every host is set.
class ScopedStandinHost {
 public:
  ScopedStandinHost(const std::filesystem::path& stateFolder, const std::string& hostVariable, std::uint16_t port,
                    const standins::TestCertificateAuthority& authority)
      : host_(hostVariable, "127.0.0.1:" + std::to_string(port)),
        trust_("MURMURQUILL_HTTP_EXTRA_CA", (published(stateFolder, port, authority) / "ca.pem").string()) {}

 private:
  static std::filesystem::path published(const std::filesystem::path& folder, std::uint16_t port,
                                         const standins::TestCertificateAuthority& authority) {
    std::filesystem::create_directories(folder);
    standins::publishStandin(folder, port, &authority);
    return folder;
  }
  platform::ScopedEnvironmentVariable host_;
  platform::ScopedEnvironmentVariable trust_;
};

class SignedInApplicationTest : public ::testing::Test {
 protected:
  SignedInApplicationTest() {
    ui.bindToCurrentThread();
    std::ofstream(catalog) << R"({"Common_Continue":"Continue"})";
  }

  // Runs the UI executor and this thread's message queue (where the hotkey and clipboard services
  // report) until `done` holds; false after the bound.
  template <class Predicate>
  bool pumpUntil(Predicate done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    auto queue = platform::winmsg::MessageQueue::forCurrentThread();
    const auto deadline = platform::realSteadyNow() + bound;
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      ui.runUntilIdle();
      queue->waitAndDispatch(std::chrono::milliseconds(5));
      if (eachPump) eachPump();
    }
    return true;
  }

  // The application with its background services started and `account` signed in; the runtime
  // follows on the next pumps.
  std::unique_ptr<NativeApplication> startSignedIn(const std::string& account) {
    auto bridge = std::make_shared<ScriptedClerkJsBridge>();
    bridge->always("getToken", nlohmann::json{{"status", "token"}, {"token", "t"}, {"generation", 1}});
    NativeApplicationOptions options;
    options.dataDirectory = data;
    options.authenticationBridge = bridge;
    options.analytics = std::make_shared<NullMetrics>();  // events stay off the network
    options.featureFlagProvider = [](const FlagProjectConfiguration&) {
      return std::unique_ptr<IRemoteFlagProvider>();
    };
    options.authenticationState = &authentication;
    auto app = std::make_unique<NativeApplication>(ui, 4242u, catalog, "test", std::move(options));
    app->startBackgroundServices();
    authentication.publish(signedInSnapshot(account));
    return app;
  }

  // While set, runs after each pump (a test moves its scripted devices on here).
  std::function<void()> eachPump;

  platform::testing::TempFolder temp;
  std::filesystem::path catalog = temp / "en-US.json";
  std::filesystem::path data = temp / "data";
  ManualSerialExecutor ui;
  ScriptedAuthenticationStateSource authentication;
};

}  // namespace murmurquill::testing
