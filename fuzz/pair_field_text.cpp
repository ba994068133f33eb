// The text another application's field holds, as pair capture reads it to decide what became of a
// dictated text: the field text, t0 and the two contexts, separated by zero units (FuzzText's
// decoding, so lone surrogates and every other unit are reachable). Each input runs the capture of
// t1, the outcome of a pair, the window of an unanchored pair, and the close tracker over readings
// of the text.
//
// Besides memory and undefined-behaviour faults, a finding is: an exception from the capture or
// the outcome other than the primitives' refusal of ill-formed text; a range outside
// the field text, or a captured text other than the range's text; a match ratio outside 0 to 1; a
// scope outside the five names; an outcome outside the four; a kept window longer than the field.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzText.h"
#include "Services/Pairs/Capture/FieldCloseTracker.h"
#include "Services/Pairs/Capture/PairTextCapture.h"

namespace {

[[noreturn]] void finding(const char* what) {
  std::fprintf(stderr, "pair_field_text: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace murmurquill::pairs;
  const std::u16string all = murmurquill::fuzz::unitsFromBytes(data, size);
  auto parts = murmurquill::fuzz::unitPartsFromBytes(data, size, 4);
  parts.resize(4);
  FieldTextSnapshot snapshot;
  snapshot.fieldText = parts[0];
  snapshot.t0 = parts[1];
  if (!parts[2].empty() || !parts[3].empty()) {
    snapshot.pre_context = parts[2];
    snapshot.post_context = parts[3];
  }
  snapshot.completeRead = size % 2 == 0;
  snapshot.wholeField = size % 3 == 0;
  snapshot.caret = size % 5 == 0 ? std::nullopt : std::optional<std::uint64_t>(size * 7 % (all.size() + 1));
  if (snapshot.fieldText.size() > 4) snapshot.foreignSpans = {{1, 2}, {snapshot.fieldText.size() - 1, 5}};

  FieldTextCapture capture;
  PairRecord pair;
  pair.t0 = snapshot.t0;
  try {
    capture = captureFieldText(snapshot);
    classifyPairOutcome(pair, snapshot);
  } catch (const std::invalid_argument&) {
    // A context or a foreign span that splits a surrogate pair reaches the primitives, which refuse
    // it as documented; the caller decides.
    return 0;
  } catch (...) {
    finding("capture or outcome threw something else");
  }
  const std::string& scope = capture.scope;
  if (scope != "whole_field" && scope != "empty_field" && scope != "context" && scope != "content" && scope != "none") {
    finding("scope outside its names");
  }
  if (capture.range) {
    if (capture.range->end() > snapshot.fieldText.size()) finding("range outside the field");
    if (capture.text != extractExcludingSpans(snapshot.fieldText, *capture.range, snapshot.foreignSpans)) {
      finding("text is not the range's text");
    }
  }
  if (capture.matchRatio && !(*capture.matchRatio >= 0.0 && *capture.matchRatio <= 1.0)) finding("ratio");
  const std::string& outcome = pair.outcome;
  if (outcome != "accepted" && outcome != "edited" && outcome != "discarded" && outcome != "unanchored") {
    finding("outcome outside its names");
  }
  if (pair.t1_window && pair.t1_window->size() > snapshot.fieldText.size()) finding("window longer than the field");

  FieldCloseTracker tracker;
  tracker.setFieldRole(size % 2 == 0 ? "chat" : "document");
  tracker.setOpenT0Texts({snapshot.t0});
  std::int64_t time = 0;
  std::uint64_t sequence = 0;
  for (const auto& text : parts) {
    FieldReading reading;
    reading.text = text;
    reading.status = text.empty() ? 1 : 0;
    reading.sequence = ++sequence;
    reading.startMs = time;
    reading.endMs = time + 30;
    reading.completeRead = true;
    try {
      tracker.handleFieldRead(FieldRead{FieldReadKind::readFinished, reading.endMs, PairKeyKind::other, reading, {}});
      tracker.handleFieldRead(
          FieldRead{FieldReadKind::keyPress, time + 40, static_cast<PairKeyKind>(text.size() % 8), std::nullopt, {}});
    } catch (const std::invalid_argument&) {
      // An ill-formed reading: the coordinator marks such readings "invalid_text" before they
      // reach the tracker.
    }
    time += 250;
  }
  return 0;
}
