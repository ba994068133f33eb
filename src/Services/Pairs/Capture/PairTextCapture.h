#pragma once
// Which stretch of a field's text is the final form of a dictated text (t1), how it was anchored,
// how far it drifted from t0, and the outcome of the pair: "accepted", "edited", "discarded" or
// "unanchored". Also the window kept for an unanchored pair, and a voice edit applied to t0. Pure
// functions over the pair record; positions and lengths are UTF-16 units.
//
// `captureFieldText` and `classifyPairOutcome` throw only what the pair text primitives throw
// (for example without ICU); texts over 20,000 units or ill-formed give scope "none" instead.

#include <optional>
#include <string>
#include <vector>

#include "Services/Pairs/Capture/PairRecord.h"
#include "Services/Pairs/Capture/PairText.h"

namespace murmurquill::pairs {

struct FieldTextSnapshot {
  std::u16string t0;
  std::optional<std::u16string> pre_context;
  std::optional<std::u16string> post_context;
  bool wholeField = false;    // the dictated text was the field's only content
  bool completeRead = false;  // fieldText is the field's whole content
  std::optional<std::uint64_t> caret;
  std::u16string fieldText;
  std::vector<TextSpan> foreignSpans;  // other tracked dictations; never part of t1
};

struct FieldTextCapture {
  std::string scope = "none";  // "whole_field", "empty_field", "context", "content" or "none"
  std::optional<std::u16string> text;
  std::optional<TextSpan> range;
  bool anchorAmbiguous = false;
  bool contextTrimmed = false;
  std::optional<double> matchRatio;
};

inline constexpr std::size_t maxPairTextUnits = 20000;

FieldTextCapture captureFieldText(const FieldTextSnapshot& snapshot);
FieldTextCapture classifyPairOutcome(PairRecord& pair, FieldTextSnapshot snapshot);
std::u16string captureT1Window(std::u16string_view text, std::optional<std::uint64_t> caret, std::uint64_t t0Length);
bool applyEditToT0(PairRecord& pair, std::u16string_view replaced, std::u16string_view replacement);

}  // namespace murmurquill::pairs
