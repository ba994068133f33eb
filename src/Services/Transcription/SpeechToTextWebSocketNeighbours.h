#pragma once
// What the speech-to-text connection needs of its neighbours: the access-token source of the
// authentication service and the history-entry notification `IHistoryEntryCreatedSink` of the
// history events (both their own headers; the history event sink serves the latter).

#include <cstdint>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/History/HistoryEvents.h"
#include <functional>
#include <string>
#include <string_view>

namespace murmurquill {

// Appends the client's identification query parameters to a backend URL (unchanged for hosts
// that are not the backend's). Supplied by the backend REST client.
using ClientQueryDecorator = std::function<std::string(std::string_view url)>;

}  // namespace murmurquill
