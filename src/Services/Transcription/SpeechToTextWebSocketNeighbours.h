#pragma once
// What the speech-to-text connection needs of its neighbours: the access-token source of the
// authentication controller and the history-entry notification of the history service. Only the
// operations the connection calls are declared here; the services that implement them own their
// full interfaces.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmurquill {

// A session token and the generation that names it in the recovery calls.
struct AccessToken {
  std::string token;
  std::uint64_t generation = 0;
};

// `status` 0: a fresh token was issued. Any other status, or a missing or empty token, means the
// rejection could not be recovered.
struct AccessTokenResult {
  std::int32_t status = 0;
  std::optional<AccessToken> token;
};

// Thrown by a token provider when the token cannot be fetched for network reasons.
class AccessTokenNetworkError : public std::runtime_error {
 public:
  AccessTokenNetworkError() : std::runtime_error("Access token network failure") {}
};

class IAccessTokenProvider {
 public:
  virtual ~IAccessTokenProvider() = default;
  // Empty when signed out or when no token can be had; may block; may throw
  // AccessTokenNetworkError.
  virtual std::optional<AccessToken> getToken() = 0;
  // The backend rejected the token of `generation`; asks for a fresh one.
  virtual AccessTokenResult recoverRejectedToken(std::uint64_t generation) = 0;
  // The backend rejected the token of `generation` a second time; lets the provider treat the
  // session as signed out. Callers ignore the result.
  virtual AccessTokenResult confirmRejectedToken(std::uint64_t generation) = 0;
};

// The history service's notification that the backend created the history entry of a dictation.
class IHistoryEntryCreatedSink {
 public:
  virtual ~IHistoryEntryCreatedSink() = default;
  // `audioId`: the dictation's "audio_id"; `entryId` > 0. Called from a connection's receive
  // thread, once per audio id.
  virtual void historyEntryCreated(std::string audioId, std::int64_t entryId) = 0;
};

// Appends the client's identification query parameters to a backend URL (unchanged for hosts
// that are not the backend's). Supplied by the backend REST client.
using ClientQueryDecorator = std::function<std::string(std::string_view url)>;

}  // namespace murmurquill
