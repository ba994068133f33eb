#include "Services/Pairs/Capture/PairTextCapture.h"

#include <algorithm>

#include "Services/Foundation/Text/UnicodeText.h"

namespace murmurquill::pairs {
namespace {

constexpr std::uint64_t maxMatchCells = 2000000;
constexpr double minimumMatchRatio = 0.6;

FieldTextCapture makeCapture(const FieldTextSnapshot& s, std::string scope, TextSpan range, bool ambiguous) {
  FieldTextCapture capture;
  capture.scope = std::move(scope);
  capture.text = extractExcludingSpans(s.fieldText, range, s.foreignSpans);
  capture.range = range;
  capture.anchorAmbiguous = ambiguous;
  return capture;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::optional<FieldTextCapture> anchorByContext(const FieldTextSnapshot& s) {
  const auto& pre = *s.pre_context;
  const auto& post = *s.post_context;
  auto candidates = contextCandidates(pre, post, s.fieldText);
  bool trimmed = false;
  if (candidates.empty()) {
    bool found = false;
    for (const auto c1 : halvingLengths(pre.size())) {
      for (const auto c2 : halvingLengths(post.size())) {
        const auto shortPre = graphemeSlice(pre, pre.size() - c1, pre.size());
        const auto shortPost = graphemeSlice(post, 0, c2);
        auto attempt = contextCandidates(shortPre, shortPost, s.fieldText);
        if (attempt.size() == 1) {
          candidates = std::move(attempt);
          found = true;
          break;
        }
      }
      if (found) break;
    }
    if (!found) return std::nullopt;
    trimmed = true;
  }
  const std::uint64_t caret = s.caret.value_or(0);
  const TextSpan* best = &candidates.front();
  for (const auto& candidate : candidates) {
    if (distance(candidate.start, caret) < distance(best->start, caret)) best = &candidate;
  }
  auto capture = makeCapture(s, "context", *best, candidates.size() > 1);
  capture.contextTrimmed = trimmed;
  return capture;
}

bool isBoundaryUnit(char16_t u) {
  return (u >= 0xD800 && u <= 0xDFFF) || isUnicodeWhiteSpace(u) || u == 0x200B || (u >= 0x3040 && u <= 0x30FF) ||
         (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xAC00 && u <= 0xD7AF);
}

FieldTextCapture matchContent(const FieldTextSnapshot& s) {
  // The visible text: the field without the other dictations' spans, and where each unit came from.
  auto spans = s.foreignSpans;
  std::sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
  const std::uint64_t length = s.fieldText.size();
  std::u16string visible;
  std::vector<std::uint64_t> offsets;
  std::uint64_t cursor = 0;
  auto copy = [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t i = from; i < to; ++i) {
      visible.push_back(s.fieldText[i]);
      offsets.push_back(i);
    }
  };
  for (const auto& span : spans) {
    copy(cursor, std::min(std::max(cursor, span.start), length));
    cursor = std::max(cursor, std::min(span.end(), length));
  }
  copy(cursor, length);

  FieldTextCapture none;
  const auto a = tokenizePairText(s.t0);
  const auto b = tokenizePairText(visible);
  if (a.empty() || b.empty()) {
    none.matchRatio = 0.0;
    return none;
  }
  if (a.size() > maxMatchCells / b.size()) return none;

  // Longest common subsequence of the token texts, filled from the end.
  const std::size_t rows = a.size() + 1;
  const std::size_t cols = b.size() + 1;
  std::vector<std::uint32_t> cell(rows * cols, 0);
  auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return cell[i * cols + j]; };
  for (std::size_t i = a.size(); i-- > 0;) {
    for (std::size_t j = b.size(); j-- > 0;) {
      at(i, j) = a[i].text == b[j].text ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }
  std::vector<std::size_t> matched;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i].text == b[j].text) {
      matched.push_back(j);
      ++i;
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;
    }
  }

  // The densest window of matched tokens no longer than one and a half times t0.
  const std::uint64_t limit = 3 * s.t0.size() / 2;
  std::size_t bestCount = 0;
  std::uint64_t windowStart = 0;
  std::uint64_t windowEnd = 0;
  std::size_t lower = 0;
  for (std::size_t k = 0; k < matched.size(); ++k) {
    const auto& token = b[matched[k]];
    const std::uint64_t end = token.start + token.length;
    while (lower < k && end - b[matched[lower]].start > limit) ++lower;
    const std::size_t count = k - lower + 1;
    if (count > bestCount) {
      bestCount = count;
      windowStart = b[matched[lower]].start;
      windowEnd = end;
    }
  }
  const double ratio = static_cast<double>(bestCount) / static_cast<double>(a.size());
  if (bestCount == 0 || ratio < minimumMatchRatio) {
    none.matchRatio = ratio;
    return none;
  }

  // Snap to word edges of the visible text.
  while (windowStart > 0 && !isBoundaryUnit(visible[windowStart - 1]) && !isBoundaryUnit(visible[windowStart])) {
    --windowStart;
  }
  while (windowEnd < visible.size() && !isBoundaryUnit(visible[windowEnd]) && !isBoundaryUnit(visible[windowEnd - 1])) {
    ++windowEnd;
  }
  const std::uint64_t start = offsets[windowStart];
  const TextSpan range{start, offsets[windowEnd - 1] - start + 1};
  auto capture = makeCapture(s, "content", range, false);
  capture.matchRatio = ratio;
  return capture;
}

}  // namespace

FieldTextCapture captureFieldText(const FieldTextSnapshot& s) {
  if (s.t0.size() > maxPairTextUnits || s.fieldText.size() > maxPairTextUnits || !isWellFormedUtf16(s.t0) ||
      !isWellFormedUtf16(s.fieldText)) {
    return {};
  }
  if (s.wholeField && s.completeRead) return makeCapture(s, "whole_field", {0, s.fieldText.size()}, false);
  if (!s.wholeField && s.completeRead && decodeReadbackText(s.fieldText).empty()) {
    FieldTextCapture capture;
    capture.scope = "empty_field";
    capture.text = std::u16string();
    return capture;
  }
  if (s.pre_context && s.post_context && (!s.pre_context->empty() || !s.post_context->empty())) {
    if (auto capture = anchorByContext(s)) return std::move(*capture);
  }
  return matchContent(s);
}

std::u16string captureT1Window(std::u16string_view text, std::optional<std::uint64_t> caret, std::uint64_t t0Length) {
  const std::uint64_t w = std::clamp<std::uint64_t>(3 * t0Length, 200, 2000);
  if (w >= text.size()) return std::u16string(text);
  const std::uint64_t c = std::min<std::uint64_t>(caret.value_or(text.size()), text.size());
  std::uint64_t start = c > w / 2 ? c - w / 2 : 0;
  start = std::min<std::uint64_t>(start, text.size() - w);
  return graphemeSlice(text, start, start + w);
}

FieldTextCapture classifyPairOutcome(PairRecord& pair, FieldTextSnapshot snapshot) {
  snapshot.t0 = pair.t0.value_or(std::u16string());
  auto capture = captureFieldText(snapshot);
  pair.anchor_method = capture.scope;
  pair.anchor_ambiguous = capture.anchorAmbiguous;
  pair.context_trimmed = capture.contextTrimmed;
  pair.match_ratio = capture.matchRatio;
  pair.t1 = capture.text;
  pair.t1_len.reset();
  pair.word_count_t1.reset();
  pair.char_distance.reset();
  pair.t1_window.reset();
  if (pair.t1) {
    const auto& t1 = *pair.t1;
    pair.t1_len = t1.size();
    pair.word_count_t1 = tokenizePairText(t1).size();
    pair.char_distance = pairCharDistance(snapshot.t0, t1);
    const auto canonicalT1 = decodeReadbackText(t1);
    if (canonicalT1.empty()) {
      pair.outcome = "discarded";
      const auto rest =
          extractExcludingSpans(snapshot.fieldText, {0, snapshot.fieldText.size()}, snapshot.foreignSpans);
      pair.t0_found_elsewhere = !snapshot.t0.empty() && rest.find(snapshot.t0) != std::u16string::npos;
    } else {
      pair.outcome = canonicalT1 == decodeReadbackText(snapshot.t0) ? "accepted" : "edited";
    }
  } else {
    pair.outcome = "unanchored";
    pair.t1_window = captureT1Window(snapshot.fieldText, snapshot.caret, snapshot.t0.size());
  }
  return capture;
}

bool applyEditToT0(PairRecord& pair, std::u16string_view replaced, std::u16string_view replacement) {
  pair.edit_mode_used = true;
  if (!pair.t0) return false;
  const auto occurrence = findUniqueOccurrence(*pair.t0, replaced);
  if (!occurrence) return false;
  if (!pair.t0_initial) pair.t0_initial = pair.t0;
  const std::uint64_t oldLength = pair.t0->size();
  pair.t0->replace(occurrence->start, occurrence->length, replacement);
  pair.t0_len = pair.t0->size();
  pair.word_count_t0 = tokenizePairText(*pair.t0).size();
  pair.t0_auto_suffix_len = std::min(pair.t0_auto_suffix_len, oldLength - occurrence->start - occurrence->length);
  ++pair.baseline_revision;
  return true;
}

}  // namespace murmurquill::pairs
