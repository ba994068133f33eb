/*
 * Drives the dictionary view model against a scripted session that records each save, delete and
 * refresh but answers only when a test tells it to. A test edits the session's snapshot, publishes
 * it, and then runs the UI executor by hand, because a notification reaches the model's state
 * through posted work. Between those steps the tests call the model's commands and read its state
 * directly. That makes moments such as a change still in flight, or a notification arriving after
 * the model is gone, repeatable.
 */
#include "ViewModels/RootWindow/Main/Dictionary/DictionaryViewModel.h"

#include <gtest/gtest.h>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"

namespace murmurquill {
namespace {

// Answers every key with the key itself, as a catalogue without the key does.
class KeyLocalizer final : public IStringLocalizer {
 public:
  // Widens the key char by char, which is enough for the ASCII keys used here, so an expected text
  // in a test is simply the key name.
  std::u16string localize(std::string_view key) const override { return std::u16string(key.begin(), key.end()); }
};

// Saves and deletes are recorded but never applied to `current.entries`; a test that needs the
// list to change must edit it itself.
class ScriptedSession final : public IDictionaryDataSession {
 public:
  DictionarySnapshot snapshot() override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IDictionaryObserver> o) override {
    // One observer is held, the latest to register, and the returned connection is empty. Only the
    // expiry of the weak pointer ends delivery to a model.
    observer = o;
    return {};
  }
  void refresh(bool force) override { refreshes.push_back(force); }
  void setLearningSessionId(std::string) override {}
  void scheduleLearningFollowUp() override {}
  void refreshLearningSettings() override {}
  void acknowledgeLearned(std::int64_t) override {}
  void setSelfLearning(bool) override {}
  void dismissLearningPrompt(const DictionaryLearningPrompt*, bool, bool) override {}
  void dismissBanner() override {}
  void saveEntry(DictionaryEntry entry, std::int64_t requestId) override {
    saves.emplace_back(std::move(entry), requestId);
    // The change is marked as running but not published, so a model that shows `saving` right
    // after submitting does so on its own. An earlier failure is cleared, so it can't be taken for
    // the result of this request.
    current.mutationPending = true;
    current.pendingRequestId = requestId;
    current.mutationFailure = {};
  }
  bool deleteEntry(std::int64_t entryId, std::int64_t requestId) override {
    deletes.emplace_back(entryId, requestId);
    current.mutationPending = true;
    current.pendingRequestId = requestId;
    current.mutationFailure = {};
    return true;
  }
  std::string applyTerms(const std::string& text) override { return text; }

  // The worker finished the change in flight.
  void finish(DictionaryFailure failure) {
    current.mutationPending = false;
    current.mutationFailure = failure;
    // Only a success moves the completed id up to the pending one. After a failure the two stay
    // apart, which is how a snapshot tells a failed request from a finished one.
    if (failure.error == 0) current.completedRequestId = current.pendingRequestId;
    publish();
  }
  void publish() {
    if (auto live = observer.lock()) live->onDictionaryChanged(current);
  }

  DictionarySnapshot current;
  std::weak_ptr<IDictionaryObserver> observer;
  std::vector<bool> refreshes;
  std::vector<std::pair<DictionaryEntry, std::int64_t>> saves;
  std::vector<std::pair<std::int64_t, std::int64_t>> deletes;
};

// Plain words pass an empty key; only a "mapping" entry carries both a spoken key and a written
// value.
DictionaryEntry entry(std::int64_t id, std::string type, std::u16string key, std::u16string value,
                      std::optional<std::string> source = "manual") {
  DictionaryEntry e;
  e.id = id;
  e.dictionaryId = 1;
  e.type = std::move(type);
  e.key = std::move(key);
  e.value = std::move(value);
  e.source = std::move(source);
  return e;
}

class DictionaryViewModelTest : public ::testing::Test {
 protected:
  DictionaryViewModelTest() {
    ui.bindToCurrentThread();
    // The snapshot is filled before `create`, so the first state already has rows and a test can
    // read them without delivering anything.
    session.current.loaded = true;
    session.current.entries = {entry(1, "mapping", u"cube control", u"kubectl"), entry(2, "word", u"", u"Quill"),
                               entry(3, "word", u"", u"learned one", "learned")};
    model = DictionaryViewModel::create(session, localizer, ui);
  }
  // Both steps are needed: publishing hands the snapshot to the model, and running the executor
  // lets the posted work reach its state.
  void deliver() {
    session.publish();
    ui.runUntilIdle();
  }

  ManualSerialExecutor ui;
  KeyLocalizer localizer;
  ScriptedSession session;
  // Declared last and so destroyed first, while the session, localizer and executor it was created
  // with still exist.
  std::shared_ptr<DictionaryViewModel> model;
};

TEST_F(DictionaryViewModelTest, RowsFollowFilterAndSearch) {
  const auto& rows = model->state().rows;
  // No filter has been set yet, so all three seeded entries show.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].text, u"cube control \u2192 kubectl");
  EXPECT_EQ(rows[2].iconPath, u"Icons/Status/magic-star.svg");
  model->setFilter(DictionaryFilter::learned);
  ASSERT_EQ(model->state().rows.size(), 1u);
  EXPECT_EQ(model->state().rows[0].entryId, 3);
  model->setFilter(DictionaryFilter::manual);
  EXPECT_EQ(model->state().rows.size(), 2u);
  // Back to all entries first, so that the search alone decides the single row. The query matches
  // only after trimming and ignoring case, and only in the key "cube control", since "kubectl"
  // does not contain "cube".
  model->setFilter(DictionaryFilter::all);
  model->setSearchText(u"  CUBE ");
  ASSERT_EQ(model->state().rows.size(), 1u) << "found in the key";
  EXPECT_EQ(model->state().rows[0].entryId, 1);
}

TEST_F(DictionaryViewModelTest, RequestIdsAreOneAboveTheSessionsAndTheEditorClosesOnCompletion) {
  // The pending id is deliberately above the completed one: the next id must be 7 + 1 = 8, where
  // counting from the completed id would give 5 and reuse numbers already handed out.
  session.current.pendingRequestId = 7;
  session.current.completedRequestId = 4;
  deliver();
  // Id 0 opens the editor for a new entry. The second argument, true further down, opens it to
  // delete the entry instead.
  model->openEditor(0, false);
  model->updateDraft(u"", u"MurmurQuill", false);
  ASSERT_TRUE(model->state().canSave);
  model->submitEditor();
  ASSERT_EQ(session.saves.size(), 1u);
  EXPECT_EQ(session.saves[0].second, 8);
  EXPECT_EQ(session.saves[0].first.id, 0) << "a new entry";
  EXPECT_TRUE(model->state().saving) << "shown without waiting for the notification";
  // The first change is still pending here, so both the second submit and the attempt to open
  // another entry must be ignored.
  model->submitEditor();
  model->openEditor(2, false);
  EXPECT_EQ(session.saves.size(), 1u) << "nothing while the change runs";
  // Success sets the completed id to 8, the id this editor submitted, and that match closes it.
  session.finish({});
  ui.runUntilIdle();
  EXPECT_FALSE(model->state().editorOpen);

  model->openEditor(2, true);
  model->submitEditor();
  ASSERT_EQ(session.deletes.size(), 1u);
  // Entry 2 is deleted under request 9, one above the 8 just completed, so saves and deletes draw
  // from the same sequence.
  EXPECT_EQ(session.deletes[0], (std::pair<std::int64_t, std::int64_t>{2, 9}));
}

TEST_F(DictionaryViewModelTest, ATermOverTheLengthLimitCannotBeSavedAndSaysWhy) {
  // Exactly the limit, so one more character is too many. The case with two spaces on each side is
  // four characters over as typed and still saves, because the length is measured after trimming.
  const std::u16string longest(dictionaryTermMaxCharacters, u'a');
  struct Case {
    const char* what;
    std::u16string key, value;
    bool mapping, saves;
  };
  const Case cases[] = {
      {"a word at the limit", u"", longest, false, true},
      {"a word at the limit with spaces around it", u"", u"  " + longest + u"  ", false, true},
      {"a word one past the limit", u"", longest + u"b", false, false},
      {"a pasted page as one word", u"", std::u16string(2'000'000, u'x'), false, false},
      {"a correction whose spoken form is too long", longest + u"c", u"fine", true, false},
      {"a correction whose written form is too long", u"fine", longest + u"d", true, false},
      {"a long leftover spoken form of a plain word is not saved, so not measured", longest + u"e", u"fine", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    session.saves.clear();
    model->openEditor(0, false);
    model->updateDraft(c.key, c.value, c.mapping);
    EXPECT_EQ(model->state().canSave, c.saves);
    EXPECT_EQ(model->state().draftProblemText, c.saves ? u"" : u"Dictionary_TooLong");
    // Submitted even when `canSave` is false, to show that the command itself refuses and does not
    // rely on a disabled button.
    model->submitEditor();
    EXPECT_EQ(session.saves.size(), c.saves ? 1u : 0u);
    // An accepted save has to be finished, or the pending change would block the editor in the
    // next row. A refused one started nothing that could finish.
    if (c.saves) session.finish({});
    ui.runUntilIdle();
    // A refused row leaves its editor open; cancelling discards the draft so the next row starts
    // empty.
    model->closeEditor(DictionaryEditorClose::cancelled);
  }
  // Shortening the text takes the message away again.
  model->openEditor(0, false);
  model->updateDraft(u"", longest + u"f", false);
  ASSERT_FALSE(model->state().draftProblemText.empty());
  model->updateDraft(u"", longest, false);
  EXPECT_TRUE(model->state().draftProblemText.empty());
  EXPECT_TRUE(model->state().canSave);
}

TEST_F(DictionaryViewModelTest, EachFailureIsShownOncePerRequest) {
  model->openEditor(1, false);
  model->updateDraft(u"cube control", u"kubectl!", true);
  model->submitEditor();
  session.finish({6, 0, 0});
  ui.runUntilIdle();
  EXPECT_EQ(model->state().errorSequence, 1u);
  EXPECT_EQ(model->state().errorText, u"Dictionary_Duplicate");
  EXPECT_TRUE(model->state().editorOpen) << "a failed change leaves the editor open";
  // The snapshot still carries the failure, so it arrives a second time, and the search call gives
  // the model another occasion to look at it. Neither may raise the sequence.
  deliver();
  model->setSearchText(u"");
  EXPECT_EQ(model->state().errorSequence, 1u) << "the same failure is not shown again";
  // The editor is still open with its draft, so this sends the same change under a new request id,
  // and a failure of that id counts as a new one.
  model->submitEditor();
  session.finish({8, 3, 503});
  ui.runUntilIdle();
  EXPECT_EQ(model->state().errorSequence, 2u) << "a new request may fail the same way again";
  EXPECT_EQ(model->state().errorText, u"Common_ErrorGeneric");
  // A cache write that failed after the change went through is no error for the user.
  model->submitEditor();
  // `finish` does not move the completed id when there is an error, so it is set by hand: the
  // request then counts as completed although a failure is reported with it.
  session.current.completedRequestId = session.current.pendingRequestId;
  session.finish({9, 0, 0});
  ui.runUntilIdle();
  EXPECT_EQ(model->state().errorSequence, 2u);
}

TEST_F(DictionaryViewModelTest, AVanishedEntryIsReportedOnceAndCannotBeSaved) {
  model->openEditor(2, false);
  ASSERT_TRUE(model->state().canSave);
  // Index 1 holds entry 2, the one open in the editor.
  session.current.entries.erase(session.current.entries.begin() + 1);
  deliver();
  EXPECT_EQ(model->state().errorText, u"Dictionary_NotFound");
  EXPECT_EQ(model->state().errorSequence, 1u);
  EXPECT_FALSE(model->state().canSave);
  deliver();
  // A changed draft would be valid by itself; the missing entry must still block saving without
  // being reported again.
  model->updateDraft(u"", u"Quill 2", false);
  EXPECT_EQ(model->state().errorSequence, 1u) << "once per opening of the editor";
  model->submitEditor();
  EXPECT_TRUE(session.saves.empty());
  model->closeEditor(DictionaryEditorClose::cancelled);
  model->openEditor(2, false);
  EXPECT_FALSE(model->state().editorOpen) << "a missing entry does not open";
}

TEST_F(DictionaryViewModelTest, LateNotificationsAfterThePageWentAreDropped) {
  // Queues work for a model that is destroyed before the executor runs it.
  session.publish();
  model.reset();
  EXPECT_NO_FATAL_FAILURE(ui.runUntilIdle());
  model = DictionaryViewModel::create(session, localizer, ui);
  model->retryLoad();
  // The list covers both models made in this test, so the single forced refresh comes from
  // `retryLoad` and none from creating a model.
  EXPECT_EQ(session.refreshes, (std::vector<bool>{true}));
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

TEST_F(DictionaryViewModelTest, AnAddDialogDismissedWithoutSavingKeepsTheTypedWordForTheNextAdd) {
  struct Case {
    std::string_view name;
    DictionaryEditorClose how;
    // Empty also means that the reopened editor starts as a plain word rather than a correction.
    std::u16string reopened;
  };
  const Case cases[] = {
      {"a click outside keeps the word", DictionaryEditorClose::dismissed, u"Quillon"},
      {"Cancel discards it", DictionaryEditorClose::cancelled, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->openEditor(0, false);
    model->closeEditor(DictionaryEditorClose::cancelled);  // nothing kept from an earlier row
    model->openEditor(0, false);
    model->updateDraft(u"kwill on", u"Quillon", true);
    model->closeEditor(c.how);
    model->openEditor(0, false);
    EXPECT_EQ(model->state().draft.value, c.reopened);
    EXPECT_EQ(model->state().mapping, !c.reopened.empty()) << "the kept draft is a correction";
    model->closeEditor(DictionaryEditorClose::cancelled);
  }
  // Editing an existing entry starts from it, never from the kept text; a save clears what was kept.
  model->openEditor(0, false);
  model->updateDraft(u"", u"Kept", false);
  model->closeEditor(DictionaryEditorClose::dismissed);
  model->openEditor(2, false);
  EXPECT_EQ(model->state().draft.value, u"Quill");
  // Dismissing the editor of an existing entry must not replace the kept text, which the next add
  // still shows as "Kept".
  model->closeEditor(DictionaryEditorClose::dismissed);
  model->openEditor(0, false);
  EXPECT_EQ(model->state().draft.value, u"Kept");
  model->submitEditor();
  // The kept text is checked only after the save succeeded.
  session.finish({});
  ui.runUntilIdle();
  model->openEditor(0, false);
  EXPECT_EQ(model->state().draft.value, u"") << "a saved word is not offered again";
}

}  // namespace
}  // namespace murmurquill
