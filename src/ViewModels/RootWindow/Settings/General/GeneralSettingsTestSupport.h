/*
 * Lets a test drive the General settings view model step by step and look at what it publishes.
 * The fakes note what they are asked, and those that take a callback to answer hold it until the
 * test does so; some deliver from a second thread, joined before the call returns. Harness owns
 * the executors, the preferences, the hotkey service and the observer: a test signs in and calls
 * `make`, issues commands on the model, then calls `settle` so that queued work runs. Other fakes
 * can reach the model through `adjust`, `commands` or its attach methods, and those passed by
 * reference must outlive it.
 */
#pragma once
// The General settings view model over the real services: the preferences on a temporary
// folder (both executors run by the test on its own thread, which is the UI thread), the hotkey
// service over the scripted input bus, started on the test thread. Small fakes stand in for the
// device catalogue, the dictionary session and the learned languages.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Services/Analytics/Metrics/MetricsTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Preferences/ApplicationPreferenceDefinitions.h"
#include "Services/Preferences/JsonLocalPreferencesStore.h"
#include "Services/Preferences/LocalPreferencesService.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"
#include "platform/core/Thread.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"

namespace murmurquill::generalsettingstest {

// Texts with placeholders where the view model fills them in; other keys read as themselves.
class TableLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    const auto found = texts.find(std::string(key));
    if (found != texts.end()) return found->second;
    // Widens the key one char at a time, which suits ASCII keys. `Tone_Title` is not in the table,
    // for example, so the tone section's title reads u"Tone_Title" and a test can compare with the
    // key itself.
    return std::u16string(key.begin(), key.end());
  }
  std::map<std::string, std::u16string> texts{
      {"Hotkey_RightFormat", u"Right {0}"},
      {"Hotkey_LeftFormat", u"Left {0}"},
      {"Settings_DictationTitle", u"Dictation"},
      {"Settings_HandsFreeTitle", u"Hands-free"},
      {"Settings_HotkeyDuplicate", u"Already used in {0}"},
      {"Settings_RemoveShortcutAccessibleName", u"Remove {0}"},
      {"Settings_HotkeyEditorAccessibleName", u"Dictation shortcut {0}"},
      {"Settings_FollowSystemDevice", u"Follow system ({0})"},
      {"Settings_LanguageSelectionCount", u"{0} selected"},
      {"DictationLanguage_RemoveFailed", u"Could not remove {0}"},
      {"Dictionary_Pending", u"{0} words waiting"},
      {"Dictionary_PendingOne", u"{0} word waiting"},
      {"Settings_LanguageGerman", u"German"},
      {"Settings_LanguageEnglish", u"English"},
      {"Settings_LanguageFrench", u"French"},
      {"Settings_LanguageSpanish", u"Spanish"},
      {"Settings_LanguageJapanese", u"Japanese"},
      {"Hotkey_Space", u"Space"},
  };
};

// Turns each UTF-16 code unit into one char without encoding it, so pass ASCII text, such as the
// strings in the table above.
inline std::string utf8(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class RecordingUiObserver final : public IGeneralSettingsUiStateObserver {
 public:
  // Keeps a full copy of each record, so a test can check intermediate states as well as the last
  // one. The list grows until the test clears it.
  void onGeneralSettingsUiStateChanged(const GeneralSettingsUiState& state) override { seen.push_back(state); }
  std::vector<GeneralSettingsUiState> seen;
};

class FakeCatalog final : public IAudioInputDeviceCatalog {
 public:
  AudioInputDeviceCatalogSnapshot snapshot() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IAudioInputDeviceCatalogObserver> observer) override {
    return observers.add(observer);
  }
  // Stores the new list under the next revision before notifying, so an observer that calls
  // `snapshot` in its callback reads the same devices it was told of.
  void publish(std::vector<AudioInputDevice> devices) {
    current = {current.revision + 1, std::move(devices)};
    observers.notify(&IAudioInputDeviceCatalogObserver::onCatalogChanged, current);
  }
  AudioInputDeviceCatalogSnapshot current;
  ObserverList<IAudioInputDeviceCatalogObserver> observers;
};

class FakeLearnedLanguages final : public ILearnedDictationLanguages {
 public:
  ObserverConnection addObserver(std::weak_ptr<ILearnedLanguageObserver> observer) override {
    return observers.add(observer);
  }
  const std::vector<LearnedDictationLanguage>& languages() const override { return learned; }
  const std::optional<LearnedLanguagePrompt>& promptState() const override { return prompt; }
  void refresh() override { ++refreshes; }
  // Accepts one to three codes; with none, with four, or with `refuse` set it returns false,
  // records nothing and destroys the callback uncalled. An accepted call replaces a callback still
  // in `pending`, so complete one removal before starting the next.
  bool removeLanguages(std::vector<std::string> codes,
                       std::unique_ptr<ILearnedLanguageRemovalCallback> callback) override {
    if (refuse || codes.empty() || codes.size() > 3) return false;
    removals.push_back(codes);
    pending = std::move(callback);
    return true;
  }
  void answerPrompt(SessionId, LearnedLanguagePromptAnswer) override {}
  // Answers the accepted removal but leaves `learned` as it is; a test that wants the language
  // gone edits the list and notifies `observers` itself.
  void completeRemoval(bool removed) {
    // Taken out before it is called, so a removal started from inside the callback can store its
    // own in `pending`, and a second completion without a new removal fails the assertion.
    auto callback = std::move(pending);
    ASSERT_TRUE(callback);
    callback->complete(removed);
  }
  std::vector<LearnedDictationLanguage> learned;
  std::optional<LearnedLanguagePrompt> prompt;
  std::vector<std::vector<std::string>> removals;
  std::unique_ptr<ILearnedLanguageRemovalCallback> pending;
  ObserverList<ILearnedLanguageObserver> observers;
  bool refuse = false;
  int refreshes = 0;
};

class FakeDictionarySession final : public IDictionaryDataSession {
 public:
  DictionarySnapshot snapshot() override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IDictionaryObserver> observer) override {
    return observers.add(observer);
  }
  // Counts forced refreshes only; an unforced one leaves no trace.
  void refresh(bool force) override { forcedRefreshes += force ? 1 : 0; }
  void setLearningSessionId(std::string) override {}
  void scheduleLearningFollowUp() override {}
  void refreshLearningSettings() override {}
  void acknowledgeLearned(std::int64_t) override {}
  // Goes only as far as the pending state: a second change is ignored while `learningUpdating` is
  // set, and nothing here clears it. To finish the change the test edits `current` and calls
  // `publishFromWorker`.
  void setSelfLearning(bool enabled) override {
    if (current.learningUpdating) return;
    current.learningUpdating = true;
    current.pendingLearningEnabled = enabled;
    requested.push_back(enabled);
  }
  void dismissLearningPrompt(const DictionaryLearningPrompt*, bool, bool) override {}
  void dismissBanner() override {}
  void saveEntry(DictionaryEntry, std::int64_t) override {}
  bool deleteEntry(std::int64_t, std::int64_t) override { return false; }
  std::string applyTerms(const std::string& transcript) override { return transcript; }
  // As the session's worker does: on another thread.
  void publishFromWorker() {
    // The worker reads `current` by reference, so the join has to come before the test's next edit
    // of it.
    std::thread worker([&] { observers.notify(&IDictionaryObserver::onDictionaryChanged, current); });
    worker.join();
  }
  DictionarySnapshot current;
  ObserverList<IDictionaryObserver> observers;
  std::vector<bool> requested;
  int forcedRefreshes = 0;
};

// The desktop's word on the recording shortcut, as the test sets it.
class ScriptedShortcutNotice final : public IRecordingShortcutNotice {
 public:
  RecordingShortcutNotice notice() const override {
    std::lock_guard lock(mutex);
    return said;
  }
  ObserverConnection addObserver(std::weak_ptr<IRecordingShortcutNoticeObserver> observer) override {
    return observers.add(observer);
  }
  // As the desktop's late answer does: from another thread.
  void answer(RecordingShortcutNotice now) {
    // The thread uses `now` by reference, which holds because it is joined before this call
    // returns.
    std::thread desktop([&] {
      {
        std::lock_guard lock(mutex);
        said = std::move(now);
      }
      // Notified after the lock is released: an observer may call `notice` from its callback, and
      // that takes the same non-recursive mutex.
      observers.notify(&IRecordingShortcutNoticeObserver::onRecordingShortcutNoticeChanged);
    });
    desktop.join();
  }
  mutable std::mutex mutex;
  RecordingShortcutNotice said;
  ObserverList<IRecordingShortcutNoticeObserver> observers;
};

// Holds the writes until the test answers them itself, or passes them on to the real service.
class HeldCommands final : public ILocalPreferencesCommands {
 public:
  struct Write {
    std::uint64_t revision = 0;
    PendingMutation mutation;
    std::unique_ptr<ILocalPreferenceWriteCallback> callback;
  };
  void apply(std::uint64_t revision, PendingMutation mutation,
             std::unique_ptr<ILocalPreferenceWriteCallback> callback) override {
    // Nothing is written to the preferences here. Entries are never removed, so an index stays
    // valid for `answer` however many writes follow.
    writes.push_back({revision, std::move(mutation), std::move(callback)});
  }
  void answer(std::size_t index, LocalPreferenceWriteResult result) {
    // Moving the callback out leaves null behind, which is how a second answer for the same index
    // is caught. It also keeps the callback alive if it calls `apply` and `writes` reallocates. An
    // index past the end throws from `at`.
    auto callback = std::move(writes.at(index).callback);
    ASSERT_TRUE(callback) << "answered twice";
    callback->onWriteCompleted(result);
  }
  std::vector<Write> writes;
};

// The tone session as the page uses it: reads and writes wait until the test answers them.
class ScriptedTone final : public IToneDataSession {
 public:
  ToneCatalog toneState() override { return {}; }
  bool isToneSessionAvailable() override { return available; }
  ObserverConnection addObserver(std::weak_ptr<IToneObserver>) override { return {}; }
  void submitToneChange(ToneChange) override {}
  ToneSelection toneForApp(const std::string&) override { return {}; }
  void readToneModels(ToneQueryCallback<ToneModels>) override {}
  void readSharedTone(std::string, ToneQueryCallback<SharedToneResult>) override {}
  void readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>>) override {}
  void readToneEvidence(std::int64_t, ToneQueryCallback<std::vector<ToneTextExample>>) override {}
  void removeToneRule(std::int64_t, ToneQueryCallback<bool>) override {}
  // An empty `enabled` is a read, a value is a write. `requests` keeps the whole history, while
  // `pending` holds just the calls not yet answered.
  void toneLearningSetting(std::optional<bool> enabled, ToneQueryCallback<ToneLearningSetting> callback) override {
    requests.push_back(enabled);
    pending.push_back(std::move(callback));
  }
  void readToneExamples(std::string, std::string, ToneQueryCallback<std::vector<ToneTextExample>>) override {}
  void shareTone(std::string, std::string, ToneTextExample, ToneQueryCallback<ToneShareResult>) override {}
  // As the backend client does: from its worker.
  void answer(std::optional<ToneLearningSetting> result) {
    ASSERT_FALSE(pending.empty());
    auto callback = std::move(pending.front());
    pending.erase(pending.begin());
    std::thread worker([&] { callback(result); });
    worker.join();
  }
  // Set it before `attachToneSession`, which reads it to choose between requesting the setting and
  // publishing the section as unavailable.
  bool available = true;
  std::vector<std::optional<bool>> requests;
  std::vector<ToneQueryCallback<ToneLearningSetting>> pending;
};

// Preferences on a temporary folder and the hotkey service started on this thread.
struct Harness {
  explicit Harness(std::vector<std::string> languages = {"en", "de", "fr", "es", "de-AT", "ja"})
      : preferences(ui, store, std::make_unique<JsonLocalPreferencesStore>(folder.path()),
                    applicationPreferenceDefinitions(std::move(languages), [] { return false; })) {
    ui.bindToCurrentThread();
    // The window belongs to this process and thread and is in the foreground before the hotkey
    // service starts.
    own = input.createWindow({platform::currentProcessId(), platform::currentThreadId()});
    input.setForegroundWindow(own);
    hotkeys.start();
    hotkeys.setAssistedInputWindow(own);
  }
  ~Harness() {
    // Lets go of the model before its hotkey service stops. A test must not keep the pointer from
    // `make` beyond the harness, as the model is given the address of `metrics` here.
    viewModel.reset();
    hotkeys.stop();
  }

  // Runs the preferences' work on both executors until nothing is left.
  void settle() {
    // Work on one executor can queue work on the other, so both run in every round and the loop
    // ends when a round finds nothing on either. The sum matters: with `||` the second would be
    // skipped whenever the first had work.
    while (store.runUntilIdle() + ui.runUntilIdle() > 0) {
    }
    ui.bindToCurrentThread();
  }
  void signIn(const std::string& account) {
    // Unbinding first lets a test call this again to switch accounts.
    if (preferences.status().state != LocalPreferencesState::unbound) preferences.unbindAccount();
    preferences.bindAccount({"test", account});
    settle();
  }
  void storeValue(const std::string& key, std::any value) {
    // Goes straight to the real service at its current revision, even when `commands` points
    // elsewhere, so a test can change a stored value while the model's own writes are held.
    preferences.apply(preferences.status().revision, {key, std::move(value)}, nullptr);
    settle();
  }
  // Set `commands` before this call; `adjust` runs after the defaults are filled in and can
  // override them. Calling it again replaces the model, but the same observer goes on, so `seen`
  // still holds the earlier model's records.
  std::shared_ptr<GeneralSettingsViewModel> make(std::function<void(GeneralSettingsDependencies&)> adjust = {}) {
    GeneralSettingsDependencies dependencies{hotkeys, preferences, commands ? *commands : preferences, localizer};
    dependencies.metrics = &metrics;
    if (adjust) adjust(dependencies);
    viewModel = GeneralSettingsViewModel::create(std::move(dependencies), ui);
    connection = viewModel->addObserver(observer);
    return viewModel;
  }
  GeneralSettingsUiState state() const { return viewModel->uiState(); }
  // Read anew at each call. To provoke the stale-account error, keep a value from before the
  // account changed.
  std::uint64_t revision() const { return viewModel->uiState().preferenceRevision; }
  // Waits until the hotkey service holds these dictation shortcuts and its event was handled.
  bool waitForService(const std::vector<RecordingShortcut>& dictation) {
    return hotkeytest::pumpUntil([&] { return hotkeys.effectiveConfiguration().dictation == dictation; });
  }
  // The "dashboard" events since the last `forgetDashboardEvents`, as "key=value".
  std::vector<std::string> dashboardEvents() const {
    auto found = allDashboardEvents();
    // `forgotten` counts dashboard events, not all metrics. The `min` keeps the erase within the
    // list: with 5 forgotten and 3 present, 3 are erased and the result is empty.
    found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(std::min(forgotten, found.size())));
    return found;
  }
  void forgetDashboardEvents() { forgotten = allDashboardEvents().size(); }
  std::vector<std::string> allDashboardEvents() const {
    std::vector<std::string> found;
    for (const auto& event : metrics.events()) {
      if (event.name != "dashboard") continue;
      // A dashboard event that lacks either property, or holds something other than a string
      // there, throws here instead of being skipped.
      found.push_back(std::get<std::string>(event.properties.at("config_key")) + "=" +
                      std::get<std::string>(event.properties.at("config_value")));
    }
    return found;
  }

  // Declaration order matters from here on: `preferences` is built from `folder`, `ui` and
  // `store`, so they must come before it, which also means they are destroyed after it.
  platform::input::InputTestControl input;
  platform::input::WindowHandle own = 0;
  platform::testing::TempFolder folder;
  ManualSerialExecutor ui;
  ManualSerialExecutor store;
  LocalPreferencesService preferences;
  WindowsRecordingHotkeyService hotkeys{200, nullptr};
  TableLocalizer localizer;
  testing::RecordingMetrics metrics;
  std::shared_ptr<RecordingUiObserver> observer = std::make_shared<RecordingUiObserver>();
  std::shared_ptr<GeneralSettingsViewModel> viewModel;
  ObserverConnection connection;
  std::size_t forgotten = 0;
  ILocalPreferencesCommands* commands = nullptr;  // the real service when not set
};

// Compares the whole message, not the exception's type. A call that returns normally is a failure,
// and something thrown that is not a std::exception passes through to the test.
inline void expectError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "expected " << message;
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), message);
  }
}

}  // namespace murmurquill::generalsettingstest
