#pragma once
// The one shared, in-memory picture of the signed-in account's clipboard history that every
// clipboard surface shows. The clipboard-sync runtime makes one per signed-in runtime and feeds
// it every snapshot it accepts; pages read it and drive its switch state.
//
// Contract
// 1. UI thread only; no member blocks or throws on its own.
// 2. `current.generation` is the presentation's generation: results of an older generation are
//    ignored, and `invalidate` with a newer one empties the picture.
// 3. `listener` is called after every visible change; it may be empty.

#include <cstdint>
#include <functional>
#include <optional>

#include "Services/Backend/ClipboardHistory.h"

namespace murmurquill {

struct ClipboardHistoryPresentation {
  ClipboardHistorySnapshot current;
  bool hasSnapshot = false;
  // The first read failed and nothing has been accepted since.
  bool loadFailed = false;
  std::function<void()> listener;
  std::uint64_t changeCount = 0;
  // The switch value the user chose last, and whether its write is still under way.
  bool desiredEnabled = false;
  bool policyWritePending = false;
  std::optional<ClipboardHistorySnapshot> policyBaseline;
  bool policyUnconfirmed = false;
  bool policyRequestSuperseded = false;
  // Bumped when the runtime that made the presentation goes away.
  std::uint64_t epoch = 0;
  std::function<void()> detachHook;

  // Moves to a newer account generation: the picture empties and the listener hears it.
  void invalidate(std::uint64_t generation);
  // Merges a result of the clipboard-history service; stale results are ignored.
  void update(const ClipboardHistorySnapshot& incoming);
  // Settles an unconfirmed switch write once an authoritative snapshot shows its result.
  bool confirmPolicyWrite();
  // The runtime is going away: the switch state is dropped and the detach hook runs once.
  void detach();
  // True while an unconfirmed switch change turns history off.
  bool switchOffPending() const noexcept { return policyWritePending && !desiredEnabled; }
};

}  // namespace murmurquill
