#pragma once
// What the speech-to-text connection needs of its neighbours: the access-token source of the
// authentication service (its own header) and the history-entry notification of the history
// service. Only the operations the connection calls are declared here.

#include <cstdint>

#include "Services/Authentication/AccessTokenProvider.h"
#include <functional>
#include <string>
#include <string_view>

namespace murmurquill {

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
