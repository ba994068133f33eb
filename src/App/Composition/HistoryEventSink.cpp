/*
 * Both public overloads for a created entry meet in one private method, which keeps the order of
 * store and backend in one place.
 */
#include "App/Composition/HistoryEventSink.h"

namespace murmurquill {

void HistoryEventSink::historyEntryCreated(const std::string& entryKey, std::int64_t serverEntryId) {
  entryCreated(entryKey, serverEntryId);
}

// Has a name of its own because a std::string argument would match both `historyEntryCreated`
// overloads equally well.
void HistoryEventSink::entryCreated(const std::string& entryKey, std::int64_t serverEntryId) {
  store_.assignServerEntryId(entryKey, serverEntryId);
  backend_.historyEntryCreated(entryKey, serverEntryId);
}

void HistoryEventSink::historyMetadataChanged(const std::string& entryKey,
                                              const std::unordered_map<std::string, std::string>& fields) {
  store_.mergeMetadata(entryKey, fields);
  backend_.historyMetadataChanged(entryKey, fields);
}

void HistoryEventSink::historyEntryCreated(std::string audioId, std::int64_t entryId) {
  entryCreated(audioId, entryId);
}

}  // namespace murmurquill
