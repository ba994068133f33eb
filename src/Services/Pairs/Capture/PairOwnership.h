#pragma once
// Which dictation owns each UTF-16 unit of a watched field's text. A `PairOwnershipFrame` is one
// reading of the field with the owner of every unit (as runs) and the state of every tracked pair;
// frames are immutable once published and shared between the tracker, the readings that keep
// them and the undo history. Also the pure pieces the tracker is built from: owner maps, owner
// candidates, the transfer of owners from one reading to the next and the location of a dictated
// text in a reading. Positions and lengths are UTF-16 units; times steady milliseconds.
//
// Canonical comparisons (`decodeReadbackText`) of slices that are not well formed UTF-16 count as
// "not equal" here, so a lone surrogate in a reading never throws out of tracking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Pairs/Capture/FieldObservation.h"
#include "Services/Pairs/Capture/PairText.h"

namespace murmurquill::pairs {

inline constexpr std::size_t maxOwnershipTextUnits = 20000;
inline constexpr std::uint64_t maxOwnershipBudgetUnits = 80000;
inline constexpr std::size_t maxOwnerRuns = 4096;
inline constexpr std::size_t maxTrackedInsertions = 64;
inline constexpr std::size_t maxAwaitingInsertions = 8;
inline constexpr std::size_t maxUndoFrames = 8;
inline constexpr std::size_t maxContextUnits = 256;
inline constexpr std::uint64_t maxAlignmentCells = 2000000;
inline constexpr std::int64_t evidenceCarryMs = 500;
inline constexpr int maxNeighbourCandidates = 8;

// Owner values: k >= 1 the frame's k-th entry, 0 no pair, -1 unknown.
inline constexpr std::int64_t noOwner = 0;
inline constexpr std::int64_t unknownOwner = -1;
using OwnerMap = std::vector<std::int64_t>;

enum class PairOwnershipState : std::int32_t {
  awaitingEvidence = 0,
  tracking = 1,
  uncertain = 2,
  deletedConfirmed = 3,
};
std::string_view ownershipStateName(PairOwnershipState state);

struct PairOwnershipRun {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  std::int64_t owner = 0;
  friend bool operator==(const PairOwnershipRun&, const PairOwnershipRun&) = default;
};

struct PairOwnershipEntry {
  std::string pairId;
  std::uint64_t baselineRevision = 0;
  PairOwnershipState state = PairOwnershipState::awaitingEvidence;
  bool cleared = false;  // the pair owned the whole field and the field has just become empty
  friend bool operator==(const PairOwnershipEntry&, const PairOwnershipEntry&) = default;
};

struct PairOwnershipFrame {
  std::u16string text;
  std::vector<PairOwnershipRun> runs;
  std::vector<PairOwnershipEntry> entries;
  std::uint64_t sequence = 0;
  std::int64_t startMs = 0;
  std::int64_t endMs = 0;
  std::optional<std::uint64_t> windowOffset;
  bool completeRead = false;
  std::string elementIdentity;
  std::optional<TextSelection> caret;
  std::optional<std::string> soleOwner;
};

struct TrackedInsertion {
  std::string pairId;
  std::u16string t0;
  std::optional<std::u16string> stagedText;
  std::optional<std::u16string> preContext;
  std::optional<std::u16string> postContext;
  std::optional<bool> fieldEmptyAtInsert;
  std::int64_t openedMs = 0;
  std::uint64_t baselineRevision = 0;
  bool verified = false;
  std::optional<std::int64_t> insertionStartMs;
  std::optional<TextSpan> stagedRange;
  std::optional<std::int64_t> supersededAtMs;
};

struct PairOwnershipCounters {
  std::uint64_t updates = 0;
  std::uint64_t gaps = 0;
  std::uint64_t ambiguousFrames = 0;
  std::uint64_t budgetFailures = 0;
  std::int64_t lastUpdateMicros = 0;
};

// The owners seen for a piece of text.
class OwnerCandidates {
 public:
  void add(std::int64_t owner);
  // -1 on conflict or unknown, 0 when no pair was seen, else the single entry number.
  std::int64_t resolve() const;
  bool sawUnknown() const { return unknown_; }
  bool sawNone() const { return none_; }
  std::uint64_t bits() const { return bits_; }
  // Entry numbers of the pairs seen, ascending.
  std::vector<std::int64_t> pairs() const;

 private:
  std::uint64_t bits_ = 0;
  bool none_ = false;
  bool unknown_ = false;
};

OwnerMap ownerMap(const PairOwnershipFrame& frame);
std::vector<PairOwnershipRun> buildOwnerRuns(const OwnerMap& map);
void spliceOwnerMap(OwnerMap& map, std::size_t start, std::size_t length, std::size_t count, std::int64_t owner);
void markUncertain(PairOwnershipFrame& frame, std::int64_t owner);

// The canonical form, or nothing for a text that is not well formed.
std::optional<std::u16string> canonicalFormOf(std::u16string_view text);
// Equal canonical forms; false when either text is not well formed.
bool canonicallyEqual(std::u16string_view a, std::u16string_view b);

// Fills `m` with one owner per unit of `f.text`, carrying the owners of `c` over; may mark entries
// of `f` uncertain and count a budget failure (an alignment above `maxAlignmentCells`).
void transferOwnership(const PairOwnershipFrame& c, PairOwnershipFrame& f, OwnerMap& m, bool continuityLost,
                       PairOwnershipCounters& counters);

struct InsertionLocation {
  std::uint64_t start = 0;
  std::uint64_t newLength = 0;
  std::uint64_t baseLength = 0;
  friend bool operator==(const InsertionLocation&, const InsertionLocation&) = default;
};

// Where t0 lies in the reading, as the base with [start, start + baseLength) replaced by
// newLength units of the dictation; nothing unless the answer is unique.
std::optional<InsertionLocation> locateInsertion(const TrackedInsertion& insertion, std::u16string_view base,
                                                 const FieldReading& reading);
std::optional<TextSpan> locateByNeighbours(const TrackedInsertion& insertion, const FieldReading& reading);
std::optional<TextSpan> locateInsertedNeedle(std::u16string_view oldText, std::u16string_view newText,
                                             std::u16string_view needle);
bool isBlankFieldFilledBy(std::u16string_view base, std::u16string_view text, std::u16string_view t0);

}  // namespace murmurquill::pairs
