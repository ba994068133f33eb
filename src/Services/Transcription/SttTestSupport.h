#pragma once
// Test helpers shared by the speech-to-text tests. Header-only.

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Services/History/HistoryEvents.h"

namespace murmurquill::stttest {

// Keeps every history entry the speech-to-text side reports as created, in order; any thread.
class RecordingHistorySink final : public IHistoryEntryCreatedSink {
 public:
  void historyEntryCreated(std::string audioId, std::int64_t entryId) override {
    std::lock_guard lock(mutex);
    calls.emplace_back(std::move(audioId), entryId);
  }
  std::vector<std::pair<std::string, std::int64_t>> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::int64_t>> calls;
};

}  // namespace murmurquill::stttest
