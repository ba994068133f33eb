#pragma once
// The home page's data: the last home summary the backend gave, the ten newest local history
// entries, and the words of one day on demand.
//
// Where it lives: one session per signed-in runtime, made after the history store and the backend
// client and retired with them; the home view model is its one caller and observer.
//
// Contract
// 1. No executor of its own: every call runs on its caller's thread, backend answers on the
//    backend's worker and history changes on the history store's executor, each under one mutex
//    that is never held while observers are told, the backend is asked or a pending reload runs.
// 2. `refresh` reads the summary (182 days, no recent entries) unless a read is in flight or the
//    last success is under 60 s old; `reload` reads whatever the age, and during a read asks for
//    exactly one more read after it, however often it is called.
// 3. Observers hear when a read starts, when it ends (success or not) and after every history
//    change; nothing else, and nothing on `addObserver`. A failed read keeps the last summary.
// 4. A history change keeps its first ten entries (also as the summary's recent entries, which the
//    backend never fills); a change for any reason but `reloaded` reads the summary again.
// 5. `requestDailyWords` answers exactly once: a text that is not a canonical YYYY-MM-DD date, or
//    a day more than 181 days back or after today (UTC), at once with nothing; today with one
//    read; an earlier day with three (the window after the day, the window with it, the first one
//    again), giving the difference only when both reads of the shorter window agree.
// 6. Reads in flight hold the session weakly: a late summary is dropped, a late day's words answer
//    nothing.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Services/Backend/HomeSummary.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/History/HistoryItem.h"
#include "Services/History/HistoryStore.h"

namespace murmurquill {

struct HomeSnapshot {
  std::optional<HomeSummary> summary;  // the last successful read
  HomeSummaryOutcome lastOutcome = HomeSummaryOutcome::succeeded;
  bool loading = false;
  std::vector<HistoryItem> recentEntries;  // newest first, at most 10
};

class IHomeDataObserver {
 public:
  virtual ~IHomeDataObserver() = default;
  virtual void onHomeDataChanged(const HomeSnapshot& snapshot) = 0;
};

class IDailyWordsCallback {
 public:
  virtual ~IDailyWordsCallback() = default;
  // Exactly once per request; nothing when the words cannot be known.
  virtual void complete(std::optional<std::int64_t> words) = 0;
};

class IHomeDataSession {
 public:
  virtual ~IHomeDataSession() = default;
  virtual HomeSnapshot snapshot() const = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IHomeDataObserver> observer) = 0;
  virtual void refresh() = 0;
  virtual void reload() = 0;
  // `day` as YYYY-MM-DD (UTC); `callback` must not be empty.
  virtual void requestDailyWords(std::string day, std::unique_ptr<IDailyWordsCallback> callback) = 0;
};

inline constexpr std::size_t homeRecentEntryLimit = 10;
inline constexpr std::int32_t homeSummaryDays = 182;

class HomeDataSession final : public IHomeDataSession,
                              public IHistoryStoreObserver,
                              public std::enable_shared_from_this<HomeDataSession> {
 public:
  static std::shared_ptr<HomeDataSession> create(IHomeSummaryService& summaries, IHistoryStore& history);
  ~HomeDataSession() override;
  HomeDataSession(const HomeDataSession&) = delete;
  HomeDataSession& operator=(const HomeDataSession&) = delete;

  HomeSnapshot snapshot() const override;
  ObserverConnection addObserver(std::weak_ptr<IHomeDataObserver> observer) override;
  void refresh() override;
  void reload() override;
  void requestDailyWords(std::string day, std::unique_ptr<IDailyWordsCallback> callback) override;

  void onHistoryChanged(const HistoryChange& change) override;

 private:
  class SummaryCallback;
  class DailyWordsWindow;
  HomeDataSession(IHomeSummaryService& summaries, IHistoryStore& history);
  void start();
  void fetchSummary(bool force);
  void applySummary(HomeSummaryResult result);

  IHomeSummaryService& summaries_;
  IHistoryStore& history_;
  mutable std::mutex mutex_;
  HomeSnapshot snapshot_;
  std::optional<std::chrono::steady_clock::time_point> lastFetchTime_;
  bool reloadPending_ = false;
  ObserverList<IHomeDataObserver> observers_;
  ObserverConnection historyConnection_;
};

}  // namespace murmurquill
