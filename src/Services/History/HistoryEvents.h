#pragma once
// History events: facts about a dictation's history entry that reach both the local history and
// the backend. Every event is keyed by the entry's audio id (`HistoryItem::audioId`), never by
// the local entry id. Receivers only record an event and return; they may be called from any
// thread.

#include <cstdint>
#include <string>
#include <unordered_map>

namespace murmurquill {

// The narrowest receiver: the backend created the history entry of a dictation. The
// speech-to-text connection needs only this.
class IHistoryEntryCreatedSink {
 public:
  virtual ~IHistoryEntryCreatedSink() = default;
  // `audioId`: the dictation's "audio_id"; `serverEntryId`: the backend's entry id (receivers
  // ignore one that is not greater than 0).
  virtual void historyEntryCreated(std::string audioId, std::int64_t serverEntryId) = 0;
};

class IHistoryService : public IHistoryEntryCreatedSink {
 public:
  // Field values that belong to the dictation's history entry.
  virtual void historyMetadataChanged(std::string audioId, std::unordered_map<std::string, std::string> fields) = 0;
};

}  // namespace murmurquill
