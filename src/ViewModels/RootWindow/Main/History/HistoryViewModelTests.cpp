/*
 * Runs the history view model against fakes of its services and checks the page state it builds
 * from them. The fixture pins clock and time zone, and the usual path is to fill the fake store,
 * call `make()`, act on the model, then run by hand the callback a fake has kept. Results are read
 * in two ways: `state()` gives the model's current record at once, while `delivered()` first
 * drains the UI executor and counts what the observer got. The row record tests go further and
 * compare addresses, to tell a row that was kept from one built again with equal content.
 */
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "platform/core/LocaleFormat.h"

namespace murmurquill {
namespace {

using hometest::historyEntry;

// 2026-03-10T12:00:00 in Berlin (UTC+1).
constexpr std::int64_t kNowMs = 1773140400000;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// Entry times are in 100-ns ticks, while the tests reckon in Unix seconds; `secondsAgo` gives
// seconds too, so its result still has to pass through here, which `knownEntry` does.
std::int64_t ticksAt(std::int64_t unixSeconds) { return unixSeconds * kTicksPerSecond; }
std::int64_t secondsAgo(std::int64_t seconds) { return kNowMs / 1000 - seconds; }

class StateRecorder final : public IHistoryUiStateObserver {
 public:
  void onHistoryUiStateChanged(const HistoryUiState& state) override {
    std::lock_guard lock(mutex);
    states.push_back(state);
  }
  std::size_t count() const {
    std::lock_guard lock(mutex);
    return states.size();
  }
  // Public so that a test can hold it while reading `states` directly. `count()` takes the same
  // mutex and it is not recursive, so `delivered()` must be called before a test locks it.
  mutable std::mutex mutex;
  std::vector<HistoryUiState> states;
};

// Makes an entry that may be played, copied and retried; tests then take away the one property
// they are about. The audio id differs from the entry id ("audio-a" for "a") because `reveal`
// looks for the former and the state reports the latter. `id` is passed on as a copy since it is
// needed again below.
HistoryItem knownEntry(std::string id, std::u16string text, std::int64_t unixSeconds) {
  auto item = historyEntry(id, std::move(text), ticksAt(unixSeconds));
  // Gives a value from 1 to 1000, so never zero. Two ids may get the same number.
  item.serverEntryId = static_cast<std::int64_t>(std::hash<std::string>{}(id) % 1000 + 1);
  item.audioId = "audio-" + id;
  item.audioAvailable = true;
  item.recordingArtifactId = "rec-" + id;
  return item;
}

// The rows the page shows: those of the expanded days.
std::vector<std::string> rowIds(const HistoryUiState& state) {
  std::vector<std::string> ids;
  for (const auto& day : state.days) {
    if (!day.expanded) continue;
    for (const auto& row : day.rows) ids.push_back(row.entryId);
  }
  return ids;
}

class HistoryViewModelTest : public ::testing::Test {
 protected:
  // One and two hours before the pinned noon are 11:00 and 10:00 of the same day, so both entries
  // share the single expanded group, with "a" as `days[0].rows[0]` and "b" after it.
  HistoryViewModelTest() {
    history.setEntries(
        {knownEntry("a", u"Morning notes", secondsAgo(3600)), knownEntry("b", u"Lunch plans", secondsAgo(7200))});
  }

  // Not called by the constructor, so a test can change the store first. A second call replaces
  // the model and the connection but keeps the recorder, whose count goes on from where it was.
  std::shared_ptr<HistoryViewModel> make(bool withPlayback = true) {
    // The services are given by position and must follow the field order of
    // `HistoryViewModelServices`.
    model = HistoryViewModel::create(
        {history, mutations, retry, dictation, text, localizer, languages, withPlayback ? &playback : nullptr}, ui);
    connection = model->addObserver(recorder);
    return model;
  }
  // The records delivered so far, once the UI executor ran what was posted.
  std::size_t delivered() {
    // Draining before a baseline is taken matters: a record still queued from the setup would
    // otherwise be counted as the effect of the next action.
    ui.runUntilIdle();
    return recorder->count();
  }

  // Declared first and so destroyed last, which keeps the rule that the executor outlives the view
  // model. The fakes also stand before `model`, because the model holds references to them.
  ManualSerialExecutor ui;

  // Without a fixed clock the today and yesterday labels, and the number of day groups, would
  // depend on when and where the tests run.
  platform::ScopedLocaleOverride locale_{
      {.locale = "en_US", .timeZone = "Europe/Berlin", .nowUnixMilliseconds = kNowMs}};
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeTextInjection text;
  hometest::FakePlayback playback;
  recordingstest::TemplateLocalizer localizer;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  std::shared_ptr<HistoryViewModel> model;
  std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
  ObserverConnection connection;
};

TEST_F(HistoryViewModelTest, EntriesFallIntoLocalDaysNewestFirstWithTodayYesterdayAndDateTitles) {
  // Berlin midnight between 9 and 10 March is 23:00 UTC on the 9th.
  constexpr std::int64_t midnight = 1773097200;
  // The store's order is not the expected order, so the sorting is put to work. "late" is 23:59 on
  // the 9th and "early" 00:01 on the 10th: two minutes apart, yet in different groups. "old" is
  // exactly 00:00 on the 4th, which counts as the day it begins.
  history.setEntries({knownEntry("late", u"Just before midnight", midnight - 60),
                      knownEntry("early", u"Just after midnight", midnight + 60),
                      knownEntry("old", u"Last week", midnight - 6 * 86400),
                      knownEntry("noon", u"Noon", kNowMs / 1000)});
  make();
  const auto state = model->state();
  ASSERT_EQ(state.days.size(), 3u);
  EXPECT_EQ(state.days[0].dayKey, "2026-03-10");
  EXPECT_EQ(state.days[0].title, u"History_Today");
  EXPECT_EQ(rowIds(state), (std::vector<std::string>{"noon", "early"}))
      << "only the newest day starts expanded; newest first within it";
  EXPECT_EQ(state.days[1].dayKey, "2026-03-09");
  EXPECT_EQ(state.days[1].title, u"History_Yesterday");
  EXPECT_FALSE(state.days[1].expanded);
  EXPECT_EQ(state.days[1].rows.front().entryId, "late");
  EXPECT_EQ(state.days[2].title, u"Mar 4, 2026");
  EXPECT_EQ(state.title, u"History_Title");
  EXPECT_FALSE(state.loadFailed);
  EXPECT_FALSE(state.reloading);
}

TEST_F(HistoryViewModelTest, DayKeysFollowTheLocalCalendarAcrossMonthAndYearEnds) {
  // Overrides the fixture's Berlin zone for this test. There the two entries would be 00:59:30 and
  // 01:00:30 on 1 January and fall into one group; in UTC they lie on both sides of the year's
  // end. "new" is 30 seconds ahead of the pinned clock and still belongs to today, as the calendar
  // day decides.
  platform::ScopedLocaleOverride zone{{.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = 1767225600000}};
  // 2026-01-01T00:00Z: yesterday is the last day of the previous year.
  history.setEntries({knownEntry("new", u"New year", 1767225600 + 30), knownEntry("eve", u"Eve", 1767225600 - 30)});
  make();
  const auto state = model->state();
  ASSERT_EQ(state.days.size(), 2u);
  EXPECT_EQ(state.days[0].title, u"History_Today");
  EXPECT_EQ(state.days[1].dayKey, "2025-12-31");
  EXPECT_EQ(state.days[1].title, u"History_Yesterday");
}

TEST_F(HistoryViewModelTest, SearchMatchesTrimmedLowerCasedTextOrFlowInAnyScript) {
  auto flowed = knownEntry("f", u"Plain words", secondsAgo(600));
  flowed.flow = "Zürich Büro";
  auto invalidFlow = knownEntry("x", u"Other words", secondsAgo(900));
  invalidFlow.flow = std::string("caf\xE9", 4);  // not UTF-8: each byte stands for itself
  history.setEntries({knownEntry("a", u"Morning NOTES", secondsAgo(3600)), flowed, invalidFlow});
  make();
  // All three entries are from today, so the expected ids run newest first: "f", "x", "a". The
  // last query is nothing but blanks; trimmed, it is empty and filters nothing, so every entry is
  // listed.
  const struct {
    std::u16string query;
    std::vector<std::string> ids;
  } cases[] = {
      {u"  notes \t", {"a"}}, {u"NOTES", {"a"}},      {u"zürich", {"f"}}, {u"büro", {"f"}},
      {u"caf", {"x"}},        {u"words", {"f", "x"}}, {u"nowhere", {}},   {u"   ", {"f", "x", "a"}},
  };
  for (const auto& c : cases) {
    model->setSearchText(c.query);
    // The cast to `char` cuts each UTF-16 unit and can garble umlauts, but it feeds just the
    // failure message.
    EXPECT_EQ(rowIds(model->state()), c.ids) << std::string(c.query.begin(), c.query.end());
  }
}

TEST_F(HistoryViewModelTest, DaysCollapseByTheUserWhileASearchRunsAndComeBackAfterIt) {
  history.setEntries(
      {knownEntry("a", u"notes today", secondsAgo(60)), knownEntry("b", u"notes before", secondsAgo(3 * 86400))});
  make();
  EXPECT_EQ(rowIds(model->state()), (std::vector<std::string>{"a"}));
  model->setSearchText(u"notes");
  EXPECT_EQ(rowIds(model->state()), (std::vector<std::string>{"a", "b"})) << "a search opens every day";
  // The days closed during a search are kept apart from the days opened outside it. That is why
  // this toggle is forgotten with the next search text and does not touch the days shown once the
  // search ends.
  model->toggleDay(model->state().days[0].dayKey);
  EXPECT_EQ(rowIds(model->state()), (std::vector<std::string>{"b"}));
  // "note" is still contained in both texts, so the list of matches stays the same and the
  // reopening comes from the changed text alone.
  model->setSearchText(u"note");
  EXPECT_EQ(rowIds(model->state()), (std::vector<std::string>{"a", "b"})) << "a new search opens them again";
  model->setSearchText(u"");
  EXPECT_EQ(rowIds(model->state()), (std::vector<std::string>{"a"})) << "back to the days open before";
}

TEST_F(HistoryViewModelTest, ARevealOfAnEntryNotListedYetCompletesWithTheNextSerial) {
  make();
  model->reveal("audio-c");
  auto state = model->state();
  EXPECT_TRUE(state.revealEntryId.empty());
  EXPECT_EQ(state.revealSerial, 0u);
  auto entries = history.entries();
  // Five days back puts the entry into a group of its own that is not the newest, so it would
  // start collapsed if the reveal did not open it.
  entries.push_back(knownEntry("c", u"Older one", secondsAgo(5 * 86400)));
  history.publish(entries, HistoryUpdateReason::saved);
  state = model->state();
  EXPECT_EQ(state.revealEntryId, "c");
  EXPECT_EQ(state.revealSerial, 1u);
  ASSERT_EQ(state.days.size(), 2u);
  EXPECT_TRUE(state.days[1].expanded) << "the revealed entry's day opens";
  history.publish(entries, HistoryUpdateReason::saved);
  EXPECT_EQ(model->state().revealSerial, 1u) << "a reveal completes once";
  // `revealEntryId` stays "c" here; the serial is what lets an observer notice the repeated
  // request.
  model->reveal("audio-c");
  EXPECT_EQ(model->state().revealSerial, 2u) << "revealing the same entry again is a new reveal";
}

TEST_F(HistoryViewModelTest, ACopyGivesTheRowANewTokenFromTheCounterTheDialogsShare) {
  make();
  model->copyEntry("a");
  ASSERT_EQ(text.copies.size(), 1u);
  EXPECT_EQ(text.copies[0].first, u"Morning notes");
  // The token appears with the confirmation, not with the request. The counter then stands at 1,
  // so the dialog opened next gets "2" and no token is used for both purposes.
  text.copies[0].second->onCopied(true);
  EXPECT_EQ(model->state().days[0].rows[0].copyConfirmation, "1");
  model->openFeedback("a");
  EXPECT_EQ(model->state().feedback->dialogId, "2");
  const auto before = delivered();
  // Emptied so that index 0 below is the second copy and not the one already confirmed.
  text.copies.clear();
  model->copyEntry("a");
  text.copies[0].second->onCopied(false);
  EXPECT_EQ(delivered(), before) << "a copy that was not done changes nothing";
}

TEST_F(HistoryViewModelTest, AFailedDeleteShowsTheRowAgainAndDeletingThePlayingEntryStopsItFirst) {
  make();
  HistoryPlaybackState playing;
  playing.entryId = "a";
  playing.playing = true;
  playback.set(playing);
  std::vector<std::string> events;
  history.events = &events;
  playback.events.clear();
  model->deleteEntry("a");
  EXPECT_EQ(playback.stops, 1);
  EXPECT_EQ(rowIds(model->state()), (std::vector<std::string>{"b"})) << "the row hides while deleting";
  // The entry is still pending from the first call, as its callback has not run yet.
  model->deleteEntry("a");
  EXPECT_EQ(history.deletes.size(), 1u) << "one request however often it is asked";
  // `onDeleteFinished` receives the entry id but no result: the pending mark goes whatever the
  // outcome, and the store decides what is listed. It still holds "a" here, so the row returns.
  HistoryMutationResult failed;
  failed.status = HistoryMutationStatus::requestFailed;
  history.callbacks[0]->onHistoryMutation(failed);
  EXPECT_EQ(rowIds(model->state()), (std::vector<std::string>{"a", "b"}));
}

TEST_F(HistoryViewModelTest, DeletingTheEntryOfTheOpenDialogClosesItWhenTheDeletionEnds) {
  make();
  model->openFeedback("b");
  model->deleteEntry("b");
  ASSERT_TRUE(model->state().feedback);
  // The store must lose "b" before the answer is run, since the rebuild that follows the answer
  // takes the entries as they are then. `entries()[0]` is "a", in the order the fixture set them.
  history.setEntries({history.entries()[0]});
  history.callbacks[0]->onHistoryMutation({});
  EXPECT_FALSE(model->state().feedback);
  EXPECT_EQ(rowIds(model->state()), (std::vector<std::string>{"a"}));
}

TEST_F(HistoryViewModelTest, FeedbackIsSentOnlyWhenTheTrimmedTextChangedAndAFailureReopensTheDialog) {
  auto stored = knownEntry("a", u"Morning notes", secondsAgo(60));
  stored.metadata["feedback_text"] = "too slow";
  history.setEntries({stored});
  make();
  model->openFeedback("a");
  // The same id serves to the end of the test: a failed save keeps this dialog open and does not
  // make a new one, so the second submit still addresses it.
  const std::string id = model->state().feedback->dialogId;
  const auto before = delivered();
  // Trimmed, this is "too slow", equal to the stored comment, so there is nothing to send and no
  // state change to publish.
  model->submitFeedback(id, u"  too slow\n");
  EXPECT_TRUE(mutations.sent.empty()) << "an unchanged comment is not sent";
  EXPECT_EQ(delivered(), before);
  model->submitFeedback("other", u"new words");
  EXPECT_TRUE(mutations.sent.empty()) << "a stale dialog id is ignored";

  // Trims to an empty text, which differs from the stored "too slow" and is therefore sent, as an
  // empty optional rather than an empty string.
  model->submitFeedback(id, u" ");
  ASSERT_EQ(mutations.sent.size(), 1u);
  EXPECT_FALSE(mutations.sent[0].second) << "clearing a stored comment sends no text";
  auto dialog = *model->state().feedback;
  EXPECT_TRUE(dialog.saving);
  EXPECT_TRUE(dialog.saveAction.busy);
  EXPECT_EQ(dialog.saveAction.label, u"Home_FeedbackSaving");
  model->closeFeedback(id);
  EXPECT_TRUE(model->state().feedback) << "a saving dialog does not close";

  HistoryMutationResult failed;
  failed.status = HistoryMutationStatus::requestFailed;
  mutations.callbacks[0]->onHistoryMutation(failed);
  dialog = *model->state().feedback;
  EXPECT_FALSE(dialog.saving);
  EXPECT_TRUE(dialog.saveAction.enabled && dialog.cancelAction.enabled && dialog.closeAction.enabled);
  EXPECT_EQ(dialog.saveAction.label, u"Home_FeedbackSave");
  EXPECT_EQ(dialog.errorText, u"Home_FeedbackSaveFailed");

  model->submitFeedback(id, u"better now");
  ASSERT_EQ(mutations.sent.size(), 2u);
  EXPECT_EQ(mutations.sent[1].second, std::optional<std::u16string>(u"better now"));
  // The status is left at its default, which the model takes as success. The returned entry still
  // carries the old comment, so closing the dialog does not depend on the text that comes back.
  HistoryMutationResult saved;
  saved.entry = stored;
  mutations.callbacks[1]->onHistoryMutation(saved);
  EXPECT_FALSE(model->state().feedback);
}

TEST_F(HistoryViewModelTest, ARetryShowsTheRowAsTheStoreThenHoldsWhateverItEndedWith) {
  // Runs the same steps for the error values 0 to 6. `onRetryFinished` is told the entry id and
  // not the error, so each round must end with the text the store holds by then.
  for (int error = 0; error <= 6; ++error) {
    SCOPED_TRACE(error);
    history.setEntries({knownEntry("a", u"Before", secondsAgo(60))});
    // The fake keeps its requests and callbacks across rounds; clearing them makes index 0 the
    // request of this round.
    retry.callbacks.clear();
    retry.requests.clear();
    make();
    model->retryEntry("a");
    model->retryEntry("a");
    ASSERT_EQ(retry.requests.size(), 1u) << "a second retry of a running one does nothing";
    EXPECT_TRUE(model->state().days[0].rows[0].retryAction.busy) << "the row shows its retry running";
    history.setEntries({knownEntry("a", u"After", secondsAgo(60))});
    retry.finish(0, static_cast<HistoryRetryError>(error));
    const auto row = model->state().days[0].rows[0];
    EXPECT_EQ(row.bodyText, u"After");
  }
}

TEST_F(HistoryViewModelTest, RetryIsRefusedWithoutARecordingForFailedEntriesAndWhileBusy) {
  auto noRecording = knownEntry("n", u"x", secondsAgo(60));
  noRecording.recordingArtifactId.reset();
  auto gone = knownEntry("g", u"x", secondsAgo(70));
  gone.audioAvailable = false;
  auto permanent = knownEntry("p", u"x", secondsAgo(80));
  permanent.transcriptionStatus = HistoryTranscriptionStatus::failedPermanent;
  history.setEntries({noRecording, gone, permanent, knownEntry("ok", u"x", secondsAgo(90))});
  make();
  // Each id fails for one reason: no recording, audio gone, permanent failure, not in the store.
  // The service is still idle here, so being busy cannot be the cause. "ok" has none of these
  // faults and is refused below just for the busy flag.
  for (const char* id : {"n", "g", "p", "missing"}) model->retryEntry(id);
  retry.busy = true;
  model->retryEntry("ok");
  EXPECT_TRUE(retry.requests.empty());
}

TEST_F(HistoryViewModelTest, ServiceNotificationsPublishOnlyChangesAndAGoneModelIgnoresLateAnswers) {
  make();
  const auto before = delivered();
  dictation.notify();
  playback.notify();
  history.publish(history.entries(), HistoryUpdateReason::reloaded);
  EXPECT_EQ(delivered(), before);
  model->copyEntry("a");
  // Drops the fixture's strong reference while the fake still holds the copy callback. The
  // callback has a weak reference to the model, so the late confirmation finds nothing to update.
  model.reset();
  text.copies[0].second->onCopied(true);
  EXPECT_EQ(delivered(), before);
}

TEST_F(HistoryViewModelTest, WithoutPlaybackTheRowsStillShowAndPlayingDoesNothing) {
  // Passes a null playback. Both calls below would turn to playback if there were one,
  // `deleteEntry` to stop a playing entry, so each has to check the pointer first.
  make(false);
  model->togglePlayback("a");
  model->deleteEntry("a");
  EXPECT_TRUE(playback.toggled.empty());
  EXPECT_EQ(playback.stops, 0);
}

// Every row record of a state, by entry id (the first of an id listed twice).
std::map<std::string, const RecentRecordingRowUiState*> rowRecords(const HistoryUiState& state) {
  // Unlike `rowIds`, this covers collapsed days too. The pointers lead into the shared records of
  // `state`, so the state must outlive the map.
  std::map<std::string, const RecentRecordingRowUiState*> records;
  for (const auto& day : state.days) {
    for (const auto& row : day.rows) records.emplace(row.entryId, &row);
  }
  return records;
}

// How the rows of `after` came about: kept (the same record as in `before`) or made anew.
struct RowsMade {
  std::size_t kept = 0, made = 0;
  friend bool operator==(const RowsMade&, const RowsMade&) = default;
  friend std::ostream& operator<<(std::ostream& out, const RowsMade& rows) {
    return out << rows.kept << " kept, " << rows.made << " made";
  }
};
// Compares addresses, not contents, so a row rebuilt with equal content counts as made. Both
// states must be alive: `before` holds on to its records, so a new record cannot turn up at an old
// address. Rows missing from `after` are not counted, which is why a deletion among 40 rows gives
// 39 kept and 0 made.
RowsMade rowsMade(const HistoryUiState& before, const HistoryUiState& after) {
  const auto old = rowRecords(before);
  RowsMade rows;
  for (const auto& [id, record] : rowRecords(after)) {
    const auto found = old.find(id);
    // The conditional picks one of the two counters itself, and the increment acts on that one.
    ++(found != old.end() && found->second == record ? rows.kept : rows.made);
  }
  return rows;
}

class HistoryRowRecordsTest : public HistoryViewModelTest {
 protected:
  static constexpr std::size_t kEntries = 40;
  HistoryRowRecordsTest() {
    // Spread over several days, every recording playable.
    for (std::size_t i = 0; i < kEntries; ++i) {
      // Entries lie 20000 seconds apart, about five and a half hours, so 40 of them reach back
      // some nine days. Today gets e0 (11:59), e1 (about 06:25) and e2 (about 00:52); e3 already
      // falls on the 9th.
      entries.push_back(knownEntry("e" + std::to_string(i), u"Dictation " + std::u16string(1, u'A' + i % 26),
                                   secondsAgo(static_cast<std::int64_t>(i) * 20000 + 60)));
      playable.playableEntryIds.insert(entries.back().id);
    }
    start();
  }
  // The entries and the playback as they were before any change.
  void start() {
    history.setEntries(entries);
    playback.set(playable);
  }
  std::vector<HistoryItem> entries;
  HistoryPlaybackState playable;
};

TEST_F(HistoryRowRecordsTest, AOneRowChangeMakesOneRowRecordAndKeepsEveryOther) {
  struct Case {
    const char* change;
    std::function<void()> act;
    RowsMade expected;
  };
  // The actions run later, once `make()` has set `model`, so they reach it through `this` and not
  // through a captured copy. The retry case relies on the fake service staying idle: its busy flag
  // is an input of every row, and a change of it would rebuild all 40.
  const std::vector<Case> cases{
      {"the store edits one entry",
       [this] {
         auto changed = entries;
         changed[7].text = u"Corrected";
         history.publish(changed, HistoryUpdateReason::saved);
       },
       {kEntries - 1, 1}},
      {"one recording starts playing",
       [this] {
         // Starts from the current state to keep `playableEntryIds`. A fresh state would make
         // every recording unplayable and so change all rows instead of one.
         auto playing = playback.state();
         playing.entryId = "e3";
         playing.playing = true;
         playback.set(playing);
       },
       {kEntries - 1, 1}},
      {"one copy is confirmed",
       [this] {
         model->copyEntry("e5");
         text.copies.at(0).second->onCopied(true);
       },
       {kEntries - 1, 1}},
      {"one retry starts", [this] { model->retryEntry("e9"); }, {kEntries - 1, 1}},
      {"one entry is being deleted", [this] { model->deleteEntry("e2"); }, {kEntries - 1, 0}},
      {"a new entry arrives",
       [this] {
         // The newcomer is the newest and goes to the top of today. The other rows move down by
         // one place but keep their records, because the cache goes by entry id and not by
         // position.
         auto more = entries;
         more.push_back(knownEntry("new", u"Just now", secondsAgo(1)));
         history.publish(more, HistoryUpdateReason::saved);
       },
       {kEntries, 1}},
      {"the search text changes", [this] { model->setSearchText(u"dictation"); },
       {kEntries, 0}},
      {"a day is collapsed", [this] { model->toggleDay(model->state().days[0].dayKey); },
       {kEntries, 0}},
      {"the dictation state changes without touching a row", [this] { dictation.notify(); },
       {kEntries, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    text.copies.clear();
    // The fakes are shared by all cases, so store and playback are put back before the new model
    // reads them. Pending deletes, retries, the search text and collapsed days live in the model
    // and go with the old one.
    start();
    make();
    const auto before = model->state();
    ASSERT_EQ(rowRecords(before).size(), kEntries);
    c.act();
    EXPECT_EQ(rowsMade(before, model->state()), c.expected);
  }
}

TEST_F(HistoryRowRecordsTest, CopiesOfTheStateShareTheRowRecordsWithWhatThePageIsHanded) {
  make();
  auto changed = entries;
  changed[0].text = u"Edited";
  history.publish(changed, HistoryUpdateReason::saved);
  // Stops the test if nothing was delivered, as `states.back()` below must not be called on an
  // empty vector.
  ASSERT_GE(delivered(), 1u);
  const auto current = model->state();
  EXPECT_EQ(rowsMade(current, model->state()), (RowsMade{kEntries, 0})) << "two reads share every row";
  std::lock_guard lock(recorder->mutex);
  EXPECT_EQ(rowsMade(current, recorder->states.back()), (RowsMade{kEntries, 0}))
      << "the record delivered to the page shares the model's rows";
}

TEST_F(HistoryRowRecordsTest, KeptRowsStillFollowTheTimeZoneAndAnIdListedTwiceKeepsBothTexts) {
  make();
  const auto berlin = model->state();
  {
    platform::ScopedLocaleOverride tokyo{{.locale = "en_US", .timeZone = "Asia/Tokyo", .nowUnixMilliseconds = kNowMs}};
    // Changing the zone sends no notification of its own; this one sets off a rebuild, which reads
    // the local times anew. e0 moves from 11:59 to 19:59, and the other rows shift by eight hours
    // as well.
    dictation.notify();
    const auto moved = model->state();
    EXPECT_EQ(rowsMade(berlin, moved), (RowsMade{0, kEntries})) << "every local time changed";
    EXPECT_NE(moved.days[0].rows[0].timeText, berlin.days[0].rows[0].timeText);
  }
  auto twice = entries;
  // Pushing an element of the same vector is allowed by the standard library even when the vector
  // has to grow.
  twice.push_back(twice[0]);
  twice.back().text = u"A second record under the same id";
  // One second later, so the second record sorts before the first. Both have the same cache key,
  // so a row may be reused just when the cached entry itself matches; going by id alone would show
  // one text twice.
  twice.back().createdAt += kTicksPerSecond;
  history.publish(twice, HistoryUpdateReason::saved);
  std::vector<std::u16string> texts;
  const auto state = model->state();
  for (const auto& row : state.days[0].rows) {
    if (row.entryId == entries[0].id) texts.push_back(row.bodyText);
  }
  EXPECT_EQ(texts, (std::vector<std::u16string>{u"A second record under the same id", entries[0].text}));
}

TEST(HistoryRowListTest, WritingARowChangesThisListOnly) {
  RecentRecordingRowUiState row;
  row.entryId = "a";
  row.bodyText = u"One";
  HistoryRowList rows{row, row};
  const HistoryRowList copy = rows;
  // Writing through the list gives it its own record for row 1 first. `copy` keeps pointing to the
  // old one, just as a state already handed to an observer must not change afterwards.
  rows[1].bodyText = u"Two";
  EXPECT_EQ(copy[1].bodyText, u"One");
  EXPECT_EQ(rows[1].bodyText, u"Two");
  EXPECT_EQ(copy.shared(0), rows.shared(0)) << "the row not written is still shared";
  EXPECT_FALSE(copy == rows);
  // Row 1 now has equal content in two separate records, so the comparison has to look past the
  // pointers.
  rows[1].bodyText = u"One";
  EXPECT_TRUE(copy == rows) << "equal records compare equal without being shared";
}

}  // namespace
}  // namespace murmurquill
