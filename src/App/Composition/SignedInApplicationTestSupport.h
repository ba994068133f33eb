#pragma once
// For the tests that run the whole application on the test's thread: the fixture that builds it
// signed in (the authentication page answering the runtime's token requests, analytics and flags
// off the network, the analytics events kept for the test to read) and pumps its UI executor and message queue, and the stand-in hosts the
// application reaches through its own host settings.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Composition/DictationScenarioTestSupport.h"
#include "App/Composition/NativeApplication.h"
#include "Services/Dictation/DictationController.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/FeatureFlags/RemoteFlagProvider.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/input/InputTestControl.h"
#include "platform/winmsg/MessageQueue.h"
#include "platform/winmsg/NetworkStatus.h"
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

// The field's text for a failure message; one copy, so both ends are of the same string.
inline std::string narrowedText(const platform::uia::ScriptedField& field) {
  const std::u16string text = field.text();
  return std::string(text.begin(), text.end());
}

// The machine a dictation runs on: a wired network that is up, a default microphone that plays
// `spoken` once capture began, and another application in front with its field ("Note:", the
// caret at its end) focused.
struct DictationMachine {
  explicit DictationMachine(platform::audio::AudioSignal spoken) : field(openField(desktop)) {
    addSpeakingMicrophone(*audio, u"{spoken}", std::move(spoken));
  }
  static platform::uia::ScriptedField& openField(DeliveryDesktop& desktop) {
    platform::uia::ScriptedFieldOptions options;
    options.text = u"Note:";
    options.selectionStart = 5;
    return desktop.openEditor(options);
  }

  platform::winmsg::ScopedNetworkProfiles network{wiredNetworkProfiles(), wiredNetworkInterface(true)};
  std::shared_ptr<platform::audio::AudioSystem> audio = std::make_shared<platform::audio::AudioSystem>();
  platform::audio::ScopedAudioSystem audioOverride{audio};
  DeliveryDesktop desktop;
  platform::uia::ScriptedField& field;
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
  bool pumpUntil(Predicate done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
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
  // follows on the next pumps. `adjust` may change the options first. Unless told otherwise the
  // account has finished onboarding before, so the hotkey dictates at once.
  std::unique_ptr<NativeApplication> startSignedIn(const std::string& account,
                                                   const std::function<void(NativeApplicationOptions&)>& adjust = {},
                                                   bool onboardingCompleted = true) {
    auto app = startApplication(account, adjust, onboardingCompleted);
    authentication.publish(signedInSnapshot(account));
    return app;
  }

  // The same application before the sign-in: its background services started, nobody signed in.
  std::unique_ptr<NativeApplication> startApplication(const std::string& account,
                                                      const std::function<void(NativeApplicationOptions&)>& adjust = {},
                                                      bool onboardingCompleted = true) {
    if (onboardingCompleted) markOnboardingCompleted(account);
    auto bridge = std::make_shared<ScriptedClerkJsBridge>();
    bridge->always("getToken", nlohmann::json{{"status", "token"}, {"token", "t"}, {"generation", 1}});
    NativeApplicationOptions options;
    options.dataDirectory = data;
    options.authenticationBridge = bridge;
    options.analytics = analytics;  // events stay off the network, kept for the test
    options.featureFlagProvider = [](const FlagProjectConfiguration&) {
      return std::unique_ptr<IRemoteFlagProvider>();
    };
    options.authenticationState = &authentication;
    if (adjust) adjust(options);
    auto app = std::make_unique<NativeApplication>(ui, 4242u, catalog, "test", std::move(options));
    app->startBackgroundServices();
    return app;
  }

  // Stores "onboarding.completed" in the account's preferences file, keeping what it holds.
  void markOnboardingCompleted(const std::string& account) {
    JsonLocalPreferencesStore store(data / "Preferences");
    const auto key = localPreferencesFileStem({"test", account});
    auto loaded = store.load(key);
    StoredLocalPreferencesDocument document = loaded.document.value_or(StoredLocalPreferencesDocument{});
    document.entries["onboarding.completed"] = "true";
    ASSERT_EQ(store.save(key, document).status, LocalPreferencesSaveStatus::Saved);
  }

  // `phrase` as espeak-ng speaks it, read from the WAV file it wrote; none when it could not.
  std::optional<platform::audio::AudioSignal> speak(const std::string& phrase) {
    const std::filesystem::path wav = temp / "phrase.wav";
    const std::string command = "espeak-ng -v en-us -s 130 -w '" + wav.string() + "' '" + phrase + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    return platform::audio::wavFileSignal(wav.string());
  }

  // The hotkey adapter hears the controller before an observer registered after it (a late
  // observer first gets the state on the controller's executor too), and hands the activation to
  // the hotkey thread that also runs the key hooks: once this observer heard "ready", a key press
  // reaches the hotkey service after its activation.
  bool waitForDictationReady(NativeApplication& app) {
    struct ReadyObserver final : IDictationStateObserver {
      std::atomic<bool> ready{false};
      void onDictationStateChanged(const ControllerSnapshot& snapshot) override {
        if (snapshot.phase == ControllerPhase::ready) ready = true;
      }
    };
    auto observer = std::make_shared<ReadyObserver>();
    auto connection = app.dictationController()->addObserver(std::weak_ptr<IDictationStateObserver>(observer));
    return pumpUntil([&] { return observer->ready.load(); });
  }

  // Holds the dictation hotkey (right Alt) until the recording began and the microphone played
  // `length` more, moving the scripted audio on by one capture period per pump; the time played
  // while held, none when no recording began (also once `noRecording` says none will).
  std::optional<std::chrono::milliseconds> holdDictationHotkey(NativeApplication& app,
                                                               platform::input::InputTestControl& input,
                                                               platform::audio::AudioSystem& system,
                                                               std::chrono::milliseconds length,
                                                               const std::function<bool()>& noRecording = {}) {
    auto played = std::chrono::milliseconds(0);
    eachPump = [&] {
      system.advance(std::chrono::milliseconds(10));
      played += std::chrono::milliseconds(10);
    };
    input.keyDown(platform::input::keys::rightAlt);
    const auto began = [&] { return app.dictationController()->snapshot().phase == ControllerPhase::recording; };
    const bool recording = pumpUntil([&] { return began() || (noRecording && noRecording()); }) && began() &&
                           pumpUntil([&] { return played >= length; });
    eachPump = nullptr;
    input.keyUp(platform::input::keys::rightAlt);
    if (!recording) return std::nullopt;
    return played;
  }

  // While set, runs after each pump (a test moves its scripted devices on here).
  std::function<void()> eachPump;

  platform::testing::TempFolder temp;
  std::filesystem::path catalog = temp / "en-US.json";
  std::filesystem::path data = temp / "data";
  ManualSerialExecutor ui;
  ScriptedAuthenticationStateSource authentication;
  // Every event the applications this fixture started reported, in order.
  std::shared_ptr<RecordingMetrics> analytics = std::make_shared<RecordingMetrics>();
};

}  // namespace murmurquill::testing
