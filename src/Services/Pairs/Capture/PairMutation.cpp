#include "Services/Pairs/Capture/PairMutation.h"

#include <chrono>

namespace murmurquill::pairs {

namespace {

std::int64_t steadyNanoseconds(std::chrono::steady_clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

PairMutationCase caseOf(TextMutationKind kind) {
  switch (kind) {
    case TextMutationKind::deliveryStarted:
      return PairMutationCase::announced;
    case TextMutationKind::textInserted:
      return PairMutationCase::details;
    case TextMutationKind::deliveryObserved:
      return PairMutationCase::deliveryFinished;
    case TextMutationKind::readbackObserved:
      return PairMutationCase::readback;
    case TextMutationKind::deliveryFinished:
      return PairMutationCase::verification;
    case TextMutationKind::deliveryCancelled:
      return PairMutationCase::abandoned;
    case TextMutationKind::editDispatching:
      return PairMutationCase::editSelection;
    case TextMutationKind::editDispatched:
      return PairMutationCase::editApplied;
    case TextMutationKind::editApplied:
      return PairMutationCase::editVerified;
  }
  return PairMutationCase::abandoned;
}

}  // namespace

PairMutation adaptTextMutation(const TextMutationEvent& event) {
  PairMutation m;
  m.kind = caseOf(event.kind);
  m.sessionId = event.sessionId;
  m.target = event.target;
  m.identity = event.pairContext;
  m.captureRequested = event.pairContext.has_value() && event.pairContext->sessionId == event.sessionId;
  m.steadyNs = steadyNanoseconds(event.observedAt);
  m.systemTicks = event.observedAtSystemTime;
  // The dispatch status numbers the way delivery results count: 2 dispatched, 3 partly, 4 unknown.
  m.resultCode = static_cast<std::int32_t>(event.dispatchStatus);
  switch (m.kind) {
    case PairMutationCase::details:
      m.insertedText = event.insertedText;
      m.preContext = event.textBeforeCaret;
      m.postContext = event.textAfterCaret;
      m.fieldWasEmpty = event.fieldWasEmpty;
      if (event.caretOffset && *event.caretOffset >= 0) m.anchor = static_cast<std::uint64_t>(*event.caretOffset);
      m.stagedText = event.baselineFieldText;
      if (event.baselineExtents && event.baselineExtents->first >= 0 && event.baselineExtents->second >= 0) {
        m.stagedRange = TextSpan{static_cast<std::uint64_t>(event.baselineExtents->first),
                                 static_cast<std::uint64_t>(event.baselineExtents->second)};
      }
      m.autoSuffixLength = event.addedCharacters > 0 ? static_cast<std::uint64_t>(event.addedCharacters) : 0;
      break;
    case PairMutationCase::readback:
      if (event.readback && event.readback->fieldRead) {
        const murmurquill::FieldRead& read = *event.readback->fieldRead;
        m.readback = PairReadback{read.text,
                                  read.textOffset,
                                  read.complete,
                                  steadyNanoseconds(read.startedAt),
                                  steadyNanoseconds(read.readAt),
                                  read.method,
                                  read.identity};
      }
      break;
    case PairMutationCase::verification:
    case PairMutationCase::editVerified:
      m.error = event.kind == TextMutationKind::deliveryFinished &&
                event.result != static_cast<std::int32_t>(DeliveryOutcome::delivered);
      if (event.telemetry) {
        m.verificationStatus = event.telemetry->verification;
        m.verificationReason = event.telemetry->verificationReason;
      }
      if (m.kind == PairMutationCase::editVerified) {
        m.insertedText = event.insertedText;
        m.selectedText = event.editText;
      }
      break;
    case PairMutationCase::editSelection:
    case PairMutationCase::editApplied:
      m.insertedText = event.insertedText;
      m.selectedText = event.editText;
      if ((event.editRange.flags & editRangeKnown) != 0 && event.editRange.start >= 0 && event.editRange.length >= 0) {
        m.selectionRange = TextSpan{static_cast<std::uint64_t>(event.editRange.start),
                                    static_cast<std::uint64_t>(event.editRange.length)};
      }
      break;
    default:
      break;
  }
  return m;
}

}  // namespace murmurquill::pairs
