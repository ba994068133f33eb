#pragma once
// The history-event receiver the dictation controller and the speech-to-text client are given in
// place of the backend client: each event is applied to the local history store first, then passed
// on unchanged to the backend client, so the local row and the server entry learn the same facts
// from one call.
//
// Contract: no state, lock or thread of its own; any thread. Both referents must outlive the sink.
// Nothing is filtered: each receiver applies its own rules. An exception of the store leaves the
// backend uncalled; one of the backend propagates after the store's change was posted.

#include "Services/Backend/HistoryService.h"
#include "Services/History/HistoryStore.h"
#include "Services/Transcription/SpeechToTextWebSocketNeighbours.h"

namespace murmurquill {

class HistoryEventSink final : public IHistoryService, public IHistoryEntryCreatedSink {
 public:
  HistoryEventSink(IHistoryService& backend, IHistoryStore& store) : backend_(backend), store_(store) {}

  void historyEntryCreated(const std::string& entryKey, std::int64_t serverEntryId) override;
  void historyMetadataChanged(const std::string& entryKey,
                              const std::unordered_map<std::string, std::string>& fields) override;
  // The speech-to-text client's announcement of the server entry.
  void historyEntryCreated(std::string audioId, std::int64_t entryId) override;

 private:
  void entryCreated(const std::string& entryKey, std::int64_t serverEntryId);

  IHistoryService& backend_;
  IHistoryStore& store_;
};

}  // namespace murmurquill
