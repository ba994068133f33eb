/*
 * Merges the stored preferences and the login-startup state into one record for the System page.
 * `render` refreshes the preference fields, `onLoginStartupStateChanged` the start-at-login
 * fields, and both end up in the same `state_` that `notify` sends out. The mute and widget
 * commands mark a write as running, publish that, and then send the write. Its callback clears the
 * mark and renders from the stored values again. Start-at-login commands go straight to their
 * service, whose own notification brings the result back.
 */
#include "ViewModels/RootWindow/Settings/System/SystemSettingsViewModel.h"

#include <stdexcept>
#include <utility>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Preferences/PreferenceAccess.h"
#include "Services/System/SystemIntegrationService.h"

namespace murmurquill {

namespace {

constexpr char muteKey[] = "audio.muteWhileDictating";
constexpr char widgetKey[] = "widget.showAlways";
constexpr char appearanceKey[] = "ui.appearance";

// The appearance follows from the change notification once it is stored; a failed write
// simply leaves the stored value showing.
class IgnoreWriteResult final : public ILocalPreferenceWriteCallback {
 public:
  void onWriteCompleted(LocalPreferenceWriteResult) override {}
};

bool preferencesReady(ILocalPreferencesSource& preferences) {
  return preferences.status().state == LocalPreferencesState::ready;
}

}  // namespace

// Total, unlike its counterpart below: 2 gives "dark", while 0 or a number with no option of its
// own, such as 7, gives "system".
std::string appearanceOptionValue(std::int32_t appearance) {
  if (appearance == 1) return "light";
  if (appearance == 2) return "dark";
  return "system";
}

std::int32_t parseAppearanceOption(const std::string& value) {
  if (value == "system") return 0;
  if (value == "light") return 1;
  if (value == "dark") return 2;
  throw std::invalid_argument("Unknown appearance option");
}

// Both write callbacks act only while the preferences still have the revision the write was
// made with: after an account switch the full reload has already cleared the running write.
class SystemSettingsViewModel::MuteWriteCallback final : public ILocalPreferenceWriteCallback {
 public:
  // Holds the owner weakly, so a write still under way doesn't keep the view model alive, and a
  // result that comes after its end does nothing.
  MuteWriteCallback(std::weak_ptr<SystemSettingsViewModel> owner, std::uint64_t revision)
      : owner_(std::move(owner)), revision_(revision) {}
  void onWriteCompleted(LocalPreferenceWriteResult) override {
    if (auto owner = owner_.lock()) owner->muteWriteCompleted(revision_);
  }

 private:
  std::weak_ptr<SystemSettingsViewModel> owner_;
  std::uint64_t revision_;
};

// Works as the mute callback does, but ends the widget's write, so the two switches can be waiting
// at the same time without clearing each other's mark.
class SystemSettingsViewModel::WidgetWriteCallback final : public ILocalPreferenceWriteCallback {
 public:
  WidgetWriteCallback(std::weak_ptr<SystemSettingsViewModel> owner, std::uint64_t revision)
      : owner_(std::move(owner)), revision_(revision) {}
  void onWriteCompleted(LocalPreferenceWriteResult) override {
    if (auto owner = owner_.lock()) owner->widgetWriteCompleted(revision_);
  }

 private:
  std::weak_ptr<SystemSettingsViewModel> owner_;
  std::uint64_t revision_;
};

std::shared_ptr<SystemSettingsViewModel> SystemSettingsViewModel::create(
    ILocalPreferencesSource& preferences, ILocalPreferencesCommands& commands, const IStringLocalizer& localizer,
    std::shared_ptr<ILoginStartupService> loginStartup, ISystemIntegrationService* systemIntegration) {
  // Construction is split because `start` uses `shared_from_this`, which works only once a shared
  // pointer owns the object. Both services are set before `start`, which reads them.
  std::shared_ptr<SystemSettingsViewModel> model(new SystemSettingsViewModel(preferences, commands, localizer));
  model->loginStartup_ = std::move(loginStartup);
  model->systemIntegration_ = systemIntegration;
  model->start();
  return model;
}

SystemSettingsViewModel::SystemSettingsViewModel(ILocalPreferencesSource& preferences,
                                                 ILocalPreferencesCommands& commands, const IStringLocalizer& localizer)
    : preferences_(preferences), commands_(commands), localizer_(localizer) {
  // Fills the preference fields only; the start-at-login fields get their texts and values in
  // `start`.
  render();
}

SystemSettingsViewModel::~SystemSettingsViewModel() {
  // The connection goes before the service, since this may be the last reference to it.
  loginStartupConnection_.reset();
  loginStartup_.reset();
  preferenceConnection_.reset();
  observers_.close();
}

void SystemSettingsViewModel::start() {
  if (loginStartup_) {
    loginStartupConnection_ =
        loginStartup_->addObserver(std::static_pointer_cast<ILoginStartupObserver>(shared_from_this()));
  }
  // Called directly so that the start-at-login texts and flags are filled even without a service.
  // The empty argument does no harm, as the method ignores it.
  onLoginStartupStateChanged(LoginStartupState{});
  // Asked for after registration, so a state reported by this refresh reaches the observer.
  if (loginStartup_) loginStartup_->refresh();
  preferenceConnection_ = preferences_.addObserver({appearanceKey, widgetKey, muteKey},
                                                   std::weak_ptr<ILocalPreferencesObserver>(shared_from_this()));
}

ObserverConnection SystemSettingsViewModel::addObserver(std::weak_ptr<ISystemSettingsUiStateObserver> observer) {
  return observers_.add(observer);
}

void SystemSettingsViewModel::notify() {
  observers_.notify(&ISystemSettingsUiStateObserver::onSystemSettingsUiStateChanged, state_);
}

void SystemSettingsViewModel::render() {
  const bool ready = preferencesReady(preferences_);
  // Taken in the same pass as the values below, because the switches later send it back as proof
  // of which rendering they acted on.
  state_.preferenceRevision = preferences_.status().revision;
  state_.muteTitle = localizer_.localize("Settings_MuteWhileDictating");
  // While a write runs, its value wins over the stored one: stored off with a pending on shows on,
  // and the switch is disabled by the next line.
  state_.muteWhileDictating = pendingMute_ ? *pendingMute_ : readMuteWhileDictating(preferences_);
  state_.muteToggleEnabled = ready && !pendingMute_;
  state_.widgetToggleEnabled = ready && !state_.widgetWritePending;
  state_.widgetAlwaysVisible = readShowWidgetAlways(preferences_);
  state_.widgetTitle = localizer_.localize("Settings_ShowToolkitBarAlways");
  state_.widgetDescription = localizer_.localize("Settings_ShowToolkitBarAlwaysDescription");
  const auto appearance = static_cast<std::int32_t>(readAppearancePreference(preferences_));
  state_.title = localizer_.localize("Settings_SystemSection");
  state_.appearanceTitle = localizer_.localize("Settings_SystemAppearance");
  state_.appearanceDescription = localizer_.localize("Settings_SystemAppearanceDescription");
  // Copies the title, so it has to come after the title is set.
  state_.appearanceHeader = state_.appearanceTitle;
  state_.appearanceOptions = {
      {"system", localizer_.localize("Settings_AppearanceSystem"), appearance == 0},
      {"light", localizer_.localize("Settings_AppearanceLight"), appearance == 1},
      {"dark", localizer_.localize("Settings_AppearanceDark"), appearance == 2},
  };
  const auto selectedValue = appearanceOptionValue(appearance);
  // Cleared first so that no label from an earlier rendering can remain. A stored 2 gives "dark",
  // and the loop then picks that option's label.
  state_.appearanceSummary.clear();
  for (const auto& option : state_.appearanceOptions) {
    if (option.value == selectedValue) state_.appearanceSummary = option.label;
  }
}

void SystemSettingsViewModel::onLocalPreferencesChanged(const LocalPreferencesChange& change) {
  // Only a full reload drops the pending marks. A change to particular keys leaves them, so a
  // switch stays disabled until its own write completes, even if the new value has already
  // arrived.
  if (change.everyKey) {
    pendingMute_.reset();
    state_.widgetWritePending = false;
  }
  render();
  notify();
}

void SystemSettingsViewModel::onLoginStartupStateChanged(const LoginStartupState&) {
  // Reads the state from the service and not from the argument. Without a service a default state
  // stands in.
  const LoginStartupState current = loginStartup_ ? loginStartup_->state() : LoginStartupState{};
  state_.loginStartupTitle = localizer_.localize("Settings_LoginStartup");
  state_.loginStartupDescription = localizer_.localize("Settings_LoginStartupDescription");
  // A state that isn't known shows as off, and the next line keeps its switch disabled.
  state_.loginStartupEnabled = current.known && current.enabled;
  state_.loginStartupToggleEnabled = current.known && !current.pending;
  state_.loginStartupRevision = current.revision;
  state_.openStartupSettingsLabel = localizer_.localize("Settings_OpenStartupSettings");
  // The link needs something to open it with and is offered only after a failure or a block by the
  // system, not while a change is still pending.
  state_.showOpenStartupSettings = systemIntegration_ != nullptr && !current.pending &&
                                   (current.status == static_cast<std::int32_t>(LoginStartupStatus::failed) ||
                                    current.status == static_cast<std::int32_t>(LoginStartupStatus::blockedBySystem));
  // The message belongs to the link, so it must not stay on screen once the link is gone.
  if (!state_.showOpenStartupSettings) state_.startupSettingsMessage.clear();
  notify();
}

void SystemSettingsViewModel::selectAppearance(const std::string& optionValue) {
  // Throws on an unknown option before anything is written.
  const auto appearance = parseAppearanceOption(optionValue);
  writeAppearancePreference(preferences_, commands_, static_cast<AppearancePreference>(appearance),
                            std::make_unique<IgnoreWriteResult>());
}

void SystemSettingsViewModel::setMuteWhileDictating(bool on, std::uint64_t preferenceRevision) {
  // Nothing is changed or sent when the switch is disabled or the page quotes another revision,
  // for example 4 when the state holds 5.
  if (!state_.muteToggleEnabled || preferenceRevision != state_.preferenceRevision) return;
  // Set and published before the write is sent. In the other order, a completion arriving from
  // inside `apply` would find nothing to clear, and the switch would then stay disabled.
  pendingMute_ = on;
  render();
  notify();
  commands_.apply(preferenceRevision, {muteKey, on},
                  std::make_unique<MuteWriteCallback>(weak_from_this(), preferenceRevision));
}

void SystemSettingsViewModel::setWidgetAlwaysVisible(bool on, std::uint64_t preferenceRevision) {
  if (!state_.widgetToggleEnabled || preferenceRevision != state_.preferenceRevision) return;
  // Only the mark is set, not the value. With off stored and on requested, the page shows a
  // disabled switch that is still off until the write completes.
  state_.widgetWritePending = true;
  render();
  notify();
  commands_.apply(preferenceRevision, {widgetKey, on},
                  std::make_unique<WidgetWriteCallback>(weak_from_this(), preferenceRevision));
}

void SystemSettingsViewModel::setLoginStartupEnabled(bool on, std::uint64_t loginStartupRevision) {
  // The revision is passed on unchecked; judging whether it is current is left to the service.
  if (loginStartup_) loginStartup_->setEnabled(on, loginStartupRevision);
}

void SystemSettingsViewModel::refreshLoginStartup() {
  if (loginStartup_) loginStartup_->refresh();
}

void SystemSettingsViewModel::openStartupAppsSettings() {
  if (!state_.showOpenStartupSettings || !systemIntegration_) return;
  // A link that opens also clears the message left by an earlier failed try; a failed one puts the
  // generic error in its place.
  state_.startupSettingsMessage = systemIntegration_->openExternalLink(startupAppsSettingsLink)
                                      ? std::u16string()
                                      : localizer_.localize("Common_ErrorGeneric");
  notify();
}

void SystemSettingsViewModel::muteWriteCompleted(std::uint64_t revision) {
  // A result for another revision must not touch the mark, which may by now belong to a newer
  // write.
  if (preferences_.status().revision != revision) return;
  // Success and failure end alike: the pending value goes and `render` reads the stored one, so
  // after a failed write the switch falls back to what is stored.
  pendingMute_.reset();
  render();
  notify();
}

void SystemSettingsViewModel::widgetWriteCompleted(std::uint64_t revision) {
  if (preferences_.status().revision != revision) return;
  // Cleared before `render`, which uses the mark to decide whether the switch is enabled again.
  state_.widgetWritePending = false;
  render();
  notify();
}

}  // namespace murmurquill
