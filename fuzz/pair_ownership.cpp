// Readings of another application's field as ownership tracking follows them after a dictation:
// the input's units (FuzzText's decoding, so lone surrogates and every other unit are reachable),
// split at zero units, give the dictated text and then the texts of successive readings; the
// units' values also choose key presses, windowed or complete reads, a voice edit and the removal
// of a pair between readings.
//
// Besides memory and undefined-behaviour faults, a finding is: any exception (bad readings give no
// frame, never an error); a frame whose runs do not cover its text in order, or name an owner
// outside -1 … its entries; a frame whose entries are not the tracker's insertions.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzText.h"
#include "Services/Pairs/Capture/PairOwnershipTracker.h"

namespace {

[[noreturn]] void ownershipFinding(const char* what) {
  std::fprintf(stderr, "pair_ownership: %s\n", what);
  std::abort();
}

void checkFrame(const murmurquill::pairs::PairOwnershipTracker& tracker) {
  const auto frame = tracker.currentFrame();
  if (!frame) return;
  std::uint64_t next = 0;
  for (const auto& run : frame->runs) {
    if (run.start != next || run.length == 0) ownershipFinding("runs do not cover the text in order");
    if (run.owner < -1 || run.owner > static_cast<std::int64_t>(frame->entries.size())) {
      ownershipFinding("owner outside the entries");
    }
    next = run.start + run.length;
  }
  if (next != frame->text.size()) ownershipFinding("runs do not end with the text");
  if (frame->runs.size() > murmurquill::pairs::maxOwnerRuns) ownershipFinding("too many runs");
  const auto& insertions = tracker.insertions();
  if (frame->entries.size() > insertions.size()) ownershipFinding("more entries than insertions");
  for (std::size_t i = 0; i < frame->entries.size(); ++i) {
    if (frame->entries[i].pairId != insertions[i].pairId) ownershipFinding("entries out of order");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill::pairs;
  const auto parts = murmurquill::fuzz::unitPartsFromBytes(data, size, 12);
  try {
    PairOwnershipTracker tracker;
    TrackedInsertion first;
    first.pairId = "first";
    first.t0 = parts[0];
    first.openedMs = 5;
    first.verified = size % 2 == 0;
    first.fieldEmptyAtInsert = size % 3 == 0;
    if (parts.size() > 2) {
      first.stagedText = parts[1];
      first.stagedRange = TextSpan{size % 4, size % 3};
      first.preContext = parts[1].substr(0, parts[1].size() / 2);
    }
    tracker.registerInsertion(first);
    std::int64_t time = 10;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const auto& text = parts[i];
      const auto choice = text.empty() ? i : text.front() + i;
      if (choice % 3 == 0) tracker.noteInput(static_cast<PairKeyKind>(choice % 8), time);
      if (choice % 7 == 0) {
        TrackedInsertion later;
        later.pairId = "p" + std::to_string(i);
        later.t0 = text.substr(0, text.size() / 2 + 1);
        later.openedMs = time;
        tracker.registerInsertion(later);
      }
      if (choice % 11 == 0) tracker.prepareEdit("edit", {choice % 5, choice % 4}, text, time);
      if (choice % 13 == 0 && !tracker.insertions().empty()) tracker.removePair(tracker.insertions().front().pairId);
      if (choice % 17 == 0 && !tracker.insertions().empty()) {
        tracker.setBaselineRevision(tracker.insertions().back().pairId, choice);
      }
      FieldReading reading;
      reading.text = text;
      reading.status = static_cast<std::int32_t>(choice % 19 == 0 ? 3 : 0);
      reading.sequence = i;
      reading.startMs = time + 1;
      reading.endMs = time + 6;
      reading.completeRead = choice % 5 != 0;
      if (!reading.completeRead) reading.windowOffset = 0;
      if (choice % 2 == 0) reading.caret = TextSelection{choice % (text.size() + 2), 0};
      tracker.update(reading);
      checkFrame(tracker);
      time += 40;
    }
  } catch (...) {
    ownershipFinding("tracking threw");
  }
  return 0;
}
