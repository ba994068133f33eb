// The hints and prompts the widget offers (hands-free, learning, learned languages, clipboard sync)
// and the user's answers to them, and the commands on a voice edit's result.

#include "ViewModels/DesktopWidget/DesktopWidgetViewModel.h"

#include <utility>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Foundation/Text/Identifiers.h"

namespace murmurquill {
namespace {

void track(IMetrics* metrics, std::string name, std::string key, std::string value) {
  if (metrics == nullptr) return;
  MetricEvent event;
  event.name = std::move(name);
  event.properties[std::move(key)] = std::move(value);
  metrics->track(std::move(event));
}

}  // namespace

// ---- Hints and prompts ----

void DesktopWidgetViewModel::handsFreeHintDidAppear() {
  {
    std::lock_guard lock(mutex_);
    if (!handsFreeHintPending_ || uiState_.contentKind != DesktopWidgetViewKind::handsFreeHint || !uiState_.isVisible ||
        handsFreeHintHistory_.seen)
      return;
    handsFreeHintHistory_.seen = true;
  }
  writeHandsFreeHintHistory();
}

void DesktopWidgetViewModel::learningPromptDidAppear(const LearningPrompt& prompt) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || !uiState_.isVisible || uiState_.contentKind != DesktopWidgetViewKind::learnedWord ||
        !uiState_.learningPrompt || !(*uiState_.learningPrompt == prompt))
      return;
    if (prompt.kind == 0) {
      if (!shownLearnedPrompts_.insert(static_cast<std::int64_t>(prompt.value)).second) return;
    } else {
      if (selfLearningPromptShown_) return;
      selfLearningPromptShown_ = true;
    }
  }
  if (prompt.kind == 0 && dictionary_ != nullptr)
    dictionary_->acknowledgeLearned(static_cast<std::int64_t>(prompt.value));
  track(metrics_, "dictionary_learning_prompt_shown", "prompt_type",
        prompt.kind == 0 ? "learned" : "self_learning_off");
}

void DesktopWidgetViewModel::finishLearningPrompt(const LearningPrompt& prompt, bool act, bool suppress) {
  std::int64_t finished = 0;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || dictionary_ == nullptr || !uiState_.isVisible ||
        uiState_.contentKind != DesktopWidgetViewKind::learnedWord || !uiState_.learningPrompt ||
        !(*uiState_.learningPrompt == prompt))
      return;
    if (act && (dictionaryCache_.mutationPending || dictionaryCache_.learningUpdating)) return;
    finished = std::max(dictionaryCache_.completedRequestId, dictionaryCache_.pendingRequestId);
  }
  const DictionaryLearningPrompt answered{static_cast<std::int64_t>(prompt.value), prompt.kind == 1};
  if (act) {
    if (prompt.kind == 0) {
      std::int64_t request = 0;
      {
        std::lock_guard lock(mutex_);
        pendingUndoRequest_ = finished + 1;
        request = pendingUndoRequest_;
      }
      if (!dictionary_->deleteEntry(static_cast<std::int64_t>(prompt.value), request)) {
        {
          std::lock_guard lock(mutex_);
          pendingUndoRequest_ = 0;
          ++uiState_.dictionaryRequestSerial;
          uiState_.focusDictionary = false;
          uiState_.message = text("Dictionary_UndoFailed");
        }
        dictionary_->dismissLearningPrompt(&answered, suppress, false);
        publishUiState();
        return;
      }
    } else {
      {
        std::lock_guard lock(mutex_);
        selfLearningRequestPending_ = true;
        selfLearningRequestMark_ = dictionaryCache_.learningUpdateFailures;
      }
      dictionary_->setSelfLearning(true);
    }
  }
  if (prompt.kind == 0) {
    track(metrics_, act ? "dictionary_learning_cancelled" : "dictionary_learning_kept", "source", "toolkit");
  } else {
    std::lock_guard lock(mutex_);
    learningCheckPending_ = false;
  }
  dictionary_->dismissLearningPrompt(&answered, suppress, prompt.kind == 1 && !act);
}

void DesktopWidgetViewModel::answerLearnedLanguageReminder(const std::string& id, std::int32_t action) {
  SessionId promptId;
  std::shared_ptr<ILearnedDictationLanguages> languages;
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || !uiState_.isVisible || !uiState_.learnedLanguageReminder ||
        uiState_.learnedLanguageReminder->id != id || !learnedLanguagePrompt_ || !learnedLanguages_)
      return;
    promptId = learnedLanguagePrompt_->id;
    languages = learnedLanguages_;
  }
  if (action < 0 || action > 2) return;
  languages->answerPrompt(promptId, static_cast<LearnedLanguagePromptAnswer>(action));
}

bool DesktopWidgetViewModel::offerClipboardPrompt(std::optional<std::string> sourcePlatform) {
  {
    std::lock_guard lock(mutex_);
    const auto kind = uiState_.contentKind;
    if (stopped_ || !uiState_.isVisible || kind == DesktopWidgetViewKind::clipboardIntroduction ||
        onboardingPhase_ == 3)
      return false;
    if (!sourcePlatform && kind != DesktopWidgetViewKind::ready && kind != DesktopWidgetViewKind::clipboardDelivery)
      return false;
    if (sourcePlatform) {
      uiState_.clipboardPromptSerial = 0;
    } else {
      uiState_.clipboardPromptSerial = ++clipboardPromptCounter_;
    }
    clipboardOffer_ = std::move(sourcePlatform);
    rebuildUiState();
  }
  publishUiState();
  return true;
}

bool DesktopWidgetViewModel::answerClipboardPrompt(std::uint64_t serial) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || serial == 0 || serial != uiState_.clipboardPromptSerial) return false;
    uiState_.clipboardPromptSerial = 0;
    clipboardOffer_.reset();
    rebuildUiState();
  }
  publishUiState();
  return true;
}

void DesktopWidgetViewModel::clearClipboardPrompt() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || (uiState_.clipboardPromptSerial == 0 && !clipboardOffer_)) return;
    uiState_.clipboardPromptSerial = 0;
    clipboardOffer_.reset();
    rebuildUiState();
  }
  publishUiState();
}

// ---- Edit feedback ----

void DesktopWidgetViewModel::showEditChanges() { dictationCommands_.dismissEditResult(); }

void DesktopWidgetViewModel::submitEditFeedback(bool helpful) { dictationCommands_.setEditFeedback(helpful); }

void DesktopWidgetViewModel::undoEdit() {
  {
    std::lock_guard lock(mutex_);
    if (uiState_.editFeedbackPresentation != EditFeedbackPresentation::changes || !uiState_.canUndoEdit) return;
  }
  dictationCommands_.undoLastEdit();
}

}  // namespace murmurquill
