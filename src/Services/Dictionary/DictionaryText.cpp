/*
 * Builds the before/after excerpt of a learned entry and holds the trimming, lower-casing and
 * searching helpers. `learnedEvidence` wraps `evidenceOf`, which reads the stored JSON, strips
 * what both texts share at their start and end, and takes the middle as the change. When a heard
 * form is stored, it then narrows the change to the places where the learned value stands. All
 * positions are UTF-16 units of the trimmed corrected text or of a lower-cased copy of equal
 * length, so indices can pass between the two. Nothing is shared between calls.
 */
#include "Services/Dictionary/DictionaryText.h"

#include <cstdint>
#include <cwctype>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/core/TextCase.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

// Other letters do not count, so there is a boundary between two kanji and also between "é" and
// "t".
bool isAsciiWordUnit(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9');
}

// Only ASCII letters and digits join into words, and a low surrogate never starts one.
bool isWordBoundary(std::u16string_view text, std::size_t i) {
  // Both ends of the text are boundaries; returning here also keeps the two index reads below in
  // range.
  if (i == 0 || i >= text.size()) return true;
  if (isAsciiWordUnit(text[i - 1]) && isAsciiWordUnit(text[i])) return false;
  return !(text[i] >= 0xDC00 && text[i] <= 0xDFFF);
}

// Anything but a string member holding valid UTF-8 gives an empty text, so callers need to test
// only for emptiness.
std::u16string memberText(const nlohmann::json& document, const char* name) {
  if (!document.is_object()) return {};
  const auto found = document.find(name);
  if (found == document.end() || !found->is_string()) return {};
  return platform::utf8ToUtf16(found->get_ref<const std::string&>()).value_or(std::u16string{});
}

std::string memberUtf8(const nlohmann::json& document, const char* name) {
  if (!document.is_object()) return {};
  const auto found = document.find(name);
  if (found == document.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Non-overlapping occurrences of `needle` in `haystack` that touch [changeStart, changeEnd) and
// sit on word boundaries of `boundaries` (the unchanged corrected text).
std::vector<std::size_t> occurrencesInChange(std::u16string_view haystack, std::u16string_view needle,
                                             std::u16string_view boundaries, std::size_t changeStart,
                                             std::size_t changeEnd) {
  std::vector<std::size_t> kept;
  const std::size_t n = needle.size();
  std::size_t from = 0;
  // `needle` must not be empty, or `from` would stop advancing and the loop would not end;
  // `evidenceOf` returns early for an empty value.
  while (from <= haystack.size()) {
    const std::size_t i = haystack.find(needle, from);
    if (i == std::u16string_view::npos) break;
    // With a change of [4, 9) and a needle of 3 units, a match at 1 ends at 4 and is outside,
    // while one at 2 counts. When the change is empty because text was only removed, a match must
    // span that point.
    if (i + n > changeStart && i < changeEnd && isWordBoundary(boundaries, i) && isWordBoundary(boundaries, i + n)) {
      kept.push_back(i);
    }
    // A rejected match is skipped whole as well, so "aa" in "aaa" is tried only at 0.
    from = i + n;
  }
  return kept;
}

// Marks the units of `corrected` that the longest common subsequence with `original` leaves out.
std::vector<bool> changedUnits(std::u16string_view original, std::u16string_view corrected) {
  // Row and column 0 stand for empty prefixes and stay zero. `evidenceOf` caps both texts at 2000
  // units, so the table has at most 2001 × 2001 cells and each length fits in 16 bits.
  const std::size_t rows = original.size() + 1;
  const std::size_t columns = corrected.size() + 1;
  std::vector<std::uint16_t> table(rows * columns, 0);
  auto cell = [&](std::size_t j, std::size_t k) -> std::uint16_t& { return table[j * columns + k]; };
  for (std::size_t j = 1; j < rows; ++j) {
    for (std::size_t k = 1; k < columns; ++k) {
      cell(j, k) = original[j - 1] == corrected[k - 1] ? static_cast<std::uint16_t>(cell(j - 1, k - 1) + 1)
                                                       : std::max(cell(j - 1, k), cell(j, k - 1));
    }
  }
  // Starting from true leaves the units marked that remain when `original` runs out first.
  std::vector<bool> changed(corrected.size(), true);
  std::size_t j = original.size();
  std::size_t k = corrected.size();
  // Walks back from the full lengths. A tie steps back in `original`, which keeps the current
  // corrected unit available for an earlier match: for "ab" against "ba", the "a" is matched and
  // only the "b" is marked.
  while (j > 0 && k > 0) {
    if (original[j - 1] == corrected[k - 1]) {
      changed[k - 1] = false;
      --j;
      --k;
    } else if (cell(j - 1, k) < cell(j, k - 1)) {
      --k;
    } else {
      --j;
    }
  }
  return changed;
}

LearnedEvidence evidenceOf(const DictionaryEntry& entry) {
  if (entry.source != std::optional<std::string>("learned") || !entry.learnFrom) return {};
  // Malformed JSON throws here, and `learnedEvidence` turns that into the empty record.
  const nlohmann::json document = nlohmann::json::parse(*entry.learnFrom);
  LearnedEvidence evidence;
  evidence.originalText = trimWhitespace(memberText(document, "originalText"));
  evidence.correctedText = trimWhitespace(memberText(document, "correctedText"));
  evidence.heardAs = trimWhitespace(memberText(document, "heard_as"));
  evidence.dictatedAt = memberUtf8(document, "dictated_at");
  const std::u16string& original = evidence.originalText;
  const std::u16string& corrected = evidence.correctedText;
  if (original.empty() || corrected.empty() || original == corrected || original.size() > kMaxEvidenceTextLength ||
      corrected.size() > kMaxEvidenceTextLength) {
    return {};
  }

  // The shared start is cut back to a word boundary in both texts so that words are shown whole.
  // For "see cat now" and "see car now", `p` runs to 6 and returns to 4, giving "cat" and "car"
  // instead of "t" and "r".
  std::size_t p = 0;
  while (p < original.size() && p < corrected.size() && original[p] == corrected[p]) ++p;
  while (p > 0 && (!isWordBoundary(original, p) || !isWordBoundary(corrected, p))) --p;
  // The shared end may use only what the shared start left over. For "a a" and "a a a" the start
  // already takes 3 units, so `s` stays 0; an overlap would make the lengths below wrap around.
  std::size_t s = 0;
  while (s < original.size() - p && s < corrected.size() - p &&
         original[original.size() - 1 - s] == corrected[corrected.size() - 1 - s]) {
    ++s;
  }
  while (s > 0 &&
         (!isWordBoundary(original, original.size() - s) || !isWordBoundary(corrected, corrected.size() - s))) {
    --s;
  }
  const std::size_t changeEnd = corrected.size() - s;
  // At this point before + removed + after is the original text, and before + inserted + after the
  // corrected one.
  evidence.before = corrected.substr(0, p);
  evidence.removed = original.substr(p, original.size() - s - p);
  evidence.inserted = corrected.substr(p, changeEnd - p);
  evidence.after = corrected.substr(changeEnd);

  const std::u16string& value = entry.value;
  // Without a heard form that differs from the value, the plain difference stands and
  // `afterSegments` stays empty.
  if (evidence.heardAs.empty() || evidence.heardAs == value || value.empty()) return evidence;
  std::vector<std::size_t> found = occurrencesInChange(corrected, value, corrected, p, changeEnd);
  if (found.empty()) {
    // Ignoring case is tried only when the exact spelling is not found. Boundaries are still read
    // from the unlowered text.
    const std::u16string lowerCorrected = lowercaseInvariant(corrected);
    const std::u16string lowerValue = lowercaseInvariant(value);
    found = occurrencesInChange(lowerCorrected, lowerValue, corrected, p, changeEnd);
  }
  const std::size_t n = value.size();
  // Several matches are narrowed to those holding a changed unit. From "x tee y tea z tee" to "x
  // tea y tea z tea" the matches are at 2, 8 and 14, and the one at 8 is dropped because it was
  // there before.
  if (found.size() > 1) {
    const std::vector<bool> changed = changedUnits(original, corrected);
    std::vector<std::size_t> touching;
    for (std::size_t q : found) {
      for (std::size_t u = q; u < q + n && u < corrected.size(); ++u) {
        if (changed[u]) {
          touching.push_back(q);
          break;
        }
      }
    }
    // If no match holds a changed unit, the first one is used.
    if (touching.empty()) touching.push_back(found.front());
    found = std::move(touching);
  }
  if (found.empty()) return evidence;

  // The first match becomes the inserted part, cut from the corrected text so that it keeps the
  // spelling used there. The removed part is now the heard form, so the pieces need not add up to
  // the original text any more.
  const std::size_t m = found.front();
  evidence.before = corrected.substr(0, m);
  evidence.removed = evidence.heardAs;
  evidence.inserted = corrected.substr(m, n);
  evidence.after = corrected.substr(std::min(m + n, corrected.size()));
  std::size_t e = m + n;
  // Matches are ascending and do not overlap, so `q - e` cannot wrap. The segments joined together
  // equal `after`: in the example above, " y tea z " plain, then "tea" highlighted.
  for (std::size_t index = 1; index < found.size(); ++index) {
    const std::size_t q = found[index];
    if (q > e) evidence.afterSegments.push_back({corrected.substr(e, q - e), false});
    evidence.afterSegments.push_back({corrected.substr(q, n), true});
    e = q + n;
  }
  if (e < corrected.size()) evidence.afterSegments.push_back({corrected.substr(e), false});
  return evidence;
}

}  // namespace

// A text of nothing but white space ends with `begin == end` and gives an empty string.
std::u16string trimWhitespace(std::u16string_view text) {
  auto isSpace = [](char16_t unit) { return std::iswspace(static_cast<std::wint_t>(unit)) != 0; };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

std::u16string lowercaseInvariant(std::u16string_view text) {
  if (text.empty()) return {};
  auto lower = platform::lowercaseInvariant(text);
  if (!lower) throw DictionaryError::invalidArgument;
  return std::move(*lower);
}

bool containsIgnoringCase(std::u16string_view text, std::u16string_view query) {
  // Tested first, so an empty query is also found in an empty text.
  if (query.empty()) return true;
  if (text.empty()) return false;
  return platform::findIgnoringCaseAndAccents(text, query).value_or(false);
}

LearnedEvidence learnedEvidence(const DictionaryEntry& entry) noexcept {
  // The function is `noexcept`, so an exception leaving it, even a failed allocation, would end
  // the process.
  try {
    return evidenceOf(entry);
  } catch (...) {
    // Evidence is an excerpt for display: without it the entry is shown without one.
    return {};
  }
}

}  // namespace murmurquill
