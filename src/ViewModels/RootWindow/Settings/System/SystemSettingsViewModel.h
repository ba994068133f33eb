#pragma once
// The System section's state: the appearance, whether the floating widget stays visible,
// muting other audio while dictating, and start at login with its link to the system's
// startup-apps settings.
//
// 1. UI thread only: the preferences and the login-startup service report on the UI executor.
// 2. Commands quote the revision the page rendered; an outdated one is ignored, not refused.
// 3. The mute switch shows the value being written; the widget switch keeps the stored value
//    until its write completes. Either is disabled while its write runs.
// 4. Publishes the whole state after every change; nothing is sent on registration.
//
// Why it keeps its own observer list rather than the page state publisher: the switches quote the
// preference revision the page rendered, and an outdated one is ignored (2). Told synchronously,
// the page holds the new revision as soon as the preferences report it; a delivery posted for
// later would leave the switches on the old revision meanwhile, and a flip in that window would
// be dropped without a word.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Services/System/LoginStartupService.h"
#include "ViewModels/RootWindow/Settings/System/SystemSettingsPageModel.h"

namespace murmurquill {

class IStringLocalizer;
class ISystemIntegrationService;

inline constexpr char startupAppsSettingsLink[] = "ms-settings:startupapps";

std::string appearanceOptionValue(std::int32_t appearance);
// Exactly "system", "light", "dark" → 0, 1, 2; anything else throws std::invalid_argument
// "Unknown appearance option".
std::int32_t parseAppearanceOption(const std::string& value);

class SystemSettingsViewModel final : public ISystemSettingsPageModel,
                                      public ILocalPreferencesObserver,
                                      public ILoginStartupObserver,
                                      public std::enable_shared_from_this<SystemSettingsViewModel> {
 public:
  // The preferences and the localizer must outlive the view model; either service may be absent.
  static std::shared_ptr<SystemSettingsViewModel> create(ILocalPreferencesSource& preferences,
                                                         ILocalPreferencesCommands& commands,
                                                         const IStringLocalizer& localizer,
                                                         std::shared_ptr<ILoginStartupService> loginStartup,
                                                         ISystemIntegrationService* systemIntegration);
  ~SystemSettingsViewModel() override;
  SystemSettingsViewModel(const SystemSettingsViewModel&) = delete;
  SystemSettingsViewModel& operator=(const SystemSettingsViewModel&) = delete;

  SystemSettingsUiState uiState() const override { return state_; }
  ObserverConnection addObserver(std::weak_ptr<ISystemSettingsUiStateObserver> observer) override;

  void selectAppearance(const std::string& optionValue) override;
  void setMuteWhileDictating(bool on, std::uint64_t preferenceRevision) override;
  void setWidgetAlwaysVisible(bool on, std::uint64_t preferenceRevision) override;
  void setLoginStartupEnabled(bool on, std::uint64_t loginStartupRevision) override;
  void refreshLoginStartup() override;
  void openStartupAppsSettings() override;

  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override;
  void onLoginStartupStateChanged(const LoginStartupState& state) override;

 private:
  class MuteWriteCallback;
  class WidgetWriteCallback;

  SystemSettingsViewModel(ILocalPreferencesSource& preferences, ILocalPreferencesCommands& commands,
                          const IStringLocalizer& localizer);
  void start();
  void render();
  void notify();
  void muteWriteCompleted(std::uint64_t revision);
  void widgetWriteCompleted(std::uint64_t revision);

  std::optional<bool> pendingMute_;
  ILocalPreferencesSource& preferences_;
  ILocalPreferencesCommands& commands_;
  const IStringLocalizer& localizer_;
  SystemSettingsUiState state_;
  ObserverList<ISystemSettingsUiStateObserver> observers_;
  ObserverConnection preferenceConnection_;
  std::shared_ptr<ILoginStartupService> loginStartup_;
  ISystemIntegrationService* systemIntegration_ = nullptr;
  ObserverConnection loginStartupConnection_;
};

}  // namespace murmurquill
