#include "Services/History/HistoryEventSink.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "Services/History/HistoryStore.h"
#include "Services/History/HistoryStoreTestSupport.h"

namespace murmurquill {
namespace {

using Fields = std::unordered_map<std::string, std::string>;

// Both receivers write into one log, so the order of the calls shows.
struct Log {
  std::vector<std::string> calls;
  bool storeThrows = false;
  bool backendThrows = false;
};

class LoggingStore final : public historytest::NullHistoryStore {
 public:
  explicit LoggingStore(Log& log) : log_(log) {}
  void assignServerEntryId(std::string audioId, std::int64_t id) override {
    if (log_.storeThrows) throw std::bad_alloc();
    log_.calls.push_back("store created " + audioId + " " + std::to_string(id));
  }
  void mergeMetadata(std::string audioId, HistoryMetadata fields) override {
    if (log_.storeThrows) throw std::bad_alloc();
    log_.calls.push_back("store fields " + audioId + " " + std::to_string(fields.size()));
  }

 private:
  Log& log_;
};

class LoggingBackend final : public IHistoryService {
 public:
  explicit LoggingBackend(Log& log) : log_(log) {}
  void historyEntryCreated(std::string audioId, std::int64_t id) override {
    if (log_.backendThrows) throw std::runtime_error("backend");
    log_.calls.push_back("backend created " + audioId + " " + std::to_string(id));
  }
  void historyMetadataChanged(std::string audioId, Fields fields) override {
    if (log_.backendThrows) throw std::runtime_error("backend");
    log_.calls.push_back("backend fields " + audioId + " " + std::to_string(fields.size()));
  }

 private:
  Log& log_;
};

TEST(HistoryEventSink, StoreFirstThenBackendWithTheSameUnfilteredValues) {
  struct Case {
    std::string_view name;
    std::function<void(IHistoryService&)> event;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"created",
       [](IHistoryService& s) { s.historyEntryCreated("audio-1", 5); },
       {"store created audio-1 5", "backend created audio-1 5"}},
      {"created with id 0 reaches both",
       [](IHistoryService& s) { s.historyEntryCreated("audio-1", 0); },
       {"store created audio-1 0", "backend created audio-1 0"}},
      {"fields",
       [](IHistoryService& s) {
         s.historyMetadataChanged("audio-2", {{"a", "1"}, {"b", "2"}});
       },
       {"store fields audio-2 2", "backend fields audio-2 2"}},
      {"empty fields reach both",
       [](IHistoryService& s) { s.historyMetadataChanged("audio-2", {}); },
       {"store fields audio-2 0", "backend fields audio-2 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    LoggingStore store(log);
    LoggingBackend backend(log);
    HistoryEventSink sink(backend, store);
    c.event(sink);
    EXPECT_EQ(log.calls, c.expected);
  }
}

TEST(HistoryEventSink, ThrowFromTheStoreSkipsTheBackendAndThrowFromTheBackendKeepsTheStoresChange) {
  Log log;
  LoggingStore store(log);
  LoggingBackend backend(log);
  HistoryEventSink sink(backend, store);
  log.storeThrows = true;
  EXPECT_THROW(sink.historyEntryCreated("a", 1), std::bad_alloc);
  EXPECT_THROW(sink.historyMetadataChanged("a", {{"k", "v"}}), std::bad_alloc);
  EXPECT_TRUE(log.calls.empty());

  log.storeThrows = false;
  log.backendThrows = true;
  EXPECT_THROW(sink.historyEntryCreated("a", 1), std::runtime_error);
  EXPECT_THROW(sink.historyMetadataChanged("a", {{"k", "v"}}), std::runtime_error);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"store created a 1", "store fields a 1"}));
}

// The speech-to-text connection holds the sink as its narrow entry-created receiver; through it
// the event reaches the real store (on its executor) and the backend.
TEST(HistoryEventSink, SpeechToTextEventsReachTheStoreThroughTheSameSink) {
  historytest::StoreHarness harness;
  harness.open();
  HistoryItem item = historytest::makeEntry("local", 1765872000123);
  item.audioId = "audio-9";
  harness.save(item);
  Log log;
  LoggingBackend backend(log);
  HistoryEventSink sink(backend, *harness.store);
  IHistoryEntryCreatedSink& narrow = sink;
  narrow.historyEntryCreated("audio-9", 44);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"backend created audio-9 44"}));
  EXPECT_EQ(harness.store->findEntry("local")->serverEntryId, std::nullopt) << "posted, not yet run";
  harness.executor.runUntilIdle();
  EXPECT_EQ(harness.store->findEntry("local")->serverEntryId, 44);
}

}  // namespace
}  // namespace murmurquill
