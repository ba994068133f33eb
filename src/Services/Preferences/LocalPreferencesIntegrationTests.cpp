// The service over the real file store and worker threads, as the application wires it.

#include "Services/Foundation/Threading/ThreadSerialExecutor.h"
#include "Services/Preferences/ApplicationPreferenceDefinitions.h"
#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "Services/Preferences/MicrophonePreferences.h"
#include "Services/Preferences/OnboardingHintAppearancePreferences.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"
#include "Services/Preferences/SwitchPreferences.h"
#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds new definition objects on each call, so the two services a test starts one after the
// other share none. The language list matters to the tests below: "de" and "en" are in it, "xx" is
// not.
std::vector<std::shared_ptr<ILocalPreferenceDefinition>> applicationDefinitions() {
  return applicationPreferenceDefinitions({"en", "de", "fr"}, [] { return false; });
}

// Wakes the test when the service reaches a state.
class StateWaiter final : public ILocalPreferencesObserver {
 public:
  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override {
    std::lock_guard lock(mutex_);
    last_ = change.status.state;
    changed_.notify_all();
  }
  // Compares the last state heard, under the lock that guards it, so a change that arrived before
  // the wait began still counts. A state that was reached and left again does not. After ten
  // seconds without a match it answers false.
  bool waitFor(LocalPreferencesState state) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return last_ == state; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Registration delivers nothing, so this value stands until the first change arrives.
  LocalPreferencesState last_ = LocalPreferencesState::unbound;
};

// Holds the promise by reference, so the promise has to stay alive until the callback has run. A
// second set_value would throw, which fits the rule of one result per apply().
class PromiseCallback final : public ILocalPreferenceWriteCallback {
 public:
  explicit PromiseCallback(std::promise<LocalPreferenceWriteResult>& promise) : promise_(promise) {}
  void onWriteCompleted(LocalPreferenceWriteResult result) override { promise_.set_value(result); }

 private:
  std::promise<LocalPreferenceWriteResult>& promise_;
};

// Member order matters: the service keeps references to both executors, so they are declared
// before it and destroyed after it.
struct RunningService {
  ThreadSerialExecutor ui;
  ThreadSerialExecutor worker;
  std::unique_ptr<LocalPreferencesService> service;
  std::shared_ptr<StateWaiter> waiter = std::make_shared<StateWaiter>();
  ObserverConnection connection;

  // One key is enough to follow the state, because the bind and load changes are every-key changes
  // and pass the key filter.
  explicit RunningService(const fs::path& directory)
      : service(std::make_unique<LocalPreferencesService>(
            ui, worker, std::make_unique<JsonLocalPreferencesStore>(directory), applicationDefinitions())) {
    connection = service->addObserver({"ui.appearance"}, waiter);
  }
  // Stops the notices to the waiter first, then destroys the service while both executors still
  // exist.
  ~RunningService() {
    connection.reset();
    service.reset();
  }

  // Blocks until the service executor has answered, so it must not be called on the `ui` executor.
  // The revision is read just before the write and is accepted as long as no bind or unbind comes
  // between.
  LocalPreferenceWriteResult write(const std::string& key, std::any value) {
    std::promise<LocalPreferenceWriteResult> done;
    auto result = done.get_future();
    service->apply(service->status().revision, PendingMutation{key, std::move(value)},
                   std::make_unique<PromiseCallback>(done));
    if (result.wait_for(10s) != std::future_status::ready) return LocalPreferenceWriteResult::rejected;
    return result.get();
  }
};

TEST(LocalPreferencesIntegration, ValuesSurviveARestartAndReadersRunOnOtherThreads) {
  platform::testing::TempFolder temp;
  const fs::path directory = temp / "Murmur Quill" / "Preferences";
  const AccountPreferenceScope scope{"production", "user_1"};
  {
    RunningService running(directory);
    running.service->bindAccount(scope);
    ASSERT_TRUE(running.waiter->waitFor(LocalPreferencesState::ready));

    // Reads values and status without pause while the writes below change them, so the service's
    // locking is exercised from a third thread.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop) {
        (void)readAppearancePreference(*running.service);
        (void)running.service->status();
      }
    });
    EXPECT_EQ(running.write("ui.appearance", AppearancePreference::Dark), LocalPreferenceWriteResult::written);
    EXPECT_EQ(running.write("dictation.language", DictationLanguagePreference{true, {"de", "en"}}),
              LocalPreferenceWriteResult::written);
    EXPECT_EQ(running.write("audio.microphone", MicrophonePreference{"windows", "usb-1"}),
              LocalPreferenceWriteResult::written);
    // "xx" is not among the configured languages, so this write has to fail and leave the earlier
    // {true, {"de", "en"}} in place; the check after the restart relies on that.
    EXPECT_EQ(running.write("dictation.language", DictationLanguagePreference{false, {"xx"}}),
              LocalPreferenceWriteResult::failed);
    // The reader uses `running`, so it is joined before the end of this scope destroys the
    // service.
    stop = true;
    reader.join();
  }
  // A new service on the same directory starts with no values of its own, so what it answers below
  // was read back from the store.
  RunningService restarted(directory);
  restarted.service->bindAccount(scope);
  ASSERT_TRUE(restarted.waiter->waitFor(LocalPreferencesState::ready));
  EXPECT_EQ(readAppearancePreference(*restarted.service), AppearancePreference::Dark);
  EXPECT_EQ(std::any_cast<DictationLanguagePreference>(*restarted.service->value("dictation.language")),
            (DictationLanguagePreference{true, {"de", "en"}}));
  EXPECT_EQ(std::any_cast<MicrophonePreference>(*restarted.service->value("audio.microphone")),
            (MicrophonePreference{"windows", "usb-1"}));
  // No write above touches this preference, so this checks what an unwritten one reads as.
  EXPECT_TRUE(readShowWidgetAlways(*restarted.service));
}

// Compares the whole list, so adding, removing or moving a definition fails here.
TEST(ApplicationPreferenceDefinitions, RegistersTheNineKeysInOrder) {
  std::vector<std::string> keys;
  for (const auto& definition : applicationDefinitions()) keys.push_back(definition->key());
  EXPECT_EQ(keys, (std::vector<std::string>{"recording.hotkeys", "dictation.language", "audio.microphone",
                                            "audio.microphonePriority", "ui.appearance", "widget.showAlways",
                                            "audio.muteWhileDictating", "onboarding.completed",
                                            "dictation.handsFreeHintHistory"}));
}

TEST(PreferencesDirectory, LiesInTheLocalApplicationDataFolder) {
  platform::testing::TempFolder temp;
  // Points the data folder at the temporary one, so the expected path does not depend on the
  // machine's own setting.
  platform::ScopedEnvironmentVariable data("XDG_DATA_HOME", temp.path().string());
  EXPECT_EQ(preferencesDirectory(), temp.path() / "Murmur Quill" / "Preferences");
}

}  // namespace
}  // namespace murmurquill
