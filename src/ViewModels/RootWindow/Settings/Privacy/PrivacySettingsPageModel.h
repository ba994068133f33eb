#pragma once
// The Privacy and data section's page model: the record the page shows and the commands it
// sends. Service-free; the view model behind it is made by the composition root.
//
// Contract
// 1. Records reach observers on the UI executor, only when they changed.
// 2. Commands are called on the UI thread. `setSwitch` is ignored while the switches are not
//    editable; `retry` reads again and offers the change that failed once more.

#include <cstdint>
#include <memory>
#include <string>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

enum class PrivacySwitch : std::int32_t { privacyMode = 0, dataSync = 1 };

struct PrivacySettingsUiState {
  std::u16string title;
  std::u16string privacyModeTitle;
  std::u16string privacyModeDescription;
  std::u16string dataSyncTitle;
  std::u16string dataSyncDescription;
  std::u16string retryLabel;
  std::u16string disableSyncTitle;
  std::u16string disableSyncDescription;
  std::u16string disableSyncAction;
  std::u16string cancelLabel;
  bool privacyModeEnabled = false;
  bool dataSyncEnabled = false;
  bool editable = false;  // the switches take input
  bool failed = false;    // the last request failed; Retry shows
  friend bool operator==(const PrivacySettingsUiState&, const PrivacySettingsUiState&) = default;
};

class IPrivacySettingsObserver {
 public:
  virtual ~IPrivacySettingsObserver() = default;
  virtual void onPrivacySettingsChanged(const PrivacySettingsUiState& state) = 0;
};

class IPrivacySettingsPageModel {
 public:
  virtual ~IPrivacySettingsPageModel() = default;
  // The newest record; the page renders it first, then hears of changes.
  virtual PrivacySettingsUiState state() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IPrivacySettingsObserver> observer) = 0;
  // Reads the account's switches.
  virtual void refresh() = 0;
  virtual void setSwitch(PrivacySwitch which, bool on) = 0;
  virtual void retry() = 0;
  // Nothing is delivered afterwards.
  virtual void close() = 0;
};

}  // namespace murmurquill
