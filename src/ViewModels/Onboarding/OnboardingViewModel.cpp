/*
 * Turns service notices and page commands into the record the onboarding page draws. Notices reach
 * the handlers on the UI executor; these change the members, and publishUiState then builds a
 * whole new record, stores it under a mutex and hands it to the observers. A practice dictation
 * takes two round trips to the page: a hotkey gesture raises a report token, the page's answer
 * starts the recording, the result raises another token, and the next answer puts the result into
 * the text. Preference writes and the completion command hold busy_ until their answer comes back
 * through a callback. Instances come from create, because subscribing needs a shared_ptr that
 * already owns the object.
 */
#include "ViewModels/Onboarding/OnboardingViewModel.h"

#include <algorithm>
#include <any>
#include <array>
#include <stdexcept>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Onboarding/OnboardingController.h"
#include "Services/Preferences/DictationLanguagePreference.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"
#include "platform/core/Utf.h"

namespace murmurquill {

// The page numbers its steps as the flow does.
static_assert(onboardingpage::shortcutStep == onboarding::shortcutStep);
static_assert(onboardingpage::languagesStep == onboarding::languagesStep);
static_assert(onboardingpage::dictationPracticeStep == onboarding::dictationPracticeStep);
static_assert(onboardingpage::editingPracticeStep == onboarding::editingPracticeStep);
static_assert(onboardingpage::completionStep == onboarding::completionStep);

namespace {

using namespace onboarding;

// Applied when stored languages are loaded, when the dialog opens, when a language is added and
// before the list is saved.
constexpr std::size_t maxChosenLanguages = 3;
// Codes missing here, including regional ones such as "zh-TW", rank behind all eight, because
// preferredRank compares the whole code.
constexpr std::array<std::string_view, 8> preferredLanguageOrder{"en", "zh", "es", "fr", "de", "ja", "ko", "pt"};
// Compared by value in buildUiState: usesDefaultAltKey is true only when the dictation shortcut
// consists of exactly this one input.
constexpr RecordingShortcutInput rightAlt{scanCodeAlt, 1, 0};

// Folds A to Z only and ignores the locale; other bytes pass unchanged.
char foldCaseAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // The sizes must be compared first: std::equal gets only the start of b and would read past its
  // end if b were shorter.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return foldCaseAscii(x) == foldCaseAscii(y); });
}

// The rank is the position in the list: "en" gives 0, "pt" gives 7, and an unlisted code gives 8,
// the distance to the end.
std::size_t preferredRank(std::string_view code) {
  const auto it = std::find(preferredLanguageOrder.begin(), preferredLanguageOrder.end(), code);
  return static_cast<std::size_t>(it - preferredLanguageOrder.begin());
}

// Replaces the first occurrence only and does not scan the inserted value again, so braces inside
// a value stay as they are. Text without the token comes back unchanged.
std::u16string replaceFirstToken(std::u16string text, std::u16string_view token, std::u16string_view value) {
  if (const auto at = text.find(token); at != std::u16string::npos) text.replace(at, token.size(), value);
  return text;
}

// True when `reported` arises from `stored` by deleting characters only.
bool isDeletionOf(std::u16string_view reported, std::u16string_view stored) {
  // Walks `stored` once and moves `at` on for each match in order. With stored "abcd", "acd" ends
  // at 3 of 3 and is accepted; "adc" ends at 2 of 3 and is refused. Equal text and empty text are
  // both accepted.
  std::size_t at = 0;
  for (const char16_t c : stored) {
    if (at < reported.size() && reported[at] == c) ++at;
  }
  return at == reported.size();
}

// Makes each line end a single line feed: "a\r\nb\rc" becomes "a\nb\nc".
std::u16string withLineFeeds(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out.push_back(u'\n');
      // Skips the line feed of a pair, which would otherwise add a second line break.
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The range from tab to carriage return takes in line feed, vertical tab and form feed. Other
// Unicode spaces, such as the no-break space, do not count as blank.
bool isBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

// Fills the first {0}. Text of two characters or fewer cannot hold the three-character token and
// is returned as it is.
std::u16string formatFirst(std::u16string text, std::u16string_view value) {
  if (text.size() <= 2) return text;
  return replaceFirstToken(std::move(text), u"{0}", value);
}

// Splits a template with its tokens still in place. "Hold {0} now\nSay {1}" with emphasis "hi"
// gives text "Hold", a hotkey, text "now", a line break, text "Say " and emphasis "hi". Blanks are
// removed next to a hotkey but kept next to an emphasis.
std::vector<StyledRun> buildStyledRuns(std::u16string_view text, std::u16string_view emphasis) {
  std::vector<StyledRun> runs;
  bool afterHotkey = false;
  // Drops leading blanks from a piece that follows a hotkey, and adds no run for a piece that is
  // empty or becomes empty.
  const auto addText = [&](std::u16string_view piece) {
    if (afterHotkey) {
      while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
    }
    if (!piece.empty()) runs.push_back({StyledRunKind::text, std::u16string(piece)});
  };
  while (true) {
    const std::size_t hotkey = text.find(u"{0}");
    const std::size_t stress = text.find(u"{1}");
    const std::size_t lineFeed = text.find(u'\n');
    // The positions are relative to what is left of the text. npos is the largest value, so the
    // minimum is the earliest token, and it equals npos only when no token remains.
    const std::size_t next = std::min({hotkey, stress, lineFeed});
    if (next == std::u16string_view::npos) {
      addText(text);
      return runs;
    }
    addText(text.substr(0, next));
    if (next == hotkey) {
      // Trims the blanks before the hotkey from the run already added. A run that held nothing
      // else is removed, so no blank text run is left in front of the key.
      if (!runs.empty() && runs.back().kind == StyledRunKind::text) {
        auto& last = runs.back().text;
        while (!last.empty() && isBlank(last.back())) last.pop_back();
        if (last.empty()) runs.pop_back();
      }
      runs.push_back({StyledRunKind::hotkey, {}});
      afterHotkey = true;
      // Both tokens are three characters long, while a line feed below takes only one.
      text.remove_prefix(next + 3);
    } else if (next == stress) {
      runs.push_back({StyledRunKind::emphasis, std::u16string(emphasis)});
      afterHotkey = false;
      text.remove_prefix(next + 3);
    } else {
      runs.push_back({StyledRunKind::lineBreak, {}});
      afterHotkey = false;
      text.remove_prefix(next + 1);
    }
  }
}

// The result of one preference write, carried to the UI executor with the write's number.
class OnboardingViewModel::SaveCallback final : public ILocalPreferenceWriteCallback {
 public:
  // Holds the model weakly, so a pending write does not keep it alive. The executor is held by
  // reference and must outlive the callback.
  SaveCallback(std::weak_ptr<OnboardingViewModel> model, ISerialExecutor& ui, std::uint64_t writeId)
      : model_(std::move(model)), ui_(ui), writeId_(writeId) {}
  void onWriteCompleted(LocalPreferenceWriteResult result) override {
    // The write number travels with the result, so that handleWriteCompleted can ignore an answer
    // to a write it no longer waits for.
    postWeakMember(ui_, model_, &OnboardingViewModel::handleWriteCompleted, writeId_, result);
  }

 private:
  std::weak_ptr<OnboardingViewModel> model_;
  ISerialExecutor& ui_;
  std::uint64_t writeId_;
};

// Carries the answer to the completion command to the UI executor. It needs no number, because
// primaryAction sets busy_ before the command and refuses another press while it is set.
class OnboardingViewModel::CommandCallback final : public IOnboardingCommandCallback {
 public:
  CommandCallback(std::weak_ptr<OnboardingViewModel> model, ISerialExecutor& ui) : model_(std::move(model)), ui_(ui) {}
  void onCommandFinished(OnboardingCommandResult result) override {
    postWeakMember(ui_, model_, &OnboardingViewModel::handleCommandFinished, result);
  }

 private:
  std::weak_ptr<OnboardingViewModel> model_;
  ISerialExecutor& ui_;
};

// Subscribing is a separate step after construction, since shared_from_this does not work before a
// shared_ptr owns the object.
std::shared_ptr<OnboardingViewModel> OnboardingViewModel::create(const OnboardingViewModelServices& services,
                                                                 std::string uiLanguage,
                                                                 std::vector<OnboardingLanguageOption> catalogue) {
  auto model = std::make_shared<OnboardingViewModel>(services, std::move(uiLanguage), std::move(catalogue));
  model->subscribe();
  return model;
}

// Takes its starting values from the services and publishes once at the end, so uiState() returns
// a filled record before any notice has arrived.
OnboardingViewModel::OnboardingViewModel(const OnboardingViewModelServices& services, std::string uiLanguage,
                                         std::vector<OnboardingLanguageOption> catalogue)
    : services_(services), state_(services.onboarding.state()), languageOptions_(std::move(catalogue)) {
  // Replaces the catalogue's names before anything points into the vector. The vector is not
  // resized afterwards, which keeps the pointers returned by `find` valid.
  for (auto& option : languageOptions_) {
    option.name = languageDisplayName(option.code, option.name, services_.localizer);
  }
  // The UI language's code picks the default: "pt_BR" finds "pt" through its stem, "zh_TW" finds
  // "zh-TW" itself (codes compare without regard to case, so a region in capitals still matches).
  std::string wanted;
  for (const char c : uiLanguage) wanted.push_back(c == '_' ? '-' : foldCaseAscii(c));
  const auto find = [this](std::string_view code) -> const OnboardingLanguageOption* {
    for (const auto& option : languageOptions_) {
      if (equalsIgnoringAsciiCase(option.code, code)) return &option;
    }
    return nullptr;
  };
  const OnboardingLanguageOption* fallback = find(wanted);
  // Cuts at the first hyphen, so "zh-hant-tw" is looked up as a whole and then as "zh", with no
  // try at "zh-hant".
  if (!fallback && wanted.find('-') != std::string::npos) fallback = find(wanted.substr(0, wanted.find('-')));

  // Unlike `find`, this compares exactly, case included. A stored code that the catalogue does not
  // spell the same way is left out.
  const auto offered = [this](const std::string& code) {
    return std::any_of(languageOptions_.begin(), languageOptions_.end(),
                       [&](const OnboardingLanguageOption& option) { return option.code == code; });
  };
  // The preference reads as its default (English alone) until something was stored; before the
  // user finished onboarding that means nothing was chosen yet, and the UI language decides.
  const DictationLanguagePreference unchosen{false, {"en"}};
  if (auto stored = services_.preferences.value(std::string(dictationLanguagePreferenceKey))) {
    // The pointer form of any_cast gives null for a value of another type instead of throwing, so
    // such a value counts as nothing stored.
    if (const auto* preference = std::any_cast<DictationLanguagePreference>(&*stored);
        preference && *preference != unchosen) {
      for (const auto& code : preference->languages) {
        // The limit counts accepted codes only. From stored "fr", "fr", "de", "es", "it", all
        // offered, the result is "fr", "de", "es".
        if (chosenLanguages_.size() == maxChosenLanguages) break;
        if (offered(code) &&
            std::find(chosenLanguages_.begin(), chosenLanguages_.end(), code) == chosenLanguages_.end())
          chosenLanguages_.push_back(code);
      }
    }
  }
  // From here on the list holds at least one language, since removeLanguage refuses to take the
  // last one.
  if (chosenLanguages_.empty()) chosenLanguages_.push_back(fallback ? fallback->code : std::string("en"));

  std::string name;
  // A first name of blanks only falls back to the last name; when both are blank, the anonymous
  // sample is used.
  if (const auto snapshot = services_.authentication.snapshot(); snapshot.profile) {
    name = trimAsciiWhitespace(snapshot.profile->firstName);
    if (name.empty()) name = trimAsciiWhitespace(snapshot.profile->lastName);
  }
  dictationSample_ = name.empty() ? localized("Onboarding_DictationSampleAnonymous")
                                  : formatFirst(localized("Onboarding_DictationSampleNamed"),
                                                platform::utf8ToUtf16(name).value_or(std::u16string()));
  editingText_ = localized("Onboarding_EditingSample");
  publishUiState();
}

// Drops the four subscriptions first, then ends a capture or practice that was started on the
// model's behalf and that nobody would be left to finish.
OnboardingViewModel::~OnboardingViewModel() {
  practiceConnection_.reset();
  dictationConnection_.reset();
  hotkeyConnection_.reset();
  onboardingConnection_.reset();
  try {
    if (shortcutCapture_) services_.hotkeys.cancelShortcutCapture(*shortcutCapture_);
    cancelPractice(CancelReason::automaticInterruption);
  } catch (...) {
    // The services only post; a destructor must not throw in any case.
  }
  observers_.close();
}

// Registers weak pointers, so the services do not own the model. create calls this once, right
// after construction.
void OnboardingViewModel::subscribe() {
  const auto self = shared_from_this();
  onboardingConnection_ = services_.onboarding.addObserver(std::weak_ptr<IOnboardingStateObserver>(self));
  hotkeyConnection_ = services_.hotkeys.addObserver(std::weak_ptr<IRecordingHotkeyObserver>(self));
  dictationConnection_ = services_.dictationState.addObserver(std::weak_ptr<IDictationStateObserver>(self));
  practiceConnection_ = services_.practice.addObserver(std::weak_ptr<IOnboardingPracticeObserver>(self));
}

// Returns a copy made under the lock, so a reader on another thread does not see a half-replaced
// record.
OnboardingUiState OnboardingViewModel::uiState() const {
  std::lock_guard lock(uiStateMutex_);
  return uiState_;
}

ObserverConnection OnboardingViewModel::addObserver(std::weak_ptr<IOnboardingUiStateObserver> observer) {
  return observers_.add(observer);
}

std::u16string OnboardingViewModel::localized(std::string_view key) const { return services_.localizer.localize(key); }

// ---- service callbacks: onto the UI executor ----

void OnboardingViewModel::onOnboardingStateChanged(const OnboardingState& state) {
  // The controller tells its observers on the UI thread, inside the command a page called.
  if (services_.uiExecutor.isCurrent()) {
    // Because this can run inside a services_.commands call, state_ may already hold the next step
    // when that call returns. Code after such a call must not count on the old step.
    handleOnboardingState(state);
  } else {
    postWeakMember(services_.uiExecutor, weak_from_this(), &OnboardingViewModel::handleOnboardingState, state);
  }
}

// Goes through the executor without the isCurrent shortcut used for the onboarding state, as do
// the notices below.
void OnboardingViewModel::onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) {
  postWeakMember(services_.uiExecutor, weak_from_this(), &OnboardingViewModel::handleHotkeyEvent, event);
}

void OnboardingViewModel::onCaptureProgress(const RecordingHotkeyCaptureProgress& progress) {
  postWeakMember(services_.uiExecutor, weak_from_this(), &OnboardingViewModel::handleCaptureProgress, progress);
}

void OnboardingViewModel::onCaptureResult(const RecordingHotkeyCaptureResult& result) {
  postWeakMember(services_.uiExecutor, weak_from_this(), &OnboardingViewModel::handleCaptureResult, result);
}

void OnboardingViewModel::onDictationStateChanged(const ControllerSnapshot& snapshot) {
  postWeakMember(services_.uiExecutor, weak_from_this(), &OnboardingViewModel::handleDictationState, snapshot);
}

void OnboardingViewModel::onPracticeResult(SessionId sessionId, RecordingIntent intent, std::string finalText,
                                           std::string rawText) {
  postWeakMember(services_.uiExecutor, weak_from_this(), &OnboardingViewModel::handlePracticeResult, sessionId, intent,
                 std::move(finalText), std::move(rawText));
}

// ---- the page's commands ----

void OnboardingViewModel::goBack() {
  // busy_ is set while a preference write or the completion command is unanswered; leaving the
  // step then would pull it from under the answer.
  if (busy_) return;
  message_.clear();
  if (state_.step >= languagesStep && state_.step <= completionStep) {
    // Ends the practice before the step changes. The state notice that follows calls
    // cancelPractice again and then finds nothing left to cancel.
    cancelPractice(CancelReason::automaticInterruption);
    services_.commands.goBack(state_.step);
  } else if (changingHotkey_) {
    // On the first step, Back leaves the change-hotkey mode if it is on, and only otherwise
    // returns to the welcome screen.
    if (shortcutCapture_) {
      services_.hotkeys.cancelShortcutCapture(*shortcutCapture_);
      // Forgetting the id makes handleCaptureProgress and handleCaptureResult ignore whatever the
      // cancelled capture still reports.
      shortcutCapture_.reset();
      publishUiState();
    }
    // hotkeyVerified_ was cleared by changeHotkey, so the user has to press the existing shortcut
    // again before going on.
    changingHotkey_ = false;
    publishUiState();
  } else {
    services_.commands.returnToWelcomeBack();
  }
}

// Each practice and shortcut case tests again the condition that enables its button, so a command
// sent at the wrong moment does nothing.
void OnboardingViewModel::primaryAction() {
  if (busy_ || state_.phase != inProgressPhase) return;
  switch (state_.step) {
    case shortcutStep:
      if (hotkeyVerified_ && !changingHotkey_) {
        // Reads the configuration in effect at this moment; with an empty dictation list the press
        // has no effect.
        const auto configuration = services_.hotkeys.effectiveConfiguration();
        if (!configuration.dictation.empty()) services_.commands.selectHotkey(configuration.dictation.front());
      }
      return;
    case languagesStep:
      // The step does not change here: saveLanguages advances only after the write has succeeded.
      saveLanguages();
      return;
    case dictationPracticeStep:
      // Hands over the text as the dictation delivered it, not the box's content, from which the
      // user may have deleted characters since.
      if (dictationDone_) services_.commands.finishDictationPractice(dictatedText_);
      return;
    case editingPracticeStep:
      if (editingDone_) services_.commands.finishEditingPractice(editTranscript_);
      return;
    case completionStep:
      // Set and published before the command, since a state notice handled inside that call
      // publishes too and would otherwise show an enabled button.
      busy_ = true;
      message_.clear();
      publishUiState();
      try {
        services_.commands.complete(std::make_unique<CommandCallback>(weak_from_this(), services_.uiExecutor));
      } catch (const std::runtime_error&) {
        // Refused: no answer will come to end the busy state, so the button must not stay dead.
        busy_ = false;
        publishUiState();
        throw;
      }
      return;
    default:
      return;
  }
}

void OnboardingViewModel::changeHotkey() {
  if (state_.step != shortcutStep || busy_) return;
  // Must be set before startShortcutCapture, which does nothing outside this mode. That call also
  // does the publishing.
  changingHotkey_ = true;
  hotkeyVerified_ = false;
  pressedInputs_.clear();
  capturedShortcutText_.clear();
  message_.clear();
  startShortcutCapture();
}

void OnboardingViewModel::startShortcutCapture() {
  // Allows one capture at a time. The page can call this again after an invalid or cancelled
  // capture, which leaves changingHotkey_ set.
  if (!changingHotkey_ || shortcutCapture_ || busy_) return;
  message_.clear();
  capturedShortcutText_.clear();
  beginCapture();
  publishUiState();
}

// Starts a capture and leaves publishing to the caller. An id of 0 means that none was started;
// shortcutCapture_ is then empty, so another attempt is possible.
void OnboardingViewModel::beginCapture() {
  const std::uint64_t id =
      services_.hotkeys.beginCapture(std::static_pointer_cast<IRecordingHotkeyCaptureObserver>(shared_from_this()));
  if (id != 0) {
    shortcutCapture_ = id;
  } else {
    shortcutCapture_.reset();
  }
}

void OnboardingViewModel::openLanguageDialog() {
  // With three languages chosen the dialog does not open; addChosenLanguage checks the limit once
  // more.
  if (state_.step != languagesStep || chosenLanguages_.size() >= maxChosenLanguages) return;
  languageDialogOpen_ = true;
  pendingLanguage_.reset();
  publishUiState();
}

void OnboardingViewModel::chooseDialogLanguage(const std::string& code) {
  if (!languageDialogOpen_) return;
  // A language already chosen, or one the catalogue lacks, is ignored and leaves the earlier
  // pending choice in place.
  if (std::find(chosenLanguages_.begin(), chosenLanguages_.end(), code) != chosenLanguages_.end()) return;
  if (std::none_of(languageOptions_.begin(), languageOptions_.end(),
                   [&](const OnboardingLanguageOption& option) { return option.code == code; }))
    return;
  pendingLanguage_ = code;
  publishUiState();
}

void OnboardingViewModel::addChosenLanguage() {
  if (!languageDialogOpen_ || !pendingLanguage_ || chosenLanguages_.size() >= maxChosenLanguages) return;
  // Cannot add a duplicate, since chooseDialogLanguage accepts only codes not yet chosen and the
  // dialog closes after each addition.
  chosenLanguages_.push_back(*pendingLanguage_);
  languageDialogOpen_ = false;
  pendingLanguage_.reset();
  publishUiState();
}

// Drops the pending choice without adding it.
void OnboardingViewModel::closeLanguageDialog() {
  languageDialogOpen_ = false;
  pendingLanguage_.reset();
  publishUiState();
}

void OnboardingViewModel::removeLanguage(const std::string& code) {
  // Keeps at least one language. An unknown code erases nothing, though the record is still
  // published.
  if (state_.step != languagesStep || chosenLanguages_.size() < 2) return;
  std::erase(chosenLanguages_, code);
  publishUiState();
}

// ---- handlers on the UI thread ----

void OnboardingViewModel::handleOnboardingState(OnboardingState next) {
  // Both comparisons need the old state_, so it is replaced only further down. A notice that keeps
  // the step and the in-progress phase leaves a running practice alone.
  if (next.phase != inProgressPhase || next.step != state_.step) cancelPractice(CancelReason::automaticInterruption);
  if (next.step != state_.step) {
    // The new revision makes the page take the new step's text, and makes updatePracticeText
    // refuse a late report about the previous step's box.
    ++practiceRevision_;
    pressedInputs_.clear();
    hotkeyVerified_ = false;
  }
  // Only moving forward from dictation resets the editing exercise. Coming back to it from the
  // completion step keeps the edited text and its success.
  if (state_.step == dictationPracticeStep && next.step == editingPracticeStep) {
    editingSelection_ = {0, 0};
    editingDone_ = false;
    editingText_ = localized("Onboarding_EditingSample");
    editTranscript_.clear();
  }
  state_ = next;
  message_.clear();
  publishUiState();
}

void OnboardingViewModel::handleHotkeyEvent(RecordingHotkeyEvent event) {
  if (!event.current) return;
  const auto kind = event.kind;
  if (kind == RecordingHotkeyEventKind::configurationChanged) {
    // The inputs held so far were tracked for the old shortcut. Publishing then reads the new
    // shortcut and its labels from the hotkey service.
    pressedInputs_.clear();
    publishUiState();
    return;
  }
  if (kind == RecordingHotkeyEventKind::pushToTalkStart || kind == RecordingHotkeyEventKind::handsFreeStart) {
    // Logs numbers and flags only, no text. It runs before the phase and foreground checks, so
    // starts that are ignored below are logged too.
    writeRecordingDiagnostic("stage=practice_hotkey command=", static_cast<std::int32_t>(kind),
                             " foreground=", event.assistedInputForeground, " experience=", state_.phase,
                             " step=", state_.step, " dictation_completed=", dictationDone_,
                             " editing_completed=", editingDone_,
                             " selection=", editingSelection_.first != editingSelection_.second);
  }
  if (state_.phase != inProgressPhase) return;
  if (!event.assistedInputForeground) {
    // Has to be worked out before cancelPractice clears these members. It saves publishing an
    // identical record for each event that arrives while another window is in front.
    const bool changed = !pressedInputs_.empty() || pendingPracticeHotkey_ || pendingPracticeResult_ ||
                         practiceRequested_ || practiceRunning_;
    // A key released while the window is not in front could otherwise stay marked as held.
    pressedInputs_.clear();
    cancelPractice(CancelReason::automaticInterruption);
    if (changed) publishUiState();
    return;
  }
  const bool practiceStep = state_.step == dictationPracticeStep || state_.step == editingPracticeStep;
  // While the hotkey is being changed, key presses belong to the capture and must not verify the
  // old shortcut.
  const bool tracked = (state_.step == shortcutStep && !changingHotkey_) || practiceStep;
  if (tracked && kind == RecordingHotkeyEventKind::primaryInputChanged && event.hasInput) {
    trackInput(event);
    publishUiState();
    return;
  }
  if (practiceStep) handlePracticeGesture(event);
}

void OnboardingViewModel::trackInput(const RecordingHotkeyEvent& event) {
  // pressedInputs_ works as a set: a repeated press is not added twice, and the release of an
  // input not held is ignored.
  const auto held = std::find(pressedInputs_.begin(), pressedInputs_.end(), event.input);
  if (event.pressed) {
    if (held == pressedInputs_.end()) pressedInputs_.push_back(event.input);
  } else if (held != pressedInputs_.end()) {
    pressedInputs_.erase(held);
  }
  if (state_.step != shortcutStep) return;
  const auto configuration = services_.hotkeys.effectiveConfiguration();
  // An empty input list must stop here, because all_of is true for an empty range and would verify
  // the hotkey without the right key.
  if (configuration.dictation.empty() || configuration.dictation.front().inputs.empty()) return;
  const auto& inputs = configuration.dictation.front().inputs;
  // Order and extra held keys do not matter. For a two-key shortcut the first press leaves one
  // input missing, the second verifies it. Releasing a key changes only pressedInputs_;
  // hotkeyVerified_ stays set.
  if (std::all_of(inputs.begin(), inputs.end(), [this](const RecordingShortcutInput& input) {
        return std::find(pressedInputs_.begin(), pressedInputs_.end(), input) != pressedInputs_.end();
      }))
    hotkeyVerified_ = true;
}

void OnboardingViewModel::handleCaptureProgress(RecordingHotkeyCaptureProgress progress) {
  // The id check drops progress that was posted by an earlier capture and arrives after it was
  // cancelled or replaced.
  if (!shortcutCapture_ || progress.captureId != *shortcutCapture_) return;
  capturedShortcutText_ =
      progress.shortcut ? hotkeyComboText(*progress.shortcut, progress.label, services_.localizer) : std::u16string();
  message_.clear();
  publishUiState();
}

void OnboardingViewModel::handleCaptureResult(RecordingHotkeyCaptureResult result) {
  if (!shortcutCapture_ || result.captureId != *shortcutCapture_) return;
  // Cleared before saveHotkey, which may begin a new capture and store its id here; clearing
  // afterwards would lose that id.
  shortcutCapture_.reset();
  if (result.status == RecordingHotkeyCaptureStatus::captured && result.shortcut) {
    capturedShortcutText_ = hotkeyComboText(*result.shortcut, result.label, services_.localizer);
    saveHotkey(*result.shortcut, capturedShortcutText_);
  } else if (result.status != RecordingHotkeyCaptureStatus::cancelled) {
    // A cancelled capture shows no message, but a captured status without a shortcut does.
    message_ = localized("Onboarding_HotkeyInvalid");
  }
  publishUiState();
}

// Checks for conflicts, then for ready preferences, and only then starts the write. It does not
// publish on any path; handleCaptureResult does so after the call.
void OnboardingViewModel::saveHotkey(const RecordingShortcut& shortcut, std::u16string text) {
  capturedShortcutText_ = std::move(text);
  const auto configuration = services_.hotkeys.effectiveConfiguration();
  // Overlap with a hands-free shortcut is tested first, and the system is probed only if there is
  // none. Both lead to the same message.
  const bool overlapsHandsFree =
      std::any_of(configuration.handsFreeSingleTap.begin(), configuration.handsFreeSingleTap.end(),
                  [&](const RecordingShortcut& handsFree) { return recordingShortcutsOverlap(shortcut, handsFree); });
  if (overlapsHandsFree || services_.hotkeys.probeHotkeyConflict(shortcut)) {
    message_ = localized("Settings_HotkeySystemConflict");
    // Listens again at once so the user can press another combination. startShortcutCapture would
    // not do here, as it clears the message just set.
    beginCapture();
    return;
  }
  const LocalPreferencesStatus status = services_.preferences.status();
  if (status.state != LocalPreferencesState::ready) {
    message_ = localized("Onboarding_SaveFailed");
    return;
  }
  busy_ = true;
  // The number is stored before the write is handed over, and the callback carries the same one
  // back.
  writeInFlight_ = ++writeCounter_;
  // Capturing the bare `this` is enough, because the model itself stores the function and runs it
  // only from handleWriteCompleted.
  writeSucceeded_ = [this] {
    changingHotkey_ = false;
    hotkeyVerified_ = false;
    capturedShortcutText_.clear();
  };
  // The preference is written as a whole, so the hands-free shortcuts must be copied in or they
  // would be lost.
  RecordingHotkeyConfiguration next{{shortcut}, configuration.handsFreeSingleTap};
  services_.preferenceCommands.apply(
      status.revision, PendingMutation{std::string(recordingHotkeysPreferenceKey), next},
      std::make_unique<SaveCallback>(weak_from_this(), services_.uiExecutor, writeInFlight_));
}

void OnboardingViewModel::saveLanguages() {
  if (chosenLanguages_.empty() || chosenLanguages_.size() > maxChosenLanguages) return;
  const LocalPreferencesStatus status = services_.preferences.status();
  if (status.state != LocalPreferencesState::ready) {
    message_ = localized("Onboarding_SaveFailed");
    publishUiState();
    return;
  }
  busy_ = true;
  // Publishes here because primaryAction, the caller, does not.
  publishUiState();
  const DictationLanguagePreference preference{false, chosenLanguages_};
  writeInFlight_ = ++writeCounter_;
  // The action keeps its own copy of the preference, so what it applies is what was written, even
  // if chosenLanguages_ changes before the answer.
  writeSucceeded_ = [this, preference] {
    services_.languageApplier.applyDictationLanguagePreference(preference);
    // The practice steps have to be passed again with the new languages. The flags are cleared
    // before advance, since its state notice may publish a record inside that call.
    dictationDone_ = false;
    editingDone_ = false;
    services_.commands.advance(languagesStep);
  };
  services_.preferenceCommands.apply(
      status.revision, PendingMutation{std::string(dictationLanguagePreferenceKey), preference},
      std::make_unique<SaveCallback>(weak_from_this(), services_.uiExecutor, writeInFlight_));
}

void OnboardingViewModel::handleWriteCompleted(std::uint64_t writeId, LocalPreferenceWriteResult result) {
  // Ignores the answer to a write other than the one awaited.
  if (writeId != writeInFlight_) return;
  writeInFlight_ = 0;
  // Cleared before the success action runs, because that action can lead to a record being
  // published.
  busy_ = false;
  // Taken out of the member before it runs, so the action can start another write and store a new
  // function there. A moved-from function has no defined content, hence the explicit null.
  auto succeeded = std::move(writeSucceeded_);
  writeSucceeded_ = nullptr;
  if (result == LocalPreferenceWriteResult::written) {
    message_.clear();
    try {
      if (succeeded) succeeded();
    } catch (const std::runtime_error&) {
      // The controller moved on meanwhile; its next notice brings the page along.
    }
  } else {
    message_ = localized("Onboarding_SaveFailed");
  }
  publishUiState();
}

void OnboardingViewModel::handleCommandFinished(OnboardingCommandResult result) {
  // Needed on failure too, or the button would stay disabled. Success sets nothing else here; the
  // step itself changes through handleOnboardingState.
  busy_ = false;
  if (result == OnboardingCommandResult::failed) message_ = localized("Onboarding_SaveFailed");
  publishUiState();
}

// ---- practice dictations ----

std::u16string& OnboardingViewModel::stepText() {
  // Falls back to the dictation text on any step but editing, so callers make sure that a practice
  // step is current.
  return state_.step == editingPracticeStep ? editingText_ : dictationText_;
}

OnboardingViewModel::Selection& OnboardingViewModel::stepSelection() {
  // Offsets count UTF-16 units with the start not after the end, as updatePracticeText checks;
  // equal values mean a caret without a selection.
  return state_.step == editingPracticeStep ? editingSelection_ : dictationSelection_;
}

// A start gesture usually does not record at once. It first asks the page for its text and
// selection through a new token, and updatePracticeText starts the recording when the answer
// comes.
void OnboardingViewModel::handlePracticeGesture(const RecordingHotkeyEvent& event) {
  switch (event.kind) {
    case RecordingHotkeyEventKind::recordingStop:
      if (pendingPracticeHotkey_ == RecordingInteraction::pushToTalk) {
        // Push-to-talk was released before the page answered, so there is no recording to stop and
        // the waiting start is dropped. A stop carrying other telemetry belongs to a different
        // gesture and leaves the start waiting.
        if (!event.gestureTelemetry || event.gestureTelemetry == gestureTelemetry_) {
          pendingPracticeHotkey_.reset();
          publishUiState();
        }
        return;
      }
      services_.dictationCommands.stopRecording(StopSource::hotkey, event.gestureTelemetry);
      return;
    case RecordingHotkeyEventKind::recordingCancel:
      cancelPractice(CancelReason::shortcutChord);
      publishUiState();
      return;
    case RecordingHotkeyEventKind::pushToTalkStart:
    case RecordingHotkeyEventKind::handsFreeStart: {
      // A finished result still waits for the page's report; a new start would overtake it.
      if (pendingPracticeResult_) return;
      // Kept until startPracticeDictation passes it on, which may be only after the page has
      // answered.
      gestureTelemetry_ = event.gestureTelemetry;
      const RecordingInteraction interaction = event.kind == RecordingHotkeyEventKind::pushToTalkStart
                                                   ? RecordingInteraction::pushToTalk
                                                   : RecordingInteraction::handsFree;
      if (practiceRequested_) {
        // A practice is already under way, so its snapshot still stands and no new report is
        // needed.
        startPracticeDictation(interaction);
      } else if (pendingPracticeHotkey_ == RecordingInteraction::handsFree &&
                 interaction == RecordingInteraction::handsFree) {
        // A second hands-free gesture before the page has answered takes the first one back.
        pendingPracticeHotkey_.reset();
      } else {
        // Raising the token makes an answer to an earlier request stop matching.
        ++reportToken_;
        pendingPracticeHotkey_ = interaction;
      }
      publishUiState();
      return;
    }
    default:
      return;
  }
}

void OnboardingViewModel::updatePracticeText(std::uint64_t revision, std::u16string text, std::uint64_t selectionStart,
                                             std::uint64_t selectionEnd, std::uint64_t token) {
  if (state_.phase != inProgressPhase) return;
  if (state_.step != dictationPracticeStep && state_.step != editingPracticeStep) return;
  // Refuses reports about replaced text and ranges outside the text: five characters with a
  // selection of 2 to 5 pass, 2 to 6 do not. The substr and replace calls further down rely on
  // this.
  if (revision != practiceRevision_ || selectionStart > selectionEnd || text.size() < selectionEnd) return;
  // Token 0 passes without this test. Any other token must be the latest one, and a gesture or a
  // result must still be waiting for it.
  if (token != 0 && (token != reportToken_ || (!pendingPracticeHotkey_ && !pendingPracticeResult_))) return;
  std::u16string& stored = stepText();
  // The user may only delete. A report with typed or reordered characters is refused as a whole,
  // selection included.
  if (!isDeletionOf(text, stored)) return;
  if (text != stored) {
    // The snapshot no longer matches the text, so the practice ends; a mere selection change does
    // not end it. cancelPractice also drops a waiting result, so the token branch below then has
    // nothing to apply.
    if (practiceRequested_ || practiceRunning_) cancelPractice(CancelReason::automaticInterruption);
    // practiceRevision_ stays as it is, because the page already shows this text.
    stored = std::move(text);
  }
  // Stored before the branch below, since startPracticeDictation takes its snapshot from these
  // members.
  stepSelection() = {selectionStart, selectionEnd};
  message_.clear();
  if (token != 0) {
    if (pendingPracticeHotkey_) {
      const RecordingInteraction gesture = *pendingPracticeHotkey_;
      pendingPracticeHotkey_.reset();
      startPracticeDictation(gesture);
    } else if (pendingPracticeResult_) {
      const PendingPracticeResult result = std::move(*pendingPracticeResult_);
      // With nothing waiting any more, the record published at the end carries report request 0.
      pendingPracticeResult_.reset();
      applyPracticeResult(result);
    }
  }
  publishUiState();
}

void OnboardingViewModel::startPracticeDictation(RecordingInteraction interaction) {
  // A repeated start keeps the first snapshot, so the result goes where the selection was when the
  // practice began.
  if (!practiceRequested_) {
    const Selection selection = stepSelection();
    practiceSnapshot_ = PracticeTextSnapshot{stepText(), selection.first, selection.second};
  }
  std::optional<OnboardingPracticeSelection> context;
  // Context is sent only when something is selected. For "Meet at noon" with 5 to 7 selected it is
  // "at", with "Meet " before it and " noon" after it.
  if (practiceSnapshot_ && practiceSnapshot_->selectionStart != practiceSnapshot_->selectionEnd) {
    const std::u16string_view text = practiceSnapshot_->text;
    const auto start = static_cast<std::size_t>(practiceSnapshot_->selectionStart);
    const auto end = static_cast<std::size_t>(practiceSnapshot_->selectionEnd);
    // A part that cannot be converted is sent as empty text rather than stopping the practice.
    const auto utf8 = [](std::u16string_view part) { return platform::utf16ToUtf8(part).value_or(std::string()); };
    context = OnboardingPracticeSelection{utf8(text.substr(start, end - start)), utf8(text.substr(0, start)),
                                          utf8(text.substr(end))};
  }
  message_.clear();
  // Marks the request only; practiceRunning_ follows when a dictation snapshot reports a practice
  // session.
  practiceRequested_ = true;
  services_.practice.startPractice(interaction, std::move(context), std::move(gestureTelemetry_));
  // A moved-from member may still count as present, so it is emptied explicitly.
  gestureTelemetry_.reset();
}

void OnboardingViewModel::handleDictationState(ControllerSnapshot snapshot) {
  // Without a microphone the practice can fail before any session was reported, so
  // practiceRunning_ alone would not show that it ended.
  const bool microphoneMissing =
      snapshot.phase == ControllerPhase::failed && snapshot.errorKey && *snapshot.errorKey == "Audio.NoMicrophone";
  // While a session exists, only a practice session is noted; its id is what handlePracticeResult
  // compares against.
  if (snapshot.sessionId) {
    if (snapshot.practice) {
      practiceSessionId_ = *snapshot.sessionId;
      practiceRunning_ = true;
    }
    return;
  }
  // A snapshot without a session that arrives between the request and the session's start must not
  // end the practice, hence the test for running. A waiting result still needs practiceSnapshot_,
  // so it blocks the reset too.
  if (practiceRequested_ && (practiceRunning_ || microphoneMissing) && !pendingPracticeResult_) {
    // The practice ended without a result: the user simply tries again.
    practiceRunning_ = false;
    practiceRequested_ = false;
    practiceSnapshot_.reset();
  }
}

void OnboardingViewModel::handlePracticeResult(SessionId sessionId, RecordingIntent intent, std::string text,
                                               std::string transcript) {
  // A cancelled practice has practiceRunning_ cleared, so its late result is dropped here, as is
  // the result of another session.
  if (!practiceRunning_ || sessionId != practiceSessionId_ || state_.phase != inProgressPhase) return;
  // Held back until the page has reported its box, because the user may have deleted text that the
  // page has not told us about yet.
  pendingPracticeResult_ = PendingPracticeResult{intent, std::move(text), std::move(transcript)};
  ++reportToken_;
  publishUiState();
}

void OnboardingViewModel::applyPracticeResult(const PendingPracticeResult& result) {
  const bool practiceStep = state_.step == dictationPracticeStep || state_.step == editingPracticeStep;
  // The stored offsets fit only the text they were taken from. If it has changed, the result is
  // dropped, but the practice still ends below.
  if (practiceStep && practiceSnapshot_ && practiceSnapshot_->text == stepText()) {
    const bool edit = practiceSnapshot_->selectionStart != practiceSnapshot_->selectionEnd;
    // An edit needs a selection and other intents need none. Empty text is refused except for an
    // edit, where it simply removes the selection.
    const bool fits = (result.intent == RecordingIntent::edit) == edit &&
                      (result.intent == RecordingIntent::edit || !result.text.empty());
    if (fits) {
      const std::u16string inserted = withLineFeeds(platform::utf8ToUtf16(result.text).value_or(std::u16string()));
      const auto start = static_cast<std::size_t>(practiceSnapshot_->selectionStart);
      const auto end = static_cast<std::size_t>(practiceSnapshot_->selectionEnd);
      // With "Meet at noon", selection 5 to 7 and the result "before", the text becomes "Meet
      // before noon" and the caret moves to 5 + 6 = 11.
      stepText().replace(start, end - start, inserted);
      // The page replaces its text only for a new revision, and reports about the old text are
      // refused from now on.
      ++practiceRevision_;
      const std::uint64_t caret = start + inserted.size();
      stepSelection() = {caret, caret};
      if (state_.step == dictationPracticeStep && result.intent == RecordingIntent::dictation) {
        dictatedText_ = result.text;
        // Once set, success is not taken back by a later attempt that fails or does not fit.
        dictationDone_ = true;
      } else if (state_.step == editingPracticeStep && result.intent == RecordingIntent::edit) {
        editingDone_ = true;
        editTranscript_ = result.transcript;
      }
    }
  }
  // Runs whether or not the result was used, so that the next gesture can take a new snapshot.
  practiceRunning_ = false;
  practiceRequested_ = false;
  practiceSnapshot_.reset();
}

// Drops whatever waits for the page and sends the cancel command only if a practice was requested
// or is running, so repeated calls send it once. It does not publish; callers do that where the
// page needs it.
void OnboardingViewModel::cancelPractice(CancelReason reason) {
  pendingPracticeHotkey_.reset();
  pendingPracticeResult_.reset();
  if (practiceRequested_ || practiceRunning_) {
    services_.dictationCommands.cancel(reason);
    practiceRequested_ = false;
    practiceRunning_ = false;
  }
  practiceSnapshot_.reset();
}

// ---- the published record ----

void OnboardingViewModel::publishUiState() {
  // Built before the lock is taken, which keeps the localizer and hotkey service calls outside it.
  OnboardingUiState next = buildUiState();
  {
    std::lock_guard lock(uiStateMutex_);
    uiState_ = next;
  }
  // Notifies after the lock is released, so an observer can call uiState() without blocking on the
  // mutex.
  observers_.notify(&IOnboardingUiStateObserver::onOnboardingUiStateChanged, next);
}

// Starts from a default record, so nothing from the previous step can linger. The fields set
// before the switch are shared by the steps.
OnboardingUiState OnboardingViewModel::buildUiState() const {
  OnboardingUiState s;
  s.step = state_.step;
  s.practiceRevision = practiceRevision_;
  // Each record repeats the token while a gesture or a result waits for the page, and carries 0
  // otherwise.
  s.practiceReportRequest = pendingPracticeHotkey_ || pendingPracticeResult_ ? reportToken_ : 0;
  s.backText = localized("Common_Back");
  s.addLanguageDialogTitle = localized("Onboarding_AddLanguageDialogTitle");
  s.languageSearchPlaceholder = localized("Common_Search");
  s.addLanguageText = localized("Common_Add");
  s.cancelText = localized("Common_Cancel");
  s.addedLanguageText = localized("Onboarding_Added");
  s.noLanguageMatchText = localized("Onboarding_NoLanguageMatches");
  s.languagesTitleText = localized("Common_LanguagesTitle");
  s.captureShortcutText = localized("Onboarding_CaptureShortcut");
  s.recipientText = localized("Onboarding_DictationRecipient");
  s.message = message_;
  s.busy = busy_;
  s.changingHotkey = changingHotkey_;
  s.capturingShortcut = shortcutCapture_.has_value();
  s.languageDialogOpen = languageDialogOpen_;
  s.pendingLanguage = pendingLanguage_;
  s.capturedShortcutText = capturedShortcutText_;

  const auto configuration = services_.hotkeys.effectiveConfiguration();
  const RecordingShortcut* shortcut = configuration.dictation.empty() ? nullptr : &configuration.dictation.front();
  s.usesDefaultAltKey = shortcut && shortcut->inputs == std::vector<RecordingShortcutInput>{rightAlt};
  s.hotkeyText = configuration.dictationLabels.empty() ? hotkeyKeyName(u"Alt", true, services_.localizer)
                                                       : configuration.dictationLabels.front();
  if (shortcut) {
    s.hotkeyText = hotkeyComboText(*shortcut, s.hotkeyText, services_.localizer);
    s.keyLabels = hotkeyKeyLabels(*shortcut, services_.hotkeys.shortcutLabels(*shortcut), services_.localizer);
    // One flag per input, in the shortcut's own order.
    for (const auto& input : shortcut->inputs) {
      s.pressedKeys.push_back(std::find(pressedInputs_.begin(), pressedInputs_.end(), input) != pressedInputs_.end());
    }
  }

  switch (state_.step) {
    case shortcutStep:
      if (changingHotkey_) {
        s.headline = localized("Onboarding_ChangeHotkeyHeadline");
        s.instruction = localized("Onboarding_ChangeHotkeyInstruction");
      } else {
        const std::u16string headline = localized("Onboarding_ShortcutHeadline");
        s.headline = formatFirst(headline, s.hotkeyText);
        // Needs the template with {0} still in it; the filled headline above no longer shows where
        // the key belongs.
        s.headlineRuns = buildStyledRuns(headline, u"");
        s.instruction = localized("Onboarding_ShortcutInstruction");
      }
      s.primaryText = localized("Onboarding_Yes");
      s.secondaryText = localized("Onboarding_ChangeHotkey");
      s.showPrimary = !changingHotkey_;
      s.primaryEnabled = hotkeyVerified_ && !busy_;
      break;
    case languagesStep: {
      s.headline = localized("Onboarding_LanguagesHeadline");
      s.instruction = localized("Onboarding_LanguagesInstruction");
      s.primaryText = localized("Common_Continue");
      s.secondaryText = localized("Onboarding_AddLanguage");
      s.languageLimitText = localized("Onboarding_LanguageLimit");
      const std::u16string removeTemplate = localized("Onboarding_RemoveLanguageAccessible");
      for (const auto& code : chosenLanguages_) {
        const auto it = std::find_if(languageOptions_.begin(), languageOptions_.end(),
                                     [&](const OnboardingLanguageOption& option) { return option.code == code; });
        if (it == languageOptions_.end()) continue;
        OnboardingLanguageOption chosen = *it;
        chosen.added = true;
        // Built before the native name is appended: for "German" with "Deutsch" the label names
        // "German", while the list shows "German (Deutsch)".
        chosen.removeLabel = formatFirst(removeTemplate, chosen.name);
        if (chosen.nativeName != chosen.name) chosen.name += u" (" + chosen.nativeName + u")";
        // The copy has to come first, since the next line moves the entry away.
        s.selectedLanguages.push_back(chosen);
        s.availableLanguages.push_back(std::move(chosen));
      }
      // Index of the first language not chosen. An index stays valid while the loop below grows
      // the vector, which an iterator might not.
      const auto others = static_cast<std::ptrdiff_t>(s.availableLanguages.size());
      for (const auto& option : languageOptions_) {
        if (std::find(chosenLanguages_.begin(), chosenLanguages_.end(), option.code) == chosenLanguages_.end())
          s.availableLanguages.push_back(option);
      }
      // Chosen languages stay in front, in the order they were chosen. The rest go by rank, and
      // equal ranks keep the catalogue's order: "it", "de", "pl", "en" becomes "en", "de", "it",
      // "pl".
      std::stable_sort(s.availableLanguages.begin() + others, s.availableLanguages.end(),
                       [](const OnboardingLanguageOption& a, const OnboardingLanguageOption& b) {
                         return preferredRank(a.code) < preferredRank(b.code);
                       });
      s.showPrimary = true;
      s.primaryEnabled = !chosenLanguages_.empty() && !busy_;
      break;
    }
    case dictationPracticeStep: {
      s.headline = localized(dictationDone_ ? "Onboarding_DictationSuccessHeadline" : "Onboarding_DictationHeadline");
      const std::u16string instruction = localized("Onboarding_DictationInstruction");
      s.instruction = formatFirst(instruction, s.hotkeyText);
      s.instructionRuns = buildStyledRuns(instruction, u"");
      s.primaryText = localized("Common_Continue");
      s.successBadgeText = localized("Onboarding_DictationSuccessBadge");
      s.practiceText = dictationText_;
      s.practiceSelectionStart = dictationSelection_.first;
      s.practiceSelectionEnd = dictationSelection_.second;
      s.recipientDetail = dictationSample_;
      s.practiceSucceeded = dictationDone_;
      s.showPrimary = dictationDone_;
      s.primaryEnabled = dictationDone_;
      break;
    }
    case editingPracticeStep: {
      s.headline = localized(editingDone_ ? "Onboarding_EditingSuccessHeadline" : "Onboarding_EditingHeadline");
      // The selection decides which half of the exercise is shown. Applying an edit leaves only a
      // caret, so the instruction goes back to selecting while editingDone_ keeps the success
      // headline.
      const bool selected = editingSelection_.first != editingSelection_.second;
      if (selected) {
        const std::u16string instruction = localized("Onboarding_EditingSpeakInstruction");
        const std::u16string speech = localized("Onboarding_EditingSpeech");
        // Fills {0} with the hotkey and then {1} with the sentence to speak; the styled runs are
        // built from the unfilled template.
        s.instruction = replaceFirstToken(formatFirst(instruction, s.hotkeyText), u"{1}", speech);
        s.instructionRuns = buildStyledRuns(instruction, speech);
      } else {
        s.instruction = localized("Onboarding_EditingSelectInstruction");
      }
      s.primaryText = localized("Common_Continue");
      s.successBadgeText = localized("Onboarding_EditingSuccessBadge");
      s.editingPractice = true;
      s.practiceText = editingText_;
      s.practiceSelectionStart = editingSelection_.first;
      s.practiceSelectionEnd = editingSelection_.second;
      s.editingSpeakStage = selected;
      s.practiceSucceeded = editingDone_;
      s.showPrimary = editingDone_;
      s.primaryEnabled = editingDone_;
      break;
    }
    case completionStep:
      s.headline = localized("Onboarding_CompleteHeadline");
      s.primaryText = localized("Onboarding_CompleteTryIt");
      s.completeTypingText = localized("Onboarding_CompleteTyping");
      s.completeTypingSpeedText = localized("Onboarding_CompleteTypingSpeed");
      s.brandText = std::u16string(applicationDisplayName());
      s.completeVoiceSpeedText = localized("Onboarding_CompleteVoiceSpeed");
      s.completeFasterText = localized("Onboarding_CompleteFaster");
      s.showPrimary = true;
      s.primaryEnabled = !busy_;
      break;
    // A step outside the known range publishes only the shared fields, with no headline and no
    // primary button.
    default:
      break;
  }
  return s;
}

}  // namespace murmurquill
