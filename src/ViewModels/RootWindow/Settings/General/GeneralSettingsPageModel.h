#pragma once
// The General settings page's model: the record (GeneralSettingsUiState.h, service-free) and the
// page's commands. The view includes only this.
//
// 1. UI thread only. Every change publishes the whole record: observers hear it later on the UI
//    thread, the newest of a burst; nothing is sent at registration, nothing after `close`.
// 2. Commands that touch the account's preferences carry the preference revision the page
//    rendered and throw std::runtime_error "Stale preference account" when it moved; other misuse
//    throws before anything is written (the view model's header lists the messages).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsUiState.h"

namespace murmurquill {

class IGeneralSettingsPageModel {
 public:
  virtual ~IGeneralSettingsPageModel() = default;
  virtual void addHotkeyPreset(SettingsHotkeyFeature feature, HotkeyPreset preset,
                               std::uint64_t preferenceRevision) = 0;
  virtual void applyHotkeyPreset(SettingsHotkeyFeature feature, const std::string& rowId, HotkeyPreset preset,
                                 std::uint64_t preferenceRevision) = 0;
  virtual void beginHotkeyCapture(SettingsHotkeyFeature feature, const std::optional<std::string>& rowId,
                                  std::uint64_t preferenceRevision) = 0;
  virtual void cancelHotkeyCapture(SettingsHotkeyFeature feature, const std::string& rowId,
                                   std::uint64_t captureId) = 0;
  virtual void removeHotkey(SettingsHotkeyFeature feature, const std::string& rowId,
                            std::uint64_t preferenceRevision) = 0;
  virtual void resetHotkeys(std::uint64_t preferenceRevision) = 0;
  virtual void openLanguageSelector(std::uint64_t preferenceRevision) = 0;
  virtual void toggleLanguageOption(const std::string& optionId, std::uint64_t preferenceRevision) = 0;
  virtual void applyLanguageSelection(std::uint64_t preferenceRevision) = 0;
  virtual void closeLanguageSelector() = 0;
  virtual void setSelfLearningDictionary(bool enabled) = 0;
  virtual void setToneLearning(bool enabled) = 0;
  virtual void retryToneLearning() = 0;
  virtual void openMicrophoneDialog(std::uint64_t preferenceRevision) = 0;
  virtual void closeMicrophoneDialog() = 0;
  virtual void openMicrophoneRanking() = 0;
  virtual void closeMicrophoneRanking() = 0;
  virtual void moveMicrophone(const std::string& rowId, std::int32_t step, std::uint64_t preferenceRevision) = 0;
  virtual void removeMicrophone(const std::string& rowId, std::uint64_t preferenceRevision) = 0;
  virtual void selectMicrophoneSource(const std::string& rowId, std::uint64_t preferenceRevision) = 0;
  virtual GeneralSettingsUiState uiState() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IGeneralSettingsUiStateObserver> observer) = 0;
  // The page is gone: the services are let go and nothing more is delivered. Idempotent.
  virtual void close() = 0;
  // One line in the diagnostic log for a command the model refused.
  virtual void reportRefusedCommand(const char* what, std::string_view message) noexcept = 0;
  // Case-insensitive over whole characters, in every script the names use.
  virtual std::u16string foldForSearch(std::u16string_view text) const = 0;
};

}  // namespace murmurquill
