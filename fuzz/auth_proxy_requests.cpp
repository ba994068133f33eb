// Requests the hidden sign-in page hands to the native proxy, and the upstream answers they get:
// the page's request is checked against the allow-list and, when it passes, carried out against a
// loopback server that stands in for the sign-in service's frontend host and the backend's API host
// (remapped, https under a test authority) and answers as the input scripts it.
//
// Input (text; URL and header names as UTF-16 units, see FuzzText.h):
//   "A|B METHOD URL" (A: the sign-in service, B: the backend's desktop attempts), then header lines
//   "name: value" up to an empty line, then the request body up to a line "@@"; then the answer:
//   a status line of digits, header lines up to an empty line, and its body.
// The corsPreflightHeaders check also reads the method and the header names.
//
// Besides memory and undefined-behaviour faults, a finding is: an error other than the proxy's two
// texts; a request that reached the server outside what the target allows (another method, a
// backend path outside the attempts API, a header the page may not set, a header line the page did
// not send); an answer handed back with another status or body, with a cookie or an upstream CORS
// line, or without the page's own two CORS lines; a preflight answer that would inject a line.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "App/NativeShell/Auth/NativeAuthProxy.h"
#include "fuzz/FuzzText.h"
#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"
#include "platform/http/HttpClient.h"
#include "standins/common/LoopbackHttpServer.h"
#include "standins/common/TestCertificateAuthority.h"

namespace {

using namespace murmurquill;
using namespace std::chrono_literals;
using standins::RecordedRequest;
using standins::ScriptedResponse;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "auth_proxy_requests: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

std::string narrow(std::u16string_view text) { return platform::utf16ToUtf8(text).value_or("(not UTF-16)"); }

std::u16string units(std::string_view bytes) {
  return fuzz::unitsFromBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Takes the next line (without its line feed) off `text`.
std::string_view takeLine(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

struct Rig {
  Rig() {
    for (const char* name :
         {"MURMURQUILL_SERVICE_SETTINGS", "MURMURQUILL_AUTH_FRONTEND_HOST", "MURMURQUILL_API_HOST"}) {
      cleared.push_back(std::make_unique<platform::ScopedEnvironmentVariable>(name, std::nullopt));
    }
    standins::LoopbackHttpServer::Options options;
    options.authority = &authority;
    options.hostNames = {"clerk.test.murmurquill.com", "api.test.murmurquill.com"};
    server = std::make_unique<standins::LoopbackHttpServer>(options);
    server->setFallback([this](const RecordedRequest& request) {
      std::lock_guard lock(mutex);
      // A request of an earlier input whose exchange the client gave up on may still arrive.
      if (request.header("X-Fuzz-Input") == std::to_string(input)) received.push_back(request);
      return answer;
    });
    platform::http::NetworkOverrides overrides;
    for (const auto& host : options.hostNames) overrides.remaps.push_back({host, 0, server->port()});
    overrides.extraTrustedCaPem = {authority.certificatePem()};
    platform::http::setNetworkOverrides(overrides);
  }

  std::vector<std::unique_ptr<platform::ScopedEnvironmentVariable>> cleared;
  standins::TestCertificateAuthority authority;
  std::unique_ptr<standins::LoopbackHttpServer> server;
  std::mutex mutex;
  ScriptedResponse answer;
  std::vector<RecordedRequest> received;
  std::uint64_t input = 0;  // numbers the requests, so each is counted for its own input
};

// Header names the client library adds to every request itself.
const std::set<std::string>& addedByTheClient() {
  static const std::set<std::string> names = {"host",   "user-agent",      "accept",           "content-length",
                                              "expect", "accept-encoding", "transfer-encoding"};
  return names;
}

void checkForwarded(const RecordedRequest& got, const NativeAuthHttpRequest& sent, AuthProxyTarget target) {
  if (got.method != narrow(sent.method)) finding("another method reached the server", got.method);
  if (target == AuthProxyTarget::Backend &&
      (!got.path.starts_with("/api/auth/desktop/attempts") || got.path.find("..") != std::string::npos ||
       got.path.find('%') != std::string::npos)) {
    finding("a backend path outside the attempts API", got.target);
  }
  std::set<std::string> given;
  for (const auto& [name, value] : sent.headers) given.insert(lower(narrow(name)));
  std::size_t authorizations = 0;
  for (const auto& [name, value] : got.headers) {
    const std::string n = lower(name);
    if (n == "origin" || n == "referer" || n == "cookie" || n.starts_with("sec-")) {
      finding("a header the page may not set reached the server", name);
    }
    if (!given.count(n) && !addedByTheClient().count(n)) finding("a header line the page did not send", name);
    authorizations += n == "authorization";
  }
  if (authorizations > 1) finding("more than one authorization reached the server", got.target);
}

void checkAnswer(const NativeAuthHttpResponse& response, const ScriptedResponse& scripted, bool head) {
  if (response.status != scripted.status) finding("another status", std::to_string(response.status));
  if (!head && response.body != scripted.body) finding("another body", response.body);
  const std::string headers = lower(response.headers);
  constexpr std::string_view ownLines =
      "access-control-allow-origin: null\r\naccess-control-expose-headers: authorization, content-type, "
      "retry-after\r\n";
  if (!headers.ends_with(ownLines)) finding("the page's own CORS lines missing", response.headers);
  std::size_t allowOrigin = 0, exposeHeaders = 0;
  std::string_view rest = headers;
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    if (end == std::string_view::npos) finding("a header line without CR LF", response.headers);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 2);
    if (line.starts_with("set-cookie:") || line.starts_with("content-length:") || line.starts_with("connection:") ||
        line.starts_with("transfer-encoding:")) {
      finding("an upstream line the page may not see", std::string(line));
    }
    allowOrigin += line.starts_with("access-control-allow-origin:");
    exposeHeaders += line.starts_with("access-control-expose-headers:");
  }
  if (allowOrigin != 1 || exposeHeaders != 1) finding("an upstream CORS line", response.headers);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string_view first = takeLine(text);
  if (first.size() < 2 || (first[0] != 'A' && first[0] != 'B') || first[1] != ' ') return 0;
  const AuthProxyTarget target = first[0] == 'A' ? AuthProxyTarget::AuthService : AuthProxyTarget::Backend;
  std::string_view rest = first.substr(2);
  const auto space = rest.find(' ');
  NativeAuthHttpRequest request;
  request.method = units(rest.substr(0, space));
  request.url = space == std::string_view::npos ? std::u16string() : units(rest.substr(space + 1));
  std::u16string requestedHeaders;
  for (std::string_view line = takeLine(text); !line.empty(); line = takeLine(text)) {
    const auto colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(units(name), std::string(value));
    if (!requestedHeaders.empty()) requestedHeaders += u", ";
    requestedHeaders += units(name);
  }
  const auto bodyEnd = text.find("\n@@\n");
  request.body = std::string(text.substr(0, bodyEnd));
  text.remove_prefix(bodyEnd == std::string_view::npos ? text.size() : bodyEnd + 4);

  // The answer: statuses the client reads whole, and header lines without the framing ones.
  ScriptedResponse answer;
  const std::string_view statusLine = takeLine(text);
  static constexpr unsigned statuses[] = {200, 201, 400, 401, 403, 404, 409, 422, 429, 500, 502, 503};
  answer.status = statuses[statusLine.size() % std::size(statuses)];
  for (std::string_view line = takeLine(text); !line.empty(); line = takeLine(text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string name(line.substr(0, colon));
    std::string value(line.substr(colon + 1));
    const auto bad = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    if (std::any_of(name.begin(), name.end(), bad) || std::any_of(value.begin(), value.end(), bad)) continue;
    if (name.find_first_of(" \t") != std::string::npos) continue;
    const std::string n = lower(name);
    if (n == "content-length" || n == "transfer-encoding" || n == "connection" || n == "content-encoding" ||
        n == "trailer" || n == "upgrade") {
      continue;
    }
    answer.headers.emplace_back(std::move(name), std::move(value));
  }
  answer.body = std::string(text);
  // A request the client may not send twice (POST, PATCH) goes out on a fresh connection. Kept
  // open, that connection would take the place of the client's oldest kept one: the new one's TLS
  // state and buffers stay past the input while the old one's go, rarely the same number of
  // blocks, so libFuzzer took about every other such input for a leak (run again, then a scan of
  // the whole heap). The server closes it after the answer instead ("Connection: close", which the
  // proxy must not hand on), so both ends of it are gone within the input and the kept
  // connections, which the repeatable requests use, stay as they were.
  answer.closeAfter = request.method == u"POST" || request.method == u"PATCH";
  const std::size_t acceptedBefore = rig.server->acceptedConnections();
  std::string inputNumber;
  {
    std::lock_guard lock(rig.mutex);
    rig.answer = answer;
    rig.received.clear();
    inputNumber = std::to_string(++rig.input);
  }

  if (const auto preflight = corsPreflightHeaders(request.method, requestedHeaders)) {
    // The page's list ends up in a header line of the answer: it must not start another one.
    std::u16string_view lines = *preflight;
    std::size_t breaks = 0;
    for (std::size_t at = lines.find(u"\r\n"); at != std::u16string_view::npos; at = lines.find(u"\r\n", at + 2))
      ++breaks;
    if (breaks != 3 || lines.find_first_of(u"\r\n") < lines.find(u"\r\n")) {
      finding("a preflight answer with an injected line", narrow(lines));
    }
  }
  for (const auto& [name, value] : request.headers) (void)isForwardableRequestHeader(name);

  request.headers.emplace_back(u"X-Fuzz-Input", inputNumber);
  const NativeAuthHttpRequest copy = request;
  request.deadline = platform::steadyNow() + 5s;
  std::optional<NativeAuthHttpResponse> response;
  try {
    response = proxyNativeAuthRequest(std::move(request), "test", std::stop_token(), target);
  } catch (const std::runtime_error& e) {
    const std::string_view what = e.what();
    if (what != "Native Clerk network request failed" && what != "Windows HTTP request failed") {
      finding("an error outside the proxy's two texts", e.what());
    }
  } catch (const std::exception& e) {
    finding("an exception outside the contract", e.what());
  }

  // The exchange's session ends on the transfer thread after the call returns. Waiting for it keeps
  // each input's allocations within the input, so the fuzzer need not look for a leak after every
  // input (a scan of the whole heap, then the input run again); for the same reason nothing of the
  // input is kept once it is checked. The transfer thread and the connections it keeps stay for
  // the next input, as they do for the application's next request: ending them after every input
  // left the thread's own clean-up (its TLS state and connections) to run after the input had
  // returned, which made most inputs look like a leak, and cost every input a new thread and a
  // TLS handshake. Requests that may be sent twice reuse a kept connection; the others get a
  // fresh one, as in production, which the server closes after its answer (see above). A new
  // connection that stays makes the client let go of its oldest kept one (or one it gave up on):
  // the server's side of that goes before the input ends too, rather than on the server thread's
  // next turn in the middle of a later input.
  (void)platform::http::waitForNoActiveSessions(5s);
  (void)rig.server->waitForAnswered(5s);

  std::vector<RecordedRequest> received;
  {
    std::lock_guard lock(rig.mutex);
    received.swap(rig.received);
    rig.answer = ScriptedResponse{};
  }
  if (!received.empty() || rig.server->acceptedConnections() != acceptedBefore) {
    (void)rig.server->releaseConnectionsClosedByPeer(5s);
  }
  rig.server->forgetRequests();
  if (received.size() > 1) finding("one request sent more than once", std::to_string(received.size()));
  if (!received.empty()) checkForwarded(received.front(), copy, target);
  if (response) {
    if (received.empty()) finding("an answer without a request", narrow(copy.url));
    checkAnswer(*response, answer, copy.method == u"HEAD");
  }
  return 0;
}
