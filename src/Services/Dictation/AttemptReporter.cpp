/*
 * Turns the moments of a dictation attempt into metric events and growth facts and hands them to
 * the two sinks held by pointer. Each metrics method returns at once when there is no metrics
 * sink, so callers need not ask first, while growth facts also need an account. Some events come
 * ready from builder functions; the network and microphone failures are put together here,
 * property by property.
 */
#include "Services/Dictation/AttemptReporter.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"

namespace murmurquill {

void AttemptReporter::attemptStarted(const AttemptContext& context, const AttemptRecord& record,
                                     bool selectionPending) const {
  if (!metrics_) return;
  metrics_->track(attemptStartedEvent(context, record, selectionPending, platform::systemTimePoint()));
}

// `finishedAt` is a steady-clock time, fit for measuring durations, while the event's own time is
// read from the system clock at the call. The two cannot be subtracted from each other.
void AttemptReporter::attemptCompleted(const AttemptContext& context, const AttemptRecord& record,
                                       ControllerPhase finalPhase, TimePoint finishedAt) const {
  if (!metrics_) return;
  metrics_->track(attemptCompletedEvent(context, record, finalPhase, finishedAt, platform::systemTimePoint()));
}

void AttemptReporter::startRejected(const SessionId& sessionId, ActivationSource source, bool practice,
                                    const std::string& reason) const {
  if (!metrics_) return;
  metrics_->track(startRejectedEvent(sessionId, source, practice, reason, platform::systemTimePoint()));
}

// Both times come from the caller; the other event methods read the system clock themselves.
void AttemptReporter::fallback(const FallbackMetricContext& context, const std::string& action, TimePoint now,
                               std::chrono::system_clock::time_point systemNow) const {
  if (!metrics_) return;
  metrics_->track(fallbackEvent(context, action, now, systemNow));
}

void AttemptReporter::hardwareEdit(const SessionEditSelection& selection, EditMethod method,
                                   const std::optional<std::string>& reason) const {
  if (!metrics_) return;
  metrics_->track(hardwareEditMetricsEvent(selection, method, reason, platform::systemTimePoint()));
}

void AttemptReporter::networkFailure(const DictationSession& session, const std::string& reason,
                                     const std::optional<std::string>& audioId) const {
  if (!metrics_) return;
  MetricEvent event;
  event.name = "network_failure";
  event.properties["surface"] = std::string("asr");
  event.properties["operation"] = std::string("live_streaming");
  event.properties["error_type"] = reason;
  event.properties["error"] = reason;
  event.properties["trace_id"] = formatUuid(session.sessionId);
  event.properties["recording_source"] = std::string(editTriggerSourceName(session));
  // An absent or empty id leaves the property out, so `audio_id` is never sent empty.
  if (audioId && !audioId->empty()) event.properties["audio_id"] = *audioId;
  event.occurredAt = platform::systemTimePoint();
  metrics_->track(std::move(event));
}

void AttemptReporter::recordingStartFailed(const std::string& failureName) const {
  if (!metrics_) return;
  MetricEvent event;
  event.name = "incident";
  event.properties["detail"] = failureName;
  event.properties["error_type"] = std::string("RecordingStartFailed");
  event.occurredAt = platform::systemTimePoint();
  metrics_->track(std::move(event));
}

void AttemptReporter::growthFact(const SessionId& sessionId, GrowthFactKind kind, std::int32_t variant) const {
  // Covers the sink as well as the account, which is what allows `growth_` to be dereferenced
  // below.
  if (!recordsGrowth()) return;
  GrowthFact fact;
  fact.account = accountId_;
  fact.environment = environment_;
  fact.operationId = formatUuid(sessionId);
  fact.kind = kind;
  // The signed variant travels as unsigned: 2 stays 2, while -1 would wrap to 4294967295.
  fact.confirmation = static_cast<std::uint32_t>(variant);
  fact.occurredAtMs = platform::systemTimeMs();
  // The method returns nothing, so the diagnostic is the one trace of a refused write; it is not
  // tried again here.
  if (!growth_->recordFact(fact)) {
    writeRecordingDiagnostic("growth fact persistence failed session=", formatUuid(sessionId));
  }
}

}  // namespace murmurquill
