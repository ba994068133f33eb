#include "Services/Pairs/Capture/PairOwnershipOutcome.h"

#include <algorithm>

#include "Services/Pairs/Capture/PairOwnership.h"
#include "Services/Pairs/Capture/PairTextCapture.h"

namespace murmurquill::pairs {
namespace {

// The entry number (1-based) of the pair in the frame, when its revision is the pair's.
std::optional<std::int64_t> matchingEntry(const PairOwnershipFrame& frame, const PairRecord& pair) {
  const auto found = std::find_if(frame.entries.begin(), frame.entries.end(),
                                  [&](const auto& entry) { return entry.pairId == pair.pair_id; });
  if (found == frame.entries.end() || found->baselineRevision != pair.baseline_revision) return std::nullopt;
  return static_cast<std::int64_t>(found - frame.entries.begin()) + 1;
}

std::u16string ownedText(const PairOwnershipFrame& frame, std::int64_t owner) {
  std::u16string text;
  for (const auto& run : frame.runs) {
    if (run.owner == owner) text.append(frame.text, run.start, run.length);
  }
  return text;
}

}  // namespace

bool frameMatchesReading(const FieldReading& reading) {
  const auto& frame = reading.ownershipFrame;
  return frame && frame->sequence == reading.sequence && frame->startMs == reading.startMs &&
         frame->endMs == reading.endMs && frame->elementIdentity == reading.elementIdentity &&
         frame->text == reading.text && frame->completeRead == reading.completeRead &&
         frame->windowOffset == reading.windowOffset;
}

void applyOwnershipOutcome(PairRecord& pair, const FieldReading& reading) {
  pair.ownership_state.reset();
  pair.t1.reset();
  pair.t1_len.reset();
  pair.word_count_t1.reset();
  pair.char_distance.reset();
  pair.t1_window.reset();
  pair.match_ratio.reset();
  pair.t0_found_elsewhere.reset();
  pair.context_trimmed = false;
  pair.anchor_ambiguous = false;
  pair.anchor_method = "none";
  pair.outcome = "unanchored";
  if (!frameMatchesReading(reading)) return;
  const auto& frame = *reading.ownershipFrame;
  const auto owner = matchingEntry(frame, pair);
  if (!owner) return;
  const auto state = frame.entries[static_cast<std::size_t>(*owner - 1)].state;
  pair.ownership_state = std::string(ownershipStateName(state));
  std::u16string t1;
  if (frame.completeRead && frame.entries.size() == 1 && frame.soleOwner == pair.pair_id) {
    t1 = frame.text;
  } else if (state == PairOwnershipState::tracking || state == PairOwnershipState::deletedConfirmed) {
    t1 = ownedText(frame, *owner);
  } else {
    pair.anchor_ambiguous = state == PairOwnershipState::uncertain;
    pair.t1_window = captureT1Window(frame.text, std::nullopt, pair.t0 ? pair.t0->size() : 0);
    return;
  }
  const std::u16string t0 = pair.t0.value_or(u"");
  pair.anchor_method = "tracked";
  pair.t1_len = t1.size();
  pair.word_count_t1 = pairTokenTexts(t1).size();
  pair.char_distance = pairCharDistance(t0, t1);
  const auto canonicalT1 = canonicalFormOf(t1);
  if (canonicalT1 && canonicalT1->empty()) {
    pair.outcome = "discarded";
  } else {
    pair.outcome = canonicallyEqual(t1, t0) ? "accepted" : "edited";
  }
  pair.t1 = std::move(t1);
  if (pair.outcome != "discarded") return;
  const bool elsewhere = !t0.empty() && std::any_of(frame.runs.begin(), frame.runs.end(), [&](const auto& run) {
    return run.owner == noOwner &&
           std::u16string_view(frame.text).substr(run.start, run.length).find(t0) != std::u16string_view::npos;
  });
  if (elsewhere) {
    pair.t0_found_elsewhere = true;
  } else if (frame.completeRead && std::none_of(frame.runs.begin(), frame.runs.end(),
                                                [](const auto& run) { return run.owner == unknownOwner; })) {
    pair.t0_found_elsewhere = false;
  }
}

void finishOwnershipOutcome(PairRecord& pair, const FieldReading& reading, std::vector<TextSpan>& claimed,
                            std::optional<std::uint64_t> anchor, bool wholeFieldMark) {
  applyOwnershipOutcome(pair, reading);
  const auto& frame = reading.ownershipFrame;
  if (frame) {
    const auto owner = frameMatchesReading(reading) ? matchingEntry(*frame, pair) : std::nullopt;
    if (!owner) return;
    if (pair.t1) {
      for (const auto& run : frame->runs) {
        if (run.owner == *owner) claimed.push_back({run.start, run.length});
      }
      return;
    }
  }
  std::vector<TextSpan> foreign = claimed;
  if (frame) {
    for (const auto& run : frame->runs) {
      if (run.owner < 1 || static_cast<std::size_t>(run.owner) > frame->entries.size()) continue;
      const auto& entry = frame->entries[static_cast<std::size_t>(run.owner - 1)];
      if (entry.state == PairOwnershipState::tracking && entry.pairId != pair.pair_id) {
        foreign.push_back({run.start, run.length});
      }
    }
  }
  if (anchor && !reading.completeRead) {
    if (reading.windowOffset && *reading.windowOffset <= *anchor) {
      *anchor -= *reading.windowOffset;
    } else {
      anchor.reset();
    }
  }
  FieldTextSnapshot snapshot;
  snapshot.t0 = pair.t0.value_or(u"");
  snapshot.pre_context = pair.pre_context;
  snapshot.post_context = pair.post_context;
  snapshot.wholeField = wholeFieldMark || pair.field_empty_at_insert.value_or(false);
  snapshot.completeRead = reading.completeRead;
  snapshot.caret = anchor;
  snapshot.fieldText = reading.text;
  snapshot.foreignSpans = std::move(foreign);
  const auto capture = classifyPairOutcome(pair, std::move(snapshot));
  if (capture.range) claimed.push_back(*capture.range);
}

}  // namespace murmurquill::pairs
