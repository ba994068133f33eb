#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"

#include <array>
#include <stdexcept>
#include <string_view>

#include "Services/Foundation/Configuration/StringLocalizer.h"

namespace murmurquill {
namespace {

struct SectionDefinition {
  SettingsTab tab;
  std::string_view titleKey;
};

constexpr std::array<SectionDefinition, 5> sectionDefinitions{{
    {SettingsTab::general, "Settings_GeneralSection"},
    {SettingsTab::profile, "Settings_ProfileSection"},
    {SettingsTab::system, "Settings_SystemSection"},
    {SettingsTab::privacyData, "Settings_PrivacyDataSection"},
    {SettingsTab::clipboard, "Settings_ClipboardSection"},
}};

}  // namespace

std::unique_ptr<SettingsViewModel> SettingsViewModel::create(const IStringLocalizer& localizer) {
  return std::unique_ptr<SettingsViewModel>(new SettingsViewModel(localizer));
}

SettingsViewModel::SettingsViewModel(const IStringLocalizer& localizer) : localizer_(localizer) { render(); }

// The list waits for callbacks still running elsewhere before the state they read goes away.
SettingsViewModel::~SettingsViewModel() { observers_.close(); }

ObserverConnection SettingsViewModel::addObserver(std::shared_ptr<ISettingsUiStateObserver> observer) {
  return observers_.add(observer);
}

void SettingsViewModel::render() {
  state_.sections.clear();
  for (const auto& section : sectionDefinitions) {
    state_.sections.push_back(
        {section.tab, localizer_.localize(section.titleKey), section.tab == state_.selectedTab, true});
  }
}

void SettingsViewModel::selectTab(SettingsTab tab, std::uint64_t generation) {
  if (generation != state_.generation) throw std::runtime_error("Stale Settings presentation");
  bool listed = false;
  for (const auto& section : state_.sections) {
    if (section.tab == tab && section.available) {
      listed = true;
      break;
    }
  }
  if (!listed) throw std::runtime_error("Unavailable Settings tab");
  if (tab == state_.selectedTab) return;
  state_.selectedTab = tab;
  ++state_.generation;
  render();
  observers_.notify(&ISettingsUiStateObserver::onSettingsUiStateChanged, state_);
}

void SettingsViewModel::applyEntryFocus(SettingsInitialFocus focus) {
  switch (focus) {
    case SettingsInitialFocus::none:
      return;
    case SettingsInitialFocus::clipboard:
      selectTab(SettingsTab::clipboard, state_.generation);
      return;
    default:
      selectTab(SettingsTab::general, state_.generation);
      return;
  }
}

}  // namespace murmurquill
