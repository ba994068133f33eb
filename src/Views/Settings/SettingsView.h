#pragma once
// The Settings page of the main window: a navigation column (back button, one button per
// section) and a rounded page area showing the selected section's page.
//
// 1. UI thread only. Handlers and posted items hold a weak reference and do nothing once the
//    view is gone or closed.
// 2. One section page at a time: a section change closes the shown page and builds the next
//    through its factory; a section without a factory shows an empty page.
// 3. A command the view model refuses (a click on an outdated rendering) ends as the handler's
//    failure result and leaves the page as it is; it never escapes the handler.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ViewModels/RootWindow/Settings/SettingsPageModel.h"
#include "Views/Settings/SettingsSectionPage.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Border;
class Button;
class ContentControl;
class Grid;
class StackPanel;
class UIElement;
}  // namespace platform::winui

class SettingsView final : public ISettingsUiStateObserver, public std::enable_shared_from_this<SettingsView> {
 public:
  // The page owns its model and closes it with itself.
  static std::shared_ptr<SettingsView> create(std::shared_ptr<ISettingsPageModel> model,
                                              std::map<SettingsTab, SettingsSectionFactory> sections = {});
  ~SettingsView() override;
  SettingsView(const SettingsView&) = delete;
  SettingsView& operator=(const SettingsView&) = delete;

  std::shared_ptr<platform::winui::Grid> root() const { return rootGrid_; }
  void applyEntryFocus(SettingsInitialFocus focus);
  void close();
  void onSettingsUiStateChanged(const SettingsUiState& state) override;

  struct NavigationEntry {
    SettingsTab tab = SettingsTab::general;
    winUI::NavigationButton button;
  };
  const std::vector<NavigationEntry>& navigationEntries() const noexcept { return navigationEntries_; }
  std::shared_ptr<platform::winui::Button> backButton() const { return backButton_; }
  std::shared_ptr<platform::winui::ContentControl> pageContent() const { return pageContent_; }
  std::optional<SettingsTab> shownTab() const noexcept { return shownTab_; }
  ISettingsSectionPage* sectionPage() const noexcept { return sectionPage_.get(); }

 private:
  SettingsView(std::shared_ptr<ISettingsPageModel> model, std::map<SettingsTab, SettingsSectionFactory> sections);
  void build();
  void renderNavigation(const SettingsUiState& state, const std::u16string& backLabel);
  void closeSectionPage();
  void selectSection(SettingsTab tab);

  std::vector<NavigationEntry> navigationEntries_;
  std::uint64_t renderedGeneration_ = 0;
  std::map<SettingsTab, SettingsSectionFactory> sections_;
  std::shared_ptr<ISettingsPageModel> viewModel_;
  ObserverConnection connection_;
  std::shared_ptr<ISettingsSectionPage> sectionPage_;
  std::shared_ptr<platform::winui::Grid> rootGrid_;
  std::shared_ptr<platform::winui::StackPanel> navigationPanel_;
  std::shared_ptr<platform::winui::Border> pageHost_;
  std::shared_ptr<platform::winui::ContentControl> pageContent_;
  std::shared_ptr<platform::winui::Button> backButton_;
  // The scope of each render of the navigation, and the handlers of its buttons (made once,
  // kept for the frame's life).
  winUI::PageRender render_;
  std::optional<SettingsTab> shownTab_;
};

}  // namespace murmurquill
