/*
 * Tests the response head reader on its own, then through the transfer's header callback. The
 * first two tests feed whole header texts through a helper that cuts them into lines, and look at
 * the head that comes out. The last one passes raw bytes to the callback and checks what ends up
 * on the request, since there a call may carry several lines at once.
 */
#include "platform/http/ResponseHead.h"

#include <gtest/gtest.h>

#include <memory>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/TransferEngineImpl.h"

namespace murmurquill::platform::http {
namespace {

// Feeds the lines of `text` (each with its line end, as the transfer library hands them over) and
// returns the head, if any, given at the last line.
std::optional<ResponseHead> readHead(std::string_view text, bool followsRedirects, int* heads = nullptr) {
  // One state object serves the whole text, so anything an earlier head leaves behind can show up
  // in a later one.
  ResponseHeadLines lines;
  std::optional<ResponseHead> last;
  int given = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // The line feed stays with its line: "A: b\n\n" is fed as "A: b\n" and then "\n". A tail
    // without a line feed is fed as it is.
    const auto length = end == std::string_view::npos ? text.size() : end + 1;
    auto head = takeResponseHeadLine(lines, text.substr(0, length), followsRedirects);
    if (head) {
      ++given;
      // Later lines that give no head do not clear this, so the result is the latest head given,
      // wherever in the text it ended.
      last = std::move(head);
    }
    text.remove_prefix(length);
  }
  if (heads) *heads = given;
  return last;
}

// When `final` is false no head is expected, and the code, version, text and raw fields are not
// looked at.
struct HeadCase {
  const char* what;
  const char* lines;
  bool followsRedirects;
  bool final;
  std::uint32_t code;
  const char* version;
  const char* statusText;
  const char* raw;
};

TEST(ResponseHead, ReadsTheFinalHeadOfWhatTheServerSent) {
  // The raw text is compared as well as the parsed parts, which pins down the normalising: trimmed
  // names and values, CR LF ends, and dropped lines that had no colon.
  const HeadCase cases[] = {
      {"a plain answer", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", true, true, 200, "HTTP/1.1", "OK",
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"},
      {"spaces and tabs around names and values go", "HTTP/2 404 Not Found\r\n X-A :\t one two \t\r\n\r\n", true, true,
       404, "HTTP/2", "Not Found", "HTTP/2 404 Not Found\r\nX-A: one two\r\n\r\n"},
      {"bare line feeds end lines too", "HTTP/1.0 500 Oops\nA: b\n\n", true, true, 500, "HTTP/1.0", "Oops",
       "HTTP/1.0 500 Oops\r\nA: b\r\n\r\n"},
      {"an interim head is passed over", "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\nHTTP/1.1 201 Created\r\n\r\n",
       true, true, 201, "HTTP/1.1", "Created", "HTTP/1.1 201 Created\r\n\r\n"},
      {"a followed redirect is passed over",
       "HTTP/1.1 302 Found\r\nLocation: /b\r\n\r\nHTTP/1.1 200 OK\r\nX-B: 2\r\n\r\n", true, true, 200, "HTTP/1.1", "OK",
       "HTTP/1.1 200 OK\r\nX-B: 2\r\n\r\n"},
      {"a redirect is the answer when not followed", "HTTP/1.1 307 Temporary Redirect\r\nlocation: /b\r\n\r\n", false,
       true, 307, "HTTP/1.1", "Temporary Redirect", "HTTP/1.1 307 Temporary Redirect\r\nlocation: /b\r\n\r\n"},
      {"a redirect without a location is the answer", "HTTP/1.1 301 Moved\r\nX: y\r\n\r\n", true, true, 301, "HTTP/1.1",
       "Moved", "HTTP/1.1 301 Moved\r\nX: y\r\n\r\n"},
      {"a status line without a code reads as code 0", "HTTP/1.1\r\n\r\n", true, true, 0, "HTTP/1.1", "",
       "HTTP/1.1\r\n\r\n"},
      {"a code that is not a number reads as 0", "HTTP/1.1 abc def\r\n\r\n", true, true, 0, "HTTP/1.1", "def",
       "HTTP/1.1 abc def\r\n\r\n"},
      {"a line without a colon is passed over", "HTTP/1.1 204 No Content\r\ngarbage line\r\nA:\r\n\r\n", true, true,
       204, "HTTP/1.1", "No Content", "HTTP/1.1 204 No Content\r\nA: \r\n\r\n"},
      {"a header line that starts like a status line stays a header line",
       "HTTP/1.1 201 Created\r\nHTTP/Access-Control: x\r\nHTTP/1.1 500 No\r\nA: b\r\n\r\n", true, true, 201, "HTTP/1.1",
       "Created", "HTTP/1.1 201 Created\r\nHTTP/Access-Control: x\r\nA: b\r\n\r\n"},
      {"a head that never ends gives nothing", "HTTP/1.1 200 OK\r\nA: b\r\n", true, false, 0, "", "", ""},
      {"a head of nothing but interim answers gives nothing", "HTTP/1.1 103 Early Hints\r\n\r\n", true, false, 0, "",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto head = readHead(c.lines, c.followsRedirects);
    // Stops the test on a mismatch, so the fields below are compared only where a head was both
    // expected and given.
    ASSERT_EQ(head.has_value(), c.final);
    if (!head) continue;
    EXPECT_EQ(head->statusCode, c.code);
    EXPECT_EQ(head->version, c.version);
    EXPECT_EQ(head->statusText, c.statusText);
    EXPECT_EQ(head->rawHeaders, c.raw);
  }
}

TEST(ResponseHead, HeadersOfAnEarlierHeadDoNotLeakIntoTheFinalOne) {
  const auto head =
      readHead("HTTP/1.1 302 Found\r\nLocation: /b\r\nSet-Cookie: a=1\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", true);
  ASSERT_TRUE(head);
  // The final head has no header lines of its own, so a leftover Location or Set-Cookie would be
  // seen here.
  EXPECT_TRUE(head->headers.empty());
  int heads = 0;
  // The second block has no status line. Its empty line still ends a head, built on the kept
  // status line, and it must hold B alone because A went out with the first head.
  const auto twice = readHead("HTTP/1.1 200 OK\r\nA: 1\r\n\r\nB: 2\r\n\r\n", true, &heads);
  ASSERT_TRUE(twice);
  EXPECT_EQ(heads, 2) << "each empty line after a status line ends a head";
  EXPECT_EQ(twice->headers, (std::vector<std::pair<std::string, std::string>>{{"B", "2"}}));
}

// The transfer's header callback takes a line a call, except after its receive was paused: the
// transfer library then hands over every line it kept meanwhile in one call, and each must count.
TEST(TransferHeaderCallback, LinesHandedOverTogetherAreEachTaken) {
  // The status line with its CR LF is 17 characters long, which is why the third case cuts the
  // text at 17 to get everything after it.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Kept: yes\r\n\r\n";
  struct Case {
    const char* name;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a line a call", {"HTTP/1.1 200 OK\r\n", "Content-Type: application/json\r\n", "X-Kept: yes\r\n", "\r\n"}},
      {"all in one call", {head}},
      {"the status line, then the rest together", {"HTTP/1.1 200 OK\r\n", head.substr(17)}},
      {"an interim head and the final one together",
       {"HTTP/1.1 100 Continue\r\n\r\n" + head, "Trailer: ignored\r\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transfer and request for each case, so header state from one cannot complete the next.
    Transfer transfer;
    transfer.request = std::make_shared<RequestObject>();
    for (const std::string& call : c.calls) {
      // The callback takes a pointer to writable characters, so it gets a copy of the constant
      // table entry.
      std::string bytes = call;
      // The return value must equal the number of bytes offered, however many lines they held.
      EXPECT_EQ(TransferEngine::Impl::header(bytes.data(), 1, bytes.size(), &transfer), bytes.size());
    }
    const RequestObject& r = *transfer.request;
    EXPECT_TRUE(r.headersComplete);
    // In the last case the interim 100 must have given way to the 200 that came in the same call.
    EXPECT_EQ(r.statusCode, 200u);
    const std::vector<std::pair<std::string, std::string>> expected = {{"Content-Type", "application/json"},
                                                                       {"X-Kept", "yes"}};
    // The trailer line that follows the final head in the last case must not be added to these
    // headers.
    EXPECT_EQ(r.responseHeaders, expected);
  }
}

}  // namespace
}  // namespace murmurquill::platform::http
