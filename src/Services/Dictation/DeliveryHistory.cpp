#include "Services/Dictation/DeliveryHistory.h"

#include "Services/Dictation/DictationAttempt.h"
#include "Services/TextInjection/DeliveryRecords.h"

namespace murmurquill {
namespace {

namespace words = deliveryHistoryWords;

std::string_view evidenceWord(ClipboardRequestEvidence evidence) {
  switch (evidence) {
    case ClipboardRequestEvidence::requested:
      return "clipboard_requested";
    case ClipboardRequestEvidence::probeUnavailable:
      return "probe_unavailable";
    default:
      return "none";
  }
}

// The same name the attempt's analytics give the failure: the precise cause, after the stage it
// was met in when the two differ; else the short name of the error key.
std::string failureName(const DeliveryResult& result) {
  if (result.failureDetail) {
    std::string name(insertionFailureReasonName(*result.failureDetail));
    if (result.failureReason && *result.failureReason != *result.failureDetail) {
      name = std::string(insertionFailureReasonName(*result.failureReason)) + ":" + name;
    }
    return name;
  }
  return errorReasonName(result.errorKey.value_or("Insertion.Failed"));
}

DeliveryRowOutcome withOutcome(std::string status, std::string_view outcome) {
  DeliveryRowOutcome row;
  row.status = std::move(status);
  row.metadata[std::string(words::outcomeKey)] = std::string(outcome);
  return row;
}

}  // namespace

std::string_view deliveryVerificationWord(DeliveryVerification verification) {
  switch (verification) {
    case DeliveryVerification::verified:
      return "verified";
    case DeliveryVerification::notFound:
      return "not_found";
    default:
      return "unavailable";
  }
}

DeliveryRowOutcome deliveryRowOutcome(const DeliveryResult& result) {
  DeliveryRowOutcome row;
  switch (result.outcome) {
    case DeliveryOutcome::delivered: {
      const bool verified = result.verification == DeliveryVerification::verified && !result.failureDetail;
      row = withOutcome("success", verified ? words::delivered : words::deliveredUnverified);
      if (!verified) row.metadata[std::string(words::evidenceKey)] = std::string(evidenceWord(result.clipboardRequest));
      break;
    }
    case DeliveryOutcome::manualCopyAvailable:
      row = withOutcome("failed", words::manualCopy);
      row.metadata[std::string(words::failureKey)] = failureName(result);
      break;
    default:
      row = withOutcome("failed", words::failed);
      row.metadata[std::string(words::failureKey)] = failureName(result);
      break;
  }
  row.metadata[std::string(words::verificationKey)] = std::string(deliveryVerificationWord(result.verification));
  return row;
}

DeliveryRowOutcome interruptedDeliveryRowOutcome() { return withOutcome("failed", words::interrupted); }

DeliveryRowOutcome unattemptedDeliveryRowOutcome() { return withOutcome("failed", words::notAttempted); }

}  // namespace murmurquill
