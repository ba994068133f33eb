/*
 * Checks how the Home view model turns its services' data into one UI state, and which service
 * calls its actions lead to. The fixture sets a fixed time and three history entries; a test then
 * calls `make`, which already starts the first summary read, answers that read or leaves it
 * pending, acts, and looks at `uiState()`. Whatever should count from the start, such as the clock
 * or other entries, is set before `make`. Outside the thread test everything runs on the test's
 * own thread, so a result can be checked right after the call that causes it.
 */
#include "ViewModels/Home/HomeViewModel.h"

#include <date/date.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/Recordings/RecordingRowsPageModel.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using hometest::historyEntry;
using namespace std::chrono_literals;

// 2026-03-10T15:30:00Z, a Tuesday.
constexpr std::int64_t kNowMs = 1773156600000;
// Whole days since the Unix epoch: the division drops the 15:30 of the day and gives 20522.
constexpr std::int64_t kTodayDays = kNowMs / 86'400'000;

// Counts backwards from today: `dayKey(0)` is 2026-03-10 and `dayKey(181)` is 2025-09-10.
std::string dayKey(std::int64_t daysBack) { return homeDayKey(kTodayDays - daysBack); }

// Keeps each published state, so a test can tell by the count whether a rebuild was published or
// found equal. It needs the lock because the inline executor delivers on whichever thread posted.
class StateRecorder final : public IHomeUiStateObserver {
 public:
  void onHomeUiStateChanged(const HomeUiState& state) override {
    std::lock_guard lock(mutex);
    states.push_back(state);
  }
  std::size_t count() const {
    std::lock_guard lock(mutex);
    return states.size();
  }
  HomeUiState last() const {
    std::lock_guard lock(mutex);
    return states.back();
  }
  mutable std::mutex mutex;
  std::vector<HomeUiState> states;
};

// An entry with all that feedback, playback and retry ask for; tests take one thing away to see
// the action refused. Times are in units of 100 nanoseconds: an age of 10 seconds gives
// (1773156600 - 10) * 10,000,000 = 17731565900000000. A greater age means an older entry.
HistoryItem knownEntry(std::string id, std::int64_t ageSeconds, std::int64_t serverId) {
  auto item = historyEntry(std::move(id), u"words", (kNowMs / 1000 - ageSeconds) * 10'000'000);
  item.serverEntryId = serverId;
  item.audioAvailable = true;
  item.recordingArtifactId = "rec";
  return item;
}

class HomeViewModelTest : public ::testing::Test {
 protected:
  HomeViewModelTest() : clockOverride_(clock) {
    clock.setSystemTimeMs(kNowMs);
    // Ages of 10, 20 and 30 seconds put the rows in the order a, b, c, which the tests rely on
    // when they index rows.
    history.setEntries({knownEntry("a", 10, 1), knownEntry("b", 20, 2), knownEntry("c", 30, 3)});
    history.events = &events;
    session = HomeDataSession::create(summaries, history);
  }

  // Separate from the constructor so that a test can first change what the model will read. A
  // second call replaces both the model and the connection. Without playback the model gets a null
  // pointer for that service.
  std::shared_ptr<HomeViewModel> make(bool withPlayback = true) {
    model = HomeViewModel::create({*session, history, mutations, retry, dictation, hotkeys, text, localizer, languages,
                                   withPlayback ? &playback : nullptr},
                                  uiExecutor);
    connection = model->addObserver(recorder);
    return model;
  }

  // Fields not given here keep their defaults; a test adds sources, time saved or streak itself.
  static HomeSummary summaryWith(std::vector<HomeHeatmapDay> heatmap, std::int64_t totalWords = 1000) {
    HomeSummary summary;
    summary.totalWords = totalWords;
    summary.heatmap = std::move(heatmap);
    return summary;
  }

  hometest::InlineUiExecutor uiExecutor;
  platform::ManualClock clock;
  // Declared after `clock`, which it refers to, so the clock is built before the override and
  // destroyed after it.
  platform::ScopedClockOverride clockOverride_;
  // Fixes number grouping, date texts and the start of a day, so that "1,500" or "March 10" come
  // out the same on each machine.
  platform::ScopedLocaleOverride locale_{{.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = {}}};
  std::vector<std::string> events;
  hometest::ScriptedHomeSummaryService summaries;
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeHotkeys hotkeys;
  hometest::FakeTextInjection text;
  hometest::FakePlayback playback;
  // Expected values such as "Home_HoursUnit" are text keys: they check which text was chosen, not
  // its wording.
  recordingstest::TemplateLocalizer localizer;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  // The session, the model and the connection come after the services they use, so they are
  // destroyed first and never outlive a fake they refer to.
  std::shared_ptr<HomeDataSession> session;
  std::shared_ptr<HomeViewModel> model;
  std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
  ObserverConnection connection;
};

// The state.

TEST_F(HomeViewModelTest, WithoutASummaryTheCardsWaitAndTheLocalRowsShow) {
  make();
  // The 182 days fill 26 columns of 7 rows. The list has a single element, so creating the model
  // asks just once.
  EXPECT_EQ(summaries.days(), (std::vector<std::int32_t>{182})) << "the page's data is asked for at once";
  const auto state = model->uiState();
  EXPECT_TRUE(state.metricsLoading);
  EXPECT_EQ(state.titleProductName, u"Murmur Quill");
  EXPECT_TRUE(state.timeSaved.hoursText.empty());
  EXPECT_TRUE(state.words.totalWordsText.empty());
  EXPECT_TRUE(state.words.desktopPercentText.empty());
  EXPECT_EQ(state.words.desktopShare, 0);
  EXPECT_EQ(state.streak.accessibleText, u"Streak 0 days");
  // The grid has its full size before any data arrives. Its cells have no day key and no text yet,
  // unlike a day known to have no words, which says "0 words".
  ASSERT_EQ(state.streak.cells.size(), 182u);
  for (const auto& cell : state.streak.cells) {
    EXPECT_EQ(cell.level, 0);
    EXPECT_TRUE(cell.dayKey.empty());
    EXPECT_TRUE(cell.wordsText.empty());
  }
  EXPECT_EQ(state.timeSaved.lastSevenDaysWords, (std::array<std::int64_t, 7>{}));
  ASSERT_EQ(state.recent.rows.size(), 3u);
  EXPECT_EQ(state.recent.rows[0].entryId, "a");
  ASSERT_EQ(state.carouselSlides.size(), 3u);
  EXPECT_EQ(state.carouselSlides[2].editResultText, u"nos vemos ma\u00F1ana");
  EXPECT_EQ(state.carouselSlides[1].fillerSegments.size(), 4u);
  EXPECT_TRUE(state.carouselSlides[1].fillerSegments[0].isFiller);
  EXPECT_FALSE(state.carouselSlides[1].fillerSegments[1].isFiller);
}

TEST_F(HomeViewModelTest, TotalsSharesAndWorkdaysFollowTheSummary) {
  make();
  struct Case {
    double seconds;
    std::u16string hours;
    std::u16string workdays;
  };
  // A workday is 8 hours: 4.0 hours are 0.5 and show 1, 12.0 are 1.5 and show 2, 12.5 are 1.5625
  // and show 2, while zero stays 0.
  const Case cases[] = {
      {28800, u"8.0", u"1 workday"}, {14400, u"4.0", u"1 workday"},   {43200, u"12.0", u"2 workdays"},
      {0, u"0.0", u"0 workdays"},    {45000, u"12.5", u"2 workdays"},
  };
  // Grows with each round, so no two summaries are equal; the fifth and last round uses 12349, the
  // total checked after the loop.
  std::int64_t words = 12345;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    auto summary = summaryWith({}, words++);
    summary.timeSavedSeconds = c.seconds;
    // Windows and MacOS make up the desktop count, 6000 + 173 = 6173, and ios the mobile count,
    // 2000. The 4000 words from the web belong to neither side.
    summary.sources = {{"Windows", 1, 6000, 0}, {"MacOS", 1, 173, 0}, {"ios", 1, 2000, 0}, {"web", 1, 4000, 0}};
    summary.currentStreakDays = 1500;
    model->refreshHomeData();
    session->reload();
    ASSERT_TRUE(summaries.succeed(summary));
    const auto state = model->uiState();
    EXPECT_FALSE(state.metricsLoading);
    EXPECT_EQ(state.timeSaved.hoursText, c.hours);
    EXPECT_EQ(state.timeSaved.hoursUnit, u"Home_HoursUnit");
    EXPECT_EQ(state.timeSaved.workdaysText, c.workdays);
    EXPECT_EQ(state.words.desktopPercentText, u"50%");  // 6173 of about 12345
    EXPECT_EQ(state.words.mobilePercentText, u"16%");
    // The percentages are parts of all words, but the share compares the two sides only: 6173 /
    // (6173 + 2000), about 0.755.
    EXPECT_DOUBLE_EQ(state.words.desktopShare, 6173.0 / 8173.0);
    EXPECT_EQ(state.streak.accessibleText, u"Streak 1,500 days");
  }
  EXPECT_EQ(model->uiState().words.totalWordsText, u"12,349");
}

TEST_F(HomeViewModelTest, NoWordsGiveZeroPercentAndNoShare) {
  make();
  // A total of zero must not be divided by. The cards then show "0%", whereas before any summary
  // their texts are empty.
  ASSERT_TRUE(summaries.succeed(summaryWith({}, 0)));
  const auto state = model->uiState();
  EXPECT_EQ(state.words.desktopPercentText, u"0%");
  EXPECT_EQ(state.words.mobilePercentText, u"0%");
  EXPECT_EQ(state.words.desktopShare, 0);
}

TEST_F(HomeViewModelTest, SourceCountsPastTheIntegerRangeStayAtItsEnd) {
  make();
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  auto summary = summaryWith({}, most);
  // Two sources on each side already exceed the 64-bit range when added. Each sum stops at the
  // maximum, which equals the total and gives 100%, and two equal sides give a share of 0.5.
  summary.sources = {{"Windows", 1, most, 0}, {"MacOS", 1, most, 0}, {"ios", 1, most, 0}, {"android", 1, most, 0}};
  ASSERT_TRUE(summaries.succeed(summary));
  const auto state = model->uiState();
  EXPECT_EQ(state.words.desktopPercentText, u"100%");
  EXPECT_EQ(state.words.mobilePercentText, u"100%");
  EXPECT_DOUBLE_EQ(state.words.desktopShare, 0.5);
}

TEST_F(HomeViewModelTest, HeatMapEndsTodayInTheLastCellAndLabelsItsRowsAndMonths) {
  make();
  // The days are out of order on purpose, and the one 200 days back lies before the first cell, so
  // it must not appear. The cell index is 181 minus the days back, the column is the index divided
  // by 7 and the row is the remainder: today is 181, so column 25 and row 6.
  ASSERT_TRUE(summaries.succeed(summaryWith(
      {{dayKey(0), 7, 9}, {dayKey(3), 0, 0}, {dayKey(181), 2, 2}, {dayKey(6), 30, 3}, {dayKey(200), 5, 4}})));
  const auto& cells = model->uiState().streak.cells;
  ASSERT_EQ(cells.size(), 182u);
  const auto& today = cells.back();
  EXPECT_EQ(today.column, 25);
  EXPECT_EQ(today.row, 6);
  EXPECT_EQ(today.dayKey, "2026-03-10");
  EXPECT_EQ(today.level, 4) << "clamped";
  EXPECT_EQ(today.dateText, u"March 10");
  EXPECT_TRUE(today.wordsText.empty()) << "asked for on hover";
  // Three days back: 181 - 3 = 178.
  EXPECT_EQ(cells[178].wordsText, u"0 words") << "a day without words says so at once";
  EXPECT_EQ(cells[0].dayKey, dayKey(181));
  EXPECT_EQ(cells[0].column, 0);
  EXPECT_EQ(cells[0].row, 0);
  // Oldest day first: the 30 words of six days ago stand at index 0 and today's 7 at index 6. Days
  // the summary lacks count as 0.
  EXPECT_EQ(model->uiState().timeSaved.lastSevenDaysWords, (std::array<std::int64_t, 7>{30, 0, 0, 0, 0, 0, 7}));

  // 181 days before 2026-03-10 is 2025-09-10: the first cell names September, and every first of
  // a month names its month.
  EXPECT_EQ(cells[0].monthLabel, u"Home_MonthSeptemberShort");
  int labelled = 0;
  // Starts at 1 because the first cell is labelled whatever its date, here the 10th of September;
  // the others are labelled only on the first of a month.
  for (std::size_t i = 1; i < cells.size(); ++i) {
    if (!cells[i].monthLabel.empty()) ++labelled;
  }
  EXPECT_EQ(labelled, 6);                                     // October to March
  EXPECT_EQ(cells[172].monthLabel, u"Home_MonthMarchShort");  // 2026-03-01

  // Rows 1, 3 and 5 carry the weekdays they hold: today (row 6) is a Tuesday, so row 1 holds
  // Thursdays, row 3 Saturdays and row 5 Mondays.
  const auto& labels = model->uiState().streak.rowLabels;
  EXPECT_EQ(labels[1], u"Home_ThursdayShort");
  EXPECT_EQ(labels[3], u"Home_SaturdayShort");
  EXPECT_EQ(labels[5], u"Home_MondayShort");
  EXPECT_TRUE(labels[0].empty());
}

TEST_F(HomeViewModelTest, TheFirstOfAMonthTodayLabelsTheLastCell) {
  // Set before `make`, and no summary is answered: the month labels come from the clock alone,
  // while the day keys wait for a summary.
  clock.setSystemTimeMs(1772366400000);  // 2026-03-01T12:00Z
  make();
  EXPECT_EQ(model->uiState().streak.cells.back().monthLabel, u"Home_MonthMarchShort");
}

TEST_F(HomeViewModelTest, RowsAreTheTenNewestWithoutDeletesInFlight) {
  std::vector<HistoryItem> entries;
  // The ages run from 100 down to 90 seconds, so n10 is the newest but the last in the list. The
  // expectations show that the first ten of the list are kept and only then sorted: n10 is cut and
  // n9 leads.
  for (int i = 0; i < 11; ++i) entries.push_back(knownEntry("n" + std::to_string(i), 100 - i, i + 1));
  history.publish(entries, HistoryUpdateReason::reloaded);
  make();
  auto rows = model->uiState().recent.rows;
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows[0].entryId, "n9") << "sorted newest first by creation time";
  EXPECT_EQ(rows[9].entryId, "n0");

  // The delete is not answered, so n9 is only hidden. Hiding comes after the cut to ten, so n10
  // does not move up to fill the place.
  model->deleteEntry("n9");
  rows = model->uiState().recent.rows;
  ASSERT_EQ(rows.size(), 9u) << "the session keeps ten; one of them is hidden";
  EXPECT_EQ(rows[0].entryId, "n8");
}

TEST_F(HomeViewModelTest, AnUnchangedRebuildPublishesNothing) {
  make();
  // Creation may publish states of its own, so only the difference from here on counts. The three
  // signals below lead to a state equal to the last one, which is not sent again.
  const auto before = recorder->count();
  dictation.notify();
  playback.notify();
  hotkeys.notify(RecordingHotkeyEventKind::configurationChanged);
  EXPECT_EQ(recorder->count(), before);
  // The flag has no observers of its own; the change is seen only when the next signal makes the
  // model rebuild.
  retry.busy = true;
  dictation.notify();
  EXPECT_EQ(recorder->count(), before + 1) << "the rows read the controller's busy flag";
}

TEST_F(HomeViewModelTest, OnlyConfigurationEventsReadTheHotkeysAgain) {
  make();
  EXPECT_FALSE(model->uiState().hotkeys.hasShortcut);
  hotkeys.setShortcut(u"Ctrl + Space");
  // Taken after `make`, which reads the configuration itself. The shortcut has changed by now, but
  // without an event the model still shows none.
  const int reads = hotkeys.reads;
  for (const auto kind : {RecordingHotkeyEventKind::assistedInputFocusChanged,
                          RecordingHotkeyEventKind::primaryInputChanged, RecordingHotkeyEventKind::inputsReleased}) {
    hotkeys.notify(kind);
  }
  EXPECT_EQ(hotkeys.reads, reads);
  EXPECT_FALSE(model->uiState().hotkeys.hasShortcut);
  hotkeys.notify(RecordingHotkeyEventKind::configurationChanged);
  const auto card = model->uiState().hotkeys;
  EXPECT_TRUE(card.hasShortcut);
  EXPECT_EQ(card.dictationShortcutText, u"Ctrl + Space");
  EXPECT_EQ(card.handsFreeShortcutText, u"Ctrl + Space");
  EXPECT_EQ(card.accessibleText, u"Hold Ctrl + Space");
}

TEST_F(HomeViewModelTest, TheHotkeyCardNamesTheShortcutAsTheSettingsDoInTheUsersLanguage) {
  // Set before `make`, so the model sees these texts from its first build; {0} is the place of the
  // key name or button number.
  localizer.texts["Hotkey_RightFormat"] = u"{0} droite";
  localizer.texts["Hotkey_MouseNumber"] = u"Bouton {0}";
  localizer.texts["Hotkey_Space"] = u"Espace";
  struct Case {
    std::vector<RecordingShortcutInput> inputs;
    std::u16string serviceLabel;  // what the hotkey service shows, in English key names
    std::u16string expected;
  };
  // In these cases a right-hand key alone takes the long format, "Alt droite", but within a
  // combination the short arrow. Space takes its localized name. S has none, since the keyboard
  // layout names it, so its name comes from the service's label. The mouse button is named by its
  // number even though the service gives an empty label.
  const Case cases[] = {
      {{{scanCodeAlt, 1, 0}}, u"Right Alt", u"Alt droite"},
      {{{0, 0, 4}}, u"", u"Bouton 4"},  // a mouse button has no label of its own
      {{{scanCodeControl, 1, 0}, {0x39, 0, 0}}, u"Right Ctrl + Space", u"Ctrl\u2192 + Espace"},
      {{{scanCodeLeftWindows, 1, 0}, {0x1F, 0, 0}}, u"Windows + S", u"\u229E + S"},
  };
  make();
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::utf16ToUtf8(c.expected).value_or(""));
    hotkeys.setShortcut(RecordingShortcut{c.inputs}, c.serviceLabel);
    hotkeys.notify(RecordingHotkeyEventKind::configurationChanged);
    const auto card = model->uiState().hotkeys;
    EXPECT_TRUE(card.hasShortcut);
    EXPECT_EQ(card.dictationShortcutText, c.expected);
    EXPECT_EQ(card.handsFreeShortcutText, c.expected);
    EXPECT_EQ(card.accessibleText, u"Hold " + c.expected);
  }
}

// Day word counts.

TEST_F(HomeViewModelTest, HoveringFetchesEachDayOnceAndQueuesTheNext) {
  make();
  ASSERT_TRUE(summaries.succeed(summaryWith({{dayKey(0), 4, 1}, {dayKey(1), 0, 0}, {dayKey(2), 3, 1}})));
  // Only differences from this count matter: the read started by `make` is already in it.
  const auto before = summaries.days().size();
  model->hoverDay(dayKey(1));
  model->hoverDay(dayKey(50));
  EXPECT_EQ(summaries.days().size(), before) << "no words, or a day the summary lacks: nothing to ask";

  model->hoverDay(dayKey(0));
  model->hoverDay(dayKey(0));
  EXPECT_EQ(summaries.days().size(), before + 1) << "the same day in flight is not asked twice";
  model->hoverDay(dayKey(2));
  EXPECT_EQ(summaries.days().size(), before + 1) << "the second day waits for the first";
  // A day's count is asked for as a summary too. The main heat map said 4 words for today and this
  // answer says 1, so the text below proves that the day's own answer is shown.
  HomeSummary today = summaryWith({{dayKey(0), 1, 1}}, 1);
  ASSERT_TRUE(summaries.succeed(today));
  EXPECT_EQ(model->uiState().streak.cells.back().wordsText, u"1 word");
  EXPECT_EQ(summaries.days().size(), before + 2) << "then the day hovered meanwhile";

  model->hoverDay(dayKey(0));
  EXPECT_EQ(summaries.days().size(), before + 2) << "a known count is not asked again";
}

TEST_F(HomeViewModelTest, AnUnknownCountIsAskedAgainAndBlankWhileAsked) {
  make();
  ASSERT_TRUE(summaries.succeed(summaryWith({{dayKey(0), 4, 1}})));
  model->hoverDay(dayKey(0));
  // A failure is shown in the cell but not kept as a count, so the next hover clears the text and
  // asks again.
  ASSERT_TRUE(summaries.fail(HomeSummaryOutcome::networkFailure));
  EXPECT_EQ(model->uiState().streak.cells.back().wordsText, u"Home_DailyWordsUnavailable");
  model->hoverDay(dayKey(0));
  EXPECT_EQ(summaries.pending(), 1u);
  EXPECT_TRUE(model->uiState().streak.cells.back().wordsText.empty());
}

TEST_F(HomeViewModelTest, ACountFromAnOlderHeatMapIsDropped) {
  make();
  ASSERT_TRUE(summaries.succeed(summaryWith({{dayKey(0), 4, 1}})));
  // The generation numbers the heat map that counts belong to. A count is taken over only if the
  // generation is still the one it was asked under.
  const auto generation = model->uiState().streak.dailyWordsGeneration;
  model->hoverDay(dayKey(0));  // the day's read waits first in line
  session->reload();           // then a summary read
  ASSERT_EQ(summaries.pending(), 2u);
  // The new summary lands first, with another heat map; then the day's count arrives.
  ASSERT_TRUE(summaries.answerAt(1, {summaryWith({{dayKey(0), 5, 1}}), HomeSummaryOutcome::succeeded}));
  EXPECT_EQ(model->uiState().streak.dailyWordsGeneration, generation + 1);
  // Only the day's read is left pending after the summary was answered out of turn, so this
  // answers the day.
  ASSERT_TRUE(summaries.succeed(summaryWith({{dayKey(0), 4, 1}}, 4)));
  EXPECT_TRUE(model->uiState().streak.cells.back().wordsText.empty()) << "an old generation's count is dropped";
  model->hoverDay(dayKey(0));
  EXPECT_EQ(summaries.pending(), 1u) << "and was not cached: hovering asks again";
}

TEST_F(HomeViewModelTest, SummaryChangesKeepOrDropTheCachedCounts) {
  make();
  auto base = summaryWith({{dayKey(0), 4, 1}}, 100);
  ASSERT_TRUE(summaries.succeed(base));
  model->hoverDay(dayKey(0));
  ASSERT_TRUE(summaries.succeed(summaryWith({{dayKey(0), 4, 1}}, 4)));
  EXPECT_EQ(model->uiState().streak.cells.back().wordsText, u"4 words");
  const auto generation = model->uiState().streak.dailyWordsGeneration;

  // Differs only in fields that say nothing about the words of a day, so the generation and the
  // cached count stay.
  auto same = base;
  same.dictationCount = 99;
  same.timeSavedSeconds = 3600;
  session->reload();
  ASSERT_TRUE(summaries.succeed(same));
  EXPECT_EQ(model->uiState().streak.dailyWordsGeneration, generation);
  EXPECT_EQ(model->uiState().streak.cells.back().wordsText, u"4 words");

  // The heat map is unchanged but the total went from 100 to 101. Some day may have gained a word,
  // so the cached counts no longer hold and are dropped.
  auto moreWords = base;
  moreWords.totalWords = 101;
  session->reload();
  ASSERT_TRUE(summaries.succeed(moreWords));
  EXPECT_EQ(model->uiState().streak.dailyWordsGeneration, generation + 1);
  EXPECT_TRUE(model->uiState().streak.cells.back().wordsText.empty());
}

// Row actions.

TEST_F(HomeViewModelTest, ADoubleDeleteSendsOnceAndStopsThePlayingEntryFirst) {
  make();
  HistoryPlaybackState playing;
  // Entry a must be the one playing, as the stop expected below is for the entry being deleted.
  playing.entryId = "a";
  playing.playing = true;
  playing.playableEntryIds = {"a"};
  playback.set(playing);
  playback.events.clear();
  events.clear();
  // The stop must come before the delete request: record both in one place.
  history.events = &playback.events;
  model->deleteEntry("a");
  // The first delete is still unanswered, so this one must neither send another request nor stop
  // playback again.
  model->deleteEntry("a");
  EXPECT_EQ(history.deletes, (std::vector<std::string>{"a"}));
  EXPECT_EQ(playback.events, (std::vector<std::string>{"stop", "delete:a"}));
  EXPECT_EQ(model->uiState().recent.rows.size(), 2u);

  // The fake store still holds a after this, yet two rows remain: a deleted entry stays hidden
  // until the store publishes a list without it.
  history.callbacks[0]->onHistoryMutation({std::nullopt, HistoryMutationStatus::succeeded});
  EXPECT_EQ(model->uiState().recent.rows.size(), 2u);
  // The read started by `make` was never answered and holds back the reload; once it ends, even by
  // failing, the second read goes out.
  ASSERT_TRUE(summaries.fail(HomeSummaryOutcome::networkFailure));
  EXPECT_EQ(summaries.days().size(), 2u) << "a successful delete reloads the totals, after the read in flight";
}

TEST_F(HomeViewModelTest, AFailedDeleteShowsTheRowAgainAndClosesItsDialog) {
  make();
  // Opened before the delete, to show that the row comes back after a failure but its dialog does
  // not.
  model->openFeedback("b");
  ASSERT_TRUE(model->uiState().feedback);
  model->deleteEntry("b");
  EXPECT_EQ(model->uiState().recent.rows.size(), 2u);
  history.callbacks[0]->onHistoryMutation({std::nullopt, HistoryMutationStatus::storeFailed});
  const auto state = model->uiState();
  EXPECT_EQ(state.recent.rows.size(), 3u);
  EXPECT_FALSE(state.feedback);
  EXPECT_EQ(summaries.days().size(), 1u) << "nothing changed, nothing to reload";
}

TEST_F(HomeViewModelTest, CopiesConfirmEachSuccessWithANewValue) {
  make();
  model->copyEntry("a");
  model->copyEntry("a");
  // An id without a row sends no copy request, hence two requests and not three.
  model->copyEntry("missing");
  ASSERT_EQ(text.copies.size(), 2u);
  EXPECT_EQ(text.copies[0].first, u"words");
  // The fake keeps the callback after use, so the same request can be answered first with a
  // failure and then with a success.
  text.copies[0].second->onCopied(false);
  EXPECT_TRUE(model->uiState().recent.rows[0].copyConfirmation.empty()) << "a failed copy changes nothing";
  text.copies[0].second->onCopied(true);
  const auto first = model->uiState().recent.rows[0].copyConfirmation;
  text.copies[1].second->onCopied(true);
  const auto second = model->uiState().recent.rows[0].copyConfirmation;
  EXPECT_FALSE(first.empty());
  // If both successes gave the same value, the second would leave the state unchanged and the page
  // would not hear of it.
  EXPECT_NE(first, second);
}

TEST_F(HomeViewModelTest, RetriesRunOnlyForRetryableEntriesWhileTheControllerIsFree) {
  auto permanent = knownEntry("p", 5, 9);
  permanent.transcriptionStatus = HistoryTranscriptionStatus::failedPermanent;
  auto noRecording = knownEntry("n", 6, 10);
  noRecording.audioAvailable = false;
  // Sorted by age (5, 6 and 10 seconds) the rows are p, n, a, so the retried entry is in row 2.
  history.publish({permanent, noRecording, knownEntry("a", 10, 1)}, HistoryUpdateReason::reloaded);
  make();
  const auto before = recorder->count();
  model->retryEntry("p");
  model->retryEntry("n");
  retry.busy = true;
  model->retryEntry("a");
  EXPECT_TRUE(retry.requests.empty());
  EXPECT_EQ(recorder->count(), before) << "refused retries do not even rebuild";

  retry.busy = false;
  model->retryEntry("a");
  // The controller is free, so what refuses this second call is the model's own note that a is
  // being retried.
  model->retryEntry("a");
  EXPECT_EQ(retry.requests, (std::vector<std::string>{"a"}));
  EXPECT_TRUE(model->uiState().recent.rows[2].retryAction.busy);
  retry.finish(0, HistoryRetryError::retryFailed);
  EXPECT_FALSE(model->uiState().recent.rows[2].retryAction.busy);
  EXPECT_EQ(summaries.days().size(), 1u) << "a failed retry reloads nothing";
}

TEST_F(HomeViewModelTest, PlaybackTogglesGoToThePlaybackService) {
  make();
  model->togglePlayback("a");
  EXPECT_EQ(playback.toggled, (std::vector<std::string>{"a"}));
  // Builds a second model without a playback service. Its delete must still reach the store, with
  // the step that stops playback left out.
  make(false);
  model->togglePlayback("a");  // no playback service: nothing to do
  model->deleteEntry("a");
  EXPECT_EQ(history.deletes.size(), 1u);
}

TEST_F(HomeViewModelTest, TheRowsActionsReachTheModelWhileItLives) {
  make();
  // The actions hold the model weakly, so rows that keep them do not keep the model alive.
  const auto actions = recordingViewActions(std::weak_ptr<HomeViewModel>(model));
  actions.togglePlayback("a");
  actions.openFeedback("b");
  ASSERT_TRUE(model->uiState().feedback);
  actions.submitFeedback(model->uiState().feedback->dialogId, u"new note");
  EXPECT_EQ(playback.toggled, (std::vector<std::string>{"a"}));
  EXPECT_EQ(mutations.sent.size(), 1u);
  connection.reset();
  // Drops the fixture's strong reference, the last one, so the action below finds no model and
  // does nothing.
  model.reset();
  actions.remove("a");
  EXPECT_TRUE(history.deletes.empty());
}

// The feedback dialog.

TEST_F(HomeViewModelTest, FeedbackOpensOnlyForKnownEntriesAndReplacesAnOpenDialog) {
  auto unknown = knownEntry("u", 1, 0);
  // Feedback is sent by server id, so an entry without one cannot open the dialog.
  unknown.serverEntryId.reset();
  history.publish({unknown, knownEntry("a", 10, 1), knownEntry("b", 20, 2)}, HistoryUpdateReason::reloaded);
  make();
  model->openFeedback("u");
  EXPECT_FALSE(model->uiState().feedback);
  model->openFeedback("a");
  // Kept to show that each opening gets a new id: after b replaces a, calls with this id must not
  // touch the new dialog.
  const auto first = model->uiState().feedback->dialogId;
  model->openFeedback("b");
  const auto dialog = *model->uiState().feedback;
  EXPECT_EQ(dialog.entryId, "b");
  EXPECT_NE(dialog.dialogId, first);
  model->toggleFeedbackDetails(first);
  EXPECT_FALSE(model->uiState().feedback->detailsExpanded) << "an old dialog id does nothing";
  model->toggleFeedbackDetails(dialog.dialogId);
  EXPECT_TRUE(model->uiState().feedback->detailsExpanded);
  model->closeFeedback(dialog.dialogId);
  EXPECT_FALSE(model->uiState().feedback);
}

TEST_F(HomeViewModelTest, FeedbackIsSentOnlyWhenItChanged) {
  auto entry = knownEntry("a", 10, 41);
  // The feedback stored with the entry is what a submitted text is compared with, after spaces and
  // tabs at both ends are removed.
  entry.metadata["feedback_text"] = "said bolt";
  history.publish({entry}, HistoryUpdateReason::reloaded);
  make();
  model->openFeedback("a");
  const auto id = model->uiState().feedback->dialogId;
  model->submitFeedback(id, u"  said bolt \t");
  EXPECT_TRUE(mutations.sent.empty()) << "only spaces differ";

  // The same id still works, so the unchanged text above did not close the dialog. Blank text
  // differs from the stored one and is sent as an absent value, not as an empty string.
  model->submitFeedback(id, u"  ");
  ASSERT_EQ(mutations.sent.size(), 1u);
  EXPECT_EQ(mutations.sent[0], (std::pair<std::int64_t, std::optional<std::u16string>>{41, std::nullopt}))
      << "an emptied text clears the feedback";
  const auto saving = *model->uiState().feedback;
  EXPECT_TRUE(saving.saving);
  EXPECT_TRUE(saving.saveAction.busy);
  EXPECT_FALSE(saving.closeAction.enabled);
  EXPECT_EQ(saving.saveAction.label, u"Home_FeedbackSaving");

  // While the save is unanswered, closing, expanding and submitting again with the right id are
  // all ignored, so one dialog has at most one request in flight.
  model->closeFeedback(id);
  model->toggleFeedbackDetails(id);
  model->submitFeedback(id, u"other");
  EXPECT_TRUE(model->uiState().feedback) << "no closing while saving";
  EXPECT_FALSE(model->uiState().feedback->detailsExpanded);
  EXPECT_EQ(mutations.sent.size(), 1u);
}

TEST_F(HomeViewModelTest, AFailedSaveShowsItsErrorAndASuccessCloses) {
  make();
  model->openFeedback("a");
  const auto id = model->uiState().feedback->dialogId;
  model->submitFeedback(id, u"wrong word");
  // The dialog stays open with the same id after a failure, so the user can send again; a new
  // attempt removes the old error at once.
  mutations.callbacks[0]->onHistoryMutation({std::nullopt, HistoryMutationStatus::networkFailure});
  auto dialog = *model->uiState().feedback;
  EXPECT_FALSE(dialog.saving);
  EXPECT_EQ(dialog.errorText, u"Home_FeedbackSaveFailed");
  EXPECT_TRUE(dialog.saveAction.enabled);
  EXPECT_EQ(dialog.saveAction.label, u"Home_FeedbackSave");

  model->submitFeedback(id, u"wrong word");
  EXPECT_TRUE(model->uiState().feedback->errorText.empty());
  mutations.callbacks[1]->onHistoryMutation({std::nullopt, HistoryMutationStatus::succeeded});
  EXPECT_TRUE(model->uiState().feedback) << "a success without the updated entry is not a success";
  model->submitFeedback(id, u"wrong word");
  // Carries the updated entry, which is what makes the answer count as saved and closes the
  // dialog.
  mutations.callbacks[2]->onHistoryMutation({knownEntry("a", 10, 1), HistoryMutationStatus::succeeded});
  EXPECT_FALSE(model->uiState().feedback);
  // Ends the first read, still pending since `make`, so that the waiting reload can go out.
  ASSERT_TRUE(summaries.fail(HomeSummaryOutcome::networkFailure));
  EXPECT_EQ(summaries.days().size(), 2u) << "a saved feedback reloads the totals";
}

TEST_F(HomeViewModelTest, AnAnswerForAReplacedDialogIsIgnored) {
  make();
  model->openFeedback("a");
  model->submitFeedback(model->uiState().feedback->dialogId, u"first");
  // The row was deleted meanwhile, then the dialog of another entry opened.
  model->deleteEntry("a");
  history.callbacks[0]->onHistoryMutation({std::nullopt, HistoryMutationStatus::succeeded});
  model->openFeedback("b");
  const auto open = *model->uiState().feedback;
  mutations.callbacks[0]->onHistoryMutation({std::nullopt, HistoryMutationStatus::networkFailure});
  // Compares the whole dialog: the late failure must leave no error text and no changed button on
  // the dialog of b.
  EXPECT_EQ(*model->uiState().feedback, open);
}

TEST_F(HomeViewModelTest, AFeedbackDialogSurvivesRebuildsAndClosesWhenItsEntryLeaves) {
  make();
  model->openFeedback("b");
  model->toggleFeedbackDetails(model->uiState().feedback->dialogId);
  // A new list rebuilds the rows from the store, but the open dialog and its expanded details are
  // the model's own state and must carry over while b is in the list.
  history.publish({knownEntry("a", 10, 1), knownEntry("b", 20, 2)}, HistoryUpdateReason::reloaded);
  ASSERT_TRUE(model->uiState().feedback);
  EXPECT_TRUE(model->uiState().feedback->detailsExpanded);
  history.publish({knownEntry("a", 10, 1)}, HistoryUpdateReason::reloaded);
  EXPECT_FALSE(model->uiState().feedback);
}

TEST_F(HomeViewModelTest, LateAnswersAfterTheModelIsGoneDoNothing) {
  make();
  model->copyEntry("a");
  model->deleteEntry("b");
  // The fakes own the callbacks and outlive the model, so both answers below arrive after it is
  // destroyed and must not reach it.
  connection.reset();
  model.reset();
  text.copies[0].second->onCopied(true);
  history.callbacks[0]->onHistoryMutation({std::nullopt, HistoryMutationStatus::succeeded});
  // A successful delete would ask for the totals again; with the model gone only the first read
  // remains.
  EXPECT_EQ(summaries.days().size(), 1u);
}

// Threads.

// The services call back from their own threads while the view model reads them under its lock;
// with the view model's lock always the outer one, nothing waits on anything in a circle.
TEST_F(HomeViewModelTest, CallbacksFromServiceThreadsDoNotDeadlock) {
  make();
  // Set after the model read the configuration and without an event. The check at the end
  // therefore holds only if a notification from the second thread got through.
  hotkeys.setShortcut(u"F8");
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      HistoryPlaybackState state;
      // Alternates between a and no entry, so that successive states differ and rebuilds have
      // something to publish.
      state.entryId = i % 2 ? "a" : "";
      state.playing = true;
      playback.set(state);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) hotkeys.notify(RecordingHotkeyEventKind::configurationChanged);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) {
      // Flipped before each signal for the same reason: an equal state would not be published, and
      // the path to the observer would go unused.
      retry.busy = i % 2 == 0;
      dictation.notify();
    }
  });
  // The test's own thread acts and reads at the same time, so it competes with the three service
  // threads for the model's lock.
  for (int i = 0; i < 100; ++i) {
    model->openFeedback("a");
    model->toggleFeedbackDetails(std::to_string(i));
    (void)model->uiState();
  }
  // A deadlock shows as a test that never ends, in the loop above or here, rather than as a failed
  // check.
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(model->uiState().hotkeys.hasShortcut);
}

}  // namespace
}  // namespace murmurquill
