// The dictation languages of the General settings view model (the selector, the learned
// languages it shows and removes, the "dictation.language" write) and the self-learning switch.

#include <algorithm>
#include <stdexcept>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsCallbacks.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"

namespace murmurquill {
namespace {

constexpr std::size_t maxExplicitLanguages = 3;
constexpr int languageWriteKind = 0;

bool holds(const std::vector<std::string>& codes, const std::string& code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

std::string joinCodes(const std::vector<std::string>& codes) {
  std::string text;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) text += ',';
    text += codes[i];
  }
  return text;
}

std::u16string decimal(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

DictationLanguagePreference GeneralSettingsViewModel::effectiveLanguagePreference() const {
  if (pendingLanguageWrite_) return pendingLanguageWrite_->preference;
  if (const auto stored = preferences_.value("dictation.language")) {
    if (const auto* preference = std::any_cast<DictationLanguagePreference>(&*stored)) return *preference;
  }
  return DictationLanguagePreference{false, {"en"}};
}

std::vector<std::string> GeneralSettingsViewModel::effectiveLanguageSelection() const {
  std::vector<std::string> selection = selectedLanguages_;
  if (!learnedLanguages_) return selection;
  std::vector<LearnedDictationLanguage> learned;
  for (const auto& language : learnedLanguages_->languages()) {
    if (!holds(deselectedLearnedLanguages_, language.code)) learned.push_back(language);
  }
  for (const auto& suggestion : suggestLearnedLanguages(learned, selectedLanguages_)) {
    if (selection.size() >= maxExplicitLanguages) break;
    selection.push_back(suggestion.code);
  }
  return selection;
}

std::u16string GeneralSettingsViewModel::languageName(const std::string& code) const {
  for (const auto& option : languageOptions_) {
    if (option.code == code) return option.name;
  }
  return std::u16string(code.begin(), code.end());
}

void GeneralSettingsViewModel::openLanguageSelector(std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  const DictationLanguagePreference preference = effectiveLanguagePreference();
  selectedLanguages_.assign(preference.languages.begin(),
                            preference.languages.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                               preference.languages.size(), maxExplicitLanguages)));
  initialSelectedLanguages_ = selectedLanguages_;
  initialLanguagePreference_ = preference;
  deselectedLearnedLanguages_.clear();
  languageErrorMessage_.clear();
  languageApplying_ = false;
  closeSelectorOnSave_ = false;
  languageSelectorOpen_ = true;
  if (learnedLanguages_) learnedLanguages_->refresh();
  rebuildAndPublish();
}

void GeneralSettingsViewModel::toggleLanguageOption(const std::string& optionId, std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  if (!languageSelectorOpen_) throw std::runtime_error("Language selector is closed");
  if (languageApplying_) return;
  const auto found = std::find_if(languageOptionIds_.begin(), languageOptionIds_.end(),
                                  [&](const auto& entry) { return entry.first == optionId; });
  if (found == languageOptionIds_.end()) throw std::invalid_argument("Unknown language option");
  const std::string& code = found->second;
  const std::vector<std::string> selection = effectiveLanguageSelection();
  if (holds(selection, code)) {
    const bool autoDetectException = initialLanguagePreference_.automatic && selectedLanguages_.empty();
    if (learnedLanguages_ && selection.size() == 1 && !autoDetectException) return;
    if (holds(selectedLanguages_, code)) {
      std::erase(selectedLanguages_, code);
    } else {
      deselectedLearnedLanguages_.push_back(code);
    }
  } else {
    if (selectedLanguages_.size() >= maxExplicitLanguages) return;
    if (holds(deselectedLearnedLanguages_, code)) {
      std::erase(deselectedLearnedLanguages_, code);
    } else {
      selectedLanguages_.push_back(code);
    }
  }
  languageErrorMessage_.clear();
  rebuildAndPublish();
}

void GeneralSettingsViewModel::applyLanguageSelection(std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  if (!languageSelectorOpen_) throw std::runtime_error("Language selector is closed");
  if (languageApplying_) return;
  const std::vector<std::string> selection = effectiveLanguageSelection();
  std::vector<std::string> languages = selectedLanguages_;
  if (languages.empty() && !selection.empty()) languages = {selection.front()};
  if (deselectedLearnedLanguages_.empty()) {
    if (!languages.empty()) commitDictationLanguages({false, std::move(languages)}, preferenceRevision);
    return;
  }
  if (!learnedLanguages_) return;
  DictationLanguagePreference chosen =
      initialLanguagePreference_.automatic && selectedLanguages_ == initialSelectedLanguages_
          ? DictationLanguagePreference{true, initialLanguagePreference_.languages}
          : DictationLanguagePreference{false, languages};
  if (!chosen.automatic && chosen.languages.empty()) return;
  std::u16string names;
  for (std::size_t i = 0; i < deselectedLearnedLanguages_.size(); ++i) {
    if (i > 0) names += u", ";
    names += languageName(deselectedLearnedLanguages_[i]);
  }
  std::u16string failureText = replacePlaceholder(localizer_.localize("DictationLanguage_RemoveFailed"), names);
  languageApplying_ = true;
  languageErrorMessage_.clear();
  const bool accepted = learnedLanguages_->removeLanguages(
      deselectedLearnedLanguages_,
      std::make_unique<LearnedRemovalCallback>(weak_from_this(), preferenceRevision, chosen, failureText));
  if (!accepted) {
    languageApplying_ = false;
    languageErrorMessage_ = std::move(failureText);
  }
  rebuildAndPublish();
}

void GeneralSettingsViewModel::onLearnedLanguagesRemoved(std::uint64_t revision,
                                                         const DictationLanguagePreference& preference,
                                                         const std::u16string& failureText, bool removed) {
  if (!languageSelectorOpen_) return;
  if (preferences_.status().revision != revision) {
    // Another account's preferences now: the removal's outcome no longer applies to this page,
    // but the selector must not stay busy for good.
    languageApplying_ = false;
    languageErrorMessage_ = localizer_.localize("Common_ErrorGeneric");
    rebuildAndPublish();
    return;
  }
  languageApplying_ = false;
  if (!removed) {
    languageErrorMessage_ = failureText;
    rebuildAndPublish();
    return;
  }
  if (preference == initialLanguagePreference_) {
    languageSelectorOpen_ = false;
    closeSelectorOnSave_ = false;
    languageErrorMessage_.clear();
    rebuildAndPublish();
    return;
  }
  deselectedLearnedLanguages_.clear();
  selectedLanguages_ = preference.languages;
  closeSelectorOnSave_ = true;
  commitDictationLanguages(preference, revision);
}

void GeneralSettingsViewModel::commitDictationLanguages(DictationLanguagePreference preference,
                                                        std::uint64_t revision) {
  languageSelectorOpen_ = closeSelectorOnSave_;
  languageApplying_ = closeSelectorOnSave_;
  languageErrorMessage_.clear();
  auto applier = languageApplier_;
  const std::uint64_t writeId = ++audioWriteCounter_;
  pendingLanguageWrite_ = PendingLanguageWrite{writeId, preference, closeSelectorOnSave_};
  std::function<void()> onWritten;
  if (applier) onWritten = [applier, preference] { applier(preference); };
  preferenceCommands_.apply(
      revision, PendingMutation{"dictation.language", preference},
      std::make_unique<AudioSaveCallback>(weak_from_this(), languageWriteKind, writeId, std::move(onWritten)));
  rebuildAndPublish();
}

void GeneralSettingsViewModel::onAudioWriteCompleted(int kind, std::uint64_t writeId,
                                                     LocalPreferenceWriteResult status) {
  const bool written = status == LocalPreferenceWriteResult::written;
  if (kind != languageWriteKind) {
    if (!pendingMicrophoneWrite_ || pendingMicrophoneWrite_->writeId != writeId) return;
    pendingMicrophoneWrite_.reset();
    rebuildAndPublish();
    return;
  }
  if (!pendingLanguageWrite_ || pendingLanguageWrite_->writeId != writeId) return;
  if (written) {
    reportSettingChange("languages", joinCodes(pendingLanguageWrite_->preference.languages));
    reportSettingChange("auto_detect_language", pendingLanguageWrite_->preference.automatic ? "true" : "false");
  }
  if (pendingLanguageWrite_->closeSelectorOnSave && languageSelectorOpen_) {
    languageApplying_ = false;
    if (written) {
      languageSelectorOpen_ = false;
      closeSelectorOnSave_ = false;
    } else {
      languageErrorMessage_ = localizer_.localize("Common_ErrorGeneric");
    }
  }
  pendingLanguageWrite_.reset();
  rebuildAndPublish();
}

void GeneralSettingsViewModel::closeLanguageSelector() {
  languageSelectorOpen_ = false;
  closeSelectorOnSave_ = false;
  languageErrorMessage_.clear();
  rebuildAndPublish();
}

void GeneralSettingsViewModel::renderLanguages() {
  const DictationLanguagePreference preference = effectiveLanguagePreference();
  std::vector<std::string> summaryCodes = preference.automatic ? std::vector<std::string>{} : preference.languages;
  if (learnedLanguages_) {
    for (const auto& suggestion : suggestLearnedLanguages(learnedLanguages_->languages(), summaryCodes)) {
      summaryCodes.push_back(suggestion.code);
    }
  }
  auto& audio = state_.audio;
  if (preference.automatic && summaryCodes.empty()) {
    audio.languagesSummary = localizer_.localize("Settings_Automatic");
  } else {
    std::u16string summary;
    for (const auto& code : summaryCodes) {
      const auto option =
          std::find_if(languageOptions_.begin(), languageOptions_.end(), [&](const auto& o) { return o.code == code; });
      if (option == languageOptions_.end()) continue;
      if (!summary.empty()) summary += u", ";
      summary += option->name;
    }
    audio.languagesSummary = std::move(summary);
  }

  const std::vector<std::string> selection = effectiveLanguageSelection();
  auto& selector = audio.languageSelector;
  selector.open = languageSelectorOpen_;
  selector.canApply = !languageApplying_ && (!selection.empty() || (initialLanguagePreference_.automatic &&
                                                                    selectedLanguages_ == initialSelectedLanguages_ &&
                                                                    !deselectedLearnedLanguages_.empty()));
  selector.title = localizer_.localize("Common_LanguagesTitle");
  selector.description = localizer_.localize("Settings_LanguagesDescription");
  selector.searchPlaceholder = localizer_.localize("Settings_SearchLanguages");
  selector.noMatchFormat = localizer_.localize("Settings_LanguageNoMatch");
  selector.saveLabel = localizer_.localize("Common_Save");
  selector.cancelLabel = localizer_.localize("Common_Cancel");
  selector.selectionStatus =
      selectedLanguages_.size() == maxExplicitLanguages
          ? localizer_.localize("Settings_LanguageSelectionFull")
          : replacePlaceholder(localizer_.localize("Settings_LanguageSelectionCount"), decimal(selection.size()));
  const bool lastTickedIsKept = learnedLanguages_ && selection.size() < 2 &&
                                (!initialLanguagePreference_.automatic || !selectedLanguages_.empty());
  selector.options.clear();
  for (std::size_t i = 0; i < languageOptions_.size(); ++i) {
    const auto& option = languageOptions_[i];
    const bool ticked = holds(selection, option.code);
    const bool enabled =
        !languageApplying_ && (ticked ? !lastTickedIsKept : selectedLanguages_.size() < maxExplicitLanguages);
    selector.options.push_back({languageOptionIds_[i].first, option.name, option.nativeName, ticked, enabled});
  }
  selector.selectedOptionIds.clear();
  for (const auto& code : selection) {
    const auto id = std::find_if(languageOptionIds_.begin(), languageOptionIds_.end(),
                                 [&](const auto& entry) { return entry.second == code; });
    if (id != languageOptionIds_.end()) selector.selectedOptionIds.push_back(id->first);
  }
  selector.busy = languageApplying_;
  selector.errorMessage = languageErrorMessage_;
}

void GeneralSettingsViewModel::attachDictionary(IDictionaryDataSession& session) {
  dictionary_ = &session;
  dictionaryConnection_ = session.addObserver(std::weak_ptr<IDictionaryObserver>(shared_from_this()));
  refreshSelfLearning();
  session.refresh(true);
}

void GeneralSettingsViewModel::attachLearnedLanguages(std::shared_ptr<ILearnedDictationLanguages> learned) {
  learnedConnection_.reset();
  learnedLanguages_ = std::move(learned);
  if (learnedLanguages_) {
    learnedConnection_ = learnedLanguages_->addObserver(std::weak_ptr<ILearnedLanguageObserver>(shared_from_this()));
  }
  rebuildAndPublish();
}

void GeneralSettingsViewModel::setSelfLearningDictionary(bool enabled) {
  if (!dictionary_) return;
  dictionary_->setSelfLearning(enabled);
  // The page's switch already shows the user's choice; when the dictionary took none of it the
  // record is unchanged, and only hearing it again puts the switch back.
  publisher_->resend();
  refreshSelfLearning();
}

void GeneralSettingsViewModel::refreshSelfLearning() {
  if (!dictionary_) return;
  const DictionarySnapshot snapshot = dictionary_->snapshot();
  auto& learning = state_.selfLearning;
  learning.dictionaryTitle = localizer_.localize("Dictionary_Title");
  learning.learningTitle = localizer_.localize("Dictionary_LearningTitle");
  learning.learningDescription = localizer_.localize("Dictionary_LearningDescription");
  learning.learningFailedMessage = localizer_.localize("Dictionary_LearningFailed");
  learning.learningAvailable = !snapshot.learningUnavailable;
  learning.learningEnabled = snapshot.pendingLearningEnabled ? *snapshot.pendingLearningEnabled
                             : !snapshot.learningLoaded      ? true
                                                             : snapshot.learning.enabled;
  learning.learningBusy = snapshot.learningUpdating;
  learning.learningFailureCount =
      static_cast<std::uint64_t>(std::max<std::int64_t>(snapshot.learningUpdateFailures, 0));
  learning.learningPendingText.clear();
  if (snapshot.learningLoaded && !snapshot.learning.enabled && snapshot.learning.pendingWordCount > 0) {
    const auto count = static_cast<std::uint64_t>(snapshot.learning.pendingWordCount);
    learning.learningPendingText = replacePlaceholder(
        localizer_.localize(count == 1 ? "Dictionary_PendingOne" : "Dictionary_Pending"), decimal(count));
  }
  publish(state_);
}

}  // namespace murmurquill
