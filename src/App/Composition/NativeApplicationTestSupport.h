#pragma once
// The application as its tests compose it: a scripted authentication state, analytics and flag
// provider on a manual clock, over a temporary data folder, with every composition step logged.

#include "App/Composition/NativeApplication.h"
#include "Services/Dictionary/DictionaryDataSession.h"
#include "Services/System/SystemPowerMonitor.h"
#include "Services/System/LoginStartupService.h"
#include "Services/System/SystemIntegrationService.h"
#include "Services/System/ShellIconResolver.h"
#include "platform/winmsg/AppIcons.h"

#include "App/Composition/AuthenticatedRuntimeCoordinator.h"
#include "App/Composition/AuthenticationAdapters.h"
#include "Services/Authentication/AuthenticationController.h"
#include "Services/Authentication/ClerkJsBridgeTestSupport.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/FeatureFlags/FeatureFlagService.h"
#include "Services/FeatureFlags/FeatureFlagTestSupport.h"
#include "Services/Focus/FocusService.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Home/HomeDataSession.h"
#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Dictation/DictationController.h"
#include "platform/winmsg/PowerNotifications.h"
#include "platform/core/Clock.h"
#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Audio/CaptureEndpointResolution.h"
#include "Services/Preferences/MicrophonePreferences.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "platform/audio/AudioDevices.h"
#include "platform/core/ClockWaits.h"
#include "platform/fs/FsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murmurquill::nativeapptest {

namespace fs = std::filesystem;
using platform::testing::TempFolder;
using testing::ScriptedAuthenticationStateSource;
using testing::signedInSnapshot;
using testing::signingOutSnapshot;
using testing::stateSnapshot;

// Steps are reported from the UI thread and, for retired runtimes, from the retire worker. The
// runtime's own steps (each service built, stopped, released or retired) are kept apart, so the
// composition's outline and the runtime's inner order are checked each on its own.
class StepLog {
 public:
  static bool isRuntimeDetail(std::string_view step) {
    for (std::string_view prefix : {"build:", "stop:", "release:", "retire:"}) {
      if (step.starts_with(prefix)) return true;
    }
    return false;
  }
  void add(std::string_view step) {
    std::lock_guard lock(mutex_);
    if (step == "runtime:retired") retiredOn_ = std::this_thread::get_id();
    (isRuntimeDetail(step) ? details_ : steps_).emplace_back(step);
  }
  // The thread that finished the last retirement (a default id until one finished).
  std::thread::id retiredOn() const {
    std::lock_guard lock(mutex_);
    return retiredOn_;
  }
  std::vector<std::string> details() const {
    std::lock_guard lock(mutex_);
    return details_;
  }
  // The runtime's steps on the UI thread (without those of the retire worker).
  std::vector<std::string> uiDetails() const {
    auto all = details();
    std::erase_if(all, [](const std::string& step) { return step.starts_with("retire:"); });
    return all;
  }
  std::vector<std::string> retireDetails() const {
    auto all = details();
    std::erase_if(all, [](const std::string& step) { return !step.starts_with("retire:"); });
    return all;
  }
  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    steps_.clear();
    details_.clear();
  }
  // The steps without those of the retire worker, whose moment relative to the UI thread's steps
  // is the worker's; where they may fall is checked separately.
  std::vector<std::string> uiSteps() const {
    auto all = steps();
    std::erase(all, "runtime:retired");
    return all;
  }
  std::ptrdiff_t indexOf(std::string_view step) const {
    const auto all = steps();
    const auto it = std::find(all.begin(), all.end(), step);
    return it == all.end() ? -1 : it - all.begin();
  }

 private:
  mutable std::mutex mutex_;
  std::thread::id retiredOn_;
  std::vector<std::string> steps_;
  std::vector<std::string> details_;
};

class ViewRecorder final : public IRuntimeViewLifecycleObserver {
 public:
  ViewRecorder(StepLog& log, NativeApplication*& app) : log_(log), app_(app) {}
  void onRuntimeViewsClosing() override {
    // What a closing view still needs must exist when it is told to close.
    log_.add(app_ && app_->localPreferencesService() ? "views:closing" : "views:closing-without-preferences");
  }
  void onRuntimeViewsReopened() override { log_.add("views:reopened"); }

 private:
  StepLog& log_;
  NativeApplication*& app_;
};

class NativeApplicationTest : public ::testing::Test {
 protected:
  NativeApplicationTest() {
    ui.bindToCurrentThread();
    std::ofstream(catalog) << R"({"Common_Continue":"Continue"})";
  }

  std::unique_ptr<NativeApplication> make(std::string environment = "test", fs::path dataDirectory = {}) {
    NativeApplicationOptions options;
    options.analytics = analytics;
    options.dataDirectory = dataDirectory.empty() ? data : dataDirectory;
    options.compositionTrace = [this](std::string_view step) {
      log.add(step);
      if (onStep) onStep(step);
    };
    // Flags come from a scripted provider on a manual clock: no test reaches the network.
    options.featureFlagProvider =
        [this](const FlagProjectConfiguration& project) -> std::unique_ptr<IRemoteFlagProvider> {
      flagProject = project;
      if (flagProviderFails) throw std::runtime_error("flag worker unavailable");
      return std::make_unique<testing::ScriptedFlagProvider>(flagProvider);
    };
    options.featureFlagScheduler = [this] { return std::make_unique<testing::ManualFlagScheduler>(flagClock); };
    if (scriptedState) options.authenticationState = &authentication;
    options.authenticationBridge = bridge;
    auto app = std::make_unique<NativeApplication>(ui, 4242u, catalog, std::move(environment), std::move(options));
    appPointer = app.get();
    viewConnection = app->addRuntimeViewLifecycleObserver(views);
    return app;
  }

  IAuthenticatedRuntimeHost& host(NativeApplication& app) { return app; }

  // Runs the UI executor until `done` holds; the preferences worker answers from its own thread.
  template <class Predicate>
  bool pumpUntil(Predicate done) {
    const auto deadline = platform::realSteadyNow() + std::chrono::seconds(10);
    while (!done()) {
      if (platform::realSteadyNow() > deadline) return false;
      if (ui.runUntilIdle() == 0) std::this_thread::yield();
    }
    return true;
  }

  bool preferencesReady(NativeApplication& app) {
    return pumpUntil([&] { return app.localPreferencesService()->status().state == LocalPreferencesState::ready; });
  }

  TempFolder temp;
  fs::path catalog = temp / "en-US.json";
  fs::path data = temp / "data";
  ManualSerialExecutor ui;
  ScriptedAuthenticationStateSource authentication;
  // False: the application's own authentication controller decides, over `bridge`.
  bool scriptedState = true;
  std::shared_ptr<testing::ScriptedClerkJsBridge> bridge = std::make_shared<testing::ScriptedClerkJsBridge>();
  std::shared_ptr<testing::RecordingMetrics> analytics = std::make_shared<testing::RecordingMetrics>();
  std::shared_ptr<testing::ScriptedFlagProviderState> flagProvider =
      std::make_shared<testing::ScriptedFlagProviderState>();
  std::shared_ptr<testing::ManualFlagClockState> flagClock = std::make_shared<testing::ManualFlagClockState>();
  std::optional<FlagProjectConfiguration> flagProject;
  bool flagProviderFails = false;
  StepLog log;
  // Called after each composition step is logged; on the UI thread for every step it is used for.
  std::function<void(std::string_view)> onStep;
  NativeApplication* appPointer = nullptr;
  std::shared_ptr<ViewRecorder> views = std::make_shared<ViewRecorder>(log, appPointer);
  ObserverConnection viewConnection;
};

}  // namespace murmurquill::nativeapptest
