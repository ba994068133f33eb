#include "standins/backend/BackendRestStandin.h"
#include "standins/signin/SignInTicket.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/http/HttpClient.h"
#include "standins/signin/SignInServiceStandin.h"

namespace murmurquill::standins {
namespace {

namespace http = platform::http;
using Json = nlohmann::json;

// Zero is no HTTP status, so a reply whose status was never filled in fails the comparisons in the
// tests instead of passing by accident.
struct Reply {
  std::uint32_t status = 0;
  std::string body;
};

// One synchronous request straight through the HTTP layer to the server on `port`.
Reply sendToPort(std::uint16_t port, std::u16string method, std::u16string path, const std::string& body,
                 std::u16string headers) {
  Reply reply;
  http::Handle session = http::openSession(u"standin-test", http::accessType::noProxy);
  http::Handle connection = http::connect(session, u"127.0.0.1", port);
  http::Handle request = http::openRequest(connection, method, path);
  // Passed twice below, as the size of this buffer and as the total, because the whole body goes
  // out with the send call and nothing is written after it.
  const auto length = static_cast<std::uint32_t>(body.size());
  // EXPECT and not ASSERT: gtest's ASSERT macros need a function returning void. A failure is
  // therefore recorded and the code runs on to the lines that close the handles.
  EXPECT_TRUE(http::sendRequest(request, headers, body.data(), length, length, 0));
  EXPECT_TRUE(http::receiveResponse(request));
  // In: the room in `status`, in bytes. The flagNumber query asks for the code as a number, so it
  // lands straight in the integer and no text has to be parsed.
  std::uint32_t size = sizeof reply.status;
  http::queryHeaders(request, http::query::statusCode | http::query::flagNumber, {}, &reply.status, &size);
  char chunk[4096];
  // Stops at zero bytes and also at a failed read, so a reply broken off midway shows up as a
  // shorter body, not as an error. Appending by count keeps zero bytes, since the chunk is not a
  // terminated string.
  for (std::uint32_t read = 0; http::readData(request, chunk, sizeof chunk, &read) && read > 0;)
    reply.body.append(chunk, read);
  // Closed in the reverse of the order they were opened: request, connection, session.
  http::closeHandle(request);
  http::closeHandle(connection);
  http::closeHandle(session);
  return reply;
}

Reply send(const BackendRestStandin& standin, std::u16string method, std::u16string path, const std::string& body,
           std::u16string headers) {
  return sendToPort(const_cast<BackendRestStandin&>(standin).server().port(), std::move(method), std::move(path), body,
                    std::move(headers));
}

// Walks one entry through its whole life: merged metadata, new text, feedback, deletion. The rows
// share entry 5, so moving or removing one changes what later rows find.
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
  // The first row must leave the entry in place although it is a DELETE, or the PATCH rows after
  // it would get 404. The row for entry 6 sends a valid JSON object, so its 404 comes from the id
  // and not from the body. The second delete shows that the first one really removed the entry.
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
    // The row is picked by its name, so the text here and in the table must stay the same. Its
    // answer carries the effect of three rows at once: "k" from the metadata row, "x y z" with a
    // count of 3 (it was "a b") from the text row, and the comment, stored as "feedback_text".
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

// The first request has no token yet gets 429, not 401, which proves that the scripted answer
// comes before the token check. The closing 204 proves that neither earlier DELETE touched the
// entry.
TEST(BackendRestStandin, ScriptedAnswersComeFirstAndOnlyAcceptedTokensPass) {
  BackendRestStandin standin;
  standin.putEntry(BackendRestStandin::sampleEntry(1, "a"));
  standin.acceptToken("good");
  standin.answerNextWith(ScriptedResponse::json(429, "{}"));
  EXPECT_EQ(send(standin, u"DELETE", u"/api/history-entries/1", "", u"").status, 429u);
  EXPECT_EQ(send(standin, u"DELETE", u"/api/history-entries/1", "", u"Authorization: Bearer bad\r\n").status, 401u);
  EXPECT_EQ(send(standin, u"DELETE", u"/api/history-entries/1", "", u"Authorization: Bearer good\r\n").status, 204u);
  // Scripted and refused requests are recorded as well: 429, 401 and 204 make three.
  EXPECT_EQ(standin.requests().size(), 3u);
}

// "<header>.<base64url payload>.<signature>" with this "sub" claim.
std::u16string bearerOf(const std::string& subject) {
  const std::string payload = R"({"sub":")" + subject + R"("})";
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string encoded;
  // Takes three bytes at a time into a 24-bit number and writes it out as up to four characters of
  // 6 bits each.
  for (std::size_t i = 0; i < payload.size(); i += 3) {
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended and spoiling
    // the higher bits.
    unsigned v = (unsigned char)payload[i] << 16;
    if (i + 1 < payload.size()) v |= (unsigned char)payload[i + 1] << 8;
    if (i + 2 < payload.size()) v |= (unsigned char)payload[i + 2];
    // A short last group gives one character more than it has bytes, without padding: 1 byte left
    // gives 2 characters, 2 give 3, and 3 or more are capped at 4. The "user_ann" payload has 18
    // bytes, so it becomes 24 characters in six full groups.
    const std::size_t chars = std::min<std::size_t>(4, payload.size() - i + 1);
    // The shift runs 18, 12, 6, 0, so the highest 6 bits come out first.
    for (std::size_t k = 0; k < chars; ++k) encoded.push_back(alphabet[(v >> (18 - 6 * k)) & 63]);
  }
  const std::string token = "h." + encoded + ".s";
  return u"Authorization: Bearer " + std::u16string(token.begin(), token.end()) + u"\r\n";
}

TEST(BackendRestStandin, EachAccountHasItsOwnToneCatalog) {
  BackendRestStandin standin;
  const std::u16string ann = bearerOf("user_ann");
  const std::u16string bob = bearerOf("user_bob");
  // The payload is spelled out here and not built with bearerOf, so a mistake in that helper
  // cannot hide one in the account lookup. A token without the three-part form belongs to the
  // account "", as the next check shows.
  EXPECT_EQ(standinAccountOf("h." + std::string("eyJzdWIiOiJ1c2VyX2FubiJ9") + ".s"), "user_ann");
  EXPECT_EQ(standinAccountOf("plain-token"), "");
  const std::string app = R"({"source":"windows","id":"notepad","name":"Notepad"})";
  // The app has to exist first, since the tone created below names it in "app_id".
  EXPECT_EQ(send(standin, u"POST", u"/api/tone-apps?tone_tiers=true", app, ann).status, 200u);
  const std::string create =
      R"({"source":"windows","app_id":"notepad","id":"custom_1","name":"Mine","prompt":"p","is_in_use":true})";
  const Reply created = send(standin, u"POST", u"/api/tones?tone_tiers=true", create, ann);
  // ASSERT, because the lines below index into the parsed body and make no sense for an error
  // reply.
  ASSERT_EQ(created.status, 200u);
  const Json tones = Json::parse(created.body)["apps"][0]["tones"];
  // One tone was created and three are listed, so two came with the app. The new one is last, at
  // index 2.
  ASSERT_EQ(tones.size(), 3u);
  EXPECT_EQ(tones[0]["is_in_use"], false);  // the new preset is now the only one in use
  EXPECT_EQ(tones[2]["is_in_use"], true);
  // The same body again: an id already taken is refused with 409 and does not replace the tone.
  EXPECT_EQ(send(standin, u"POST", u"/api/tones?tone_tiers=true", create, ann).status, 409u);
  EXPECT_EQ(Json::parse(send(standin, u"GET", u"/api/tone-apps?source=windows", "", bob).body)["apps"], Json::array());
  EXPECT_EQ(
      send(standin, u"DELETE", u"/api/tones", R"({"source":"windows","app_id":"notepad","tone_id":"x"})", ann).status,
      404u);
}

// Two counters are followed here: the account's policy revision, which a switch or an upload must
// quote, and the version of each pinned phrase, which a change quotes as "base_version". A stale
// number gets 409, a missing one 400.
TEST(BackendRestStandin, ClipboardStateIsKeptPerAccountWithMovingRevisions) {
  BackendRestStandin standin;
  const std::u16string ann = bearerOf("user_ann");
  const std::u16string bob = bearerOf("user_bob");
  const std::u16string json = u"Content-Type: application/json\r\n";
  const std::u16string text = u"Content-Type: text/plain\r\n";
  const std::u16string png = u"Content-Type: image/png\r\n";
  const std::string clip = "0123abcd-89ab-4def-8123-000000000001";
  const std::u16string clipPath = u"/api/clipboard-sync/clips/0123abcd-89ab-4def-8123-000000000001";
  const std::u16string pinPath = u"/api/pinned-phrases/0123abcd-89ab-4def-8123-000000000002";
  // Leaves out the revision on purpose; the rows append "&revision=1" or "&revision=2" to try a
  // stale and a current one.
  const std::u16string upload =
      u"?device_id=d&platform=windows&kind=text&captured_at=2025-03-01T10:00:00.000Z&replay=false";
  struct Step {
    std::string_view name;
    std::u16string method, path;
    std::string body;
    std::u16string headers;
    std::uint32_t status;
    // With "" the search below finds a match at position 0, so such a row checks the status alone.
    std::string_view bodyHas;  // a piece of the answer, or ""
  };
  // The rows form one story and must stay in order. The accepted switch moves the revision from 1
  // to 2, so an upload quoting 1 fails and one quoting 2 passes; "hello" is then listed with 5
  // bytes. The phrase goes from base 0 to version 1, a second write with base 0 is refused, and
  // base 1 gives version 2. Unpinning removes it, which is why the next DELETE gets 404 and the
  // image row can start the same id afresh.
  const Step steps[] = {
      {"policy at revision 1", u"GET", u"/api/clipboard-sync", "", json, 200, R"("revision":1)"},
      {"switch at an old revision", u"PUT", u"/api/clipboard-sync",
       R"({"allow_local_only":true,"enabled":false,"revision":0})", json, 409, ""},
      {"switch at the current revision", u"PUT", u"/api/clipboard-sync",
       R"({"allow_local_only":true,"enabled":false,"revision":1})", json, 200, R"("revision":2)"},
      {"switch without a revision", u"PUT", u"/api/clipboard-sync", R"({"enabled":true})", json, 400, ""},
      {"default refused while off by choice", u"PUT", u"/api/clipboard-sync/default", "", json, 200,
       R"("enabled":false)"},
      {"upload at an old revision", u"PUT", clipPath + upload + u"&revision=1", "hello", text, 409, ""},
      {"upload without its query", u"PUT", clipPath + u"?revision=2", "hello", text, 400, ""},
      {"upload at the current revision", u"PUT", clipPath + upload + u"&revision=2", "hello", text, 200, clip},
      {"listed with its byte count", u"GET", u"/api/clipboard-sync", "", json, 200, R"("byte_count":5)"},
      {"clip content", u"GET", clipPath, "", json, 200, "hello"},
      {"clip deleted", u"DELETE", clipPath + u"?revision=2", "", json, 200, R"("deleted":true)"},
      {"clip gone", u"GET", clipPath, "", json, 404, ""},
      {"phrase created", u"PUT", pinPath, R"({"base_version":0,"created_at":"2025-03-01T10:00:00.000Z","text":"p"})",
       json, 200, R"("version":1)"},
      {"phrase at a moved version", u"PUT", pinPath, R"({"base_version":0,"created_at":"x","text":"q"})", json, 409,
       ""},
      {"phrase changed", u"PUT", pinPath, R"({"base_version":1,"created_at":"x","text":"q"})", json, 200,
       R"("version":2)"},
      {"phrases listed", u"GET", u"/api/pinned-phrases?include_images=true", "", json, 200, R"("text":"q")"},
      {"phrase unpinned into a clip", u"POST", pinPath + u"/unpin",
       R"({"device_id":"d","platform":"windows","revision":2})", json, 200, "feed0000-0000-4000-8000-000000000001"},
      {"phrase already unpinned", u"DELETE", pinPath, "", json, 404, R"("deleted":true)"},
      {"image phrase", u"PUT", pinPath + u"/image", "\x89PNG", png, 200, R"("image_mime":"image/png")"},
      {"image bytes", u"GET", pinPath + u"/image", "", json, 200, "\x89PNG"},
      {"phrase deleted", u"DELETE", pinPath, "", json, 200, R"("deleted":true)"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The account's header line already ends in CRLF, so the step's own header can simply follow
    // it.
    const Reply reply = send(standin, step.method, step.path, step.body, ann + step.headers);
    EXPECT_EQ(reply.status, step.status) << reply.body;
    EXPECT_NE(reply.body.find(step.bodyHas), std::string::npos) << reply.body;
  }
  // Still 2 after all the rows: uploading and deleting a clip, the phrase changes and the refused
  // switches leave the policy revision alone.
  EXPECT_EQ(Json::parse(standin.clipboard().policy("user_ann"))["revision"], 2);
  const Json others = Json::parse(send(standin, u"GET", u"/api/clipboard-sync", "", bob).body);
  EXPECT_EQ(others["revision"], 1) << "another account has its own policy";
  EXPECT_EQ(others["enabled"], true);
  EXPECT_EQ(others["items"], Json::array());

  standin.clipboard().changePolicy(R"({"enabled":true})", "user_ann");  // another device turns it back on
  // A change made through the accessor raises the revision from 2 to 3, just as a request would,
  // so a client still holding 2 is now out of date.
  EXPECT_EQ(Json::parse(send(standin, u"GET", u"/api/clipboard-sync", "", ann).body)["revision"], 3);
}

// The CRLF after the value belongs to the next delimiter and not to the value, which is how a
// value can itself contain line breaks.
std::string textPart(const std::string& boundary, const std::string& name, const std::string& value) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// Takes a list of pairs and not a map because the order of the parts is itself under test. With
// `closed` false the final delimiter is left off, either to test a cut-off body or to let the
// caller add another part first.
std::string feedbackBody(const std::string& id, const std::vector<std::pair<std::string, std::string>>& fields,
                         bool closed = true) {
  const std::string boundary = "MurmurQuill-" + id;
  std::string body;
  for (const auto& [name, value] : fields) body += textPart(boundary, name, value);
  if (closed) body += "--" + boundary + "--\r\n";
  return body;
}

// Tries the parser directly on many shapes first, then sends one good and one bad body over HTTP
// to see that the route uses the same rules.
TEST(BackendRestStandin, SupportFeedbackChecksTheMultipartShape) {
  // The message contains a line break followed by "--", like the start of a delimiter, to show
  // that a value ends at the full boundary and not before. The empty reply address shows that a
  // part may be empty but must be present.
  const std::vector<std::pair<std::string, std::string>> good = {{"feedback_id", "f1"},
                                                                 {"message", "hi\r\n--x"},
                                                                 {"reply_email", ""},
                                                                 {"platform", "windows"},
                                                                 {"app_version", "1.0.15"}};
  auto swapped = good;
  // Exchanges "message" and "reply_email": all parts are there, just in the wrong order.
  std::swap(swapped[1], swapped[2]);
  const std::string type = "multipart/form-data; boundary=MurmurQuill-f1";
  struct Case {
    std::string_view name;
    std::string contentType;
    std::string body;
    bool accepted;
  };
  // Each refused row departs from the good body in one respect, so a wrong result points at one
  // rule. In the screenshot row the body is built open, the part is added, and the closing
  // delimiter is written by hand; textPart gives the part neither a file name nor a content type.
  const Case cases[] = {
      {"well formed", type, feedbackBody("f1", good), true},
      {"parts out of order", type, feedbackBody("f1", swapped), false},
      {"a part missing", type, feedbackBody("f1", {good.begin(), good.end() - 1}), false},
      {"no closing line", type, feedbackBody("f1", good, false), false},
      {"boundary of another id", "multipart/form-data; boundary=MurmurQuill-f2", feedbackBody("f1", good), false},
      {"not multipart", "application/json", feedbackBody("f1", good), false},
      {"screenshot without a file name", type,
       feedbackBody("f1", good, false) + textPart("MurmurQuill-f1", "screenshot", "png") + "--MurmurQuill-f1--\r\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseSupportFeedback(c.contentType, c.body);
    EXPECT_EQ(parsed.has_value(), c.accepted);
    // EXPECT above does not end the test, so the optional is checked before it is read.
    if (parsed) {
      EXPECT_EQ(parsed->message, "hi\r\n--x");
    }
  }

  BackendRestStandin standin;
  const std::u16string headers =
      u"Authorization: Bearer t\r\nContent-Type: multipart/form-data; boundary=MurmurQuill-f1\r\n";
  const Reply accepted = send(standin, u"POST", u"/api/support-feedback", feedbackBody("f1", good), headers);
  EXPECT_EQ(accepted.status, 202u);
  EXPECT_EQ(Json::parse(accepted.body)["feedback_id"], "f1");
  EXPECT_EQ(send(standin, u"POST", u"/api/support-feedback", feedbackBody("f1", swapped), headers).status, 400u);
  // One submission although two were sent: the body answered with 400 was not kept. ASSERT guards
  // the index below.
  ASSERT_EQ(standin.feedback().size(), 1u);
  EXPECT_EQ(standin.feedback()[0].appVersion, "1.0.15");
}

// The claims of a JWT, decoded without any check.
Json claimsOf(const std::string& token) {
  // Cuts out the text between the first and second dot. The token must have both dots: without the
  // second, find returns npos and resize throws.
  std::string payload = token.substr(token.find('.') + 1);
  payload.resize(payload.find('.'));
  // EVP_DecodeBlock reads the standard base64 alphabet and whole groups of four, so the two URL
  // characters are mapped back and the "=" padding is restored first.
  for (char& c : payload) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (payload.size() % 4 != 0) payload.push_back('=');
  std::string out(payload.size() / 4 * 3, '\0');
  // Returns -1 on bad input, and otherwise a length that counts padding as zero bytes. A 16-byte
  // payload has 22 characters, is padded to 24 and comes back as 18 bytes, the last two zero; the
  // loop below strips them. JSON text never ends in a zero byte, so nothing real is lost.
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  // With exceptions switched off, text that is not JSON gives a discarded value instead of
  // throwing.
  return Json::parse(out, nullptr, false);
}

// A signed-in session at the sign-in stand-in, minting business tokens of the test template.
class BusinessTokenMint {
 public:
  // The steps depend on each other: the account must exist before the sign-in, the client token
  // must be there before bearer() is used, and the session id from the sign-in answer becomes part
  // of the path that mint() posts to.
  BusinessTokenMint() {
    userId = signIn.addAccount("mint@example.com", "pw");
    const auto port = signIn.server().port();
    clientToken_ = newClientToken();
    const Json signedIn = Json::parse(sendToPort(port, u"POST", u"/v1/client/sign_ins",
                                                 R"({"identifier":"mint@example.com","password":"pw"})", bearer())
                                          .body);
    const std::string id = signedIn["response"]["created_session_id"];
    tokensPath_ = u"/v1/client/sessions/" + std::u16string(id.begin(), id.end()) + u"/tokens/murmurquill-api-test-v1";
  }

  // Hands over an adjustment before every request, the empty default included, so a call does not
  // rely on what an earlier one set. A JSON reply without "jwt" gives an empty string.
  std::string mint(SignInServiceStandin::BusinessTokenAdjustment adjustment = {}) {
    signIn.adjustBusinessTokens(std::move(adjustment));
    const auto reply = sendToPort(signIn.server().port(), u"POST", tokensPath_, "", bearer());
    return Json::parse(reply.body).value("jwt", std::string());
  }

  // Replaces the two default issuer and audience pairs with the one this local service uses, so a
  // token for the "prod" audience has no pair to match.
  BusinessTokenCheck check() {
    BusinessTokenCheck check;
    check.publicKeyPem = signIn.businessTokenPublicKeyPem();
    check.issuerAudiences = {{"https://127.0.0.1", "murmurquill-api:test"}};
    return check;
  }

  SignInServiceStandin signIn;
  std::string userId;

 private:
  // Carries the client token of the sign-in service, not a business token; it authorises the
  // sign-in and the minting.
  std::u16string bearer() const {
    return u"Authorization: Bearer " + std::u16string(clientToken_.begin(), clientToken_.end()) + u"\r\n";
  }
  // A new client at the sign-in stand-in: its token comes in the answer's Authorization header.
  std::string newClientToken() {
    // Makes its own request because sendToPort returns status and body but no headers, and the
    // token arrives in a header.
    http::Handle session = http::openSession(u"standin-test", http::accessType::noProxy);
    http::Handle connection = http::connect(session, u"127.0.0.1", signIn.server().port());
    http::Handle request = http::openRequest(connection, u"GET", u"/v1/client");
    EXPECT_TRUE(http::sendRequest(request, u"", nullptr, 0, 0, 0));
    EXPECT_TRUE(http::receiveResponse(request));
    char16_t value[256] = {};
    // Counts bytes, not characters, both ways: 512 are offered, and a 40-character value comes
    // back as 80. Hence the division by two in the loop, which narrows the plain ASCII text to
    // char.
    std::uint32_t size = sizeof value;
    std::string token;
    if (http::queryHeaders(request, http::query::custom, u"Authorization", value, &size)) {
      for (std::size_t i = 0; i < size / 2; ++i) token.push_back(static_cast<char>(value[i]));
    }
    http::closeHandle(request);
    http::closeHandle(connection);
    http::closeHandle(session);
    return token;
  }

  std::string clientToken_;
  std::u16string tokensPath_;
};

TEST(BackendRestStandin, WithTheSigningKeyOnlyValidBusinessTokensPass) {
  BusinessTokenMint mint;
  BackendRestStandin::Options options;
  options.businessTokens = mint.check();
  BackendRestStandin standin(options);
  // An empty token sends no Authorization header at all. The route is a plain read, so asking it
  // many times changes nothing for later checks.
  const auto status = [&](const std::string& token) {
    return send(standin, u"GET", u"/api/user-settings", "",
                token.empty() ? u"" : u"Authorization: Bearer " + std::u16string(token.begin(), token.end()) + u"\r\n")
        .status;
  };
  const std::string valid = mint.mint();
  // Guards the whole table: if minting failed and gave an empty token, the 401 rows would pass for
  // the wrong reason.
  ASSERT_EQ(std::count(valid.begin(), valid.end(), '.'), 2);

  using Adjustment = SignInServiceStandin::BusinessTokenAdjustment;
  struct Case {
    std::string_view name;
    Adjustment adjustment;
    std::uint32_t status;
  };
  // The first row is the control: it shows that the 401s below come from the adjustment and not
  // from the setup. No clock is given to the check, so the system clock applies; the expired times
  // lie shortly after 1970 and the future one far ahead.
  const Case cases[] = {
      {"as minted", {}, 200},
      {"expired", {"{}", R"({"iat":1000,"nbf":1000,"exp":2000})", false}, 401},
      {"not valid yet", {"{}", R"({"nbf":4000000000,"exp":4000000100})", false}, 401},
      {"audience of the other environment", {"{}", R"({"aud":"murmurquill-api:prod"})", false}, 401},
      {"another issuer", {"{}", R"({"iss":"https://elsewhere.example"})", false}, 401},
      {"another token use", {"{}", R"({"token_use":"session"})", false}, 401},
      {"no subject", {"{}", R"({"sub":null})", false}, 401},
      {"no expiry", {"{}", R"({"exp":null})", false}, 401},
      {"HMAC algorithm named", {R"({"alg":"HS256"})", "{}", false}, 401},
      {"no algorithm", {R"({"alg":"none"})", "{}", false}, 401},
      {"signed with another key", {"{}", "{}", true}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status(mint.mint(c.adjustment)), c.status);
  }
  // Claims swapped under a valid signature, a signature cut off, and bearers that are no token.
  const std::string other = mint.mint({"{}", R"({"sub":"user_other"})", false});
  // Returns a dot-separated part, counted from 0. For the last part find gives npos, and the
  // resulting oversized length makes substr take everything up to the end.
  const auto segment = [](const std::string& token, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
    return token.substr(start, token.find('.', start) - start);
  };
  // Header and signature fit together but the claims come from another genuine token, so the
  // signature no longer covers what is sent.
  EXPECT_EQ(status(segment(valid, 0) + "." + segment(other, 1) + "." + segment(valid, 2)), 401);
  // Keeps the second dot, so the token still has three parts and the empty signature is what gets
  // tested.
  EXPECT_EQ(status(segment(valid, 0) + "." + segment(valid, 1) + "."), 401);
  EXPECT_EQ(status("plain-token"), 401);
  EXPECT_EQ(status(""), 401);
  EXPECT_EQ(status(valid), 200) << "the valid token still passes";
  EXPECT_EQ(standinAccountOf(valid), mint.userId) << "its account is the token's subject";
  EXPECT_EQ(claimsOf(valid)["sub"], mint.userId);
}

TEST(BackendRestStandin, ABusinessTokenPassesFromNotBeforeUntilItExpires) {
  BusinessTokenMint mint;
  const std::string token = mint.mint();
  const Json claims = claimsOf(token);
  const std::int64_t nbf = claims.at("nbf").get<std::int64_t>();
  const std::int64_t exp = claims.at("exp").get<std::int64_t>();
  std::atomic<std::int64_t> now{nbf};
  BackendRestStandin::Options options;
  options.businessTokens = mint.check();
  options.businessTokens->nowUnixSeconds = [&now] { return now.load(); };
  BackendRestStandin standin(options);
  const std::u16string bearer = u"Authorization: Bearer " + std::u16string(token.begin(), token.end()) + u"\r\n";
  struct Case {
    std::int64_t at;
    std::uint32_t status;
  };
  // Pins down both edges: "nbf" itself is already valid and "exp" itself no longer is. If nbf were
  // 100 and exp 160, the token would pass from 100 to 159.
  for (const auto& c :
       {Case{nbf - 1, 401}, Case{nbf, 200}, Case{exp - 1, 200}, Case{exp, 401}, Case{exp + 86400, 401}}) {
    // Shows the offset from "nbf" in a failure message, -1 for the first case, instead of a long
    // absolute time.
    SCOPED_TRACE(c.at - nbf);
    now = c.at;
    EXPECT_EQ(send(standin, u"GET", u"/api/user-settings", "", bearer).status, c.status);
  }
}

// Follows one attempt through its states, pending, completed, acknowledged, then cancelled. The
// app proves itself with the attempt's secret and the browser page with its key; neither is an API
// token.
TEST(BackendRestStandin, DesktopAttemptsRunFromCreateThroughTheBrowserToExchangeAndCancel) {
  BackendRestStandin standin;
  standin.acceptToken("only-this-token");  // the attempts do not use the API's tokens
  const Reply created = send(standin, u"POST", u"/api/auth/desktop/attempts", "{}", u"");
  ASSERT_EQ(created.status, 201u);
  const Json attempt = Json::parse(created.body);
  const std::string id = attempt.at("attempt_id");
  const std::string secret = attempt.at("secret");
  const std::string key = attempt.at("browser_key");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos);
  EXPECT_EQ(secret.size(), 43u);
  EXPECT_EQ(key.size(), 43u);
  const std::u16string path = u"/api/auth/desktop/attempts/" + std::u16string(id.begin(), id.end());
  const std::u16string bearer = u"Authorization: Bearer " + std::u16string(secret.begin(), secret.end()) + u"\r\n";
  const std::u16string page = u"/auth/desktop/sign-in?browser_key=" + std::u16string(key.begin(), key.end());

  EXPECT_EQ(send(standin, u"GET", path, "", u"").status, 401u);
  // This token is registered for the API, yet it is refused here because it is not the attempt's
  // secret.
  EXPECT_EQ(send(standin, u"GET", path, "", u"Authorization: Bearer only-this-token\r\n").status, 401u);
  EXPECT_EQ(send(standin, u"GET", path + u"?x=1", "", bearer).status, 400u);
  EXPECT_EQ(send(standin, u"GET", u"/api/auth/desktop/attempts/unknown", "", bearer).status, 404u);
  EXPECT_EQ(Json::parse(send(standin, u"GET", path, "", bearer).body), (Json{{"status", "pending"}}));
  EXPECT_EQ(send(standin, u"POST", path + u"/exchange", "", bearer).status, 409u) << "not completed yet";
  // Opening the page does not complete anything: the attempt is still pending when
  // completeInBrowser succeeds below.
  EXPECT_EQ(send(standin, u"GET", page, "", u"").status, 200u);
  EXPECT_EQ(send(standin, u"GET", u"/auth/desktop/sign-in?browser_key=other", "", u"").status, 404u);

  // A malformed user id is turned down without using up the attempt, so the next call can still
  // complete it.
  EXPECT_FALSE(standin.desktopAttempts().completeInBrowser(key, "not-a-user"));
  EXPECT_TRUE(standin.desktopAttempts().completeInBrowser(key, "user_ada"));
  EXPECT_FALSE(standin.desktopAttempts().completeInBrowser(key, "user_ada")) << "only a pending attempt";
  const std::string ticketKey = newSignInTicketKey();
  // Must be set before the exchange, as that request issues the ticket that is read back with this
  // key further down.
  standin.desktopAttempts().setSignInTicketKey(ticketKey);
  const Reply exchanged = send(standin, u"POST", path + u"/exchange", "", bearer);
  ASSERT_EQ(exchanged.status, 200u);
  EXPECT_EQ(Json::parse(exchanged.body).at("user_id"), "user_ada");
  // The ticket is one the sign-in service of the run accepts: signed with the shared key.
  const auto ticket = readSignInTicket(ticketKey, Json::parse(exchanged.body).at("ticket").get<std::string>());
  ASSERT_TRUE(ticket);
  EXPECT_EQ(ticket->userId, "user_ada");
  EXPECT_EQ(ticket->attemptId, id);
  // The counter-check: the same ticket under a fresh key gives nothing, so the successful read
  // above did depend on the shared key.
  EXPECT_FALSE(readSignInTicket(newSignInTicketKey(), Json::parse(exchanged.body).at("ticket").get<std::string>()));
  EXPECT_EQ(send(standin, u"POST", path + u"/ack", "", bearer).status, 200u);
  EXPECT_EQ(Json::parse(send(standin, u"GET", path, "", bearer).body), (Json{{"status", "acknowledged"}}));

  // Cancellations: only the contract's body and reasons.
  for (const std::string bad :
       {"{}", R"({"contract_version":1,"reason":"app_exit"})", R"({"contract_version":2,"reason":"bored"})",
        R"({"contract_version":2,"reason":"app_exit","extra":1})"}) {
    // The four bodies fail for different reasons: nothing in it, contract version 1, a reason that
    // is not known, and an extra key beside valid ones.
    EXPECT_EQ(send(standin, u"POST", path + u"/cancel", bad, bearer).status, 400u) << bad;
  }
  EXPECT_EQ(
      send(standin, u"POST", path + u"/cancel", R"({"contract_version":2,"reason":"credential_redeem_failed"})", bearer)
          .status,
      200u);
  const auto stored = standin.desktopAttempts().attempt(id);
  ASSERT_TRUE(stored);
  // A single reason is stored, so the four refused bodies left no trace.
  EXPECT_EQ(stored->cancelReasons, std::vector<std::string>{"credential_redeem_failed"});
}

TEST(BackendRestStandin, TheBrowsersSignedInAccountContinuesOnTheSignInPage) {
  BackendRestStandin standin;
  // Returns the id, to look up the attempt's state, together with the page path, to act as the
  // browser does.
  const auto create = [&] {
    const Json attempt = Json::parse(send(standin, u"POST", u"/api/auth/desktop/attempts", "{}", u"").body);
    const std::string key = attempt.at("browser_key");
    return std::pair{attempt.at("attempt_id").get<std::string>(),
                     u"/auth/desktop/sign-in?browser_key=" + std::u16string(key.begin(), key.end())};
  };
  const auto [first, firstPage] = create();
  EXPECT_EQ(send(standin, u"POST", firstPage, "", u"").status, 409u) << "nobody is signed in on the page";
  // The refused POST left the attempt pending, which is why the same page can succeed once an
  // account is set.
  EXPECT_EQ(standin.desktopAttempts().attempt(first)->status, "pending");
  standin.desktopAttempts().setBrowserAccount("user_web");
  EXPECT_EQ(send(standin, u"POST", firstPage, "", u"").status, 200u);
  EXPECT_EQ(standin.desktopAttempts().attempt(first)->status, "completed");
  EXPECT_EQ(standin.desktopAttempts().attempt(first)->userId, "user_web");
  EXPECT_EQ(send(standin, u"POST", firstPage, "", u"").status, 409u) << "only a pending attempt";
  EXPECT_EQ(send(standin, u"POST", u"/auth/desktop/sign-in?browser_key=unknown", "", u"").status, 404u);
}

// Two answers queued for one path are used in the order they were added, 429 then 503; the third
// request finds none left and reaches the route.
TEST(BackendRestStandin, DesktopAttemptAnswersCanBeScripted) {
  BackendRestStandin standin;
  ScriptedResponse busy = ScriptedResponse::json(429, R"({"error":"slow_down"})");
  busy.headers.push_back({"Retry-After", "30"});
  standin.answerNextOn("/api/auth/desktop/attempts", busy);
  standin.answerNextOn("/api/auth/desktop/attempts", ScriptedResponse::json(503, "{}"));
  EXPECT_EQ(send(standin, u"POST", u"/api/auth/desktop/attempts", "{}", u"").status, 429u);
  EXPECT_EQ(send(standin, u"POST", u"/api/auth/desktop/attempts", "{}", u"").status, 503u);
  EXPECT_EQ(send(standin, u"POST", u"/api/auth/desktop/attempts", "{}", u"").status, 201u);
  // Three requests but one attempt: a scripted answer replaces the route, so it creates nothing.
  EXPECT_EQ(standin.desktopAttempts().attempts().size(), 1u);
}

TEST(BackendRestStandin, DictationPairsAreKeptAndEchoedByTheirIds) {
  BackendRestStandin standin;
  const std::u16string auth = u"Authorization: Bearer t\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string_view name;
    std::u16string method, path;
    std::string body;
    std::uint32_t status;
    std::string reply;  // empty: not compared
  };
  // One row is good; two have bodies that must be refused, and the last uses a known path with an
  // unsupported method, which gets 405 and not 404.
  const Case cases[] = {
      {"a pair", u"PUT", u"/api/dictation-pairs/audio-1", R"({"pair_id":"p1","t0":"a"})", 200,
       R"({"audio_id":"audio-1","pair_id":"p1"})"},
      {"no pair id", u"PUT", u"/api/dictation-pairs/audio-2", R"({"t0":"a"})", 400, ""},
      {"not JSON", u"PUT", u"/api/dictation-pairs/audio-3", "pair", 400, ""},
      {"another method", u"GET", u"/api/dictation-pairs/audio-1", "", 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = send(standin, c.method, c.path, c.body, auth);
    EXPECT_EQ(reply.status, c.status);
    if (!c.reply.empty()) {
      // Compares parsed JSON, so key order and spacing in the reply do not matter.
      EXPECT_EQ(Json::parse(reply.body), Json::parse(c.reply));
    }
  }
  const auto kept = standin.pairUploads();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].audioId, "audio-1");
  EXPECT_EQ(Json::parse(kept[0].body)["pair_id"], "p1");

  // Other answers are scripted per path, as for every route.
  standin.answerNextOn("/api/dictation-pairs/audio-4", ScriptedResponse::json(409, "{}"));
  // The body is valid and would normally be kept. The scripted 409 answers in place of the route,
  // so the count below stays at 1.
  EXPECT_EQ(send(standin, u"PUT", u"/api/dictation-pairs/audio-4", R"({"pair_id":"p4"})", auth).status, 409u);
  EXPECT_EQ(standin.pairUploads().size(), 1u);
}

}  // namespace
}  // namespace murmurquill::standins
