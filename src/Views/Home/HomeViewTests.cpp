/*
 * Drives a real Home page in a test window and checks what it builds, keeps, redraws and lets go.
 * The fixture sets a fixed clock, locale and three history entries before make() creates the model
 * and the view and shows its root; answerSummary() then delivers the statistics that the page
 * waits for. Changes are published to fakes and reach the page when the test runs the dispatcher
 * queue. Two times are in play: the manual clock gives the date and the time of day, while
 * advancing the queue fires timers and animations. Tests therefore run the queue, and often a
 * layout pass, before they look at elements or send pointer input.
 */
#include "ViewModels/Home/HomeViewModel.h"
#include "Views/Home/HomeView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomePageTestSupport.h"
#include "Views/Home/HomeView.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/Utf.h"
#include "platform/winui/Automation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/VisualTreeHelper.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill {
namespace {

namespace winui = platform::winui;
using namespace std::chrono_literals;

// 2026-03-10T15:30:00Z.
constexpr std::int64_t kNowMs = 1773156600000;
// Whole days since the epoch, the remainder dropped: 1773156600000 / 86400000 gives 20522, with
// 15.5 hours left over.
constexpr std::int64_t kTodayDays = kNowMs / 86'400'000;

// The shared setting of the tests below. Member order matters: the clock exists before the
// override that refers to it, and the services and executor outlive the view, which is declared
// after them and so destroyed first.
class HomeViewTest : public winUI::testing::KitFixture {
 protected:
  HomeViewTest() : clockOverride_(clock) {
    // The time is set before the entries are made and before the model exists, so a page created
    // later finds the fixed day.
    clock.setSystemTimeMs(kNowMs);
    window->appWindow().resize({1200, 900});
    std::vector<HistoryItem> entries;
    for (int i = 0; i < 3; ++i) {
      // Entry times count ten-millionths of a second, hence the factor on the seconds. e0 is one
      // minute old, e1 two and e2 three, with texts ending in A, B and C, so the list runs from
      // newest to oldest.
      entries.push_back(hometest::historyEntry("e" + std::to_string(i), u"Dictated text " + std::u16string(1, u'A' + i),
                                               (kNowMs / 1000 - 60 * (i + 1)) * 10'000'000));
    }
    // Published before any page exists, so the first render already has its three rows.
    fakes.history.publish(entries, HistoryUpdateReason{0});
  }
  ~HomeViewTest() override {
    // A test that never made a page has none to close. One that closed its page closes it a second
    // time here, which close() must accept.
    if (view) view->close();
  }

  // Creates the page and puts it in the window. The navigation callbacks only count, which lets a
  // test tell that a button led out of the page without another page being there. Calling it again
  // replaces the view, so tests that loop make a fresh page each turn.
  void make() {
    HomePageNavigation navigation;
    navigation.openHistory = [this] { ++historyOpenings; };
    navigation.openHotkeySettings = [this] { ++settingsOpenings; };
    view = HomeView::create(HomeViewModel::create(fakes.services(), executor, std::move(navigation)));
    show(view->root());
  }
  void answerSummary() {
    // A failed assertion in a helper returns from the helper alone; the calling test goes on to
    // its next line.
    ASSERT_TRUE(fakes.summaries.succeed(homepagetest::scriptedSummary(kTodayDays, &homeDayKey)));
    // The answer reaches the page through queued work, so the cards are filled once the queue is
    // idle.
    ui.queue().runUntilIdle();
  }
  // The number of summary requests so far. Tests compare it before and after a step, since
  // creating the page already asks once.
  std::size_t reads() const { return fakes.summaries.days().size(); }
  // The page over a history whose newest entry the server knows (41), with that row's feedback
  // button pressed: the rows that show its dialog, or null.
  RecordingPresentation* openFeedbackOfTheNewestRow() {
    // A copy is changed and published before make(), so the row is built with the server's id from
    // the start.
    auto entries = fakes.history.entries();
    entries[0].serverEntryId = 41;
    fakes.history.publish(entries, HistoryUpdateReason{0});
    make();
    auto* rows = view->recentRecording("e0");
    // Null tells the caller that the row was not built. Callers assert on it before they touch the
    // dialog.
    if (!rows || !rows->rowView("e0")) return nullptr;
    // The third button of a row is the feedback button; the first is the one the focus test uses
    // as copy.
    rows->rowView("e0")->buttons[2]->invoke();
    ui.queue().runUntilIdle();
    return rows;
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride_;
  // Fixed so that expected texts hold on any machine: the grouping comma in "48,250" comes from
  // en_US, and days begin at midnight UTC.
  platform::ScopedLocaleOverride locale_{{.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = {}}};
  recordingstest::TemplateLocalizer localizer;
  homepagetest::HomePageServices fakes{localizer};
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  std::shared_ptr<HomeView> view;
  int historyOpenings = 0;
  int settingsOpenings = 0;
};

// Follows one page from waiting to filled. The parts are held by reference, so the same name shows
// the placeholders first and the arrived values after the answer.
TEST_F(HomeViewTest, TheFirstRenderBuildsEverySectionAndTheSummaryFillsTheCards) {
  make();
  const auto& p = view->parts();
  ASSERT_EQ(p.pagePanel->children().size(), 3u) << "title, cards, recent section";
  EXPECT_EQ(p.metricsGrid->children().size(), 5u);
  ASSERT_TRUE(p.hotkeyCardButton);
  ASSERT_TRUE(p.nextTipButton);
  EXPECT_EQ(view->recentRowIds(), (std::vector<std::string>{"e0", "e1", "e2"})) << "three recording rows";
  ASSERT_NE(view->recentRecording("e0"), nullptr);
  EXPECT_NE(view->recentRecording("e0")->rowView("e0"), nullptr) << "drawn by the shared recording rows";
  // While the summary is out the tiles show their placeholders.
  EXPECT_TRUE(p.timeSaved.placeholder);
  EXPECT_EQ(p.timeSaved.valueText->visibility(), winui::Visibility::Collapsed);
  ASSERT_EQ(p.heatmapCells.size(), homeHeatmapDays);

  // A copy of the pointer, unlike p, which follows the page. Comparing the two later shows whether
  // the card was replaced.
  const auto card = p.heatmapCard;
  // Reads the name anew at each call, as the text is expected to change under the same card.
  const auto streakName = [&] { return winui::AutomationProperties::getName(*p.heatmapCard->child()); };
  const auto waitingName = streakName();
  answerSummary();
  EXPECT_NE(streakName(), waitingName) << "the heat map's name follows the streak that arrived";
  // The message prints the length because a UTF-16 string cannot be streamed into a test message.
  EXPECT_NE(streakName().find(u'9'), std::u16string::npos) << streakName().size();
  EXPECT_FALSE(p.timeSaved.placeholder);
  EXPECT_EQ(p.timeSaved.valueText->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(p.words.valueRun->text(), u"48,250");
  EXPECT_EQ(p.heatmapCard, card) << "new levels restyle the cells of the same card";
  // The share bar splits 30,150 desktop words of 48,250.
  EXPECT_NEAR(p.platformSplitBar->columnDefinitions().at(0)->width().value, 30150.0 / 48250.0, 1e-9);
}

TEST_F(HomeViewTest, ManyChangesGiveOneRenderAndOnlyTheRowsChangeWithTheRows) {
  make();
  answerSummary();
  const auto renders = view->renderCount();
  const auto hotkeyButton = view->parts().hotkeyCardButton;
  const auto heatmap = view->parts().heatmapCard;
  auto entries = fakes.history.entries();
  // Ten publications without running the queue in between. They must merge into one render, which
  // the count below checks as exactly one more.
  for (int i = 0; i < 10; ++i) {
    entries.insert(entries.begin(),
                   hometest::historyEntry("n" + std::to_string(i), u"new words", (kNowMs / 1000 - 5 + i) * 10'000'000));
    // The whole list is published each time, so the last state holds thirteen entries, of which
    // the page shows ten.
    fakes.history.publish(entries, HistoryUpdateReason{0});
  }
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->renderCount(), renders + 1);
  EXPECT_EQ(view->parts().hotkeyCardButton, hotkeyButton);
  EXPECT_EQ(view->parts().heatmapCard, heatmap);
  EXPECT_EQ(view->recentRowIds().size(), 10u) << "the ten newest rows";
}

// The hotkey card is a section of its own: a new shortcut rebuilds the card, with the new keys,
// and leaves every other part of the page as it was.
TEST_F(HomeViewTest, ANewShortcutRebuildsTheHotkeyCardAndNothingElse) {
  make();
  answerSummary();
  // A copy of all parts, not a reference. It also keeps the old button alive, so the new one
  // cannot take its address and make the inequality below fail by chance.
  const HomeView::Parts before = view->parts();
  const auto rows = view->recentRowIds();
  const auto cardName = winui::AutomationProperties::getName(*before.hotkeyCardButton);
  const auto renders = view->renderCount();
  fakes.hotkeys.setShortcut(u"Ctrl + Alt");
  // The keys are changed first and announced second, so whoever reads them on the event finds the
  // new ones.
  fakes.hotkeys.notify(RecordingHotkeyEventKind::configurationChanged);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->renderCount(), renders + 1);
  const HomeView::Parts& after = view->parts();
  ASSERT_TRUE(after.hotkeyCardButton);
  EXPECT_NE(after.hotkeyCardButton, before.hotkeyCardButton) << "the card is built again";
  EXPECT_NE(winui::AutomationProperties::getName(*after.hotkeyCardButton), cardName) << "with the new keys";
  // The outer card stays in place and only the button inside it is replaced; that is why the card
  // is equal while the button is not.
  EXPECT_EQ(after.hotkeyCard, before.hotkeyCard);
  EXPECT_EQ(after.heatmapCard, before.heatmapCard);
  EXPECT_EQ(after.heatmapCells, before.heatmapCells);
  EXPECT_EQ(after.carouselSlides, before.carouselSlides);
  EXPECT_EQ(after.timeSaved.placeholder, before.timeSaved.placeholder);
  EXPECT_EQ(view->recentRowIds(), rows);
  // The new card's button still leads out of the page, through the model.
  after.hotkeyCardButton->invoke();
  EXPECT_EQ(settingsOpenings, 1);
}

// The recent recordings are a keyed list: a row keeps its element (and with it the focus and the
// pointer's state) while its entry stays, is drawn afresh in place when the entry changes, and a
// new entry's row is a new element.
TEST_F(HomeViewTest, ARecentRowKeepsItsElementAcrossUpdatesAndANewEntryGetsItsOwn) {
  make();
  // Gives the element of the row for an id, or null when the list has no such row.
  const auto element = [&](const std::string& id) -> std::shared_ptr<winui::FrameworkElement> {
    auto* rows = view->recentRecording(id);
    return rows ? rows->root() : nullptr;
  };
  // Strong references to all three elements: a destroyed row's address could otherwise be used
  // again and pass for the same element.
  const auto first = element("e0"), second = element("e1"), third = element("e2");
  ASSERT_TRUE(first && second && third);
  auto* focusRow = view->recentRecording("e1")->rowView("e1");
  ASSERT_TRUE(focusRow);
  const auto copy = focusRow->buttons[0];
  // The focus is put on a button of the entry that will not change, since a rebuilt row would lose
  // it.
  copy->focus(winui::FocusState::Keyboard);

  auto entries = fakes.history.entries();
  entries[0].text = u"Dictated text A, edited";  // e0 changes
  // The new entry goes in front, so every old row also changes its position. Rows must be matched
  // by id and not by index.
  entries.insert(entries.begin(), hometest::historyEntry("n0", u"newest", (kNowMs / 1000 - 5) * 10'000'000));
  fakes.history.publish(entries, HistoryUpdateReason{0});
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->recentRowIds(), (std::vector<std::string>{"n0", "e0", "e1", "e2"}));
  EXPECT_EQ(element("e1"), second) << "an unchanged entry keeps its row";
  EXPECT_EQ(element("e2"), third);
  EXPECT_EQ(element("e0"), first) << "a changed entry is brought up to date in its own row";
  EXPECT_EQ(view->recentRecording("e0")->rowView("e0")->state.bodyText, u"Dictated text A, edited");
  EXPECT_TRUE(element("n0"));
  // Both sides must have the same pointer type to be compared, hence the cast to the base class.
  EXPECT_EQ(window->xamlRoot()->focusedElement(), std::static_pointer_cast<winui::UIElement>(copy))
      << "the focus stays on the kept row's button";

  // An entry whose id changes is another row: the old one goes, the new one is a new element.
  entries.erase(entries.begin() + 2);  // e1
  // Text and time are those of the entry just removed: 120 seconds is e1's age. With nothing but
  // the id different, a list that matched rows by content would wrongly keep the old element.
  entries.insert(entries.begin() + 2, hometest::historyEntry("e1-again", u"Dictated text B",
                                                             (kNowMs / 1000 - 120) * 10'000'000));
  fakes.history.publish(entries, HistoryUpdateReason{0});
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->recentRowIds(), (std::vector<std::string>{"n0", "e0", "e1-again", "e2"}));
  EXPECT_FALSE(view->recentRecording("e1")) << "the row of the id that left is gone";
  ASSERT_TRUE(element("e1-again"));
  EXPECT_NE(element("e1-again"), second);
  EXPECT_EQ(element("e2"), third);
}

TEST_F(HomeViewTest, ARecentRowsFeedbackButtonOpensTheSharedDialogWhichSavesThroughTheModel) {
  auto* rows = openFeedbackOfTheNewestRow();
  ASSERT_NE(rows, nullptr);
  const auto& dialog = rows->dialogParts();
  ASSERT_TRUE(dialog.dialog) << "the Home page hands its dialog state to the rows";
  // Typing goes through the text box, so the text reaches the model's dialog state as it would
  // from the keyboard. The queue then runs before the button is pressed.
  dialog.textBox->setText(u"wrong name");
  ui.queue().runUntilIdle();
  winui::ContentDialogButtonClickEventArgs args;
  // The click event is raised directly, with the dialog itself as the sender, in place of a
  // pointer press on the button.
  dialog.dialog->primaryButtonClick.invoke(dialog.dialog, args);
  ui.queue().runUntilIdle();
  ASSERT_EQ(fakes.mutations.sent.size(), 1u);
  // The change is sent under the server's id, 41, and not under the local id "e0".
  EXPECT_EQ(fakes.mutations.sent[0].first, 41);
  EXPECT_EQ(fakes.mutations.sent[0].second, std::optional<std::u16string>(u"wrong name"));
}

// Out of sight the page holds nothing it builds from its model's state: cards, tips, heat map,
// rows, their elements. A dictation that finishes meanwhile builds nothing; shown again the page
// is built from the latest state, drawn as before, on the tip and at the scroll position it had.
TEST_F(HomeViewTest, OutOfSightThePageHoldsNothingItBuildsAndShownAgainIsDrawnTheSame) {
  make();
  view->root()->setHeight(400);  // the fixture's panel gives the page all the height it asks for
  answerSummary();
  view->setActive({.pageShown = true, .windowActive = true});
  // Without animations a step is complete at once, so the drawings compared below cannot catch a
  // slide or a pulse half way.
  winui::UISettings::setAnimationsEnabled(false);
  view->parts().nextTipButton->invoke();
  ui.queue().runUntilIdle();
  ASSERT_EQ(view->carouselIndex(), 1u);
  window->xamlRoot()->updateLayout();
  // The page must be able to scroll further than the 100 it is given next, or the offset would be
  // cut short and the later comparison would mean nothing.
  ASSERT_GT(view->root()->scrollableHeight(), 100.0) << "the fixture scrolls";
  view->root()->changeView(std::nullopt, 100.0);
  // Draws the window at scale 1 and returns the pixels, so two states can be compared as a whole.
  const auto drawn = [&] { return winui::renderToImage(*window->xamlRoot(), {1.0}).pixels; };
  const auto before = drawn();
  const auto renders = view->renderCount();

  // What the page built, each by a weak reference: none may outlive the page's letting go.
  const auto& p = view->parts();
  // Weak references let the test name the elements without keeping them alive. A strong copy here
  // would make the expiry checks below fail.
  std::vector<std::pair<const char*, std::weak_ptr<winui::Object>>> built = {
      {"the cards' grid", p.metricsGrid},
      {"the hotkey card", p.hotkeyCardButton},
      {"the tips", p.carouselHost},
      {"a tip's arrow", p.nextTipButton},
      {"the heat map", p.heatmapCard},
      {"a heat map cell", p.heatmapCells.front()},
      {"the time tile", p.timeSaved.grid},
      {"the history link", p.viewAllHistoryLink},
  };
  // The first and the last row stand for the list, each with its root and one of its buttons.
  for (const std::string id : {"e0", "e2"}) {
    ASSERT_NE(view->recentRecording(id), nullptr);
    built.push_back({"a recent row", view->recentRecording(id)->root()});
    built.push_back({"a recent row's button", view->recentRecording(id)->rowView(id)->buttons[0]});
  }

  // Taking the page out of sight is separate from setActive(): it tears down what was built, while
  // the view, its model and its scrolling root stay.
  view->setShown(false);
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view->isShown());
  EXPECT_EQ(view->parts().pagePanel->children().size(), 0u);
  EXPECT_TRUE(view->recentRowIds().empty()) << "the list holds no row out of sight";
  EXPECT_EQ(view->recentRecording("e0"), nullptr);
  EXPECT_TRUE(view->parts().heatmapCells.empty());
  // An element that has not expired is still held by something, such as a handler, a timer or a
  // stored part; the message names which one.
  for (const auto& [what, element] : built) EXPECT_TRUE(element.expired()) << what << " is let go";
  EXPECT_FALSE(view->carouselTimer().isRunning());

  auto entries = fakes.history.entries();
  entries.insert(entries.begin(), hometest::historyEntry("n0", u"finished meanwhile", (kNowMs / 1000 - 5) * 10'000'000));
  fakes.history.publish(entries, HistoryUpdateReason{0});
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view->recentRowIds().empty()) << "a state out of sight builds nothing";
  // The entry reached the model but caused no render. It shows up once the page is shown, from the
  // state the model holds by then.
  EXPECT_EQ(view->renderCount(), renders);

  view->setShown(true);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->recentRowIds(), (std::vector<std::string>{"n0", "e0", "e1", "e2"}))
      << "shown again, the dictation that finished meanwhile is there";
  // Three again, not six: the rebuild starts from an emptied panel.
  ASSERT_EQ(view->parts().pagePanel->children().size(), 3u) << "title, cards, recent section: once each";
  EXPECT_EQ(view->parts().metricsGrid->children().size(), 5u);
  EXPECT_EQ(view->parts().heatmapCells.size(), homeHeatmapDays);
  EXPECT_EQ(view->parts().words.valueRun->text(), u"48,250") << "the summary the model holds";
  EXPECT_FALSE(view->parts().timeSaved.placeholder);
  EXPECT_EQ(view->carouselIndex(), 1u);
  ASSERT_EQ(view->parts().carouselSlides.size(), 3u);
  // The slide shown is the second of the new slides, so the index outlived the elements it pointed
  // into.
  EXPECT_EQ(view->parts().carouselSlideHost, view->parts().carouselSlides[1]);
  EXPECT_EQ(view->root()->verticalOffset(), 100.0);
  // Exceptions thrown inside handlers are collected and not passed to the caller, so a clean run
  // has to be asked for.
  EXPECT_TRUE(winui::takeHandlerFailures().empty());

  // The same state shown after another round out of sight is drawn as it was before.
  const auto withNewRow = drawn();
  // Shows that the drawing does react to a change. Without this, the equality after the next round
  // could hold for an image that is the same whatever the page does.
  EXPECT_NE(withNewRow, before) << "the new row is drawn";
  view->setShown(false);
  // The queue does not run between hiding and showing, so this also covers a page that comes back
  // at once.
  view->setShown(true);
  ui.queue().runUntilIdle();
  EXPECT_EQ(drawn(), withNewRow) << "what the page shows again is what it showed";
  // The rebuilt page still answers: its tips step and its link opens the history.
  view->parts().nextTipButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->carouselIndex(), 2u);
  view->parts().viewAllHistoryLink->invoke();
  EXPECT_EQ(historyOpenings, 1);
}

// What the user opened stays open: a recent row shown whole with "show more" is built again
// whole when the page shows again, and the rows they left closed stay closed.
TEST_F(HomeViewTest, ARecentRowOpenedWithShowMoreIsOpenAgainWhenThePageShowsAgain) {
  // Opens one of two long rows, takes the page out of sight and back, and checks that the choice
  // survives although the row elements do not.
  make();
  answerSummary();
  view->setActive({.pageShown = true, .windowActive = true});
  // Two edited rows, which open and close: "show more" shows the whole text and the original.
  std::u16string longText;
  // Sixty times eleven characters, 660 in all, which is more than two lines can hold.
  for (int i = 0; i < 60; ++i) longText += u"many words ";
  auto entries = fakes.history.entries();
  for (const char* id : {"x1", "x0"}) {
    // Both entries share one time and each is inserted at the front, so x0 ends up above x1.
    auto edited = hometest::historyEntry(id, longText, (kNowMs / 1000 - 5) * 10'000'000);
    edited.metadata["edit_original_text"] = "the words before the edit";
    entries.insert(entries.begin(), edited);
  }
  fakes.history.publish(entries, HistoryUpdateReason{0});
  ui.queue().runUntilIdle();
  // The row's line limit tells its state: 2 while closed and 0, meaning no limit, while open. -1
  // stands for a row that is not there, so a missing row cannot pass for an open one.
  const auto lines = [&](const std::string& id) {
    const auto* rows = view->recentRecording(id);
    const auto* row = rows ? rows->rowView(id) : nullptr;
    return row ? row->mainText->get<std::int32_t>(winui::TextBlock::MaxLinesProperty()) : -1;
  };
  // The button's accessible name tells which action it offers, so it must change with the state.
  // The row has to exist when this is called.
  const auto label = [&](const std::string& id) {
    return winui::AutomationProperties::getName(*view->recentRecording(id)->rowView(id)->showMore);
  };
  ASSERT_EQ(lines("x0"), 2);
  ASSERT_EQ(lines("x1"), 2);
  const std::u16string closedLabel = label("x0");
  view->recentRecording("x0")->rowView("x0")->showMore->invoke();
  ASSERT_EQ(lines("x0"), 0);
  const std::u16string openLabel = label("x0");
  ASSERT_NE(openLabel, closedLabel);

  // The second round matters: there the open row was itself built from the remembered state and
  // not opened by a press.
  for (int round = 0; round < 2; ++round) {
    view->setShown(false);
    ui.queue().runUntilIdle();
    ASSERT_EQ(view->recentRecording("x0"), nullptr) << "the row goes with the page";
    view->setShown(true);
    ui.queue().runUntilIdle();
    EXPECT_EQ(lines("x0"), 0) << "round " << round << ": the opened row shows its whole text";
    EXPECT_EQ(label("x0"), openLabel);
    EXPECT_EQ(lines("x1"), 2) << "round " << round << ": a row left closed stays closed";
    EXPECT_EQ(label("x1"), closedLabel);
  }

  // Closed again by the user, it stays closed the next time.
  view->recentRecording("x0")->rowView("x0")->showMore->invoke();
  // Hidden right after the press, without running the queue first, so the choice must be
  // remembered at once.
  view->setShown(false);
  view->setShown(true);
  ui.queue().runUntilIdle();
  EXPECT_EQ(lines("x0"), 2);
}

// A recent row's feedback dialog is the user's until they answer it: the page keeps its rows
// while the dialog is open out of sight, and lets them go once it is done.
TEST_F(HomeViewTest, OutOfSightAnOpenFeedbackDialogKeepsItsRowUntilItIsDone) {
  auto* rows = openFeedbackOfTheNewestRow();
  ASSERT_NE(rows, nullptr);
  // Holding the dialog here keeps it valid for the click below and lets the test check that the
  // row still shows the same one.
  const auto dialog = rows->dialogParts().dialog;
  ASSERT_TRUE(dialog);
  // Unsent text is what the user would lose if the row were torn down with the rest of the page.
  rows->dialogParts().textBox->setText(u"typed before the window went");
  ui.queue().runUntilIdle();

  view->setShown(false);
  ui.queue().runUntilIdle();
  // The comparison must hold before the next lines run: rows is a plain pointer and would dangle
  // if the list had let the row go.
  ASSERT_EQ(view->recentRecording("e0"), rows) << "the row of the open dialog stays";
  EXPECT_EQ(rows->dialogParts().dialog, dialog);
  EXPECT_EQ(rows->dialogParts().textBox->text(), u"typed before the window went");

  winui::ContentDialogButtonClickEventArgs args;
  dialog->primaryButtonClick.invoke(dialog, args);
  ui.queue().runUntilIdle();
  ASSERT_EQ(fakes.mutations.sent.size(), 1u) << "the answer is the user's";
  EXPECT_EQ(fakes.mutations.sent[0].second, std::optional<std::u16string>(u"typed before the window went"));
  // The change has been sent but not answered yet. The test plays the service and answers through
  // the stored callback.
  ASSERT_EQ(fakes.mutations.callbacks.size(), 1u);
  fakes.mutations.callbacks[0]->onHistoryMutation({.entry = fakes.history.entries()[0]});
  ui.queue().runUntilIdle();
  // The answer ends the dialog in the model's state, and with that the reason to keep the rows is
  // gone.
  EXPECT_FALSE(view->model()->uiState().feedback);
  EXPECT_TRUE(view->recentRowIds().empty()) << "the dialog done, the page lets go";
  EXPECT_EQ(view->parts().pagePanel->children().size(), 0u);
  view->setShown(true);
  ui.queue().runUntilIdle();
  // The page is still out of sight at the answer, so this showing is a full rebuild from the
  // model.
  EXPECT_EQ(view->recentRowIds().size(), 3u);
}

TEST_F(HomeViewTest, TheHandsFreeRowPutsItsKeysUnderItsTitleWhenTheCardIsTooNarrow) {
  make();
  const auto rows = view->parts().hotkeyRows;
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->children().size(), 3u) << "dictation, divider, hands-free";
  // Reads how a row lays out its keys: the direction of the key stack and the columns its box
  // spans. Index 0 is dictation and 2 is hands-free; index 1 is the divider, which has no such
  // children and must not be asked for.
  const auto arrangement = [&](std::size_t index) {
    auto row = std::dynamic_pointer_cast<winui::Grid>(rows->children().at(index));
    auto box = std::dynamic_pointer_cast<winui::Viewbox>(row->children().at(1));
    auto keys = std::dynamic_pointer_cast<winui::StackPanel>(box->child());
    return std::pair{keys->orientation(), winui::Grid::getColumnSpan(*box)};
  };
  window->xamlRoot()->updateLayout();
  // Wide window: the keys stand side by side in their own column, with a span of 1.
  EXPECT_EQ(arrangement(2), std::pair(winui::Orientation::Horizontal, 1));
  // At a width of 520 the title and the keys no longer fit beside each other. The layout pass
  // after the resize is what makes the row choose again.
  window->appWindow().resize({520, 900});
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(arrangement(2), std::pair(winui::Orientation::Vertical, 2)) << "keys under the title";
  EXPECT_EQ(arrangement(0), std::pair(winui::Orientation::Horizontal, 1)) << "a row without a prefix keeps its place";
  window->appWindow().resize({1200, 900});
  window->xamlRoot()->updateLayout();
  // Widening brings the first arrangement back, so the choice depends on the present width and
  // does not stick once made.
  EXPECT_EQ(arrangement(2), std::pair(winui::Orientation::Horizontal, 1));
}

TEST_F(HomeViewTest, NothingRendersOrTicksAfterClose) {
  make();
  // Activates the page first, so that close() has running work to stop.
  view->setActive({.pageShown = true, .windowActive = true});
  const auto renders = view->renderCount();
  view->close();
  // The second call must do nothing, as the fixture's destructor closes the page once more.
  view->close();
  EXPECT_FALSE(view->model()) << "the page lets its model go";
  fakes.history.publish(fakes.history.entries(), HistoryUpdateReason{1});
  ui.queue().runUntilIdle();
  // Sixty seconds is longer than the 5-second loading refresh and the 10-second tip step, so a
  // timer left running would have fired.
  ui.queue().advanceBy(60s);
  EXPECT_EQ(view->renderCount(), renders);
  EXPECT_FALSE(view->refreshTimer().isRunning());
  EXPECT_FALSE(view->carouselTimer().isRunning());
}

TEST_F(HomeViewTest, TheRefreshTimerRunsOnlyWhileShownAndActiveAtItsLoadingInterval) {
  make();
  // The interval follows the state: 5 seconds while the summary is awaited, 30 once it is there.
  EXPECT_EQ(view->refreshTimer().interval(), winui::TimeSpan(5s)) << "the summary is still out";
  EXPECT_FALSE(view->refreshTimer().isRunning());
  // Both conditions are needed: a shown page in an inactive window does not refresh.
  view->setActive({.pageShown = true, .windowActive = false});
  EXPECT_FALSE(view->refreshTimer().isRunning());
  view->setActive({.pageShown = true, .windowActive = true});
  // A repeated activation changes nothing and must leave the timer running.
  view->setActive({.pageShown = true, .windowActive = true});
  EXPECT_TRUE(view->refreshTimer().isRunning());
  answerSummary();
  EXPECT_EQ(view->refreshTimer().interval(), winui::TimeSpan(30s));
  const auto before = reads();
  // Moves the clock and not the queue, so no timer fires. What the page holds simply becomes 61
  // seconds old before it goes out of view.
  clock.advance(61s);
  view->setActive({.pageShown = false, .windowActive = true});
  EXPECT_FALSE(view->refreshTimer().isRunning());
  EXPECT_FALSE(view->carouselTimer().isRunning());
  view->setActive({.pageShown = true, .windowActive = true});
  // Exactly one more read: the refresh on return must not be doubled by the timer that starts at
  // the same moment.
  EXPECT_EQ(reads(), before + 1) << "coming back refreshes once";
}

// Out of sight the page builds nothing, yet its refresh keeps the pace of the state it follows:
// the summary that arrives meanwhile slows it to a loaded page's, before and after the showing.
TEST_F(HomeViewTest, OutOfSightTheRefreshKeepsThePaceOfTheModelsState) {
  make();
  ASSERT_EQ(view->refreshTimer().interval(), winui::TimeSpan(5s));
  // Hidden while the request is still out, so the answer arrives with no card to receive it.
  view->setShown(false);
  answerSummary();
  EXPECT_EQ(view->parts().metricsGrid, nullptr) << "nothing built out of sight";
  EXPECT_EQ(view->refreshTimer().interval(), winui::TimeSpan(30s));
  view->setShown(true);
  // Checked without running the queue: showing the page builds it within the call, and the pace
  // must not fall back to loading for a moment.
  EXPECT_EQ(view->refreshTimer().interval(), winui::TimeSpan(30s));
  ASSERT_NE(view->parts().metricsGrid, nullptr);
  EXPECT_FALSE(view->parts().timeSaved.placeholder) << "built from the summary that came";
}

// A month that begins in the grid's last column (its first days, every month) still has room for
// its name, and labels never overlap.
TEST_F(HomeViewTest, AMonthBeginningInTheLastColumnsShowsItsWholeName) {
  struct Day {
    const char* what;
    std::int64_t ms;
  };
  // Each column holds seven days and ends on today's weekday. On Friday 1 January 2027 the last
  // column runs from 26 December, so January has one day in it. On the 10th it runs from the 4th,
  // and January begins one column earlier.
  for (const Day& day : {Day{"the first, a Friday: the month's own column is the last", 1798804800000},
                         Day{"the tenth: the month has its second column", 1799582400000},
                         Day{"mid-month", 1773156600000}}) {
    SCOPED_TRACE(day.what);
    clock.setSystemTimeMs(day.ms);
    // The page takes its date from the clock when it is made, so each case sets the time first and
    // makes a new page.
    make();
    ui.queue().runUntilIdle();
    window->xamlRoot()->updateLayout();
    // The month labels have no part of their own. They are found as the first child of the panel
    // that also holds the heat map grid.
    const auto column = winui::VisualTreeHelper::getParent(*view->parts().heatmapGrid);
    ASSERT_TRUE(column);
    const auto months = std::dynamic_pointer_cast<winui::Grid>(winui::VisualTreeHelper::getChild(*column, 0));
    ASSERT_TRUE(months);
    const int columns = static_cast<int>(months->columnDefinitions().size());
    // The first column still free. A label at column 0 that spans 3 moves it to 3, and the next
    // label must start there or later. This relies on the labels being in order from left to
    // right.
    int end = 0;
    std::size_t labels = 0;
    for (std::size_t i = 0; i < months->children().size(); ++i) {
      auto label = std::dynamic_pointer_cast<winui::TextBlock>(months->children().at(i));
      // Children that are not text are passed over.
      if (!label) continue;
      ++labels;
      const int first = winui::Grid::getColumn(*label);
      const int span = winui::Grid::getColumnSpan(*label);
      EXPECT_GE(first, end) << platform::utf16ToUtf8OrThrow(label->text()) << " overlaps the label before it";
      EXPECT_LE(first + span, columns);
      // One column is narrower than a month's short name (three columns are what a label takes).
      EXPECT_GE(span, 2) << platform::utf16ToUtf8OrThrow(label->text()) << " has " << span << " column";
      end = first + span;
    }
    // Guards the loop: with no labels found, all the checks above would pass without having looked
    // at anything.
    EXPECT_GE(labels, 5u);
  }
}

TEST_F(HomeViewTest, HoveringADayShowsItsTooltipAfterTheDelayAndAsksForItsWords) {
  make();
  answerSummary();
  view->setActive({.pageShown = true, .windowActive = true});
  ui.queue().runUntilIdle();
  // The pointer is aimed by the grid's real width, which is known only after layout.
  window->xamlRoot()->updateLayout();
  const auto& grid = *view->parts().heatmapGrid;
  // The last column's bottom cell is today.
  const double width = grid.actualWidth();
  // One unit inside the right edge is the last column, and 6 * 12 + 7 = 79 lies in the seventh
  // row, with 12 for each row above it. The point is then turned into window coordinates for the
  // pointer.
  const auto point = winui::transformPoint(grid, nullptr, {width - 1, 6 * 12 + 7});
  winui::pointerMoved(*window->xamlRoot(), point);
  ASSERT_TRUE(view->hoveredCell());
  // Cells run day by day, so the last index is today.
  EXPECT_EQ(*view->hoveredCell(), homeHeatmapDays - 1);
  // Counted after the pointer has arrived. A request sent at once would already be included, and
  // the check for one more after the delay would fail.
  const auto before = reads();
  ui.queue().advanceBy(100ms);
  EXPECT_EQ(reads(), before + 1) << "today's words are asked for after 100 ms";
  // The tooltip may not have been built yet, so both no tooltip and a closed one count as not
  // open.
  EXPECT_FALSE(view->parts().heatmapTooltip && view->parts().heatmapTooltip->isOpen());
  // The day's words are answered before the tooltip opens, so it has its text when it appears.
  ASSERT_TRUE(fakes.summaries.succeed(homepagetest::scriptedSummary(kTodayDays, &homeDayKey)));
  // With the 100 ms from before, the pointer has now rested for 400 ms, which is enough for the
  // tooltip to open.
  ui.queue().advanceBy(300ms);
  ASSERT_TRUE(view->parts().heatmapTooltip);
  EXPECT_TRUE(view->parts().heatmapTooltip->isOpen());
  EXPECT_FALSE(view->parts().tooltipWordsText->text().empty());
  winui::pointerLeftWindow(*window->xamlRoot());
  EXPECT_FALSE(view->hoveredCell());
  EXPECT_FALSE(view->parts().heatmapTooltip->isOpen());
}

TEST_F(HomeViewTest, TheRowLabelsNameTheWeekdaysTheRowsHold) {
  make();
  ASSERT_FALSE(view->parts().rowLabels.empty());
  // 2026-03-10, a Tuesday, sits in the last row, so the first row holds Wednesdays and the
  // labelled rows 1, 3 and 5 hold Thursdays, Saturdays and Mondays.
  ASSERT_EQ(view->parts().rowLabels.size(), 3u);
  // The test localizer answers with the name of the text asked for, so the expected value is that
  // name and not a translated weekday.
  EXPECT_EQ(view->parts().rowLabels[0]->text(), u"Home_ThursdayShort");
  EXPECT_EQ(view->parts().rowLabels[1]->text(), u"Home_SaturdayShort");
  EXPECT_EQ(view->parts().rowLabels[2]->text(), u"Home_MondayShort");
}

// The first rich text block under `e` (depth first).
std::shared_ptr<winui::RichTextBlock> firstRichText(const std::shared_ptr<winui::UIElement>& e) {
  // The element itself is tested before its children, so an outer block wins over one nested
  // inside it. The result is null when the whole subtree has none.
  if (auto rich = std::dynamic_pointer_cast<winui::RichTextBlock>(e)) return rich;
  for (const auto& c : e->visualChildren())
    if (auto found = firstRichText(c)) return found;
  return nullptr;
}

TEST_F(HomeViewTest, TheFillerTipIsOneSentenceWhoseStruckWordsSitOnItsBaseline) {
  make();
  winui::UISettings::setAnimationsEnabled(false);
  view->parts().nextTipButton->invoke();
  ui.queue().runUntilIdle();
  ASSERT_EQ(view->carouselIndex(), 1u);
  // Layout, queue, layout: work that the first pass puts in the queue runs before the second one,
  // and the positions are measured after both.
  window->xamlRoot()->updateLayout();
  ui.queue().runUntilIdle();
  window->xamlRoot()->updateLayout();
  auto sentence = firstRichText(view->parts().carouselHost);
  ASSERT_TRUE(sentence);
  // The sentence is hidden from screen readers because the tips' host carries the accessible name
  // of the slide.
  EXPECT_EQ(sentence->get<winui::AccessibilityView>(winui::AutomationProperties::AccessibilityViewProperty()),
            winui::AccessibilityView::Raw);
  // Two filler words, each a cell of its greyed word and the strike over it.
  ASSERT_EQ(sentence->visualChildren().size(), 2u);
  const std::u16string text = sentence->text();
  // Each embedded cell takes one placeholder character, U+FFFC, in the text. Searching onward from
  // the last one found pairs the first cell with the first placeholder and the second with the
  // second.
  std::size_t from = 0;
  for (const auto& cell : sentence->visualChildren()) {
    auto grid = std::dynamic_pointer_cast<winui::Grid>(cell);
    ASSERT_TRUE(grid);
    auto word = std::dynamic_pointer_cast<winui::TextBlock>(grid->children().at(0));
    ASSERT_TRUE(word);
    // The baseline of the line the cell's box lies on (the sentence wraps).
    const std::size_t at = text.find(u'\uFFFC', from);
    ASSERT_NE(at, std::u16string::npos);
    from = at + 1;
    const auto box = sentence->characterRect(at, winui::LogicalDirection::Forward);
    // Looks up the wrapped line by the height of the placeholder's box, since the two words may
    // lie on different lines.
    const auto line = sentence->textLayout().lineAt(box.y);
    ASSERT_TRUE(line);
    const double baseline =
        winui::transformPoint(*sentence, nullptr, {0, sentence->textLayout().lineBaseline(*line)}).y;
    // Both baselines are compared in window coordinates, as the word and the sentence measure from
    // different origins. Half a unit of difference is allowed.
    EXPECT_NEAR(winui::transformPoint(*word, nullptr, {0, word->baselineOffset()}).y, baseline, 0.5) << *line;
  }
}

TEST_F(HomeViewTest, TheCarouselWrapsAroundAndPausesWhileHovered) {
  make();
  view->setActive({.pageShown = true, .windowActive = true});
  winui::UISettings::setAnimationsEnabled(false);
  // From index 0 a step back goes to 2, the last of three, and the next step forward returns to 0.
  view->parts().previousTipButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->carouselIndex(), 2u) << "previous from the first tip shows the last";
  view->parts().nextTipButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(view->carouselIndex(), 0u);
  EXPECT_FALSE(view->carouselTimer().isRunning()) << "no advance with animations off";
  winui::UISettings::setAnimationsEnabled(true);
  // The page is made inactive and active again after the setting changes, and the timer is checked
  // after that, when the page has decided anew whether to run it.
  view->setActive({.pageShown = false, .windowActive = true});
  view->setActive({.pageShown = true, .windowActive = true});
  EXPECT_TRUE(view->carouselTimer().isRunning());
  window->xamlRoot()->updateLayout();
  const auto& host = *view->parts().carouselHost;
  // The point lies inside the tips' host, 20 from its left and 100 from its top, and is turned
  // into window coordinates.
  winui::pointerMoved(*window->xamlRoot(), winui::transformPoint(host, nullptr, {20, 100}));
  EXPECT_FALSE(view->carouselTimer().isRunning()) << "the pointer over the tips holds them";
  winui::pointerLeftWindow(*window->xamlRoot());
  EXPECT_TRUE(view->carouselTimer().isRunning());
  // The step falls at ten seconds; the extra second gives its slide time to finish.
  ui.queue().advanceBy(10s);
  ui.queue().advanceBy(1s);
  EXPECT_EQ(view->carouselIndex(), 1u);
}

// The page built again while the pointer rests on the tips (it was put out of sight and shown
// with no move between) is told the pointer is there: the tips stay held, on the tip they showed.
TEST_F(HomeViewTest, TipsBuiltAgainUnderTheRestingPointerStayHeld) {
  make();
  view->setActive({.pageShown = true, .windowActive = true});
  auto& xamlRoot = *window->xamlRoot();
  xamlRoot.updateLayout();
  // The pointer is moved once and stays there. No further move is sent before the rebuild, so the
  // new tips can learn of it only from the layout pass.
  winui::pointerMoved(xamlRoot, winui::transformPoint(*view->parts().carouselHost, nullptr, {20, 100}));
  ASSERT_FALSE(view->carouselTimer().isRunning()) << "the pointer over the tips holds them";
  const auto tip = view->carouselIndex();
  // Weak, so that it can prove the old host was destroyed. If the old tips had merely been kept,
  // the rest of the test would show nothing about new ones.
  const std::weak_ptr<winui::Grid> first = view->parts().carouselHost;

  view->setShown(false);
  view->setShown(true);
  ui.queue().runUntilIdle();
  ASSERT_TRUE(first.expired()) << "the tips were built again";
  xamlRoot.updateLayout();  // the drawing that shows the page again
  EXPECT_FALSE(view->carouselTimer().isRunning()) << "the pointer still rests on the tips";
  // Eleven seconds is longer than one step, so a timer that wrongly ran would have moved the tip.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(11s));
  EXPECT_EQ(view->carouselIndex(), tip);

  winui::pointerLeftWindow(xamlRoot);
  EXPECT_TRUE(view->carouselTimer().isRunning()) << "the pointer gone, they step again";
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(11s));
  // One step in eleven seconds shows that the hold ended with the pointer and that the tips went
  // on from where they were.
  EXPECT_EQ(view->carouselIndex(), tip + 1);
}

// The texts drawn inside the slide shown now, in tree order.
std::vector<std::u16string> slideTexts(const winui::UIElement& element) {
  std::vector<std::u16string> texts;
  // Empty blocks are skipped and the element comes before its children, so the list reads in tree
  // order. A slide without text gives an empty list.
  if (auto text = dynamic_cast<const winui::TextBlock*>(&element); text && !text->text().empty()) {
    texts.push_back(text->text());
  }
  for (const auto& child : element.visualChildren()) {
    for (auto& inner : slideTexts(*child)) texts.push_back(std::move(inner));
  }
  return texts;
}

TEST_F(HomeViewTest, TheEditTipDrawsItsLanguagesOnlyInHighContrastWhereThePictureIsLeftOut) {
  struct Case {
    bool highContrast;
    std::vector<std::u16string> texts;
  };
  // In the standard look the picture shows the languages, so just two texts are drawn. In high
  // contrast the texts stand in for it, and in another order, which the comparison also checks.
  const Case cases[] = {
      {false, {u"Home_TipEditCommandExample", u"Home_TipEditWithYourVoice"}},
      {true,
       {u"Home_TipEditWithYourVoice", u"EN", u"see you tomorrow", u"ES", u"nos vemos ma\u00F1ana",
        u"Home_TipEditCommandExample"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.highContrast ? "high contrast" : "standard");
    // Set before the page is made, so the slide is built for the wanted look from the start.
    ui.app().setHighContrast(c.highContrast);
    ui.queue().runUntilIdle();
    make();
    winui::UISettings::setAnimationsEnabled(false);
    // One step back from the first tip wraps to the third, the edit tip.
    view->parts().previousTipButton->invoke();
    ui.queue().runUntilIdle();
    ASSERT_EQ(view->carouselIndex(), 2u);
    window->xamlRoot()->updateLayout();
    // The lists are compared whole, so an extra text or a changed order fails as much as a missing
    // one.
    EXPECT_EQ(slideTexts(*view->parts().carouselSlideHost), c.texts);
    view->close();
    winui::UISettings::setAnimationsEnabled(true);
  }
  // Returns the application to the standard look after the last case, which turned high contrast
  // on.
  ui.app().setHighContrast(false);
}

TEST_F(HomeViewTest, HeatMapCellsAreDrawnInTheirLevelsColours) {
  make();
  answerSummary();
  const auto& cells = view->parts().heatmapCells;
  // The same script that answered the page is built again, so the test can look up which cell has
  // a given level.
  const auto summary = homepagetest::scriptedSummary(kTodayDays, &homeDayKey);
  struct Case {
    winui::ElementTheme theme;
    std::int32_t level;
    std::uint32_t colour;
  };
  // Colours are written with alpha first, so 0xFF at the front means fully opaque. The lowest and
  // the highest level are checked in each theme.
  const Case cases[] = {{winui::ElementTheme::Light, 0, 0xFFE2E8EA},
                        {winui::ElementTheme::Light, 4, 0xFF1B1F24},
                        {winui::ElementTheme::Dark, 0, 0xFF424242},
                        {winui::ElementTheme::Dark, 4, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.theme) * 10 + c.level);
    // The theme is changed on the living page: the same cells must take the other theme's colours
    // without being made again.
    ui.app().setRequestedTheme(c.theme == winui::ElementTheme::Dark ? winui::ApplicationTheme::Dark
                                                                    : winui::ApplicationTheme::Light);
    ui.queue().runUntilIdle();
    std::size_t index = 0;
    while (index < summary.heatmap.size() && summary.heatmap[index].level != c.level) ++index;
    // When no day has the wanted level, the search ends at the size of the list and this stops the
    // test before a cell is read out of range.
    ASSERT_LT(index, cells.size());
    // Layout works in units and the image in pixels, so at scale 2 a centre at 10 is read from
    // pixel 20.
    for (double scale : {1.0, 2.0}) {
      const auto image = winui::renderToImage(*window->xamlRoot(), {scale});
      const auto centre = winui::transformPoint(*cells[index], nullptr,
                                                {cells[index]->actualWidth() / 2, cells[index]->actualHeight() / 2});
      // The centre is read because a cell's edge may be blended with what lies behind it.
      EXPECT_EQ(image.pixel(static_cast<int>(centre.x * scale), static_cast<int>(centre.y * scale)), c.colour);
    }
  }
}

TEST_F(HomeViewTest, LoadingPlaceholdersPulseOnlyWithAnimationsOn) {
  for (bool animations : {true, false}) {
    SCOPED_TRACE(animations);
    winui::UISettings::setAnimationsEnabled(animations);
    make();
    const auto placeholder = view->parts().timeSaved.placeholder;
    ASSERT_TRUE(placeholder);
    ui.queue().advanceBy(700ms);
    // After 700 ms the pulse is at its lowest, 0.45; another 700 ms brings it back to 1. With
    // animations off it stays at 1 both times.
    EXPECT_NEAR(placeholder->opacity(), animations ? 0.45 : 1.0, 1e-6);
    ui.queue().advanceBy(700ms);
    EXPECT_NEAR(placeholder->opacity(), 1.0, 1e-6) << "back up, and on again";
    view->close();
    // Removes the closed page from the window, so the next turn starts with an empty one.
    root->children().clear();
    ui.queue().runUntilIdle();
  }
  // The setting is static and not tied to this page, so it is turned on again after the case that
  // switched it off.
  winui::UISettings::setAnimationsEnabled(true);
}

TEST_F(HomeViewTest, TheWaysOutOfThePageGoThroughItsModel) {
  make();
  view->parts().viewAllHistoryLink->invoke();
  view->parts().hotkeyCardButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_EQ(historyOpenings, 1);
  EXPECT_EQ(settingsOpenings, 1);
  // Closing releases the model, through which both ways out were just taken.
  view->close();
  EXPECT_FALSE(view->model());
}

TEST_F(HomeViewTest, AFirstBuildThatFailsHalfWayIsBuiltAgainFromAnEmptyPage) {
  // A broken theme value (a brush where the carousel's corner radius belongs) stops the build
  // after the title, the card grid and the hotkey card were already in the page.
  ui.app().resources()->insert(u"MqCarouselRadius",
                               std::make_shared<winui::SolidColorBrush>(winui::Color{255, 0, 0, 0}));
  make();
  // Reading the failures also clears them, so the check after the second build sees nothing left
  // from the first.
  EXPECT_FALSE(winui::takeHandlerFailures().empty()) << "the failed build is told, not thrown out of create";
  // Shows that the failure really came in the middle. A build that stopped before adding anything
  // would not test the clearing of a half-built page.
  ASSERT_FALSE(view->parts().pagePanel->children().size() == 0) << "the fixture stops half way";
  ui.app().resources()->remove(u"MqCarouselRadius");
  // Called directly with the model's present state. The state did not change, so no update of its
  // own would bring a second render.
  view->render(view->model()->uiState());
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
  const auto& p = view->parts();
  ASSERT_EQ(p.pagePanel->children().size(), 3u) << "title, cards, recent section: once each";
  EXPECT_EQ(p.metricsGrid->children().size(), 5u);
  // Seven bars and two columns, not more: a rebuild that added to what the first attempt left
  // would count some of them twice.
  EXPECT_EQ(p.weekBars.size(), 7u);
  EXPECT_EQ(p.platformSplitBar->columnDefinitions().size(), 2u);
  EXPECT_EQ(view->recentRowIds().size(), 3u);
  ASSERT_TRUE(p.hotkeyCardButton);
  // The rebuilt cards must also be the ones that later updates write to.
  answerSummary();
  EXPECT_EQ(p.words.valueRun->text(), u"48,250");
}

// Checks that an endless animation does not keep a hidden window awake. The page is not set
// active, so its refresh timer is not running and adds nothing to the count.
TEST_F(HomeViewTest, TheLoadingPulseWakesNothingWhileTheWindowIsInTheTray) {
  make();
  ASSERT_TRUE(view->parts().timeSaved.placeholder);
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(1s));
  window->appWindow().hide();
  // Gives work that was already under way when the window hid a moment to finish, so it does not
  // count below.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(100ms));
  // The result is the amount of work the queue ran in that minute. Zero means that nothing woke at
  // all, which is stricter than an unchanged picture.
  EXPECT_EQ(ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(60s)), 0u);
  window->appWindow().show();
  EXPECT_GT(ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(1s)), 0u) << "it pulses again once shown";
}

TEST_F(HomeViewTest, APageAtRestIsNeitherLaidOutNorDrawnAgain) {
  // Once the summary arrived nothing on the page moves until the carousel's next step: a drawing
  // and the accessibility walk after it must leave nothing behind that asks for another one.
  make();
  answerSummary();
  // One second lets what the arriving summary set in motion come to rest before the baseline is
  // taken.
  ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(1s));
  winui::renderToImage(*window->xamlRoot(), {1.0});
  // Both counters rise when something asks for a layout or a drawing. They are read after a first
  // full rendering, so the frames below must find nothing left to do.
  const auto layout = winui::layoutRevision();
  const auto visual = winui::visualRevision();
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(100ms));
    winui::renderToImage(*window->xamlRoot(), {1.0});
    EXPECT_EQ(winui::layoutRevision(), layout);
    EXPECT_EQ(winui::visualRevision(), visual);
  }
}

TEST_F(HomeViewTest, TheCarouselsSlideMovesOnlyTheDrawing) {
  // The tips slide by their transforms' offsets and show or hide by their opacities: a step,
  // whether the timer's or an arrow's, and each frame of its slide are drawn without laying the
  // window out, and the arrows stay the same buttons, the clicked one keeping the focus.
  make();
  answerSummary();
  view->setActive({.pageShown = true, .windowActive = true});
  winui::renderToImage(*window->xamlRoot(), {1.0});
  // The arrows are copied, so the checks in the loop compare with the very buttons the page
  // started with.
  const auto previous = view->parts().previousTipButton;
  const auto next = view->parts().nextTipButton;
  ASSERT_TRUE(previous && next);
  // One way of stepping and the slide it must lead to. The cases run on one page and build on each
  // other, going from slide 0 to 1, then 2, then back to 0.
  struct Case {
    const char* how;
    bool byKeyboard;  // the next arrow focused from the keyboard first (which holds the timer)
    std::function<void()> step;
    std::size_t shown;
  };
  const Case cases[] = {
      {"the timer's advance", false, [&] { ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(10s)); },
       1},
      {"the next arrow", true, [&] { next->invoke(); }, 2},
      {"the next arrow, round to the first", true, [&] { next->invoke(); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    if (c.byKeyboard) {
      ASSERT_TRUE(next->focus(winui::FocusState::Keyboard));
      // The focus may change what is drawn around the arrow. That is rendered before the layout
      // counter is read, so the count covers the step alone.
      winui::renderToImage(*window->xamlRoot(), {1.0});
    }
    // Read before the step, so a layout asked for by the step itself counts as much as one asked
    // for by a later frame.
    const auto layout = winui::layoutRevision();
    c.step();
    int drawings = 0;
    // Thirty frames of 17 ms make 510 ms, in which the slide must both move and come to rest.
    for (int frame = 0; frame < 30; ++frame) {
      const auto visual = winui::visualRevision();
      ui.queue().advanceBy(std::chrono::duration_cast<winui::TimeSpan>(std::chrono::milliseconds(17)));
      // Compared before the rendering, so it tells whether the passing time alone changed the
      // picture.
      if (winui::visualRevision() != visual) ++drawings;
      winui::renderToImage(*window->xamlRoot(), {1.0});
    }
    EXPECT_GT(drawings, 5) << "the slide is drawn frame by frame";
    EXPECT_EQ(winui::layoutRevision(), layout) << "the step laid the window out";
    ASSERT_EQ(view->carouselIndex(), c.shown);
    const auto& p = view->parts();
    ASSERT_EQ(p.carouselSlides.size(), 3u);
    EXPECT_EQ(p.carouselSlideHost, p.carouselSlides[c.shown]);
    // At rest exactly one slide is visible, and all of them, the hidden ones too, are back at
    // offset 0, ready for the next step.
    for (std::size_t n = 0; n < p.carouselSlides.size(); ++n) {
      EXPECT_EQ(p.carouselSlides[n]->opacity(), n == c.shown ? 1.0 : 0.0) << n;
      EXPECT_EQ(p.carouselSlideShifts[n]->get<double>(winui::TranslateTransform::XProperty()), 0.0)
          << n << ": the slide did not come back to its place";
    }
    // The host speaks for the slide, so its name must follow each step.
    EXPECT_EQ(winui::AutomationProperties::getName(*p.carouselHost),
              view->model()->uiState().carouselSlides[c.shown].accessibleText);
    EXPECT_EQ(p.previousTipButton, previous);
    EXPECT_EQ(p.nextTipButton, next);
    if (c.byKeyboard) {
      // The focus is still shown as a keyboard focus, so someone who steps with the keys can press
      // the same arrow again.
      EXPECT_EQ(next->focusState(), winui::FocusState::Keyboard);
    }
  }
}

}  // namespace

}  // namespace murmurquill
