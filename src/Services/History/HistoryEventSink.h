#pragma once
// The one path of history events: what the speech-to-text connection and the dictation
// controller report about a dictation's history entry reaches the local history first and the
// backend client second, with the same values, keyed by the audio id.
//
// Contract
// 1. Each event calls the store (`assignServerEntryId` / `mergeMetadata`) and, once that call
//    returned, the backend's operation of the same name. Both only record the event and return,
//    so the producer never waits for the database or the network.
// 2. Nothing is inspected or filtered here: each receiver applies its own rules (an empty audio
//    id, an empty field map or a server id that is not positive included).
// 3. Nothing is caught: a throw from the store reaches the producer and the backend is not
//    called; a throw from the backend reaches the producer after the store's change was posted.
// 4. No state, no lock, no thread: callable from any thread. The store and the backend are not
//    owned and must outlive the sink.

#include "Services/History/HistoryEvents.h"

namespace murmurquill {

class IHistoryStore;

class HistoryEventSink final : public IHistoryService {
 public:
  HistoryEventSink(IHistoryService& backend, IHistoryStore& store);

  void historyEntryCreated(std::string audioId, std::int64_t serverEntryId) override;
  void historyMetadataChanged(std::string audioId, std::unordered_map<std::string, std::string> fields) override;

 private:
  IHistoryService& backend_;
  IHistoryStore& store_;
};

}  // namespace murmurquill
