// What the widget's buttons, menus and notices ask of dictation, the microphones and the tones, and
// the widget's own expansion and placement.

#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

#include <utility>

#include "Services/History/HistoryStore.h"

namespace murmurquill {

// ---- Dictation commands ----

void DesktopWidgetViewModel::activatePrimaryAction() {
  {
    // The check runs under the mutex and the block closes before the command is sent, as in the
    // other dictation commands here. A service that reported back into this view model on the same
    // thread would otherwise meet a mutex that is already held.
    std::lock_guard lock(mutex_);
    if (onboardingPhase_ == 3 || uiState_.contentKind != DesktopWidgetViewKind::ready) return;
  }
  // The click asks for a hands-free recording, the interaction for which applyControllerPhase
  // shows the end button, so a recording begun with the pointer can be ended with it too.
  dictationCommands_.startRecording(ActivationSource::toolkitClick, RecordingInteraction::handsFree);
}

// Needs the end button as well as the recording content. A recording that is not hands-free has no
// such button, so a late or stray click cannot stop it.
void DesktopWidgetViewModel::endRecording() {
  {
    std::lock_guard lock(mutex_);
    if (uiState_.contentKind != DesktopWidgetViewKind::recording || !uiState_.showsEndRecordingButton) return;
  }
  dictationCommands_.stopRecording(StopSource::widget, nullptr);
}

void DesktopWidgetViewModel::cancelProcessing() {
  {
    std::lock_guard lock(mutex_);
    if (uiState_.contentKind != DesktopWidgetViewKind::processing) return;
  }
  dictationCommands_.cancel(CancelReason::escape);
}

void DesktopWidgetViewModel::copyEditResult() { dictationCommands_.copyEditText(); }

// Copies the prompt under the mutex and acts on the copy after release, so the action matches what
// the widget showed at the moment of the check even if a rebuild follows.
void DesktopWidgetViewModel::activateFeedbackAction() {
  WidgetFeedbackPrompt prompt = WidgetFeedbackPrompt::none;
  {
    std::lock_guard lock(mutex_);
    if (!uiState_.isFeedbackActionEnabled) return;
    prompt = uiState_.feedbackPrompt;
  }
  switch (prompt) {
    // Retrying and both kinds of recovery end in the same command; the three prompts differ in the
    // text and layout the rebuild gives them.
    case WidgetFeedbackPrompt::retryTranscription:
    case WidgetFeedbackPrompt::recoverTranscription:
    case WidgetFeedbackPrompt::recoverCancelledTranscription:
      dictationCommands_.recoverLastRecording();
      break;
    case WidgetFeedbackPrompt::dismissSelectionLimit:
      dictationCommands_.cancelFromWidget();
      break;
    // Reachable in ordinary use: each rebuild sets isFeedbackActionEnabled to true before a prompt
    // is chosen, so an enabled action can still have no prompt behind it.
    case WidgetFeedbackPrompt::none:
      break;
  }
}

// Closes the card of the given kind if it is still the one shown. A countdown that ends after the
// widget has moved on, say from feedback to recording, fails the kind check and changes nothing.
// Commands and publishing wait until the mutex is released.
void DesktopWidgetViewModel::dismissTransientState(DesktopWidgetViewKind kind, bool timedOut) {
  bool releasesDictation = kind == DesktopWidgetViewKind::feedback || kind == DesktopWidgetViewKind::editFeedback;
  bool cardClosed = false;
  {
    std::lock_guard lock(mutex_);
    if (uiState_.contentKind != kind) return;
    if (kind == DesktopWidgetViewKind::handsFreeHint) {
      // The flag has to fall before the rebuild, since buildHandsFreeHint puts the card back for
      // as long as the flag is set and the widget is ready.
      handsFreeHintPending_ = false;
      rebuildUiState();
    }
    if (kind == DesktopWidgetViewKind::lastDictationFallback) {
      // Only a controller still in its fallback phase has something to release. If it is already
      // ready, the card on screen is the kept copy and is handled locally.
      releasesDictation = controllerPhase_ == ControllerPhase::fallback;
      // The user closed the card, or its text was copied: the card goes with the fallback. A
      // countdown alone only lets the dictation come back to ready.
      if (!timedOut || fallbackCopied_) {
        // Dropping the kept text is what stops applyControllerPhase from showing the card again at
        // ready. After a plain countdown with nothing copied the text stays, so the controller
        // goes back to ready and the card remains.
        keptFallback_.reset();
        if (!releasesDictation) {
          // The dictation is ready already: the card gives way to the ready widget here.
          uiState_.contentKind = DesktopWidgetViewKind::ready;
          // The controller is not asked for anything on this path, so no new phase can be counted
          // on to restore the ready layout. It is set here by hand, with the same choice
          // applyControllerPhase makes.
          uiState_.mode = pointerExpanded_ ? DesktopWidgetLayoutMode::iconTextCapsule : DesktopWidgetLayoutMode::iconCapsule;
          uiState_.fallbackText.clear();
          uiState_.fallbackDictationId.clear();
          fallbackCopied_ = false;
          rebuildUiState();
          cardClosed = true;
        }
      }
    }
  }
  if (kind == DesktopWidgetViewKind::handsFreeHint || cardClosed) publishUiState();
  if (releasesDictation) dictationCommands_.cancelFromWidget();
}

// Returns 0 when the action was handled here or refused, and 1 or 2 for the two actions left to
// the caller. The generation must equal the current preferences revision: a menu built at revision
// 7 does nothing once the preferences are at 8.
std::int32_t DesktopWidgetViewModel::activateContextMenuAction(std::int32_t action, std::uint64_t bindingGeneration) {
  {
    std::lock_guard lock(mutex_);
    if (preferences_ == nullptr) return 0;
    const LocalPreferencesStatus status = preferences_->status();
    if (status.state != LocalPreferencesState::ready || status.revision != bindingGeneration) return 0;
    if (action == 0 && !uiState_.contextMenu.canHideTemporarily) return 0;
  }
  switch (action) {
    case 0:
      if (temporaryHide_ != nullptr) temporaryHide_->hideTemporarily(bindingGeneration);
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      if (history_ != nullptr) pasteContextMenuText(history_->latestText(), bindingGeneration);
      return 0;
    default:
      return 0;
  }
}

// Returns the action for the caller to carry out, after clearing the notice or failure it came
// from. An id that differs from the one on show yields none, so a click on a replaced notice has
// no effect.
WidgetActionKind DesktopWidgetViewModel::activateWidgetAction(std::uint64_t noticeId) {
  WidgetActionKind action = WidgetActionKind::none;
  {
    std::lock_guard lock(mutex_);
    if (noticeId != uiState_.microphoneNoticeId) return WidgetActionKind::none;
    const auto kind = uiState_.contentKind;
    const bool notice = kind == DesktopWidgetViewKind::microphoneSwitched ||
                        kind == DesktopWidgetViewKind::microphoneKeeping ||
                        kind == DesktopWidgetViewKind::bluetoothWarning;
    // The missing-microphone failure is feedback rather than a notice, and the rebuild gives it
    // notice id 0. That zero selects the branch below that cancels the dictation instead of
    // dismissing a notice.
    const bool noMicrophone = kind == DesktopWidgetViewKind::feedback && errorKey_ == "Audio.NoMicrophone";
    if (!notice && !noMicrophone) return WidgetActionKind::none;
    action = uiState_.actionKind;
  }
  if (action == WidgetActionKind::openMicrophoneSettings || action == WidgetActionKind::openMicrophoneSelector) {
    if (noticeId != 0) {
      if (microphones_ != nullptr) microphones_->dismissNotice(noticeId);
    } else {
      dictationCommands_.cancelFromWidget();
    }
  }
  return action;
}

// ---- Microphones, tones, expansion, placement ----

void DesktopWidgetViewModel::keepCurrentMicrophone(const std::string& optionId, std::uint64_t promptRevision) {
  // The shown option and revision are copied under the mutex and compared with what the caller
  // saw. No prompt means an empty option id, which refuses the answer, and a newer prompt fails on
  // its revision.
  std::string shown;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    shown = uiState_.newMicrophoneOptionId;
    revision = uiState_.newMicrophonePromptRevision;
  }
  if (microphones_ == nullptr || shown.empty() || shown != optionId || promptRevision != revision) return;
  microphones_->answerNewMicrophonePrompt(optionId, revision, false);
}

// Same checks as keepCurrentMicrophone; the final true tells the service to take the new
// microphone, where the other method passes false.
void DesktopWidgetViewModel::useNewMicrophone(const std::string& optionId, std::uint64_t promptRevision) {
  std::string shown;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(mutex_);
    shown = uiState_.newMicrophoneOptionId;
    revision = uiState_.newMicrophonePromptRevision;
  }
  if (microphones_ == nullptr || shown.empty() || shown != optionId || promptRevision != revision) return;
  microphones_->answerNewMicrophonePrompt(optionId, revision, true);
}

void DesktopWidgetViewModel::dismissMicrophoneNotice(std::uint64_t noticeId) {
  if (microphones_ != nullptr) microphones_->dismissNotice(noticeId);
}

// Acts only while the warning with this very id is on screen, unlike dismissMicrophoneNotice,
// which passes on the id it is given.
void DesktopWidgetViewModel::suppressBluetoothWarning(std::uint64_t noticeId) {
  {
    std::lock_guard lock(mutex_);
    if (uiState_.contentKind != DesktopWidgetViewKind::bluetoothWarning || noticeId != uiState_.microphoneNoticeId)
      return;
  }
  if (microphones_ != nullptr) microphones_->dismissBluetoothWarning(noticeId);
}

void DesktopWidgetViewModel::selectMicrophone(const std::string& optionId, std::uint64_t bindingGeneration,
                                              std::uint64_t microphoneRevision) {
  // Both revisions the menu was built from must still hold, the one of the preferences and the one
  // of the microphone state. A device list that changed while the menu was open therefore voids
  // the choice.
  if (preferences_ == nullptr || microphones_ == nullptr) return;
  const LocalPreferencesStatus status = preferences_->status();
  const MicrophoneSelectionState state = microphones_->state();
  if (status.state != LocalPreferencesState::ready || status.revision != bindingGeneration ||
      state.revision != microphoneRevision)
    return;
  for (const MicrophoneOption& option : state.options) {
    if (option.id != optionId) continue;
    // The same rule as for the menu's rows: an unavailable device cannot be chosen, but the entry
    // that follows the system input can, whatever its availability.
    if (option.isAvailable || option.sourceId == defaultInputMicrophoneSource) microphones_->selectOption(optionId);
    return;
  }
}

void DesktopWidgetViewModel::selectTone(const std::string& appId, const std::string& toneId,
                                        std::uint64_t bindingGeneration) {
  // The tone is looked up again in the catalog by app and tone id, and only for the app the widget
  // currently tracks, so a choice from a menu of another app is dropped.
  ToneChange change;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || tones_ == nullptr || !tones_->isToneSessionAvailable() || toneCatalog_.presetChangePending ||
        bindingGeneration != uiState_.contextMenu.bindingGeneration || uiState_.contextMenu.scene != 0)
      return;
    if (appId != toneAppKey_) return;
    const TonePreset* found = nullptr;
    for (const ToneApp& app : toneCatalog_.apps) {
      if (app.id != appId) continue;
      for (const TonePreset& preset : app.tones) {
        if (preset.id == toneId) found = &preset;
      }
    }
    if (found == nullptr) return;
    change.kind = ToneChangeKind::select;
    change.appId = appId;
    // The preset is copied while the mutex is held because found points into toneCatalog_, which
    // may change after release.
    change.preset = *found;
  }
  tones_->submitToneChange(std::move(change));
}

// Expansion applies to the two icon layouts; in any other layout the request is not remembered.
// The state is rebuilt and returned either way, but published only when an icon layout was set,
// even if to the same value.
DesktopWidgetUiState DesktopWidgetViewModel::setExpanded(bool expanded) {
  DesktopWidgetUiState copy;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (onboardingPhase_ == 3) return uiState_;
    if (uiState_.mode == DesktopWidgetLayoutMode::iconCapsule ||
        uiState_.mode == DesktopWidgetLayoutMode::iconTextCapsule) {
      pointerExpanded_ = expanded;
      uiState_.mode = expanded ? DesktopWidgetLayoutMode::iconTextCapsule : DesktopWidgetLayoutMode::iconCapsule;
      changed = true;
    }
    rebuildUiState();
    copy = uiState_;
  }
  if (changed) publishUiState();
  return copy;
}

void DesktopWidgetViewModel::setDisplayScale(float scale) {
  std::lock_guard lock(mutex_);
  displayScale_ = scale;
}

WidgetPlacement DesktopWidgetViewModel::restorePlacement(WidgetSize size) {
  // The reload must come first, so that the restore works from the reloaded anchors and not from
  // the ones held so far.
  placement_.reloadAnchors();
  return placement_.restorePlacement(size);
}

void DesktopWidgetViewModel::rememberPlacement(WidgetBounds bounds) { placement_.rememberPlacement(bounds); }

}  // namespace murmurquill
