/*
 * Keeps one state record for the Settings frame and rebuilds its section list from a fixed table.
 * The page reads the record and hands its generation back with the tab it wants. `selectTab`
 * checks both, updates the record, renders, and only then tells the observers. `applyEntryFocus`
 * takes the same path with the current generation, so an entry request is never stale.
 */
#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"

#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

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

std::shared_ptr<SettingsViewModel> SettingsViewModel::create(const IStringLocalizer& localizer,
                                                             std::function<void()> leave) {
  return std::shared_ptr<SettingsViewModel>(new SettingsViewModel(localizer, std::move(leave)));
}

SettingsViewModel::SettingsViewModel(const IStringLocalizer& localizer, std::function<void()> leave)
    : localizer_(localizer), leave_(std::move(leave)) {
  state_.backLabel = localizer_.localize("Common_Back");
  render();
}

// The list waits for callbacks still running elsewhere before the state they read goes away.
SettingsViewModel::~SettingsViewModel() { observers_.close(); }

ObserverConnection SettingsViewModel::addObserver(std::weak_ptr<ISettingsUiStateObserver> observer) {
  return observers_.add(observer);
}

void SettingsViewModel::leave() {
  if (!closed_ && leave_) leave_();
}

void SettingsViewModel::close() {
  closed_ = true;
  leave_ = nullptr;
  observers_.close();
}

void SettingsViewModel::render() {
  // Rendering runs at construction and again after a change of tab, so without the clear the five
  // sections would pile up.
  state_.sections.clear();
  for (const auto& section : sectionDefinitions) {
    state_.sections.push_back(
        {section.tab, localizer_.localize(section.titleKey), section.tab == state_.selectedTab, true});
  }
}

void SettingsViewModel::selectTab(SettingsTab tab, std::uint64_t generation) {
  // Checked before any change: once a selection has moved the generation from 1 to 2, a call
  // quoting 1 throws and the state stays as it was.
  if (generation != state_.generation) throw std::runtime_error("Stale Settings presentation");
  bool listed = false;
  for (const auto& section : state_.sections) {
    if (section.tab == tab && section.available) {
      listed = true;
      break;
    }
  }
  if (!listed) throw std::runtime_error("Unavailable Settings tab");
  // Choosing the shown tab again keeps the generation, so the page's rendering stays valid.
  if (tab == state_.selectedTab) return;
  // Must precede `render`, which marks a section selected by comparing it with this value.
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
