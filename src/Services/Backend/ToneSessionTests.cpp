#include "Services/Backend/HistoryService.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <future>

#include "Services/Backend/BackendTestSupport.h"
#include "platform/fs/FileFaults.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;
using standins::BackendRestStandin;
using standins::RecordedRequest;
using standins::ScriptedResponse;
using testing::ScriptedTokenProvider;
using testing::bound;

// Slack with its built-in presets and one preset of the user's; nothing else.
constexpr const char* slackApps = R"([{"id":"slack","name":"Slack","tones":[
    {"id":"default","name":"Default","is_in_use":true,"metadata":{"system":true}},
    {"id":"default_formal","name":"Formal","is_in_use":false},
    {"id":"custom_1","name":"Mine","prompt":"Be brief","is_in_use":false}]}])";

class CountingObserver final : public IToneObserver {
 public:
  void onToneCatalogChanged() override { ++calls; }
  // Atomic because a submission is announced on the submitting thread and a finished change on the
  // worker.
  std::atomic<int> calls{0};
};

// Carries one query's answer from the worker to the test. It serves a single query: a promise can
// be set once and hands out its future once, so each query needs its own object.
template <class T>
class QueryResult {
 public:
  ToneQueryCallback<T> callback() {
    // Captures `this`, so the object must stay alive and in place until the query has been
    // answered.
    return [this](std::optional<T> result) { done_.set_value(std::move(result)); };
  }
  // An empty optional is a real answer, namely that the query failed. A missing answer shows up as
  // the timeout failure instead.
  std::optional<T> get() {
    auto future = done_.get_future();
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready) << "the query was not answered";
    return future.get();
  }

 private:
  std::promise<std::optional<T>> done_;
};

class ToneSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The apps are set before the service exists, so its first catalog read already finds Slack.
    standin.tones().setApps(slackApps);
    start();
  }
  void TearDown() override {
    // The service goes first, because the wait below expects every HTTP session to have ended and
    // a live service could still hold one.
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(bound));
  }

  // Also used to restart within a test. Call `service.reset()` before it: the assignment builds
  // the new service before destroying the old one, so two would otherwise share one selections
  // file for a moment.
  void start() {
    HistoryServiceOptions options;
    options.toneSelectionsPath = selectionsPath();
    // Reads the flag at each check, so a test can switch the account while a change is running.
    options.signedInAccountCheck = [this] { return sameAccount.load(); };
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  }

  // Nothing in the fixture creates the two inner folders. A test that plants a file here has to
  // create them first, while a successful select works without that.
  std::filesystem::path selectionsPath() const { return folder.path() / "Tone" / "account" / "selections.json"; }

  // Submits and waits for the completion.
  bool change(ToneChangeKind kind, std::string appId, TonePreset preset = {}) {
    // Shared because a promise cannot be copied: this keeps the completion lambda copyable. Use
    // this helper only for changes the service accepts. A dropped change never runs its
    // completion, and since `done` is still held here, the final `get` would keep waiting.
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    service->submitToneChange(
        ToneChange{kind, std::move(appId), std::move(preset), [done](bool ok) { done->set_value(ok); }});
    EXPECT_EQ(future.wait_for(bound), std::future_status::ready) << "the change did not complete";
    return future.get();
  }
  // Leaves the change queued or running and lets the test wait later. The lambda alone owns the
  // promise after the return, so a completion that is discarded uncalled makes `get` throw a
  // broken promise error.
  std::future<bool> submit(ToneChangeKind kind, std::string appId, TonePreset preset = {}) {
    auto done = std::make_shared<std::promise<bool>>();
    auto future = done->get_future();
    service->submitToneChange(
        ToneChange{kind, std::move(appId), std::move(preset), [done](bool ok) { done->set_value(ok); }});
    return future;
  }

  // Looks in the current catalog, so a refresh must have succeeded first. The result is a copy
  // that tests can edit without touching the service's state. An unknown id records a failure and
  // yields an empty preset.
  TonePreset preset(const std::string& id) const {
    const auto found = findTonePreset(service->toneState(), "slack", id);
    EXPECT_TRUE(found) << id;
    return found.value_or(TonePreset{});
  }

  std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : standin.requests()) {
      if (request.method == method && request.path == path) out.push_back(request);
    }
    return out;
  }

  // A file that does not exist reads as "", so comparing with "" also covers "never written". A
  // stored but empty set of selections reads as "{}".
  std::string selectionsFile() const {
    std::ifstream in(selectionsPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  platform::testing::TempFolder folder;
  BackendRestStandin standin;
  ScriptedTokenProvider tokens;
  testing::RecordingMetrics metrics;
  std::stop_source stop;
  std::atomic<bool> sameAccount{true};
  // Declared last so that it is destroyed first: it works with the token provider, metrics and
  // flag above, which must outlive it.
  std::unique_ptr<HistoryService> service;
};

TEST_F(ToneSessionTest, SelectingAUserPresetStaysOnThisDevice) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  EXPECT_TRUE(service->toneState().loaded);
  EXPECT_EQ(service->toneForApp("slack").toneId, "default");

  ASSERT_TRUE(change(ToneChangeKind::select, "slack", preset("custom_1")));
  // Choosing one of the user's own presets is purely local. Only the file below records it.
  EXPECT_TRUE(requestsTo("PATCH", "/api/tones").empty());
  EXPECT_EQ(selectionsFile(), R"({"slack":"custom_1"})");
  EXPECT_FALSE(std::filesystem::exists(selectionsPath().string() + ".tmp"));
  const ToneCatalog state = service->toneState();
  EXPECT_FALSE(state.changePending || state.presetChangePending || state.lastChangeFailed);
  // Exactly one preset may be in use. The backend data flags "default", so that flag has to be
  // cleared as well as the one on "custom_1" set.
  for (const TonePreset& p : state.apps[0].tones) EXPECT_EQ(p.inUse, p.id == "custom_1") << p.id;
  const ToneSelection selected = service->toneForApp("slack");
  EXPECT_EQ(selected.toneId, "custom_1");
  EXPECT_EQ(selected.toneName, "Mine");

  // The backend still reports its own flags; the stored selection wins on every later catalog.
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  EXPECT_EQ(service->toneForApp("slack").toneId, "custom_1");
}

TEST_F(ToneSessionTest, SelectingABuiltInPresetGoesToTheBackendAndIsStoredAsDefault) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  ASSERT_TRUE(change(ToneChangeKind::select, "slack", preset("default_formal")));
  const auto patches = requestsTo("PATCH", "/api/tones");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_TRUE(patches[0].query.starts_with("tone_tiers=true"));
  const Json body = Json::parse(patches[0].body);
  EXPECT_EQ(body["tone_id"], "default_formal");
  EXPECT_EQ(body["is_in_use"], true);
  EXPECT_EQ(patches[0].header("Content-Type"), "application/json");
  // The file does not say which built-in preset was chosen; the backend's flags do. That is why
  // the id below reads "default" while the name reads "Formal".
  EXPECT_EQ(selectionsFile(), R"({"slack":"default"})");
  const ToneSelection selected = service->toneForApp("slack");
  EXPECT_EQ(selected.toneId, "default");
  EXPECT_EQ(selected.toneName, "Formal");
}

TEST_F(ToneSessionTest, CreatesAreConfirmedByTheCatalog) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  // The same preset again: nothing to write.
  ASSERT_TRUE(change(ToneChangeKind::create, "slack", preset("custom_1")));
  EXPECT_TRUE(requestsTo("POST", "/api/tones").empty());

  // Known with other values: sent as an update.
  TonePreset edited = preset("custom_1");
  edited.prompt = "Be very brief";
  ASSERT_TRUE(change(ToneChangeKind::create, "slack", edited));
  // A single PATCH in total also confirms that the unchanged create above sent nothing by this
  // route.
  ASSERT_EQ(requestsTo("PATCH", "/api/tones").size(), 1u);
  EXPECT_EQ(preset("custom_1").prompt, "Be very brief");

  // The write took effect but its reply was lost: the next catalog read confirms it.
  standin.loseNextReplyOn("POST", "/api/tones");
  const TonePreset fresh{"custom_2", "New", "Say it plainly", "", "", false, false, {}};
  // Succeeds without a reply because the catalog read afterwards contains custom_2 with the
  // submitted values.
  EXPECT_TRUE(change(ToneChangeKind::create, "slack", fresh));
  EXPECT_EQ(preset("custom_2").prompt, "Say it plainly");
  EXPECT_FALSE(service->toneState().lastChangeFailed);

  // Lost and never applied: unconfirmed.
  standin.answerNextOn("/api/tones", ScriptedResponse::dropConnection());
  // Here the catalog read finds no custom_3, so the same confirmation step ends in false.
  EXPECT_FALSE(change(ToneChangeKind::create, "slack", TonePreset{"custom_3", "Gone", "", "", "", false, false, {}}));
  EXPECT_TRUE(service->toneState().lastChangeFailed);
  EXPECT_FALSE(findTonePreset(service->toneState(), "slack", "custom_3"));
}

// A reply counts as success only if it carries a usable catalog. Status 200 alone is not enough,
// as the first two cases show.
TEST_F(ToneSessionTest, AWriteAnsweredWithoutACatalogFailsAndKeepsTheCatalog) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  const ToneCatalog before = service->toneState();
  TonePreset edited = preset("custom_1");
  edited.name = "Renamed";
  struct Case {
    const char* name;
    ScriptedResponse answer;
  };
  const Case cases[] = {
      {"empty object", ScriptedResponse::json(200, "{}")},
      {"another source", ScriptedResponse::json(200, R"({"source":"macos","apps":[]})")},
      {"server error", ScriptedResponse::json(500, "{}")},
      {"rejected token", ScriptedResponse::json(401, "{}")},
  };
  for (const Case& c : cases) {
    standin.answerNextOn("/api/tones", c.answer);
    EXPECT_FALSE(change(ToneChangeKind::update, "slack", edited)) << c.name;
    ToneCatalog after = service->toneState();
    EXPECT_TRUE(after.lastChangeFailed) << c.name;
    // The failure flag is the one permitted difference. Clearing it in the copy lets the whole
    // catalog be compared, including the old name "Mine".
    after.lastChangeFailed = false;
    EXPECT_EQ(after, before) << c.name;
  }
  EXPECT_EQ(tokens.recovered().size(), 1u);  // the 401 was reported once and not repeated
  // Four cases give four requests, so a failed update is not sent again, not even after the 401.
  EXPECT_EQ(requestsTo("PATCH", "/api/tones").size(), 4u);
  // A later success clears the failure.
  EXPECT_TRUE(change(ToneChangeKind::update, "slack", edited));
  EXPECT_FALSE(service->toneState().lastChangeFailed);
  EXPECT_EQ(preset("custom_1").name, "Renamed");
}

TEST_F(ToneSessionTest, AnApplicationIsRegisteredOnce) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  // Added after the first refresh, so that one is not counted. The service receives a weak
  // pointer, and this local keeps the observer alive.
  auto observer = std::make_shared<CountingObserver>();
  const ObserverConnection connection = service->addObserver(observer);
  tokens.hold();  // keeps the first registration running
  TonePreset name;
  name.name = "Notepad";
  std::atomic<int> completions{0};
  for (int i = 0; i < 2; ++i) {
    // The first pass is accepted and waits for its token. The second finds "notepad" already being
    // registered and is dropped without a completion or a notification.
    service->submitToneChange(ToneChange{ToneChangeKind::registerApp, "notepad", name, [&](bool) { ++completions; }});
  }
  EXPECT_TRUE(service->toneState().changePending);
  // A registration counts as a pending change but not as a pending preset change.
  EXPECT_FALSE(service->toneState().presetChangePending);
  tokens.release();
  // The queue runs in order, so once this refresh completes the registration has finished too and
  // the counts below are final.
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(requestsTo("POST", "/api/tone-apps").size(), 1u);
  // Once in the catalog, a registration is dropped at submission.
  service->submitToneChange(ToneChange{ToneChangeKind::registerApp, "notepad", name, [&](bool) { ++completions; }});
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  EXPECT_EQ(completions.load(), 1);
  EXPECT_EQ(requestsTo("POST", "/api/tone-apps").size(), 1u);
  // Registration (submit + finish) and two refreshes (submit + finish each) were heard.
  EXPECT_EQ(observer->calls.load(), 6);
  ASSERT_EQ(service->toneState().apps.size(), 2u);
  EXPECT_EQ(service->toneForApp("notepad").toneId, "default");
}

TEST_F(ToneSessionTest, SelectionsSurviveARestart) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  ASSERT_TRUE(change(ToneChangeKind::select, "slack", preset("custom_1")));
  // Destroying the service first means the new one can only know the selection from the file.
  service.reset();
  start();
  // Before any catalog arrives the stored selection answers, without a name.
  EXPECT_EQ(service->toneForApp("slack").toneId, "custom_1");
  // Names come from the catalog and the file holds ids only, so the name stays empty until a
  // refresh.
  EXPECT_EQ(service->toneForApp("slack").toneName, "");
  EXPECT_EQ(service->toneForApp("mail").toneId, "");
  EXPECT_FALSE(service->toneState().loaded);
}

TEST_F(ToneSessionTest, ASelectionOfAPresetDeletedElsewhereLeavesTheBackendsFlags) {
  service.reset();
  std::filesystem::create_directories(selectionsPath().parent_path());
  // Planted while no service exists, because the selections are loaded once, during construction.
  std::ofstream(selectionsPath(), std::ios::binary) << R"({"slack":"custom_gone"})";
  start();
  EXPECT_EQ(service->toneForApp("slack").toneId, "custom_gone");  // no catalog yet
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  const ToneSelection selected = service->toneForApp("slack");
  // The stored id matches no preset in the catalog, so the stored entry is passed over and the
  // backend's flag on "default" decides.
  EXPECT_EQ(selected.toneId, "default");
  EXPECT_EQ(selected.toneName, "Default");
  // Removing the preset that the entry names clears the stale entry.
  ASSERT_TRUE(change(ToneChangeKind::select, "slack", preset("custom_1")));
  ASSERT_TRUE(change(ToneChangeKind::remove, "slack", preset("custom_1")));
  // The slack entry went from "custom_gone" to "custom_1" and was then erased. The file is
  // rewritten without it rather than deleted, hence "{}" and not "".
  EXPECT_EQ(selectionsFile(), "{}");
  EXPECT_FALSE(findTonePreset(service->toneState(), "slack", "custom_1"));
}

TEST_F(ToneSessionTest, ACorruptSelectionsFileStartsEmptyAndIsReplaced) {
  // In order: valid JSON that is not an object, an object whose value is not a string, JSON cut
  // short, and an empty file.
  for (const char* corrupt : {"[1]", R"({"slack":3})", "{", ""}) {
    service.reset();
    std::filesystem::create_directories(selectionsPath().parent_path());
    std::ofstream(selectionsPath(), std::ios::binary | std::ios::trunc) << corrupt;
    start();
    EXPECT_EQ(service->toneForApp("slack").toneId, "") << corrupt;
  }
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  ASSERT_TRUE(change(ToneChangeKind::select, "slack", preset("custom_1")));
  // A bad file must not block later writes: the next select replaces it completely.
  EXPECT_EQ(selectionsFile(), R"({"slack":"custom_1"})");
}

// A write killed before its move leaves its temporary; the next start removes it (and only it)
// and keeps the selections the last finished write stored.
TEST_F(ToneSessionTest, TheNextStartRemovesTheTemporaryAKilledWriteLeft) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  ASSERT_TRUE(change(ToneChangeKind::select, "slack", preset("custom_1")));
  service.reset();
  const auto folderOf = selectionsPath().parent_path();
  std::ofstream(selectionsPath().string() + ".tmp", std::ios::binary) << R"({"slack":"cut sho)";
  // Near misses of "selections.json.tmp": one longer, one without ".json", one with another stem.
  // Cleanup has to match the full name, not a prefix or suffix.
  for (const char* other : {"selections.json.tmp.1", "selections.tmp", "other.json.tmp"}) {
    std::ofstream(folderOf / other, std::ios::binary) << "kept";
  }
  start();
  // The temporary holds a cut-off value, so this answer can only come from the finished file.
  EXPECT_EQ(service->toneForApp("slack").toneId, "custom_1");
  EXPECT_FALSE(std::filesystem::exists(selectionsPath().string() + ".tmp"));
  for (const char* other : {"selections.json.tmp.1", "selections.tmp", "other.json.tmp"}) {
    EXPECT_TRUE(std::filesystem::exists(folderOf / other)) << other;
  }
}

// A selection is written to a temporary and then renamed into place. The loop fails each of the
// two steps in turn, and both must leave the same result.
TEST_F(ToneSessionTest, AFailedSelectionsWriteLeavesNoTemporaryFileAndNoSelection) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  for (const auto operation : {platform::fs::FileOperation::write, platform::fs::FileOperation::rename}) {
    // Limited to the test's folder so that file work elsewhere is unaffected. The fault ends with
    // each pass of the loop.
    platform::fs::ScopedFileFault fault(
        platform::fs::FileFault(operation, platform::win32::diskFull).onlyUnder(folder.path()));
    EXPECT_FALSE(change(ToneChangeKind::select, "slack", preset("custom_1")));
    EXPECT_GE(fault.hits(), 1u);
    EXPECT_FALSE(std::filesystem::exists(selectionsPath().string() + ".tmp"));
    EXPECT_FALSE(std::filesystem::exists(selectionsPath()));
    EXPECT_TRUE(service->toneState().lastChangeFailed);
    // The selection in memory must not run ahead of the file: after the failed write the backend's
    // "default" still applies.
    EXPECT_EQ(service->toneForApp("slack").toneId, "default");
  }
}

// Queries need no catalog, so this test starts without a refresh.
TEST_F(ToneSessionTest, QueriesReadTheirEndpoints) {
  QueryResult<ToneModels> models;
  service->readToneModels(models.callback());
  const auto modelResult = models.get();
  ASSERT_TRUE(modelResult);
  EXPECT_EQ(modelResult->transcriptionModels, (std::vector<ToneModelOption>{{"whisper-large", "Whisper Large"}}));
  EXPECT_EQ(modelResult->postprocessModels.size(), 1u);

  QueryResult<ToneModels> halfModels;
  // The models come from two endpoints but form one answer. If either read fails the whole result
  // is empty, never half filled.
  standin.answerNextOn("/api/postprocess-models", ScriptedResponse::json(500, "{}"));
  service->readToneModels(halfModels.callback());
  EXPECT_FALSE(halfModels.get());

  standin.tones().setRules(R"([{"id":-3,"description":"Short","app":{"name":"Slack"}}])");
  standin.tones().setEvidence(-3, R"([{"before":"a","after":"b","closed_at":"2024-05-06"}])");
  QueryResult<std::vector<LearnedToneRule>> rules;
  service->readToneRules(rules.callback());
  ASSERT_TRUE(rules.get());
  QueryResult<std::vector<ToneTextExample>> evidence;
  // Rule ids are signed, and a negative one has to appear unchanged in the request path.
  service->readToneEvidence(-3, evidence.callback());
  EXPECT_EQ(evidence.get(), (std::vector<ToneTextExample>{{"a", "b", "2024-05-06"}}));
  EXPECT_EQ(requestsTo("GET", "/api/learned-tone-rules/-3/evidence").size(), 1u);

  // The backend answers a removal with 204 and no body: the rule is gone.
  QueryResult<bool> removed;
  service->removeToneRule(-3, removed.callback());
  EXPECT_EQ(removed.get(), true);
  EXPECT_EQ(standin.tones().rules(), "[]");
  QueryResult<bool> unknown;
  service->removeToneRule(-3, unknown.callback());
  // Tests the optional, not the bool inside it: an optional holding false would fail here.
  // Removing a rule that no longer exists has to give an empty result.
  EXPECT_FALSE(unknown.get());

  QueryResult<ToneLearningSetting> switched;
  // A value writes the setting with PATCH, while `std::nullopt` only reads it. The read further
  // down sees the false stored here.
  service->toneLearningSetting(false, switched.callback());
  const auto setting = switched.get();
  ASSERT_TRUE(setting);
  EXPECT_FALSE(setting->enabled);
  EXPECT_EQ(Json::parse(requestsTo("PATCH", "/api/tone-learning-settings").at(0).body), Json({{"enabled", false}}));
  QueryResult<ToneLearningSetting> read;
  service->toneLearningSetting(std::nullopt, read.callback());
  EXPECT_FALSE(read.get()->enabled);

  standin.tones().setHistoryEntries(R"([{"source":"windows","text":"Out","metadata":
      {"tone_app_id":"my app","tone_id":"t&1","raw_transcription":" in "}}])");
  QueryResult<std::vector<ToneTextExample>> examples;
  service->readToneExamples("my app", "t&1", examples.callback());
  // The raw text " in " arrives trimmed to "in". The entry has no closing date, so the third field
  // is empty.
  EXPECT_EQ(examples.get(), (std::vector<ToneTextExample>{{"in", "Out", ""}}));
  // Ids are percent-encoded: "my app" becomes my%20app and "t&1" becomes t%261. An unencoded
  // ampersand would split the id into two parameters. Only the start is compared, as more
  // parameters follow.
  EXPECT_TRUE(requestsTo("GET", "/api/history-entries")
                  .at(0)
                  .query.starts_with("page=1&page_size=10&source=windows&tone_app_id=my%20app&tone_id=t%261&"));
}

TEST_F(ToneSessionTest, SharesAnswerUnavailableAndRateLimited) {
  QueryResult<ToneShareResult> shared;
  service->shareTone("slack", "custom_1", ToneTextExample{"raw", "polished", "x"}, shared.callback());
  const auto link = shared.get();
  ASSERT_TRUE(link && std::holds_alternative<std::string>(*link));
  const std::string url = std::get<std::string>(*link);
  // Compares the whole body, so it also shows that the example's third field, "x", is not sent.
  EXPECT_EQ(Json::parse(standin.tones().sharesCreated().at(0)), Json({{"source", "windows"},
                                                                      {"app_id", "slack"},
                                                                      {"tone_id", "custom_1"},
                                                                      {"example_raw_text", "raw"},
                                                                      {"example_polished_text", "polished"}}));

  QueryResult<SharedToneResult> found;
  // The share code is whatever follows the last slash of the returned link.
  service->readSharedTone(url.substr(url.rfind('/') + 1), found.callback());
  const auto draft = found.get();
  ASSERT_TRUE(draft && std::holds_alternative<SharedToneDraft>(*draft));
  EXPECT_EQ(std::get<SharedToneDraft>(*draft).example.before, "raw");

  QueryResult<SharedToneResult> missing;
  service->readSharedTone("NOSUCH1", missing.callback());
  const auto unavailable = missing.get();
  // An unknown but well-formed code is a definite answer with its own type. The 500 below says
  // nothing about the share, so it gives an empty result.
  EXPECT_TRUE(unavailable && std::holds_alternative<UnavailableToneShare>(*unavailable));

  QueryResult<SharedToneResult> broken;
  standin.answerNextOn("/api/tone-shares/BROKEN", ScriptedResponse::json(500, "{}"));
  service->readSharedTone("BROKEN", broken.callback());
  EXPECT_FALSE(broken.get());

  QueryResult<ToneShareResult> limited;
  standin.answerNextOn("/api/tone-shares", ScriptedResponse::json(429, "{}"));
  service->shareTone("slack", "custom_1", {}, limited.callback());
  const auto refused = limited.get();
  // Only sharing reports a 429 as a distinct result. For the rules query below, the same status is
  // an ordinary failure.
  EXPECT_TRUE(refused && std::holds_alternative<ToneShareRateLimited>(*refused));

  QueryResult<std::vector<LearnedToneRule>> limitedRules;
  standin.answerNextOn("/api/learned-tone-rules", ScriptedResponse::json(429, "{}"));
  service->readToneRules(limitedRules.callback());
  EXPECT_FALSE(limitedRules.get());

  // A 200 without a body carries no setting, so it must not be read as "disabled".
  standin.answerNextOn("/api/tone-learning-settings", ScriptedResponse::text(200, "", "application/json"));
  QueryResult<ToneLearningSetting> noSetting;
  service->toneLearningSetting(std::nullopt, noSetting.callback());
  EXPECT_FALSE(noSetting.get());
}

TEST_F(ToneSessionTest, AShareCodeFromACraftedLinkIsNeverSent) {
  const std::size_t before = standin.requests().size();
  // Each code breaks the accepted form differently: a path step, a query, a fragment, lower case
  // letters, nothing at all, and a percent escape.
  for (const char* code : {"../learned-tone-rules", "AB?x=1", "AB#frag", "ab12", "", "AB%2F"}) {
    QueryResult<SharedToneResult> result;
    service->readSharedTone(code, result.callback());
    EXPECT_FALSE(result.get()) << code;
  }
  // An unchanged count shows that the codes were refused before any request was built, not
  // rejected by the backend.
  EXPECT_EQ(standin.requests().size(), before);
}

TEST_F(ToneSessionTest, TheSessionEndsWithTheRuntimeOrTheAccount) {
  ASSERT_TRUE(change(ToneChangeKind::refresh, ""));
  // A change queued behind a running one, then the account changes under it.
  const int callsBefore = tokens.getCalls();
  tokens.hold();
  auto running = submit(ToneChangeKind::refresh, "");
  ASSERT_TRUE(tokens.waitForGetCalls(callsBefore + 1, bound));
  // `preset` reads the catalog, so it has to run while the account still matches.
  auto queued = submit(ToneChangeKind::select, "slack", preset("custom_1"));
  QueryResult<std::vector<LearnedToneRule>> rules;
  service->readToneRules(rules.callback());
  // Switched before the release, so everything the worker does after getting its token sees the
  // other account.
  sameAccount = false;
  tokens.release();
  ASSERT_EQ(running.wait_for(bound), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(queued.get());
  EXPECT_FALSE(rules.get());
  EXPECT_FALSE(service->isToneSessionAvailable());
  // Another account must not see the loaded tones, so the state reads as a default catalog.
  EXPECT_EQ(service->toneState(), ToneCatalog{});
  EXPECT_TRUE(requestsTo("GET", "/api/learned-tone-rules").empty());
  EXPECT_EQ(selectionsFile(), "");

  // Dropped at submission: no completion, no notification.
  auto observer = std::make_shared<CountingObserver>();
  const ObserverConnection connection = service->addObserver(observer);
  std::atomic<int> completions{0};
  service->submitToneChange(ToneChange{ToneChangeKind::refresh, "", {}, [&](bool) { ++completions; }});
  // The account matches again, so only the stop can explain the refusals that follow.
  sameAccount = true;
  stop.request_stop();
  EXPECT_FALSE(service->isToneSessionAvailable());
  service->submitToneChange(ToneChange{ToneChangeKind::refresh, "", {}, [&](bool) { ++completions; }});
  QueryResult<ToneModels> models;
  const std::size_t before = standin.requests().size();
  // Unlike a dropped change, a query is still answered after the stop, with an empty result and
  // without a request.
  service->readToneModels(models.callback());
  EXPECT_FALSE(models.get());
  EXPECT_EQ(standin.requests().size(), before);
  EXPECT_EQ(completions.load(), 0);
  EXPECT_EQ(observer->calls.load(), 0);
  EXPECT_EQ(service->toneState(), ToneCatalog{});
}

TEST_F(ToneSessionTest, ChangesQueuedBeforeTheStopCompleteWithFalse) {
  tokens.hold();
  auto running = submit(ToneChangeKind::refresh, "");
  ASSERT_TRUE(tokens.waitForGetCalls(1, bound));
  // Built by hand because no catalog has been loaded that could supply the preset.
  auto queued = submit(ToneChangeKind::remove, "slack", TonePreset{"custom_1", "Mine", "", "", "", false, false, {}});
  // The removal is only queued behind the refresh, yet it already counts as a pending preset
  // change.
  EXPECT_TRUE(service->toneState().presetChangePending);
  // Requested before the release, so the running refresh meets the stop as soon as it has its
  // token and the removal never starts its exchange.
  stop.request_stop();
  tokens.release();
  ASSERT_EQ(running.wait_for(bound), std::future_status::ready);
  ASSERT_EQ(queued.wait_for(bound), std::future_status::ready);
  EXPECT_FALSE(running.get());
  EXPECT_FALSE(queued.get());
  EXPECT_TRUE(requestsTo("DELETE", "/api/tones").empty());
}

}  // namespace
}  // namespace murmurquill
