#pragma once
// The one door through which the application reads and changes tones: the catalog with the
// preset in use per application, changes of it, and the queries of tone data outside it.
//
// Contract
// 1. `toneState`, `isToneSessionAvailable`, `addObserver` and `toneForApp` answer at once from
//    memory, from any thread. Once the session is unavailable (the runtime is stopping or another
//    account signed in) `toneState` is an empty catalog.
// 2. `submitToneChange` queues the change and returns; observers hear of the pending state at
//    once on the submitting thread, and of the outcome on the client's worker. A dropped change
//    (session unavailable, client stopping, an application already known or being registered)
//    leaves no trace: no notification, no completion.
// 3. Queries return at once; the callback runs once on the client's worker thread with the result,
//    absent on any failure. Callbacks and observers must re-post to their own thread and must not
//    block on the client. A query callback must not be empty.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Backend/ToneQueries.h"
#include "Services/Backend/ToneRecords.h"
#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

struct ToneSelection {
  std::string toneId;  // a preset id, "default" for a built-in preset, or empty
  std::string toneName;
};

class IToneObserver {
 public:
  virtual ~IToneObserver() = default;
  // Read the new state through `toneState`.
  virtual void onToneCatalogChanged() = 0;
};

template <class T>
using ToneQueryCallback = std::function<void(std::optional<T>)>;

class IToneDataSession {
 public:
  virtual ~IToneDataSession() = default;
  virtual ToneCatalog toneState() = 0;
  virtual bool isToneSessionAvailable() = 0;
  virtual ObserverConnection addObserver(std::weak_ptr<IToneObserver> observer) = 0;
  virtual void submitToneChange(ToneChange change) = 0;
  virtual ToneSelection toneForApp(const std::string& appId) = 0;
  virtual void readToneModels(ToneQueryCallback<ToneModels> callback) = 0;
  // A code with anything but upper-case letters and digits answers absent without an exchange.
  virtual void readSharedTone(std::string code, ToneQueryCallback<SharedToneResult> callback) = 0;
  virtual void readToneRules(ToneQueryCallback<std::vector<LearnedToneRule>> callback) = 0;
  virtual void readToneEvidence(std::int64_t ruleId, ToneQueryCallback<std::vector<ToneTextExample>> callback) = 0;
  virtual void removeToneRule(std::int64_t ruleId, ToneQueryCallback<bool> callback) = 0;
  // With a value the switch is changed; the result is the state the backend stored.
  virtual void toneLearningSetting(std::optional<bool> enabled, ToneQueryCallback<ToneLearningSetting> callback) = 0;
  virtual void readToneExamples(std::string appId, std::string toneId,
                                ToneQueryCallback<std::vector<ToneTextExample>> callback) = 0;
  virtual void shareTone(std::string appId, std::string toneId, ToneTextExample example,
                         ToneQueryCallback<ToneShareResult> callback) = 0;
};

}  // namespace murmurquill
