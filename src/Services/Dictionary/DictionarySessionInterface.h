#pragma once
// The personal dictionary as the rest of the application sees it: the published state record,
// its observer and the session's operations. Kept light so that the dictation controller, the
// view models and the widget can include it without the session's implementation.
//
// 1. No operation waits for the backend; refused calls are silent (only `deleteEntry` reports a
//    refusal). Outcomes arrive as snapshots.
// 2. Observers get a complete snapshot on the publishing thread and must re-post to their own.
// 3. `applyTerms` runs on the caller's thread and never fails: on any failure it returns the
//    transcript unchanged.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Dictionary/DictionaryRecords.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

struct DictionaryLearningPrompt {
  std::int64_t entryId = 0;
  bool learningOff = false;  // the prompt offering to turn self-learning on; `entryId` unused
};

struct DictionarySnapshot {
  DictionaryLearningSettings learning;
  bool learningLoaded = false;
  std::optional<bool> pendingLearningEnabled;
  bool learningUnavailable = false;
  bool learningUpdating = false;
  std::int64_t learningUpdateFailures = 0;
  std::vector<DictionaryEntry> learnedQueue;  // at most 1000, by createdAt
  std::string learningSessionId;
  bool suppressLearningPrompts = false;
  bool offPromptDismissed = false;
  bool bannerDismissed = false;
  std::vector<DictionaryEntry> entries;
  bool loaded = false;
  bool refreshing = false;
  bool mutationPending = false;
  bool mutationsBlocked = false;
  DictionaryFailure mutationFailure;
  DictionaryFailure refreshFailure;
  std::int64_t refreshFailureCount = 0;
  std::int64_t pendingRequestId = 0;
  std::int64_t completedRequestId = 0;
  std::chrono::system_clock::time_point refreshedAt{};
};

class IDictionaryObserver {
 public:
  virtual ~IDictionaryObserver() = default;
  virtual void onDictionaryChanged(const DictionarySnapshot& snapshot) = 0;
};

class IDictionaryDataSession {
 public:
  virtual ~IDictionaryDataSession() = default;
  virtual DictionarySnapshot snapshot() = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IDictionaryObserver> observer) = 0;
  virtual void refresh(bool force) = 0;
  virtual void setLearningSessionId(std::string id) = 0;
  virtual void scheduleLearningFollowUp() = 0;
  virtual void refreshLearningSettings() = 0;
  virtual void acknowledgeLearned(std::int64_t entryId) = 0;
  virtual void setSelfLearning(bool enabled) = 0;
  virtual void dismissLearningPrompt(const DictionaryLearningPrompt* prompt, bool suppressPrompts,
                                     bool dismissOffPrompt) = 0;
  virtual void dismissBanner() = 0;
  virtual void saveEntry(DictionaryEntry entry, std::int64_t requestId) = 0;
  virtual bool deleteEntry(std::int64_t entryId, std::int64_t requestId) = 0;
  virtual std::string applyTerms(const std::string& transcript) = 0;
};

}  // namespace murmurquill
