#include "Services/Pairs/Capture/PairMutation.h"

#include <chrono>
#include <utility>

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

PairMutation adaptTextMutation(TextMutationEvent event) {
  PairMutation m;
  m.kind = caseOf(event.kind);
  m.sessionId = event.sessionId;
  m.target = std::move(event.target);
  m.identity = std::move(event.pairContext);
  m.captureRequested = m.identity.has_value() && m.identity->sessionId == event.sessionId;
  m.steadyNs = steadyNanoseconds(event.observedAt);
  m.systemTicks = event.observedAtSystemTime;
  // The dispatch status numbers the way delivery results count: 2 dispatched, 3 partly, 4 unknown.
  m.resultCode = static_cast<std::int32_t>(event.dispatchStatus);
  switch (m.kind) {
    case PairMutationCase::details:
      m.insertedText = std::move(event.insertedText);
      m.preContext = std::move(event.textBeforeCaret);
      m.postContext = std::move(event.textAfterCaret);
      m.fieldWasEmpty = event.fieldWasEmpty;
      if (event.caretOffset && *event.caretOffset >= 0) m.anchor = static_cast<std::uint64_t>(*event.caretOffset);
      m.stagedText = std::move(event.baselineFieldText);
      if (event.baselineExtents && event.baselineExtents->first >= 0 && event.baselineExtents->second >= 0) {
        m.stagedRange = TextSpan{static_cast<std::uint64_t>(event.baselineExtents->first),
                                 static_cast<std::uint64_t>(event.baselineExtents->second)};
      }
      m.autoSuffixLength = event.addedCharacters > 0 ? static_cast<std::uint64_t>(event.addedCharacters) : 0;
      break;
    case PairMutationCase::readback:
      if (event.readback && event.readback->fieldRead) {
        murmurquill::FieldRead& read = *event.readback->fieldRead;
        m.readback = PairReadback{std::move(read.text),
                                  read.textOffset,
                                  read.complete,
                                  steadyNanoseconds(read.startedAt),
                                  steadyNanoseconds(read.readAt),
                                  std::move(read.method),
                                  std::move(read.identity)};
      }
      break;
    case PairMutationCase::verification:
    case PairMutationCase::editVerified:
      m.error = event.kind == TextMutationKind::deliveryFinished &&
                event.result != static_cast<std::int32_t>(DeliveryOutcome::delivered);
      if (event.telemetry) {
        m.verificationStatus = std::move(event.telemetry->verification);
        m.verificationReason = std::move(event.telemetry->verificationReason);
      }
      if (m.kind == PairMutationCase::editVerified) {
        m.insertedText = std::move(event.insertedText);
        m.selectedText = std::move(event.editText);
      }
      break;
    case PairMutationCase::editSelection:
    case PairMutationCase::editApplied:
      m.insertedText = std::move(event.insertedText);
      m.selectedText = std::move(event.editText);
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
