#include "Services/Backend/ClipboardHistoryPresentation.h"

#include <utility>

namespace murmurquill {

void ClipboardHistoryPresentation::invalidate(std::uint64_t generation) {
  if (generation <= current.generation) return;
  current = ClipboardHistorySnapshot{};
  current.generation = generation;
  hasSnapshot = false;
  loadFailed = false;
  ++changeCount;
  if (listener) listener();
}

void ClipboardHistoryPresentation::update(const ClipboardHistorySnapshot& incoming) {
  if (incoming.generation < current.generation || incoming.sequence < current.sequence) return;
  const bool unchanged = hasSnapshot && !loadFailed && incoming.enabled == current.enabled &&
                         incoming.dataSyncEnabled == current.dataSyncEnabled && incoming.entries == current.entries &&
                         incoming.awaitingServerDisable == current.awaitingServerDisable &&
                         incoming.policyPending == current.policyPending;
  current = incoming;
  hasSnapshot = true;
  const bool confirmed = confirmPolicyWrite();
  loadFailed = false;
  if ((!unchanged || confirmed) && listener) listener();
}

bool ClipboardHistoryPresentation::confirmPolicyWrite() {
  if (!hasSnapshot || !policyUnconfirmed || !policyWritePending || !policyBaseline || current.offline ||
      current.policyPending || policyBaseline->sequence >= current.sequence ||
      policyBaseline->generation >= current.generation) {
    return false;
  }
  if (policyRequestSuperseded && policyBaseline->revision >= current.revision) return false;
  if (desiredEnabled != current.enabled && (policyRequestSuperseded || policyBaseline->revision == current.revision)) {
    return false;
  }
  policyWritePending = false;
  policyBaseline.reset();
  policyUnconfirmed = false;
  policyRequestSuperseded = false;
  return true;
}

void ClipboardHistoryPresentation::detach() {
  ++epoch;
  policyWritePending = false;
  policyBaseline.reset();
  policyUnconfirmed = false;
  policyRequestSuperseded = false;
  std::function<void()> hook = std::exchange(detachHook, nullptr);
  if (hook) hook();
}

}  // namespace murmurquill
