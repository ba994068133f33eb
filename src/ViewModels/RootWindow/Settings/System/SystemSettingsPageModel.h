#pragma once
// The System section's page model: the record the page shows and the commands it sends.
// Service-free; the view model behind it is made by the composition root.
//
// Contract
// 1. Records reach observers on the UI thread; commands are called there.
// 2. Commands that write a preference carry the record's `preferenceRevision` (the login switch
//    its `loginStartupRevision`); one of an earlier account or state changes nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

struct AppearanceOptionUiState {
  std::string value;  // "system", "light" or "dark"
  std::u16string label;
  bool selected = false;
  friend bool operator==(const AppearanceOptionUiState&, const AppearanceOptionUiState&) = default;
};

struct SystemSettingsUiState {
  std::u16string title;
  std::u16string appearanceTitle;
  std::u16string appearanceDescription;
  std::u16string appearanceHeader;
  std::vector<AppearanceOptionUiState> appearanceOptions;
  std::u16string appearanceSummary;
  std::u16string widgetTitle;
  std::u16string widgetDescription;
  bool widgetAlwaysVisible = false;
  bool widgetToggleEnabled = false;
  bool widgetWritePending = false;
  std::u16string loginStartupTitle;
  std::u16string loginStartupDescription;
  std::u16string muteTitle;
  bool muteWhileDictating = false;
  bool muteToggleEnabled = false;
  std::u16string openStartupSettingsLabel;
  std::u16string startupSettingsMessage;
  bool showOpenStartupSettings = false;
  bool loginStartupEnabled = false;
  bool loginStartupToggleEnabled = false;
  std::uint64_t loginStartupRevision = 0;
  std::uint64_t preferenceRevision = 0;
  friend bool operator==(const SystemSettingsUiState&, const SystemSettingsUiState&) = default;
};

class ISystemSettingsUiStateObserver {
 public:
  virtual ~ISystemSettingsUiStateObserver() = default;
  virtual void onSystemSettingsUiStateChanged(const SystemSettingsUiState& state) = 0;
};

// 1 → "light", 2 → "dark", anything else → "system".
class ISystemSettingsPageModel {
 public:
  virtual ~ISystemSettingsPageModel() = default;
  virtual SystemSettingsUiState uiState() const = 0;
  // Not called at registration; read `uiState` first.
  virtual ObserverConnection addObserver(std::weak_ptr<ISystemSettingsUiStateObserver> observer) = 0;
  virtual void selectAppearance(const std::string& optionValue) = 0;
  virtual void setMuteWhileDictating(bool on, std::uint64_t preferenceRevision) = 0;
  virtual void setWidgetAlwaysVisible(bool on, std::uint64_t preferenceRevision) = 0;
  virtual void setLoginStartupEnabled(bool on, std::uint64_t loginStartupRevision) = 0;
  // Reads the start-at-login state again (the system's settings may have changed it).
  virtual void refreshLoginStartup() = 0;
  virtual void openStartupAppsSettings() = 0;
};

}  // namespace murmurquill
