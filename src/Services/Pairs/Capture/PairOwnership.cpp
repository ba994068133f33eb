#include "Services/Pairs/Capture/PairOwnership.h"

#include <algorithm>
#include <bit>

#include "Services/Foundation/Text/UnicodeText.h"

namespace murmurquill::pairs {
namespace {

// An old grapheme whose units have different owners.
constexpr std::int64_t mixedOwner = INT64_MIN;

bool isBoundary(const std::vector<std::size_t>& bounds, std::size_t at) {
  return std::binary_search(bounds.begin(), bounds.end(), at);
}

std::size_t commonPrefix(std::u16string_view a, std::u16string_view b, std::size_t limit) {
  std::size_t p = 0;
  while (p < limit && p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  return p;
}

std::size_t commonSuffix(std::u16string_view a, std::u16string_view b, std::size_t limit) {
  std::size_t q = 0;
  while (q < limit && q < a.size() && q < b.size() && a[a.size() - 1 - q] == b[b.size() - 1 - q]) ++q;
  return q;
}

void markEveryEstablishedUncertain(PairOwnershipFrame& f) {
  for (auto& entry : f.entries) {
    if (entry.state != PairOwnershipState::awaitingEvidence) entry.state = PairOwnershipState::uncertain;
  }
}

void markCandidatesUncertain(PairOwnershipFrame& f, const OwnerCandidates& candidates) {
  for (const auto k : candidates.pairs()) markUncertain(f, k);
}

// The exactly-once test of the anchored fast path: once in the old text and once in the new.
bool isUniqueInBoth(std::u16string_view piece, std::u16string_view oldText, std::u16string_view newText) {
  return findUniqueOccurrence(oldText, piece).has_value() && findUniqueOccurrence(newText, piece).has_value();
}

// Starts of the needle's occurrences (overlaps count) from `from` on, at or before `last`.
std::vector<std::size_t> occurrencesUpTo(std::u16string_view text, std::u16string_view needle, std::size_t from,
                                         std::size_t last) {
  std::vector<std::size_t> starts;
  for (auto at = text.find(needle, from); at != std::u16string_view::npos && at <= last;
       at = text.find(needle, at + 1)) {
    starts.push_back(at);
    if (starts.size() > 1) break;
  }
  return starts;
}

void alignGraphemes(const PairOwnershipFrame& c, PairOwnershipFrame& f, OwnerMap& m, bool continuityLost,
                    const OwnerMap& p, const std::vector<std::size_t>& bc, const std::vector<std::size_t>& bf) {
  const std::size_t oldCount = bc.size() - 1;
  const std::size_t newCount = bf.size() - 1;
  const std::u16string_view oldText = c.text;
  const std::u16string_view newText = f.text;
  auto oldGrapheme = [&](std::size_t i) { return oldText.substr(bc[i], bc[i + 1] - bc[i]); };
  auto newGrapheme = [&](std::size_t j) { return newText.substr(bf[j], bf[j + 1] - bf[j]); };
  std::vector<std::int64_t> oldOwner(oldCount);
  for (std::size_t i = 0; i < oldCount; ++i) {
    oldOwner[i] = p[bc[i]];
    for (auto u = bc[i] + 1; u < bc[i + 1]; ++u) {
      if (p[u] != oldOwner[i]) oldOwner[i] = mixedOwner;
    }
  }
  auto ownerOf = [&](std::size_t i) { return oldOwner[i] == mixedOwner ? unknownOwner : oldOwner[i]; };
  const std::size_t width = newCount + 1;
  std::vector<std::uint32_t> forward((oldCount + 1) * width);
  std::vector<std::uint32_t> backward((oldCount + 1) * width);
  auto cost = [&](std::size_t i, std::size_t j) -> std::uint32_t { return oldGrapheme(i) == newGrapheme(j) ? 0 : 1; };
  for (std::size_t i = 0; i <= oldCount; ++i) {
    for (std::size_t j = 0; j <= newCount; ++j) {
      auto& cell = forward[i * width + j];
      if (i == 0 || j == 0) {
        cell = static_cast<std::uint32_t>(i + j);
      } else {
        cell = std::min({forward[(i - 1) * width + j] + 1, forward[i * width + j - 1] + 1,
                         forward[(i - 1) * width + j - 1] + cost(i - 1, j - 1)});
      }
    }
  }
  for (std::size_t i = oldCount + 1; i-- > 0;) {
    for (std::size_t j = newCount + 1; j-- > 0;) {
      auto& cell = backward[i * width + j];
      if (i == oldCount || j == newCount) {
        cell = static_cast<std::uint32_t>((oldCount - i) + (newCount - j));
      } else {
        cell = std::min({backward[(i + 1) * width + j] + 1, backward[i * width + j + 1] + 1,
                         backward[(i + 1) * width + j + 1] + cost(i, j)});
      }
    }
  }
  const auto distance = forward[oldCount * width + newCount];
  std::vector<OwnerCandidates> candidates(newCount);
  std::vector<bool> exact(newCount, true);
  std::vector<std::optional<std::size_t>> matched(newCount);
  for (std::size_t i = 0; i <= oldCount; ++i) {
    for (std::size_t j = 0; j < newCount; ++j) {
      if (forward[i * width + j] + 1 + backward[i * width + j + 1] == distance) {
        exact[j] = false;
        candidates[j].add(i == 0 ? noOwner : ownerOf(i - 1));
        candidates[j].add(i == oldCount ? noOwner : ownerOf(i));
      }
      if (i < oldCount) {
        const auto step = cost(i, j);
        if (forward[i * width + j] + step + backward[(i + 1) * width + j + 1] == distance) {
          candidates[j].add(ownerOf(i));
          if (step != 0 || (matched[j] && *matched[j] != i)) exact[j] = false;
          matched[j] = i;
        }
      }
    }
  }
  m.assign(newText.size(), noOwner);
  auto fillNew = [&](std::size_t from, std::size_t to, std::int64_t owner) {
    for (auto j = from; j < to; ++j) std::fill(m.begin() + bf[j], m.begin() + bf[j + 1], owner);
  };
  for (std::size_t j = 0; j < newCount; ++j) fillNew(j, j + 1, candidates[j].resolve());
  std::size_t oldCursor = 0;
  std::size_t newCursor = 0;
  for (std::size_t k = 0; k <= newCount; ++k) {
    std::size_t stop = oldCount;
    if (k < newCount) {
      if (!exact[k] || !matched[k]) continue;
      stop = *matched[k];
    }
    if (stop < oldCursor) continue;
    OwnerCandidates gap;
    for (auto i = oldCursor; i < stop; ++i) gap.add(ownerOf(i));
    const bool ambiguous = gap.sawUnknown() || (gap.sawNone() && gap.bits() != 0) || std::popcount(gap.bits()) > 1;
    const bool edgeGrowth = oldCount > 0 && (oldCursor == 0 || stop == oldCount) && k - newCursor > stop - oldCursor;
    if (stop == oldCursor && k == newCursor) {
      // nothing changed here
    } else if (continuityLost || edgeGrowth || (k != newCursor && ambiguous)) {
      markCandidatesUncertain(f, gap);
      fillNew(newCursor, k, unknownOwner);
    } else if (k != newCursor && stop > oldCursor) {
      const auto pairs = gap.pairs();
      fillNew(newCursor, k, pairs.empty() ? noOwner : pairs.front());
    }
    oldCursor = stop + 1;
    newCursor = k + 1;
  }
  for (std::size_t j = 0; j < newCount; ++j) {
    if (m[bf[j]] == unknownOwner) markCandidatesUncertain(f, candidates[j]);
  }
}

}  // namespace

std::string_view ownershipStateName(PairOwnershipState state) {
  switch (state) {
    case PairOwnershipState::awaitingEvidence:
      return "awaiting_evidence";
    case PairOwnershipState::tracking:
      return "tracking";
    case PairOwnershipState::uncertain:
      return "uncertain";
    case PairOwnershipState::deletedConfirmed:
      return "deleted_confirmed";
  }
  return "uncertain";
}

void OwnerCandidates::add(std::int64_t owner) {
  if (owner == noOwner) {
    none_ = true;
  } else if (owner < 0) {
    unknown_ = true;
  } else {
    bits_ |= std::uint64_t{1} << ((owner - 1) % 64);
  }
}

std::int64_t OwnerCandidates::resolve() const {
  if (unknown_ || (none_ && bits_ != 0) || std::popcount(bits_) > 1) return unknownOwner;
  if (bits_ == 0) return noOwner;
  return std::countr_zero(bits_) + 1;
}

std::vector<std::int64_t> OwnerCandidates::pairs() const {
  std::vector<std::int64_t> out;
  for (int bit = 0; bit < 64; ++bit) {
    if ((bits_ >> bit) & 1) out.push_back(bit + 1);
  }
  return out;
}

OwnerMap ownerMap(const PairOwnershipFrame& frame) {
  OwnerMap map(frame.text.size(), noOwner);
  for (const auto& run : frame.runs) {
    const auto end = std::min<std::uint64_t>(run.start + run.length, map.size());
    for (auto u = run.start; u < end; ++u) map[u] = run.owner;
  }
  return map;
}

std::vector<PairOwnershipRun> buildOwnerRuns(const OwnerMap& map) {
  std::vector<PairOwnershipRun> runs;
  for (std::size_t u = 0; u < map.size(); ++u) {
    if (!runs.empty() && runs.back().owner == map[u]) {
      ++runs.back().length;
    } else {
      runs.push_back({u, 1, map[u]});
    }
  }
  return runs;
}

void spliceOwnerMap(OwnerMap& map, std::size_t start, std::size_t length, std::size_t count, std::int64_t owner) {
  start = std::min(start, map.size());
  length = std::min(length, map.size() - start);
  map.erase(map.begin() + static_cast<std::ptrdiff_t>(start),
            map.begin() + static_cast<std::ptrdiff_t>(start + length));
  map.insert(map.begin() + static_cast<std::ptrdiff_t>(start), count, owner);
}

void markUncertain(PairOwnershipFrame& frame, std::int64_t owner) {
  if (owner < 1 || static_cast<std::uint64_t>(owner) > frame.entries.size()) return;
  frame.entries[static_cast<std::size_t>(owner - 1)].state = PairOwnershipState::uncertain;
}

std::optional<std::u16string> canonicalFormOf(std::u16string_view text) {
  if (!isWellFormedUtf16(text)) return std::nullopt;
  return decodeReadbackText(text);
}

bool canonicallyEqual(std::u16string_view a, std::u16string_view b) {
  const auto x = canonicalFormOf(a);
  if (!x) return false;
  const auto y = canonicalFormOf(b);
  return y && *x == *y;
}

void transferOwnership(const PairOwnershipFrame& c, PairOwnershipFrame& f, OwnerMap& m, bool continuityLost,
                       PairOwnershipCounters& counters) {
  const OwnerMap p = ownerMap(c);
  const std::u16string_view oldText = c.text;
  const std::u16string_view newText = f.text;
  const std::size_t oldSize = oldText.size();
  const std::size_t newSize = newText.size();
  const auto bc = graphemeBoundaries(oldText);
  const auto bf = graphemeBoundaries(newText);

  std::size_t prefix = oldSize == 0 ? 0 : commonPrefix(oldText, newText, std::min(oldSize, newSize));
  std::size_t suffix = 0;
  if (prefix < oldSize) suffix = commonSuffix(oldText, newText, std::min(newSize - prefix, oldSize - prefix));
  {
    auto below = std::upper_bound(bc.begin(), bc.end(), prefix);
    prefix = below == bc.begin() ? 0 : *(below - 1);
    while (prefix > 0 && !(isBoundary(bc, prefix) && isBoundary(bf, prefix))) --prefix;
    while (suffix > 0 && !(isBoundary(bc, oldSize - suffix) && isBoundary(bf, newSize - suffix))) --suffix;
  }

  if (oldSize > 0 && oldSize < newSize && (prefix == oldSize || suffix == oldSize)) {
    m = p;
    if (prefix == oldSize) {
      markUncertain(f, p.back());
      m.insert(m.end(), newSize - oldSize, unknownOwner);
    } else {
      markUncertain(f, p.front());
      m.insert(m.begin(), newSize - oldSize, unknownOwner);
    }
    return;
  }

  const std::size_t end = oldSize - suffix;
  const bool anchored = prefix >= 8 && suffix >= 8 && isUniqueInBoth(oldText.substr(0, prefix), oldText, newText) &&
                        isUniqueInBoth(oldText.substr(end), oldText, newText);
  bool insideOne = prefix < end && p[prefix] != unknownOwner;
  for (auto u = prefix; insideOne && u < end; ++u) insideOne = p[u] == p[prefix];
  insideOne = insideOne && (prefix == 0 || p[prefix - 1] == p[prefix]) && (end == oldSize || p[end] == p[prefix]);
  const std::size_t inserted = newSize - suffix - prefix;

  if (anchored && insideOne) {
    m = p;
    const auto owner = p[prefix];
    spliceOwnerMap(m, prefix, end - prefix, inserted, continuityLost ? unknownOwner : owner);
    if (continuityLost) markUncertain(f, owner);
    return;
  }

  const std::size_t oldCount = bc.size() - 1;
  const std::size_t newCount = bf.size() - 1;
  if (maxAlignmentCells / (newCount + 1) < oldCount + 1) {
    ++counters.budgetFailures;
    if (anchored) {
      m = p;
      for (auto u = prefix; u < end; ++u) markUncertain(f, p[u]);
      if (prefix > 0) markUncertain(f, p[prefix - 1]);
      if (end < oldSize) markUncertain(f, p[end]);
      spliceOwnerMap(m, prefix, end - prefix, inserted, unknownOwner);
    } else {
      m.assign(newSize, unknownOwner);
      markEveryEstablishedUncertain(f);
    }
    return;
  }
  alignGraphemes(c, f, m, continuityLost, p, bc, bf);
}

std::optional<TextSpan> locateInsertedNeedle(std::u16string_view oldText, std::u16string_view newText,
                                             std::u16string_view needle) {
  if (needle.empty() || newText.size() != oldText.size() + needle.size()) return std::nullopt;
  const auto prefix = commonPrefix(oldText, newText, oldText.size());
  const auto suffix = commonSuffix(oldText, newText, oldText.size());
  const auto low = oldText.size() - suffix;
  if (low > prefix) return std::nullopt;
  const auto starts = occurrencesUpTo(newText, needle, low, prefix);
  if (starts.size() != 1) return std::nullopt;
  return TextSpan{starts.front(), needle.size()};
}

bool isBlankFieldFilledBy(std::u16string_view base, std::u16string_view text, std::u16string_view t0) {
  if (base == text || !isUnicodeServiceAvailable()) return false;
  for (const auto unit : base) {
    const bool invisible =
        unit == 0xFFFC || unit == 0x200B || unit == 0x200C || unit == 0x200D || unit == 0x2060 || unit == 0xFEFF;
    if (!invisible && !isUnicodeWhiteSpace(unit)) return false;
  }
  const auto canonicalT0 = canonicalFormOf(t0);
  return canonicalT0 && !canonicalT0->empty() && canonicallyEqual(t0, text);
}

std::optional<TextSpan> locateByNeighbours(const TrackedInsertion& insertion, const FieldReading& reading) {
  const auto pre = canonicalFormOf(insertion.preContext.value_or(u""));
  const auto post = canonicalFormOf(insertion.postContext.value_or(u""));
  if (!pre || !post) return std::nullopt;
  const std::u16string_view text = reading.text;
  const std::u16string_view t0 = insertion.t0;
  const bool complete = reading.completeRead;
  std::optional<TextSpan> found;
  std::size_t from = 0;
  for (int candidates = 0;;) {
    std::size_t at = 0;
    if (pre->empty() && complete) {
      at = 0;
    } else if (post->empty() && complete) {
      if (text.size() < t0.size()) return found;
      at = text.size() - t0.size();
    } else {
      at = text.find(t0, from);
      if (at == std::u16string_view::npos) return found;
    }
    if (++candidates > maxNeighbourCandidates) return std::nullopt;
    if (text.substr(at, t0.size()) != t0) return found;
    const auto afterAt = at + t0.size();
    bool before = false;
    if (pre->empty()) {
      before = complete && at == 0;
    } else {
      const auto head = canonicalFormOf(text.substr(0, at));
      before = head && std::u16string_view(*head).ends_with(*pre);
    }
    bool after = false;
    if (post->empty()) {
      after = complete && afterAt == text.size();
    } else {
      const auto tail = canonicalFormOf(text.substr(afterAt));
      after = tail && std::u16string_view(*tail).starts_with(*post);
    }
    if (before && after) {
      if (found) return std::nullopt;
      found = TextSpan{at, t0.size()};
    }
    if ((pre->empty() || post->empty()) && complete) return found;
    from = at + 1;
  }
}

std::optional<InsertionLocation> locateInsertion(const TrackedInsertion& insertion, std::u16string_view base,
                                                 const FieldReading& reading) {
  const std::u16string_view text = reading.text;
  const std::u16string_view t0 = insertion.t0;
  if (insertion.stagedText && insertion.stagedRange && base == *insertion.stagedText && reading.completeRead &&
      text != *insertion.stagedText) {
    const std::u16string_view staged = *insertion.stagedText;
    const auto range = *insertion.stagedRange;
    if (range.start <= staged.size() && range.length <= staged.size() - range.start) {
      std::u16string expected(staged.substr(0, range.start));
      expected += t0;
      expected += staged.substr(range.end());
      if (text == expected) return InsertionLocation{range.start, t0.size(), range.length};
      const auto head = staged.substr(0, range.start);
      const auto tail = staged.substr(range.end());
      if (text.size() >= head.size() + tail.size() && text.starts_with(head) && text.ends_with(tail)) {
        const auto middle = text.substr(head.size(), text.size() - head.size() - tail.size());
        const auto canonicalMiddle = canonicalFormOf(middle);
        if (canonicalMiddle && !canonicalMiddle->empty() && canonicallyEqual(middle, t0) &&
            !canonicallyEqual(text, staged)) {
          return InsertionLocation{head.size(), middle.size(), range.length};
        }
      }
    }
  }
  if (const auto span = locateByNeighbours(insertion, reading)) {
    const auto length = std::min<std::uint64_t>(span->length, text.size() - span->start);
    std::u16string rest(text.substr(0, span->start));
    rest += text.substr(span->start + length);
    if (rest == base) return InsertionLocation{span->start, length, 0};
  }
  if (const auto span = locateInsertedNeedle(base, text, t0)) return InsertionLocation{span->start, span->length, 0};
  if (reading.completeRead && isBlankFieldFilledBy(base, text, t0)) {
    return InsertionLocation{0, text.size(), base.size()};
  }
  return std::nullopt;
}

}  // namespace murmurquill::pairs
