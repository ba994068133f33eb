#pragma once
// Text delivery's text mutation events as the pair capture coordinator reads them: one case per
// step of a dictation (announced, inserted, dispatched, read back, settled, abandoned) or of a
// voice edit (selection captured, applied, verified), with the members each case needs. Every
// event of text delivery goes through `adaptTextMutation` and nowhere else.

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Focus/TargetRecords.h"
#include "Services/Pairs/Capture/PairText.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"

namespace murmurquill::pairs {

enum class PairMutationCase : std::int32_t {
  announced = 0,
  details = 1,
  deliveryFinished = 2,  // the paste went out; the result code says how sure delivery is
  readback = 3,
  verification = 4,  // delivery's end: its verdict on the insertion
  abandoned = 5,
  editSelection = 6,
  editApplied = 7,
  editVerified = 8,
};

// Delivery result codes: 2 delivered, 3 and 4 unconfirmed, anything else not delivered.
inline constexpr std::int32_t deliveryResultDelivered = 2;
inline bool isUnconfirmedDelivery(std::int32_t code) { return code == 3 || code == 4; }

struct PairReadback {
  std::u16string text;
  std::uint64_t offset = 0;
  bool complete = false;
  std::int64_t startNs = 0;
  std::int64_t endNs = 0;
  std::string readPath;
  std::optional<std::string> elementIdentity;
};

struct PairMutation {
  PairMutationCase kind = PairMutationCase::announced;
  SessionId sessionId;
  TargetSnapshot target;
  bool captureRequested = false;
  std::optional<DictationObservationContext> identity;
  // Details (for edits: the replacement).
  std::u16string insertedText;
  std::optional<std::u16string> preContext;
  std::optional<std::u16string> postContext;
  std::optional<bool> fieldWasEmpty;
  std::optional<std::uint64_t> anchor;
  std::optional<std::u16string> stagedText;
  std::optional<TextSpan> stagedRange;
  std::uint64_t autoSuffixLength = 0;
  // Times of the event.
  std::int64_t steadyNs = 0;
  std::int64_t systemTicks = 0;  // 100 ns since 1970
  // Delivery finished, verification and edit applied.
  std::int32_t resultCode = 0;
  bool error = false;
  std::optional<PairReadback> readback;
  std::optional<std::string> verificationStatus;
  std::optional<std::string> verificationReason;
  // Edits.
  std::u16string selectedText;
  std::optional<TextSpan> selectionRange;

  std::int64_t steadyMs() const { return steadyNs / 1000000; }
};

// Takes the event by value: the coordinator hands over the copy its work item owns, whose target
// and texts move into the mutation instead of being copied once more.
PairMutation adaptTextMutation(TextMutationEvent event);

}  // namespace murmurquill::pairs
