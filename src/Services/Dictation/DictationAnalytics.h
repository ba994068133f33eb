#pragma once
// The analytics events of a dictation attempt, built from copies of the attempt's facts. Pure:
// nothing here locks, sends or reads a clock except where a time is passed in; the controller
// takes the copies under its mutex and hands the finished event to the analytics client.
//
// The event names, property names and value words are read by the analytics catalogue and the
// backend: they are wire values and never change spelling.

#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Dictation/DictationAttempt.h"

namespace murmurquill {

// The page result of a deferred page read without waiting: the value when ready, else an
// unresolved result whose reason is "not_requested" (no read), "pending" or "worker_failed".
BrowserPageReadResult deferredResultStatus(const std::shared_future<BrowserPageReadResult>& page);
// What the fallback's events report of the attempt whose text was offered for copying by hand.
FallbackMetricContext fallbackContextOf(const DictationSession& session, const AttemptRecord& record);
// "captured" for a resolved page; "pending" / "not_requested" as they are; else "unavailable".
std::string sourcePageStatusName(const BrowserPageReadResult& page);
// 0 "clipboard_selection_replace", 1 "selection_replace", anything else "skipped".
std::string_view editApplyModeName(EditMethod method) noexcept;
// 0 and 1 "replace_selection_by_paste", anything else "skip".
std::string_view editApplyPlanName(EditMethod method) noexcept;

// Seconds rounded to three decimals; milliseconds truncated toward zero.
double analyticsSeconds(std::chrono::nanoseconds elapsed) noexcept;
std::int64_t analyticsMilliseconds(std::chrono::nanoseconds elapsed) noexcept;

// The properties every attempt event carries.
MetricProperties attemptProperties(const AttemptContext& context, const AttemptRecord& record);

// "dictation_attempt". `selectionPending`: the attempt's edit selection is still being captured,
// so its intent (and with it "recording_mode") is not known yet.
MetricEvent attemptStartedEvent(const AttemptContext& context, const AttemptRecord& record, bool selectionPending,
                                std::chrono::system_clock::time_point now);

// "dictation" for an ordinary recording, "dictation_attempt_completed" for history retries,
// recoveries and practice. The record's delivery progress, when it has no report of its own, is
// read for one.
MetricEvent attemptCompletedEvent(const AttemptContext& context, AttemptRecord record, ControllerPhase finalPhase,
                                  std::chrono::steady_clock::time_point finishedAt,
                                  std::chrono::system_clock::time_point now);

// "dictation_start_rejected".
MetricEvent startRejectedEvent(const SessionId& sessionId, ActivationSource source, bool practice,
                               const std::string& reason, std::chrono::system_clock::time_point now);

// "dictation_fallback", or "dictation_attempt_fallback" for a retried dictation.
MetricEvent fallbackEvent(const FallbackMetricContext& context, const std::string& action,
                          std::chrono::steady_clock::time_point now, std::chrono::system_clock::time_point systemNow);

// "hardware_edit_metrics".
MetricEvent hardwareEditMetricsEvent(const SessionEditSelection& selection, EditMethod method,
                                     const std::optional<std::string>& reason,
                                     std::chrono::system_clock::time_point now);

}  // namespace murmurquill
