#include "Services/Backend/ClipboardHistoryPresentation.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace murmurquill {

namespace {
constexpr std::size_t unpinnedListLimit = 20;
}  // namespace

std::vector<ClipboardHistoryEntry> ClipboardHistorySnapshot::orderedEntries() const {
  std::vector<ClipboardHistoryEntry> result;
  std::unordered_set<std::string> imageIds;
  std::unordered_set<std::u16string> texts;
  for (const auto& entry : entries) {
    if (!entry.pinned) continue;
    result.push_back(entry);
    if (entry.image) {
      imageIds.insert(entry.id);
    } else {
      texts.insert(entry.text);
    }
  }
  std::size_t unpinned = 0;
  for (const auto& entry : entries) {
    if (unpinned >= unpinnedListLimit) break;
    if (entry.pinned || entry.supersededByCloud) continue;
    const bool added = entry.image ? imageIds.insert(entry.id).second : texts.insert(entry.text).second;
    if (!added) continue;
    result.push_back(entry);
    ++unpinned;
  }
  return result;
}

bool ClipboardHistoryPresentation::PendingChange::succeeded(const ClipboardHistorySnapshot& snapshot) const {
  if (!snapshot.enabled || !snapshot.dataSyncEnabled) return false;
  const bool present = std::any_of(snapshot.entries.begin(), snapshot.entries.end(),
                                   [&](const ClipboardHistoryEntry& e) { return e.pinned && e.id == targetId; });
  return present != entry.pinned;
}

void ClipboardHistoryPresentation::invalidate(std::uint64_t generation) {
  if (generation <= current.generation) return;
  current = ClipboardHistorySnapshot{};
  current.generation = generation;
  hasSnapshot = false;
  loadFailed = false;
  // Their completions are not called: the account they belong to is gone.
  pendingChanges.clear();
  ++changeCount;
  if (listener) listener();
}

void ClipboardHistoryPresentation::update(const ClipboardHistorySnapshot& incoming) {
  if (incoming.generation < current.generation || incoming.sequence < current.sequence) return;
  bool changed = !(hasSnapshot && !loadFailed && incoming.enabled == current.enabled &&
                   incoming.dataSyncEnabled == current.dataSyncEnabled && incoming.entries == current.entries &&
                   incoming.awaitingServerDisable == current.awaitingServerDisable &&
                   incoming.policyPending == current.policyPending);
  const bool historyOff = !incoming.offline && (!incoming.enabled || !incoming.dataSyncEnabled);
  if ((incoming.generation != current.generation || incoming.revision != current.revision || historyOff) &&
      !pendingChanges.empty()) {
    pendingChanges.clear();
    changed = true;
  }
  current = incoming;
  hasSnapshot = true;
  const bool confirmed = confirmPolicyWrite();
  loadFailed = false;
  if (incoming.pinListFresh) {
    // Completions may add or settle changes of their own: take the settled ones out first.
    std::vector<PendingChange> settled;
    for (auto it = pendingChanges.begin(); it != pendingChanges.end();) {
      if (it->awaitingSnapshot && it->receiptSequence < incoming.sequence) {
        settled.push_back(std::move(*it));
        it = pendingChanges.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& change : settled) {
      ++changeCount;
      changed = true;
      if (change.completion) change.completion(change.succeeded(incoming));
    }
  }
  if ((changed || confirmed) && listener) listener();
}

ClipboardHistorySnapshot ClipboardHistoryPresentation::snapshot() const {
  ClipboardHistorySnapshot copy = current;
  if (!copy.enabled) return copy;
  for (const auto& change : pendingChanges) {
    std::erase_if(copy.entries,
                  [&](const ClipboardHistoryEntry& e) { return e.id == change.entry.id || e.id == change.targetId; });
    ClipboardHistoryEntry shown = change.entry;
    shown.pinned = !shown.pinned;
    copy.entries.insert(copy.entries.begin(), std::move(shown));
  }
  return copy;
}

ClipboardHistoryEntry ClipboardHistoryPresentation::currentEntry(const ClipboardHistoryEntry& entry) const {
  for (const auto& change : pendingChanges) {
    if (change.entry.id == entry.id) return change.entry;
  }
  return entry;
}

std::uint64_t ClipboardHistoryPresentation::addPendingChange(const ClipboardHistoryEntry& entry, std::string targetId,
                                                             std::function<void(bool)> completion) {
  const std::uint64_t token = ++changeCount;
  pendingChanges.push_back(PendingChange{entry, std::move(targetId), token, std::move(completion), false, 0});
  if (listener) listener();
  return token;
}

bool ClipboardHistoryPresentation::hasPendingChange(const ClipboardHistoryEntry& entry) const {
  return std::any_of(pendingChanges.begin(), pendingChanges.end(), [&](const PendingChange& change) {
    return change.entry.id == entry.id || change.targetId == entry.id;
  });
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
  viewModel.reset();
  if (hook) hook();
}

}  // namespace murmurquill
