#pragma once
// For the widget view model's tests: the real dictation controller over its scripted neighbours
// (the controller's own harness, on the manual clock), the real preferences, placement, hide
// service and icon resolver, and small scripted stand-ins for the services whose devices are not
// the point here (Escape hook, onboarding, microphones, dictionary, tones).

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "Services/DesktopWidget/DesktopWidgetTestSupport.h"
#include "Services/Dictation/DictationControllerTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/registry/Registry.h"
#include "platform/winmsg/NativeWindowsTestControl.h"

namespace murmurquill::widgettest {

// Keys answer themselves, except the templates a test needs to see filled.
class TemplateLocalizer final : public IStringLocalizer {
 public:
  // Looks the key up in the table and otherwise returns the key itself, so a test can expect the
  // key name for a text without an entry. For example, "DesktopWidget_TooltipTemplate" gives "Hold
  // {0} to dictate". Placeholders come back unfilled; filling them is left to the caller.
  std::u16string localize(std::string_view key) const override {
    // The transparent std::less<> lets find take the string_view directly, without building a
    // std::string for each lookup.
    static const std::map<std::string, std::u16string, std::less<>> texts{
        {"DesktopWidget_PracticeShortcut", u"Press {0}"},
        {"DesktopWidget_TooltipTemplate", u"Hold {0} to dictate"},
        {"DesktopWidget_HandsFreeHintBody", u"Tap {0} for hands-free"},
        {"DesktopWidget_EditChangesCount", u"{0} change"},
        {"DesktopWidget_EditChangesCountPlural", u"{0} changes"},
        {"DesktopWidget_MicrophoneSwitched", u"Switched to {0}"},
        {"DesktopWidget_UseNewMicrophone", u"Use {0}"},
        {"DesktopWidget_KeepCurrentMicrophone", u"Keep {0}"},
        {"DesktopWidget_ApplyingTone", u"Applying {0}"},
        {"DesktopWidget_FallbackRestartApplication", u"Restart {0}"},
        {"DesktopWidget_AppToneMenu", u"Tone for {0}"},
        {"DesktopWidget_CurrentTone", u"{0}: {1}"},
        {"Clipboard_Received", u"Text from {device}"},
        {"Hotkey_RightFormat", u"Right {0}"},
        {"Common_QuotedTranscription", u"\u201c{0}\u201d"},
    };
    const auto it = texts.find(key);
    // Widens the key char by char, which is right only for ASCII keys.
    return it != texts.end() ? it->second : std::u16string(key.begin(), key.end());
  }
};

// Keeps every armed value in order, so a test can check the whole sequence as well as the latest
// one. press() and holdRefused() notify whether or not the hook is armed; a test that cares checks
// lastArmed() first.
class RecordingEscape final : public IEscapeCancellationService {
 public:
  void start() override {}
  ObserverConnection addObserver(std::weak_ptr<IEscapeCancellationObserver> observer) override {
    return observers.add(observer);
  }
  void setArmed(bool value) override {
    std::lock_guard lock(mutex);
    armed.push_back(value);
  }
  void stop() override {}
  // Notifies without holding `mutex`, so an observer that answers with setArmed can take the lock;
  // std::mutex is not recursive, and holding it here would deadlock.
  void press() { observers.notify(&IEscapeCancellationObserver::onEscapePressed); }
  void holdRefused(bool refused) { observers.notify(&IEscapeCancellationObserver::onEscapeHoldRefused, refused); }
  bool lastArmed() {
    std::lock_guard lock(mutex);
    // The empty check must come first, as back() on an empty vector is undefined. Never armed
    // reads as false, and after true, false the answer is false too.
    return !armed.empty() && armed.back();
  }
  std::mutex mutex;
  std::vector<bool> armed;
  ObserverList<IEscapeCancellationObserver> observers;
};

class ScriptedOnboardingSource final : public IOnboardingStateSource {
 public:
  OnboardingState state() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IOnboardingStateObserver> observer) override {
    return observers.add(observer);
  }
  // Stores the state before notifying, so an observer that calls state() from its callback reads
  // the new value.
  void set(OnboardingState next) {
    current = next;
    observers.notify(&IOnboardingStateObserver::onOnboardingStateChanged, next);
  }
  OnboardingState current{4, 0};
  ObserverList<IOnboardingStateObserver> observers;
};

class ScriptedMicrophones final : public IMicrophoneSelectionService {
 public:
  MicrophoneSelectionState state() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IMicrophoneSelectionObserver> observer) override {
    return observers.add(observer);
  }
  void moveOption(std::string_view, std::int32_t) override {}
  void selectOption(std::string_view id) override { selected.emplace_back(id); }
  void removeOption(std::string_view) override {}
  void answerNewMicrophonePrompt(std::string_view id, std::uint64_t revision, bool use) override {
    answers.push_back({std::string(id), revision, use});
  }
  void dismissNotice(std::uint64_t id) override { dismissed.push_back(id); }
  void dismissBluetoothWarning(std::uint64_t id) override { suppressed.push_back(id); }
  // The revision is counted from the state passed in, not from `current`. A copy of `current` at
  // revision 3 goes out as 4, but two states each built with revision 0 both go out as 1, so start
  // from `current` when the revisions have to differ.
  void publish(MicrophoneSelectionState next) {
    ++next.revision;
    current = std::move(next);
    observers.notify(&IMicrophoneSelectionObserver::onMicrophoneSelectionChanged, current);
  }
  // One answered prompt with the revision the caller quoted; the equality operator lets a test
  // compare the whole list of answers at once.
  struct Answer {
    std::string id;
    std::uint64_t revision;
    bool use;
    friend bool operator==(const Answer&, const Answer&) = default;
  };
  MicrophoneSelectionState current;
  std::vector<std::string> selected;
  std::vector<Answer> answers;
  std::vector<std::uint64_t> dismissed, suppressed;
  ObserverList<IMicrophoneSelectionObserver> observers;
};

class ScriptedDictionary final : public IDictionaryDataSession {
 public:
  DictionarySnapshot snapshot() override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IDictionaryObserver> observer) override {
    return observers.add(observer);
  }
  void refresh(bool) override {}
  void setLearningSessionId(std::string) override {}
  void scheduleLearningFollowUp() override { ++followUps; }
  void refreshLearningSettings() override {}
  void acknowledgeLearned(std::int64_t id) override { acknowledged.push_back(id); }
  void setSelfLearning(bool enabled) override { selfLearning.push_back(enabled); }
  // The prompt is copied because only a pointer arrives. Null is recorded as a default-constructed
  // prompt, so the record alone cannot tell null from an empty prompt.
  void dismissLearningPrompt(const DictionaryLearningPrompt* prompt, bool suppress, bool dismissOff) override {
    dismissals.push_back({prompt ? *prompt : DictionaryLearningPrompt{}, suppress, dismissOff});
  }
  void dismissBanner() override {}
  void saveEntry(DictionaryEntry, std::int64_t) override {}
  // Records the request even when acceptDeletes makes it answer false. The entry stays in
  // `current` either way, so a test shows a finished deletion by publishing a new snapshot.
  bool deleteEntry(std::int64_t id, std::int64_t request) override {
    deletes.push_back({id, request});
    return acceptDeletes;
  }
  std::string applyTerms(const std::string& text) override { return text; }
  void publish(DictionarySnapshot next) {
    current = std::move(next);
    observers.notify(&IDictionaryObserver::onDictionaryChanged, current);
  }
  struct Dismissal {
    DictionaryLearningPrompt prompt;
    bool suppress;
    bool dismissOff;
  };
  DictionarySnapshot current;
  int followUps = 0;
  bool acceptDeletes = true;
  std::vector<std::int64_t> acknowledged;
  std::vector<bool> selfLearning;
  std::vector<Dismissal> dismissals;
  std::vector<std::pair<std::int64_t, std::int64_t>> deletes;
  ObserverList<IDictionaryObserver> observers;
};

// Only the catalog, the availability flag and the submitted changes are scripted. The read, share
// and remove queries drop their callbacks unanswered, so code that waits for one of those answers
// gets none here.
class ScriptedTones final : public IToneDataSession {
 public:
  ToneCatalog toneState() override { return catalog; }
  bool isToneSessionAvailable() override { return available; }
  ObserverConnection addObserver(std::weak_ptr<IToneObserver> observer) override { return observers.add(observer); }
  void submitToneChange(ToneChange change) override { changes.push_back(std::move(change)); }
  ToneSelection toneForApp(const std::string&) override { return {}; }
  void readToneModels(ToneQueryCallback<ToneModels>) override {}
  void readSharedTone(std::string, ToneQueryCallback<SharedToneResult>) override {}
  void readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>>) override {}
  void readToneEvidence(std::int64_t, ToneQueryCallback<std::vector<ToneTextExample>>) override {}
  void removeToneRule(std::int64_t, ToneQueryCallback<bool>) override {}
  void toneLearningSetting(std::optional<bool>, ToneQueryCallback<ToneLearningSetting>) override {}
  void readToneExamples(std::string, std::string, ToneQueryCallback<std::vector<ToneTextExample>>) override {}
  void shareTone(std::string, std::string, ToneTextExample, ToneQueryCallback<ToneShareResult>) override {}
  // The notification carries no catalog, so observers have to fetch it through toneState(); it
  // must be replaced before they are told.
  void publish(ToneCatalog next) {
    catalog = std::move(next);
    observers.notify(&IToneObserver::onToneCatalogChanged);
  }
  ToneCatalog catalog;
  bool available = true;
  std::vector<ToneChange> changes;
  ObserverList<IToneObserver> observers;
};

// Keeps a copy of each delivered state and level in order of arrival. The lock covers deliveries
// from another thread; a test that reads the vectors directly while such a thread may still notify
// has to take it as well.
class RecordingUiObserver final : public IDesktopWidgetUiStateObserver, public IDesktopWidgetAudioLevelObserver {
 public:
  void onUiStateChanged(const DesktopWidgetUiState& state) override {
    std::lock_guard lock(mutex);
    states.push_back(state);
  }
  void onAudioLevel(const AudioLevelSample& level) override {
    std::lock_guard lock(mutex);
    levels.push_back(level);
  }
  std::size_t stateCount() {
    std::lock_guard lock(mutex);
    return states.size();
  }
  std::mutex mutex;
  std::vector<DesktopWidgetUiState> states;
  std::vector<AudioLevelSample> levels;
};

// Everything a view model needs, made on the test's thread (the UI thread, on manual time).
struct WidgetRig {
  WidgetRig() {
    // Comes first, so that the executor belongs to this thread before the hide service is given
    // it.
    ui.bindToCurrentThread();
    dictation.makeStarted();
    hide = DesktopWidgetTemporaryHideService::create(preferences.service, ui);
  }
  // A test that never called make() has no view model. Otherwise it is closed while every service
  // is still alive, which holds even if the test kept another shared_ptr to it.
  ~WidgetRig() {
    if (viewModel) viewModel->close();
  }

  DesktopWidgetServices services() {
    // The references have to be bound in the initializer, in declaration order: the controller
    // fills three of them, as commands, state source and level source. The eight pointers start
    // null and are set by name below, and languageName stays empty. A test can clear a pointer in
    // the returned struct and pass it to make() to run without that service.
    DesktopWidgetServices s{icons,
                            localizer,
                            *dictation.controller,
                            *dictation.controller,
                            *dictation.controller,
                            dictation.focus,
                            escape,
                            hotkeys,
                            dictation.injection,
                            placement,
                            onboarding,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            {}};
    s.microphones = &microphones;
    s.preferences = &preferences.service;
    s.preferenceCommands = &preferences.service;
    s.temporaryHide = hide.get();
    s.dictionary = &dictionary;
    s.metrics = &dictation.metrics;
    s.history = &dictation.history;
    s.tones = &tones;
    return s;
  }
  // The view model with the rig's observer registered, and the controller's first post run.
  DesktopWidgetViewModel& make() { return make(services()); }
  DesktopWidgetViewModel& make(DesktopWidgetServices s) {
    viewModel = DesktopWidgetViewModel::create(std::move(s), ui);
    // Registered before settle(), so the states published by that first run are recorded too.
    stateConnection = viewModel->addUiStateObserver(observer);
    levelConnection = viewModel->addAudioLevelObserver(observer);
    settle();
    return *viewModel;
  }
  // The UI executor runs last because the controller and the preferences may post to it. This is a
  // single pass: controller work started by a UI task waits for the next call.
  void settle() {
    dictation.run();
    preferences.settle();
    ui.runUntilIdle();
  }
  DesktopWidgetUiState state() const { return viewModel->uiState(); }
  // The value to pass as bindingGeneration for a menu built now. Read it again after a preference
  // change, since an older one makes the command be ignored.
  std::uint64_t revision() const { return preferences.service.status().revision; }
  void runIconJobs() {
    // Takes the whole queue first, so a job that queues another does not grow the deque being
    // walked; the new job waits for the next call.
    auto jobs = std::exchange(iconJobs, {});
    for (auto& job : jobs) job();
  }

  // A hotkey dictation of `held` that ends delivered: the controller is back to ready with it as
  // the last dictation.
  SessionId dictate(std::chrono::milliseconds held,
                    RecordingInteraction interaction = RecordingInteraction::pushToTalk) {
    dictation.controller->startRecordingFromHotkey(ActivationSource::hotkey, interaction, nullptr);
    dictation.run();
    // Read only after the run above, which lets the controller start the capture whose id is
    // wanted. The same id must go into the audio, the final text and the delivery result below.
    const SessionId id = dictation.capture.lastId();
    dictation.reportCaptureStarted();
    // Manual time moves only here, between the capture's start and the stop, so `held` is the
    // length of the recording: 300 ms advances the clock by exactly 300 ms.
    dictation.clock.advance(held);
    dictation.controller->stopRecording(StopSource::hotkey, nullptr);
    dictation.run();
    dictation.capture.last().onCapturedAudio(dictation.speech(id));
    dictation.run();
    dictation.transcription.answering()->onResult(dictation.finalText(id, "hello there"));
    dictation.run();
    dictation.injection.deliveries.back().second->onDeliveryResult(dictationtest::verifiedPaste(id));
    settle();
    return id;
  }

  dictationtest::Harness dictation;  // owns the manual clock every part reads
  testing::WindowTimerThread timers;
  platform::winmsg::NativeWindowsTestControl desktop;
  ManualSerialExecutor ui;
  testing::ReadyPreferences preferences;
  platform::testing::TempFolder registryFolder;
  // Uses a registry hive kept in the temporary folder, so remembered positions stay out of the
  // user's own settings. The folder is declared earlier because its path is read here.
  WindowsWidgetPlacementService placement{std::u16string(widgetPlacementKeyPath), makeWindowsWidgetMonitorProvider(),
                                          platform::registry::RegistryHive(registryFolder.path())};
  // Declared before the resolver that fills it, so it is destroyed after it.
  std::deque<std::function<void()>> iconJobs;
  // Queues each job instead of running it, so an icon stays pending until runIconJobs(). The
  // lambda captures `this`, so the rig must stay where it was built.
  ShellIconResolver icons{[this](std::function<void()> job) {
    iconJobs.push_back(std::move(job));
    return true;
  }};
  TemplateLocalizer localizer;
  RecordingEscape escape;
  WindowsRecordingHotkeyService hotkeys{500, nullptr};
  ScriptedOnboardingSource onboarding;
  ScriptedMicrophones microphones;
  ScriptedDictionary dictionary;
  ScriptedTones tones;
  std::shared_ptr<DesktopWidgetTemporaryHideService> hide;
  std::shared_ptr<DesktopWidgetViewModel> viewModel;
  // Held here because observers are registered as weak pointers; without this owner the
  // notifications would find nobody.
  std::shared_ptr<RecordingUiObserver> observer = std::make_shared<RecordingUiObserver>();
  ObserverConnection stateConnection;
  ObserverConnection levelConnection;
};

}  // namespace murmurquill::widgettest
