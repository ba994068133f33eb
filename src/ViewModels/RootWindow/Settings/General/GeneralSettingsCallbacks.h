#pragma once
// The write and removal callbacks of the General settings view model. Each holds only a weak
// reference; shared by the source files of the view model and included by nobody else.

#include <functional>
#include <memory>

#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"

namespace murmurquill {

// Hands the write's outcome to the view model when it still exists.
class GeneralSettingsViewModel::SaveCallback final : public ILocalPreferenceWriteCallback {
 public:
  SaveCallback(std::weak_ptr<GeneralSettingsViewModel> owner, RecordingHotkeyConfiguration written,
               std::uint64_t writeId)
      : owner_(std::move(owner)), written_(std::move(written)), writeId_(writeId) {}
  void onWriteCompleted(LocalPreferenceWriteResult result) override {
    if (const auto owner = owner_.lock()) owner->onHotkeysWritten(result, written_, writeId_);
  }

 private:
  std::weak_ptr<GeneralSettingsViewModel> owner_;
  RecordingHotkeyConfiguration written_;
  std::uint64_t writeId_;
};

// A written value reaches its applier even when the page has gone meanwhile: the runtime must
// still switch to what the preference now says.
class GeneralSettingsViewModel::AudioSaveCallback final : public ILocalPreferenceWriteCallback {
 public:
  AudioSaveCallback(std::weak_ptr<GeneralSettingsViewModel> owner, int kind, std::uint64_t writeId,
                    std::function<void()> onWritten)
      : owner_(std::move(owner)), kind_(kind), writeId_(writeId), onWritten_(std::move(onWritten)) {}
  void onWriteCompleted(LocalPreferenceWriteResult result) override {
    if (result == LocalPreferenceWriteResult::written && onWritten_) onWritten_();
    if (const auto owner = owner_.lock()) owner->onAudioWriteCompleted(kind_, writeId_, result);
  }

 private:
  std::weak_ptr<GeneralSettingsViewModel> owner_;
  int kind_;
  std::uint64_t writeId_;
  std::function<void()> onWritten_;
};

class GeneralSettingsViewModel::LearnedRemovalCallback final : public ILearnedLanguageRemovalCallback {
 public:
  LearnedRemovalCallback(std::weak_ptr<GeneralSettingsViewModel> owner, std::uint64_t revision,
                         DictationLanguagePreference preference, std::u16string failureText)
      : owner_(std::move(owner)),
        revision_(revision),
        preference_(std::move(preference)),
        failureText_(std::move(failureText)) {}
  void complete(bool removed) override {
    if (const auto owner = owner_.lock())
      owner->onLearnedLanguagesRemoved(revision_, preference_, failureText_, removed);
  }

 private:
  std::weak_ptr<GeneralSettingsViewModel> owner_;
  std::uint64_t revision_;
  DictationLanguagePreference preference_;
  std::u16string failureText_;
};

}  // namespace murmurquill
