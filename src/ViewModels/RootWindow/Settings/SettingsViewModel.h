#pragma once
// The Settings frame's view model: its five sections in navigation order, which one is selected,
// the presentation generation that lets the page refuse a click made on an outdated rendering,
// and the way back out of Settings. UI thread only (see ISettingsPageModel).
//
// Why it keeps its own observer list rather than the page state publisher: a selection with an
// outdated generation throws, and the page renders the new section and generation inside
// `selectTab` (the main view's entry request lands through `applyEntryFocus` the same way). A
// delivery posted for later would leave the navigation holding the old generation meanwhile, and
// a click in that window would be refused.

#include <functional>
#include <memory>

#include "Services/Foundation/Threading/ObserverList.h"
#include "ViewModels/RootWindow/Settings/SettingsPageModel.h"

namespace murmurquill {

class IStringLocalizer;

class SettingsViewModel final : public ISettingsPageModel {
 public:
  // Renders the sections once and notifies nobody; read the first state with `state`. The
  // localizer must outlive the view model; `leave` runs for the back button.
  static std::shared_ptr<SettingsViewModel> create(const IStringLocalizer& localizer, std::function<void()> leave = {});
  ~SettingsViewModel() override;
  SettingsViewModel(const SettingsViewModel&) = delete;
  SettingsViewModel& operator=(const SettingsViewModel&) = delete;

  SettingsUiState state() const override { return state_; }
  SettingsUiState uiState() const { return state_; }
  ObserverConnection addObserver(std::weak_ptr<ISettingsUiStateObserver> observer) override;
  void selectTab(SettingsTab tab, std::uint64_t generation) override;
  void applyEntryFocus(SettingsInitialFocus focus) override;
  void leave() override;
  void close() override;

 private:
  SettingsViewModel(const IStringLocalizer& localizer, std::function<void()> leave);
  void render();

  const IStringLocalizer& localizer_;
  std::function<void()> leave_;
  SettingsUiState state_;
  ObserverList<ISettingsUiStateObserver> observers_;
  bool closed_ = false;
};

}  // namespace murmurquill
