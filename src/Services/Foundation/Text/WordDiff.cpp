/*
 * Computes a word diff by trimming the tokens both texts share at the start and end, then aligning
 * what remains with a longest-common-subsequence table. A walk through the table collects removed
 * and inserted tokens until a common token closes the changed place. Segments are all added
 * through appendDiffSegment, which joins neighbours of one kind.
 */
#include "Services/Foundation/Text/WordDiff.h"

#include "Services/Foundation/Text/DiffTokens.h"
#include "Services/Foundation/Text/UnicodeText.h"

#include <algorithm>

namespace murmurquill {
namespace {

// Above this many code units in the two differing middles together, the change is reported as one
// replacement instead of being aligned token by token.
constexpr std::size_t kMaxAlignedUnits = 4000;

bool hasVisibleUnit(std::u16string_view text) {
  // Units are tested singly; a surrogate half is not white space, so an emoji counts as visible.
  return std::any_of(text.begin(), text.end(), [](char16_t unit) { return !isUnicodeWhiteSpace(unit); });
}

}  // namespace

void appendDiffSegment(std::vector<WordDiffSegment>& segments, WordDiffKind kind, std::u16string_view text) {
  if (text.empty()) return;
  if (!segments.empty() && segments.back().kind == kind) {
    segments.back().text.append(text);
    return;
  }
  segments.push_back(WordDiffSegment{kind, std::u16string(text)});
}

void flushPendingChange(std::u16string& removed, std::u16string& inserted, WordDiff& result) {
  // With both texts empty this counts nothing and appends nothing, so callers may flush before
  // each common token without checking.
  if (hasVisibleUnit(removed) || hasVisibleUnit(inserted)) ++result.changeCount;
  appendDiffSegment(result.segments, WordDiffKind::deleted, removed);
  appendDiffSegment(result.segments, WordDiffKind::inserted, inserted);
  removed.clear();
  inserted.clear();
}

WordDiff diffWords(std::u16string before, std::u16string after) {
  WordDiff result;
  result.before = std::move(before);
  result.after = std::move(after);
  if (result.before == result.after) {
    appendDiffSegment(result.segments, WordDiffKind::unchanged, result.before);
    return result;
  }

  // These views refer to the strings inside `result`, since the parameters have been moved from;
  // those strings must stay unchanged while the views are in use.
  const std::u16string_view first = result.before;
  const std::u16string_view second = result.after;
  const auto a = splitDiffTokens(first);
  const auto b = splitDiffTokens(second);

  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t endA = a.size();
  std::size_t endB = b.size();
  // Stopping at `prefix` keeps a token from being matched twice: for "a a" against "a", the single
  // "a" is already taken by the prefix.
  while (endA > prefix && endB > prefix && a[endA - 1] == b[endB - 1]) {
    --endA;
    --endB;
  }
  const std::size_t n = endA - prefix;
  const std::size_t m = endB - prefix;

  std::size_t middleUnits = 0;
  for (std::size_t k = prefix; k < endA; ++k) middleUnits += a[k].size();
  for (std::size_t k = prefix; k < endB; ++k) middleUnits += b[k].size();
  if (middleUnits > kMaxAlignedUnits || (!first.empty() && a.empty()) || (!second.empty() && b.empty())) {
    appendDiffSegment(result.segments, WordDiffKind::deleted, first);
    appendDiffSegment(result.segments, WordDiffKind::inserted, second);
    result.changeCount = 1;
    return result;
  }

  // Longest common subsequence lengths of the middles' suffixes; at most 2000 tokens a side fit
  // 16-bit entries because every token holds at least one unit.
  const std::size_t width = m + 1;
  // The extra last row and column stay 0 and stand for an exhausted side. Filling runs backwards
  // because an entry reads the ones below and to the right.
  std::vector<std::uint16_t> table((n + 1) * width, 0);
  const auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return table[i * width + j]; };
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      at(i, j) = a[prefix + i] == b[prefix + j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1)
                                                : std::max(at(i + 1, j), at(i, j + 1));
    }
  }

  for (std::size_t k = 0; k < prefix; ++k) appendDiffSegment(result.segments, WordDiffKind::unchanged, a[k]);

  std::u16string removed;
  std::u16string inserted;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
      flushPendingChange(removed, inserted, result);
      appendDiffSegment(result.segments, WordDiffKind::unchanged, a[prefix + i]);
      ++i;
      ++j;
    } else if (i < n && (j == m || at(i + 1, j) >= at(i, j + 1))) {
      // A tie favours deletion, so "a b c" against "c b a" first removes "a", then inserts "c".
      // The `j == m` test comes first because `at(i, j + 1)` would then lie outside the row.
      removed.append(a[prefix + i]);
      ++i;
    } else {
      inserted.append(b[prefix + j]);
      ++j;
    }
  }
  // Writes a change that reaches the end of the middle, before the common tail is added.
  flushPendingChange(removed, inserted, result);
  for (std::size_t k = endA; k < a.size(); ++k) appendDiffSegment(result.segments, WordDiffKind::unchanged, a[k]);

  // A change of white space alone was not counted by the flush, yet differing texts must not
  // report 0.
  result.changeCount = std::max<std::int64_t>(result.changeCount, 1);
  return result;
}

}  // namespace murmurquill
