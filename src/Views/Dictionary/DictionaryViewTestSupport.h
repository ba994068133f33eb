/*
 * Stands in for the data session behind a view model, with no worker: a save or delete only notes
 * the request and marks the snapshot pending, and the test then calls finish to settle it and
 * notify the observer. A test that edits the snapshot directly calls publish to pass it on. The
 * entry helper makes records to put in it.
 */
#pragma once
// A scripted dictionary session for the dictionary page's tests and its pictures: it holds one
// snapshot, records the page's requests and publishes when told.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ViewModels/RootWindow/Main/Dictionary/DictionaryViewModel.h"

namespace murmurquill::dictionaryviewtest {

class ScriptedSession final : public IDictionaryDataSession {
 public:
  DictionarySnapshot snapshot() override { return current; }
  // There is one slot, so a later observer replaces the earlier one. The empty connection returned
  // cannot unregister it; delivery ends when the observer is destroyed.
  ObserverConnection addObserver(std::weak_ptr<IDictionaryObserver> o) override {
    observer = std::move(o);
    return {};
  }
  void refresh(bool force) override { refreshes.push_back(force); }
  void setLearningSessionId(std::string) override {}
  void scheduleLearningFollowUp() override {}
  void refreshLearningSettings() override {}
  void acknowledgeLearned(std::int64_t) override {}
  void setSelfLearning(bool) override {}
  void dismissLearningPrompt(const DictionaryLearningPrompt*, bool, bool) override {}
  void dismissBanner() override { ++bannerDismissals; }
  // The observer is not told of the pending state here; it hears of it at the next publish.
  void saveEntry(DictionaryEntry entry, std::int64_t requestId) override {
    saves.emplace_back(std::move(entry), requestId);
    current.mutationPending = true;
    current.pendingRequestId = requestId;
    current.mutationFailure = {};
  }
  bool deleteEntry(std::int64_t entryId, std::int64_t requestId) override {
    deletes.emplace_back(entryId, requestId);
    current.mutationPending = true;
    current.pendingRequestId = requestId;
    current.mutationFailure = {};
    return true;
  }
  std::string applyTerms(const std::string& text) override { return text; }

  // The worker finished the change in flight.
  void finish(DictionaryFailure failure) {
    current.mutationPending = false;
    current.mutationFailure = failure;
    // After saveEntry(e, 7), finishing with error 0 sets completedRequestId to 7; with another
    // error it keeps its earlier value and only the failure is new.
    if (failure.error == 0) current.completedRequestId = current.pendingRequestId;
    publish();
  }
  void publish() {
    if (auto live = observer.lock()) live->onDictionaryChanged(current);
  }

  DictionarySnapshot current;
  std::weak_ptr<IDictionaryObserver> observer;
  std::vector<bool> refreshes;
  std::vector<std::pair<DictionaryEntry, std::int64_t>> saves;
  std::vector<std::pair<std::int64_t, std::int64_t>> deletes;
  int bannerDismissals = 0;
};

// Pass nullopt for an entry without a source; leaving the argument out gives manual.
inline DictionaryEntry entry(std::int64_t id, std::string type, std::u16string key, std::u16string value,
                             std::optional<std::string> source = "manual") {
  DictionaryEntry e;
  e.id = id;
  e.dictionaryId = 1;
  e.type = std::move(type);
  e.key = std::move(key);
  e.value = std::move(value);
  e.source = std::move(source);
  return e;
}

}  // namespace murmurquill::dictionaryviewtest
