#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "Services/Pairs/Store/PairStoreTestSupport.h"
#include "Services/Pairs/Upload/DictationPairUploader.h"
#include "platform/core/Clock.h"
#include "platform/fs/FsTestSupport.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill::pairs {
namespace {

using Json = nlohmann::json;
using platform::testing::TempFolder;

// Each later pair closed a millisecond after the one before, so the sweep's order is known.
PairRecord uploadable(const std::string& id, std::string outcome = "edited") {
  static std::int64_t next = 0;
  auto r = storetest::closedRecord(id, platform::systemTimeMs() - 100000 + ++next, std::move(outcome));
  r.audio_id = "audio-" + id;
  return r;
}

TEST(PairUploadBody, OnlyFinishedPairsWithBothTextsAreUploadedInTheBackendsForm) {
  auto edited = uploadable("p1");
  edited.closed_at_ms = 1765872000123;
  edited.app_bundle = "notepad++.exe";
  edited.language = "de";
  edited.char_distance = 5'000'000;
  const auto body = buildPairUploadBody(edited);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(Json::parse(*body), Json::parse(R"({"app_bundle":"windows.notepad-plus-plus","capture_version":2,
    "char_distance":1000000,"closed_at":"2025-12-16T08:00:00.123Z","final_source":"field","language":"de",
    "outcome":"edited","pair_id":"p1","source":"windows","t0":"hello world","t1":"hello there world",
    "word_count_t0":2,"word_count_t1":3})"));
  EXPECT_EQ(body->substr(0, 14), "{\"app_bundle\":") << "keys ascending";

  auto discarded = uploadable("p2", "discarded");
  EXPECT_EQ(Json::parse(buildPairUploadBody(discarded).value())["t1"], "");

  struct Case {
    const char* name;
    std::function<void(PairRecord&)> change;
  };
  const Case refused[] = {
      {"purged", [](PairRecord& r) { r.text_purged_at_ms = 1; }},
      {"open", [](PairRecord& r) { r.closed_at_ms.reset(); }},
      {"no audio", [](PairRecord& r) { r.audio_id.reset(); }},
      {"empty audio", [](PairRecord& r) { r.audio_id = ""; }},
      {"no t1", [](PairRecord& r) { r.t1.reset(); }},
      {"unanchored", [](PairRecord& r) { r.outcome = "unanchored"; }},
      {"t0 of NULs only", [](PairRecord& r) { r.t0 = std::u16string(3, u'\0'); }},
      {"t1 of an unpaired surrogate", [](PairRecord& r) { r.t1 = std::u16string(1, char16_t(0xDC00)); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    auto r = uploadable("p3");
    c.change(r);
    EXPECT_FALSE(buildPairUploadBody(r).has_value());
  }
}

TEST(PairUploadBody, TextsAreCutAtCodePointsAndAudioIdsAreChecked) {
  const std::u16string mixed(
      u"a\0b\xD83D\xDE00"
      u"c\xD800"
      u"d\xDC00"
      u"e",
      10);
  EXPECT_EQ(truncateToCodePoints(std::u16string_view(mixed.data(), mixed.size()), 10),
            "ab\xF0\x9F\x98\x80"
            "cde");
  EXPECT_EQ(truncateToCodePoints(u"ab\xD83D\xDE00"
                                 u"c",
                                 3),
            "ab\xF0\x9F\x98\x80");
  EXPECT_TRUE(isUsablePairAudioId(std::string(128, 'a')));
  EXPECT_FALSE(isUsablePairAudioId(std::string(129, 'a')));
  EXPECT_TRUE(isUsablePairAudioId("rec_01.A:b-2"));
  for (const char* bad : {"", "a/b", "a b", "..%2f", "a?b", "é"}) EXPECT_FALSE(isUsablePairAudioId(bad)) << bad;
}

TEST(PairUploadReplies, TheSettingsAndUploadRepliesAreReadStrictly) {
  struct Settings {
    std::uint32_t status;
    const char* body;
    bool enabled;
  };
  for (const auto& c :
       {Settings{200, R"({"data_sync_enabled":true})", true}, Settings{200, R"({"data_sync_enabled":false})", false},
        Settings{200, "{}", false}, Settings{200, "not json", false}, Settings{200, "[true]", false},
        Settings{500, R"({"data_sync_enabled":true})", false}}) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(readDataSyncEnabled(c.status, c.body), c.enabled);
  }
  EXPECT_ANY_THROW(readDataSyncEnabled(200, R"({"data_sync_enabled":"yes"})"));

  struct Upload {
    std::uint32_t status;
    const char* body;
    PairUploadReply reply;
  };
  for (const auto& c : {Upload{200, R"({"audio_id":"a","pair_id":"p"})", PairUploadReply::confirmed},
                        Upload{201, R"({"audio_id":"a","pair_id":"p","x":1})", PairUploadReply::confirmed},
                        Upload{200, R"({"audio_id":"a","pair_id":"other"})", PairUploadReply::failed},
                        Upload{200, R"({"audio_id":"a"})", PairUploadReply::failed},
                        Upload{204, "", PairUploadReply::failed}, Upload{409, "", PairUploadReply::alreadyPresent},
                        Upload{400, "", PairUploadReply::rejected}, Upload{422, "", PairUploadReply::rejected},
                        Upload{401, "", PairUploadReply::failed}, Upload{500, "", PairUploadReply::failed}}) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    EXPECT_EQ(readPairUploadReply(c.status, c.body, "a", "p"), c.reply);
  }
}

// ---------------------------------------------------------------------------------------------
// Against the backend stand-in and a real store.

class ScriptedTokens final : public IAccessTokenProvider {
 public:
  std::optional<AccessToken> getToken() override {
    return AccessToken{SensitiveString(std::string_view("token-1")), 1};
  }
  RejectedTokenResult recoverRejectedToken(std::uint64_t generation) override {
    recovered.push_back(generation);
    return {RejectedTokenStatus::refreshed, AccessToken{SensitiveString(std::string_view("token-2")), 2}};
  }
  RejectedTokenResult confirmRejectedToken(std::uint64_t generation) override {
    confirmed.push_back(generation);
    return {RejectedTokenStatus::signedOut, std::nullopt};
  }
  std::vector<std::uint64_t> recovered;
  std::vector<std::uint64_t> confirmed;
};

class CountingFeed final : public IPairDictionaryFeed {
 public:
  void setText(const std::string& id) override {
    std::lock_guard lock(mutex);
    texts.push_back(id);
  }
  void restartBackoff() override { ++restarts; }
  std::mutex mutex;
  std::vector<std::string> texts;
  std::atomic<int> restarts{0};
};

struct UploaderFixture : ::testing::Test {
  UploaderFixture() { backend.setPrivacySettings(R"({"privacy_mode_enabled":false,"data_sync_enabled":true})"); }
  ~UploaderFixture() override {
    uploader.reset();
    store.stop();
  }
  void start() {
    uploader = std::make_unique<DictationPairUploader>(*store.store, tokens, backend.restBase() + "/", feed);
  }
  void stored(const PairRecord& r) {
    ASSERT_EQ(store.run(PairStoreOperation::insert, r).status, PairStoreStatus::ok) << r.pair_id;
  }
  std::vector<standins::RecordedRequest> waitRequests(std::size_t count) {
    const bool arrived = backend.waitForRequests(count, std::chrono::seconds(20));
    auto requests = backend.requests();
    // Never short: a missing request fails here, not as a read past the end.
    if (!arrived || requests.size() < count) {
      ADD_FAILURE() << "waiting for " << count << " requests, have " << requests.size();
      requests.resize(count);
    }
    return requests;
  }
  std::vector<std::string> receipts() {
    std::vector<std::string> ids;
    for (const auto& row :
         storetest::OpenDatabase(store.path).rows("SELECT pair_id FROM pair_upload_receipt ORDER BY pair_id")) {
      ids.push_back(row.at(0).value_or(""));
    }
    return ids;
  }
  // The uploader's worker is idle once a further queued pair's settings call arrived.
  void drain(std::size_t requestsSoFar) {
    backend.setPrivacySettings(R"({"data_sync_enabled":false})");
    uploader->upload(uploadable("drain"));
    waitRequests(requestsSoFar + 1);
  }

  platform::ManualClock clock;
  platform::ScopedClockOverride useClock{clock};
  TempFolder temp;
  standins::BackendRestStandin backend;
  storetest::StoreHarness store{temp / "acct" / pairDatabaseFileName};
  ScriptedTokens tokens;
  std::shared_ptr<CountingFeed> feed = std::make_shared<CountingFeed>();
  std::unique_ptr<DictationPairUploader> uploader;
};

TEST_F(UploaderFixture, TheStartSweepSendsEachPairOnceSpacedAndRecordsReceipts) {
  stored(uploadable("p1"));
  stored(uploadable("p2", "accepted"));
  start();
  auto requests = waitRequests(2);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/privacy-data-settings");
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].path, "/api/dictation-pairs/audio-p1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[1].header("User-Agent"), "MurmurQuill Pair");
  requests = waitRequests(3);
  EXPECT_EQ(requests[2].path, "/api/privacy-data-settings");
  EXPECT_EQ(backend.pairUploads().size(), 1u) << "the second PUT waits for the spacing";
  clock.advance(std::chrono::milliseconds(uploadSpacingMs));
  requests = waitRequests(4);
  EXPECT_EQ(requests[3].path, "/api/dictation-pairs/audio-p2");
  drain(4);
  EXPECT_EQ(receipts(), (std::vector<std::string>{"p1", "p2"}));
  EXPECT_EQ(feed->restarts.load(), 1) << "only the confirmed edited pair restarts learning";
  EXPECT_EQ(Json::parse(backend.pairUploads()[0].body)["t1"], "hello there world");
}

TEST_F(UploaderFixture, DataSyncOffOrUnknownEndsTheSweepWithoutAnUpload) {
  for (const char* settings : {R"({"data_sync_enabled":false})", R"({"privacy_mode_enabled":false})"}) {
    SCOPED_TRACE(settings);
    backend.setPrivacySettings(settings);
    stored(uploadable(std::string("a") + std::to_string(backend.requests().size())));
    stored(uploadable(std::string("b") + std::to_string(backend.requests().size())));
    const auto before = backend.requests().size();
    start();
    // One settings call and then nothing: a queued pair shows the worker went past the sweep.
    uploader->upload(uploadable("queued"));
    const auto requests = waitRequests(before + 2);
    EXPECT_EQ(requests.size(), before + 2);
    for (std::size_t i = before; i < requests.size(); ++i) EXPECT_EQ(requests[i].method, "GET");
    uploader.reset();
  }
  EXPECT_TRUE(backend.pairUploads().empty());
  EXPECT_TRUE(receipts().empty());
}

TEST_F(UploaderFixture, RepliesDecideReceiptsAndWhetherTheSweepGoesOn) {
  struct Case {
    const char* name;
    standins::ScriptedResponse reply;
    bool receipt;
    bool sweepGoesOn;
    int restarts;
  };
  const Case cases[] = {
      {"already there", standins::ScriptedResponse::json(409, "{}"), true, true, 0},
      {"rejected", standins::ScriptedResponse::json(422, "{}"), false, true, 0},
      {"other ids", standins::ScriptedResponse::json(200, R"({"audio_id":"audio-p1","pair_id":"x"})"), false, false, 0},
      {"server error", standins::ScriptedResponse::json(500, "{}"), false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    storetest::StoreHarness own(folder / pairDatabaseFileName);
    for (const char* id : {"p1", "p2"})
      ASSERT_EQ(own.run(PairStoreOperation::insert, uploadable(id)).status, PairStoreStatus::ok);
    const auto before = backend.requests().size();
    backend.answerNextOn("/api/dictation-pairs/audio-p1", c.reply);
    feed->restarts = 0;
    auto up = std::make_unique<DictationPairUploader>(*own.store, tokens, backend.restBase(), feed);
    // An ended sweep leaves the worker to the queue.
    if (!c.sweepGoesOn) up->upload(uploadable("queued"));
    waitRequests(before + 3);  // GET, PUT p1, and the next GET (p2 or the queued pair)
    clock.advance(std::chrono::milliseconds(uploadSpacingMs));
    const auto requests = waitRequests(before + 4);
    EXPECT_EQ(requests[before + 3].path,
              c.sweepGoesOn ? "/api/dictation-pairs/audio-p2" : "/api/dictation-pairs/audio-queued");
    // One more queued pair's settings call shows the worker finished the last one.
    backend.setPrivacySettings(R"({"data_sync_enabled":false})");
    up->upload(uploadable("drain"));
    waitRequests(before + 5);
    up.reset();
    backend.setPrivacySettings(R"({"data_sync_enabled":true})");
    std::vector<std::string> ids;
    for (const auto& row : storetest::OpenDatabase(own.path).rows("SELECT pair_id FROM pair_upload_receipt")) {
      ids.push_back(row.at(0).value_or(""));
    }
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "p1"), c.receipt ? 1 : 0);
    EXPECT_EQ(feed->restarts.load(), 1) << "only the next pair's confirmed upload restarts learning";
  }
}

TEST_F(UploaderFixture, ATooLongAudioIdIsSkippedAndA401IsRecoveredOnce) {
  auto longId = uploadable("long");
  longId.audio_id = std::string(129, 'x');
  auto exact = uploadable("exact");
  exact.audio_id = std::string(128, 'y');
  exact.closed_at_ms = *longId.closed_at_ms + 1;
  stored(longId);
  stored(exact);
  backend.answerNextOn("/api/dictation-pairs/" + std::string(128, 'y'),
                       standins::ScriptedResponse::json(401, R"({"error":"unauthorized"})"));
  start();
  const auto requests = waitRequests(4);  // GET (long), GET (exact), PUT → 401, PUT again
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer token-2");
  EXPECT_EQ(requests[3].path, "/api/dictation-pairs/" + std::string(128, 'y'));
  drain(4);
  EXPECT_EQ(tokens.recovered, (std::vector<std::uint64_t>{1}));
  EXPECT_TRUE(tokens.confirmed.empty());
  EXPECT_EQ(receipts(), (std::vector<std::string>{"exact"}));
}

TEST_F(UploaderFixture, AStopDuringTheSpacingEndsTheWaitAtOnce) {
  stored(uploadable("p1"));
  stored(uploadable("p2"));
  start();
  waitRequests(3);
  const auto before = platform::realSteadyNow();
  uploader->stop();
  EXPECT_LT(platform::realSteadyNow() - before, std::chrono::seconds(5));
  EXPECT_EQ(backend.pairUploads().size(), 1u);
}

}  // namespace
}  // namespace murmurquill::pairs
