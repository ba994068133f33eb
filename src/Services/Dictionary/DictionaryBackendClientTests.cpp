#include "Services/Dictionary/DictionaryBackendClient.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <stop_token>
#include <string_view>

#include "Services/Backend/BackendTestSupport.h"
#include "Services/Dictionary/DictionaryReplies.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;
using standins::BackendRestStandin;
using standins::RecordedRequest;
using standins::ScriptedResponse;
using testing::ScriptedTokenProvider;
using Next = ScriptedTokenProvider::Next;

// What a call threw, as the session records it: {error, cause, status}; {-1,..} for anything else.
DictionaryFailure outcomeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const DictionaryFailure& failure) {
    return failure;
  } catch (DictionaryError error) {
    return {errorNumber(error), 0, 0};
  } catch (...) {
    // An unexpected kind of failure gets a number no expectation holds, so the test fails on it.
    return {-1, 0, 0};
  }
  return {};
}

Json item(std::int64_t id, std::int64_t dictionary = 1) {
  return Json{{"id", id},
              {"dictionary_id", dictionary},
              {"type", "word"},
              {"value", "w" + std::to_string(id)},
              {"position", id}};
}

Json listPage(std::int64_t count, std::int64_t page, std::vector<std::int64_t> ids, std::int64_t pageSize = 100) {
  Json results = Json::array();
  for (auto id : ids) results.push_back(item(id));
  return Json{{"count", count}, {"page", page}, {"page_size", pageSize}, {"results", results}};
}

class DictionaryClientTest : public ::testing::Test {
 protected:
  std::vector<RecordedRequest> requestsOn(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& request : standin.requests()) {
      if (request.path == path) out.push_back(request);
    }
    return out;
  }

  BackendRestStandin standin;
  ScriptedTokenProvider tokens;
  std::stop_source stop;
  DictionaryBackendClient client{tokens, standin.restBase() + "/", stop.get_token()};
};

TEST(DictionaryClientBase, TrailingSlashesGoAndApiIsAddedOnce) {
  ScriptedTokenProvider tokens;
  struct Case {
    std::string base;
    std::string api;
  };
  const Case cases[] = {
      {"https://b.example", "https://b.example/api"},         {"https://b.example///", "https://b.example/api"},
      {"https://b.example/api", "https://b.example/api"},     {"https://b.example/api//", "https://b.example/api"},
      {"https://b.example/API", "https://b.example/API/api"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DictionaryBackendClient(tokens, c.base, {}).apiBase(), c.api) << c.base;
  }
}

TEST_F(DictionaryClientTest, EmptyDictionaryIsOneRequestWithTheDictionaryHeaders) {
  EXPECT_TRUE(client.listItems().empty());
  const auto requests = requestsOn("/api/dictionary-items");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "MurmurQuill Dictionary");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_NE(requests[0].query.find("page=1&page_size=100"), std::string::npos);
  EXPECT_NE(requests[0].query.find("client-platform="), std::string::npos) << "client parameters travel";
}

TEST_F(DictionaryClientTest, ListingWalksEveryPage) {
  for (int i = 0; i < 150; ++i) standin.dictionary().addEntry("word", "", "w" + std::to_string(i));
  const auto entries = client.listItems();
  ASSERT_EQ(entries.size(), 150u);
  EXPECT_EQ(entries.front().value, u"w0");
  EXPECT_EQ(entries.back().value, u"w149");
  EXPECT_EQ(requestsOn("/api/dictionary-items").size(), 2u);
}

TEST_F(DictionaryClientTest, InconsistentListPagesAreInvalid) {
  struct Case {
    std::string_view name;
    std::vector<Json> pages;
  };
  Json hundred = Json::array();
  for (int i = 1; i <= 101; ++i) hundred.push_back(item(i));
  const Case cases[] = {
      {"wrong page number", {listPage(1, 2, {1})}},
      {"wrong page size", {listPage(1, 1, {1}, 50)}},
      {"duplicate id across pages", {listPage(101, 1, {1}), listPage(101, 2, {1})}},
      {"duplicate id on one page", {listPage(2, 1, {3, 3})}},
      {"empty page before count", {listPage(5, 1, {1, 2}), listPage(5, 2, {})}},
      {"more than count", {listPage(1, 1, {1, 2})}},
      {"count too large", {listPage(100001, 1, {1})}},
      {"negative count", {listPage(-1, 1, {})}},
      {"over 100 results", {Json{{"count", 101}, {"page", 1}, {"page_size", 100}, {"results", hundred}}}},
      {"not an object", {Json::array()}},
      {"entry id zero", {Json{{"count", 1}, {"page", 1}, {"page_size", 100}, {"results", {item(0)}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& page : c.pages)
      standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(200, page.dump()));
    EXPECT_EQ(outcomeOf([&] { client.listItems(); }), (DictionaryFailure{4, 0, 0}));
  }
  // A missing member is the JSON library's own error, which the session records as invalid too.
  standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(200, R"({"page":1,"page_size":100})"));
  EXPECT_EQ(outcomeOf([&] { client.listItems(); }).error, -1);
}

TEST_F(DictionaryClientTest, RejectedTokenIsRenewedOnceThenReportedUnauthorized) {
  tokens.renewOnRecovery(true);
  standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(401, "{}"));
  EXPECT_TRUE(client.listItems().empty());
  EXPECT_EQ(tokens.recovered(), (std::vector<std::uint64_t>{1}));
  const auto requests = requestsOn("/api/dictionary-items");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer token-2");

  standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(401, "{}"));
  standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(401, "{}"));
  EXPECT_EQ(outcomeOf([&] { client.listItems(); }), (DictionaryFailure{1, 0, 0}));
  EXPECT_EQ(tokens.confirmed(), (std::vector<std::uint64_t>{4}));

  tokens.renewOnRecovery(false);
  standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(401, "{}"));
  EXPECT_EQ(outcomeOf([&] { client.listItems(); }), (DictionaryFailure{1, 0, 0})) << "no fresh token";
}

TEST_F(DictionaryClientTest, MissingOrUnobtainableTokenSendsNothing) {
  tokens.script({Next::none, Next::networkError, Next::networkError});
  EXPECT_EQ(outcomeOf([&] { client.listItems(); }), (DictionaryFailure{1, 0, 0}));
  EXPECT_EQ(outcomeOf([&] { client.listItems(); }), (DictionaryFailure{2, 2, 0}));
  EXPECT_EQ(outcomeOf([&] { client.deleteItem(1, 1); }), (DictionaryFailure{8, 2, 0}));
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(DictionaryClientTest, StatusesAndBrokenRepliesMapToFixedFailures) {
  const std::int64_t id = standin.dictionary().addEntry("word", "", "kept");
  DictionaryEntry existing;
  existing.id = id;
  existing.dictionaryId = 1;
  existing.value = u"changed";
  const std::string itemPath = "/api/dictionaries/1/items/" + std::to_string(id);
  struct Case {
    std::string_view name;
    std::string path;
    std::function<void()> script;
    std::function<void()> call;
    DictionaryFailure expected;
  };
  const Case cases[] = {
      {"PUT 503 may have been applied",
       itemPath,
       [&] { standin.answerNextOn(itemPath, ScriptedResponse::json(503, "{}")); },
       [&] { client.saveItem(existing); },
       {8, 3, 503}},
      {"GET 503",
       "",
       [&] { standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(503, "{}")); },
       [&] { client.listItems(); },
       {3, 3, 503}},
      {"PUT 429 was refused",
       "",
       [&] { standin.answerNextOn(itemPath, ScriptedResponse::json(429, "{}")); },
       [&] { client.saveItem(existing); },
       {3, 3, 429}},
      {"DELETE 404",
       "",
       [&] { standin.answerNextOn(itemPath, ScriptedResponse::json(404, "{}")); },
       [&] { client.deleteItem(id, 1); },
       {7, 0, 0}},
      {"409",
       "",
       [&] { standin.answerNextOn(itemPath, ScriptedResponse::json(409, "{}")); },
       [&] { client.saveItem(existing); },
       {6, 0, 0}},
      {"lost GET reply",
       "",
       [&] { standin.loseNextReplyOn("GET", "/api/dictionary-items"); },
       [&] { client.listItems(); },
       {2, 2, 0}},
      {"lost PUT reply",
       "",
       [&] { standin.loseNextReplyOn("PUT", itemPath); },
       [&] { client.saveItem(existing); },
       {8, 2, 0}},
      {"malformed GET body",
       "",
       [&] { standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(200, "{\"count\":")); },
       [&] { client.listItems(); },
       {4, 4, 0}},
      {"trailing data",
       "",
       [&] { standin.answerNextOn("/api/dictionary-learning-settings", ScriptedResponse::json(200, "{} {}")); },
       [&] { client.learningSettings(); },
       {4, 4, 0}},
      {"malformed DELETE body",
       "",
       [&] { standin.answerNextOn(itemPath, ScriptedResponse::json(200, "nope")); },
       [&] { client.deleteItem(id, 1); },
       {8, 4, 0}},
      {"oversized body",
       "",
       [&] {
         standin.answerNextOn("/api/dictionary-items",
                              ScriptedResponse::json(200, std::string(kMaxDictionaryReplyBytes + 1, ' ')));
       },
       [&] { client.listItems(); },
       {4, 0, 0}},
      {"saved reply of another item",
       "",
       [&] { standin.answerNextOn(itemPath, ScriptedResponse::json(200, item(id + 1).dump())); },
       [&] { client.saveItem(existing); },
       {8, 4, 0}},
      {"saved reply unreadable",
       "",
       [&] { standin.answerNextOn(itemPath, ScriptedResponse::json(200, R"({"id":1})")); },
       [&] { client.saveItem(existing); },
       {8, 4, 0}},
      {"negative pending count",
       "",
       [&] {
         standin.answerNextOn("/api/dictionary-learning-settings",
                              ScriptedResponse::json(200, R"({"enabled":true,"pending_word_count":-1})"));
       },
       [&] { client.learningSettings(); },
       {4, 0, 0}},
      {"delete of id 0 sends nothing", "", [] {}, [&] { client.deleteItem(0, 1); }, {5, 0, 0}},
      {"existing entry without dictionary",
       "",
       [] {},
       [&] {
         DictionaryEntry orphan = existing;
         orphan.dictionaryId = 0;
         client.saveItem(orphan);
       },
       {5, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    EXPECT_EQ(outcomeOf(c.call), c.expected);
  }
  // A DELETE answered 204 without a body completes and the item is gone.
  client.deleteItem(id, 1);
  EXPECT_EQ(standin.dictionary().items(), "[]");
}

TEST_F(DictionaryClientTest, PutSendsTheEntryBodyAndReturnsTheStoredItem) {
  const std::int64_t id = standin.dictionary().addEntry("word", "", "old");
  DictionaryEntry entry;
  entry.id = id;
  entry.dictionaryId = 1;
  entry.type = "mapping";
  entry.key = u"cube control";
  entry.value = u"kubectl é";
  const DictionaryEntry saved = client.saveItem(entry);
  EXPECT_EQ(saved.id, id);
  EXPECT_EQ(saved.value, u"kubectl é");
  const auto put = requestsOn("/api/dictionaries/1/items/" + std::to_string(id));
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].method, "PUT");
  EXPECT_EQ(put[0].body, R"({"key":"cube control","type":"mapping","value":"kubectl é"})");
}

TEST_F(DictionaryClientTest, NewEntryCreatesTheMissingDefaultDictionaryOnce) {
  DictionaryEntry entry;
  entry.value = u"kubectl";
  const DictionaryEntry first = client.saveItem(entry);
  EXPECT_GT(first.id, 0);
  const DictionaryEntry second = client.saveItem(entry);
  EXPECT_EQ(second.dictionaryId, first.dictionaryId);
  const auto dictionaries = requestsOn("/api/dictionaries");
  ASSERT_EQ(dictionaries.size(), 2u) << "one look-up and one creation, then the id is kept";
  EXPECT_EQ(dictionaries[0].method, "GET");
  EXPECT_EQ(dictionaries[1].method, "POST");
  EXPECT_EQ(dictionaries[1].query.substr(0, 23), "lang=default&os=windows");
  const auto posts = requestsOn("/api/dictionaries/" + std::to_string(first.dictionaryId) + "/items");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, R"({"key":null,"source":"manual","type":"word","value":"kubectl"})");
}

TEST_F(DictionaryClientTest, CreationRaceIsSettledByFetchingAgain) {
  standin.dictionary().raceNextDefaultCreation();
  DictionaryEntry entry;
  entry.value = u"word";
  EXPECT_GT(client.saveItem(entry).dictionaryId, 0);
  const auto dictionaries = requestsOn("/api/dictionaries");
  ASSERT_EQ(dictionaries.size(), 3u);
  EXPECT_EQ(dictionaries[2].method, "GET");

  ScriptedTokenProvider otherTokens;
  DictionaryBackendClient other(otherTokens, standin.restBase(), stop.get_token());
  const std::string path = "/api/dictionaries";
  struct Case {
    std::string_view name;
    std::string reply;
  };
  const Case cases[] = {
      {"two dictionaries", R"([{"id":1,"lang":"default","os":"windows"},{"id":2,"lang":"default","os":"windows"}])"},
      {"another platform", R"([{"id":1,"lang":"default","os":"macos"}])"},
      {"id zero", R"([{"id":0,"lang":"default","os":"windows"}])"},
      {"not an array", R"({"id":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answerNextOn(path, ScriptedResponse::json(200, c.reply));
    EXPECT_EQ(outcomeOf([&] { other.saveItem(entry); }), (DictionaryFailure{4, 0, 0}));
  }
}

TEST_F(DictionaryClientTest, LearnedFeedEncodesCursorsAndChecksProgress) {
  for (int i = 0; i < 60; ++i) {
    standin.dictionary().addLearned(
        "windows",
        Json{{"type", "word"}, {"value", "l" + std::to_string(i)}, {"position", i}, {"source", "learned"}}.dump());
  }
  const LearnedItemsPage first = client.learnedItemsPage("", "2026-01-01T00:00:00+00:00", "windows");
  ASSERT_EQ(first.entries.size(), 50u);
  ASSERT_TRUE(first.hasMore);
  EXPECT_NE(first.nextCursor.find_first_of("&=/ "), std::string::npos) << "the stand-in's cursors need encoding";
  const LearnedItemsPage second = client.learnedItemsPage(first.nextCursor, "ignored", "windows");
  EXPECT_EQ(second.entries.size(), 10u);
  EXPECT_FALSE(second.hasMore);
  EXPECT_NE(second.nextCursor, first.nextCursor) << "the last page names the end of the feed";
  const auto requests = requestsOn("/api/dictionary-items");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].query.find(
                "source=learned&learned_by=windows&page_size=50&learned_after=2026-01-01T00%3A00%3A00%2B00%3A00"),
            std::string::npos);
  const std::string& query = requests[1].query;
  EXPECT_NE(query.find("&cursor=g"), std::string::npos);
  for (const char* escaped : {"%26", "%3D", "%2F", "%20"}) EXPECT_NE(query.find(escaped), std::string::npos) << escaped;
  EXPECT_EQ(query.find("learned_after"), std::string::npos);

  (void)client.learnedItemsPage("", "t", "a b&c=/");
  EXPECT_NE(requestsOn("/api/dictionary-items").back().query.find("learned_by=a%20b%26c%3D%2F&"), std::string::npos);

  standin.dictionary().expireCursors();
  EXPECT_EQ(outcomeOf([&] { client.learnedItemsPage(first.nextCursor, "", "windows"); }),
            (DictionaryFailure{3, 3, 422}));

  struct Case {
    std::string_view name;
    std::string reply;
    std::string cursor;
    int error;
  };
  const std::string one = item(7).dump();
  const Case cases[] = {
      {"same cursor again", R"({"has_more":true,"next_cursor":"c1","results":[)" + one + "]}", "c1", 4},
      {"more without a cursor", R"({"has_more":true,"next_cursor":null,"results":[)" + one + "]}", "", 4},
      {"more without entries", R"({"has_more":true,"next_cursor":"c2","results":[]})", "c1", 4},
      {"has_more not a boolean", R"({"has_more":1,"next_cursor":null,"results":[]})", "", 4},
      {"next_cursor missing", R"({"has_more":false,"results":[]})", "", -1},
      {"last page with the same cursor is fine", R"({"has_more":false,"next_cursor":"c1","results":[]})", "c1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.answerNextOn("/api/dictionary-items", ScriptedResponse::json(200, c.reply));
    EXPECT_EQ(outcomeOf([&] { client.learnedItemsPage(c.cursor, "t", "windows"); }).error, c.error);
  }
}

TEST_F(DictionaryClientTest, LearningSwitchIsSettledByReadingItBack) {
  standin.dictionary().setLearning(false, 3);
  EXPECT_EQ(client.learningSettings(), (DictionaryLearningSettings{false, 3}));
  // The switch took effect but its reply was lost: the read-back shows the wanted value.
  standin.loseNextReplyOn("PATCH", "/api/dictionary-learning-settings");
  EXPECT_EQ(client.setLearningEnabled(true), (DictionaryLearningSettings{true, 3}));
  const auto patches = requestsOn("/api/dictionary-learning-settings");
  EXPECT_EQ(patches[1].body, R"({"enabled":true})");
  // Refused by a server error, and still on: the first failure stands.
  standin.answerNextOn("/api/dictionary-learning-settings", ScriptedResponse::json(503, "{}"));
  EXPECT_EQ(outcomeOf([&] { client.setLearningEnabled(false); }), (DictionaryFailure{8, 3, 503}));
  EXPECT_TRUE(standin.dictionary().learningEnabled());
  // A plain refusal is not read back.
  standin.answerNextOn("/api/dictionary-learning-settings", ScriptedResponse::json(400, "{}"));
  const std::size_t before = requestsOn("/api/dictionary-learning-settings").size();
  EXPECT_EQ(outcomeOf([&] { client.setLearningEnabled(false); }), (DictionaryFailure{3, 3, 400}));
  EXPECT_EQ(requestsOn("/api/dictionary-learning-settings").size(), before + 1);
}

TEST_F(DictionaryClientTest, StopCancelsTheRequest) {
  stop.request_stop();
  EXPECT_EQ(outcomeOf([&] { client.listItems(); }), (DictionaryFailure{2, 2, 0}));
}

TEST(DictionaryEntryJson, WrittenEntryReadsBackUnchanged) {
  DictionaryEntry entry;
  entry.id = 5;
  entry.dictionaryId = 2;
  entry.position = 3;
  entry.count = 9;
  entry.type = "mapping";
  entry.key = u"cube control";
  entry.value = u"kubectl ✓";
  entry.source = "learned";
  entry.learnFrom = R"({"originalText":"a"})";
  entry.createdAt = "2026-01-01";
  DictionaryEntry plain = entry;
  plain.source.reset();
  plain.learnFrom.reset();
  plain.key.clear();
  for (const auto& e : {entry, plain}) EXPECT_EQ(parseDictionaryEntry(dictionaryEntryToJson(e)), e);
  const Json written = dictionaryEntryToJson(plain);
  EXPECT_TRUE(written["source"].is_null());
  EXPECT_EQ(written["key"], "");
  const DictionaryEntry fractional = parseDictionaryEntry(
      Json::parse(R"({"id":7.9,"dictionary_id":1,"type":"word","value":"v","position":2.5,"key":null})"));
  EXPECT_EQ(fractional.id, 7);
  EXPECT_EQ(fractional.position, 2);
  EXPECT_EQ(fractional.count, 0);
  EXPECT_THROW(
      parseDictionaryEntry(Json::parse(R"({"id":1e300,"dictionary_id":1,"type":"word","value":"v","position":1})")),
      std::runtime_error);
}

}  // namespace
}  // namespace murmurquill
