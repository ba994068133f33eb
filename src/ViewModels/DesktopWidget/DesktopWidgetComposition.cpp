// The rebuild of the widget's whole UI state from the view model's inputs, and the text helpers
// every part of it uses. Runs with the view model's mutex held; calls only the localizer, the
// preferences' reads, the tone session's availability and the learning-evidence helper.

#include <algorithm>

#include "Services/Dictionary/DictionaryText.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using Kind = DesktopWidgetViewKind;
using Mode = DesktopWidgetLayoutMode;

// Digits are ASCII, so widening each char gives valid UTF-16.
std::u16string decimal(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::u16string replaceFirst(std::u16string text, std::u16string_view token, std::u16string_view value) {
  const auto at = text.find(token);
  if (at != std::u16string::npos) text.replace(at, token.size(), value);
  return text;
}

// Relies on the order of the enum: the kinds from microphonePrompt through learnedLanguage, both
// included, are those a rebuild takes down and decides afresh. A kind added inside or outside that
// range changes how rebuildUiState treats it.
bool isTransientKind(Kind kind) {
  const auto v = static_cast<std::uint32_t>(kind);
  return v >= static_cast<std::uint32_t>(Kind::microphonePrompt) &&
         v <= static_cast<std::uint32_t>(Kind::learnedLanguage);
}

bool isIconLayout(Mode mode) { return mode == Mode::iconCapsule || mode == Mode::iconTextCapsule; }

}  // namespace

// Fills the first {0} and leaves later ones alone. The inserted value is not searched again, so a
// name that itself contains {0} appears as it is.
std::u16string fillTemplate(std::u16string_view templateText, std::u16string_view value) {
  std::u16string text(templateText);
  if (text.size() < 3) return text;
  return replaceFirst(std::move(text), u"{0}", value);
}

// Gives the text on either side of the first {0}, for views that draw the value separately: "Press
// {0} now" becomes "Press " and " now". Without a placeholder the whole text is the first part and
// the second is empty.
std::pair<std::u16string, std::u16string> splitTemplate(std::u16string_view templateText) {
  const auto at = templateText.find(u"{0}");
  if (templateText.size() < 3 || at == std::u16string_view::npos) return {std::u16string(templateText), {}};
  return {std::u16string(templateText.substr(0, at)), std::u16string(templateText.substr(at + 3))};
}

// Turns a controller snapshot into the base content and layout, then has rebuildUiState lay
// prompts and texts over it. The comparisons with the previous phase and text have to come before
// controllerPhase_ and fallbackText are overwritten. It does not publish; it only leaves the new
// state in uiState_.
void DesktopWidgetViewModel::applyControllerPhase(const ControllerSnapshot& snapshot) {
  std::lock_guard lock(mutex_);
  const ControllerPhase phase = snapshot.phase;
  std::u16string fallback =
      snapshot.phase == ControllerPhase::fallback ? snapshot.errorMessage.value_or(std::u16string()) : u"";
  // The card's text outlives the controller's fallback: back at ready the card stays with it; a
  // new dictation (or the end of the controller) lets it go.
  if (!fallback.empty() && (controllerPhase_ != ControllerPhase::fallback || fallback != uiState_.fallbackText)) {
    // Remembered when the fallback phase is entered or its text changes. The dictation id is taken
    // from the UI state as it stands, so it has to be in place before the snapshot is applied.
    keptFallback_ = KeptFallback{fallback, uiState_.fallbackDictationId};
  } else if (phase != ControllerPhase::ready && phase != ControllerPhase::fallback) {
    keptFallback_.reset();
  }
  const bool showsKeptCard = phase == ControllerPhase::ready && keptFallback_;
  if (showsKeptCard) {
    fallback = keptFallback_->text;
    // The id is restored with the text, so that the card at ready still refers to the dictation it
    // came from.
    uiState_.fallbackDictationId = keptFallback_->dictationId;
  }
  // Going from fallback to ready with the kept text is the same card to the user, so a "copied"
  // mark survives that one phase change. Any other change of phase or text clears it.
  const bool sameCard = showsKeptCard && controllerPhase_ == ControllerPhase::fallback;
  if ((phase != controllerPhase_ && !sameCard) || fallback != uiState_.fallbackText) fallbackCopied_ = false;
  // Leaving ready forgets the pointer's expansion, so the next return to ready starts with the
  // small icon capsule until setExpanded is called again.
  if (phase != ControllerPhase::ready) pointerExpanded_ = false;
  controllerPhase_ = phase;
  errorKey_ = snapshot.errorKey;
  uiState_.fallbackText = fallback;
  uiState_.editing = editSessionKind_ == 1;
  if (!editSessionKind_) editSessionKind_ = 0;
  const bool handsFree = snapshot.interaction && *snapshot.interaction == RecordingInteraction::handsFree;
  // The button is there from arming on, so a hands-free recording can be ended before sound is
  // being taken in.
  uiState_.showsEndRecordingButton =
      (phase == ControllerPhase::arming || phase == ControllerPhase::recording) && handsFree;
  uiState_.isWaveformMuted = phase == ControllerPhase::arming;
  switch (phase) {
    case ControllerPhase::unavailable:
    case ControllerPhase::shutDown:
      uiState_.contentKind = Kind::hidden;
      uiState_.mode = Mode::hidden;
      break;
    case ControllerPhase::ready:
      // The kept card takes the place of the ready widget until dismissTransientState drops it or
      // a new dictation begins.
      if (showsKeptCard) {
        uiState_.contentKind = Kind::lastDictationFallback;
        uiState_.mode = Mode::messageCard;
        break;
      }
      uiState_.contentKind = Kind::ready;
      uiState_.mode = pointerExpanded_ ? Mode::iconTextCapsule : Mode::iconCapsule;
      break;
    case ControllerPhase::arming:
    case ControllerPhase::recording:
      uiState_.contentKind = Kind::recording;
      uiState_.mode = Mode::waveformCapsule;
      break;
    case ControllerPhase::processing:
      uiState_.contentKind = Kind::processing;
      uiState_.mode = Mode::statusCapsule;
      break;
    case ControllerPhase::fallback:
      uiState_.contentKind = Kind::lastDictationFallback;
      uiState_.mode = Mode::messageCard;
      break;
    // These four endings share one look; buildStatusTexts tells them apart by controllerPhase_.
    case ControllerPhase::noVoice:
    case ControllerPhase::emptyResponse:
    case ControllerPhase::cancelled:
    case ControllerPhase::failed:
      uiState_.contentKind = Kind::feedback;
      uiState_.mode = Mode::statusCapsule;
      break;
    default:
      break;
  }
  rebuildUiState();
}

// The order of the builders is the order of priority. The microphone overlays go first, then the
// hands-free hint, the learning prompt, the language reminder and the clipboard prompts. Each of
// the later cards requires the content to be ready still and replaces it when shown, so the first
// that applies keeps the widget. Callers hold the mutex and publish afterwards.
void DesktopWidgetViewModel::rebuildUiState() {
  DesktopWidgetUiState& s = uiState_;
  // An overlay left by the previous rebuild is taken down to the content beneath it. Its builder
  // puts it back if its conditions still hold; without this step a card would block itself, since
  // the builders look for ready content.
  if (isTransientKind(s.contentKind)) {
    if (controllerPhase_ == ControllerPhase::ready) {
      // A clipboard prompt gives way to the expanded icon if the pointer had expanded it; after
      // the other overlays the small icon comes back.
      const bool clipboard = s.contentKind == Kind::clipboardIntroduction || s.contentKind == Kind::clipboardDelivery;
      s.contentKind = Kind::ready;
      s.mode = clipboard && pointerExpanded_ ? Mode::iconTextCapsule : Mode::iconCapsule;
    } else {
      s.mode = Mode::statusCapsule;
      s.contentKind = controllerPhase_ == ControllerPhase::processing ? Kind::processing : Kind::feedback;
    }
  }
  buildMicrophonePrompt();
  buildMenuAndStaticTexts();
  // Cleared on each pass, because the builders below set these fields only in the cases they
  // handle. A prompt or action text from an earlier card would otherwise stay on.
  s.feedbackPrompt = WidgetFeedbackPrompt::none;
  s.feedbackActionText.clear();
  s.feedbackBodyText.clear();
  s.isFeedbackActionEnabled = true;
  s.openHistoryText = text("DesktopWidget_OpenHistory");
  s.showsErrorCard = false;
  s.showsOpenHistory = false;
  s.preservesTransientDismissRemaining = false;
  s.learnedLanguageReminder.reset();
  buildEditFeedback();
  // A missing microphone is left out because it gets its own capsule further down, and an edit
  // result because buildEditFeedback deals with it.
  if (controllerPhase_ == ControllerPhase::failed && !editResult_ && errorKey_ != "Audio.NoMicrophone") {
    // The sources are asked in order of precedence and the first one present decides. A failure
    // category that is neither a timeout nor a network failure gives false even if the recovery
    // offer would allow a retry; the error key counts only when both others are absent.
    bool retryable = false;
    if (failureCategory_) {
      retryable = *failureCategory_ == TranscriptionFailureKind::connectionTimeout ||
                  *failureCategory_ == TranscriptionFailureKind::networkFailed;
    } else if (recoveryOfferKind_) {
      retryable = *recoveryOfferKind_ == RecoveryOffer::retryAfterNetworkFailure;
    } else {
      retryable = errorKey_ == "Transcription.NetworkFailed" || errorKey_ == "Transcription.ConnectionTimeout";
    }
    buildSavedRecordingCard(retryable);
  }
  // Must precede buildStatusTexts, which picks its texts by the content kind and the
  // primary-action flag settled here.
  buildOverlaysAndVisibility();
  buildStatusTexts();
  // Comes after buildStatusTexts in order to replace the general failure text. Notice id 0 is what
  // leads activateWidgetAction to cancel the dictation when the settings are opened.
  if (controllerPhase_ == ControllerPhase::failed && errorKey_ == "Audio.NoMicrophone" && !editResult_) {
    s.mode = Mode::textActionCapsule;
    s.primaryText = text("DesktopWidget_NoMicrophoneFound");
    s.accessibleName = s.primaryText;
    s.actionKind = WidgetActionKind::openMicrophoneSettings;
    s.actionText = text("Main_SettingsAction");
    s.microphoneNoticeId = 0;
    s.allowsPrimaryAction = false;
  }
  buildHandsFreeHint();
  buildLearningPrompt();
  buildLearnedLanguageReminder();
  // Hides the plain ready widget when it is not set to show always. The hint, learning and
  // language cards have already changed the content kind and so stay visible. The clipboard
  // prompts come later and need a visible widget, so they do not appear over a hidden one.
  if (s.contentKind == Kind::ready && onboardingPhase_ != 3 && preferences_ != nullptr &&
      !readShowWidgetAlways(*preferences_)) {
    s.isVisible = false;
    s.isExpanded = false;
    s.isTooltipVisible = false;
  }
  buildClipboardPrompts();
}

void DesktopWidgetViewModel::buildMicrophonePrompt() {
  DesktopWidgetUiState& s = uiState_;
  const MicrophoneSelectionState& m = microphoneState_;
  // A pending prompt is held back while the controller is arming or recording, has no service, or
  // onboarding runs. It stays in microphoneState_ and can show on a later rebuild.
  const bool shown = m.prompt && controllerPhase_ != ControllerPhase::unavailable &&
                     controllerPhase_ != ControllerPhase::arming && controllerPhase_ != ControllerPhase::recording &&
                     controllerPhase_ != ControllerPhase::shutDown && onboardingPhase_ != 3;
  // Provisional: buildOverlaysAndVisibility narrows it to whether the prompt really took the
  // widget.
  s.showsNewMicrophonePrompt = shown;
  // With no prompt the id is empty and the revision 0, which makes keepCurrentMicrophone and
  // useNewMicrophone ignore any answer.
  s.newMicrophoneOptionId = shown ? m.prompt->optionId : "";
  s.newMicrophonePromptRevision = shown ? m.revision : 0;
  s.newMicrophoneTitle = text("DesktopWidget_NewMicrophoneTitle");
  if (shown) {
    // The built-in microphone goes by a short fixed name, any other by its own, and a device
    // without a name by a general phrase, so the "keep" button always names something.
    const std::u16string current = m.activeIsBuiltIn              ? text("DesktopWidget_BuiltInMicShort")
                                   : !m.activeDisplayName.empty() ? m.activeDisplayName
                                                                  : text("DesktopWidget_CurrentMicrophone");
    s.newMicrophoneBody = text("DesktopWidget_NewMicrophoneBody");
    s.useNewMicrophoneText = fillTemplate(text("DesktopWidget_UseNewMicrophone"), m.prompt->displayName);
    s.keepCurrentMicrophoneText = fillTemplate(text("DesktopWidget_KeepCurrentMicrophone"), current);
  } else {
    s.newMicrophoneBody.clear();
    s.useNewMicrophoneText.clear();
    s.keepCurrentMicrophoneText.clear();
  }
  // Zero stands for no notice. activateWidgetAction and suppressBluetoothWarning compare the
  // caller's id with this value.
  s.microphoneNoticeId = m.notice ? m.notice->id : 0;
  s.actionKind = WidgetActionKind::none;
  s.actionText.clear();
}

void DesktopWidgetViewModel::buildMenuAndStaticTexts() {
  DesktopWidgetUiState& s = uiState_;
  WidgetContextMenuState& menu = s.contextMenu;
  // Scene 1 is the menu during onboarding. It gets no tone options, and selectTone refuses any
  // scene but 0.
  menu.scene = onboardingPhase_ == 3 ? 1 : 0;
  menu.hideTemporarilyText = text("DesktopWidget_HideTemporarily");
  menu.settingsText = text("Main_SettingsAction");
  menu.microphoneText = text("Settings_MicrophoneTitle");
  menu.transcriptHistoryText = text("DesktopWidget_TranscriptHistory");
  menu.pasteLastTranscriptText = text("DesktopWidget_PasteLastTranscript");
  // Emptied first, so that the menu shows no tones of a former app when the lookup below is
  // skipped or finds nothing.
  menu.toneOptions.clear();
  menu.toneTitle.clear();
  menu.toneTooltip.clear();
  menu.toneApp = toneAppKey_;
  if (tones_ != nullptr && menu.scene == 0 && !toneCatalog_.presetChangePending && tones_->isToneSessionAvailable()) {
    const auto app = std::find_if(toneCatalog_.apps.begin(), toneCatalog_.apps.end(),
                                  [&](const ToneApp& a) { return a.id == toneAppKey_; });
    if (app != toneCatalog_.apps.end()) {
      const std::u16string appName = platform::utf8ToUtf16(app->name).value_or(std::u16string());
      menu.toneTitle = fillTemplate(text("DesktopWidget_AppToneMenu"), appName);
      for (const TonePreset& preset : app->tones) {
        menu.toneOptions.push_back(WidgetToneOption{preset.id, preset.name, preset.inUse});
        if (!preset.inUse) continue;
        const std::u16string tooltip = text("DesktopWidget_CurrentTone");
        // The template holds both {0} and {1}. It is cut at {1} and each side is filled on its
        // own: "{0}: {1}" with app Mail and tone Calm gives "Mail: ", then "Calm". Because the
        // tone name is appended after the filling, a {0} inside it is left as typed.
        const auto at = tooltip.find(u"{1}");
        menu.toneTooltip = fillTemplate(tooltip.substr(0, at), appName);
        if (at != std::u16string::npos) {
          menu.toneTooltip += platform::utf8ToUtf16(preset.name).value_or(std::u16string());
          menu.toneTooltip += fillTemplate(tooltip.substr(at + 3), appName);
        }
      }
    }
  }
  const MicrophoneSelectionState& m = microphoneState_;
  // An active endpoint is not enough: some option must also be both available and selected.
  // Otherwise the menu names no microphone as in use and marks no row.
  const bool inUse = !m.activeEndpointId.empty() && std::any_of(m.options.begin(), m.options.end(), [](const auto& o) {
    return o.isAvailable && o.isSelected;
  });
  menu.effectiveMicrophoneText = inUse ? m.activeDisplayName : u"";
  menu.microphoneInUseText = inUse ? text("DesktopWidget_MicInUse") : u"";
  menu.effectiveMicrophoneAccessibleName =
      inUse ? fillTemplate(text("DesktopWidget_MicrophoneInUseAccessible"), m.activeDisplayName) : u"";
  const LocalPreferencesStatus status = preferences_ != nullptr ? preferences_->status() : LocalPreferencesStatus{};
  // This number and the microphone revision below are what the menu's commands compare with the
  // current ones, so a choice from an outdated menu is refused.
  menu.bindingGeneration = preferences_ != nullptr ? status.revision : 0;
  menu.microphoneRevision = m.revision;
  menu.canHideTemporarily = temporaryHide_ != nullptr && status.state == LocalPreferencesState::ready &&
                            readShowWidgetAlways(*preferences_) && onboardingPhase_ != 3;
  menu.microphoneOptions.clear();
  bool realDevice = false;
  for (const MicrophoneOption& option : m.options) {
    const bool followSystem = option.sourceId == defaultInputMicrophoneSource;
    // Unplugged devices are left out, but the entry that follows the system input is listed even
    // when unavailable. selectMicrophone allows exactly the same set.
    if (!option.isAvailable && !followSystem) continue;
    std::u16string label;
    if (option.sourceId == builtInMicrophoneSource) {
      label = text("Settings_BuiltInMicrophoneRecommended");
    } else if (followSystem) {
      label = m.defaultInputDisplayName.empty()
                  ? text("Settings_FollowSystem")
                  : fillTemplate(text("Settings_FollowSystemDevice"), m.defaultInputDisplayName);
    } else {
      label = option.displayName;
    }
    // Following the system is not a device of its own. If it is the only option, the menu shows it
    // and also the "no microphones" row added below.
    if (!followSystem) realDevice = true;
    menu.microphoneOptions.push_back(WidgetMicrophoneOption{option.id, label, label, true, inUse && option.isSelected});
  }
  if (!realDevice) {
    const std::u16string none = text("DesktopWidget_NoMicrophones");
    menu.microphoneOptions.push_back(WidgetMicrophoneOption{"no-microphones", none, none, false, false});
  }
  s.stillWorkingText = text("DesktopWidget_StatusStillWorking");
  s.endRecordingButtonAccessibleName = text("DesktopWidget_EndRecordingButtonAccessible");
  s.dismissButtonAccessibleName = text("DesktopWidget_DismissButtonAccessible");
  s.fallbackTitle = text("DesktopWidget_FallbackTitle");
  s.fallbackCopiedText = text("DesktopWidget_FallbackCopied");
  s.fallbackCloseAccessibleName = text("DesktopWidget_FallbackCloseAccessible");
  s.fallbackCopyText = fallbackCopied_ ? s.fallbackCopiedText : text("Common_Copy");
  s.fallbackBodyText = s.fallbackText.empty() ? u"" : fillTemplate(text("Common_QuotedTranscription"), s.fallbackText);
  // Has to run before buildStatusTexts and buildHandsFreeHint, which read the shortcut text and
  // key groups it leaves.
  buildTooltip();
}

// Builds the shortcut twice over: as one line for texts, and as groups of single keys for drawing.
// It leaves at least one group in every case, which buildHandsFreeHint depends on.
void DesktopWidgetViewModel::buildTooltip() {
  DesktopWidgetUiState& s = uiState_;
  s.tooltipShortcutKeyGroups.clear();
  s.tooltipShortcutSeparator = text("Common_Or");
  // With no shortcut reported, one right-hand modifier stands in, Ctrl or Alt according to the
  // layout flag.
  if (shortcuts_.labels.empty()) {
    s.shortcutText = fillTemplate(text("Hotkey_RightFormat"), hotkeyLayoutFlag_ != 0 ? u"Ctrl" : u"Alt");
    s.tooltipShortcutKeyGroups.push_back({s.shortcutText});
  } else {
    s.shortcutText.clear();
    for (std::size_t i = 0; i < shortcuts_.labels.size(); ++i) {
      if (!s.shortcutText.empty()) s.shortcutText += u" " + s.tooltipShortcutSeparator + u" ";
      // Labels and display texts are read by the same index, so displayTexts must have at least as
      // many elements as labels.
      const std::u16string& display = shortcuts_.displayTexts[i];
      s.shortcutText += display;
      std::vector<std::u16string> group;
      std::size_t from = 0;
      // Cuts at each " + ": "Ctrl + Shift + D" gives the three keys Ctrl, Shift and D, and a lone
      // key gives a group of one. The step of 3 is the length of the separator.
      while (true) {
        const auto at = display.find(u" + ", from);
        group.push_back(display.substr(from, at == std::u16string::npos ? std::u16string::npos : at - from));
        if (at == std::u16string::npos) break;
        from = at + 3;
      }
      s.tooltipShortcutKeyGroups.push_back(std::move(group));
    }
  }
  std::tie(s.tooltipPrefix, s.tooltipSuffix) = splitTemplate(text("DesktopWidget_TooltipTemplate"));
  s.tooltipShortcut = s.shortcutText;
}

// Lays out a failed dictation. A retryable failure gets a capsule with at most a retry button; any
// other gets the error card, with recovery, history and the saved-recording note where they apply.
void DesktopWidgetViewModel::buildSavedRecordingCard(bool retryable) {
  DesktopWidgetUiState& s = uiState_;
  // A retry is enabled at once. Recovery needs a recording that can be recovered and no recovery
  // already under way, so a second press cannot start another.
  s.isFeedbackActionEnabled = retryable || (recoveryAvailable_ && !recoveryRunning_);
  s.preservesTransientDismissRemaining = true;
  s.showsErrorCard = !retryable;
  s.mode = retryable ? Mode::statusCapsule : Mode::messageCard;
  // Without an offer the prompt stays none, and activateFeedbackAction then does nothing.
  const bool offered = (savedRecording_ && savedRecording_->offersAction) ||
                       (retryable && recoveryOfferKind_ == RecoveryOffer::retryAfterNetworkFailure);
  if (offered) {
    s.feedbackPrompt =
        retryable ? WidgetFeedbackPrompt::retryTranscription : WidgetFeedbackPrompt::recoverTranscription;
    s.feedbackActionText = text(retryable ? "Common_Retry" : "Common_Recover");
    if (retryable) {
      s.mode = Mode::textActionCapsule;
      return;
    }
  }
  if (!retryable && savedRecording_) {
    // History is offered only if the saved recording has a reference to open.
    s.showsOpenHistory = !savedRecording_->reference.empty();
    if (savedRecording_->showsSavedText) s.feedbackBodyText = text("DesktopWidget_RecordingSaved");
  }
}

void DesktopWidgetViewModel::buildOverlaysAndVisibility() {
  DesktopWidgetUiState& s = uiState_;
  const bool onboardingRuns = onboardingPhase_ == 3;
  bool forcedVisible = false;
  // From step 2 on, onboarding needs the widget on screen, so a hidden one is turned into the
  // ready icon. In earlier steps forcedVisible stays false and the widget is not shown.
  if (onboardingRuns && onboardingStep_ >= 2) {
    if (s.mode == Mode::hidden || s.contentKind == Kind::hidden) {
      s.mode = Mode::iconCapsule;
      s.contentKind = Kind::ready;
    }
    forcedVisible = true;
  }
  // Microphone overlays may cover ready, processing or plain feedback. They never cover a failure
  // or a recovery offer, whose action the user could otherwise miss, nor a recording or the
  // fallback card.
  const bool overlayAllowed =
      !recoveryOfferKind_ && controllerPhase_ != ControllerPhase::failed &&
      (s.contentKind == Kind::ready || s.contentKind == Kind::processing || s.contentKind == Kind::feedback);
  // The prompt comes before a notice, since it waits for an answer; the notice stays in
  // microphoneState_ and can show in a later rebuild.
  if (s.showsNewMicrophonePrompt && overlayAllowed) {
    s.mode = Mode::choiceCard;
    s.contentKind = Kind::microphonePrompt;
  } else if (microphoneState_.notice && overlayAllowed) {
    switch (microphoneState_.notice->kind) {
      case MicrophoneNoticeKind::bluetoothWarning:
        s.mode = Mode::choiceCard;
        s.contentKind = Kind::bluetoothWarning;
        break;
      case MicrophoneNoticeKind::keeping:
        s.mode = Mode::textActionCapsule;
        s.contentKind = Kind::microphoneKeeping;
        break;
      case MicrophoneNoticeKind::switched:
        s.mode = Mode::textActionCapsule;
        s.contentKind = Kind::microphoneSwitched;
        break;
    }
  }
  // From here on the flag says what is shown, not what is waiting.
  s.showsNewMicrophonePrompt = s.contentKind == Kind::microphonePrompt;
  const bool temporarilyHidden = temporaryHideState_.hiddenNow;
  // Hiding for a while affects just the ready widget: a recording, a result or a microphone card
  // still appears. Onboarding phases 1 and 2 hide everything, and during phase 3 forcedVisible
  // alone decides, provided there is a layout to show.
  s.isVisible = s.mode != Mode::hidden && (onboardingRuns ? forcedVisible
                                                          : !(s.contentKind == Kind::ready && temporarilyHidden) &&
                                                                onboardingPhase_ != 1 && onboardingPhase_ != 2);
  // Later cards set this to false themselves, because they take over the widget after this line
  // has run.
  s.allowsPrimaryAction = !onboardingRuns && s.mode != Mode::choiceCard && s.contentKind != Kind::microphoneSwitched &&
                          s.contentKind != Kind::microphoneKeeping;
  s.isExpanded = s.isVisible && s.mode != Mode::iconCapsule;
  s.isTooltipVisible = s.mode == Mode::iconTextCapsule;
  s.followsPointerScreen = isIconLayout(s.mode);
}

// Picks text keys and the countdown by content kind and resolves them at the end, so one place
// handles placeholders. A delay of 0 means the state has no countdown.
void DesktopWidgetViewModel::buildStatusTexts() {
  DesktopWidgetUiState& s = uiState_;
  std::uint32_t delay = 0;
  std::string_view textKey = "DesktopWidget_ClickToRecord";
  std::string_view accessibleKey = "DesktopWidget_AccessibleReady";
  switch (s.contentKind) {
    case Kind::ready:
      // A visible ready widget without its primary action means that onboarding is running, so it
      // asks for the practice shortcut, or at step 4 for the finish, instead of offering a click.
      if (!s.isVisible || s.allowsPrimaryAction) break;
      textKey = accessibleKey =
          onboardingStep_ == 4 ? "DesktopWidget_FinishOnboarding" : "DesktopWidget_PracticeShortcut";
      break;
    case Kind::microphonePrompt:
      textKey = accessibleKey = "DesktopWidget_NewMicrophoneTitle";
      break;
    case Kind::microphoneSwitched:
    case Kind::microphoneKeeping:
      // The visible text is not chosen here, because it needs the device name; the end of this
      // method fills it in from the notice.
      delay = 3000;
      s.actionKind = WidgetActionKind::openMicrophoneSettings;
      s.actionText = text("Main_SettingsAction");
      break;
    case Kind::bluetoothWarning:
      textKey = accessibleKey = "DesktopWidget_BluetoothWarningTitle";
      s.feedbackBodyText = text("DesktopWidget_BluetoothWarningBody");
      s.feedbackActionText = text("DesktopWidget_BluetoothWarningDontShowAgain");
      s.actionKind = WidgetActionKind::openMicrophoneSelector;
      s.actionText = text("DesktopWidget_BluetoothWarningSwitch");
      break;
    case Kind::recording:
      textKey = "DesktopWidget_StatusListening";
      accessibleKey =
          s.showsEndRecordingButton ? "DesktopWidget_AccessibleListeningToggle" : "DesktopWidget_AccessibleListening";
      // Escape still cancels, but the program that holds it gets the press too: the user should
      // know before pressing it, so the recording's own text says so while it lasts (briefly in
      // the capsule, whole for a screen reader).
      if (escapeHoldRefused_) {
        textKey = "DesktopWidget_EscapeHeldElsewhere";
        accessibleKey = "DesktopWidget_AccessibleEscapeHeldElsewhere";
      }
      break;
    case Kind::processing:
      textKey = s.editing ? "DesktopWidget_StatusEditing" : "DesktopWidget_StatusProcessing";
      accessibleKey = s.editing ? "DesktopWidget_AccessibleEditing" : "DesktopWidget_AccessibleProcessing";
      break;
    case Kind::feedback:
    case Kind::editFeedback:
      // An edit that shows its changes stays until it is dismissed. Other feedback goes after 3000
      // milliseconds, unless a case below gives the user longer to act.
      delay = s.editFeedbackPresentation == EditFeedbackPresentation::changes ? 0 : 3000;
      if (s.editFeedbackPresentation != EditFeedbackPresentation::none) {
        if (s.showsErrorCard) delay = 5000;
        textKey = "DesktopWidget_EditDone";
        accessibleKey = "DesktopWidget_AccessibleEditFeedback";
      } else if (controllerPhase_ == ControllerPhase::noVoice || controllerPhase_ == ControllerPhase::emptyResponse) {
        textKey = "DesktopWidget_StatusNoVoice";
        accessibleKey = "DesktopWidget_AccessibleNoVoice";
      } else if (controllerPhase_ == ControllerPhase::cancelled) {
        delay = 5000;
        textKey = "DesktopWidget_StatusCancelled";
        accessibleKey = "DesktopWidget_AccessibleCancelled";
        // An interrupted recording can still be recovered, so the cancelled state gets a button.
        // This is the prompt whose enabled state is set after the switch.
        if (recoveryOfferKind_ == RecoveryOffer::interruptedRecording) {
          s.feedbackPrompt = WidgetFeedbackPrompt::recoverCancelledTranscription;
          s.feedbackActionText = text("Common_Recover");
        }
      } else if (controllerPhase_ == ControllerPhase::failed) {
        delay = 5000;
        textKey = s.showsErrorCard ? "DesktopWidget_ErrorRequestFailed" : "DesktopWidget_ErrorOffline";
        accessibleKey = "DesktopWidget_AccessibleErrorGeneric";
      }
      // A button needs the wider capsule. The error card has room for its own and keeps its
      // layout.
      if (s.contentKind == Kind::feedback && s.feedbackPrompt != WidgetFeedbackPrompt::none && !s.showsErrorCard) {
        s.mode = Mode::textActionCapsule;
      }
      break;
    case Kind::lastDictationFallback:
      // An application that started before the desktop's accessibility was on is reached only
      // once restarted: the card says so instead of only that the text could not go in.
      if (errorKey_ == std::optional<std::string>("Insertion.RestartApplication")) {
        textKey = accessibleKey = "DesktopWidget_FallbackRestartApplication";
      } else {
        textKey = "DesktopWidget_FallbackTitle";
        accessibleKey = "DesktopWidget_AccessibleLastDictation";
      }
      // The countdown brings the dictation back to ready (or ends a copied card); a card whose
      // text was not copied yet then stays without one.
      delay = controllerPhase_ == ControllerPhase::fallback || fallbackCopied_ ? 5000 : 0;
      break;
    default:
      break;
  }
  // Hovering holds the countdown where there is something to press or read. This looks at the
  // delay before a running recovery sets it to 0.
  s.pausesTransientDismissOnHover =
      delay != 0 && (s.feedbackPrompt != WidgetFeedbackPrompt::none || controllerPhase_ == ControllerPhase::failed ||
                     s.editFeedbackPresentation != EditFeedbackPresentation::none ||
                     s.contentKind == Kind::lastDictationFallback || s.actionKind != WidgetActionKind::none);
  s.expandsToReadyOnHover = false;
  // No countdown while a recovery runs, so the card does not vanish before the result arrives.
  if (recoveryRunning_) delay = 0;
  // buildSavedRecordingCard cannot do this, as it handles failures and this prompt is set in the
  // switch above, for a cancelled dictation.
  if (s.feedbackPrompt == WidgetFeedbackPrompt::recoverCancelledTranscription) {
    s.isFeedbackActionEnabled = recoveryAvailable_ && !recoveryRunning_;
  }
  s.transientDismissDelayMilliseconds = delay;
  // The error card's title wins over whatever text the switch chose, an edit's included.
  if (s.showsErrorCard) {
    s.primaryText = text("DesktopWidget_ErrorRequestFailed");
    s.accessibleName = s.primaryText;
  } else if (s.contentKind == Kind::editFeedback && s.mode == Mode::statusCapsule) {
    s.primaryText = s.editFeedbackTitle;
    s.accessibleName = s.editFeedbackTitle;
  } else {
    s.primaryText = text(textKey);
    if (textKey == "DesktopWidget_PracticeShortcut") {
      s.primaryText = fillTemplate(s.primaryText, s.shortcutText);
      s.accessibleName = s.primaryText;
    } else if (textKey == "DesktopWidget_FallbackRestartApplication") {
      s.primaryText = fillTemplate(s.primaryText, s.applicationName.empty() ? text("DesktopWidget_FallbackApplicationName")
                                                                            : s.applicationName);
      s.accessibleName = s.primaryText;
    } else {
      s.accessibleName = text(accessibleKey);
      // What {0} stands for depends on the state: the application's name while a click can start a
      // dictation, otherwise the shortcut. An unknown application gets a general name.
      if (s.accessibleName.find(u"{0}") != std::u16string::npos) {
        const std::u16string app =
            s.applicationName.empty() ? text("DesktopWidget_FallbackApplicationName") : s.applicationName;
        s.accessibleName = fillTemplate(s.accessibleName, s.allowsPrimaryAction ? app : s.shortcutText);
      }
    }
    // Matches the key of plain processing, so an edit keeps its own text even when a tone name is
    // set.
    if (textKey == "DesktopWidget_StatusProcessing" && !appliedToneName_.empty()) {
      s.primaryText = fillTemplate(text("DesktopWidget_ApplyingTone"), appliedToneName_);
      s.accessibleName = s.primaryText;
    }
  }
  // Replaces the default texts set above, using the name the notice carries and not the microphone
  // active now, which may have changed since.
  if ((s.contentKind == Kind::microphoneSwitched || s.contentKind == Kind::microphoneKeeping) &&
      microphoneState_.notice) {
    const MicrophoneNotice& n = *microphoneState_.notice;
    const std::u16string label = n.isBuiltIn              ? text("DesktopWidget_BuiltInMicShort")
                                 : !n.displayName.empty() ? n.displayName
                                                          : text("DesktopWidget_CurrentMicrophone");
    s.primaryText = fillTemplate(text(s.contentKind == Kind::microphoneSwitched ? "DesktopWidget_MicrophoneSwitched"
                                                                                : "DesktopWidget_MicrophoneKeeping"),
                                 label);
    s.accessibleName = s.primaryText;
  }
  s.tooltipText = isIconLayout(s.mode) ? u"" : s.accessibleName;
}

void DesktopWidgetViewModel::buildHandsFreeHint() {
  DesktopWidgetUiState& s = uiState_;
  if (!handsFreeHintPending_) return;
  // A hint that cannot show in this rebuild is dropped, not put off: if a recording has begun, it
  // does not turn up afterwards. While it can show, the flag stays set, so the card survives
  // rebuilds until it is dismissed.
  if (controllerPhase_ != ControllerPhase::ready || s.contentKind != Kind::ready || !s.isVisible) {
    handsFreeHintPending_ = false;
    return;
  }
  s.mode = Mode::messageCard;
  s.contentKind = Kind::handsFreeHint;
  s.primaryText = text("DesktopWidget_HandsFreeHintTitle");
  const std::u16string body = text("DesktopWidget_HandsFreeHintBody");
  // The hint reuses the tooltip fields for its own sentence, overwriting what buildTooltip wrote
  // earlier in this pass.
  std::tie(s.tooltipPrefix, s.tooltipSuffix) = splitTemplate(body);
  // Just the first shortcut is shown, to keep the sentence short. With "Ctrl + D" and "Alt + D"
  // set, the keys Ctrl and D remain and are joined again below as "Ctrl + D".
  s.tooltipShortcutKeyGroups.resize(1);
  s.tooltipShortcut.clear();
  for (const std::u16string& key : s.tooltipShortcutKeyGroups.front()) {
    if (!s.tooltipShortcut.empty()) s.tooltipShortcut += u" + ";
    s.tooltipShortcut += key;
  }
  s.accessibleName = fillTemplate(body, s.tooltipShortcut);
  s.transientDismissDelayMilliseconds = 5000;
  s.pausesTransientDismissOnHover = true;
  s.preservesTransientDismissRemaining = true;
  s.isExpanded = true;
  s.allowsPrimaryAction = false;
  s.isTooltipVisible = false;
  s.followsPointerScreen = false;
}

// Works in two stages. It first keeps or picks a prompt, then shows it if the widget is free and
// the time has come. A prompt picked while the widget is busy waits in selectedLearningPrompt_.
// Kind 0 carries the id of a learned entry, kind 1 the number of words waiting while learning is
// off.
void DesktopWidgetViewModel::buildLearningPrompt() {
  DesktopWidgetUiState& s = uiState_;
  const DictionarySnapshot& d = dictionaryCache_;
  const bool offConditions = learningCheckPending_ && d.learningLoaded && !d.learning.enabled && !d.offPromptDismissed;
  const bool offCandidate = offConditions && d.learning.pendingWordCount >= 1;
  const auto findItem = [&](std::int64_t id) {
    return std::find_if(d.learnedQueue.begin(), d.learnedQueue.end(), [id](const auto& e) { return e.id == id; });
  };
  // The earlier choice is kept while it is valid, so new entries in the queue do not swap the card
  // under the user's pointer. It goes when prompts are suppressed, when its entry has left the
  // queue, or when the conditions for the "learning is off" prompt end.
  if (selectedLearningPrompt_) {
    const LearningPrompt& p = *selectedLearningPrompt_;
    bool drop = d.suppressLearningPrompts;
    if (p.kind == 1 && !offConditions) drop = true;
    if (p.kind == 0 && findItem(static_cast<std::int64_t>(p.value)) == d.learnedQueue.end()) drop = true;
    if (drop) selectedLearningPrompt_.reset();
  }
  if (!selectedLearningPrompt_ && !d.suppressLearningPrompts) {
    for (const DictionaryEntry& entry : d.learnedQueue) {
      // The id is stored unsigned, so ids of 0 or below are passed over, as are entries without
      // evidence to show.
      if (entry.id > 0 && !learnedEvidence(entry).empty()) {
        selectedLearningPrompt_ = LearningPrompt{static_cast<std::uint64_t>(entry.id), 0};
        break;
      }
    }
    // The "learning is off" prompt comes second, after any learned word, and needs at least one
    // word waiting.
    if (!selectedLearningPrompt_ && offCandidate) {
      selectedLearningPrompt_ = LearningPrompt{static_cast<std::uint64_t>(d.learning.pendingWordCount), 1};
    }
  }
  if (!selectedLearningPrompt_ || dictionary_ == nullptr || d.suppressLearningPrompts || s.contentKind != Kind::ready ||
      !s.isVisible || onboardingPhase_ == 3)
    return;
  // Due once the deadline has passed, or earlier if the last completed dictation is the one the
  // learning data belongs to. Before that the choice stays pending for a later rebuild.
  const bool due = platform::steadyNow() >= learningPromptDeadline_ ||
                   (lastCompletedDictationId_ && formatUuid(*lastCompletedDictationId_) == d.learningSessionId);
  if (!due) return;
  const LearningPrompt p = *selectedLearningPrompt_;
  if (p.kind == 0) {
    const auto item = findItem(static_cast<std::int64_t>(p.value));
    if (item == d.learnedQueue.end()) return;
    const LearnedEvidence evidence = learnedEvidence(*item);
    // Without a corrected text the card would have no body, so the widget stays as it is.
    if (evidence.correctedText.empty()) return;
    s.learnedBody = evidence.correctedText;
    s.learnedPrefix = evidence.before;
    s.learnedRemoved = evidence.removed;
    s.learnedInserted = evidence.inserted;
    s.learnedSuffix = evidence.after;
    s.learnedSuffixParts.clear();
    for (const auto& part : evidence.afterSegments) s.learnedSuffixParts.push_back({part.text, part.highlighted});
  } else {
    const std::u16string body = text("Dictionary_OffPromptBody");
    // One word has a sentence of its own; for 3 the number is put into the general one. The result
    // goes into the body and also separately into learnedInserted, so the view can set it off.
    const std::u16string count = p.value == 1 ? text("Dictionary_OffPromptCountOne")
                                              : fillTemplate(text("Dictionary_OffPromptCount"), decimal(p.value));
    s.learnedInserted = count;
    std::tie(s.learnedPrefix, s.learnedSuffix) = splitTemplate(body);
    s.learnedBody = fillTemplate(body, count);
    s.learnedRemoved.clear();
    // Both kinds share these fields, so the parts that belong to a learned word are emptied here.
    s.learnedSuffixParts.clear();
  }
  s.mode = Mode::messageCard;
  s.contentKind = Kind::learnedWord;
  s.learningPrompt = p;
  s.primaryText = text(p.kind == 0 ? "Dictionary_NewWord" : "Dictionary_SelfLearningOff");
  s.dismissButtonAccessibleName = text("Common_Close");
  s.learnedAction = text(p.kind == 0 ? "Dictionary_Undo" : "Dictionary_TurnOn");
  s.learnedSuppress = text("Dictionary_DontShowAgain");
  s.accessibleName = s.primaryText + u" " + s.learnedBody;
  s.isExpanded = true;
  s.allowsPrimaryAction = false;
  s.isTooltipVisible = false;
  s.followsPointerScreen = false;
}

// Comes after the learning prompt, so a learned word on show keeps the widget and the reminder
// waits in learnedLanguagePrompt_ for a rebuild that finds it ready.
void DesktopWidgetViewModel::buildLearnedLanguageReminder() {
  DesktopWidgetUiState& s = uiState_;
  if (!learnedLanguagePrompt_ || !s.isVisible || s.contentKind != Kind::ready ||
      controllerPhase_ != ControllerPhase::ready || onboardingPhase_ == 3)
    return;
  const LearnedLanguagePrompt& p = *learnedLanguagePrompt_;
  const bool removing = p.status == LearnedLanguagePromptStatus::removing;
  const bool failed = p.status == LearnedLanguagePromptStatus::removalFailed;
  s.learnedLanguageReminder = LearnedLanguageReminder{formatUuid(p.id), removing, failed};
  s.mode = Mode::messageCard;
  s.contentKind = Kind::learnedLanguage;
  // Without a name lookup the language code itself is shown, or nothing if it is not valid UTF-8.
  const std::u16string language =
      languageName_ ? languageName_(p.languageCode) : platform::utf8ToUtf16(p.languageCode).value_or(std::u16string());
  s.primaryText = fillTemplate(text("DictationLanguage_ReminderTitle"), language);
  s.feedbackBodyText =
      fillTemplate(text(failed ? "DictationLanguage_RemoveFailed" : "DictationLanguage_ReminderBody"), language);
  s.feedbackActionText = text(failed ? "Common_Retry" : "Dictionary_Undo");
  s.actionText = text("Clipboard_Accept");
  s.accessibleName = s.primaryText;
  s.isExpanded = true;
  s.allowsPrimaryAction = false;
  s.isTooltipVisible = false;
  s.followsPointerScreen = false;
  // The card stays while the removal runs and after it has failed, so that the outcome and the
  // retry button are not lost. Otherwise it leaves after 5000 milliseconds.
  s.transientDismissDelayMilliseconds = removing || failed ? 0 : 5000;
  s.pausesTransientDismissOnHover = true;
}

void DesktopWidgetViewModel::buildClipboardPrompts() {
  DesktopWidgetUiState& s = uiState_;
  // Two things can ask for a prompt: an offer of received content, or a serial that is already
  // set, which alone means the introduction.
  if (s.clipboardPromptSerial == 0 && !clipboardOffer_) return;
  if (s.contentKind != Kind::ready || !s.isVisible || onboardingPhase_ == 3) {
    // Resetting the serial ends an introduction that cannot be shown. An offer remains in
    // clipboardOffer_ and gets a new serial when the widget is free again.
    s.clipboardPromptSerial = 0;
    return;
  }
  if (clipboardOffer_) {
    s.mode = Mode::textActionCapsule;
    s.contentKind = Kind::clipboardDelivery;
    // One serial per showing: with the counter at 4 the prompt gets 5 and keeps it through
    // rebuilds; if it is taken down and comes back, it gets 6.
    if (s.clipboardPromptSerial == 0) s.clipboardPromptSerial = ++clipboardPromptCounter_;
    const std::string& platformName = *clipboardOffer_;
    // Any platform name other than the three listed is shown as Windows.
    const std::u16string device = platformName == "ios"       ? u"iOS"
                                  : platformName == "mac"     ? u"Mac"
                                  : platformName == "android" ? u"Android"
                                                              : u"Windows";
    // This text uses a named token instead of {0}, so fillTemplate would leave it unfilled.
    s.primaryText = replaceFirst(text("Clipboard_Received"), u"{device}", device);
    s.feedbackBodyText.clear();
    s.feedbackActionText = text("Clipboard_Mute");
    s.actionText.clear();
  } else {
    // Reached without an offer but with a serial set. If an offer arrives while the introduction
    // is up, the next rebuild shows the delivery in its place.
    s.mode = Mode::choiceCard;
    s.contentKind = Kind::clipboardIntroduction;
    s.primaryText = text("Clipboard_IntroTitle");
    s.feedbackBodyText = text("Clipboard_IntroDetail");
    s.feedbackActionText = text("Clipboard_Settings");
    s.actionText = text("Clipboard_Accept");
  }
  s.accessibleName = s.primaryText;
  s.isExpanded = true;
  s.allowsPrimaryAction = false;
  s.isTooltipVisible = false;
  s.followsPointerScreen = false;
}

}  // namespace murmurquill
