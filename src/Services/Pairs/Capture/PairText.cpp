#include "Services/Pairs/Capture/PairText.h"

#include <algorithm>
#include <stdexcept>

#include "Services/Foundation/Text/UnicodeText.h"

namespace murmurquill::pairs {
namespace {

constexpr std::uint64_t maxUnicodeApiUnits = 2147483647;
constexpr std::size_t maxDistanceCodePoints = 2000;

bool isLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isTrail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void checkLength(std::u16string_view text) {
  if (text.size() > maxUnicodeApiUnits) throw std::length_error("Pair text exceeds Unicode API limit");
}

// The code point at `i` and its length in units; throws for an unpaired surrogate.
std::pair<char32_t, std::size_t> codePointAt(std::u16string_view text, std::size_t i) {
  const char16_t u = text[i];
  if (isLead(u)) {
    if (i + 1 >= text.size() || !isTrail(text[i + 1])) throw std::invalid_argument("Invalid UTF-16 Pair text");
    return {0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00), 2};
  }
  if (isTrail(u)) throw std::invalid_argument("Invalid UTF-16 Pair text");
  return {u, 1};
}

std::vector<TextSpan> exactOccurrences(std::u16string_view needle, std::u16string_view haystack) {
  std::vector<TextSpan> found;
  std::size_t from = 0;
  while (from <= haystack.size()) {
    const auto at = haystack.find(needle, from);
    if (at == std::u16string_view::npos) break;
    found.push_back({at, needle.size()});
    from = at + std::max<std::size_t>(needle.size(), 1);
  }
  return found;
}

}  // namespace

bool isCjkCodePoint(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x20000 && c <= 0x2FA1F);
}

std::vector<PairToken> tokenizePairText(std::u16string_view text) { return tokenizePairText(text, icuFunctions()); }

std::vector<PairToken> tokenizePairText(std::u16string_view text, const IcuFunctions& icu) {
  checkLength(text);
  std::vector<PairToken> tokens;
  std::optional<std::size_t> runStart;
  auto emit = [&](std::size_t start, std::size_t end) {
    tokens.push_back({toLowercase(text.substr(start, end - start), icu), start, end - start});
  };
  auto close = [&](std::size_t at) {
    if (runStart) emit(*runStart, at);
    runStart.reset();
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, units] = codePointAt(text, i);
    if (isCjkCodePoint(c)) {
      close(i);
      emit(i, i + units);
    } else if (isWordCharacter(c, icu)) {
      if (!runStart) runStart = i;
    } else {
      close(i);
    }
    i += units;
  }
  close(text.size());
  return tokens;
}

std::vector<std::u16string> pairTokenTexts(std::u16string_view text) {
  std::vector<std::u16string> texts;
  for (auto& token : tokenizePairText(text)) texts.push_back(std::move(token.text));
  return texts;
}

std::vector<char32_t> pairCodePoints(std::u16string_view text, std::uint64_t limit) {
  checkLength(text);
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < text.size() && points.size() < limit;) {
    const auto [c, units] = codePointAt(text, i);
    points.push_back(c);
    i += units;
  }
  return points;
}

std::uint64_t pairCharDistance(std::u16string_view a, std::u16string_view b) {
  const auto x = pairCodePoints(decodeReadbackText(a), maxDistanceCodePoints);
  const auto y = pairCodePoints(decodeReadbackText(b), maxDistanceCodePoints);
  if (x.empty()) return y.size();
  if (y.empty()) return x.size();
  std::vector<std::uint64_t> previous(y.size() + 1);
  std::vector<std::uint64_t> current(y.size() + 1);
  for (std::size_t j = 0; j <= y.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::uint64_t substitution = previous[j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    std::swap(previous, current);
  }
  return previous[y.size()];
}

bool isSpaceOrZeroWidthSpace(char16_t unit) { return unit == 0x200B || isUnicodeWhiteSpace(unit); }

MappedText collapseWhitespaceMapped(std::u16string_view text) {
  MappedText mapped;
  for (std::size_t i = 0; i < text.size();) {
    if (isSpaceOrZeroWidthSpace(text[i])) {
      std::size_t end = i + 1;
      while (end < text.size() && isSpaceOrZeroWidthSpace(text[end])) ++end;
      mapped.text.push_back(u' ');
      mapped.source.push_back({i, end - i});
      i = end;
    } else {
      mapped.text.push_back(text[i]);
      mapped.source.push_back({i, 1});
      ++i;
    }
  }
  return mapped;
}

std::vector<TextSpan> findOccurrences(std::u16string_view needle, std::u16string_view haystack) {
  if (needle.empty()) return {};
  auto exact = exactOccurrences(needle, haystack);
  if (!exact.empty()) return exact;
  const auto n = collapseWhitespaceMapped(needle);
  const auto h = collapseWhitespaceMapped(haystack);
  std::vector<TextSpan> mapped;
  for (const auto& hit : exactOccurrences(n.text, h.text)) {
    const TextSpan first = h.source[hit.start];
    const TextSpan last = h.source[hit.start + hit.length - 1];
    mapped.push_back({first.start, last.end() - first.start});
  }
  return mapped;
}

std::vector<TextSpan> contextCandidates(std::u16string_view pre, std::u16string_view post, std::u16string_view field) {
  const auto before = pre.empty() ? std::vector<TextSpan>{{0, 0}} : findOccurrences(pre, field);
  const auto after = post.empty() ? std::vector<TextSpan>{{field.size(), 0}} : findOccurrences(post, field);
  std::vector<TextSpan> candidates;
  for (const auto& p : before) {
    const std::uint64_t e = p.end();
    const auto q = std::lower_bound(after.begin(), after.end(), e,
                                    [](const TextSpan& span, std::uint64_t at) { return span.start < at; });
    if (q == after.end()) continue;
    candidates.push_back({e, q->start - e});
    if (std::next(q) != after.end()) candidates.push_back({e, std::next(q)->start - e});
  }
  return candidates;
}

std::vector<std::uint64_t> halvingLengths(std::uint64_t n) {
  std::vector<std::uint64_t> lengths{n};
  while (lengths.back() >= 16) lengths.push_back(lengths.back() / 2);
  return lengths;
}

std::u16string graphemeSlice(std::u16string_view text, std::uint64_t from, std::uint64_t to) {
  if (from > text.size()) throw std::out_of_range("Pair text slice starts beyond the text");
  const auto boundaries = graphemeBoundaries(text);
  std::uint64_t start = 0;
  for (const auto b : boundaries) {
    if (b <= from) start = b;
  }
  std::uint64_t end = text.size();
  for (const auto b : boundaries) {
    if (b >= to) {
      end = b;
      break;
    }
  }
  end = std::min<std::uint64_t>(end, text.size());
  if (end <= start) return {};
  return std::u16string(text.substr(start, end - start));
}

std::optional<TextSpan> findUniqueOccurrence(std::u16string_view haystack, std::u16string_view needle) {
  if (needle.empty() || needle.size() > haystack.size()) return std::nullopt;
  const auto first = haystack.find(needle);
  if (first == std::u16string_view::npos) return std::nullopt;
  if (haystack.find(needle, first + 1) != std::u16string_view::npos) return std::nullopt;
  return TextSpan{first, needle.size()};
}

std::u16string extractExcludingSpans(std::u16string_view text, TextSpan range, std::vector<TextSpan> spans) {
  std::sort(spans.begin(), spans.end(), [](const TextSpan& a, const TextSpan& b) { return a.start < b.start; });
  const std::uint64_t limit = std::min<std::uint64_t>(range.end(), text.size());
  std::uint64_t cursor = range.start;
  if (cursor > text.size()) throw std::out_of_range("Pair text range starts beyond the text");
  std::u16string out;
  for (const auto& span : spans) {
    const std::uint64_t cut = std::clamp(span.start, cursor, std::max(cursor, limit));
    if (cut > cursor) out.append(text.substr(cursor, cut - cursor));
    cursor = std::clamp(span.end(), cut, std::max(cut, limit));
  }
  if (limit > cursor) out.append(text.substr(cursor, limit - cursor));
  return out;
}

}  // namespace murmurquill::pairs
