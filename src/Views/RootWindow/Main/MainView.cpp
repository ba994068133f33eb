#include "Views/RootWindow/Main/MainView.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "Views/Dictionary/DictionaryView.h"
#include "Views/History/HistoryView.h"
#include "Views/Home/HomeView.h"
#include "Views/Notes/NotesView.h"
#include "Views/Settings/Profile/ProfileSettingsView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Tone/ToneView.h"
#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "platform/winui/Composition.h"
#include "platform/winui/CompositionShapes.h"
#include "platform/winui/ContentControls.h"
#include "platform/core/Utf.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Media.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;

constexpr double sidebarWidth = 220;
constexpr double pageCornerRadius = 24;
constexpr winui::TimeSpan refreshInterval{300'000'000};  // 30 s

std::u16string_view iconOf(MainTab tab) {
  switch (tab) {
    case MainTab::Dictionary:
      return u"Icons/Navigation/book.svg";
    case MainTab::Notes:
      return u"Icons/Navigation/notes.svg";
    case MainTab::Tone:
      return u"Icons/Navigation/tone.svg";
    default:
      return u"Icons/Navigation/home.svg";
  }
}

std::u16string placeholderName(MainTab tab, MainSecondaryPage page) {
  if (page == MainSecondaryPage::HistoryRecording) return u"History";
  if (page == MainSecondaryPage::Settings) return u"Settings";
  switch (tab) {
    case MainTab::Dictionary:
      return u"Dictionary";
    case MainTab::Tone:
      return u"Tone";
    case MainTab::Account:
      return u"Account";
    case MainTab::Notes:
      return u"Notes";
    default:
      return u"Home";
  }
}

// The kit's factories are reached through these few calls only.
winUI::NavigationButton sidebarRow(const MainNavigationItem& item) {
  auto row = winUI::navigationButton(item.label, iconOf(item.tab), {.selected = item.selected});
  winUI::setAccessibleName(*row.button, item.accessibleName);
  row.button->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  return row;
}

std::shared_ptr<winui::Button> accountButton() {
  auto account = winUI::menuItem(u"");
  account->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
  account->setValue(winui::Control::HorizontalContentAlignmentProperty(), winui::HorizontalAlignment::Left);
  return account;
}

// The account's initials on a round plate; the profile picture, when one loads, covers them.
struct AccountAvatar {
  std::shared_ptr<winui::Grid> root;
  std::shared_ptr<winui::TextBlock> initials;
  std::shared_ptr<winui::Border> picture;
};

AccountAvatar accountAvatar() {
  AccountAvatar avatar;
  avatar.root = std::make_shared<winui::Grid>();
  avatar.root->setName(u"MainAccountAvatar");
  avatar.root->setWidth(28);
  avatar.root->setHeight(28);
  avatar.root->setVerticalAlignment(winui::VerticalAlignment::Center);
  auto plate = winui::XamlReader::load<winui::Border>(
      winUI::oneElement(u"Border", u"Background=\"{ThemeResource MqAvatarFill}\" CornerRadius=\"14\""));
  avatar.initials = winui::XamlReader::load<winui::TextBlock>(
      winUI::oneElement(u"TextBlock",
                        u"Foreground=\"{ThemeResource MqTextPrimary}\" FontSize=\"11\" FontWeight=\"SemiBold\" "
                        u"HorizontalAlignment=\"Center\" VerticalAlignment=\"Center\""));
  avatar.initials->setName(u"MainAccountInitials");
  plate->setChild(avatar.initials);
  avatar.root->children().append(plate);
  avatar.picture = winui::XamlReader::load<winui::Border>(winUI::oneElement(u"Border", u"CornerRadius=\"14\""));
  avatar.root->children().append(avatar.picture);
  return avatar;
}

// A page not built yet: its name, centred on the page background.
std::shared_ptr<winui::UIElement> placeholderPage(const std::u16string& name) {
  auto page = winUI::createPageRootGrid();
  page->setName(u"MainPlaceholder." + name);
  auto title = winUI::themedTextBlock(name, {.fontSize = 28, .semibold = true, .brushKey = u"MqTextPrimary"});
  title->setHorizontalAlignment(winui::HorizontalAlignment::Center);
  title->setVerticalAlignment(winui::VerticalAlignment::Center);
  page->children().append(title);
  return page;
}

}  // namespace

MainView::MainView(std::shared_ptr<IMainPageModel> model) : model_(std::move(model)) {}

MainView::~MainView() = default;

std::shared_ptr<MainView> MainView::create(std::shared_ptr<IMainPageModel> model, HomePageFactory makeHome,
                                           SettingsPageFactory makeSettings, TonePageFactory makeTone) {
  PageFactories factories;
  factories.home = std::move(makeHome);
  factories.settings = std::move(makeSettings);
  factories.tone = std::move(makeTone);
  return create(std::move(model), std::move(factories));
}

std::shared_ptr<MainView> MainView::create(std::shared_ptr<IMainPageModel> model, PageFactories factories) {
  std::shared_ptr<MainView> view(new MainView(std::move(model)));
  view->factories_ = std::move(factories);
  view->build();
  if (view->factories_.home) view->home_ = view->factories_.home(std::weak_ptr<IMainPageModel>(view->model_));
  // The Dictionary page is made with the view, as Home and Tone are: what it costs is paid once,
  // at start, and does not wait for (or depend on) the first visit.
  if (view->factories_.dictionary) view->dictionary_ = view->factories_.dictionary(view->factories_.toast);
  if (view->factories_.tone) view->tone_ = view->factories_.tone();
  if (view->home_) view->placeInPageGrid(view->home_->root());
  if (view->dictionary_) view->placeInPageGrid(view->dictionary_->root());
  if (view->tone_) view->placeInPageGrid(view->tone_->root());
  view->modelConnection_ = view->model_->addObserver(std::weak_ptr<IMainUiStateObserver>(view));
  view->onMainUiStateChanged(view->model_->state());
  // While the window is active the model is read again every 30 s; the timer starts with the
  // window's activation.
  if (auto queue = winui::DispatcherQueue::getForCurrentThread()) {
    view->refreshTimer_ = queue.createTimer();
    view->refreshTimer_.setInterval(refreshInterval);
    std::weak_ptr<MainView> weak = view;
    view->refreshTimer_.tick([weak] {
      winui::invokeAsHandler([&] {
        auto self = weak.lock();
        if (self && !self->render_.isClosed() && self->windowActive_ && self->model_) self->model_->refresh();
      });
    });
  }
  return view;
}

void MainView::build() {
  Parts& p = parts_;
  p.root = std::make_shared<winui::Grid>();
  p.root->setName(u"MainView");
  auto sidebarColumn = std::make_shared<winui::ColumnDefinition>();
  sidebarColumn->setWidth(winui::GridLength{sidebarWidth, winui::GridUnitType::Pixel});
  auto pageColumn = std::make_shared<winui::ColumnDefinition>();
  pageColumn->setWidth(winui::GridLength{1, winui::GridUnitType::Star});
  p.root->columnDefinitions().append(sidebarColumn);
  p.root->columnDefinitions().append(pageColumn);

  p.sidebar = std::make_shared<winui::Grid>();
  p.sidebar->setName(u"MainSidebar");
  p.sidebar->setPadding({12, 0, 12, 0});
  for (auto height : {winui::GridLength{1, winui::GridUnitType::Star}, winui::GridLength{1, winui::GridUnitType::Auto}}) {
    auto row = std::make_shared<winui::RowDefinition>();
    row->setHeight(height);
    p.sidebar->rowDefinitions().append(row);
  }
  // In a window too short for the brand and the tabs they scroll in their own column; the account
  // button under them keeps its place.
  p.sidebarScroller = winUI::markupElement<winui::ScrollViewer>(
      u"ScrollViewer",
      u"HorizontalScrollMode=\"Disabled\" HorizontalScrollBarVisibility=\"Disabled\" VerticalScrollMode=\"Auto\" "
      u"VerticalScrollBarVisibility=\"Auto\" IsTabStop=\"False\"");
  p.sidebarScroller->setName(u"MainSidebarScroller");
  auto sidebarTop = std::make_shared<winui::StackPanel>();
  p.sidebarScroller->setContent(std::static_pointer_cast<winui::Object>(sidebarTop));
  p.sidebar->children().append(p.sidebarScroller);
  // The product's logo and name head the sidebar; the name follows the state (its localized form).
  p.brand = winUI::createBrandLockup(u"", 24, 13, 8);
  p.brand->setName(u"MainSidebarBrand");
  p.brand->setMargin({8, 8, 8, 0});
  p.brandName = std::dynamic_pointer_cast<winui::TextBlock>(p.brand->children().at(1));
  p.brandName->setValue(winui::TextBlock::LineHeightProperty(), 20.0);
  p.brandName->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
  p.brandName->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
  // The logo only decorates the name beside it.
  p.brand->children().at(0)->setValue(winui::AutomationProperties::AccessibilityViewProperty(),
                                      winui::AccessibilityView::Raw);
  sidebarTop->children().append(p.brand);
  p.navigation = std::make_shared<winui::StackPanel>();
  p.navigation->setSpacing(2);
  p.navigation->setMargin({0, 18, 0, 0});
  sidebarTop->children().append(p.navigation);
  p.root->children().append(p.sidebar);
  // The window may show only a part of the content (a tiling window manager gives it less than
  // its minimum, and the window's viewport scrolls): the sidebar stays in the part shown.
  // The band is known only once a layout pass has placed the content, and what a handler of that
  // pass changes is taken as laid out already: the sidebar moves just after the pass, which lays
  // it out again.
  std::weak_ptr<MainView> weak = weak_from_this();
  const auto follow = [weak] {
    auto view = weak.lock();
    if (!view || view->sidebarFollowQueued_) return;
    const auto queue = winui::DispatcherQueue::getForCurrentThread();
    if (!queue) return;
    view->sidebarFollowQueued_ = queue.tryEnqueue([weak] {
      winui::invokeAsHandler([&] {
        auto view = weak.lock();
        if (!view) return;
        view->sidebarFollowQueued_ = false;
        view->keepSidebarInView();
      });
    });
  };
  sidebarFollows_.push_back(p.root->effectiveViewportChanged.addRevocable(
      [follow](const std::shared_ptr<winui::Object>&) { follow(); }));
  sidebarFollows_.push_back(p.root->sizeChanged.addRevocable(
      [follow](const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs&) { follow(); }));
  sidebarFollows_.push_back(p.root->loaded.addRevocable(
      [weak, follow](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
        auto view = weak.lock();
        auto window = view ? view->parts_.root->xamlRoot() : nullptr;
        if (!window) return;
        view->windowResized_ = window->changed.addRevocable([weak, follow](const std::shared_ptr<winui::XamlRoot>&) {
          follow();
          // The window was put away or shown again.
          if (auto live = weak.lock()) live->updatePagesShown();
        });
        follow();
        view->updatePagesShown();
      }));

  p.pageArea = winUI::markupElement<winui::Border>(
      u"Border", u"Background=\"{ThemeResource MqPageBackground}\" CornerRadius=\"24\" Margin=\"0,0,8,8\"");
  p.pageArea->setName(u"MainPageArea");
  winui::Grid::setColumn(*p.pageArea, 1);
  // The pages draw their own square backgrounds: the plate's corners are kept by a clip of its
  // shape, which follows the plate's size.
  auto visual = winui::ElementCompositionPreview::getElementVisual(*p.pageArea);
  auto shape = visual->compositor()->createRoundedRectangleGeometry();
  shape->cornerRadius = {static_cast<float>(pageCornerRadius), static_cast<float>(pageCornerRadius)};
  visual->clip = visual->compositor()->createGeometricClip(shape);
  pageAreaSized_ = p.pageArea->sizeChanged.addRevocable(
      [shape](const std::shared_ptr<winui::Object>&, const winui::FrameworkElement::SizeChangedEventArgs& e) {
        shape->size = {static_cast<float>(e.newSize.width), static_cast<float>(e.newSize.height)};
      });
  p.pageGrid = std::make_shared<winui::Grid>();
  p.pageGrid->setName(u"MainPageGrid");
  p.pageArea->setChild(p.pageGrid);
  p.pageHost = winUI::pageContentHost(winUI::PageLayout::Standard);
  p.pageHost->setName(u"MainPageHost");
  p.pageHost->setVisibility(winui::Visibility::Collapsed);
  p.pageGrid->children().append(p.pageHost);
  p.root->children().append(p.pageArea);
}

void MainView::keepSidebarInView() {
  Parts& p = parts_;
  auto window = p.root->xamlRoot();
  if (!window || render_.isClosed()) return;
  // The band of the content the window shows, in the content's coordinates.
  const double height = p.root->actualHeight();
  const double top = winui::transformPoint(*p.root, nullptr, {0, 0}).y;
  const double shownTop = std::clamp(-top, 0.0, height);
  const double shownBottom = std::clamp(window->size().height - top, shownTop, height);
  if (height <= 0 || (shownTop <= 0 && shownBottom >= height)) {
    // All of it shows: the column the content's whole height, as without a viewport.
    if (p.sidebar->margin().top != 0) p.sidebar->setMargin({});
    if (!std::isnan(p.sidebar->height())) p.sidebar->clearValue(winui::FrameworkElement::HeightProperty());
    if (p.sidebar->verticalAlignment() != winui::VerticalAlignment::Stretch) {
      p.sidebar->setVerticalAlignment(winui::VerticalAlignment::Stretch);
    }
    return;
  }
  if (p.sidebar->verticalAlignment() != winui::VerticalAlignment::Top) {
    p.sidebar->setVerticalAlignment(winui::VerticalAlignment::Top);
  }
  if (p.sidebar->margin().top != shownTop) p.sidebar->setMargin({0, shownTop, 0, 0});
  if (p.sidebar->height() != shownBottom - shownTop) p.sidebar->setHeight(shownBottom - shownTop);
}

namespace {
// The place of each page in the page grid: Home, the host, Dictionary, Tone, Notes.
enum class GridSlot : int { home, host, dictionary, tone, notes, none };
}  // namespace

bool MainView::isGridPage(const std::shared_ptr<winui::UIElement>& page) const {
  return page && page != parts_.pageHost && parts_.pageGrid->children().indexOf(page) >= 0;
}

void MainView::placeInPageGrid(const std::shared_ptr<winui::UIElement>& page) {
  if (!page || parts_.pageGrid->children().indexOf(page) >= 0) return;
  const auto slotOf = [this](const std::shared_ptr<winui::UIElement>& element) {
    if (element == parts_.pageHost) return GridSlot::host;
    if (home_ && element == home_->root()) return GridSlot::home;
    if (dictionary_ && element == dictionary_->root()) return GridSlot::dictionary;
    if (tone_ && element == tone_->root()) return GridSlot::tone;
    if (notes_ && element == notes_->root()) return GridSlot::notes;
    return GridSlot::none;
  };
  // The same width cap and centring the host gives the pages it shows.
  winUI::fitPageContent(page);
  page->setVisibility(winui::Visibility::Collapsed);
  const GridSlot slot = slotOf(page);
  auto& children = parts_.pageGrid->children();
  for (std::size_t n = 0; n < children.size(); ++n) {
    if (slotOf(children.at(n)) > slot) {
      children.insertAt(n, page);
      return;
    }
  }
  children.append(page);
}

void MainView::removeFromPageGrid(const std::shared_ptr<winui::UIElement>& page) {
  const auto at = page ? parts_.pageGrid->children().indexOf(page) : -1;
  if (at >= 0) parts_.pageGrid->children().removeAt(static_cast<std::size_t>(at));
}

std::shared_ptr<winui::UIElement> MainView::pageFor(MainTab tab, MainSecondaryPage page) {
  if (home_ && tab == MainTab::Home && page == MainSecondaryPage::None) return home_->root();
  if (factories_.settings && page == MainSecondaryPage::Settings) {
    if (!settings_) {
      settings_ = factories_.settings(std::weak_ptr<IMainPageModel>(model_));
      forwardedSettingsRequest_.reset();
    }
    if (settings_) return settings_->root();
  }
  if (tone_ && tab == MainTab::Tone && page == MainSecondaryPage::None) return tone_->root();
  if (page == MainSecondaryPage::HistoryRecording && factories_.history) {
    if (!history_) history_ = factories_.history(std::weak_ptr<IMainPageModel>(model_));
    if (history_) return history_->root();
  }
  if (page == MainSecondaryPage::None && tab == MainTab::Dictionary && factories_.dictionary) {
    // Made with the view; one whose data was not there yet (no signed-in runtime) is tried again.
    if (!dictionary_) {
      dictionary_ = factories_.dictionary(factories_.toast);
      if (dictionary_) placeInPageGrid(dictionary_->root());
    }
    if (dictionary_) return dictionary_->root();
  }
  if (page == MainSecondaryPage::None && tab == MainTab::Notes && factories_.notes) {
    if (!notes_) {
      notes_ = factories_.notes();
      if (notes_) placeInPageGrid(notes_->root());
    }
    if (notes_) return notes_->root();
  }
  const std::u16string name = placeholderName(tab, page);
  auto& placeholder = placeholders_[name];
  if (!placeholder) placeholder = placeholderPage(name);
  return placeholder;
}

void MainView::onMainUiStateChanged(const MainUiState& state) {
  if (render_.isClosed()) return;
  auto scope = render_.rendering();
  if (!shown_ || shown_->navigation != state.navigation || shown_->selectedTab != state.selectedTab) {
    renderNavigation(state.navigation, state.selectedTab);
  }
  if (!shown_ || shown_->applicationName != state.applicationName) {
    parts_.brandName->setText(state.applicationName);
  }
  const bool notesOffered = std::any_of(state.navigation.items.begin(), state.navigation.items.end(),
                                        [](const MainNavigationItem& item) { return item.tab == MainTab::Notes; });
  bool pageGone = false;
  if (notes_ && !notesOffered) {
    releaseNotesPage();
    pageGone = true;
  }
  if (pageGone || !shown_ || shown_->selectedTab != state.selectedTab || shown_->secondaryPage != state.secondaryPage) {
    renderPage(state);
  }
  // Each request to open the history on a recording reaches the page's reveal once.
  if (history_ && state.secondaryPage == MainSecondaryPage::HistoryRecording && !state.historyAudioId.empty() &&
      (!shown_ || shown_->historyRequest != state.historyRequest ||
       shown_->secondaryPage != MainSecondaryPage::HistoryRecording)) {
    history_->viewModel()->reveal(state.historyAudioId);
  }
  shown_ = state;
  forwardSettingsEntry(state);
  updateHomeActivity();
}

void MainView::forwardSettingsEntry(const MainUiState& state) {
  if (!settings_ || state.secondaryPage != MainSecondaryPage::Settings) return;
  if (forwardedSettingsRequest_ == state.settingsRequest) return;
  forwardedSettingsRequest_ = state.settingsRequest;
  // The main window's entry requests and the Settings page's focus values are the same numbers.
  settings_->applyEntryFocus(static_cast<SettingsInitialFocus>(state.settingsEntry));
}

void MainView::closeSettingsPage() {
  if (!settings_) return;
  settings_->close();
  settings_.reset();
  forwardedSettingsRequest_.reset();
}

void MainView::releaseNotesPage() {
  if (!notes_) return;
  // The tab went (the feature or the account changed): an edit whose commit did not land is
  // handed back before the page goes.
  if (!notes_->discard() && factories_.notesDiscarded) factories_.notesDiscarded(*notes_);
  if (shownPage_ && shownPage_ == notes_->root()) shownPage_.reset();
  removeFromPageGrid(notes_->root());
  notes_.reset();
}

void MainView::showPage(const std::shared_ptr<winui::UIElement>& page, bool coversContent) {
  Parts& p = parts_;
  // Settings covers the sidebar and the page area; every other page lies in the page area.
  if (p.cover && p.cover != page) {
    const auto& children = p.root->children();
    for (std::size_t n = 0; n < children.size(); ++n) {
      if (children.at(n) == p.cover) {
        p.root->children().removeAt(n);
        break;
      }
    }
    p.cover.reset();
  }
  if (coversContent && p.cover != page) {
    auto element = std::dynamic_pointer_cast<winui::FrameworkElement>(page);
    if (element) winui::Grid::setColumnSpan(*element, 2);
    p.root->children().append(page);
    p.cover = page;
  }
  // One page of the grid shows; the host shows only what the grid does not hold (the history
  // page, a placeholder), and lets go of it otherwise.
  const bool inGrid = !coversContent && isGridPage(page);
  const bool inHost = !coversContent && !inGrid;
  if (!inHost) {
    p.pageHost->setContent(winui::Value{});
  } else if (p.pageHost->content().get<std::shared_ptr<winui::Object>>() != page) {
    p.pageHost->setContent(page);
  }
  const auto& children = p.pageGrid->children();
  for (std::size_t n = 0; n < children.size(); ++n) {
    const auto& child = children.at(n);
    const bool shows = child == p.pageHost ? inHost : inGrid && child == page;
    child->setVisibility(shows ? winui::Visibility::Visible : winui::Visibility::Collapsed);
  }
  const auto visibility = coversContent ? winui::Visibility::Collapsed : winui::Visibility::Visible;
  p.sidebar->setVisibility(visibility);
  p.pageArea->setVisibility(visibility);
}

void MainView::updatePagesShown() {
  if (render_.isClosed()) return;
  // Before the view is in a window nothing says it is hidden; it is taken as shown. A minimised
  // window is put away as a hidden one is (where no tray shows the icon, closing minimises it).
  const auto window = parts_.root->xamlRoot();
  const bool windowShown = !window || (window->isHostVisible() && !window->isHostMinimized());
  const auto inSight = [&](const std::shared_ptr<winui::UIElement>& root) {
    return windowShown && shownPage_ && shownPage_ == root;
  };
  // Out of sight a page lets go of what it builds again from its model when it shows.
  if (dictionary_) dictionary_->setShown(inSight(dictionary_->root()));
  if (home_) home_->setShown(inSight(home_->root()));
}

void MainView::updateHomeActivity() {
  if (!shown_) return;
  if (tone_) tone_->setActive(shown_->selectedTab == MainTab::Tone && shown_->secondaryPage == MainSecondaryPage::None);
  if (!home_) return;
  const bool homeShown = shown_->selectedTab == MainTab::Home && shown_->secondaryPage == MainSecondaryPage::None;
  home_->setActive({.pageShown = homeShown, .windowActive = windowActive_});
}

void MainView::renderNavigation(const MainNavigationState& navigation, MainTab) {
  Parts& p = parts_;
  std::vector<MainTab> tabs;
  for (const auto& item : navigation.items) tabs.push_back(item.tab);
  if (tabs != renderedTabs_) {
    // The set of tabs changed (Notes came or went): the rows are made again.
    tabClicks_.clear();
    p.tabs.clear();
    p.navigation->children().clear();
    std::weak_ptr<MainView> weak = weak_from_this();
    for (const auto& item : navigation.items) {
      winUI::NavigationButton row = sidebarRow(item);
      row.button->setName(u"MainTab." + placeholderName(item.tab, MainSecondaryPage::None));
      const MainTab tab = item.tab;
      tabClicks_.push_back(row.button->click.addRevocable(
          render_.guard().unlessRendering([weak, tab](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
            winui::invokeAsHandler([&] {
              if (auto view = weak.lock(); view && !view->render_.isClosed()) view->model_->selectTab(tab);
            });
          })));
      p.navigation->children().append(row.button);
      p.tabs.push_back(std::move(row));
    }
    renderedTabs_ = std::move(tabs);
  } else {
    for (std::size_t n = 0; n < navigation.items.size(); ++n) {
      winUI::setNavigationButtonSelected(p.tabs[n], navigation.items[n].selected);
    }
  }
  if (navigation.account) {
    const MainAccountItem& account = *navigation.account;
    const bool accountChanged = !shown_ || !shown_->navigation.account || *shown_->navigation.account != account;
    if (!p.account) {
      p.account = accountButton();
      p.account->setName(u"MainAccountButton");
      auto avatar = accountAvatar();
      p.avatar = avatar.root;
      p.avatarInitials = avatar.initials;
      p.avatarPicture = avatar.picture;
      p.accountName = winUI::themedTextBlock(u"", {.fontSize = 14});
      p.accountName->setName(u"MainAccountName");
      p.accountName->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::NoWrap);
      p.accountName->setValue(winui::TextBlock::TextTrimmingProperty(), winui::TextTrimming::CharacterEllipsis);
      p.accountName->setVerticalAlignment(winui::VerticalAlignment::Center);
      p.accountName->setMaxWidth(128);
      auto content = std::make_shared<winui::StackPanel>();
      content->setOrientation(winui::Orientation::Horizontal);
      content->setSpacing(8);
      content->children().append(p.avatar);
      content->children().append(p.accountName);
      p.account->setContent(std::static_pointer_cast<winui::Object>(content));
      p.accountArea = winUI::markupElement<winui::Border>(
          u"Border", u"BorderBrush=\"{ThemeResource MqBorder}\" BorderThickness=\"0,1,0,0\" Padding=\"0,8,0,0\" "
                     u"Margin=\"8,0,8,8\"");
      p.accountArea->setName(u"MainAccountArea");
      p.accountArea->setChild(p.account);
      winui::Grid::setRow(*p.accountArea, 1);
      p.sidebar->children().append(p.accountArea);
      std::weak_ptr<MainView> weak = weak_from_this();
      accountClick_ = p.account->click.addRevocable(
          render_.guard().unlessRendering([weak](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
            winui::invokeAsHandler([&] {
              if (auto view = weak.lock(); view && !view->render_.isClosed()) view->openAccountMenu();
            });
          }));
    }
    if (accountChanged) {
      p.accountName->setText(account.displayName);
      p.avatarInitials->setText(account.initials);
      showAvatarPicture(account.avatarUrl, account.avatarRevision);
      winUI::setAccessibleName(*p.account, account.label);
    }
  }
}

void MainView::showAvatarPicture(const std::optional<std::string>& address, std::uint64_t revision) {
  if (address == avatarAddress_ && revision == avatarRevision_) return;
  const bool newRevision = address == avatarAddress_;
  avatarAddress_ = address;
  avatarRevision_ = revision;
  // The address comes from the sign-in profile: only an https picture is fetched.
  if (!address || !isHttpsPictureAddress(*address)) {
    parts_.avatarPicture->setBackground(nullptr);
    return;
  }
  auto source = std::make_shared<winui::BitmapImage>();
  // A new revision of the same address is a new picture, fetched again rather than served from
  // the image cache.
  if (newRevision) source->setCreateOptions(winui::BitmapCreateOptions::IgnoreImageCache);
  source->setUriSource(platform::utf8ToUtf16(*address).value_or(std::u16string()));
  auto brush = std::make_shared<winui::ImageBrush>();
  brush->setStretch(winui::Stretch::UniformToFill);
  brush->setImageSource(source);
  parts_.avatarPicture->setBackground(brush);
}

void MainView::renderPage(const MainUiState& state) {
  if (history_ && state.secondaryPage != MainSecondaryPage::HistoryRecording) {
    // The history page lives only while it is shown; the next opening makes a new one.
    history_->close();
    history_.reset();
  }
  auto page = pageFor(state.selectedTab, state.secondaryPage);
  if (page == shownPage_) return;
  // Leaving the visible notes page commits what its editor holds.
  if (notes_ && shownPage_ && shownPage_ == notes_->root()) notes_->commit(true);
  shownPage_ = page;
  showPage(page, state.secondaryPage == MainSecondaryPage::Settings);
  updatePagesShown();
  if (notes_ && page == notes_->root() && factories_.notesOpened) factories_.notesOpened();
  // Taken out of the page area first, then closed: a new visit makes a new page.
  if (state.secondaryPage != MainSecondaryPage::Settings && settings_) {
    closeSettingsPage();
    // Settings was opened from the account menu: the keyboard goes back where it came from.
    if (parts_.account) parts_.account->focus(winui::FocusState::Programmatic);
  }
}

void MainView::openAccountMenu() {
  if (!accountMenu_ && factories_.accountMenu)
    accountMenu_ = factories_.accountMenu(parts_.account, model_, factories_.toast);
  if (accountMenu_) {
    accountMenu_->open();
    parts_.accountMenu = accountMenu_->menu();
    return;
  }
  model_->refresh();
  std::vector<winUI::MenuEntry> entries;
  std::vector<std::int32_t> ids;
  for (const auto& group : model_->state().navigation.secondaryActionGroups) {
    if (!entries.empty()) {
      winUI::MenuEntry separator;
      separator.separator = true;
      entries.push_back(std::move(separator));
    }
    for (const auto& action : group) {
      winUI::MenuEntry entry;
      entry.id = action.id == mainSettingsAction ? u"action.settings" : u"action.contact";
      entry.label = action.label;
      entries.push_back(std::move(entry));
      ids.push_back(action.id);
    }
  }
  parts_.accountMenu = winUI::contextMenu(entries, winUI::MenuOptions{});
  menuClicks_.clear();
  std::weak_ptr<MainView> weak = weak_from_this();
  std::size_t next = 0;
  for (const auto& base : parts_.accountMenu->items()) {
    auto item = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base);
    if (!item || next >= ids.size()) continue;
    const std::int32_t id = ids[next++];
    menuClicks_.push_back(
        item->click.addRevocable([weak, id](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
          winui::invokeAsHandler([&] {
            auto view = weak.lock();
            // The contact dialog belongs to the account menu's own page, which is not built yet.
            if (view && !view->render_.isClosed() && id != mainContactAction) view->model_->runSecondaryAction(id);
          });
        }));
  }
  parts_.accountMenu->showAt(parts_.account);
}

void MainView::setWindowActive(bool active) {
  if (render_.isClosed()) return;
  windowActive_ = active;
  model_->setWindowActive(active);
  updateHomeActivity();
  if (factories_.dictionaryActive) factories_.dictionaryActive(active);
  if (active) {
    if (refreshTimer_) refreshTimer_.start();
    model_->refresh();
  } else if (refreshTimer_) {
    refreshTimer_.stop();
  }
}

void MainView::openToneShare(const std::string& code, const std::string& name) {
  if (render_.isClosed()) return;
  const auto& items = model_->state().navigation.items;
  const bool toneOffered =
      std::any_of(items.begin(), items.end(), [](const MainNavigationItem& item) { return item.tab == MainTab::Tone; });
  if (!toneOffered) return;
  if (tone_) {
    // The page opens the link and reports it opened; a session that takes no requests leaves it
    // unopened, to be handed over again.
    if (!tone_->takesShareLinks()) return;
    model_->selectTab(MainTab::Tone);
    toneShares_.emplace_back(code, name);
    tone_->receiveShareLink(code, name);
    return;
  }
  // Without the Tone page nothing shows the link: it stays unopened, to be handed over again.
}

void MainView::setToneShareOpened(std::function<void(const std::string&, const std::string&)> opened) {
  toneShareOpened_ = std::move(opened);
}

void MainView::close() {
  if (render_.isClosed()) return;
  render_.close();
  if (refreshTimer_) refreshTimer_.stop();
  tabClicks_.clear();
  accountClick_.revoke();
  pageAreaSized_.revoke();
  sidebarFollows_.clear();
  windowResized_.revoke();
  menuClicks_.clear();
  if (accountMenu_) accountMenu_->close();
  if (parts_.accountMenu) parts_.accountMenu->hide();
  toneShareOpened_ = nullptr;
  if (home_) {
    home_->close();
    home_.reset();
  }
  closeSettingsPage();
  if (tone_) {
    tone_->close();
    tone_.reset();
  }
  if (history_) {
    history_->close();
    history_.reset();
  }
  if (dictionary_) {
    dictionary_->close();
    dictionary_.reset();
  }
  if (notes_) {
    // Discarded (sign-out, shutdown): an edit whose commit did not land is handed back.
    if (!notes_->discard() && factories_.notesDiscarded) factories_.notesDiscarded(*notes_);
    notes_.reset();
  }
  if (factories_.dictionaryActive) factories_.dictionaryActive(false);
  factories_ = {};
  modelConnection_.reset();
  model_.reset();
}

}  // namespace murmurquill
