#pragma once
// For the widget's tests: the account's real preferences service, bound and ready, over a store
// that starts empty, with its two executors run on the test's thread (or, for a notification
// from another thread, on one the test starts); and a manual-time queue for window timers.

#include <any>
#include <memory>
#include <string>
#include <thread>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Preferences/ApplicationPreferenceDefinitions.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/PreferencesTestSupport.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::testing {

class ReadyPreferences {
 public:
  ReadyPreferences()
      : service(preferencesExecutor, storeExecutor,
                std::make_unique<ScriptedPreferencesStore>(std::make_shared<ScriptedPreferencesStore::State>()),
                applicationPreferenceDefinitions({"en"}, [] { return false; })) {
    service.bindAccount(AccountPreferenceScope{"test", "account-1"});
    settle();
  }

  // Runs both executors on this thread until nothing is left.
  void settle() {
    while (preferencesExecutor.runUntilIdle() + storeExecutor.runUntilIdle() > 0) {
    }
  }
  // The same, on a thread of its own (notifications then arrive off the test's thread).
  void settleOnAnotherThread() {
    std::thread worker([this] { settle(); });
    worker.join();
  }

  void set(const std::string& key, std::any value) {
    service.apply(service.status().revision, PendingMutation{key, std::move(value)}, nullptr);
  }

  ManualSerialExecutor preferencesExecutor;
  ManualSerialExecutor storeExecutor;
  LocalPreferencesService service;
};

// The calling thread's dispatcher queue on manual time, where the hide service's window timers
// tick: `advanceBy` moves them on.
struct WindowTimerThread {
  platform::winui::DispatcherQueueController controller =
      platform::winui::DispatcherQueueController::createOnCurrentThread(platform::winui::DispatcherQueueTime::manual);
  platform::winui::DispatcherQueueTestControl queue{controller.dispatcherQueue()};
};

}  // namespace murmurquill::testing
