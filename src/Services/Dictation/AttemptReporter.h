#pragma once
// Where an attempt's reports go: its analytics events (built by `DictationAnalytics.h`) and the
// growth facts of the account. Each call is made with copies, without the controller's lock held;
// nothing is sent without a sink (nor a growth fact without an account).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Dictation/DictationAnalytics.h"
#include "Services/Dictation/DictationAttempt.h"
#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill {

class AttemptReporter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  AttemptReporter(IMetrics* metrics, IGrowthEventSink* growth, std::string accountId, std::string environment)
      : metrics_(metrics), growth_(growth), accountId_(std::move(accountId)), environment_(std::move(environment)) {}

  bool sendsEvents() const noexcept { return metrics_ != nullptr; }
  bool recordsGrowth() const noexcept { return growth_ && !accountId_.empty(); }

  void attemptStarted(const AttemptContext& context, const AttemptRecord& record, bool selectionPending) const;
  void attemptCompleted(const AttemptContext& context, const AttemptRecord& record, ControllerPhase finalPhase,
                        TimePoint finishedAt) const;
  void startRejected(const SessionId& sessionId, ActivationSource source, bool practice,
                     const std::string& reason) const;
  void fallback(const FallbackMetricContext& context, const std::string& action, TimePoint now,
                std::chrono::system_clock::time_point systemNow) const;
  void hardwareEdit(const SessionEditSelection& selection, EditMethod method,
                    const std::optional<std::string>& reason) const;
  // The live stream of `session` failed on the network for `reason`.
  void networkFailure(const DictationSession& session, const std::string& reason,
                      const std::optional<std::string>& audioId) const;
  // The microphone did not start for a dictation outside practice.
  void recordingStartFailed(const std::string& failureName) const;
  // A fact the account's growth records: a refused write is only logged.
  void growthFact(const SessionId& sessionId, GrowthFactKind kind, std::int32_t variant) const;

 private:
  IMetrics* metrics_;
  IGrowthEventSink* growth_;
  std::string accountId_;
  std::string environment_;
};

}  // namespace murmurquill
