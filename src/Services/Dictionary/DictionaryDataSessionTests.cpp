#include "Services/Dictionary/DictionaryDataSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Dictionary/DictionaryCache.h"
#include "Services/Dictionary/DictionaryReplies.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/fs/FsTestSupport.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using standins::BackendRestStandin;
using standins::ScriptedResponse;
using testing::RecordingMetrics;
using testing::ScriptedTokenProvider;

// Builds one feed item as the backend would send it: n = 7 gives the spoken form "heard 7" and the
// written form "word7". `learn_from` is JSON dumped to a string inside the JSON, not a nested
// object. Tests vary `createdAt` to check the order of the queue.
Json learnedItem(int n, std::string createdAt = "2026-01-01T00:00:00Z") {
  return Json{{"type", "mapping"},
              {"key", "heard " + std::to_string(n)},
              {"value", "word" + std::to_string(n)},
              {"position", n},
              {"source", "learned"},
              {"created_at", createdAt},
              {"learn_from", Json{{"originalText", "I said heard " + std::to_string(n)},
                                  {"correctedText", "I said word" + std::to_string(n)}}
                                 .dump()}};
}

class DictionarySessionTest : public ::testing::Test {
 protected:
  // The scope serves both as the account key and as the cache folder, so two sessions started with
  // the same scope share a cache file. The banner file lies outside the scope folders and is
  // common to all of them.
  std::unique_ptr<DictionaryDataSession> start(std::string scope = "key1") {
    return std::make_unique<DictionaryDataSession>(tokens, standin.restBase(), cacheFile(scope), scope, &metrics,
                                                   nullptr, "user_1", "test",
                                                   folder / "Dictionary" / "banner-version.txt");
  }
  std::filesystem::path cacheFile(const std::string& scope) const {
    return folder / "Dictionary" / "v1" / scope / "snapshot.json";
  }

  // What the session published last, and a wake-up for each publication.
  struct Publications final : IDictionaryObserver {
    // Runs on the test's thread for accepted calls and on the session's worker for the rest, so
    // everything here is guarded by the mutex. The lock is given up before notifying, so the woken
    // waiter need not wait for it again.
    void onDictionaryChanged(const DictionarySnapshot& snapshot) override {
      {
        std::lock_guard lock(mutex);
        last = snapshot;
        ++count;
      }
      published.notify_all();
    }
    std::mutex mutex;
    std::condition_variable published;
    std::optional<DictionarySnapshot> last;
    // A count and not a flag: the waiter compares it with the last value it saw, so several
    // publications between two looks are taken as one and none is missed.
    std::uint64_t count = 0;
  };

  // Waits, within the tests' real-time bound, for the session to reach a state. The session
  // publishes after every operation, poll and file write it handles, so the state is looked at
  // again at each publication instead of copying the whole dictionary out every few
  // milliseconds, which on a loaded machine kept the worker from its own work.
  bool waitFor(DictionaryDataSession& session, const std::function<bool(const DictionarySnapshot&)>& reached) {
    // The session is given a weak pointer, so this local is what keeps the observer alive for the
    // length of the wait.
    const auto publications = std::make_shared<Publications>();
    // Registered before the first snapshot is taken. The other way round, a change between the two
    // would be in neither the snapshot nor a publication.
    const ObserverConnection connection = session.addObserver(publications);
    DictionarySnapshot current = session.snapshot();
    if (reached(current)) return true;
    // Real time, because the session's clock is pinned and would never reach a limit.
    const auto limit = platform::realSteadyNow() + testing::bound;
    std::unique_lock lock(publications->mutex);
    // Counted from the registration, not from here: a publication that came between the
    // snapshot above and this lock holds a newer state than the snapshot, and nothing may come
    // after it.
    std::uint64_t seen = 0;
    // Waits in a row that ended without a publication; ten of 100 ms make the second after which
    // the session is asked directly.
    int quietTicks = 0;
    while (platform::realSteadyNow() < limit) {
      // A state outside the snapshot (the stand-in's requests, the cache file) is looked at
      // again at least every 100 ms as well, with the last snapshot published: a fresh copy of a
      // dictionary near its limit each time took the session's lock from its worker as often.
      const bool fresh =
          publications->published.wait_for(lock, 100ms, [&] { return publications->count != seen; });
      seen = publications->count;
      if (fresh && publications->last) current = *publications->last;
      lock.unlock();
      // Two threads' publications may arrive in the other order than their copies were made;
      // after a second with none, the session's own state is read once.
      quietTicks = fresh ? 0 : quietTicks + 1;
      if (quietTicks == 10) {
        current = session.snapshot();
        quietTicks = 0;
      }
      const bool done = reached(current);
      lock.lock();
      if (done) return true;
    }
    return false;
  }
  // Covers the load, a refresh and a save or delete. The learned feeds are polled after that, so
  // tests that count requests call `expectQuiet` as well.
  bool settled(DictionaryDataSession& session) {
    return waitFor(session,
                   [](const DictionarySnapshot& s) { return s.loaded && !s.refreshing && !s.mutationPending; });
  }
  // The query is matched as a substring and an empty one matches every request. "page=1" would
  // therefore count page=10 too; the tests that use it keep the dictionary to at most one entry.
  std::size_t requestsOn(std::string_view path, std::string_view method = "GET", std::string_view query = "") const {
    std::size_t count = 0;
    for (const auto& request : standin.requests()) {
      if (request.path == path && request.method == method && request.query.find(query) != std::string::npos) ++count;
    }
    return count;
  }
  // Requests stop arriving for a while: the worker has nothing more to do on its own.
  void expectQuiet() {
    // Nothing marks the end of work, so quiet is half a second with no new request.
    const auto limit = platform::realSteadyNow() + testing::bound;
    while (platform::realSteadyNow() < limit) {
      // Asks for one request more than have arrived so far, so each arrival starts the half second
      // again. The manual clock stands still meanwhile, so no new deadline falls due during the
      // wait.
      if (!standin.waitForRequests(standin.requests().size() + 1, 500ms)) return;
    }
    ADD_FAILURE() << "requests kept coming";
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride pin{clock};
  platform::testing::TempFolder folder;
  BackendRestStandin standin;
  ScriptedTokenProvider tokens;
  RecordingMetrics metrics;
};

TEST_F(DictionarySessionTest, LoadsAppliesTermsAndRefreshesOnlyWhenStale) {
  standin.dictionary().addEntry("mapping", "door", "gate");
  auto session = start();
  ASSERT_TRUE(settled(*session));
  EXPECT_EQ(session->applyTerms("Open the door."), "Open the gate.");
  EXPECT_EQ(session->snapshot().refreshFailure, DictionaryFailure{});
  expectQuiet();

  // Taken after the quiet period, so that requests still belonging to the start are in the
  // baseline and not counted as an answer to the calls below.
  const std::size_t lists = requestsOn("/api/dictionary-items", "GET", "page=1");
  session->refresh(false);
  session->setActive(true);
  EXPECT_FALSE(session->snapshot().refreshing) << "fresh for 300 s";
  // One second past the 300 s for which the dictionary counts as fresh, so the same unforced call
  // that did nothing above now fetches.
  clock.advance(301s);
  session->refresh(false);
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-items", "GET", "page=1") == lists + 1;
  }));
  ASSERT_TRUE(settled(*session));
  // The dictionary was fetched a moment ago and the window is inactive, so an unforced request
  // would do nothing here; `force` alone brings the second fetch.
  session->setActive(false);
  session->refresh(true);
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-items", "GET", "page=1") == lists + 2;
  })) << "a forced refresh goes regardless";
}

TEST_F(DictionarySessionTest, ActiveWindowRefreshesAStaleDictionaryOnTheTenSecondWakeUp) {
  auto session = start();
  ASSERT_TRUE(settled(*session));
  session->setActive(true);
  expectQuiet();
  const std::size_t lists = requestsOn("/api/dictionary-items", "GET", "page=1");
  // After this step the dictionary is 295 s old and still fresh; after the next it is 305 s old.
  // No refresh is called for, so the fetch can only come from a wake-up. It does not matter
  // whether the worker handles the first step before the second: a wake-up is due by 305 s either
  // way.
  clock.advance(295s);
  clock.advance(10s);
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-items", "GET", "page=1") == lists + 1;
  }));
}

TEST_F(DictionarySessionTest, FollowUpsPollTheFeedsAt15And45And120SecondsAndSettingsAreFetchedOncePer30Minutes) {
  auto session = start();
  ASSERT_TRUE(settled(*session));
  expectQuiet();
  const auto polls = [&] { return requestsOn("/api/dictionary-items", "GET", "learned_by=windows"); };
  const std::size_t before = polls();
  // The three delays count from this call, not from one another.
  session->scheduleLearningFollowUp();
  clock.advance(14s);
  expectQuiet();
  EXPECT_EQ(polls(), before) << "nothing before 15 s";
  // Added to the 14 s already passed, the steps land on the deadlines themselves: 14 + 1 = 15, 15
  // + 30 = 45 and 45 + 75 = 120 s. Each poll is awaited before the clock moves on, so that two
  // deadlines cannot fall into one step.
  for (auto [step, expected] : {std::pair{1s, 1u}, std::pair{30s, 2u}, std::pair{75s, 3u}}) {
    clock.advance(step);
    // `expected` is copied by an init-capture, as a structured binding cannot be captured directly
    // before C++20.
    ASSERT_TRUE(
        waitFor(*session, [&, expected = expected](const DictionarySnapshot&) { return polls() == before + expected; }))
        << "poll " << expected;
  }
  // This also passes the 300 s limit of freshness, but the window was never made active, so no
  // wake-up refreshes the dictionary and adds a poll of its own.
  clock.advance(600s);
  expectQuiet();
  EXPECT_EQ(polls(), before + 3) << "three polls only";

  const std::size_t fetches = requestsOn("/api/dictionary-learning-settings");
  session->refreshLearningSettings();
  session->refreshLearningSettings();
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-learning-settings") == fetches + 1;
  }));
  // The wait above ends at the first fetch; a second one, if the repeated call had queued it,
  // needs this time to show up.
  expectQuiet();
  EXPECT_EQ(requestsOn("/api/dictionary-learning-settings"), fetches + 1) << "one fetch within 30 minutes";
  // 30 minutes are 1800 s, so this is one second past the limit.
  clock.advance(1801s);
  session->refreshLearningSettings();
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-learning-settings") == fetches + 2;
  }));
}

TEST_F(DictionarySessionTest, LearningSwitchIsOneAtATimeAndReported) {
  standin.dictionary().setLearning(false, 2);
  auto session = start();
  // The switch starts as off on the backend, and both loads are awaited so that the change to on
  // below is a real change from a known state.
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return s.learningLoaded && s.loaded; }));
  session->setSelfLearning(true);
  session->setSelfLearning(false);
  // Readable without waiting, since an accepted call changes the state and publishes it in the
  // caller's thread.
  EXPECT_EQ(session->snapshot().pendingLearningEnabled, std::optional<bool>(true)) << "the second is ignored";
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return !s.learningUpdating && s.learning.enabled; }));
  EXPECT_TRUE(standin.dictionary().learningEnabled());
  // The metric is not part of the snapshot, so it is waited for separately and picked up by the
  // 100 ms looks of `waitFor`. In the condition the name is compared first, because `at` throws
  // for an event without the property.
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    const auto events = metrics.events();
    return std::any_of(events.begin(), events.end(), [](const MetricEvent& e) {
      return e.name == "dashboard" && std::get<std::string>(e.properties.at("config_value")) == "true";
    });
  }));
}

TEST_F(DictionarySessionTest, SavesAndDeletesReachTheBackendInOrder) {
  auto session = start();
  ASSERT_TRUE(settled(*session));
  // Notes the request id of every snapshot published while a change is pending. This shows
  // afterwards which requests were ever taken on, including those that finished before a snapshot
  // could be read.
  struct Seen final : IDictionaryObserver {
    void onDictionaryChanged(const DictionarySnapshot& s) override {
      std::lock_guard lock(mutex);
      if (s.mutationPending) pendingIds.push_back(s.pendingRequestId);
    }
    std::mutex mutex;
    std::vector<std::int64_t> pendingIds;
  };
  auto seen = std::make_shared<Seen>();
  auto connection = session->addObserver(seen);

  DictionaryEntry entry;
  entry.type = "mapping";
  // The spaces around the key and the tab after the value test the trimming; the space inside
  // "cube control" has to stay.
  entry.key = u"  cube control ";
  entry.value = u"kubectl\t";
  session->saveEntry(entry, 1);
  session->saveEntry(entry, 2);  // refused: one change at a time
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return s.completedRequestId == 1; }));
  ASSERT_TRUE(settled(*session));
  auto snapshot = session->snapshot();
  ASSERT_EQ(snapshot.entries.size(), 1u);
  EXPECT_EQ(snapshot.entries[0].key, u"cube control") << "trimmed before saving";
  EXPECT_EQ(session->applyTerms("run cube control now"), "run kubectl now");

  // `saveEntry` takes its argument by value, so `entry` never got the id of the saved one. This is
  // therefore a second new entry whose key differs in case alone, and not an edit of the first.
  entry.key = u"CUBE CONTROL";
  session->saveEntry(entry, 3);
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return !s.mutationPending; }));
  EXPECT_EQ(session->snapshot().mutationFailure, (DictionaryFailure{6, 0, 0})) << "same key in another case";

  EXPECT_TRUE(session->deleteEntry(snapshot.entries[0].id, 4));
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return s.completedRequestId == 4; }));
  ASSERT_TRUE(settled(*session));
  EXPECT_TRUE(session->snapshot().entries.empty());
  EXPECT_EQ(standin.dictionary().items(), "[]");

  // The return value says that the request was taken on, not that it worked; the failure arrives
  // later in the snapshot.
  EXPECT_TRUE(session->deleteEntry(999, 5)) << "an unknown id is accepted";
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return !s.mutationPending; }));
  EXPECT_EQ(session->snapshot().mutationFailure, (DictionaryFailure{7, 0, 0}));

  // The observer is still registered and the worker may still publish, so the list is read under
  // its mutex. `front` has an element to return, because accepting request 1 published a pending
  // snapshot at once.
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->pendingIds.front(), 1);
  EXPECT_EQ(std::count(seen->pendingIds.begin(), seen->pendingIds.end(), 2), 0);
  bool saw = false;
  for (auto id : seen->pendingIds) saw = saw || id == 4;
  EXPECT_TRUE(saw);
  const auto events = metrics.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const MetricEvent& e) {
    return e.name == "dictionary_operation" && std::get<std::string>(e.properties.at("operation")) == "save";
  }));
}

TEST_F(DictionarySessionTest, TermsLongerThanTheLimitAreRefusedBeforeTheBackend) {
  auto session = start();
  ASSERT_TRUE(settled(*session));
  const std::u16string longest(dictionaryTermMaxCharacters, u'a');
  // An emoji is two UTF-16 units but one character: a term of them at the limit is still whole.
  std::u16string emoji;
  // Each emoji is a surrogate pair, so the finished string has twice as many UTF-16 units as the
  // limit has characters. Counting units would refuse it.
  for (std::size_t i = 0; i < dictionaryTermMaxCharacters; ++i) emoji += u"\U0001F600";
  struct Case {
    const char* what;
    std::string type;
    std::u16string key, value;
    bool saved;
  };
  const Case cases[] = {
      {"a word at the limit", "word", u"", longest, true},
      {"a word one past it", "word", u"", longest + u"b", false},
      {"a pasted page as one word", "word", u"", std::u16string(2'000'000, u'x'), false},
      {"a spoken form one past it", "mapping", longest + u"c", u"short", false},
      {"a written form one past it", "mapping", u"short", longest + u"d", false},
      {"emoji at the limit", "word", u"", emoji, true},
  };
  // Counts everything but reads, since refreshes and feed polls go on beside the saves. The
  // request list is copied once, so both iterators belong to the same list while new requests
  // arrive.
  const auto writes = [&] {
    const auto requests = standin.requests();
    return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.method != "GET"; });
  };
  std::int64_t requestId = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, because the accepted terms do send a write.
    const auto before = writes();
    DictionaryEntry entry;
    entry.type = c.type;
    entry.key = c.key;
    entry.value = c.value;
    session->saveEntry(entry, ++requestId);
    // `pendingRequestId` keeps its value after the change has ended, so this pair means that this
    // very request is done. Without the id, the idle state left by the case before would pass at
    // once.
    ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot& s) {
      return s.pendingRequestId == requestId && !s.mutationPending;
    }));
    const DictionarySnapshot snapshot = session->snapshot();
    if (c.saved) {
      EXPECT_EQ(snapshot.mutationFailure.error, 0);
    } else {
      EXPECT_EQ(snapshot.mutationFailure.error, errorNumber(DictionaryError::invalidArgument));
      EXPECT_EQ(writes(), before) << "nothing was sent";
      // Searching by value works because no refused case shares its value with an accepted one:
      // "short", for example, occurs in the two refused mappings alone in that role or as a key.
      EXPECT_TRUE(std::none_of(snapshot.entries.begin(), snapshot.entries.end(),
                               [&](const DictionaryEntry& e) { return e.value == c.value; }));
    }
  }
}

TEST_F(DictionarySessionTest, UnknownOutcomeBlocksChangesUntilARefreshSucceeds) {
  const std::int64_t id = standin.dictionary().addEntry("word", "", "first");
  auto session = start();
  ASSERT_TRUE(settled(*session));
  // The feed polls use the same path as the list. One still under way would use up the 500
  // scripted below, and the refresh it is meant for would succeed.
  expectQuiet();
  const std::string path = "/api/dictionaries/1/items/" + std::to_string(id);
  // A 503 to the write leaves open whether the backend carried it out, which is what blocks
  // further changes. The 500 on the next line makes the following refresh fail as well; if it
  // succeeded, the block would be lifted before the test could see it.
  standin.answerNextOn(path, ScriptedResponse::json(503, "{}"));
  standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(500, "{}"));  // the forced refresh after it
  // Copied from the snapshot, so it carries the backend's id and the save goes to the item's own
  // path, where the 503 waits.
  DictionaryEntry entry = session->snapshot().entries.at(0);
  entry.value = u"second";
  session->saveEntry(entry, 1);
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) {
    return s.mutationsBlocked && !s.refreshing && s.refreshFailure.error == 3;
  }));
  EXPECT_EQ(session->snapshot().mutationFailure, (DictionaryFailure{8, 3, 503}));
  session->saveEntry(entry, 2);
  EXPECT_FALSE(session->deleteEntry(id, 3));
  // `saveEntry` returns nothing, so its refusal is seen by the id: it is still 1, neither 2 nor 3.
  EXPECT_EQ(session->snapshot().pendingRequestId, 1) << "refused without any change";
  session->refresh(true);
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return !s.mutationsBlocked && !s.refreshing; }));
  EXPECT_TRUE(session->deleteEntry(id, 4));
}

TEST_F(DictionarySessionTest, CacheRoundTripsPerAccountAndStopLeavesNoTemporaryFile) {
  standin.dictionary().addEntry("mapping", "door", "gate");
  // What runs killed while writing the cache and the banner left behind; a start removes both.
  std::filesystem::create_directories(cacheFile("aa").parent_path());
  platform::testing::writeFileBytes(cacheFile("aa").string() + ".7.tmp", "{");
  platform::testing::writeFileBytes((folder / "Dictionary" / "banner-version.txt").string() + ".3.tmp", "1.");
  {
    auto session = start("aa");
    ASSERT_TRUE(settled(*session));
    session->dismissBanner();
    ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return s.bannerDismissed; }));
    session->stop();
  }
  // Searches the whole folder after the session is gone, so it covers the planted leftovers and
  // anything the stopped session might have left.
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder.path())) {
    EXPECT_NE(file.path().extension(), ".tmp") << file.path();
  }
  ASSERT_TRUE(std::filesystem::exists(cacheFile("aa")));
  // The backend is unreachable now: what the next start shows comes from the cache.
  for (int i = 0; i < 4; ++i) standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(500, "{}"));
  auto again = start("aa");
  ASSERT_TRUE(waitFor(*again, [](const DictionarySnapshot& s) { return s.loaded && s.entries.size() == 1; }));
  EXPECT_TRUE(again->snapshot().bannerDismissed);
  EXPECT_EQ(again->applyTerms("door"), "gate");
  // Ends the session first, so that nothing replaces the cache file while it is read and copied
  // below.
  again.reset();

  // Another account's key, a newer version or a file over its limits is not read.
  auto text = platform::testing::readFileBytes(cacheFile("aa"));
  std::filesystem::create_directories(cacheFile("bb").parent_path());
  // Byte for byte the file that is accepted under "aa". The account key stored inside it no longer
  // matches the one asked for, so it is refused wherever it lies.
  platform::testing::writeFileBytes(cacheFile("bb"), text);
  EXPECT_FALSE(readDictionaryCache(cacheFile("bb"), "bb").has_value());
  EXPECT_TRUE(readDictionaryCache(cacheFile("aa"), "aa").has_value());
  // Each variant starts from the same text again, so a refusal comes from its own change and not
  // from an earlier one.
  Json newer = Json::parse(text);
  newer["version"] = 4;
  EXPECT_FALSE(parseDictionaryCache(newer.dump(), "aa").has_value());
  Json queue = Json::parse(text);
  queue["learned_queue"] = Json::array();
  for (int i = 0; i < 1001; ++i) queue["learned_queue"].push_back(queue["items"][0]);
  EXPECT_FALSE(parseDictionaryCache(queue.dump(), "aa").has_value());
  // The older layout has one cursor and no `loaded`, `learning` or `learning_feeds`. Reading it
  // puts "c9" and its time into the Windows feed and leaves feed 0 empty, takes the dictionary as
  // loaded and leaves the learning setting unset. Without `refreshed`, as tried last, it is
  // refused.
  Json legacy = Json::parse(text);
  legacy.erase("learning_feeds");
  legacy.erase("loaded");
  legacy.erase("learning");
  legacy["version"] = 2;
  legacy["learned_cursor"] = "c9";
  legacy["learned_since"] = "2026-01-01T00:00:00Z";
  const auto read = parseDictionaryCache(legacy.dump(), "aa");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->loaded);
  EXPECT_FALSE(read->learning.has_value());
  EXPECT_EQ(read->feeds[kWindowsFeed], (LearningFeedCursor{"c9", "2026-01-01T00:00:00Z"}));
  EXPECT_EQ(read->feeds[0], LearningFeedCursor{});
  legacy.erase("refreshed");
  EXPECT_FALSE(parseDictionaryCache(legacy.dump(), "aa").has_value());
}

TEST_F(DictionarySessionTest, LearnedFeedsFillTheQueueWithinItsBound) {
  // The middle item is dated a year before the others, so "word1" has to come first although it
  // was added second.
  for (int i = 0; i < 3; ++i)
    standin.dictionary().addLearned("windows", learnedItem(i, i == 1 ? "2025" : "2026").dump());
  Json manual = learnedItem(50);
  // Comes through the Windows feed but was not learned, so it must not enter the queue; nor do the
  // 20 iOS items, although their cursor moves on. That leaves 3 of 24.
  manual["source"] = "manual";
  standin.dictionary().addLearned("windows", manual.dump());
  for (int i = 0; i < 20; ++i) standin.dictionary().addLearned("ios", learnedItem(100 + i).dump());
  auto session = start();
  ASSERT_TRUE(waitFor(*session, [](const DictionarySnapshot& s) { return s.learnedQueue.size() == 3; }));
  ASSERT_TRUE(settled(*session));
  expectQuiet();
  const auto queue = session->snapshot().learnedQueue;
  EXPECT_EQ(queue[0].value, u"word1") << "ordered by creation";
  const auto cached = readDictionaryCache(cacheFile("key1"), "key1");
  ASSERT_TRUE(cached.has_value());
  EXPECT_FALSE(cached->feeds[1].cursor.empty()) << "the ios cursor moved on";
  EXPECT_FALSE(cached->feeds[kWindowsFeed].cursor.empty());

  session->acknowledgeLearned(queue[0].id);
  // The call changes the state at once but the worker writes the file later, so the file itself is
  // polled.
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    const auto c = readDictionaryCache(cacheFile("key1"), "key1");
    return c && c->learnedQueue.size() == 2;
  }));
  DictionaryLearningPrompt prompt{queue[1].id, false};
  session->dismissLearningPrompt(&prompt, false, false);
  EXPECT_EQ(session->snapshot().learnedQueue.size(), 2u) << "the acknowledged one stays until it is answered";
  // Takes effect in the calling thread, so the checks below need no wait. Without a prompt and
  // with suppression on, the whole queue is emptied; the last argument was false in both calls, so
  // the off prompt stays undismissed.
  session->dismissLearningPrompt(nullptr, true, false);
  EXPECT_TRUE(session->snapshot().learnedQueue.empty());
  EXPECT_TRUE(session->snapshot().suppressLearningPrompts);
  EXPECT_FALSE(session->snapshot().offPromptDismissed);
}

TEST_F(DictionarySessionTest, FullQueueStopsTakingPagesWithoutEndlessRefreshes) {
  // 995 learned entries already queued, as the cache of an earlier run holds them.
  for (int i = 0; i < 995; ++i) standin.dictionary().addLearned("elsewhere", learnedItem(i).dump());
  DictionaryCacheContent cached;
  for (const auto& item : Json::parse(standin.dictionary().items()))
    cached.entries.push_back(parseDictionaryEntry(item));
  cached.learnedQueue = cached.entries;
  cached.refreshedAt = platform::systemTimePoint();
  std::filesystem::create_directories(cacheFile("key1").parent_path());
  platform::testing::writeFileBytes(cacheFile("key1"), serializeDictionaryCache(cached, "key1"));
  for (int i = 0; i < 10; ++i) standin.dictionary().addLearned("windows", learnedItem(2000 + i).dump());

  auto session = start();
  // The poll reaches "windows" last.
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-items", "GET", "learned_by=windows") >= 1;
  }));
  expectQuiet();
  // 995 + 10 = 1005 would exceed the bound. The page is refused whole, so the queue does not grow
  // by the few that would still fit.
  EXPECT_EQ(session->snapshot().learnedQueue.size(), 995u) << "the page of 10 is not taken";
  auto file = readDictionaryCache(cacheFile("key1"), "key1");
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->feeds[kWindowsFeed].cursor.empty()) << "and its cursor stays";
  const std::size_t refused = requestsOn("/api/dictionary-items", "GET", "learned_by=windows");
  session->refresh(true);
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-items", "GET", "learned_by=windows") >= refused + 1;
  }));
  expectQuiet();
  // A poll that moves a feed on leads to a forced refresh and another poll, as the next test
  // shows. Here the cursor stays, so one call gives exactly one more read; otherwise a full queue
  // would keep the session polling without end.
  EXPECT_EQ(requestsOn("/api/dictionary-items", "GET", "learned_by=windows"), refused + 1)
      << "the refused page is read once per poll, and forces nothing";
}

TEST_F(DictionarySessionTest, PollReadsAtMostTenPagesOfAFeed) {
  // These take 11 pages, one more than a single poll reads.
  for (int i = 0; i < 550; ++i) standin.dictionary().addLearned("android", learnedItem(i).dump());
  auto session = start();
  // "windows" follows "android": once it is asked, the first poll is done with android.
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-items", "GET", "learned_by=windows") >= 1;
  }));
  EXPECT_EQ(requestsOn("/api/dictionary-items", "GET", "learned_by=android"), 10u);
  // The pages moved the feed on, so a forced refresh polls again and reads the rest.
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    return requestsOn("/api/dictionary-items", "GET", "learned_by=windows") >= 2;
  }));
  // The total over both polls: 10 from the first and the one remaining page from the second, which
  // goes on from the stored cursor and does not start again.
  EXPECT_EQ(requestsOn("/api/dictionary-items", "GET", "learned_by=android"), 11u);
}

TEST_F(DictionarySessionTest, StaleCursorResetsTheFeed) {
  for (int i = 0; i < 60; ++i) standin.dictionary().addLearned("macos", learnedItem(i).dump());
  auto session = start();
  ASSERT_TRUE(settled(*session));
  // The feeds are polled after the load settled, and a page's cursor is written once its answer
  // was taken in: half a second without a request does not mean that has happened.
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    const auto c = readDictionaryCache(cacheFile("key1"), "key1");
    return c && !c->feeds[0].cursor.empty();
  })) << "the macos feed's cursor is kept";
  expectQuiet();
  auto cached = readDictionaryCache(cacheFile("key1"), "key1");
  ASSERT_TRUE(cached && !cached->feeds[0].cursor.empty());
  standin.dictionary().expireCursors();
  // Moves the time away from the start, so that a `since` set now can be told from one set
  // earlier. 60 s is still within the 300 s of freshness, hence the forced refresh.
  clock.advance(60s);
  session->refresh(true);
  ASSERT_TRUE(waitFor(*session, [&](const DictionarySnapshot&) {
    const auto c = readDictionaryCache(cacheFile("key1"), "key1");
    return c && c->feeds[0].cursor.empty();
  }));
  cached = readDictionaryCache(cacheFile("key1"), "key1");
  // An exact match is possible because the clock is pinned: the session and this line read the
  // same second.
  EXPECT_EQ(cached->feeds[0].since, currentUtcTimestamp()) << "read again from now on";
}

TEST_F(DictionarySessionTest, FailedReplacementKeepsTheTranscriptWithOneLine) {
  auto lines = std::make_shared<testing::CollectedDiagnosticLines>();
  recordingDiagnosticSink.store(lines);
  auto session = start();
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing, so the text cannot be
  // decoded. It has to come back byte for byte, as a transcript must not be lost to a failed
  // replacement.
  const std::string invalid = "caf\xC3";
  EXPECT_EQ(session->applyTerms(invalid), invalid);
  EXPECT_EQ(lines->count("dictionary local replacement failed; retaining transcription"), 1u);
  // The sink is shared beyond this test and would otherwise go on collecting the lines of later
  // ones.
  recordingDiagnosticSink.store(nullptr);
  session->stop();
  // Replacing terms needs no worker, so it still answers after `stop`; with an empty dictionary
  // the text stays as it is.
  EXPECT_EQ(session->applyTerms("still works"), "still works");
}

}  // namespace
}  // namespace murmurquill
