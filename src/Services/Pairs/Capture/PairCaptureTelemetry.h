#pragma once
// Pair capture's analytics: five events built from what pair capture learns and handed to a pair
// event transport (the analytics client, which runs each through the pair event filter, or a
// transport that drops everything). "pair_capture_diagnostic", "pair_closed", "pair_flagged",
// "pair_capture_skipped", "pair_left_app_return".
//
// Contract
// 1. Immutable after construction; holds no lock; any thread. The transport outlives it.
// 2. Never throws: diagnostics, skipped captures and returns swallow every failure; closed and
//    flagged pairs answer 4 (`invalid`) when building or delivering fails.
// 3. Texts are cut to their grapheme limits before conversion ("t0", "t1", "t1_window",
//    "t0_initial" 2000; contexts 40; "note" 500); a cut "t0", "t1" or "t1_window" is marked
//    "…_truncated"; a text that is not well-formed UTF-16 is written empty, never as invalid UTF-8.
// 4. A closed pair carries its `event_uuid` and a flagged one its `flag_event_uuid`, so a repeated
//    delivery is recognisable; the other events get a new UUID each.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Pairs/Capture/PairRecord.h"
#include "Services/Pairs/Vocabulary/SourcePageAddress.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill::pairs {

// The signed-in account's pair capture. `distinctId` is the account scope: the analytics identity
// of the account, the same name the analytics client's pair events use.
struct PairCaptureContext {
  std::string distinctId;
  std::string environment;  // "production" or "test"
  std::string accountKey;
  std::string processRunId;  // version-4 UUID made once per process
  std::int64_t processStartMs = 0;
};

struct PairOperationFault {
  std::string operation;
  std::string appBundle;
  std::int64_t elapsedMs = 0;
  std::int64_t serviceGeneration = 0;
  bool timedOut = false;
};

struct PairCaptureDiagnostic {
  std::string stage;
  std::string status;
  std::string reason;
  std::int64_t attempt = 0;
  std::int64_t errorCode = 0;
  std::string dictationId;
  std::optional<std::string> audioId;
  std::string pairId;
  std::optional<PairOperationFault> operationFault;
};

struct PairSkipDetails {
  std::string reasonDetail;
  std::optional<std::int64_t> controlType;
  std::optional<bool> keyboardFocusable;
  std::optional<BrowserPage> sourcePage;
  std::string sourcePageState;  // without a page: "pending", "not_requested" or the failure reason
};

class IPairCaptureTelemetry {
 public:
  virtual ~IPairCaptureTelemetry() = default;
  virtual void reportDiagnostic(const PairCaptureDiagnostic& diagnostic) = 0;
  virtual PairDeliveryOutcome reportPairClosed(const PairRecord& pair) = 0;
  virtual PairDeliveryOutcome reportPairFlagged(const PairRecord& pair) = 0;
  virtual void reportCaptureSkipped(const DictationObservationContext& request, std::string appBundle,
                                    std::string fieldRole, std::string reason, PairSkipDetails details) = 0;
  virtual void reportLeftAppReturn(const PairRecord& pair, std::int64_t secondsAway) = 0;
};

class PairCaptureTelemetry final : public IPairCaptureTelemetry {
 public:
  PairCaptureTelemetry(IPairEventTransport& transport, PairCaptureContext context);

  void reportDiagnostic(const PairCaptureDiagnostic& diagnostic) override;
  PairDeliveryOutcome reportPairClosed(const PairRecord& pair) override;
  PairDeliveryOutcome reportPairFlagged(const PairRecord& pair) override;
  void reportCaptureSkipped(const DictationObservationContext& request, std::string appBundle, std::string fieldRole,
                            std::string reason, PairSkipDetails details) override;
  void reportLeftAppReturn(const PairRecord& pair, std::int64_t secondsAway) override;

 private:
  PairDeliveryOutcome deliver(MetricEvent event, std::string eventId);

  IPairEventTransport& transport_;
  const PairCaptureContext context_;
};

// The record's properties as "pair_closed" carries them (without the texts); the pair store keeps
// the same map as the record's audit data.
MetricProperties pairRecordProperties(const PairRecord& pair);
// Unix milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ"; empty before 1970 or beyond the calendar.
std::string formatIsoTimestamp(std::int64_t unixMs);
// "mismatch" and "rejected" → "not_found"; "unverifiable", "unverified", "not_attempted" →
// "unavailable"; anything else unchanged.
std::string insertVerificationStatusName(std::string_view status);

}  // namespace murmurquill::pairs
