#include "Services/Notes/NotesSynchronization.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Foundation/Text/Digest.h"
#include "Services/Notes/NotesProtocol.h"
#include "Services/Notes/NotesStore.h"
#include "Services/Notes/NotesTestSupport.h"
#include "platform/http/HttpClient.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill::notes {
namespace {

using Json = nlohmann::json;
using standins::ScriptedResponse;
using testing::ManualExecutor;
using testing::NotesFile;
using testing::note;

constexpr const char* kAccount = "user_1";

struct RecordingObserver final : INotesObserver {
  int changed = 0;
  int conflicts = 0;
  void onNotesChanged() override { ++changed; }
  void onNotesConflict() override { ++conflicts; }
};

struct ImageResult final : INoteImageCallback {
  // The engine takes ownership of the callback, so the result lives in a shared optional that the
  // test copies out before the move. No value means complete() has not run yet; an empty string
  // means it ran and no image could be had.
  std::shared_ptr<std::optional<std::string>> result = std::make_shared<std::optional<std::string>>();
  void complete(std::string bytes) override { *result = std::move(bytes); }
};

struct DismissalResult final : INoteSuggestionDismissalCallback {
  // Shared for the same reason as in ImageResult: no value is "not finished", while false is a
  // finished dismissal that did not succeed.
  std::shared_ptr<std::optional<bool>> result = std::make_shared<std::optional<bool>>();
  void complete(bool dismissed) override { *result = dismissed; }
};

// Members are built in declaration order: the store needs the file's path, and the service and
// engine, made in SetUp, keep using the objects declared before them.
class NotesSyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must match options.accountId below, otherwise every run would end without a request.
    tokens.useSubject(kAccount);
    HistoryServiceOptions options;
    options.accountId = kAccount;
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
    engine = std::make_shared<NotesSynchronization>(store, *service, u"Copy of {0}", metrics, executor);
    connection = engine->addObserver(observer);
  }
  void TearDown() override {
    engine.reset();
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(murmurquill::testing::bound));
  }

  // Waits only for requests that count as busy. Image downloads and organize requests travel
  // beside a run, so tests for those pump the executor on a condition of their own. A failed
  // ASSERT here leaves only this helper, and the calling test carries on.
  void settle() {
    ASSERT_TRUE(executor->runUntil([&] { return !engine->busy(); }));
  }
  void run() {
    engine->synchronize();
    settle();
  }
  std::vector<standins::RecordedRequest> requests(const std::string& method, const std::string& path = {}) const {
    std::vector<standins::RecordedRequest> found;
    for (auto& r : standin.requests()) {
      // An empty path, passed or defaulted, matches every request with that method. A given path
      // is compared whole, so "/n1" does not count "/n1/organize".
      if (r.method == method && (path.empty() || r.path == "/api/v1/notes" + path)) found.push_back(r);
    }
    return found;
  }
  // Keeps the order of reporting, so within one run the pushes come before the pull and back() is
  // the latest reported result.
  std::vector<MetricEvent> syncEvents() const {
    std::vector<MetricEvent> found;
    for (auto& e : metrics.events()) {
      if (e.name == "note_sync_result") found.push_back(e);
    }
    return found;
  }
  // value() throws when the server has no such note, which fails the test at once instead of
  // comparing against nothing.
  Json serverNote(const std::string& id) { return Json::parse(standin.notes().note(id, kAccount).value()); }
  // A note created locally and brought in step with the server.
  StoredNote synced(const std::string& id, std::u16string title, std::u16string body) {
    store.createNote(note(id, std::move(title), std::move(body)));
    run();
    return *store.findNote(id);
  }
  // Replaces the whole content: leaving out the document argument also empties the note's
  // document. The change is only stored, and nothing is sent before the next run.
  void edit(const std::string& id, std::u16string title, std::u16string body, std::string document = {}) {
    StoredNote changed = *store.findNote(id);
    changed.title = std::move(title);
    changed.body = std::move(body);
    changed.document = std::move(document);
    changed.server.clear();
    store.updateNote(changed);
  }

  NotesFile file;
  NotesStore store{file.path(), kAccount};
  standins::BackendRestStandin standin;
  murmurquill::testing::ScriptedTokenProvider tokens;
  murmurquill::testing::RecordingMetrics metrics;
  std::stop_source stop;
  std::unique_ptr<HistoryService> service;
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<NotesSynchronization> engine;
  // The engine is handed only a weak pointer, so this member is what keeps the observer alive and
  // counting.
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  ObserverConnection connection;
};

TEST_F(NotesSyncTest, CreationIsPushedPulledAndReported) {
  store.createNote(note("n1", u"", u"Caf\u00e9 list"));
  run();
  const auto creates = requests("POST", "");
  ASSERT_EQ(creates.size(), 1u);
  const Json body = Json::parse(creates[0].body);
  EXPECT_EQ(body["origin_platform"], "windows");
  EXPECT_EQ(body["body"], "Caf\u00e9 list");
  EXPECT_FALSE(body.contains("title")) << "an empty title is left out";
  EXPECT_FALSE(body.contains("rich_document"));
  EXPECT_FALSE(body.contains("operation_id"));
  // Checked on the raw bytes, because after parsing an escaped and an unescaped character look the
  // same.
  EXPECT_NE(creates[0].body.find("Caf\xC3\xA9"), std::string::npos) << "raw UTF-8, not escaped";

  const auto local = store.findNote("n1");
  // An empty op means nothing is left to send; the checks for a note that still waits look for a
  // non-empty one.
  EXPECT_EQ(local->op, "");
  EXPECT_EQ(Json::parse(local->server)["revision"], 1);
  EXPECT_EQ(requests("GET").size(), 1u) << "a run ends with a pull";

  const auto events = syncEvents();
  ASSERT_EQ(events.size(), 2u);
  const auto& push = events[0].properties;
  EXPECT_EQ(std::get<std::string>(push.at("direction")), "push");
  EXPECT_EQ(std::get<std::string>(push.at("status")), "success");
  EXPECT_EQ(std::get<std::string>(push.at("platform")), "windows");
  EXPECT_EQ(std::get<std::int64_t>(push.at("changed_count")), 1);
  EXPECT_EQ(std::get<std::string>(push.at("operation_id")).size(), 32u);
  EXPECT_TRUE(push.contains("duration_ms"));
  EXPECT_FALSE(push.contains("error_code"));
  EXPECT_EQ(std::get<std::string>(events[1].properties.at("direction")), "pull");
  // The two directions use ids of different length: 32 characters for the push, 36 for the pull.
  EXPECT_EQ(std::get<std::string>(events[1].properties.at("operation_id")).size(), 36u);

  // A pull that brings nothing is not reported.
  run();
  EXPECT_EQ(syncEvents().size(), 2u);
}

TEST_F(NotesSyncTest, UnchangedUpdateSendsNothing) {
  synced("n1", u"Title", u"Body");
  // The document holds no formatting and no images, so it counts as equal to the server's missing
  // one. The edit still sets an op, and the run has to clear it without a request, or the note
  // would stay pending for good.
  edit("n1", u"Title", u"Body", R"({"formatting":[],"images":[],"version":1})");
  ASSERT_NE(store.findNote("n1")->op, "");
  run();
  EXPECT_TRUE(requests("PATCH").empty());
  EXPECT_EQ(store.findNote("n1")->op, "");
}

TEST_F(NotesSyncTest, EditMadeWhileItsUpdateTravelsIsMergedAndPushedAgain) {
  synced("n1", u"Title", u"Body");
  edit("n1", u"Title", u"Body two");
  engine->synchronize();  // the update is on its way; its answer waits on the executor
  edit("n1", u"Title two", u"Body two");
  settle();
  const auto patches = requests("PATCH", "/n1");
  ASSERT_EQ(patches.size(), 2u);
  // The first update went out on revision 1 and produced revision 2. Its answer must not wipe the
  // title typed meanwhile, so a second update follows on base 2 and carries the title alone, since
  // the server already has "Body two".
  EXPECT_EQ(Json::parse(patches[1].body)["base_revision"], 2);
  EXPECT_EQ(Json::parse(patches[1].body)["title"], "Title two");
  EXPECT_FALSE(Json::parse(patches[1].body).contains("body"));
  const Json server = serverNote("n1");
  EXPECT_EQ(server["title"], "Title two");
  EXPECT_EQ(server["body"], "Body two");
  EXPECT_EQ(store.findNote("n1")->op, "");
}

TEST_F(NotesSyncTest, ConcurrentTitleEditsKeepAConflictCopy) {
  const std::u16string longTitle(100, u'A');
  synced("n1", u"Base", u"Body");
  // Moves the server to a newer revision behind the engine's back, so the update sent on the old
  // one is answered as a conflict. Both sides changed the title from "Base", so neither can be
  // taken silently.
  standin.notes().editOnServer("n1", R"({"title":"Theirs"})", kAccount);
  edit("n1", longTitle, u"Body");
  run();
  EXPECT_EQ(observer->conflicts, 1);
  const auto notes = store.listNotes();
  ASSERT_EQ(notes.size(), 2u);
  const auto copy = std::find_if(notes.begin(), notes.end(), [](const StoredNote& n) { return n.copy; });
  ASSERT_NE(copy, notes.end());
  // The pattern's "Copy of " takes 8 units, which leaves 52 of the 100 letters under the limit of
  // 60.
  EXPECT_EQ(copy->title, u"Copy of " + std::u16string(52, u'A')) << "60 units at most";
  EXPECT_EQ(store.findNote("n1")->title, u"Theirs");
  // The copy reaches the server as an edit copy.
  const Json created = serverNote(copy->id);
  EXPECT_EQ(created["body"], "Body");
  // The copy is created and pushed within the same run that met the conflict, so its creation is
  // the last POST recorded.
  EXPECT_EQ(Json::parse(requests("POST", "").back().body)["is_edit_copy"], true);

  // The same title on both sides is no conflict.
  synced("n2", u"Base", u"Body");
  standin.notes().editOnServer("n2", R"({"title":"Same"})", kAccount);
  edit("n2", u"Same", u"Body");
  run();
  EXPECT_EQ(observer->conflicts, 1);
  EXPECT_EQ(store.findNote("n2")->op, "");
}

TEST_F(NotesSyncTest, NoteDeletedOnTheServerLeavesACopyOfUnsentText) {
  // Answered as a conflict with a deleted note.
  synced("n1", u"Title", u"Body");
  standin.notes().deleteOnServer("n1", kAccount);
  edit("n1", u"Title", u"my unsent words");
  run();
  // The original goes, since the server's deletion stands; the unsent words survive only in the
  // copy, which is a note with an id of its own.
  EXPECT_FALSE(store.findNote("n1"));
  auto notes = store.listNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, u"my unsent words");
  EXPECT_EQ(observer->conflicts, 1);

  // Reported in a pull's "deleted_ids" while the push failed: the failed push does not stop
  // the pull, and the pull does not destroy the text.
  synced("n2", u"Title", u"Body");
  standin.notes().deleteOnServer("n2", kAccount);
  edit("n2", u"Title", u"more unsent words");
  // The scripted answer serves one request, here the update of n2. The note is then skipped, so
  // its unsent edit is still in place when the pull reports the deletion.
  standin.answerNextOn("/api/v1/notes/n2", ScriptedResponse::json(503, R"({"error":"busy"})"));
  run();
  EXPECT_FALSE(store.findNote("n2"));
  notes = store.listNotes();
  // Searches instead of counting, because the copy from the first half of the test is still in the
  // store.
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                          [](const StoredNote& n) { return n.body == u"more unsent words" && n.copy; }));
  EXPECT_EQ(observer->conflicts, 2);
}

TEST_F(NotesSyncTest, CreationWhoseAnswerWasLostNoLongerBlocksTheAccount) {
  store.createNote(note("n1", u"Title", u"Body"));
  // The server carries out the creation and only the reply is lost, so server and engine disagree
  // about whether n1 exists.
  standin.loseNextReplyOn("POST", "/api/v1/notes");
  run();
  EXPECT_NE(store.findNote("n1")->op, "") << "no answer: still pending";
  EXPECT_TRUE(requests("GET").empty()) << "no answer stops the run";

  store.createNote(note("n2", u"Second", u"Body"));
  run();
  // The second run sends n1 again although the server has it. That has to settle n1 from the
  // server's copy and move on, or n2 would never get its turn.
  EXPECT_EQ(store.findNote("n1")->op, "");
  EXPECT_EQ(store.findNote("n2")->op, "");
  EXPECT_TRUE(standin.notes().note("n2", kAccount));
  EXPECT_EQ(requests("GET").size(), 1u);
  EXPECT_TRUE(requests("PATCH").empty()) << "the server's copy already held the note";
}

TEST_F(NotesSyncTest, RefusedOrFailingPushesSkipOnlyTheirNote) {
  struct Case {
    std::string name;
    ScriptedResponse answer;
    // Whether the run still reaches its pull: true for answers that skip just the note, false for
    // those that stop the run.
    bool pulled;
  };
  const Case cases[] = {
      {"refused", ScriptedResponse::json(422, R"({"code":"invalid"})"), true},
      {"server error", ScriptedResponse::text(502, "<html>bad gateway</html>", "text/html"), true},
      {"conflict without note", ScriptedResponse::json(409, R"({"code":"x"})"), true},
      {"forbidden", ScriptedResponse::json(403, R"({"error":"forbidden"})"), false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "refused-" + std::to_string(++n);
    store.createNote(note(id, u"", u"Body"));
    const std::size_t pulls = requests("GET").size();
    // The script is tied to the path and not the method, and creation and pull share that path. It
    // reaches the creation because pushes go before the pull.
    standin.answerNextOn("/api/v1/notes", c.answer);
    run();
    EXPECT_EQ(requests("GET").size() > pulls, c.pulled);
    EXPECT_NE(store.findNote(id)->op, "");
    // The note is still pending, so without this the next case's run would push it too, and it
    // could use up the answer meant for the new note.
    store.removeNote(id);
  }
}

TEST_F(NotesSyncTest, ServerDocumentWithoutFormattingIsComparedAndPushed) {
  // A document with only a version lacks the formatting and images lists. The later edit has an
  // empty local document, and the update must treat the two as equal and send the title alone.
  standin.notes().editOnServer("s1", R"({"title":"Server","body":"Text","rich_document":{"version":1}})", kAccount);
  run();
  ASSERT_TRUE(store.findNote("s1"));
  EXPECT_EQ(store.findNote("s1")->document, R"({"version":1})");
  edit("s1", u"Changed", u"Text");
  run();
  const auto patches = requests("PATCH", "/s1");
  ASSERT_EQ(patches.size(), 1u);
  // The operation id is new for each push, so it is copied from the request into the expected
  // value. Comparing whole objects also proves that no further field was sent.
  EXPECT_EQ(Json::parse(patches[0].body),
            Json::parse(R"({"base_revision":1,"operation_id":")" +
                        Json::parse(patches[0].body)["operation_id"].get<std::string>() + R"(","title":"Changed"})"));
  EXPECT_EQ(store.findNote("s1")->op, "");
}

TEST_F(NotesSyncTest, UnreadablePullFailsTheRunAndKeepsTheNotes) {
  synced("n1", u"Title", u"Body");
  standin.answerNextOn(
      "/api/v1/notes",
      ScriptedResponse::json(200,
                             "{\"notes\":[{\"note_id\":\"n1\",\"title\":\"\xff\",\"body\":\"\",\"created_at\":\"x\","
                             "\"last_edited_at\":null,\"capture_timezone\":\"UTC\",\"revision\":9}],"
                             "\"deleted_ids\":[],\"next_cursor\":\"c\",\"has_more\":false}"));
  run();
  EXPECT_EQ(store.findNote("n1")->title, u"Title");
  const auto last = syncEvents().back().properties;
  EXPECT_EQ(std::get<std::string>(last.at("status")), "failed");
  // The error code is built from the HTTP status even when the status itself was a success and
  // only the content failed.
  EXPECT_EQ(std::get<std::string>(last.at("error_code")), "http_200");
}

TEST_F(NotesSyncTest, TokenOfAnotherAccountSendsNothing) {
  tokens.useSubject("user_2");
  store.createNote(note("n1", u"Title", u"Body"));
  run();
  EXPECT_TRUE(standin.requests().empty());
  const auto events = syncEvents();
  // A single event: the push got no answer, which ends the run before any pull could be reported.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<std::string>(events[0].properties.at("error_code")), "network");
  EXPECT_EQ(std::get<std::int64_t>(events[0].properties.at("changed_count")), 0);
}

TEST_F(NotesSyncTest, PagesAreFollowedAndAnExpiredCursorStartsAgain) {
  standin.notes().setPageSize(2);
  for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) {
    standin.notes().editOnServer(id, R"({"body":"x"})", kAccount);
  }
  run();
  EXPECT_EQ(store.listNotes().size(), 5u);
  // Five notes at two a page come as 2, 2 and 1, hence three requests.
  EXPECT_EQ(requests("GET").size(), 3u);
  standin.notes().expireCursors();
  standin.notes().editOnServer("p6", R"({"body":"y"})", kAccount);
  run();
  // Starting over delivers the first five notes a second time; they must update their rows and not
  // add new ones, so the total is six.
  EXPECT_EQ(store.listNotes().size(), 6u);
  const auto pulls = requests("GET");
  ASSERT_GT(pulls.size(), 4u);
  EXPECT_TRUE(pulls[3].query.starts_with("cursor=g1-")) << "the next run goes on from the kept cursor";
  EXPECT_EQ(pulls[4].query.find("cursor="), std::string::npos) << "after 410 the pull starts from the beginning";
}

TEST_F(NotesSyncTest, APageThatPromisesMoreWithoutMovingOnEndsTheRunAsFailed) {
  const auto page = [](const char* cursor) {
    return ScriptedResponse::json(200, std::string("{\"notes\":[],\"deleted_ids\":[],\"next_cursor\":\"") + cursor +
                                           "\",\"has_more\":true}");
  };
  // The first pull has no cursor and receives c1, which is progress. The second asks with c1 and
  // gets c1 back; following has_more again would loop forever.
  standin.answerNextOn("/api/v1/notes", page("c1"));
  standin.answerNextOn("/api/v1/notes", page("c1"));  // the same cursor again
  run();
  const auto pulls = requests("GET");
  ASSERT_EQ(pulls.size(), 2u) << "the repeated page is not asked for again";
  EXPECT_TRUE(pulls[1].query.starts_with("cursor=c1"));
  const auto last = syncEvents().back().properties;
  EXPECT_EQ(std::get<std::string>(last.at("status")), "failed");
}

TEST_F(NotesSyncTest, ImagesAreUploadedByteForByteBeforeTheirNote) {
  // Both lengths are given because the second part starts with a zero byte, which would otherwise
  // end the literal. Zero, 0xff and line break bytes show that the upload is not treated as text.
  const std::string bytes = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\x01\xff rest", 8);
  const std::string digest = sha256Hex(bytes);
  store.saveImage(digest, bytes);
  const std::string document = R"({"formatting":[],"images":[{"digest":")" + digest + R"(","start":0}],"version":1})";
  store.createNote(note("n1", u"", u"[Image]", document));
  run();
  const auto uploads = requests("POST", "/n1/images");
  ASSERT_EQ(uploads.size(), 1u);
  const std::string contentType = uploads[0].header("Content-Type").value();
  ASSERT_TRUE(contentType.starts_with("multipart/form-data; boundary=MurmurQuill"));
  // "multipart/form-data; boundary=" is 30 characters long. What remains is "MurmurQuill" with 11
  // characters and a unique part of 36, 47 together.
  const std::string boundary = contentType.substr(30);
  EXPECT_EQ(boundary.size(), 47u);
  EXPECT_EQ(uploads[0].body, "--" + boundary +
                                 "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"original\"\r\n"
                                 "Content-Type: image/png\r\n\r\n" +
                                 bytes + "\r\n--" + boundary + "--\r\n");
  EXPECT_EQ(standin.notes().image(digest, kAccount), bytes);
  EXPECT_EQ(store.findNote("n1")->op, "");

  // Listed in the server copy: not uploaded again.
  edit("n1", u"Titled", u"[Image]", document);
  run();
  EXPECT_EQ(requests("POST", "/n1/images").size(), 1u);
  EXPECT_EQ(multipartBody("b", "GIF89a").find("image/jpeg") != std::string::npos, true);
}

TEST_F(NotesSyncTest, MissingImageBytesAreFetchedFromTheOriginalOrTheNoteIsLeftForLater) {
  const std::string onServer = "bytes the server has";
  const std::string lost = "bytes nobody has";
  const auto document = [](const std::string& bytes) {
    return R"({"formatting":[],"images":[{"digest":")" + sha256Hex(bytes) + R"(","start":0}],"version":1})";
  };
  // Only the server gets these bytes. The local store lacks them, so the engine has to download
  // them, keep them and upload them under the note before it can push it.
  standin.notes().putImage(sha256Hex(onServer), onServer, kAccount);
  store.createNote(note("fetched", u"", u"[Image]", document(onServer)));
  store.createNote(note("stuck", u"", u"[Image]", document(lost)));
  store.createNote(note("plain", u"", u"no pictures"));
  run();
  EXPECT_EQ(store.loadImage(sha256Hex(onServer)), onServer);
  EXPECT_EQ(requests("GET", "/fetched/images/" + sha256Hex(onServer)).size(), 1u);
  EXPECT_EQ(requests("POST", "/fetched/images").size(), 1u);
  EXPECT_EQ(store.findNote("fetched")->op, "");
  EXPECT_NE(store.findNote("stuck")->op, "") << "without its picture the note waits";
  EXPECT_FALSE(standin.notes().note("stuck", kAccount));
  EXPECT_EQ(store.findNote("plain")->op, "") << "the others still went";
  EXPECT_FALSE(requests("GET", "").empty());
}

TEST_F(NotesSyncTest, UpdateThatTheServerCanOrganiseAsksForItOnce) {
  synced("n1", u"Title", u"Body");
  edit("n1", u"Title", u"Body two");
  // The answer is written by hand to set can_refresh. It has to agree with the edit just made, or
  // the engine would see a difference between the note and the server's copy.
  Json answer = serverNote("n1");
  answer["body"] = "Body two";
  answer["revision"] = 2;
  answer["can_refresh"] = true;
  standin.answerNextOn("/api/v1/notes/n1", ScriptedResponse::json(200, answer.dump()));
  run();
  // The organize request is not part of the run, so the engine may already be idle before it
  // arrives; waiting on busy() would not be enough.
  ASSERT_TRUE(executor->runUntil([&] { return requests("POST", "/n1/organize").size() == 1; }));
  const Json body = Json::parse(requests("POST", "/n1/organize")[0].body);
  EXPECT_EQ(body["base_revision"], 2);
  EXPECT_EQ(body["attempt_id"].get<std::string>().size(), 36u);

  // An organisation that failed is not asked for again by the engine; a note with unsent
  // changes is not organised at all.
  edit("n1", u"Title", u"Body three");
  answer["body"] = "Body three";
  answer["revision"] = 3;
  answer["organization_status"] = "failed";
  standin.answerNextOn("/api/v1/notes/n1", ScriptedResponse::json(200, answer.dump()));
  run();
  edit("n1", u"Title", u"Body four");
  engine->organize(*store.findNote("n1"));
  settle();
  EXPECT_EQ(requests("POST", "/n1/organize").size(), 1u);
}

TEST_F(NotesSyncTest, DownloadedImageIsStoredOnlyWhenItMatchesItsDigest) {
  const std::string bytes = "picture bytes";
  const std::string digest = sha256Hex(bytes);
  const std::string wrong = sha256Hex("another picture");
  standin.notes().putImage(digest, bytes, kAccount);
  // The server files these bytes under a digest they do not hash to, so the download itself
  // succeeds and only the check of the content can turn it down.
  standin.notes().putImage(wrong, "not that picture", kAccount);
  struct Case {
    std::string name;
    std::string digest;
    std::string expected;
  };
  const Case cases[] = {{"matching", digest, bytes}, {"mismatching", wrong, ""}, {"unknown", std::string(64, '0'), ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto callback = std::make_unique<ImageResult>();
    const auto result = callback->result;
    engine->loadImage("n1", c.digest, std::move(callback));
    ASSERT_TRUE(executor->runUntil([&] { return result->has_value(); }));
    EXPECT_EQ(**result, c.expected);
    // A rejected download must leave no row, or the next loadImage would serve the wrong bytes
    // straight from the store.
    EXPECT_EQ(store.loadImage(c.digest).has_value(), !c.expected.empty());
  }
  // From the store at once; a digest that is no digest asks nobody.
  auto stored = std::make_unique<ImageResult>();
  const auto storedResult = stored->result;
  engine->loadImage("n1", digest, std::move(stored));
  // Read without pumping the executor: an image in the store completes the callback inside
  // loadImage itself.
  EXPECT_EQ(*storedResult, bytes);
  const std::size_t before = standin.requests().size();
  auto odd = std::make_unique<ImageResult>();
  const auto oddResult = odd->result;
  engine->loadImage("n1", "../../etc", std::move(odd));
  EXPECT_EQ(*oddResult, "");
  EXPECT_EQ(standin.requests().size(), before);
}

TEST_F(NotesSyncTest, DismissalEndsOnceWhateverTheAnswer) {
  standin.notes().editOnServer(
      "n1", R"({"body":"x","items":[{"item_id":"i1","kind":"event"},{"item_id":"i2","kind":"event"}]})", kAccount);
  run();
  const auto dismiss = [&](const std::string& item) {
    auto callback = std::make_unique<DismissalResult>();
    auto result = callback->result;
    engine->dismissSuggestion("n1", item, std::move(callback));
    return result;
  };
  // An unreadable answer still ends the dismissal and leaves the engine idle.
  standin.answerNextOn("/api/v1/notes/n1", ScriptedResponse::json(200, "not json"));
  auto first = dismiss("i1");
  EXPECT_TRUE(engine->isDismissing("n1", "i1"));
  auto second = dismiss("i2");
  // Refused inside the call, before any answer is pumped, and without disturbing the first
  // dismissal, which still gets its own result below.
  ASSERT_TRUE(second->has_value());
  EXPECT_FALSE(**second) << "one dismissal at a time";
  settle();
  ASSERT_TRUE(first->has_value());
  EXPECT_FALSE(**first);
  EXPECT_FALSE(engine->isDismissing("n1", "i1"));
  EXPECT_FALSE(engine->busy());

  auto third = dismiss("i1");
  settle();
  ASSERT_TRUE(third->has_value());
  EXPECT_TRUE(**third);
  EXPECT_EQ(serverNote("n1")["items"], Json::parse(R"([{"item_id":"i2","kind":"event"}])"));
}

TEST_F(NotesSyncTest, CalendarAdditionIsResentAtTheCurrentRevision) {
  synced("n1", u"Title", u"Body");
  standin.notes().editOnServer("n1", R"({"title":"Moved on"})", kAccount);
  // The receipt was written against revision 1 and the server edit made it 2. The first sending is
  // therefore out of date, and the engine has to send it again with only the base revision brought
  // up to date.
  store.saveReceipt({"n1", "op-1", R"({"base_revision":1,"item":{"item_id":"i1"}})", "i1"});
  run();
  const auto additions = standin.notes().additions(kAccount);
  ASSERT_EQ(additions.size(), 1u);
  EXPECT_EQ(Json::parse(additions[0])["base_revision"], 2);
  // Once the server has accepted the addition, both the receipt and its handoff are gone, so a
  // later run cannot send it twice.
  EXPECT_FALSE(store.nextReceipt({}));
  EXPECT_FALSE(store.loadHandoff("n1", "i1"));
}

TEST_F(NotesSyncTest, AnswerAfterTheEngineWentChangesNothing) {
  store.createNote(note("n1", u"Title", u"Body"));
  engine->synchronize();
  engine.reset();
  // The request was already on its way and still reaches the server. Its answer finds the weak
  // reference empty, so the row gets no server copy. settle() cannot be used here, as it reads the
  // engine.
  ASSERT_TRUE(executor->runUntil([&] { return requests("POST").size() == 1; }));
  executor->runUntil([] { return true; });
  EXPECT_EQ(store.findNote("n1")->server, "");
}

TEST(NotesProtocol, ServerDataIsMadeSafeForUrls) {
  EXPECT_EQ(notePath("n1"), "/n1");
  // The slash is escaped too, so an id stays a single path segment; dots pass unchanged, which is
  // harmless to the path once no slash follows them.
  EXPECT_EQ(notePath("../a?b#c d"), "/..%2Fa%3Fb%23c%20d");
  EXPECT_EQ(pullPath(""), "");
  EXPECT_EQ(pullPath("g1-5"), "?cursor=g1-5");
  // Escaping & and = keeps a cursor from the server within its one parameter.
  EXPECT_EQ(pullPath("a&b=c/d"), "?cursor=a%26b%3Dc%2Fd");
  EXPECT_EQ(newIdentifier().size(), 36u);
  EXPECT_NE(newIdentifier(), newIdentifier());
}

TEST(NotesProtocol, DeletionCarriesRevisionOneBeforeAnyAcknowledgement) {
  StoredNote pending = note("n1", u"t", u"b");
  pending.op = "op";
  EXPECT_EQ(deleteBody(pending), R"({"base_revision":1,"operation_id":"op"})");
  pending.server = R"({"revision":"r7"})";
  // The revision is passed on in the JSON type the server used: a string stays a string and is not
  // turned into a number.
  EXPECT_EQ(deleteBody(pending), R"({"base_revision":"r7","operation_id":"op"})");
  // An empty local document against a server document sends null.
  pending.server =
      R"({"note_id":"n1","title":"t","body":"b","created_at":"c","last_edited_at":null,)"
      R"("capture_timezone":"UTC","revision":3,"rich_document":{"formatting":[{"start":0,"length":1,"bold":true}]}})";
  // A missing key would mean "unchanged", so removing the formatting has to be sent as an explicit
  // null. Title and body equal the server's and are left out.
  EXPECT_EQ(updateBody(pending), R"({"base_revision":3,"operation_id":"op","rich_document":null})");
}

}  // namespace
}  // namespace murmurquill::notes
