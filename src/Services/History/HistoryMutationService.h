#pragma once
// Changes of a backend history entry: delete it, send feedback on it, change its text. The
// backend client implements it; the history store implements it in front of the backend client.
// Every operation returns at once and calls its callback at most once, later, on the
// implementer's own thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Services/History/HistoryItem.h"

namespace murmurquill {

class IHistoryMutationService {
 public:
  virtual ~IHistoryMutationService() = default;
  virtual void deleteEntry(std::int64_t serverEntryId, std::unique_ptr<IHistoryMutationCallback> callback) = 0;
  virtual void sendEntryFeedback(std::int64_t serverEntryId, std::optional<std::u16string> feedback,
                                 std::unique_ptr<IHistoryMutationCallback> callback) = 0;
  virtual void updateEntryText(std::int64_t serverEntryId, std::u16string text,
                               std::unique_ptr<IHistoryMutationCallback> callback) = 0;
};

}  // namespace murmurquill
