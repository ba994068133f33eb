// The tone-learning switch of the General page: read once when the account has tone data,
// written when the user turns it, read again on Retry. The backend answers on its worker; each
// answer is taken back to the UI executor and only the one for the request awaited acts.

#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"

namespace murmurquill {

void GeneralSettingsViewModel::attachToneSession(IToneDataSession& session) {
  tone_ = &session;
  auto& tone = state_.toneLearning;
  tone.title = localizer_.localize("Tone_Title");
  tone.learningTitle = localizer_.localize("Tone_LearningSetting");
  tone.learningDescription = localizer_.localize("Tone_LearningDescription");
  tone.retryLabel = localizer_.localize("Common_Retry");
  tone.available = session.isToneSessionAvailable();
  if (tone.available) {
    requestToneLearning(std::nullopt);
  } else {
    publish(state_);
  }
}

void GeneralSettingsViewModel::setToneLearning(bool enabled) {
  const auto& tone = state_.toneLearning;
  if (!tone_ || !tone.canToggle || toneAwaited_ || enabled == tone.enabled) return;
  requestToneLearning(enabled);
}

void GeneralSettingsViewModel::retryToneLearning() {
  if (!tone_ || toneAwaited_ || !state_.toneLearning.available) return;
  requestToneLearning(std::nullopt);
}

void GeneralSettingsViewModel::requestToneLearning(std::optional<bool> value) {
  toneAwaited_ = true;
  const std::uint64_t generation = ++toneGeneration_;
  auto& tone = state_.toneLearning;
  tone.canToggle = false;
  tone.failed = false;
  // The switch keeps the user's choice while it is written, and falls back if the write fails.
  if (value) tone.enabled = *value;
  publish(state_);
  const std::weak_ptr<GeneralSettingsViewModel> weak = weak_from_this();
  ISerialExecutor& ui = uiExecutor_;
  tone_->toneLearningSetting(value, [weak, &ui, generation](std::optional<ToneLearningSetting> answer) {
    // The UI executor is the application's and outlives every page.
    postWeakMember(ui, weak, &GeneralSettingsViewModel::onToneLearningAnswer, generation, std::move(answer));
  });
}

void GeneralSettingsViewModel::onToneLearningAnswer(std::uint64_t generation, std::optional<ToneLearningSetting> answer) {
  if (generation != toneGeneration_) return;
  toneAwaited_ = false;
  auto& tone = state_.toneLearning;
  tone.failed = !answer;
  tone.canToggle = answer.has_value();
  if (!answer) tone.enabled = storedToneEnabled_.value_or(true);
  if (answer) {
    storedToneEnabled_ = answer->enabled;
    tone.enabled = answer->enabled;
    tone.pendingText.clear();
    if (!answer->enabled && answer->pendingRuleCount >= 1) {
      const std::string count = std::to_string(answer->pendingRuleCount);
      tone.pendingText = replacePlaceholder(
          localizer_.localize(answer->pendingRuleCount == 1 ? "Tone_PendingOne" : "Tone_Pending"),
          std::u16string(count.begin(), count.end()));
    }
  }
  publish(state_);
}

}  // namespace murmurquill
