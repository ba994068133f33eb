/*
 * Draws the Settings frame from the states its page model publishes. build makes the two columns,
 * subscribes and draws the first state; onSettingsUiStateChanged then updates the navigation and
 * swaps the section page when the selected tab differs from shownTab_. Clicks change nothing here
 * directly: they go to the model, and the page moves only when a new state comes back. render_
 * carries the closed flag that handlers, posted items and state changes check before acting.
 */
#include "Views/Settings/SettingsView.h"

#include <string_view>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/Lists.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Panels.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill {

namespace winui = platform::winui;

namespace {

std::u16string_view sectionIcon(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::profile:
      return u"Icons/Objects/person.svg";
    case SettingsTab::system:
      return u"Icons/Objects/grid.svg";
    case SettingsTab::privacyData:
      return u"Icons/Objects/shield-check.svg";
    case SettingsTab::clipboard:
      return u"Icons/Objects/clipboard-text.svg";
    default:
      return u"Icons/Objects/hexagon-gear.svg";
  }
}

// Fixed, untranslated identifiers for element names, such as SettingsSection.PrivacyData; the
// visible title comes from the state. General is also the answer for a tab not listed.
std::u16string_view sectionName(SettingsTab tab) {
  switch (tab) {
    case SettingsTab::profile:
      return u"Profile";
    case SettingsTab::system:
      return u"System";
    case SettingsTab::privacyData:
      return u"PrivacyData";
    case SettingsTab::clipboard:
      return u"Clipboard";
    default:
      return u"General";
  }
}

// The page of a section whose page is not built yet.
class EmptySectionPage final : public ISettingsSectionPage {
 public:
  std::shared_ptr<winui::UIElement> root() override { return root_; }
  void close() override {}

 private:
  std::shared_ptr<winui::Grid> root_ = std::make_shared<winui::Grid>();
};

}  // namespace

std::shared_ptr<SettingsView> SettingsView::create(std::shared_ptr<ISettingsPageModel> model,
                                                   std::map<SettingsTab, SettingsSectionFactory> sections) {
  // Construction has two steps because build calls shared_from_this, which works only once a
  // shared_ptr owns the view. The constructor is private, so make_shared cannot be used.
  std::shared_ptr<SettingsView> view(new SettingsView(std::move(model), std::move(sections)));
  view->build();
  return view;
}

SettingsView::SettingsView(std::shared_ptr<ISettingsPageModel> model,
                           std::map<SettingsTab, SettingsSectionFactory> sections)
    : sections_(std::move(sections)),
      viewModel_(std::move(model)),
      rootGrid_(std::make_shared<winui::Grid>()),
      navigationPanel_(winUI::paddedStackPanel()) {}

SettingsView::~SettingsView() { close(); }

void SettingsView::build() {
  rootGrid_->setName(u"SettingsPage");
  for (const auto width :
       {winui::GridLength{220, winui::GridUnitType::Pixel}, winui::GridLength{1, winui::GridUnitType::Star}}) {
    auto column = std::make_shared<winui::ColumnDefinition>();
    column->setWidth(width);
    rootGrid_->columnDefinitions().append(column);
  }
  navigationPanel_->setName(u"SettingsNavigation");
  rootGrid_->children().append(navigationPanel_);
  pageHost_ = winui::XamlReader::load<winui::Border>(winUI::oneElement(
      u"Border", u"Background=\"{ThemeResource MqPageBackground}\" CornerRadius=\"24\" Margin=\"0,0,8,8\""));
  winui::Grid::setColumn(*pageHost_, 1);
  rootGrid_->children().append(pageHost_);
  pageContent_ = winUI::pageContentHost(winUI::PageLayout::Standard);
  pageContent_->setName(u"SettingsPageContent");
  pageHost_->setChild(pageContent_);
  // Subscribing before drawing leaves no gap in which a change could be missed. The first draw
  // always builds a page, since an empty shownTab_ equals no tab.
  connection_ = viewModel_->addObserver(std::weak_ptr<ISettingsUiStateObserver>(shared_from_this()));
  onSettingsUiStateChanged(viewModel_->state());
}

void SettingsView::onSettingsUiStateChanged(const SettingsUiState& state) {
  if (render_.isClosed()) return;
  {
    // The scope covers the navigation only and ends before a section page is closed or built.
    auto scope = render_.rendering();
    renderNavigation(state, state.backLabel);
  }
  if (shownTab_ == state.selectedTab) return;
  // The old page is closed and released before the factory runs, so two section pages are never
  // live together.
  closeSectionPage();
  shownTab_ = state.selectedTab;
  const auto factory = sections_.find(state.selectedTab);
  // Three cases end in the empty page: no entry for the tab, an entry holding an empty function,
  // which would throw if called, and a factory that returns null.
  sectionPage_ = factory != sections_.end() && factory->second ? factory->second() : nullptr;
  if (!sectionPage_) sectionPage_ = std::make_shared<EmptySectionPage>();
  pageContent_->setContent(sectionPage_->root());
}

void SettingsView::renderNavigation(const SettingsUiState& state, const std::u16string& backLabel) {
  // Remembered so that a click reports the state it was made on: after drawing generation 7,
  // selectSection sends 7 until another state is drawn.
  renderedGeneration_ = state.generation;
  const std::weak_ptr<SettingsView> weak = weak_from_this();
  if (!backButton_) {
    backButton_ = winUI::iconBackButton(backLabel);
    backButton_->setName(u"SettingsBack");
    render_.on(backButton_->click, [weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          const auto view = weak.lock();
          if (!view || view->render_.isClosed()) return;
          view->viewModel_->leave();
        });
    navigationPanel_->children().append(backButton_);
  }
  // Each tab gets its button and click handler once, in the order the state first lists it. Later
  // states find the entry by tab and only update it, so handlers do not pile up and the button
  // objects stay the same.
  for (const auto& section : state.sections) {
    auto entry = std::find_if(navigationEntries_.begin(), navigationEntries_.end(),
                              [&](const NavigationEntry& e) { return e.tab == section.tab; });
    if (entry == navigationEntries_.end()) {
      NavigationEntry added{section.tab, winUI::navigationButton(section.title, sectionIcon(section.tab),
                                                                 {.selected = section.selected})};
      added.button.button->setName(u"SettingsSection." + std::u16string(sectionName(section.tab)));
      const SettingsTab tab = section.tab;
      render_.on(added.button.button->click, [weak, tab](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
            if (const auto view = weak.lock(); view && !view->render_.isClosed()) view->selectSection(tab);
          });
      navigationPanel_->children().append(added.button.button);
      navigationEntries_.push_back(std::move(added));
      // push_back may have moved the vector's storage, which invalidates the old iterator, so it
      // is taken again.
      entry = navigationEntries_.end() - 1;
    }
    // Runs for new and existing entries alike; a new button gets its availability only here.
    entry->button.button->setIsEnabled(section.available);
    entry->button.label->setText(section.title);
    winUI::setNavigationButtonSelected(entry->button, section.selected);
  }
}

void SettingsView::selectSection(SettingsTab tab) {
  // A click made on an outdated rendering is refused; the failure stays the handler's result and
  // the page keeps showing the current state.
  winui::invokeAsHandler([&] { viewModel_->selectTab(tab, renderedGeneration_); });
}

void SettingsView::applyEntryFocus(SettingsInitialFocus focus) {
  if (render_.isClosed()) return;
  // The model goes first because it may publish a new section during this call. The posted item
  // reads sectionPage_ when it runs, so the focus request reaches the page built by that switch
  // and not the one it replaced.
  viewModel_->applyEntryFocus(focus);
  const std::weak_ptr<SettingsView> weak = weak_from_this();
  // A refused item means the page is going away: nothing is left to focus.
  rootGrid_->dispatcherQueue().tryEnqueue([weak, focus] {
    const auto view = weak.lock();
    if (!view || view->render_.isClosed()) return;
    if (focus == SettingsInitialFocus::none) {
      if (view->backButton_) view->backButton_->focus(winui::FocusState::Programmatic);
      return;
    }
    // Checked again at run time: if another section has been shown since the request, the request
    // is dropped.
    if (view->sectionPage_ && view->shownTab_ == SettingsTab::general) view->sectionPage_->focusEntry(focus);
  });
}

void SettingsView::closeSectionPage() {
  if (sectionPage_) sectionPage_->close();
  sectionPage_.reset();
}

void SettingsView::close() {
  if (render_.isClosed()) return;
  // Closing render_ first turns any call that comes back during the teardown into a no-op, as it
  // does a second close, such as the one from the destructor. The subscription goes before the
  // page, and the model is closed last because the steps above may still need it.
  render_.close();
  connection_.reset();
  closeSectionPage();
  // Takes the page's root out of the tree; pageContent_ is null if build did not get as far as
  // making it.
  if (pageContent_) pageContent_->setContent(nullptr);
  viewModel_->close();
}

}  // namespace murmurquill
