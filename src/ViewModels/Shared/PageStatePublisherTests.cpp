/*
 * Checks how records and one-shot effects travel from a publisher to an observer. The UI executor
 * is a manual one, so posted deliveries wait until a test calls `runUntilIdle`, which lets it
 * place publishes, a close or the publisher's destruction before, during or after a delivery. The
 * observer turns what it hears into strings in one list, and most checks compare that list. A test
 * that forgets to run the executor sees an empty list.
 */
#include "ViewModels/Shared/PageStatePublisher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Services/Foundation/Threading/SerialExecutorTestSupport.h"

namespace murmurquill {
namespace {

struct Record {
  int count = 0;
  std::string text;
  friend bool operator==(const Record&, const Record&) = default;
};

// Records and effects go into the same vector, because their order relative to each other is part
// of what is checked. A record is written as its count followed directly by its text, so {5, "x"}
// becomes "state:5x".
class Recorder {
 public:
  virtual ~Recorder() = default;
  virtual void onRecord(const Record& record) {
    seen.push_back("state:" + std::to_string(record.count) + record.text);
    // Runs inside the delivery, after the record was noted, so a test can publish or close from
    // there.
    if (onRecordHook) onRecordHook(record);
  }
  virtual void onFocus(const std::string& field) { seen.push_back("focus:" + field); }
  std::vector<std::string> seen;
  std::function<void(const Record&)> onRecordHook;
};

using Publisher = PageStatePublisher<Record, Recorder>;

class PageStatePublisherTest : public ::testing::Test {
 protected:
  // The order of these members matters: the publisher keeps a reference to the executor, so the
  // executor is made first and destroyed last. `page` holds the observer alive, as the publisher
  // keeps it only weakly.
  ManualSerialExecutor ui;
  std::shared_ptr<Publisher> publisher = Publisher::create(ui, &Recorder::onRecord);
  std::shared_ptr<Recorder> page = std::make_shared<Recorder>();
  ObserverConnection connection = publisher->addObserver(page);
};

// The first publish posts a delivery; the other four find it already posted and only replace the
// newest record.
TEST_F(PageStatePublisherTest, BurstOfPublishesDeliversTheNewestOnce) {
  for (int i = 1; i <= 5; ++i) publisher->publish({i, "x"});
  EXPECT_TRUE(page->seen.empty()) << "never delivered inline";
  EXPECT_EQ(ui.pending(), 1u);
  ui.runUntilIdle();
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:5x"}));
  EXPECT_EQ(publisher->current(), (Record{5, "x"}));
}

// Going from the initial record to {1, "a"} and back still posts a delivery, but it finds the
// newest record equal to the last one delivered and stays silent.
TEST_F(PageStatePublisherTest, RecordThatComesBackBeforeDeliveryDeliversNothing) {
  EXPECT_FALSE(publisher->publish({})) << "equal to the initial record";
  EXPECT_TRUE(publisher->publish({1, "a"}));
  EXPECT_TRUE(publisher->publish({}));
  ui.runUntilIdle();
  EXPECT_TRUE(page->seen.empty());
  publisher->publish({2, ""});
  ui.runUntilIdle();
  publisher->publish({2, ""});
  ui.runUntilIdle();
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:2"}));
}

// The posted mark is cleared before observers are called, so publishing 2 posts a new delivery and
// 3 joins it. Two work items run, and 2 is never heard.
TEST_F(PageStatePublisherTest, PublishDuringDeliveryPostsExactlyOneMore) {
  page->onRecordHook = [&](const Record& r) {
    if (r.count == 1) {
      publisher->publish({2, ""});
      publisher->publish({3, ""});
    }
  };
  publisher->publish({1, ""});
  EXPECT_EQ(ui.runUntilIdle(), 2u);
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:1", "state:3"}));
}

TEST_F(PageStatePublisherTest, EffectsFollowTheRecordInOrderAndOnlyOnce) {
  publisher->emit(&Recorder::onFocus, std::string("email"));
  publisher->publish({1, ""});
  publisher->emit(&Recorder::onFocus, std::string("code"));
  ui.runUntilIdle();
  // A second run would repeat the effects if the first delivery had left them in the queue.
  ui.runUntilIdle();
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:1", "focus:email", "focus:code"}));
  auto late = std::make_shared<Recorder>();
  auto lateConnection = publisher->addObserver(late);
  publisher->publish({2, ""});
  ui.runUntilIdle();
  EXPECT_EQ(late->seen, (std::vector<std::string>{"state:2"})) << "effects are not replayed";
}

// A page told its state once more hears the newest record, also when nothing changed, and never
// an older one after a newer record published before the delivery ran.
TEST_F(PageStatePublisherTest, ResendGivesTheNewestRecordOnceMore) {
  publisher->publish({1, "processing"});
  ui.runUntilIdle();
  publisher->resend();
  ui.runUntilIdle();
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:1processing", "state:1processing"})) << "unchanged";

  page->seen.clear();
  // The resend and the publish share one posted delivery, so the page hears the newer record once.
  publisher->resend();
  publisher->publish({2, "ready"});
  ui.runUntilIdle();
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:2ready"})) << "the newest, once";

  page->seen.clear();
  publisher->close();
  publisher->resend();
  ui.runUntilIdle();
  EXPECT_TRUE(page->seen.empty()) << "nothing after close";
}

// A page that reads the record itself renders what it read; the record coming back to the one
// delivered last before the next delivery must still reach it.
TEST_F(PageStatePublisherTest, APageThatTakesTheRecordUpHearsTheNewestAfterIt) {
  publisher->publish({1, "ready"});
  ui.runUntilIdle();
  page->seen.clear();
  publisher->publish({2, "recording"});
  EXPECT_EQ(publisher->takeUp(), (Record{2, "recording"})) << "what the page renders";
  // Back to the record delivered last, so comparison alone would stay silent and leave the page on
  // "recording"; the request made by `takeUp` forces the delivery.
  publisher->publish({1, "ready"});
  ui.runUntilIdle();
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:1ready"}));

  page->seen.clear();
  publisher->close();
  EXPECT_EQ(publisher->takeUp(), (Record{1, "ready"}));
  ui.runUntilIdle();
  EXPECT_TRUE(page->seen.empty()) << "nothing after close";
}

// A change that alters nothing returns false. The second one edits a copy of the newest record, so
// the count 1 is kept and only the text becomes "b".
TEST_F(PageStatePublisherTest, UpdateChangesTheNewestInPlace) {
  publisher->publish({1, "a"});
  EXPECT_FALSE(publisher->update([](Record&) {}));
  EXPECT_TRUE(publisher->update([](Record& r) { r.text = "b"; }));
  ui.runUntilIdle();
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:1b"}));
}

TEST_F(PageStatePublisherTest, CloseDropsAPostedDeliveryAndItsEffects) {
  publisher->publish({1, ""});
  publisher->emit(&Recorder::onFocus, std::string("email"));
  publisher->close();
  EXPECT_FALSE(publisher->publish({2, ""}));
  ui.runUntilIdle();
  EXPECT_TRUE(page->seen.empty());
}

// By the time the hook closes the publisher, the delivery has already taken the effects out of the
// queue, so clearing the queue can't stop them. The check before each effect does.
TEST_F(PageStatePublisherTest, CloseFromAnEarlierEffectStopsTheLaterOnes) {
  page->onRecordHook = [&](const Record&) { publisher->close(); };
  publisher->publish({1, ""});
  publisher->emit(&Recorder::onFocus, std::string("email"));
  ui.runUntilIdle();
  EXPECT_EQ(page->seen, (std::vector<std::string>{"state:1"}));
}

// The work item still runs, hence the count of 1, but it holds the publisher weakly and finds it
// gone.
TEST_F(PageStatePublisherTest, PostedDeliveryOutlivedByNoPublisherDoesNothing) {
  publisher->publish({1, ""});
  publisher.reset();
  EXPECT_EQ(ui.runUntilIdle(), 1u);
  EXPECT_TRUE(page->seen.empty());
}

TEST_F(PageStatePublisherTest, StaleGenerationIsNotCurrent) {
  const auto first = publisher->beginCommand();
  EXPECT_TRUE(publisher->isCurrent(first));
  const auto second = publisher->beginCommand();
  EXPECT_FALSE(publisher->isCurrent(first));
  EXPECT_TRUE(publisher->isCurrent(second));
  EXPECT_GT(second, first);
}

TEST_F(PageStatePublisherTest, PublishesFromWorkersReachTheUiThreadAsTheNewest) {
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 1; i <= 200; ++i) publisher->publish({i, std::to_string(w)});
    });
  }
  // Joining first makes the final publish the newest for certain; how the 800 publishes of the
  // workers interleave is left open.
  for (auto& t : workers) t.join();
  publisher->publish({1000, "end"});
  ui.runUntilIdle();
  ASSERT_FALSE(page->seen.empty());
  EXPECT_EQ(page->seen.back(), "state:1000end");
  EXPECT_LE(ui.pending(), 0u);
}

}  // namespace
}  // namespace murmurquill
