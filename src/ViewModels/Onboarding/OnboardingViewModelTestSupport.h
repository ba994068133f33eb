/*
 * Supplies the doubles and the rig that the onboarding view model tests run on. A test drives
 * input through the scripted hotkeys and the practice controller, which notify the view model as
 * observers, and then reads back either the published UI state or the calls the doubles recorded.
 * The rig joins these doubles to the controller, authentication, preferences and UI executor it
 * inherits from its base. Order matters: the controller is created and the account signed in
 * before the view model is made, and the rig settles queued work before it reads a state.
 */
#pragma once
// The onboarding view model over the real onboarding controller and preferences service, with a
// scripted hotkey service and a scripted dictation controller whose calls the tests read back.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Onboarding/OnboardingTestSupport.h"
#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"
#include "ViewModels/Onboarding/OnboardingViewModel.h"

namespace murmurquill::testing {

// Templates for the keys whose placeholders the view model fills; every other key reads as itself.
class TemplateLocalizer final : public IStringLocalizer {
 public:
  // A key without a template comes back as itself, so a test can expect a text such as
  // "Onboarding_SaveFailed" and know which key was asked for. The transparent comparator lets the
  // string_view be looked up without building a std::string.
  std::u16string localize(std::string_view key) const override {
    static const std::map<std::string, std::u16string, std::less<>> templates{
        {"Hotkey_RightFormat", u"Right {0}"},
        {"Hotkey_LeftFormat", u"Left {0}"},
        {"Onboarding_ShortcutHeadline", u"Hold {0} to talk"},
        {"Onboarding_DictationInstruction", u"Hold {0}, then speak"},
        {"Onboarding_EditingSpeakInstruction", u"Hold {0} and say {1}"},
        {"Onboarding_DictationSampleNamed", u"From {0}"},
        {"Onboarding_RemoveLanguageAccessible", u"Remove {0}"},
        {"Onboarding_EditingSample", u"Edit me"},
        {"Settings_LanguageEnglish", u"English"},
        {"Settings_LanguageFrench", u"French"},
        {"Settings_LanguagePortuguese", u"Portuguese"},
    };
    if (const auto it = templates.find(key); it != templates.end()) return it->second;
    // Widens byte by byte, which is right only while keys are plain ASCII.
    return std::u16string(key.begin(), key.end());
  }
};

// The one input of the default dictation shortcut below. The tests expect the view model to show
// it as "Right Alt".
inline constexpr RecordingShortcutInput rightAltInput{0x38, 1, 0};

class ScriptedHotkeys final : public IRecordingHotkeyService {
 public:
  void start() override {}
  RecordingKeyboardLayoutState keyboardLayoutState() const override { return {}; }
  // Hands out a copy, so a test that assigns configuration afterwards affects the next call and
  // not a value already returned.
  EffectiveRecordingHotkeys effectiveConfiguration() const override {
    std::lock_guard lock(mutex_);
    return configuration;
  }
  // Gives one placeholder per input, so a shortcut of two inputs yields two labels. A text that
  // contains "key" would therefore show that it came from here.
  std::vector<std::u16string> shortcutLabels(const RecordingShortcut& shortcut) const override {
    return std::vector<std::u16string>(shortcut.inputs.size(), u"key");
  }
  ObserverConnection addObserver(std::weak_ptr<IRecordingHotkeyObserver> observer) override {
    return observers.add(observer);
  }
  void setActivationEnabled(bool) override {}
  void setRecordingActive(bool) override {}
  void setHandsFreeSession(bool) override {}
  void setConfiguration(RecordingHotkeyConfiguration) override {}
  // Only a shortcut equal to the scripted one conflicts; one that merely contains it does not.
  // With no scripted shortcut nothing conflicts.
  bool probeHotkeyConflict(const RecordingShortcut& shortcut) const override {
    std::lock_guard lock(mutex_);
    return conflicting && *conflicting == shortcut;
  }
  // Ids count up from 1, so the counter is both the number of captures begun and the id of the
  // latest one. A new capture replaces the observer of the one before.
  std::uint64_t beginCapture(const std::shared_ptr<IRecordingHotkeyCaptureObserver>& observer) override {
    std::lock_guard lock(mutex_);
    captureObserver = observer;
    return ++captures;
  }
  void cancelShortcutCapture(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    cancelledCaptures.push_back(id);
  }
  void stop() override {}

  // An input going down or up, or a gesture, while the application is in front unless told.
  void key(RecordingShortcutInput input, bool pressed, bool foreground = true) {
    // Marked as current and carrying an input. Passing foreground as false plays the case where
    // another window has come to the front.
    RecordingHotkeyEvent event;
    event.kind = RecordingHotkeyEventKind::primaryInputChanged;
    event.input = input;
    event.hasInput = true;
    event.pressed = pressed;
    event.assistedInputForeground = foreground;
    event.current = true;
    observers.notify(&IRecordingHotkeyObserver::onRecordingHotkeyEvent, event);
  }
  void gesture(RecordingHotkeyEventKind kind, std::shared_ptr<RecordingGestureTelemetry> telemetry = nullptr,
               bool foreground = true) {
    RecordingHotkeyEvent event;
    event.kind = kind;
    event.assistedInputForeground = foreground;
    event.current = true;
    event.gestureTelemetry = std::move(telemetry);
    observers.notify(&IRecordingHotkeyObserver::onRecordingHotkeyEvent, event);
  }
  // Answers the latest capture, whatever was cancelled before it. If the observer is already gone,
  // nothing is sent.
  void finishCapture(RecordingHotkeyCaptureStatus status, std::optional<RecordingShortcut> shortcut) {
    std::shared_ptr<IRecordingHotkeyCaptureObserver> observer;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      // Observer and id are taken under the lock but the call is made after it is released. A
      // callback that begins or cancels a capture on this thread would otherwise lock the same
      // non-recursive mutex a second time.
      observer = captureObserver.lock();
      id = captures;
    }
    if (observer) observer->onCaptureResult({id, status, std::move(shortcut), u"captured"});
  }

  mutable std::mutex mutex_;
  // One dictation shortcut made of the right Alt input. Its label "AltGr" differs on purpose from
  // the "Right Alt" the tests expect, which shows that the page text is built from the inputs and
  // not from this label.
  EffectiveRecordingHotkeys configuration{{RecordingShortcut{{rightAltInput}}}, {u"AltGr"}, {}, {}, 1};
  std::optional<RecordingShortcut> conflicting;
  std::weak_ptr<IRecordingHotkeyCaptureObserver> captureObserver;
  std::uint64_t captures = 0;
  std::vector<std::uint64_t> cancelledCaptures;
  ObserverList<IRecordingHotkeyObserver> observers;
};

// The dictation controller's faces the view model uses: it records the calls, and the test plays
// the controller's reports.
class ScriptedPracticeController final : public IDictationStateSource,
                                         public IDictationCommands,
                                         public IOnboardingPracticeService {
 public:
  // The arguments of one startPractice call. An empty selection means a dictation at the caret; a
  // filled one means an edit of the selected text.
  struct Start {
    RecordingInteraction interaction;
    std::optional<OnboardingPracticeSelection> selection;
    std::shared_ptr<RecordingGestureTelemetry> telemetry;
  };
  ControllerSnapshot snapshot() const override { return {}; }
  // The two addObserver overloads differ only in the observer type, so state reports and practice
  // results go to separate lists.
  ObserverConnection addObserver(std::weak_ptr<IDictationStateObserver> observer) override {
    return stateObservers.add(observer);
  }
  ObserverConnection addObserver(std::weak_ptr<IOnboardingPracticeObserver> observer) override {
    return practiceObservers.add(observer);
  }
  void startRecording(ActivationSource, RecordingInteraction) override {}
  // Keeps the source alone; the telemetry passed with a stop is not recorded.
  void stopRecording(StopSource source, std::shared_ptr<RecordingGestureTelemetry>) override {
    std::lock_guard lock(mutex);
    stops.push_back(source);
  }
  void cancel(CancelReason reason) override {
    std::lock_guard lock(mutex);
    cancels.push_back(reason);
  }
  void cancelFromWidget() override {}
  void recoverLastRecording() override {}
  void dismissEditResult() override {}
  void undoLastEdit() override {}
  void copyEditText() override {}
  void copyLastDictation(const std::string&) override {}
  void setEditFeedback(bool) override {}
  void startPractice(RecordingInteraction interaction, std::optional<OnboardingPracticeSelection> selection,
                     std::shared_ptr<RecordingGestureTelemetry> telemetry) override {
    std::lock_guard lock(mutex);
    starts.push_back({interaction, std::move(selection), std::move(telemetry)});
  }

  // A practice session running (or none, with an optional error key).
  void report(std::optional<SessionId> practiceSession, std::optional<std::string> errorKey = std::nullopt) {
    // A session id gives the recording phase, even with an error key beside it. Without a session,
    // an error key gives the failed phase and no key gives ready.
    ControllerSnapshot snapshot;
    snapshot.phase =
        practiceSession ? ControllerPhase::recording : (errorKey ? ControllerPhase::failed : ControllerPhase::ready);
    snapshot.sessionId = practiceSession;
    snapshot.practice = practiceSession.has_value();
    snapshot.errorKey = std::move(errorKey);
    stateObservers.notify(&IDictationStateObserver::onDictationStateChanged, snapshot);
  }
  // Sends the result and nothing else. The phase stays as last reported, so a test that wants the
  // session to end calls report(std::nullopt) as well.
  void result(SessionId session, RecordingIntent intent, std::string text, std::string transcript) {
    practiceObservers.notify(&IOnboardingPracticeObserver::onPracticeResult, session, intent, std::move(text),
                             std::move(transcript));
  }

  std::mutex mutex;
  std::vector<Start> starts;
  std::vector<StopSource> stops;
  std::vector<CancelReason> cancels;
  ObserverList<IDictationStateObserver> stateObservers;
  ObserverList<IOnboardingPracticeObserver> practiceObservers;
};

class RecordingLanguageApplier final : public IDictationLanguagePreferenceApplier {
 public:
  // Keeps the preferences in call order; an empty list shows that a failed save applied nothing.
  void applyDictationLanguagePreference(const DictationLanguagePreference& preference) override {
    applied.push_back(preference);
  }
  std::vector<DictationLanguagePreference> applied;
};

class UiStateLog final : public IOnboardingUiStateObserver {
 public:
  explicit UiStateLog(ISerialExecutor& ui) : ui_(ui) {}
  void onOnboardingUiStateChanged(const OnboardingUiState& state) override {
    std::lock_guard lock(mutex);
    // Adds one for a state delivered while the UI executor is not the current one, so zero at the
    // end means no delivery came from elsewhere.
    offThread += ui_.isCurrent() ? 0 : 1;
    states.push_back(state);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return states.size();
  }
  ISerialExecutor& ui_;
  std::mutex mutex;
  int offThread = 0;
  std::vector<OnboardingUiState> states;
};

// A catalogue with native names for a few codes (the others name themselves).
inline std::vector<OnboardingLanguageOption> onboardingCatalogue() {
  // Only French and English have a native name here, which lets the tests compare a language that
  // has one with a language that falls back to its code, as German does with "de".
  const WindowsDictationLanguageCatalog catalogue([](std::string_view code) -> std::optional<std::u16string> {
    if (code == "fr") return u"français";
    if (code == "en") return u"English";
    return std::nullopt;
  });
  std::vector<OnboardingLanguageOption> options;
  // The last two fields start empty and false; the tests expect the view model to fill in the
  // remove label and the added mark for chosen languages.
  for (const auto& entry : catalogue.languages())
    options.push_back({entry.code, entry.englishName, entry.nativeName, {}, false});
  return options;
}

inline std::vector<std::shared_ptr<ILocalPreferenceDefinition>> onboardingPreferenceDefinitions() {
  // Native names are left out because only the language codes are taken from this catalogue.
  const WindowsDictationLanguageCatalog catalogue([](std::string_view) { return std::optional<std::u16string>(); });
  return {std::make_shared<DictationLanguagePreferenceDefinition>(dictationLanguageCodes(catalogue)),
          std::make_shared<RecordingHotkeyPreferenceDefinition>([] { return false; })};
}

// Members are destroyed in reverse order: first the observer connection, then the log and the
// rig's hold on the model, and only then the doubles and the base services the model was given.
// Keep the model declared after them.
struct OnboardingPageRig : OnboardingRig {
  OnboardingPageRig() : OnboardingRig(onboardingPreferenceDefinitions()) {}

  // Signs the account in (onboarding starts at the shortcut) and makes the view model.
  void open(std::string uiLanguage = "en-US", std::vector<OnboardingLanguageOption> catalogue = onboardingCatalogue()) {
    // The controller must exist before makeModel, which dereferences it.
    create();
    signIn("user_a");
    makeModel(std::move(uiLanguage), std::move(catalogue));
  }
  void makeModel(std::string uiLanguage = "en-US",
                 std::vector<OnboardingLanguageOption> catalogue = onboardingCatalogue(),
                 const IStringLocalizer* texts = nullptr) {
    // The repeated arguments are one object serving several interfaces: the controller fills two
    // roles, the practice double three and the preferences service two. A custom localizer is
    // handed on by reference, so the caller keeps it alive.
    model = OnboardingViewModel::create({*controller, *controller, authentication, hotkeys, practice, practice,
                                         practice, preferences, preferences, texts ? *texts : localizer, ui, applier},
                                        std::move(uiLanguage), std::move(catalogue));
    // The log joins after creation, so it misses whatever was published while the model was being
    // built.
    uiLog = std::make_shared<UiStateLog>(ui);
    uiConnection = model->addObserver(uiLog);
  }
  OnboardingUiState ui_state() {
    // Settling first lets queued work finish. To see a passing state such as busy, read
    // model->uiState() directly instead.
    settle();
    return model->uiState();
  }
  // Moves the controller on to `step` of the onboarding steps.
  void moveTo(std::int32_t step) {
    while (controller->state().step < step) controller->advance(controller->state().step);
    // A target at or before the current step skips the loop, so moveTo(0) from step 2 only
    // settles; going back needs goBack on the model.
    settle();
  }
  // The page answers the report request with the box as it shows it.
  void report(std::u16string text, std::uint64_t start, std::uint64_t end) {
    // Revision and request token come from the state just settled, so this report is up to date.
    // When no request is pending the token is 0, as in a report the page sends unasked.
    const auto s = ui_state();
    model->updatePracticeText(s.practiceRevision, std::move(text), start, end, s.practiceReportRequest);
    settle();
  }
  std::size_t starts() {
    std::lock_guard lock(practice.mutex);
    return practice.starts.size();
  }

  TemplateLocalizer localizer;
  ScriptedHotkeys hotkeys;
  ScriptedPracticeController practice;
  RecordingLanguageApplier applier;
  std::shared_ptr<OnboardingViewModel> model;
  std::shared_ptr<UiStateLog> uiLog;
  ObserverConnection uiConnection;
};

}  // namespace murmurquill::testing
