#pragma once
// Word-level diff of two UTF-16 texts: the second text described as the first with some tokens
// deleted and others inserted.
//
// 1. Tokens come from `splitDiffTokens`: runs of word characters, runs of white space, and every
//    other grapheme cluster (punctuation, symbols, each CJK ideograph, kana or hangul syllable) as a
//    token of its own. Tokens compare by exact code units: case and normalisation count.
// 2. Segments alternate in kind; the unchanged and deleted segments spell `before`, the unchanged
//    and inserted ones spell `after`; no segment is empty.
// 3. `changeCount` counts changed places that hold more than white space, but is at least 1 for
//    texts that differ and 0 for equal texts.
// 4. When the differing middles of both texts hold more than 4000 code units together (or a
//    non-empty text yields no tokens), the result is the whole first text deleted and the whole
//    second inserted, with a count of 1: the alignment table stays bounded (about 2001 × 2001).
// Pure and reentrant; no failure of its own (errors of the segmentation and allocation propagate).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

enum class WordDiffKind : std::int32_t {
  unchanged = 0,  // text of both
  deleted = 1,    // text of the first only
  inserted = 2,   // text of the second only
};

struct WordDiffSegment {
  WordDiffKind kind = WordDiffKind::unchanged;
  std::u16string text;

  friend bool operator==(const WordDiffSegment&, const WordDiffSegment&) = default;
};

struct WordDiff {
  std::u16string before;
  std::u16string after;
  std::int64_t changeCount = 0;
  std::vector<WordDiffSegment> segments;
};

WordDiff diffWords(std::u16string before, std::u16string after);

// Appends `text` as `kind`: nothing for an empty text, joined to the last segment when it has the
// same kind, else a new segment.
void appendDiffSegment(std::vector<WordDiffSegment>& segments, WordDiffKind kind, std::u16string_view text);

// Writes out one changed place: counts it in `result.changeCount` when the removed or the inserted
// text holds a unit that is not white space, appends the removed text as deleted and then the
// inserted text as inserted, and empties both texts.
void flushPendingChange(std::u16string& removed, std::u16string& inserted, WordDiff& result);

}  // namespace murmurquill
