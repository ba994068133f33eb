#include "standins/backend/BackendRestStandin.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/http/HttpClient.h"

namespace murmurquill::standins {
namespace {

namespace http = platform::http;
using Json = nlohmann::json;

struct Reply {
  std::uint32_t status = 0;
  std::string body;
};

// One synchronous request straight through the HTTP layer.
Reply send(const BackendRestStandin& standin, std::u16string method, std::u16string path, const std::string& body,
           std::u16string headers) {
  Reply reply;
  http::Handle session = http::openSession(u"standin-test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", const_cast<BackendRestStandin&>(standin).server().port());
  http::Handle request = http::openRequest(connection, method, path);
  const auto length = static_cast<std::uint32_t>(body.size());
  EXPECT_TRUE(http::sendRequest(request, headers, body.data(), length, length, 0));
  EXPECT_TRUE(http::receiveResponse(request));
  std::uint32_t size = sizeof reply.status;
  http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &reply.status, &size);
  char chunk[4096];
  for (std::uint32_t read = 0; http::readData(request, chunk, sizeof chunk, &read) && read > 0;) reply.body.append(chunk, read);
  http::closeHandle(request);
  http::closeHandle(connection);
  http::closeHandle(session);
  return reply;
}

TEST(BackendRestStandin, EntryRoutesAnswerAsTheBackendDoes) {
  BackendRestStandin standin;
  standin.putEntry(BackendRestStandin::sampleEntry(5, "a b"));
  const std::u16string auth = u"Authorization: Bearer t\r\n";
  struct Case {
    std::string_view name;
    std::u16string method, path;
    std::string body;
    std::u16string headers;
    std::uint32_t status;
  };
  const Case cases[] = {
      {"no token", u"DELETE", u"/api/history-entries/5", "", u"", 401},
      {"metadata merged", u"PATCH", u"/api/history-entries/5", R"({"metadata":{"k":"v"}})", auth, 200},
      {"text replaced", u"PATCH", u"/api/history-entries/5", R"({"text":"x y z"})", auth, 200},
      {"feedback", u"POST", u"/api/history-entries/5/feedback", R"({"comment":"ok"})", auth, 200},
      {"body not an object", u"PATCH", u"/api/history-entries/5", "[]", auth, 400},
      {"unknown entry", u"PATCH", u"/api/history-entries/6", "{}", auth, 404},
      {"delete", u"DELETE", u"/api/history-entries/5", "", auth, 204},
      {"delete again", u"DELETE", u"/api/history-entries/5", "", auth, 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = send(standin, c.method, c.path, c.body, c.headers);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.name == "feedback") {
      const Json entry = Json::parse(reply.body);
      EXPECT_EQ(entry["metadata"]["k"], "v");
      EXPECT_EQ(entry["metadata"]["feedback_text"], "ok");
      EXPECT_EQ(entry["text"], "x y z");
      EXPECT_EQ(entry["word_count"], 3);
    }
  }
  EXPECT_FALSE(standin.entry(5));
}

TEST(BackendRestStandin, ScriptedAnswersComeFirstAndOnlyAcceptedTokensPass) {
  BackendRestStandin standin;
  standin.putEntry(BackendRestStandin::sampleEntry(1, "a"));
  standin.acceptToken("good");
  standin.answerNextWith(ScriptedResponse::json(429, "{}"));
  EXPECT_EQ(send(standin, u"DELETE", u"/api/history-entries/1", "", u"").status, 429u);
  EXPECT_EQ(send(standin, u"DELETE", u"/api/history-entries/1", "", u"Authorization: Bearer bad\r\n").status, 401u);
  EXPECT_EQ(send(standin, u"DELETE", u"/api/history-entries/1", "", u"Authorization: Bearer good\r\n").status, 204u);
  EXPECT_EQ(standin.requests().size(), 3u);
}

}  // namespace
}  // namespace murmurquill::standins
