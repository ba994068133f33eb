#pragma once
// The Settings page shell: its five sections in navigation order, which one is selected, and the
// presentation generation that lets the page refuse a click made on an outdated rendering.
//
// 1. UI thread only; the page view owns the view model alone.
// 2. Every effective section change raises `generation` by exactly one and notifies once,
//    synchronously inside `selectTab`; selecting the section already shown changes nothing.
// 3. `selectTab` with another generation than the current one throws std::runtime_error
//    "Stale Settings presentation"; a tab that is not listed or not available throws
//    "Unavailable Settings tab". Either way nothing changes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverList.h"
#include "ViewModels/RootWindow/Settings/SettingsPageModel.h"

namespace murmurquill {

class IStringLocalizer;

struct SettingsSectionUiState {
  SettingsTab tab = SettingsTab::general;
  std::u16string title;
  bool selected = false;
  bool available = false;
  friend bool operator==(const SettingsSectionUiState&, const SettingsSectionUiState&) = default;
};

struct SettingsUiState {
  std::uint64_t generation = 1;
  SettingsTab selectedTab = SettingsTab::general;
  std::vector<SettingsSectionUiState> sections;
  friend bool operator==(const SettingsUiState&, const SettingsUiState&) = default;
};

class ISettingsUiStateObserver {
 public:
  virtual ~ISettingsUiStateObserver() = default;
  virtual void onSettingsUiStateChanged(const SettingsUiState& state) = 0;
};

class SettingsViewModel {
 public:
  // Renders the sections once and notifies nobody; read the first state with `uiState`. The
  // localizer must outlive the view model.
  static std::unique_ptr<SettingsViewModel> create(const IStringLocalizer& localizer);
  ~SettingsViewModel();
  SettingsViewModel(const SettingsViewModel&) = delete;
  SettingsViewModel& operator=(const SettingsViewModel&) = delete;

  SettingsUiState uiState() const { return state_; }
  ObserverConnection addObserver(std::shared_ptr<ISettingsUiStateObserver> observer);
  void selectTab(SettingsTab tab, std::uint64_t generation);
  // Chooses the section an entry request asks for, against the current generation, so it is
  // never refused as stale.
  void applyEntryFocus(SettingsInitialFocus focus);

 private:
  explicit SettingsViewModel(const IStringLocalizer& localizer);
  void render();

  const IStringLocalizer& localizer_;
  SettingsUiState state_;
  ObserverList<ISettingsUiStateObserver> observers_;
};

}  // namespace murmurquill
