#pragma once
// The notes synchronisation's channel to the backend's notes API under "/v1/notes": the
// synchronisation builds each request and reads each reply; the backend client only carries it,
// with a token that belongs to the client's account.
//
// Contract
// 1. Nothing is sent without a token, after the stop was requested, or when the token's "sub"
//    is not the client's account (`tokenMatchesAccount`): notes of one account never travel
//    with another account's session.
// 2. The reply's status and body are passed on as they are (409, 401 and the rest); a 401 is
//    reported to the token provider once and not repeated.
// 3. Status 0 with an empty body means no reply: nothing sent, a network failure, a reply over
//    16,777,216 bytes, a cancelled exchange, any failure inside.
// 4. A Content-Type travels only with a body. Bodies and tokens never reach a log.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace murmurquill {

class IAccessTokenProvider;
struct BackendExchangeSettings;

class INotesResponseCallback {
 public:
  virtual ~INotesResponseCallback() = default;
  // Called once, on the backend client's worker thread.
  virtual void complete(std::int32_t status, std::string body) = 0;
};

struct NotesReply {
  std::int32_t status = 0;
  std::string body;
};

struct NotesRequest {
  std::u16string method;
  std::string path;  // after "/v1/notes": empty, or beginning with "/" or "?"
  std::optional<std::string> body;
  std::u16string contentType;  // sent only with a body
};

// One notes exchange; never throws. `rejectToken` is called with the generation of a token the
// backend answered 401.
NotesReply exchangeNotes(IAccessTokenProvider& tokens, const std::string& restBase, const std::string& accountId,
                         const NotesRequest& request, std::stop_token stop, const BackendExchangeSettings& settings,
                         const std::function<void(std::uint64_t)>& rejectToken);

}  // namespace murmurquill
