#pragma once
// Frames and readings for the ownership tests, written as texts with one owner per unit.

#include <initializer_list>
#include <string>
#include <vector>

#include "Services/Pairs/Capture/PairOwnership.h"

namespace murmurquill::pairs::testing {

inline PairOwnershipEntry entryOf(std::string pairId, PairOwnershipState state) {
  return PairOwnershipEntry{std::move(pairId), 0, state, false};
}

inline PairOwnershipFrame frameOf(std::u16string text, const OwnerMap& owners,
                                  std::vector<PairOwnershipEntry> entries) {
  PairOwnershipFrame frame;
  frame.text = std::move(text);
  frame.runs = buildOwnerRuns(owners);
  frame.entries = std::move(entries);
  frame.completeRead = true;
  return frame;
}

// One owner repeated over a count of units, for writing owner maps by pieces.
struct OwnerPiece {
  std::int64_t owner;
  std::size_t count;
};

inline OwnerMap ownersOf(std::initializer_list<OwnerPiece> pieces) {
  OwnerMap map;
  for (const auto& piece : pieces) map.insert(map.end(), piece.count, piece.owner);
  return map;
}

inline FieldReading readingOf(std::u16string text, std::uint64_t sequence, std::int64_t startMs, bool complete = true) {
  FieldReading reading;
  reading.text = std::move(text);
  reading.sequence = sequence;
  reading.startMs = startMs;
  reading.endMs = startMs + 5;
  reading.completeRead = complete;
  if (!complete) reading.windowOffset = 0;
  return reading;
}

inline std::u16string loneSurrogateText(std::u16string_view before, std::u16string_view after) {
  std::u16string text(before);
  text.push_back(char16_t(0xD800));
  text += after;
  return text;
}

}  // namespace murmurquill::pairs::testing
