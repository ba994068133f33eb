// The history store over the real backend client and the backend stand-in: the durable delete
// queue end to end.

#include <gtest/gtest.h>

#include <future>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "Services/History/HistoryStore.h"
#include "Services/History/HistoryStoreTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using standins::BackendRestStandin;
using standins::ScriptedResponse;
using testing::bound;

class HistoryStoreBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token());
    openStore();
  }
  void TearDown() override {
    store.reset();
    executor.runUntilIdle();
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  }

  void openStore() {
    store = HistoryStore::create(executor, folder / "history.sqlite3", "5c09e", recordings, *service, {});
    settle();
  }
  void restart() {
    store.reset();
    executor.runUntilIdle();
    openStore();
  }

  // Runs the store's work, lets the client perform what it queued, and runs the answers' steps.
  void settle() {
    executor.runUntilIdle();
    std::promise<void> reached;
    service->runOnWorker([&] { reached.set_value(); });
    ASSERT_EQ(reached.get_future().wait_for(bound), std::future_status::ready);
    executor.runUntilIdle();
  }

  std::size_t deletesSent() const {
    std::size_t count = 0;
    for (const auto& r : standin.requests()) count += r.method == "DELETE" ? 1 : 0;
    return count;
  }

  platform::testing::TempFolder folder;
  BackendRestStandin standin;
  testing::ScriptedTokenProvider tokens;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
  ManualSerialExecutor executor;
  historytest::FakeRecordings recordings;
  std::unique_ptr<HistoryService> service;
  std::shared_ptr<HistoryStore> store;
};

TEST_F(HistoryStoreBackendTest, OfflineDeleteStaysQueuedAndIsSentAfterEachOpenUntilConfirmed) {
  struct Case {
    std::string_view name;
    std::int64_t serverEntryId;
    std::optional<ScriptedResponse> confirmation;  // none: the stand-in deletes the entry (204)
  };
  const Case cases[] = {
      {"204", 11, std::nullopt},
      {"200", 12, ScriptedResponse::json(200, "{}")},
      {"404", 13, ScriptedResponse::json(404, "{}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.putEntry(BackendRestStandin::sampleEntry(c.serverEntryId, "one"));
    HistoryItem item = historytest::makeEntry(std::string("local-") + std::string(c.name), 1765872000123);
    item.serverEntryId = c.serverEntryId;
    store->saveEntry(item, nullptr);
    executor.runUntilIdle();
    const std::size_t before = deletesSent();

    standin.answerNextWith(ScriptedResponse::dropConnection());
    auto [slot, callback] = historytest::makeCallback();
    store->deleteEntry(c.serverEntryId, std::move(callback));
    settle();
    ASSERT_EQ(slot->calls, 1);
    EXPECT_EQ(slot->result->status, HistoryMutationStatus::succeeded) << "the local delete is the caller's outcome";
    EXPECT_FALSE(store->findEntry(item.id));
    EXPECT_EQ(deletesSent(), before + 1);

    if (c.confirmation) standin.answerNextWith(*c.confirmation);
    restart();
    EXPECT_EQ(deletesSent(), before + 2) << "sent again after the next open";
    restart();
    EXPECT_EQ(deletesSent(), before + 2) << "confirmed: never sent again";
    EXPECT_FALSE(store->findEntry(item.id));
  }
}

}  // namespace
}  // namespace murmurquill
