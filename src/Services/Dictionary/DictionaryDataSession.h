#pragma once
// The signed-in account's personal dictionary: the one source of its words and mappings, its
// self-learning setting and the learned words offered for review, kept in step with the backend
// and cached per account.
//
// 1. The session's worker (its serial executor on the shared pool) makes every backend call and
//    file write, one at a time in queue order; callers only queue work under the session's mutex
//    and wake it, so no operation waits for the backend. Every wait of the worker (the 10 s
//    wake-ups while the window is active, the 5 s publish delay, the learned-feed follow-ups 15,
//    45 and 120 s after `scheduleLearningFollowUp`) is a shared deadline on the platform clock.
//    While the window is not active and nothing is due the session holds no thread and nothing
//    wakes for it.
// 2. Observers get complete snapshots: synchronously for accepted calls that change state, on the
//    worker after each handled operation, feed poll and due publish. Nothing is published after
//    `stop`.
// 3. Saves and deletes pass one at a time; one that ends with `outcomeUnknown` blocks further
//    ones until a refresh succeeds. Request ids are the caller's.
// 4. The cache file is replaced through a temporary sibling moved into place under the mutex, so
//    a stopped session never replaces it and leaves no temporary file behind.
// 5. The destructor stops the session (if `stop` was not called), waits for the worker's step in
//    progress and closes the observer list, waiting for observer calls still in flight.

#include <filesystem>
#include <memory>
#include <string>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Dictionary/DictionarySessionInterface.h"

namespace murmurquill {

class IMetrics;
class IGrowthEventSink;

class DictionaryDataSession final : public IDictionaryDataSession {
 public:
  // Starts the worker; throws std::system_error when the pool cannot start a thread for it.
  DictionaryDataSession(IAccessTokenProvider& tokenProvider, std::string restBaseUrl,
                        std::filesystem::path snapshotPath, std::string accountKey, IMetrics* metrics,
                        IGrowthEventSink* growth, std::string accountScope, std::string environment,
                        std::filesystem::path bannerPath);
  ~DictionaryDataSession() override;
  DictionaryDataSession(const DictionaryDataSession&) = delete;
  DictionaryDataSession& operator=(const DictionaryDataSession&) = delete;

  DictionarySnapshot snapshot() override;
  ObserverConnection addObserver(std::weak_ptr<IDictionaryObserver> observer) override;
  void refresh(bool force) override;
  void setLearningSessionId(std::string id) override;
  void scheduleLearningFollowUp() override;
  void refreshLearningSettings() override;
  void acknowledgeLearned(std::int64_t entryId) override;
  void setSelfLearning(bool enabled) override;
  void dismissLearningPrompt(const DictionaryLearningPrompt* prompt, bool suppressPrompts,
                             bool dismissOffPrompt) override;
  void dismissBanner() override;
  void saveEntry(DictionaryEntry entry, std::int64_t requestId) override;
  bool deleteEntry(std::int64_t entryId, std::int64_t requestId) override;
  std::string applyTerms(const std::string& transcript) override;

  // Whether the main window is active; true also asks for an unforced refresh.
  void setActive(bool active);
  // Ends the session's work for good: queue emptied, requests in flight cancelled.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// "2025-03-07T14:05:09Z" for the platform clock's current time.
std::string currentUtcTimestamp();

}  // namespace murmurquill
