#pragma once
// The state and commands of the onboarding page: follows the onboarding controller through its
// five steps, keeps what the page needs between renders (chosen languages, the shortcut being
// changed, the two practice texts and their selections, practice results) and publishes one
// complete `OnboardingUiState` after every change. The page renders it and calls the commands; it
// never talks to the services itself.
//
// Contract
// 1. Made, used and released on the UI thread. Every service callback (onboarding state, hotkey
//    events, shortcut captures, dictation state, practice results, preference writes, the
//    completion) is brought onto the UI executor, in arrival order per source, so every change of
//    the view model's state and every publication happens on the UI thread. A callback that
//    finds the view model gone does nothing.
// 2. Commands whose guard fails do nothing; a command the controller refuses lets its runtime
//    error reach the caller.
// 3. Practice dictations: a recording gesture on a practice step asks the page for a report of
//    its practice box (`practiceReportRequest`); only the report that answers with the token
//    starts the practice with the box's selection, and a practice result is written into the box
//    only after another report shows the box still holds the text the practice started from.
//    Reports that would add text, are stale or out of range are ignored.
// 4. Saving the shortcut or the languages writes the preferences against the revision read just
//    before; failures show "Onboarding_SaveFailed" and leave the step as it is.
//
// Why it keeps its own observer list rather than the page state publisher: the page answers a
// practice report request (3) inside the callback, so a push-to-talk press has its report, and
// the practice its start, before the release is handled. Delivered later and only as the newest
// record, a short press would be gone with its release before the page heard the request, and
// the practice would never start.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Onboarding/OnboardingState.h"
#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/LocalPreferences.h"
#include "ViewModels/Onboarding/OnboardingPageModel.h"

namespace murmurquill {

// Every reference must outlive the view model.
struct OnboardingViewModelServices {
  IOnboardingStateSource& onboarding;
  IOnboardingCommands& commands;
  IAuthenticationStateSource& authentication;
  IRecordingHotkeyService& hotkeys;
  IDictationStateSource& dictationState;
  IDictationCommands& dictationCommands;
  IOnboardingPracticeService& practice;
  ILocalPreferencesSource& preferences;
  ILocalPreferencesCommands& preferenceCommands;
  const IStringLocalizer& localizer;
  ISerialExecutor& uiExecutor;
  IDictationLanguagePreferenceApplier& languageApplier;
};

// The practice box's text and selection when a practice dictation was asked for (UTF-16 offsets).
struct PracticeTextSnapshot {
  std::u16string text;
  std::uint64_t selectionStart = 0;
  std::uint64_t selectionEnd = 0;
};

// A practice result waiting for the page's report before it is written.
struct PendingPracticeResult {
  RecordingIntent intent = RecordingIntent::dictation;
  std::string text;        // what to insert; for an edit the replacement of the selection
  std::string transcript;  // what the user said
};

class OnboardingViewModel final : public IOnboardingPageModel,
                                  public IOnboardingStateObserver,
                                  public IRecordingHotkeyObserver,
                                  public IRecordingHotkeyCaptureObserver,
                                  public IDictationStateObserver,
                                  public IOnboardingPracticeObserver,
                                  public std::enable_shared_from_this<OnboardingViewModel> {
 public:
  // `uiLanguage` is the UI strings' language ("en-US", "zh_TW", ...); `catalogue` the dictation
  // languages with their English and native names (remove labels empty, none added).
  static std::shared_ptr<OnboardingViewModel> create(const OnboardingViewModelServices& services,
                                                     std::string uiLanguage,
                                                     std::vector<OnboardingLanguageOption> catalogue);
  ~OnboardingViewModel() override;
  OnboardingViewModel(const OnboardingViewModel&) = delete;
  OnboardingViewModel& operator=(const OnboardingViewModel&) = delete;

  OnboardingUiState uiState() const override;
  ObserverConnection addObserver(std::weak_ptr<IOnboardingUiStateObserver> observer) override;

  // The page's commands (IOnboardingPageModel); UI thread.
  void goBack() override;
  void primaryAction() override;
  void changeHotkey() override;
  void startShortcutCapture() override;
  void openLanguageDialog() override;
  void chooseDialogLanguage(const std::string& code) override;
  void addChosenLanguage() override;
  void closeLanguageDialog() override;
  void removeLanguage(const std::string& code) override;
  void updatePracticeText(std::uint64_t revision, std::u16string text, std::uint64_t selectionStart,
                          std::uint64_t selectionEnd, std::uint64_t token) override;

  // Service callbacks, from any thread: each is moved to the UI executor.
  void onOnboardingStateChanged(const OnboardingState& state) override;
  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override;
  void onCaptureProgress(const RecordingHotkeyCaptureProgress& progress) override;
  void onCaptureResult(const RecordingHotkeyCaptureResult& result) override;
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override;
  void onPracticeResult(SessionId sessionId, RecordingIntent intent, std::string finalText,
                        std::string rawText) override;

  // Through `create` only.
  OnboardingViewModel(const OnboardingViewModelServices& services, std::string uiLanguage,
                      std::vector<OnboardingLanguageOption> catalogue);

 private:
  class SaveCallback;
  class CommandCallback;
  using Selection = std::pair<std::uint64_t, std::uint64_t>;

  void subscribe();
  void publishUiState();
  OnboardingUiState buildUiState() const;
  std::u16string localized(std::string_view key) const;

  // Run on the UI thread.
  void handleOnboardingState(OnboardingState state);
  void handleHotkeyEvent(RecordingHotkeyEvent event);
  void handleCaptureProgress(RecordingHotkeyCaptureProgress progress);
  void handleCaptureResult(RecordingHotkeyCaptureResult result);
  void handleDictationState(ControllerSnapshot snapshot);
  void handlePracticeResult(SessionId sessionId, RecordingIntent intent, std::string text, std::string transcript);
  void handleWriteCompleted(std::uint64_t writeId, LocalPreferenceWriteResult result);
  void handleCommandFinished(OnboardingCommandResult result);

  void beginCapture();
  void saveHotkey(const RecordingShortcut& shortcut, std::u16string text);
  void saveLanguages();
  void trackInput(const RecordingHotkeyEvent& event);
  void handlePracticeGesture(const RecordingHotkeyEvent& event);
  void startPracticeDictation(RecordingInteraction interaction);
  void applyPracticeResult(const PendingPracticeResult& result);
  void cancelPractice(CancelReason reason);
  std::u16string& stepText();
  Selection& stepSelection();

  OnboardingViewModelServices services_;
  OnboardingState state_;
  std::vector<OnboardingLanguageOption> languageOptions_;
  std::vector<std::string> chosenLanguages_;
  std::optional<std::string> pendingLanguage_;
  bool languageDialogOpen_ = false;
  bool changingHotkey_ = false;
  std::optional<std::uint64_t> shortcutCapture_;
  std::u16string capturedShortcutText_;
  bool hotkeyVerified_ = false;
  std::vector<RecordingShortcutInput> pressedInputs_;
  SessionId practiceSessionId_;
  bool practiceRunning_ = false;
  bool practiceRequested_ = false;
  Selection dictationSelection_{0, 0};
  Selection editingSelection_{0, 0};
  std::optional<PracticeTextSnapshot> practiceSnapshot_;
  std::uint64_t practiceRevision_ = 0;
  std::uint64_t reportToken_ = 0;
  std::optional<RecordingInteraction> pendingPracticeHotkey_;
  std::shared_ptr<RecordingGestureTelemetry> gestureTelemetry_;
  std::optional<PendingPracticeResult> pendingPracticeResult_;
  std::u16string dictationText_;
  std::string dictatedText_;
  std::u16string dictationSample_;
  std::u16string editingText_;
  std::string editTranscript_;
  bool dictationDone_ = false;
  bool editingDone_ = false;
  bool busy_ = false;
  std::u16string message_;
  // Each preference write gets a number; the success step of the write in flight runs on success.
  std::uint64_t writeCounter_ = 0;
  std::uint64_t writeInFlight_ = 0;
  std::function<void()> writeSucceeded_;

  mutable std::mutex uiStateMutex_;
  OnboardingUiState uiState_;
  ObserverList<IOnboardingUiStateObserver> observers_;
  ObserverConnection onboardingConnection_;
  ObserverConnection hotkeyConnection_;
  ObserverConnection dictationConnection_;
  ObserverConnection practiceConnection_;
};

// The first "{0}" of `text` replaced by `value`; texts of 2 characters or fewer unchanged.
std::u16string formatFirst(std::u16string text, std::u16string_view value);
// A localized template as runs: "{0}" becomes a hotkey run (the blanks around it dropped), "{1}"
// an emphasis run with `emphasis`, a line feed a line break, the rest text runs.
std::vector<StyledRun> buildStyledRuns(std::u16string_view text, std::u16string_view emphasis);

}  // namespace murmurquill
