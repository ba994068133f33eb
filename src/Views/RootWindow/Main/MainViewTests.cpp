/*
 * Drives the main view through its own parts (sidebar tabs, account button, flyout items) and
 * checks the model's state, the shown page and the recorded metrics afterwards. Each fixture signs
 * a scripted account in, creates the model over it, creates the view over the model and shows the
 * view's root in the kit's window. A test then invokes a part or calls the model, lets the
 * dispatcher queue run or advances its clock where work may be queued, and compares. The fixtures
 * differ in the page factories they pass: without one a tab shows a placeholder named
 * MainPlaceholder.*, while others put in real Tone, Home or Settings pages.
 */
#include "Views/RootWindow/Main/MainView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ViewModels/RootWindow/Settings/SettingsViewModel.h"
#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomePageTestSupport.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "ViewModels/Home/HomeViewModel.h"
#include "Views/Home/HomeView.h"
#include "Views/Settings/SettingsView.h"
#include "ViewModels/Tone/ToneTestSupport.h"
#include "Views/Tone/ToneView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/WindowViewport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace root_window_testing;

// Passes no page factories, so tests can tell the pages apart by name alone. The services are
// declared before the model and the view and therefore outlive them; the model is given the
// address of metrics, so that order has to stay.
class MainViewTest : public winUI::testing::KitFixture {
 protected:
  MainViewTest() {
    // Signed in before the model is created, so the model starts from a signed-in account. Changes
    // a test wants noticed go through publish() instead.
    authentication.setSilently(snapshotIn(AuthenticationState::signedIn));
    model = MainViewModel::create(authentication, localizer, {&metrics, true});
    view = MainView::create(model);
    show(view->root());
  }
  // Also runs after tests that closed the view themselves, so close() has to accept a second call.
  ~MainViewTest() override { view->close(); }

  // The cast gives access to name(). It yields null when no page is shown, which callers have to
  // expect.
  std::shared_ptr<winui::FrameworkElement> shownPage() const {
    return std::dynamic_pointer_cast<winui::FrameworkElement>(view->shownPage());
  }
  // Empty when there is no page, so a comparison with an expected name fails instead of reading
  // through null.
  std::u16string shownPageName() const {
    auto page = shownPage();
    return page ? page->name() : u"";
  }

  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  testing::RecordingMetrics metrics;
  std::shared_ptr<MainViewModel> model;
  std::shared_ptr<MainView> view;
};

// A row's index in parts().tabs is its place in the sidebar: 0 Home, 1 Dictionary, 2 Tone. Other
// tests here use the same numbers, so a new or moved row changes them too.
TEST_F(MainViewTest, EachSidebarTabShowsItsPage) {
  ASSERT_EQ(view->parts().tabs.size(), 3U);
  EXPECT_EQ(shownPageName(), u"MainPlaceholder.Home");
  struct Case {
    std::size_t row;
    MainTab tab;
    const char16_t* page;
  };
  // Home comes last because it is selected from the start: it proves a change only after another
  // tab was shown. The inner loop also checks that the row selected before has lost its mark.
  for (const auto& c :
       {Case{1, MainTab::Dictionary, u"MainPlaceholder.Dictionary"}, Case{2, MainTab::Tone, u"MainPlaceholder.Tone"},
        Case{0, MainTab::Home, u"MainPlaceholder.Home"}}) {
    view->parts().tabs[c.row].button->invoke();
    ui.queue().runUntilIdle();
    EXPECT_EQ(model->state().selectedTab, c.tab);
    EXPECT_EQ(shownPageName(), c.page);
    for (std::size_t n = 0; n < view->parts().tabs.size(); ++n) {
      EXPECT_EQ(view->parts().tabs[n].selected, n == c.row) << n;
    }
  }
  // The loop ended on Home, so row 0 is already selected. Counting after the loop leaves out the
  // events of the real tab changes, and only the repeated click is measured.
  const auto events = metrics.events().size();
  view->parts().tabs[0].button->invoke();
  EXPECT_EQ(metrics.events().size(), events) << "the selected tab again sends nothing";
}

TEST_F(MainViewTest, AccountMenuOffersTheSecondaryActionsAndRunsThem) {
  ASSERT_TRUE(view->parts().account);
  view->parts().account->invoke();
  ui.queue().runUntilIdle();
  ASSERT_TRUE(view->parts().accountMenu);
  std::vector<std::u16string> labels;
  std::shared_ptr<winui::MenuFlyoutItem> settings;
  // Entries of other kinds fail the cast and are passed over, so labels holds just the actions in
  // menu order. The first of them is kept as the Settings action.
  for (const auto& base : view->parts().accountMenu->items()) {
    if (auto item = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base)) {
      labels.push_back(item->text());
      if (!settings) settings = item;
    }
  }
  // The whole list is compared, so an added, dropped or reordered action fails here. That also
  // confirms that the item invoked below is Settings, as it is the first label.
  EXPECT_EQ(labels, (std::vector<std::u16string>{u"Main_SettingsAction", u"Contact_Title"}));
  ASSERT_TRUE(settings);
  settings->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->state().secondaryPage, MainSecondaryPage::Settings);
  EXPECT_EQ(shownPageName(), u"MainPlaceholder.Settings");
}

// Notes takes index 2, the place Tone has without it, so the row numbers of the other tests do not
// hold here. The queue is not run in this test: the rows and the page have to change within the
// calls themselves.
TEST_F(MainViewTest, NotesComingAndGoingRebuildsTheRows) {
  AuthenticationSnapshot beta = snapshotIn(AuthenticationState::signedIn);
  beta.profile->updateChannel = "beta";
  authentication.publish(beta);
  model->setNotesAccount("user_a");
  ASSERT_EQ(view->parts().tabs.size(), 4U);
  view->parts().tabs[2].button->invoke();
  EXPECT_EQ(shownPageName(), u"MainPlaceholder.Notes");
  // Notes is the shown page when its account goes away, so the view must drop the row and also
  // leave the page: three rows remain and Home shows again.
  model->setNotesAccount("");
  EXPECT_EQ(view->parts().tabs.size(), 3U);
  EXPECT_EQ(shownPageName(), u"MainPlaceholder.Home");
}

TEST_F(MainViewTest, AnActiveWindowRefreshesTheModelAtOnceAndEvery30Seconds) {
  // The model gets only a weak pointer, so this local has to keep the recorder alive for the whole
  // test; otherwise the counts would stay at zero whatever the view did.
  auto recorder = std::make_shared<MainStateRecorder>();
  auto connection = model->addObserver(std::weak_ptr<IMainUiStateObserver>(recorder));
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(std::chrono::minutes(2)));
  EXPECT_TRUE(recorder->states.empty()) << "nothing while the window was never active";
  view->setWindowActive(true);
  EXPECT_EQ(recorder->states.size(), 1U) << "at once";
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(std::chrono::seconds(29)));
  EXPECT_EQ(recorder->states.size(), 1U);
  // 29 s + 61 s puts the clock 90 s after activation, with ticks at 30, 60 and 90 s. Together with
  // the refresh made at once that gives 1 + 3 = 4 states.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(std::chrono::seconds(61)));
  EXPECT_EQ(recorder->states.size(), 4U) << "at 30, 60 and 90 s";
  view->setWindowActive(false);
  // Read after the deactivation, so a state sent by that call itself would not be mistaken for a
  // timer tick.
  const auto inactive = recorder->states.size();
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(std::chrono::minutes(5)));
  EXPECT_EQ(recorder->states.size(), inactive) << "the timer stops with the window's activity";
  // Activated again so that the timer is running when close() comes. With an inactive window the
  // last check would pass even if close() stopped nothing.
  view->setWindowActive(true);
  view->close();
  const auto closed = recorder->states.size();
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(std::chrono::minutes(1)));
  EXPECT_EQ(recorder->states.size(), closed) << "and with the view";
}

// This fixture has no Tone factory, so no page can take the link. The opened callback stands for a
// link that was really shown and must stay silent, and the view must not hold on to the link
// either.
TEST_F(MainViewTest, AToneShareLinkWithoutATonePageIsLeftUnopened) {
  std::vector<std::string> opened;
  view->setToneShareOpened(
      [&](const std::string& code, const std::string& name) { opened.push_back(code + "/" + name); });
  view->openToneShare("ABCD1234", "calm");
  EXPECT_TRUE(opened.empty()) << "nothing showed it, so it is handed over again later";
  EXPECT_TRUE(view->toneShares().empty());
}

TEST_F(MainViewTest, ClosedViewIgnoresClicksAndStates) {
  view->close();
  // Row 1 would select Dictionary on an open view. The parts have to remain reachable after
  // close() for this click to be possible at all.
  view->parts().tabs[1].button->invoke();
  EXPECT_EQ(model->state().selectedTab, MainTab::Home);
}

// The main window as tiling window managers give it, below its minimum size: the window's viewport
// holds the content at the minimum and shows a band of it. The sidebar lies in that band, the
// account button (the only way to Settings) whole inside the window at its foot, the tabs above
// it, in a column of their own that scrolls where the band is too short for them.
class MainViewInASmallWindowTest : public MainViewTest {
 protected:
  // The base constructor has already shown the view's root directly in the window. It is taken out
  // first because an element can have only one parent, and is then placed inside the viewport that
  // becomes the window's content.
  MainViewInASmallWindowTest() {
    root->children().clear();
    viewport = winUI::minimumSizeViewport(view->root(), winUI::mainWindowMinimumSize);
    window->setContent(viewport);
    ui.queue().runUntilIdle();
  }

  void layOut() {
    // A pass places the content; the sidebar follows the band it shows just after it (queued), and
    // the window lays it out again as it does after any change.
    window->xamlRoot()->updateLayout();
    ui.queue().runUntilIdle();
    window->xamlRoot()->updateLayout();
  }
  // Positions read after a bare resize would still be those of the former size, so the layout is
  // brought up to date before returning.
  void resize(std::int32_t width, std::int32_t height) {
    window->appWindow().resize({width, height});
    layOut();
  }
  // The element's top and bottom in the window's coordinates.
  std::pair<double, double> verticalExtentOf(const winui::UIElement& element) const {
    // The viewport's scrolling is already part of this position: an element scrolled out above the
    // window's edge gets a negative top, which is what the checks for >= 0 catch.
    const double top = winui::transformPoint(element, nullptr, {0, 0}).y;
    return {top, top + element.renderSize().height};
  }

  std::shared_ptr<winui::ScrollViewer> viewport;
};

// All cases run in one window, one after the other, so each starts from the sizes, offsets and
// margins the former one left. The last returns to the minimum to show that nothing of the small
// sizes sticks.
TEST_F(MainViewInASmallWindowTest, TheAccountButtonAndTheTabsStayInsideTheWindowAtAnyHeight) {
  struct Case {
    const char* name;
    std::int32_t width, height;
    double scrolledBy;  // the window's viewport scrolled down this far
    bool tabsScroll;    // the band is too short for the brand and every tab at once
  };
  // The content stays 720 high, so the furthest scroll is 720 less the window's height: 720 - 600
  // = 120 and 720 - 150 = 570 are the foot, and 200 out of 720 - 360 = 360 is part-way.
  const Case cases[] = {
      {"at the minimum", 1080, 720, 0, false},
      {"tiled narrow", 640, 720, 0, false},
      {"narrow and short", 800, 600, 0, false},
      {"short, the window scrolled to the content's foot", 800, 600, 120, false},
      {"half the minimum's height", 640, 360, 0, false},
      {"half the height, scrolled part-way", 640, 360, 200, false},
      {"a strip", 640, 150, 0, true},
      {"a strip, scrolled to the foot", 640, 150, 570, true},
      {"back at the minimum", 1080, 720, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resize(c.width, c.height);
    // Scrolled only after the resize, since the new height decides how far the viewport can go.
    // The second layout pass lets the sidebar follow the new band.
    viewport->changeView(0, c.scrolledBy);
    layOut();
    // A scroll viewer limits a request to its scrollable range, so this makes sure the case's
    // offset was reached before any position is judged by it.
    ASSERT_EQ(viewport->verticalOffset(), c.scrolledBy);
    const auto [accountTop, accountBottom] = verticalExtentOf(*view->parts().account);
    EXPECT_GE(accountTop, 0);
    EXPECT_LE(accountBottom, c.height);
    // With the limit above, this pins the button's lower edge to the last 16 units: in a window
    // 150 high it must lie between 134 and 150.
    EXPECT_GE(accountBottom, c.height - 16) << "at the foot of the window";
    EXPECT_GT(view->parts().account->renderSize().height, 20) << "the whole button, not a sliver";
    // The tabs' column fills the band above the account area, inside the window.
    const auto& scroller = *view->parts().sidebarScroller;
    const auto [tabsTop, tabsBottom] = verticalExtentOf(scroller);
    EXPECT_GE(tabsTop, 0);
    EXPECT_LE(tabsBottom, verticalExtentOf(*view->parts().accountArea).first + 0.5);
    EXPECT_EQ(scroller.scrollableHeight() > 0, c.tabsScroll);
    // Every tab is reachable: shown in the column, or there once the column scrolls to it.
    const auto& last = *view->parts().tabs.back().button;
    // The last tab may end below the column by no more than the column can still scroll. If it
    // ends at 200 and the column at 90, the difference is 110 and at least 109.5 must be
    // scrollable. Where nothing scrolls, the tab has to end inside the column, give or take half a
    // unit.
    const double lastBottom = verticalExtentOf(last).second;
    EXPECT_LE(lastBottom - tabsBottom, scroller.scrollableHeight() + 0.5);
  }
  // Back at the minimum the sidebar is the column it always was: the content's whole height.
  EXPECT_EQ(view->parts().sidebar->actualHeight(), winUI::mainWindowMinimumSize.height);
  EXPECT_EQ(view->parts().sidebar->margin().top, 0);
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
}

// The main view with a real Tone page over a scripted tone session.
TEST_F(MainViewTest, TheToneTabShowsTheTonePageActiveOnlyWhileShown) {
  // The fixture's view was made without a Tone factory, so it is closed and replaced by one over
  // the same model, which still has Home selected.
  view->close();
  tonetest::ScriptedToneSession session;
  session.catalog = tonetest::loadedCatalog({tonetest::app("notes.exe", "Notes")});
  tonetest::RecordedReceipts receipts;
  view = MainView::create(model, {}, {}, [&] {
    return ToneView::create(makeTonePageModel(session, localizer, receipts, "key", {},
                                              std::make_shared<DispatcherQueueSerialExecutor>(
                                                  winui::DispatcherQueue::getForCurrentThread())),
                            tonepage::AppPathsSources{});
  });
  show(view->root());
  // The page exists as soon as the view does, while Home is shown; being made and being active are
  // separate things.
  ASSERT_NE(view->tonePage(), nullptr);
  EXPECT_FALSE(view->tonePage()->isActive());
  view->parts().tabs[2].button->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(shownPageName(), u"TonePage");
  EXPECT_TRUE(view->tonePage()->isActive());
  EXPECT_NE(view->tonePage()->card("notes.exe"), nullptr);
  EXPECT_EQ(session.changesOf(ToneChangeKind::refresh), 1u);
  view->parts().tabs[0].button->invoke();
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view->tonePage()->isActive());

  view->openToneShare("ABCD1234", "calm");
  ui.queue().runUntilIdle();
  EXPECT_EQ(shownPageName(), u"TonePage") << "a link brings the Tone page up";
  ASSERT_EQ(session.shareReads.size(), 1u) << "and the page reads its share";
  // The Tone page is already up from the first link, so only the session's refusal can keep the
  // second share from being read.
  session.available = false;
  view->openToneShare("WXYZ5678", "brisk");
  ui.queue().runUntilIdle();
  EXPECT_EQ(session.shareReads.size(), 1u) << "a session that takes no requests leaves the link unopened";
  // Closed here rather than left to the fixture: session and receipts are locals that the page
  // uses, and they are gone before the fixture's destructor runs.
  view->close();
  EXPECT_EQ(view->tonePage(), nullptr);
}

// The main view with its real Home page.
class MainViewHomeTest : public winUI::testing::KitFixture {
 protected:
  MainViewHomeTest() {
    authentication.setSilently(snapshotIn(AuthenticationState::signedIn));
    model = MainViewModel::create(authentication, localizer, {&metrics, true});
    // The factory receives the main model weakly and the navigation closures keep it that way. The
    // page therefore does not keep the model alive, and its navigation does nothing once the model
    // is gone.
    view = MainView::create(model, [this](std::weak_ptr<IMainPageModel> main) {
      HomePageNavigation navigation;
      navigation.openHistory = [main] {
        if (auto model = main.lock()) model->openHistoryRecording("");
      };
      navigation.openHotkeySettings = [main] {
        if (auto model = main.lock()) model->openSettingsPage();
      };
      return HomeView::create(HomeViewModel::create(fakes.services(), executor, std::move(navigation)));
    });
    show(view->root());
  }
  ~MainViewHomeTest() override { view->close(); }

  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  testing::RecordingMetrics metrics;
  // Declared before the view, like the executor below, because the Home page's model is built on
  // both and must be gone before they are.
  homepagetest::HomePageServices fakes{localizer};
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  std::shared_ptr<MainViewModel> model;
  std::shared_ptr<MainView> view;
};

// Being active takes two conditions, the page shown and the window active. The test turns each on
// and off in turn.
TEST_F(MainViewHomeTest, TheHomeTabShowsThePageWhichIsActiveOnlyWhileShownInAnActiveWindow) {
  ASSERT_NE(view->homePage(), nullptr);
  // Both sides are brought to winui::Object, so the comparison is about the same element and not
  // about the static types.
  auto shown = [&] { return std::static_pointer_cast<winui::Object>(view->shownPage()); };
  EXPECT_EQ(shown(), std::static_pointer_cast<winui::Object>(view->homePage()->root()));
  EXPECT_FALSE(view->homePage()->isActive()) << "the window is not active yet";
  view->setWindowActive(true);
  EXPECT_TRUE(view->homePage()->isActive());
  view->parts().tabs[1].button->invoke();
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view->homePage()->isActive()) << "another page shows";
  view->parts().tabs[0].button->invoke();
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view->homePage()->isActive());

  // The hotkey card opens the settings the shortcuts are changed in.
  view->homePage()->parts().hotkeyCardButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->state().secondaryPage, MainSecondaryPage::Settings);
  // Settings lies over the Home page, which counts as not shown although the window is still
  // active.
  EXPECT_FALSE(view->homePage()->isActive());

  view->close();
  EXPECT_EQ(view->homePage(), nullptr);
}

// The main view with its Settings page factory.
class MainViewSettingsTest : public winUI::testing::KitFixture {
 protected:
  MainViewSettingsTest() {
    authentication.setSilently(snapshotIn(AuthenticationState::signedIn));
    model = MainViewModel::create(authentication, localizer, {&metrics, true});
    view = MainView::create(model, {}, [this](std::weak_ptr<IMainPageModel> main) {
      ++settingsPagesMade;
      return SettingsView::create(SettingsViewModel::create(localizer, closesSettings(std::move(main))));
    });
    show(view->root());
  }
  ~MainViewSettingsTest() override { view->close(); }

  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  testing::RecordingMetrics metrics;
  std::shared_ptr<MainViewModel> model;
  std::shared_ptr<MainView> view;
  // Counts the factory's calls, which is how the test tells a reused page from a newly made one.
  int settingsPagesMade = 0;
};

TEST_F(MainViewSettingsTest, SettingsOpensOnItsEntryRequestAndTheBackButtonReturns) {
  // Unlike the Home and Tone pages, Settings is not made with the view but only when it is first
  // asked for.
  EXPECT_EQ(view->settingsPage(), nullptr);
  model->openSettingsEntry(MainSettingsEntry::Clipboard);
  ui.queue().runUntilIdle();
  ASSERT_NE(view->settingsPage(), nullptr);
  EXPECT_EQ(view->settingsPage()->shownTab(), SettingsTab::clipboard) << "the entry request was forwarded";
  // Settings covers the whole content: over both columns, with the sidebar and the page area collapsed.
  const auto settingsRoot = view->settingsPage()->root();
  EXPECT_EQ(std::static_pointer_cast<winui::UIElement>(settingsRoot), view->shownPage());
  // The page hangs directly in the view's root grid. Inside the page host it would be hidden along
  // with it, since the host is collapsed while Settings shows.
  EXPECT_EQ(settingsRoot->visualParent(), std::static_pointer_cast<winui::UIElement>(view->root()));
  EXPECT_EQ(winui::Grid::getColumnSpan(*settingsRoot), 2);
  EXPECT_EQ(view->parts().sidebar->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->parts().pageHost->visibility(), winui::Visibility::Collapsed);

  // The microphone entry lies on the general tab, so the shown tab has to change from clipboard to
  // general on the page that is already there.
  model->openSettingsEntry(MainSettingsEntry::Microphone);
  ui.queue().runUntilIdle();
  EXPECT_EQ(settingsPagesMade, 1) << "a request while Settings is shown reuses the page";
  EXPECT_EQ(view->settingsPage()->shownTab(), SettingsTab::general);

  // The button reaches the model through the closesSettings callback given to the page's model;
  // the view then follows the model's state and removes the page.
  view->settingsPage()->backButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->state().secondaryPage, MainSecondaryPage::None);
  EXPECT_EQ(view->settingsPage(), nullptr) << "closed and let go when Settings is left";
  // The test still holds settingsRoot, so a null parent proves that the element was really removed
  // and not merely that the page object went away.
  EXPECT_EQ(settingsRoot->visualParent(), nullptr) << "and taken out of the content";
  EXPECT_EQ(view->parts().sidebar->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view->parts().pageHost->visibility(), winui::Visibility::Visible);
  ASSERT_TRUE(view->parts().account);
  EXPECT_NE(view->parts().account->focusState(), winui::FocusState::Unfocused) << "focus back on the account button";

  model->openSettingsEntry(MainSettingsEntry::Default);
  ui.queue().runUntilIdle();
  EXPECT_EQ(settingsPagesMade, 2);
  EXPECT_EQ(view->settingsPage()->shownTab(), SettingsTab::general) << "a new visit starts again";
}

}  // namespace
}  // namespace murmurquill
