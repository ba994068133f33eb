#include "Services/History/HistoryEventSink.h"

#include <utility>

#include "Services/History/HistoryStore.h"

namespace murmurquill {

HistoryEventSink::HistoryEventSink(IHistoryService& backend, IHistoryStore& store) : backend_(backend), store_(store) {}

void HistoryEventSink::historyEntryCreated(std::string audioId, std::int64_t serverEntryId) {
  store_.assignServerEntryId(audioId, serverEntryId);
  backend_.historyEntryCreated(std::move(audioId), serverEntryId);
}

void HistoryEventSink::historyMetadataChanged(std::string audioId,
                                              std::unordered_map<std::string, std::string> fields) {
  store_.mergeMetadata(audioId, fields);
  backend_.historyMetadataChanged(std::move(audioId), std::move(fields));
}

}  // namespace murmurquill
