/*
 * Runs the history page on the real view model over fake services, so a change in the store or a
 * click travels through the model's records to the list and back. Tests fill `history`, build the
 * page with `make`, then publish entries or act on controls and drain the UI queue before they
 * look at keys, containers and presentations. The clock, locale and time zone are pinned, so the
 * split into days is the same on each run. The two long-history tests also run layout passes,
 * because rows and containers are made only as the list prepares them.
 */
#include "Views/History/HistoryView.h"

#include <gtest/gtest.h>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/LocaleFormat.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;

// 2026-03-10T12:00:00Z.
constexpr std::int64_t kNowMs = 1773144000000;

// Turns an age in seconds into an absolute time counted in ten-millionths of a second: for 60,
// 1773144000 - 60 = 1773143940, times 10,000,000. The audio id differs from the entry id on
// purpose of lookup: list keys use "c", while `reveal` is given "audio-c".
HistoryItem entry(std::string id, std::u16string text, std::int64_t secondsAgo) {
  auto item = hometest::historyEntry(id, std::move(text), (kNowMs / 1000 - secondsAgo) * 10'000'000);
  item.audioId = "audio-" + id;
  item.serverEntryId = 7;
  return item;
}

// Member order matters. The locale override comes first, so it is in force before the other
// members are built and ends after them; `view` comes last, so it is released before the executor
// and the services its model was given.
class HistoryViewTest : public winUI::testing::KitFixture {
 protected:
  HistoryViewTest() {
    window->appWindow().resize({1000, 800});
    history.setEntries({entry("a", u"Today one", 60), entry("b", u"Today two", 120), entry("c", u"Yesterday", 86400)});
  }
  ~HistoryViewTest() override {
    // The view may be null here: a test can fail before making one, and the back button test
    // resets it itself.
    if (view) view->close();
  }

  // Builds the page from whatever `history` holds at the call, so a test that wants other entries
  // sets them first. With `shown` false the page stays out of the window, which lets a test act on
  // it or fix its height before it loads.
  void make(bool shown = true) {
    view = HistoryView::create(
        HistoryViewModel::create({history, mutations, retry, dictation, text, localizer, languages, nullptr}, executor),
        {});
    if (shown) show(view->root());
  }
  // The index counts every list item, headers included, so with today expanded index 1 is its
  // first row. Returns null when the item has no container at the moment, which is normal for
  // items out of view.
  std::shared_ptr<winui::ContentControl> hostOf(std::size_t index) const {
    auto container = view->list()->containerFromIndex(static_cast<std::int32_t>(index));
    return container ? std::dynamic_pointer_cast<winui::ContentControl>(container->contentTemplateRoot()) : nullptr;
  }

  platform::ScopedLocaleOverride locale_{{.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = kNowMs}};
  recordingstest::TemplateLocalizer localizer;
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeTextInjection text;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  std::shared_ptr<HistoryView> view;
};

// The pinned noon puts a and b on March 10 and c, a full day earlier, on March 9. Only the first
// day starts expanded, so c is absent until its header is clicked.
TEST_F(HistoryViewTest, DaysAndRowsAreListedByKeyWithHeadersThatFollowTheirDay) {
  make();
  EXPECT_EQ(view->keys(), (std::vector<std::u16string>{u"day:2026-03-10", u"row:a", u"row:b", u"day:2026-03-09"}));
  const auto* today = view->dayHeader(u"day:2026-03-10");
  const auto* yesterday = view->dayHeader(u"day:2026-03-09");
  ASSERT_TRUE(today && yesterday);
  EXPECT_EQ(today->title->text(), u"History_Today");
  // The first day has no gap above it and later days have 24; the 12 below belongs to an expanded
  // day. The arrow's angle is 0 when expanded and -90 when collapsed.
  EXPECT_EQ(today->button->margin().top, 0);
  EXPECT_EQ(today->button->margin().bottom, 12);
  EXPECT_EQ(today->rotation->get<double>(winui::RotateTransform::AngleProperty()), 0);
  EXPECT_EQ(yesterday->button->margin().top, 24);
  EXPECT_EQ(yesterday->rotation->get<double>(winui::RotateTransform::AngleProperty()), -90);
  ASSERT_TRUE(view->presentation("a"));
  // Index 0 is today's header, so index 1 is row a. The host must hold the presentation's own
  // root, not an equal element.
  EXPECT_EQ(hostOf(1)->content().get<std::shared_ptr<winui::Object>>(), view->presentation("a")->root());

  yesterday->button->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->keys().back(), u"row:c") << "expanding a day inserts its rows after its header";
}

TEST_F(HistoryViewTest, UnchangedKeysKeepTheirContainersAndRecycledRowsComeBack) {
  make();
  // The items are today's header, a, b, yesterday's header, so b is at 2. Publishing the newer z
  // puts it at 1 and moves b to 3, where the same container must turn up.
  const auto containerB = view->list()->containerFromIndex(2);
  auto* presentationB = view->presentation("b");
  history.publish({entry("z", u"Newest", 10), entry("a", u"Today one", 60), entry("b", u"Today two", 120),
                   entry("c", u"Yesterday", 86400)},
                  HistoryUpdateReason::saved);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->keys()[1], u"row:z");
  EXPECT_EQ(view->list()->containerFromIndex(3), containerB) << "b kept its container";
  EXPECT_EQ(view->presentation("b"), presentationB);

  // A new items template recycles every container; each row is shown again by the same presentation.
  view->list()->setItemTemplate(view->list()->itemTemplate());
  view->list()->setItemContainerStyle(view->list()->itemContainerStyle());
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->presentation("b"), presentationB);
  // Searches all hosts for b's root by identity, so the check holds wherever the recycled
  // containers end up.
  bool shown = false;
  for (std::size_t i = 0; i < view->keys().size(); ++i) {
    if (auto host = hostOf(i); host && host->content().get<std::shared_ptr<winui::Object>>() == presentationB->root()) {
      shown = true;
    }
  }
  EXPECT_TRUE(shown);

  // Leaves c alone, so today's rows go and their presentations with them; `presentationB` must not
  // be followed after this point.
  history.publish({entry("c", u"Yesterday", 86400)}, HistoryUpdateReason::deleted);
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view->presentation("b")) << "an entry that left has its presentation dropped";
}

TEST_F(HistoryViewTest, NoDaysShowTheEmptyStateAndTypingSearches) {
  make();
  EXPECT_EQ(view->emptyHost()->visibility(), winui::Visibility::Collapsed);
  // `typeText` is given only the XAML root, so the text goes where the focus is; without this line
  // it would not reach the search box.
  view->searchBox()->focus(winui::FocusState::Programmatic);
  // None of the three texts contains "zzz", so the search leaves no day to list.
  winui::typeText(*window->xamlRoot(), u"zzz");
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view->keys().empty());
  EXPECT_EQ(view->list()->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view->emptyHost()->visibility(), winui::Visibility::Visible);
  auto panel = view->emptyHost()->content().get<std::shared_ptr<winui::StackPanel>>();
  ASSERT_TRUE(panel);
  // Checked with an assert because the lines below index into the children: the heading is the
  // second and the description the third.
  ASSERT_EQ(panel->children().size(), 3u);
  EXPECT_EQ(std::dynamic_pointer_cast<winui::TextBlock>(panel->children().at(1))->text(), u"History_EmptyTitle");
  EXPECT_EQ(std::dynamic_pointer_cast<winui::TextBlock>(panel->children().at(2))->text(), u"History_EmptyDescription");
}

TEST_F(HistoryViewTest, ARevealAskedBeforeThePageIsShownHighlightsOnceItLoads) {
  make(false);
  view->viewModel()->reveal("audio-c");
  ui.queue().runUntilIdle();
  // A highlighted row has a Border as its first child with opacity 0.12. A row not built yet
  // counts as not highlighted, so the lambda can be called before the page has loaded.
  const auto highlighted = [&] {
    const auto* row = view->presentation("c") ? view->presentation("c")->rowView("c") : nullptr;
    if (!row || row->grid->children().size() == 0) return false;
    auto first = std::dynamic_pointer_cast<winui::Border>(row->grid->children().at(0));
    return first && first->opacity() == 0.12;
  };
  EXPECT_FALSE(highlighted()) << "nothing shows while the page is not in a window";
  EXPECT_EQ(view->keys().back(), u"row:c") << "the revealed entry's day opened";
  // Putting the page in the window loads the list, which is what the waiting reveal needs; the
  // pending key is cleared once it has been served.
  show(view->root());
  EXPECT_TRUE(view->pendingReveal().empty());
  EXPECT_TRUE(highlighted());
  // Moves the queue's clock on rather than sleeping; the highlight must have ended within 2.1
  // seconds.
  ui.queue().advanceBy(std::chrono::milliseconds(2100));
  EXPECT_FALSE(highlighted());
}

TEST_F(HistoryViewTest, ALongHistoryBuildsTheRowsInViewAndTheOthersWhenTheyAreScrolledToOrRevealed) {
  // 2,000 dictations of one day, ten seconds apart: one expanded day of 2,000 rows, some eighty
  // times what the window shows. Neither the rows' content nor their list containers are made
  // for the rows out of view.
  constexpr int rows = 2000;
  std::vector<HistoryItem> entries;
  // Row i is 60 + 10i seconds old. The oldest, e1999, is 20,050 seconds back, at 06:25:50 on the
  // same UTC day, so one header covers them all and row i sits at list index i + 1.
  for (int i = 0; i < rows; ++i) entries.push_back(entry("e" + std::to_string(i), u"A dictation", 60 + i * 10));
  history.setEntries(entries);
  make(false);
  view->root()->setHeight(800);  // the window's height: the list scrolls
  show(view->root());
  const auto list = view->list();
  // A frame's layout after each change, as the window's rendering runs it, until the rows and
  // the list's containers settle.
  const auto settle = [&] {
    // Starts from a pair no real count can match, so at least one round runs. It stops when a
    // round leaves both counts as they were, and after 20 rounds at the latest so that a list that
    // never settles cannot hang the test.
    std::pair<std::size_t, std::size_t> seen{~std::size_t{0}, 0};
    for (std::size_t rounds = 0; rounds < 20 && seen != std::pair{view->builtRows(), list->realizedCount()};
         ++rounds) {
      seen = {view->builtRows(), list->realizedCount()};
      list->updateLayout();
      ui.queue().runUntilIdle();
    }
  };
  settle();
  ASSERT_EQ(view->keys().size(), std::size_t{rows} + 1);
  EXPECT_EQ(list->items().size(), std::size_t{rows} + 1) << "the list holds every item, realised or not";
  // The realised containers cover the list's visible part, and every row among them that shows
  // in the window is built.
  const auto everyVisibleRowBuilt = [&] {
    // Positions are taken relative to the window, and the list's extent is clipped to its 800
    // units of height, since a list may reach past the window's edge.
    const double listTop = list->transformToVisual(nullptr).transformPoint({0, 0}).y;
    const double visibleTop = std::max(0.0, listTop), visibleBottom = std::min(800.0, listTop + list->actualHeight());
    // The covered range starts inside out, so the first container found sets both ends. If there
    // is none, `coveredTop` stays at the bottom edge and the check fails instead of passing on
    // nothing.
    double coveredTop = visibleBottom, coveredBottom = visibleTop;
    for (int index = 0; index <= rows; ++index) {
      const auto container = list->containerFromIndex(index);
      if (!container) continue;
      const double top = container->transformToVisual(nullptr).transformPoint({0, 0}).y;
      coveredTop = std::min(coveredTop, top);
      coveredBottom = std::max(coveredBottom, top + container->actualHeight());
      // Skips the day header, which has no presentation, and containers wholly above or below the
      // window, whose rows may be unbuilt.
      if (index == 0 || top + container->actualHeight() <= 0 || top >= 800) continue;
      if (!view->presentation("e" + std::to_string(index - 1))) return false;
    }
    // The bottom edge need not be covered when the last item has a container, because no item
    // follows that could fill the space.
    return coveredTop <= visibleTop && (coveredBottom >= visibleBottom || list->containerFromIndex(rows));
  };
  EXPECT_TRUE(everyVisibleRowBuilt());
  EXPECT_FALSE(view->presentation("e" + std::to_string(rows - 1))) << "a row far out of view was built";
  EXPECT_FALSE(list->containerFromIndex(rows)) << "a row far out of view has a container";
  const std::size_t shown = view->builtRows();
  EXPECT_LT(shown, 30u);
  EXPECT_LT(list->realizedCount(), 60u);

  // To the end, as the scroll bar or End takes it.
  ASSERT_TRUE(list->scrollIntoView(list->items().back()));
  settle();
  ASSERT_TRUE(view->presentation("e" + std::to_string(rows - 1))) << "the row scrolled to was not built";
  EXPECT_TRUE(everyVisibleRowBuilt());
  ASSERT_TRUE(hostOf(rows)) << "the row scrolled to lost its container";
  EXPECT_EQ(hostOf(rows)->content().get<std::shared_ptr<winui::Object>>(),
            view->presentation("e" + std::to_string(rows - 1))->root());
  // The limit is relative to `shown` because built rows are kept: the count grows by the rows near
  // the end and never drops back. Containers are recycled, so their limit stays fixed at 60.
  EXPECT_LT(view->builtRows(), shown + 30) << "the rows passed on the way were built";
  EXPECT_LT(list->realizedCount(), 60u) << "the containers passed on the way were kept";
  EXPECT_FALSE(list->containerFromIndex(1)) << "the first row kept its container far out of view";
  EXPECT_TRUE(view->presentation("e0")) << "a built row keeps its presentation";

  // The reveal names the audio id; the row is e1000, which sits at index 1001 after the day
  // header.
  view->viewModel()->reveal("audio-e1000");
  settle();
  EXPECT_TRUE(view->presentation("e1000")) << "the revealed row was not built";
  EXPECT_TRUE(view->pendingReveal().empty());
  EXPECT_TRUE(everyVisibleRowBuilt());
  ASSERT_TRUE(hostOf(1001));
  EXPECT_EQ(hostOf(1001)->content().get<std::shared_ptr<winui::Object>>(), view->presentation("e1000")->root());

  // Back to the top: the first row's container is prepared again and shows its kept presentation.
  ASSERT_TRUE(list->scrollIntoView(list->items().front()));
  settle();
  EXPECT_TRUE(everyVisibleRowBuilt());
  ASSERT_TRUE(hostOf(1));
  EXPECT_EQ(hostOf(1)->content().get<std::shared_ptr<winui::Object>>(), view->presentation("e0")->root());
}

TEST_F(HistoryViewTest, ALongHistoryRendersTheRowsThatChangedAndTellsReadersEveryRow) {
  constexpr int rows = 2000;
  std::vector<HistoryItem> entries;
  // The letter repeats every 26 rows, so a row's text can be worked out from its number: for
  // e1500, 1500 % 26 is 18, which gives "Dictation s".
  for (int i = 0; i < rows; ++i)
    entries.push_back(entry("e" + std::to_string(i), u"Dictation " + std::u16string(1, u'a' + i % 26), 60 + i * 10));
  history.setEntries(entries);
  make(false);
  view->root()->setHeight(800);
  show(view->root());
  const auto list = view->list();
  // A round that leaves nothing queued means the layout asked for no more work; ten rounds is the
  // upper limit.
  for (int round = 0; round < 10; ++round) {
    list->updateLayout();
    if (ui.queue().runUntilIdle() == 0) break;
  }
  ASSERT_EQ(list->items().size(), std::size_t{rows} + 1);
  const auto made = view->itemElementsMade();
  EXPECT_LT(made, 40u) << "elements were made for items far out of view";
  // There is a single day, so exactly one element is a header and the rest must match the rows
  // built.
  EXPECT_EQ(made, view->builtRows() + 1) << "the rows built and the day's header";

  // One row in view and one far out of view change: the one in view renders, alone.
  const auto renders = view->itemRenders();
  entries[1].text = u"Corrected in view";
  entries[1700].text = u"Corrected far away";
  history.publish(entries, HistoryUpdateReason::saved);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->itemRenders(), renders + 1);
  EXPECT_EQ(view->itemElementsMade(), made);

  // A reader is told every item without scrolling: the day, then each row by its text.
  const auto names = list->itemAutomationNames();
  ASSERT_EQ(names->size(), std::size_t{rows} + 1);
  EXPECT_EQ((*names)[0], u"History_Today");
  ASSERT_TRUE(view->presentation("e1"));
  // Looks for the text within the name, which leaves room for other words around it.
  EXPECT_NE((*names)[1501].find(u"Dictation " + std::u16string(1, u'a' + 1500 % 26)), std::u16string::npos)
      << platform::utf16ToUtf8((*names)[1501]).value_or("");
  EXPECT_NE((*names)[1701].find(u"Corrected far away"), std::u16string::npos);
  EXPECT_FALSE(list->containerFromIndex(1501)) << "the item named was realised";
}

TEST_F(HistoryViewTest, AfterCloseStatesRenderNothing) {
  make();
  const auto keys = view->keys();
  view->close();
  // The second call checks that closing again is harmless to the list; the fixture's destructor
  // then closes the view a third time.
  view->close();
  // An empty store would clear the list if the closed page still rendered, so unchanged keys show
  // that it did not.
  history.publish({}, HistoryUpdateReason::deleted);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->keys(), keys);
}

TEST_F(HistoryViewTest, BackLeavesThePageAlsoAfterItClosedAndNothingOnceItIsGone) {
  int backs = 0;
  // Built by hand because `make` passes an empty back handler, and this test has to count the
  // calls.
  view = HistoryView::create(
      HistoryViewModel::create({history, mutations, retry, dictation, text, localizer, languages, nullptr}, executor),
      [&backs] { ++backs; });
  show(view->root());
  // Keeps the button alive on its own, so it can be clicked after the view is released.
  auto back = view->backButton();
  winui::RoutedEventArgs args;
  back->click.invoke(back, args);
  EXPECT_EQ(backs, 1);
  // The main window closes the page before it decides where back goes; the button still works.
  view->close();
  back->click.invoke(back, args);
  EXPECT_EQ(backs, 2) << "a closed page's back button must still leave it";
  // Once the page is gone its button, which the window may still hold, does nothing.
  view.reset();
  back->click.invoke(back, args);
  EXPECT_EQ(backs, 2);
}

}  // namespace
}  // namespace murmurquill
