#pragma once
// The backend client's tone state and tone work: the catalog with its flags, the stored
// selections, the applications being registered, the observers, the worker routine of tone
// changes and the tone queries. `HistoryService` owns one and forwards `IToneDataSession` to it;
// it lives inside the client and reaches the request queue only through `ToneSessionLinks`.
//
// Contract
// 1. The tone state is guarded by the client's queue lock. The lock is never held while an
//    exchange runs, the selections file is written, the account check is called, observers are
//    notified or a completion runs.
// 2. `applyChange` and the queued query tasks run on the client's worker only; they never throw.
// 3. Observers hear every accepted submission (on the submitting thread) and every finished
//    change (on the worker, before its completion).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "Services/Backend/BackendExchange.h"
#include "Services/Backend/ToneDataSession.h"
#include "Services/Backend/ToneSelections.h"
#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {

class IAccessTokenProvider;

struct ToneSessionLinks {
  IAccessTokenProvider& tokens;
  const std::string& restBase;
  std::stop_token stop;
  const BackendExchangeSettings& exchange;
  std::function<bool()> signedInAccountCheck;  // empty: no check
  std::filesystem::path selectionsPath;        // empty: selections are kept in memory only
  std::mutex& queueLock;
  // Called with the queue lock held: whether the client is stopping, and the append of a change
  // to the request queue (which also wakes the worker).
  std::function<bool()> stoppingLocked;
  std::function<void(ToneChange)> appendChangeLocked;
  // Appends a task to the request queue and wakes the worker; takes the queue lock itself.
  std::function<void(std::function<void()>)> post;
  // Reports a rejected token by its generation; never throws.
  std::function<void(std::uint64_t)> rejectToken;
};

class ToneSession {
 public:
  // Loads the selections from `links.selectionsPath`.
  explicit ToneSession(ToneSessionLinks links);
  ToneSession(const ToneSession&) = delete;
  ToneSession& operator=(const ToneSession&) = delete;

  bool isAvailable() const;
  ToneCatalog toneState() const;
  ObserverConnection addObserver(std::weak_ptr<IToneObserver> observer);
  void submitToneChange(ToneChange change);
  ToneSelection toneForApp(const std::string& appId) const;

  void readToneModels(ToneQueryCallback<ToneModels> callback);
  void readSharedTone(std::string code, ToneQueryCallback<SharedToneResult> callback);
  void readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>> callback);
  void readToneEvidence(std::int64_t ruleId, ToneQueryCallback<std::vector<ToneTextExample>> callback);
  void removeToneRule(std::int64_t ruleId, ToneQueryCallback<bool> callback);
  void toneLearningSetting(std::optional<bool> enabled, ToneQueryCallback<ToneLearningSetting> callback);
  void readToneExamples(std::string appId, std::string toneId,
                        ToneQueryCallback<std::vector<ToneTextExample>> callback);
  void shareTone(std::string appId, std::string toneId, ToneTextExample example,
                 ToneQueryCallback<ToneShareResult> callback);

  // The worker routine of a queued change.
  void applyChange(ToneChange change);

 private:
  template <class T, class Work>
  void queryTone(ToneQueryCallback<T> callback, Work work);

  ToneCatalog fetchToneCatalog();
  HttpResponse toneExchange(const std::string& path, const std::u16string& method, std::optional<std::string> body);
  void applySelectionsLocked();

  ToneSessionLinks links_;
  // Guarded by links_.queueLock.
  ToneCatalog catalog_;
  ToneSelections selections_;
  std::unordered_set<std::string> registering_;
  std::int32_t pendingChanges_ = 0;
  std::int32_t pendingPresetChanges_ = 0;
  ObserverList<IToneObserver> observers_;
};

}  // namespace murmurquill
