/*
 * Checks how the history store carries out deletes, feedback and text changes addressed by server
 * id, both in its local file and toward the backend. The tests call the store through
 * IHistoryMutationService; the fake backend keeps each request with its callback, and a test plays
 * the backend by invoking that callback with an answer. Apart from text changes, the work waits
 * for the manual executor, so a test drains it after the call and again after the answer before
 * looking at entries, notices or the caller's slot. The fake outlives a restart of the store, so
 * its recorded requests are cleared between rounds.
 */
#include <gtest/gtest.h>

#include "Services/History/HistoryDatabaseTestSupport.h"
#include "Services/History/HistoryStore.h"
#include "Services/History/HistoryStoreTestSupport.h"

namespace murmurquill {
namespace {

using historytest::makeCallback;
using historytest::makeEntry;
using historytest::RawDatabase;

using historytest::nowMs;

class HistoryMutationsTest : public ::testing::Test, protected historytest::StoreHarness {
 protected:
  void SetUp() override {
    open();
    // The two metadata keys play different parts: feedback_text is what an accepted answer
    // replaces or removes, and keep must come through every such change untouched.
    HistoryItem synced = makeEntry("synced", nowMs);
    synced.serverEntryId = 7;
    synced.metadata["feedback_text"] = "old";
    synced.metadata["keep"] = "1";
    save(synced);
    save(makeEntry("local-only", nowMs + 1));  // never synced: no server id
  }

  IHistoryMutationService& mutations() { return *store; }

  // Drains the executor and insists that the caller heard exactly once. If no result arrived, the
  // requestFailed fallback lets the test go on to a failed comparison instead of reading an empty
  // optional.
  HistoryMutationResult run(const std::shared_ptr<historytest::CallbackSlot>& slot) {
    executor.runUntilIdle();
    EXPECT_EQ(slot->calls, 1);
    return slot->result.value_or(HistoryMutationResult{std::nullopt, HistoryMutationStatus::requestFailed});
  }

  // Reads the queued delete through a connection of its own, so it sees what is in the file and
  // not what the store remembers. "0" is a delete still waiting for the backend, "1" a confirmed
  // one.
  std::optional<std::string> deleteRow(std::int64_t id) {
    RawDatabase raw(path());
    return raw.value("SELECT completed FROM history_delete_sync WHERE server_entry_id=" + std::to_string(id));
  }

  // The backend's version of the synced entry, as a feedback answer carries it.
  static HistoryItem backendEntry(std::optional<std::string> feedbackText) {
    // The id differs from the local "synced" on purpose: the two share only server id 7, so a test
    // can tell which of them came back.
    HistoryItem entry = makeEntry("server", nowMs);
    entry.serverEntryId = 7;
    if (feedbackText) entry.metadata["feedback_text"] = *feedbackText;
    entry.metadata["server_only"] = "x";
    return entry;
  }
};

TEST_F(HistoryMutationsTest, DeleteByServerIdIsLocalAtOnceAndQueuedUntilTheBackendConfirms) {
  auto [slot, callback] = makeCallback();
  mutations().deleteEntry(7, std::move(callback));
  const auto result = run(slot);
  // The fake backend has not answered yet, so this success reports the local delete alone.
  EXPECT_EQ(result.status, HistoryMutationStatus::succeeded);
  EXPECT_FALSE(store->findEntry("synced"));
  EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::deleted);
  ASSERT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{7}));

  // Offline: the answer leaves the row pending, and the next start sends it again.
  backend.deletes[0].second->onHistoryMutation({std::nullopt, HistoryMutationStatus::networkFailure});
  executor.runUntilIdle();
  EXPECT_EQ(deleteRow(7), "0");
  EXPECT_EQ(slot->calls, 1) << "the backend's answer never reaches the caller";
  // Without the clear, the request sent before the restart would still be listed and would hide
  // whether the new store sent one itself.
  backend.deletes.clear();
  restart();
  ASSERT_EQ(backend.deletedIds(), (std::vector<std::int64_t>{7}));
  EXPECT_FALSE(store->findEntry("synced")) << "the delete survives the restart locally";
  backend.deletes[0].second->onHistoryMutation({std::nullopt, HistoryMutationStatus::succeeded});
  executor.runUntilIdle();
  EXPECT_EQ(deleteRow(7), "1");
  backend.deletes.clear();
  restart();
  // A confirmed row is not sent again, so this third start leaves the backend without a request.
  EXPECT_TRUE(backend.deletedIds().empty());
}

TEST_F(HistoryMutationsTest, ServerIdOfZeroOrLessMatchesNothingAndSendsNothing) {
  for (const std::int64_t id : {std::int64_t{0}, std::int64_t{-1}}) {
    SCOPED_TRACE(id);
    auto [deleted, deleteCallback] = makeCallback();
    mutations().deleteEntry(id, std::move(deleteCallback));
    EXPECT_EQ(run(deleted).status, HistoryMutationStatus::notFound);
    auto [feedback, feedbackCallback] = makeCallback();
    mutations().sendEntryFeedback(id, u"x", std::move(feedbackCallback));
    EXPECT_EQ(run(feedback).status, HistoryMutationStatus::notFound);
    // Assigning 0 or -1 must leave the entry without a server id. Were it stored, the next delete
    // for that id would find the entry.
    store->assignServerEntryId("local-only", id);
    executor.runUntilIdle();
  }
  EXPECT_TRUE(store->findEntry("local-only")) << "the never-synced entry was taken for id 0";
  EXPECT_EQ(store->findEntry("local-only")->serverEntryId, std::nullopt);
  EXPECT_TRUE(backend.deletedIds().empty());
  EXPECT_TRUE(backend.feedbacks.empty());
  RawDatabase raw(path());
  EXPECT_EQ(raw.value("SELECT COUNT(*) FROM history_delete_sync"), "0");
}

TEST_F(HistoryMutationsTest, FeedbackForAnIdNoEntryHasIsNotFoundWithoutTheBackend) {
  auto [slot, callback] = makeCallback();
  mutations().sendEntryFeedback(99, u"x", std::move(callback));
  EXPECT_EQ(run(slot).status, HistoryMutationStatus::notFound);
  EXPECT_TRUE(backend.feedbacks.empty());
}

TEST_F(HistoryMutationsTest, AcceptedFeedbackIsCopiedIntoTheLocalEntry) {
  struct Case {
    std::string_view name;
    std::optional<std::string> backendText;
    std::optional<std::string> localAfter;
  };
  const Case cases[] = {
      {"backend keeps a text", "great", "great"},
      {"backend has none: the key goes", std::nullopt, std::nullopt},
  };
  // The cases build on each other: the first turns "old" into "great", the second removes the key.
  // The check after the restart therefore expects the state the second case left.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [slot, callback] = makeCallback();
    mutations().sendEntryFeedback(7, u"great", std::move(callback));
    // The executor is drained directly here because run() expects the caller to have been told,
    // which happens only after the backend's answer below.
    executor.runUntilIdle();
    ASSERT_EQ(backend.feedbacks.size(), 1u);
    EXPECT_EQ(backend.feedbacks[0].serverEntryId, 7);
    EXPECT_EQ(backend.feedbacks[0].text, u"great");
    backend.feedbacks[0].callback->onHistoryMutation({backendEntry(c.backendText), HistoryMutationStatus::succeeded});
    backend.feedbacks.clear();
    const auto result = run(slot);
    EXPECT_EQ(result.status, HistoryMutationStatus::succeeded);
    ASSERT_TRUE(result.entry);
    EXPECT_EQ(result.entry->id, "synced") << "the local entry, not the backend's";
    const auto local = store->findEntry("synced");
    const auto found = local->metadata.find("feedback_text");
    // A missing key is turned into nullopt, so "no feedback" and an empty feedback text stay
    // different outcomes.
    EXPECT_EQ(found == local->metadata.end() ? std::nullopt : std::optional<std::string>(found->second), c.localAfter);
    EXPECT_EQ(local->metadata.at("keep"), "1");
    // Only the feedback text is taken over from the backend's entry; its other metadata must not
    // leak into the local one.
    EXPECT_FALSE(local->metadata.contains("server_only"));
    EXPECT_EQ(observer->reasons().back(), HistoryUpdateReason::feedbackChanged);
  }
  restart();
  EXPECT_FALSE(store->findEntry("synced")->metadata.contains("feedback_text")) << "the change is stored";
}

TEST_F(HistoryMutationsTest, FeedbackNotAcceptedChangesNothing) {
  struct Case {
    std::string_view name;
    HistoryMutationResult answer;
    HistoryMutationStatus expected;
  };
  const Case cases[] = {
      {"network failure passed on",
       {std::nullopt, HistoryMutationStatus::networkFailure},
       HistoryMutationStatus::networkFailure},
      {"unauthorized passed on",
       {std::nullopt, HistoryMutationStatus::unauthorized},
       HistoryMutationStatus::unauthorized},
      {"success without an entry",
       {std::nullopt, HistoryMutationStatus::succeeded},
       HistoryMutationStatus::requestFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted before the request, so that a notice sent for a refused change shows up as a
    // difference at the end of the case.
    const auto notices = observer->notices.size();
    auto [slot, callback] = makeCallback();
    mutations().sendEntryFeedback(7, std::nullopt, std::move(callback));
    executor.runUntilIdle();
    ASSERT_EQ(backend.feedbacks.size(), 1u);
    backend.feedbacks[0].callback->onHistoryMutation(c.answer);
    backend.feedbacks.clear();
    EXPECT_EQ(run(slot).status, c.expected);
    EXPECT_EQ(store->findEntry("synced")->metadata.at("feedback_text"), "old");
    EXPECT_EQ(observer->notices.size(), notices);
  }
}

TEST_F(HistoryMutationsTest, AnswerAfterTheStoreIsGoneIsDropped) {
  auto [slot, callback] = makeCallback();
  mutations().sendEntryFeedback(7, u"x", std::move(callback));
  executor.runUntilIdle();
  ASSERT_EQ(backend.feedbacks.size(), 1u);
  // The request is already with the backend at this point, so its callback outlives the store. The
  // late answer must neither touch the store nor reach the caller, even though it reports success.
  connection.reset();
  store.reset();
  executor.runUntilIdle();
  backend.feedbacks[0].callback->onHistoryMutation({backendEntry("x"), HistoryMutationStatus::succeeded});
  executor.runUntilIdle();
  EXPECT_EQ(slot->calls, 0);
}

TEST_F(HistoryMutationsTest, TextChangeGoesStraightToTheBackendAndLeavesTheLocalEntry) {
  mutations().updateEntryText(7, u"new words", nullptr);
  // Checked before the executor runs; a posted call would still leave the list empty here.
  EXPECT_EQ(backend.textUpdates.size(), 1u) << "forwarded on the caller's thread, not posted";
  executor.runUntilIdle();
  EXPECT_EQ(backend.textUpdates[0], (std::pair<std::int64_t, std::u16string>{7, u"new words"}));
  EXPECT_EQ(store->findEntry("synced")->text, u"hello");
}

}  // namespace
}  // namespace murmurquill
