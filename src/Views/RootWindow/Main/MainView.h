#pragma once
// The signed-in content of the main window: the sidebar (brand, one row per tab, the account
// button with its menu) and the page area, where each page shows; pages not built yet are named
// placeholders.
//
// The page area's grid holds every page at once, in one cell: Home, the page host, Dictionary,
// Tone and Notes, in this order (all but Notes are made with the view); only the page of the selected tab is Visible, the
// others are Collapsed and keep their state (a Tone search, a Notes draft, a scroll position). The
// page host holds what lives only while it is shown: the history page, and the placeholder of a
// page that is not built (or of the Account tab); it is Visible only then.
//
// Contract
// 1. UI thread only. `create` renders the model's state at once and follows it until `close`.
// 2. Sections render only when they changed; values the view writes never come back as commands.
// 3. `close` runs once: the handlers are revoked and the model let go.
// 4. While the window is active the model is refreshed at once and then every 30 s.
// 5. Settings covers the sidebar and the page area; the Notes page is let go when its tab goes.
// 6. Where the window shows only a band of the content (held at its minimum size, scrolled), the
//    sidebar lies in that band: the account button at its foot, the brand and the tabs above it
//    scrolling in a column of their own when the band is too short for them.

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <memory>
#include <optional>
#include <vector>

#include "ViewModels/RootWindow/MainPageModel.h"
#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Event.h"

namespace murmurquill {

namespace platform::winui {
class Border;
class Button;
class ContentControl;
class Grid;
class MenuFlyout;
class ScrollViewer;
class StackPanel;
class TextBlock;
class UIElement;
}  // namespace platform::winui

class DictionaryView;
class HistoryView;
namespace notes {
class NotesView;
}
class HomeView;
class SettingsView;
class ToneView;
namespace winUI {
class MessageToast;
}

// The sidebar's account menu as the main view holds it; made the first time the account button
// is clicked.
class IAccountMenu {
 public:
  virtual ~IAccountMenu() = default;
  virtual void open() = 0;
  virtual void close() = 0;
  virtual std::shared_ptr<platform::winui::MenuFlyout> menu() const = 0;
};

class MainView final : public IMainUiStateObserver, public std::enable_shared_from_this<MainView> {
 public:
  // Makes the Home page for the main view's model; without one Home shows a placeholder.
  using HomePageFactory = std::function<std::shared_ptr<HomeView>(std::weak_ptr<IMainPageModel>)>;
  // Makes the Settings page each time Settings opens; without one Settings shows a placeholder.
  using SettingsPageFactory = std::function<std::shared_ptr<SettingsView>(std::weak_ptr<IMainPageModel>)>;
  // Makes the Tone page (once, at creation); without one Tone shows a placeholder.
  using TonePageFactory = std::function<std::shared_ptr<ToneView>()>;
  // The pages behind the tabs and the secondary pages; a page without a factory is a placeholder.
  struct PageFactories {
    HomePageFactory home;
    SettingsPageFactory settings;
    TonePageFactory tone;
    // A new history page each time the history opens; it closes when another page shows.
    std::function<std::shared_ptr<HistoryView>(std::weak_ptr<IMainPageModel>)> history;
    // The dictionary page, made with this view (between Home and Tone) and kept while it lives;
    // a factory that makes none then (no data session yet) is asked again when the tab shows.
    std::function<std::shared_ptr<DictionaryView>(std::shared_ptr<winUI::MessageToast>)> dictionary;
    // Told whether the main window is active, so the dictionary follows it (false when closing).
    std::function<void(bool)> dictionaryActive;
    std::shared_ptr<winUI::MessageToast> toast;
    // The notes page of the signed-in account, made the first time Notes shows and kept while this
    // view lives. It is committed (and pushed) when another page shows, and committed without a
    // push when this view closes; `notesDiscarded` then hears of a page whose commit failed.
    std::function<std::shared_ptr<notes::NotesView>()> notes;
    std::function<void(notes::NotesView&)> notesDiscarded;
    // Product analytics: the application's event capture ("notes_opened" when Notes opens).
    std::function<void()> notesOpened;
    // The account menu; without one the button opens the secondary actions alone.
    std::function<std::shared_ptr<IAccountMenu>(std::shared_ptr<platform::winui::Button>, std::weak_ptr<IMainPageModel>,
                                                std::shared_ptr<winUI::MessageToast>)>
        accountMenu;
  };
  static std::shared_ptr<MainView> create(std::shared_ptr<IMainPageModel> model, PageFactories factories = {});
  // The same with only the Home, Settings and Tone pages.
  static std::shared_ptr<MainView> create(std::shared_ptr<IMainPageModel> model, HomePageFactory makeHome,
                                          SettingsPageFactory makeSettings = {}, TonePageFactory makeTone = {});
  ~MainView() override;
  MainView(const MainView&) = delete;
  MainView& operator=(const MainView&) = delete;

  void onMainUiStateChanged(const MainUiState& state) override;
  void setWindowActive(bool active);
  // A tone-share link for the signed-in account: the Tone page shows and opens it (the page
  // reports it opened to its receipts; without a page the placeholder takes it as opened).
  void openToneShare(const std::string& code, const std::string& name);
  // Told once the Tone page has opened a link (so it is not handed over again).
  void setToneShareOpened(std::function<void(const std::string& code, const std::string& name)> opened);
  // The links the Tone page has taken, oldest first.
  const std::vector<std::pair<std::string, std::string>>& toneShares() const noexcept { return toneShares_; }
  void close();

  const std::shared_ptr<IMainPageModel>& model() const noexcept { return model_; }
  HomeView* homePage() const noexcept { return home_.get(); }
  SettingsView* settingsPage() const noexcept { return settings_.get(); }
  ToneView* tonePage() const noexcept { return tone_.get(); }
  HistoryView* historyPage() const noexcept { return history_.get(); }
  DictionaryView* dictionaryPage() const noexcept { return dictionary_.get(); }
  notes::NotesView* notesPage() const noexcept { return notes_.get(); }
  std::shared_ptr<platform::winui::Grid> root() const { return parts_.root; }
  // The page shown now: in the page grid or its host, or Settings over the whole content.
  std::shared_ptr<platform::winui::UIElement> shownPage() const { return shownPage_; }

  struct Parts {
    std::shared_ptr<platform::winui::Grid> root;
    std::shared_ptr<platform::winui::Grid> sidebar;
    // The brand and the tabs, which scroll in a window too short for them.
    std::shared_ptr<platform::winui::ScrollViewer> sidebarScroller;
    std::shared_ptr<platform::winui::StackPanel> navigation;
    std::vector<winUI::NavigationButton> tabs;
    // The product's logo and name at the top of the sidebar.
    std::shared_ptr<platform::winui::StackPanel> brand;
    std::shared_ptr<platform::winui::TextBlock> brandName;
    // The account area under the tabs: a line over it, the account button (the kit's menu item).
    std::shared_ptr<platform::winui::Border> accountArea;
    std::shared_ptr<platform::winui::Button> account;
    // The account button's content: the avatar (initials, and the picture over them) and the name.
    std::shared_ptr<platform::winui::Grid> avatar;
    std::shared_ptr<platform::winui::TextBlock> avatarInitials;
    std::shared_ptr<platform::winui::Border> avatarPicture;
    std::shared_ptr<platform::winui::TextBlock> accountName;
    std::shared_ptr<platform::winui::MenuFlyout> accountMenu;
    // The page area: a rounded plate on the window's tint, which shows the page only within its
    // corners; its grid holds the pages in one cell, the host among them (see the opening).
    std::shared_ptr<platform::winui::Border> pageArea;
    std::shared_ptr<platform::winui::Grid> pageGrid;
    std::shared_ptr<platform::winui::ContentControl> pageHost;
    // The Settings page while it shows: over both columns, the sidebar and the page area collapsed.
    std::shared_ptr<platform::winui::UIElement> cover;
  };
  const Parts& parts() const noexcept { return parts_; }
  // The page element shown for a tab or secondary page (placeholders are made once and kept).
  std::shared_ptr<platform::winui::UIElement> pageFor(MainTab tab, MainSecondaryPage page);

 private:
  explicit MainView(std::shared_ptr<IMainPageModel> model);
  void build();
  void renderNavigation(const MainNavigationState& navigation, MainTab selected);
  void renderPage(const MainUiState& state);
  void openAccountMenu();
  void updateHomeActivity();
  // The Home and Dictionary pages are in sight only while each is the shown page of a shown
  // window: out of sight they hold nothing they build again from their models (rows, cards).
  void updatePagesShown();
  void forwardSettingsEntry(const MainUiState& state);
  void closeSettingsPage();
  void releaseNotesPage();
  void showPage(const std::shared_ptr<platform::winui::UIElement>& page, bool coversContent);
  // A made page joins the page grid at its place in the order; `isGridPage` tells the pages that
  // lie in the grid from those the host shows.
  void placeInPageGrid(const std::shared_ptr<platform::winui::UIElement>& page);
  bool isGridPage(const std::shared_ptr<platform::winui::UIElement>& page) const;
  void removeFromPageGrid(const std::shared_ptr<platform::winui::UIElement>& page);
  void showAvatarPicture(const std::optional<std::string>& address, std::uint64_t revision);
  // Holds the sidebar in the band of the content the window shows.
  void keepSidebarInView();

  std::shared_ptr<IMainPageModel> model_;
  Parts parts_;
  std::map<std::u16string, std::shared_ptr<platform::winui::UIElement>> placeholders_;
  std::vector<MainTab> renderedTabs_;
  std::shared_ptr<platform::winui::UIElement> shownPage_;
  std::optional<MainUiState> shown_;
  // The scope of each render of the frame; its rebuilt buttons keep their revokers below, since
  // a render replaces them (the tabs when the tab set changes, the menu's on each opening).
  winUI::PageRender render_;
  std::vector<platform::winui::EventRevoker> tabClicks_;
  platform::winui::EventRevoker accountClick_;
  platform::winui::EventRevoker pageAreaSized_;
  std::vector<platform::winui::EventRevoker> sidebarFollows_;
  platform::winui::EventRevoker windowResized_;
  bool sidebarFollowQueued_ = false;
  std::vector<platform::winui::EventRevoker> menuClicks_;
  std::shared_ptr<IAccountMenu> accountMenu_;
  std::vector<std::pair<std::string, std::string>> toneShares_;
  std::function<void(const std::string&, const std::string&)> toneShareOpened_;
  ObserverConnection modelConnection_;
  std::shared_ptr<HomeView> home_;
  std::shared_ptr<SettingsView> settings_;
  std::optional<std::uint64_t> forwardedSettingsRequest_;
  std::shared_ptr<ToneView> tone_;
  PageFactories factories_;
  std::shared_ptr<HistoryView> history_;
  std::shared_ptr<DictionaryView> dictionary_;
  std::shared_ptr<notes::NotesView> notes_;
  platform::winui::DispatcherQueueTimer refreshTimer_;
  std::optional<std::string> avatarAddress_;
  std::uint64_t avatarRevision_ = 0;
  bool windowActive_ = false;
};

}  // namespace murmurquill
