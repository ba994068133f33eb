#pragma once
// Fakes for the home data and its users: a summary service whose reads wait until the test
// answers them, and a history store that publishes what the test hands it.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Services/Backend/HomeSummary.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/History/HistoryStoreTestSupport.h"

namespace murmurquill::hometest {

class ScriptedHomeSummaryService final : public IHomeSummaryService {
 public:
  struct Read {
    std::int32_t days = 0;
    std::int32_t recentLimit = 0;
    std::unique_ptr<IHomeSummaryCallback> callback;
  };

  void readHomeSummary(std::int32_t days, std::int32_t recentLimit,
                       std::unique_ptr<IHomeSummaryCallback> callback) override {
    std::lock_guard lock(mutex_);
    days_.push_back(days);
    pending_.push_back({days, recentLimit, std::move(callback)});
  }

  // Every read asked for so far, by days, in order.
  std::vector<std::int32_t> days() const {
    std::lock_guard lock(mutex_);
    return days_;
  }
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
  }
  std::int32_t pendingRecentLimit() const {
    std::lock_guard lock(mutex_);
    return pending_.empty() ? -1 : pending_.front().recentLimit;
  }
  // Answers the oldest read waiting; false when none waits.
  bool answer(HomeSummaryResult result) {
    std::unique_ptr<IHomeSummaryCallback> callback;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return false;
      callback = std::move(pending_.front().callback);
      pending_.pop_front();
    }
    callback->complete(std::move(result));
    return true;
  }
  // Answers the read waiting at `index` (0 the oldest), out of turn.
  bool answerAt(std::size_t index, HomeSummaryResult result) {
    std::unique_ptr<IHomeSummaryCallback> callback;
    {
      std::lock_guard lock(mutex_);
      if (index >= pending_.size()) return false;
      callback = std::move(pending_[index].callback);
      pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
    }
    callback->complete(std::move(result));
    return true;
  }
  bool succeed(HomeSummary summary) { return answer({std::move(summary), HomeSummaryOutcome::succeeded}); }
  bool fail(HomeSummaryOutcome outcome) { return answer({std::nullopt, outcome}); }
  // Drops every waiting read unanswered, as a backend that shuts down would.
  void dropAll() {
    std::deque<Read> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(pending_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::int32_t> days_;
  std::deque<Read> pending_;
};

class PublishingHistoryStore : public historytest::NullHistoryStore {
 public:
  std::vector<HistoryItem> recentEntries(std::uint32_t limit) const override {
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.begin() + std::min<std::size_t>(limit, entries_.size())};
  }
  std::vector<HistoryItem> entries() const override {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  ObserverConnection addObserver(std::weak_ptr<IHistoryStoreObserver> observer) override {
    return observers_.add(observer);
  }
  void setEntries(std::vector<HistoryItem> entries) {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
  }
  void publish(std::vector<HistoryItem> entries, HistoryUpdateReason reason) {
    HistoryChange change;
    change.reason = reason;
    publish(std::move(entries), change);
  }
  void publish(std::vector<HistoryItem> entries, const HistoryChange& change) {
    setEntries(std::move(entries));
    observers_.notify(&IHistoryStoreObserver::onHistoryChanged, change);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<HistoryItem> entries_;
  ObserverList<IHistoryStoreObserver> observers_;
};

inline HistoryItem historyEntry(std::string id, std::u16string text, std::int64_t createdAtTicks) {
  HistoryItem item;
  item.id = std::move(id);
  item.text = std::move(text);
  item.status = "success";
  item.createdAt = createdAtTicks;
  return item;
}

// Entries "e0", "e1", ... with e0 the newest.
inline std::vector<HistoryItem> historyEntries(std::size_t count) {
  std::vector<HistoryItem> items;
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back(historyEntry("e" + std::to_string(i), u"text", static_cast<std::int64_t>(1000 - i) * 10'000'000));
  }
  return items;
}

}  // namespace murmurquill::hometest
