#pragma once
// The one shared, in-memory picture of the signed-in account's clipboard history that every
// clipboard surface shows. The clipboard-sync runtime makes one per signed-in runtime and feeds
// it every snapshot it accepts; the clipboard settings page reads it, drives its switch state and
// shows its pin changes ahead of the service.
//
// Contract
// 1. UI thread only; no member blocks or throws on its own.
// 2. `current.generation` is the presentation's generation: results of an older generation are
//    ignored, and `invalidate` with a newer one empties the picture.
// 3. `listener` is called after every visible change; it may be empty.
// 4. A pending pin change shows at once; its completion learns once whether it took effect, or
//    never when the change is dropped (a new generation or revision, history off).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Backend/ClipboardHistory.h"

namespace murmurquill {

class ClipboardSettingsViewModel;

struct ClipboardHistoryPresentation {
  // A pin or unpin shown ahead of the service.
  struct PendingChange {
    ClipboardHistoryEntry entry;  // as it was when the change began
    std::string targetId;         // the id the entry carries once the change is applied
    std::uint64_t token = 0;
    std::function<void(bool)> completion;
    bool awaitingSnapshot = false;  // accepted; settled by a later snapshot with a fresh pin list
    std::uint64_t receiptSequence = 0;
    // Whether `snapshot` shows the change applied (history and data sync on, and the pinned
    // entry present for a pin or gone for an unpin).
    bool succeeded(const ClipboardHistorySnapshot& snapshot) const;
  };

  ClipboardHistorySnapshot current;
  bool hasSnapshot = false;
  // The first read failed and nothing has been accepted since.
  bool loadFailed = false;
  std::function<void()> listener;
  std::uint64_t changeCount = 0;
  // Lets a page made again reuse the live view model.
  std::weak_ptr<ClipboardSettingsViewModel> viewModel;
  // The switch value the user chose last, and whether its write is still under way.
  bool desiredEnabled = false;
  bool policyWritePending = false;
  std::optional<ClipboardHistorySnapshot> policyBaseline;
  bool policyUnconfirmed = false;
  bool policyRequestSuperseded = false;
  // Bumped when the runtime that made the presentation goes away.
  std::uint64_t epoch = 0;
  std::function<void()> detachHook;
  std::vector<PendingChange> pendingChanges;

  // Moves to a newer account generation: the picture empties and the listener hears it.
  void invalidate(std::uint64_t generation);
  // Merges a result of the clipboard-history service; stale results are ignored.
  void update(const ClipboardHistorySnapshot& incoming);
  // `current` with the pending changes overlaid (only while history is on).
  ClipboardHistorySnapshot snapshot() const;
  // The entry as the service knows it: the one a pending change began from, else `entry`.
  ClipboardHistoryEntry currentEntry(const ClipboardHistoryEntry& entry) const;
  std::uint64_t addPendingChange(const ClipboardHistoryEntry& entry, std::string targetId,
                                 std::function<void(bool)> completion);
  bool hasPendingChange(const ClipboardHistoryEntry& entry) const;
  // Settles an unconfirmed switch write once an authoritative snapshot shows its result.
  bool confirmPolicyWrite();
  // The runtime is going away: the switch state is dropped and the detach hook runs once.
  void detach();
  // True while an unconfirmed switch change turns history off.
  bool switchOffPending() const noexcept { return policyWritePending && !desiredEnabled; }
};

}  // namespace murmurquill
