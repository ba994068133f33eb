/*
 * Runs the main view against the real main view model and real Home, history, Dictionary and Tone
 * pages, with scripted data and services beneath them. The fixture signs an account in, fills the
 * fakes, hands the view its page factories and puts its root in a test window. A test then drives
 * the model, a button or the window, runs the dispatcher queue until idle, and checks which page
 * shows and what each one still holds. The queue has to run first, because work posted to it is
 * not done when the call returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomePageTestSupport.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "ViewModels/Tone/ToneTestSupport.h"
#include "Views/Dictionary/DictionaryView.h"
#include "Views/Dictionary/DictionaryViewTestSupport.h"
#include "Views/History/HistoryView.h"
#include "Views/Home/HomeView.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Tone/ToneView.h"
#include "platform/core/LocaleFormat.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Panels.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace root_window_testing;

// Milliseconds since the Unix epoch, falling at noon UTC: 1773144000 s leaves 43200 s after whole
// days. Entries a minute or two old are thus still of the same day, whatever the real clock says.
constexpr std::int64_t kNowMs = 1773144000000;

// The main view with its real Home, history, dictionary and Tone pages.
class MainViewPagesTest : public winUI::testing::KitFixture {
 protected:
  MainViewPagesTest() {
    window->appWindow().resize({1200, 800});
    // Entry times count 100 ns ticks from the Unix epoch: seconds times 10,000,000. This one is 60
    // s before the pinned now; the other is 5 × 86400 = 432000 s before it, so the two fall on
    // different days.
    auto recent = hometest::historyEntry("a", u"Recent words", (kNowMs / 1000 - 60) * 10'000'000);
    recent.audioId = "audio-a";
    auto old = hometest::historyEntry("b", u"Older words", (kNowMs / 1000 - 5 * 86400) * 10'000'000);
    old.audioId = "audio-b";
    history.setEntries({recent, old});
    // The session is filled before the view is made, since the Dictionary page is built along with
    // it; its one entry is the one row a test counts later.
    session.current.loaded = true;
    session.current.entries = {dictionaryviewtest::entry(1, "word", u"", u"Quill")};
    // Signed in before the model is created, so the model and the view start from the signed-in
    // state and need no change to get there.
    authentication.setSilently(snapshotIn(AuthenticationState::signedIn));
    model = MainViewModel::create(authentication, localizer, {&metrics, true});
    MainView::PageFactories pages;
    // Called each time the history opens. The page's back handler holds the main model weakly, so
    // the page does not keep the model alive, and does nothing once the model is gone.
    pages.history = [this](std::weak_ptr<IMainPageModel> main) {
      return HistoryView::create(
          HistoryViewModel::create({history, mutations, retry, dictation, text, rows, languages, nullptr}, executor),
          [main] {
            if (auto locked = main.lock()) locked->closeHistoryRecording();
          });
    };
    pages.dictionary = [this](std::shared_ptr<winUI::MessageToast> toast) {
      return DictionaryView::create(DictionaryViewModel::create(session, localizer, executor), std::move(toast));
    };
    // Logs each activity report in order, so a test can check the whole sequence and not just the
    // last value.
    pages.dictionaryActive = [this](bool active) { activity.push_back(active); };
    pages.home = [this](std::weak_ptr<IMainPageModel>) {
      return HomeView::create(HomeViewModel::create(homeServices.services(), executor, {}));
    };
    // The catalog is in place before the Tone page exists, because that page is made once, during
    // `MainView::create`.
    toneSession.catalog = tonetest::loadedCatalog({tonetest::app("notes.exe", "Notes")});
    pages.tone = [this] {
      return ToneView::create(makeTonePageModel(toneSession, localizer, receipts, "key", {},
                                                std::make_shared<DispatcherQueueSerialExecutor>(
                                                    winui::DispatcherQueue::getForCurrentThread())),
                              tonepage::AppPathsSources{});
    };
    view = MainView::create(model, std::move(pages));
    show(view->root());
  }
  // Closes the view while the fakes its pages use are still alive. A test may already have closed
  // it, so this can be a second call.
  ~MainViewPagesTest() override { view->close(); }

  // Both helpers return the base object type, so that the shown page and the host's content can be
  // compared by identity; `inHost` is null while the host is empty.
  std::shared_ptr<winui::Object> shown() const { return view->shownPage(); }
  std::shared_ptr<winui::Object> inHost() const { return view->parts().pageHost->content().object(); }

  // Declared ahead of the fakes, so the clock, locale and time zone are pinned before they are
  // constructed and restored only after they are destroyed.
  platform::ScopedLocaleOverride locale_{{.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = kNowMs}};
  testing::ScriptedAuthenticationStateSource authentication;
  KeyLocalizer localizer;
  recordingstest::TemplateLocalizer rows;
  testing::RecordingMetrics metrics;
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeTextInjection text;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  dictionaryviewtest::ScriptedSession session;
  homepagetest::HomePageServices homeServices{localizer};
  tonetest::ScriptedToneSession toneSession;
  tonetest::RecordedReceipts receipts;
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  std::vector<bool> activity;
  // The model and the view come last because members are destroyed in reverse order: the view goes
  // first, then the model, then the fakes, executor and localizers they refer to.
  std::shared_ptr<MainViewModel> model;
  std::shared_ptr<MainView> view;
};

TEST_F(MainViewPagesTest, TheHistoryOpensOnARecordingAndItsBackButtonReturnsHome) {
  // The command names a recording, not an entry: "audio-b" belongs to the entry with id "b", and
  // it is the entry's id that the history page is expected to reveal.
  model->openHistoryRecording("audio-b");
  ui.queue().runUntilIdle();
  ASSERT_NE(view->historyPage(), nullptr);
  EXPECT_EQ(shown(), std::static_pointer_cast<winui::Object>(view->historyPage()->root()));
  EXPECT_EQ(inHost(), shown()) << "the history page lives in the page host";
  const auto state = view->historyPage()->viewModel()->state();
  EXPECT_EQ(state.revealEntryId, "b") << "the recording asked for is revealed";
  // A presentation is there only for a drawn row. Entry "b" is five days old, so finding it shows
  // that its older day was opened too.
  auto* presentation = view->historyPage()->presentation("b");
  ASSERT_NE(presentation, nullptr) << "its day opened and its row was drawn";

  // The click goes through the handler given in the fixture to `closeHistoryRecording` on the
  // model; the view drops the page when the model's new state reaches it.
  view->historyPage()->backButton()->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(model->state().secondaryPage, MainSecondaryPage::None);
  EXPECT_EQ(view->historyPage(), nullptr) << "the history page closes when another page shows";
  EXPECT_EQ(inHost(), nullptr) << "and the host lets go of it";
}

// Every page lies in the page area's one grid cell, all made with the view, in the order Home,
// the host, Dictionary, Tone; only the selected one is Visible, and a hidden page is the same
// element when it shows again. The host shows only what the grid does not hold.
TEST_F(MainViewPagesTest, ThePageGridHoldsEveryPageAndShowsOnlyTheSelectedOne) {
  const auto& parts = view->parts();
  ASSERT_TRUE(view->homePage() && view->tonePage());
  ASSERT_NE(view->dictionaryPage(), nullptr) << "the Dictionary page is made with the view, before its first visit";
  ASSERT_EQ(parts.pageArea->child(), std::static_pointer_cast<winui::UIElement>(parts.pageGrid));
  // The roots are taken once, before any step, and compared after each, so a page that was quietly
  // rebuilt would fail even if it looked the same.
  const auto home = view->homePage()->root();
  const auto dictionary = view->dictionaryPage()->root();
  const auto tone = view->tonePage()->root();
  // Copies the children as pointers, so one comparison checks identity, order and number together.
  const auto gridChildren = [&] {
    std::vector<std::shared_ptr<winui::UIElement>> children;
    for (std::size_t n = 0; n < parts.pageGrid->children().size(); ++n) children.push_back(parts.pageGrid->children().at(n));
    return children;
  };
  using Elements = std::vector<std::shared_ptr<winui::UIElement>>;

  // `host` stands for a page inside the page host; `cover` for Settings, where the sidebar and the
  // whole page area are collapsed as well.
  enum class Shows { home, host, dictionary, tone, cover };
  struct Step {
    const char* what;
    std::function<void()> act;
    Shows shows;
  };
  // The steps run in order on one view, each from the page the last one left. The history is left
  // by choosing a tab here, not by its back button, and the last step gives two commands before
  // the queue runs, so only their joint result is checked.
  const Step steps[] = {
      {"Home at first", [] {}, Shows::home},
      {"the Dictionary tab", [&] { model->selectTab(MainTab::Dictionary); }, Shows::dictionary},
      {"the Tone tab", [&] { model->selectTab(MainTab::Tone); }, Shows::tone},
      {"a history recording", [&] { model->openHistoryRecording("audio-a"); }, Shows::host},
      {"back to the Dictionary tab", [&] { model->selectTab(MainTab::Dictionary); }, Shows::dictionary},
      {"Settings, over the whole content", [&] { model->openSettingsPage(); }, Shows::cover},
      {"Settings left, Home", [&] { model->closeSettings(); model->selectTab(MainTab::Home); }, Shows::home},
  };
  for (const auto& step : steps) {
    step.act();
    ui.queue().runUntilIdle();
    ASSERT_NE(view->dictionaryPage(), nullptr) << step.what;
    EXPECT_EQ(view->dictionaryPage()->root(), dictionary) << step.what << ": the Dictionary page is made once";
    // The host keeps its second place even when it is empty and collapsed, and the order does not
    // change with the page that shows.
    EXPECT_EQ(gridChildren(), (Elements{home, parts.pageHost, dictionary, tone})) << step.what;
    const auto visible = [](const std::shared_ptr<winui::UIElement>& element) {
      return element && element->visibility() == winui::Visibility::Visible;
    };
    EXPECT_EQ(visible(home), step.shows == Shows::home) << step.what;
    EXPECT_EQ(visible(tone), step.shows == Shows::tone) << step.what;
    EXPECT_EQ(visible(parts.pageHost), step.shows == Shows::host) << step.what;
    EXPECT_EQ(visible(dictionary), step.shows == Shows::dictionary) << step.what;
    EXPECT_EQ(visible(parts.pageArea), step.shows != Shows::cover) << step.what;
    EXPECT_EQ(visible(parts.sidebar), step.shows != Shows::cover) << step.what;
    // Visibility alone would not catch a page left behind in the collapsed host, so its content is
    // checked too.
    EXPECT_EQ(inHost() != nullptr, step.shows == Shows::host) << step.what << ": the host holds only its own pages";
    EXPECT_EQ(view->tonePage()->root(), tone) << step.what << ": the hidden Tone page is kept";
    // The page element lives on while hidden, but its rows do not: they are dropped when another
    // page shows and built again on return.
    EXPECT_EQ(view->dictionaryPage()->rowViews().empty(), step.shows != Shows::dictionary)
        << step.what << ": the Dictionary page holds its rows only while it shows";
    EXPECT_EQ(view->homePage()->parts().metricsGrid != nullptr, step.shows == Shows::home)
        << step.what << ": the Home page holds its cards only while it shows";
    EXPECT_EQ(view->homePage()->root(), home) << step.what << ": the Home page is made once";
  }
}

// The window put away with Home showing, to the tray (hidden) or, where no tray shows the icon,
// minimised: the page holds none of its cards or rows, and a dictation that finishes meanwhile is
// on it when the window shows again.
TEST_F(MainViewPagesTest, TheHomePageHoldsNothingItBuildsWhileItsWindowIsPutAway) {
  ASSERT_EQ(shown(), std::static_pointer_cast<winui::Object>(view->homePage()->root()));
  struct Case {
    const char* how;
    std::function<void()> putAway;
    std::function<void()> bringBack;
  };
  // Both ways of putting the window away run on the same view, so the second round starts with the
  // rows the first one left.
  const Case cases[] = {
      {"hidden to the tray", [&] { window->appWindow().hide(); }, [&] { window->appWindow().show(); }},
      {"minimised", [&] { window->setMinimized(true); }, [&] { window->setMinimized(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const auto first = hometest::historyEntry("h1", u"First words", (kNowMs / 1000 - 120) * 10'000'000);
    // Replaces the whole list, so the second round is back to "h1" alone after the first ended
    // with "h2" and "h1".
    homeServices.history.publish({first}, HistoryUpdateReason{0});
    ui.queue().runUntilIdle();
    ASSERT_EQ(view->homePage()->recentRowIds(), (std::vector<std::string>{"h1"}));
    // Held weakly so that the test does not keep the elements alive itself; `expired` then proves
    // that nothing else holds them. A shared pointer here would make the checks below fail.
    const std::weak_ptr<winui::FrameworkElement> row = view->homePage()->recentRecording("h1")->root();
    const std::weak_ptr<winui::Grid> cards = view->homePage()->parts().metricsGrid;

    c.putAway();
    ui.queue().runUntilIdle();
    EXPECT_FALSE(view->homePage()->isShown());
    EXPECT_TRUE(view->homePage()->recentRowIds().empty());
    EXPECT_TRUE(row.expired()) << "the row's element is let go";
    EXPECT_TRUE(cards.expired()) << "and the cards";
    // Five seconds old against 120 for the first, so it is the newer of the two and heads the list
    // when the page is rebuilt.
    const auto later = hometest::historyEntry("h2", u"Finished while put away", (kNowMs / 1000 - 5) * 10'000'000);
    // The data changes while the page is out of sight; the page must build nothing now, yet read
    // the current list when it is shown again.
    homeServices.history.publish({later, first}, HistoryUpdateReason{0});
    ui.queue().runUntilIdle();
    EXPECT_TRUE(view->homePage()->recentRowIds().empty()) << "nothing is built while put away";

    c.bringBack();
    ui.queue().runUntilIdle();
    EXPECT_TRUE(view->homePage()->isShown());
    EXPECT_EQ(view->homePage()->recentRowIds(), (std::vector<std::string>{"h2", "h1"}))
        << "shown again, with the dictation that finished meanwhile";
    EXPECT_NE(view->homePage()->parts().metricsGrid, nullptr);
  }
}

// The window minimised and brought back while the pointer rests on Home's tips, with no move
// between: Home's page, built again, knows the pointer is there, and its tips stay held.
TEST_F(MainViewPagesTest, HomesTipsBuiltAgainUnderTheRestingPointerStayHeld) {
  // Home is active only in an active window, and the tips' timer has to be able to run for the
  // hold to mean anything.
  view->setWindowActive(true);
  ui.queue().runUntilIdle();
  const auto home = view->homePage();
  ASSERT_TRUE(home->isActive());
  auto& xamlRoot = *window->xamlRoot();
  // Layout comes first: without it the tips have no position for the point below to be translated
  // from.
  xamlRoot.updateLayout();
  // The point (20, 100) is in the tips' own coordinates and is translated to the root's, where the
  // pointer is reported. This is the only pointer move in the test.
  winui::pointerMoved(xamlRoot, winui::transformPoint(*home->parts().carouselHost, nullptr, {20, 100}));
  ASSERT_FALSE(home->carouselTimer().isRunning()) << "the pointer over the tips holds them";
  const auto tip = home->carouselIndex();

  window->setMinimized(true);
  ui.queue().runUntilIdle();
  window->setMinimized(false);
  ui.queue().runUntilIdle();
  // The tips' element was dropped with the rest of the page's content, so the rebuilt one gets no
  // pointer event of its own and must find out from layout that the pointer is over it.
  ASSERT_NE(home->parts().carouselHost, nullptr) << "built again";
  xamlRoot.updateLayout();  // the drawing that shows the window again
  EXPECT_TRUE(home->isActive());
  EXPECT_FALSE(home->carouselTimer().isRunning()) << "the pointer still rests on the tips";
  // Moves the test queue's time forward, with no real waiting, so a timer wrongly started by the
  // rebuild would have a chance to change the tip.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(std::chrono::seconds(11)));
  EXPECT_EQ(home->carouselIndex(), tip);
}

// Made with the view where its data is there; a factory that has none yet (no dictionary
// session) is asked again when the tab shows, and the page made then is kept.
TEST_F(MainViewPagesTest, ADictionaryPageNotMadeAtCreationIsMadeWhenItsTabShows) {
  // The fixture's view already has its Dictionary page, so it is closed and replaced by one whose
  // factory can be made to fail.
  view->close();
  int asked = 0;
  bool sessionThere = false;
  MainView::PageFactories pages;
  // Counts every request, including those that yield nothing, which tells a retry from a page that
  // was kept.
  pages.dictionary = [&](std::shared_ptr<winUI::MessageToast> toast) -> std::shared_ptr<DictionaryView> {
    ++asked;
    if (!sessionThere) return nullptr;
    return DictionaryView::create(DictionaryViewModel::create(session, localizer, executor), std::move(toast));
  };
  view = MainView::create(model, std::move(pages));
  show(view->root());
  EXPECT_EQ(asked, 1) << "asked at creation";
  EXPECT_EQ(view->dictionaryPage(), nullptr);

  // Having the session does not make the page by itself; the view asks again only when the tab
  // shows, which brings the count from 1 to 2.
  sessionThere = true;
  model->selectTab(MainTab::Dictionary);
  ui.queue().runUntilIdle();
  ASSERT_NE(view->dictionaryPage(), nullptr);
  EXPECT_EQ(asked, 2);
  const auto page = view->dictionaryPage()->root();
  EXPECT_EQ(shown(), std::static_pointer_cast<winui::Object>(page));
  EXPECT_EQ(inHost(), nullptr) << "it joined the page grid";

  // Leaves the tab and returns to it; since the page now exists, the count must stay at 2 and the
  // root must be the same element.
  model->selectTab(MainTab::Home);
  model->selectTab(MainTab::Dictionary);
  ui.queue().runUntilIdle();
  EXPECT_EQ(asked, 2) << "the page made is kept";
  EXPECT_EQ(view->dictionaryPage()->root(), page);
}

TEST_F(MainViewPagesTest, TheDictionaryTabShowsItsPageAndTheSessionFollowsTheWindowsActivation) {
  // Clicks the sidebar's row instead of calling the model, so the whole way from button to
  // command, state and shown page is covered.
  view->parts().tabs[1].button->invoke();
  ui.queue().runUntilIdle();
  ASSERT_NE(view->dictionaryPage(), nullptr);
  EXPECT_EQ(shown(), std::static_pointer_cast<winui::Object>(view->dictionaryPage()->root()));
  EXPECT_EQ(view->dictionaryPage()->root()->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view->dictionaryPage()->rowViews().size(), 1u);
  view->setWindowActive(true);
  view->setWindowActive(false);
  view->close();
  // The first two values come from the two activation calls, the last from `close`, which reports
  // inactive even though the window already was.
  EXPECT_EQ(activity, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(view->dictionaryPage(), nullptr);
}

}  // namespace
}  // namespace murmurquill
