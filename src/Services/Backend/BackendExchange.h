#pragma once
// One exchange with the backend's REST API, as every worker routine of the backend client sends
// it: the checked endpoint, the user agent, "Accept: application/json", the bearer token, a
// content type only with a body, a response size limit, and no retries.
//
// Contract
// 1. The token is taken by value and, with every copy made of it (the header texts), overwritten
//    with zero bytes before the exchange returns, on every path. It never reaches a log.
// 2. A token holding any control character is treated as missing: nothing is sent and the
//    outcome has `missingToken` (a header built from it could carry more than the token).
// 3. Every exchange that carries a token has cookies, redirects and automatic authentication
//    switched off: a redirect answer is returned as it is, never followed with the token.
// 4. When `stop` can be signalled the exchange is asynchronous: an overall limit (30000 ms by
//    default) plus the request context's per-step limits, and the stop signal cancels it at its
//    next wait. A failed step ends it as a network failure with the failing step's error number
//    (12002 for a step past its limit).
// 5. When `stop` can never be signalled the same exchange runs synchronously with the step limits
//    of `synchronousStepLimitMs`; a failed step ends it as a network failure with that step's
//    error.
// 6. On both paths an invalid endpoint throws "Invalid history endpoint" and a URL or token that
//    is not UTF-8 throws "Invalid UTF-8", before anything is sent.
// 7. A body that would exceed `responseLimit` ends the exchange as a network failure with error
//    122 (insufficient buffer).
// 8. Runs on the calling thread; blocks until the exchange ends. On the asynchronous path the
//    steps follow one another in the HTTP layer's completions on the transfer thread, and the
//    caller wakes once, when the exchange ended.
// 9. While a `ScopedBackendExchangeOverride` lives, `execute` makes every check of 2 and 6 as
//    above and then, instead of sending, takes the outcome its function gives for the request (on
//    both paths; the stop signal and the step limits have nothing to wait for). A response body
//    over `responseLimit` still ends the exchange as the network failure of 7.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Services/Backend/BackendConventions.h"
#include "Services/Foundation/Text/SensitiveString.h"

namespace murmurquill {

struct BackendRequest {
  std::string url;
  std::u16string method;  // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::optional<std::string> body;
  std::u16string contentType = u"application/json";  // sent only with a body
  std::size_t responseLimit = 4194304;
};

struct BackendExchangeSettings {
  std::u16string userAgent;  // httpUserAgent() + " Home" for the client's requests
  std::uint64_t overallLimitMs = 30000;
  int synchronousStepLimitMs = 10000;
  int asynchronousStepLimitMs = 8000;  // resolve+connect, send and receive, each
};

// True when `token` holds a byte below 0x20 or 0x7F: such a token is never sent.
bool tokenHasControlCharacter(std::string_view token) noexcept;

RequestOutcome execute(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                       const BackendExchangeSettings& settings);

// The asynchronous path of `execute` with nobody waiting: returns once the request is on its way,
// and `done` runs exactly once with the outcome, on the transfer thread, or in this call when the
// exchange ends before it is sent (a refused step, a stop already requested, a token of 2, an
// override of 9). The stop signal cancels it (error 12017); the overall limit is looked at between
// steps, each of which the step limit bounds. Throws as 6 says before anything is sent, without
// calling `done`. `done` must not block; what it throws is logged and dropped.
void startExchange(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                   const BackendExchangeSettings& settings, std::function<void(RequestOutcome)> done);
// The same, and `sent` runs exactly once, before `done`: on the transfer thread as soon as the
// request has gone out, or where the exchange ends when it ends before that. Another exchange
// started from it goes out in the same turn of the transfer thread, without waking it again.
// What `sent` throws is logged and dropped; a call that throws (as 6 says) runs neither.
void startExchange(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                   const BackendExchangeSettings& settings, std::function<void(RequestOutcome)> done,
                   std::function<void()> sent);

// As startExchange with `sent`, except that the answer is left on the wire until it is asked for:
// once the request has gone out, `sent` runs (transfer thread) with `receive`, which asks for it.
// `receive` may run on any thread, any number of times (after the first, nothing); run on the
// transfer thread (in a callback of an exchange, or in a task of runOnTransferThreadAt) it takes an
// answer already waiting there without the thread sleeping in between. Until asked, the transfer
// thread does not watch the connection for the answer, and neither the step limit nor the overall
// limit counts the wait (both start when asked). The stop token ends a held exchange as any other
// (done runs with the cancelled outcome). If the exchange ends before it went out, `sent` runs with
// a `receive` that does nothing, before `done`. Under an override of 9 the exchange ends in the
// call: `sent` with a `receive` that does nothing, then `done` with the override's outcome.
void startHeldExchange(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                       const BackendExchangeSettings& settings, std::function<void(RequestOutcome)> done,
                       std::function<void(std::function<void()> receive)> sent);

// Runs `task` once on the backend's transfer thread at `at` (platform clock), in a turn in which
// exchanges it starts go out at once; no other thread wakes for it. False when no transfer thread
// could be had (the task is then dropped unrun). A stop request on `stop` before `at` drops it
// unrun: the lambda is destroyed on the transfer thread (already stopped when called: in the
// call, which returns true). Until it ran or was dropped the task holds a session of the HTTP
// layer (counted in its active sessions; a process exit waits for it as for an exchange), so an
// owner that stops polling requests the stop. What it throws is logged and dropped.
bool runOnTransferThreadAt(std::chrono::steady_clock::time_point at, std::function<void()> task,
                           std::stop_token stop = {});

// A GET of a public address (a profile picture, an application's icon) with no credentials at
// all: no token, cookies, redirects or automatic authentication; the asynchronous path of
// `execute` with `accept` as the one header. Only "https://" addresses are fetched; any other
// gives a network failure with ERROR_INVALID_PARAMETER before anything is sent.
RequestOutcome fetchPublic(const std::string& url, std::u16string_view accept, std::size_t responseLimit,
                           std::stop_token stop, const BackendExchangeSettings& settings);

// The entry update's own synchronous PATCH: user agent `userAgent`, automatic proxy, 10000 ms per
// phase, headers Accept, Content-Type and Authorization in that order, the reply body unread,
// cookies, redirects and automatic authentication off. Returns the status, or nullopt when the
// exchange failed before a status arrived or the token holds a control character. Throws
// "Invalid history endpoint" / "Invalid UTF-8" for a URL that cannot be used.
std::optional<std::int32_t> sendSynchronousPatch(const std::string& url, const std::string& body, SensitiveString token,
                                                 const std::u16string& userAgent, int stepLimitMs = 10000);

// Test and fuzz control: while one lives, `execute` answers through `answer` (see 9 above) on
// every thread, so that a caller's handling of statuses and bodies can be explored without a
// server and an HTTP layer in between. Process-wide; overrides nest (the innermost wins) and must
// end in reverse order, each after every exchange that may answer through it has returned.
class ScopedBackendExchangeOverride {
 public:
  using Answer = std::function<RequestOutcome(const BackendRequest&)>;
  explicit ScopedBackendExchangeOverride(Answer answer);
  ~ScopedBackendExchangeOverride();
  ScopedBackendExchangeOverride(const ScopedBackendExchangeOverride&) = delete;
  ScopedBackendExchangeOverride& operator=(const ScopedBackendExchangeOverride&) = delete;

 private:
  Answer answer_;
  const Answer* previous_;
};

}  // namespace murmurquill
