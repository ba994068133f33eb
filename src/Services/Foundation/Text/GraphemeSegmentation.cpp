/*
 * Finds grapheme cluster boundaries and builds cluster lists, prefixes and suffixes from them.
 * With a bound table the work goes to an ICU character iterator; otherwise a simpler scan of code
 * points is used. Calls that finish before returning borrow one iterator per thread and park it
 * again, while openGraphemeIterator gives the caller an iterator of its own and throws without
 * ICU. Positions are UTF-16 unit offsets throughout.
 */
#include "Services/Foundation/Text/UnicodeText.h"

#include "Services/Foundation/Text/UnicodeLimits.h"
#include "platform/unicode/CharacterTypes.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

namespace murmurquill {
namespace {

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool isRegionalIndicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// True for a code point that stays with the cluster before it. The platform's character types
// cover the values up to U+FFFF; the ranges below add those above it, and variation selectors
// whatever their type says.
bool extendsCluster(char32_t cp) {
  if (cp <= 0xFFFF) {
    const auto type = platform::unicode::characterType3(static_cast<char16_t>(cp));
    if (type & (platform::unicode::ctype3::nonspacing | platform::unicode::ctype3::diacritic |
                platform::unicode::ctype3::vowelMark)) {
      return true;
    }
  }
  return (cp >= 0xFE00 && cp <= 0xFE0F) ||    // variation selectors
         (cp >= 0x1F3FB && cp <= 0x1F3FF) ||  // skin-tone modifiers
         (cp >= 0xE0020 && cp <= 0xE007F) ||  // tag characters
         (cp >= 0xE0100 && cp <= 0xE01EF);    // variation selectors supplement
}

// The process table's iterator of this thread, between two segmentation calls. Opening an
// iterator builds the root locale's rules anew, which cost more than segmenting a field's text, and
// the pair capture segments several texts for every reading of a field.
struct ParkedIterator {
  // Shared ownership keeps the library object alive while an iterator is parked. At thread end the
  // destructor body closes the iterator before this member is released.
  std::shared_ptr<const platform::unicode::icu::IcuLibrary> module;
  platform::unicode::icu::UbrkCloseFn close = nullptr;
  platform::unicode::icu::UBreakIterator* iterator = nullptr;
  ParkedIterator() = default;
  ParkedIterator(const ParkedIterator&) = delete;
  ParkedIterator& operator=(const ParkedIterator&) = delete;
  ~ParkedIterator() {
    if (iterator != nullptr) close(iterator);
  }
};

// One park per thread, so it needs no lock and an iterator is not handed from one thread to
// another.
thread_local ParkedIterator tParked;

// The caller owns the result and must close it with the same table's ubrkClose.
platform::unicode::icu::UBreakIterator* openCharacterIterator(std::u16string_view text, const IcuFunctions& icu) {
  if (!icu.bound()) throw std::runtime_error(kUnicodeUnavailable);
  // Taken before the iterator is opened, so an exception here leaves nothing to close.
  const auto length = checkedUnicodeLength(text);
  static constexpr char16_t kEmpty[] = u"";
  platform::unicode::icu::UErrorCode status = platform::unicode::icu::kZeroError;
  // An empty view may hold a null pointer, so ICU is given the address of a real empty string.
  auto* iterator = icu.ubrkOpen(platform::unicode::icu::kBreakCharacter, "root", text.empty() ? kEmpty : text.data(),
                                length, &status);
  if (!platform::unicode::icu::isSuccess(status) || iterator == nullptr) {
    // Nobody owns the iterator yet, so it has to be closed before the throw.
    if (iterator != nullptr) icu.ubrkClose(iterator);
    throw std::runtime_error("Unicode grapheme iterator failed");
  }
  return iterator;
}

// An iterator over one text for one segmentation call: the parked one pointed at the text when the
// table is the process table and can set a text, else one opened for the call. Taken out of the
// park while in use, so a nested call opens its own; parked again at the end if the park is empty.
class SegmentationIterator {
 public:
  // Comparing addresses limits parking to the process table. A parked iterator must be driven and
  // closed by the functions it was opened with, and another table could hold different ones.
  SegmentationIterator(std::u16string_view text, const IcuFunctions& icu)
      : icu_(icu), reusable_(icu.bound() && icu.ubrkSetText != nullptr && &icu == &icuFunctions()) {
    if (reusable_ && tParked.iterator != nullptr) {
      // Comes before the iterator leaves the park. If it throws, the destructor of this half-built
      // object does not run, but the iterator is still parked and not lost.
      const auto length = checkedUnicodeLength(text);
      static constexpr char16_t kEmpty[] = u"";
      platform::unicode::icu::UErrorCode status = platform::unicode::icu::kZeroError;
      iterator_ = std::exchange(tParked.iterator, nullptr);
      icu.ubrkSetText(iterator_, text.empty() ? kEmpty : text.data(), length, &status);
      if (platform::unicode::icu::isSuccess(status)) return;
      // The iterator refused the text, so it is dropped and a new one is opened below.
      icu.ubrkClose(std::exchange(iterator_, nullptr));
    }
    iterator_ = openCharacterIterator(text, icu);
  }
  SegmentationIterator(const SegmentationIterator&) = delete;
  SegmentationIterator& operator=(const SegmentationIterator&) = delete;
  ~SegmentationIterator() {
    static constexpr char16_t kEmpty[] = u"";
    platform::unicode::icu::UErrorCode status = platform::unicode::icu::kZeroError;
    // Parked over no text: the iterator keeps no pointer into a text its caller may free.
    if (reusable_ && tParked.iterator == nullptr) icu_.ubrkSetText(iterator_, kEmpty, 0, &status);
    // The conditions are repeated because status also reads as success when the text was not
    // cleared. An iterator that is not reusable, finds the park taken by a nested call or could
    // not be cleared is closed instead.
    if (reusable_ && tParked.iterator == nullptr && platform::unicode::icu::isSuccess(status)) {
      // The three fields are set together, so the stored close function and module belong to the
      // stored iterator.
      tParked.module = icu_.module;
      tParked.close = icu_.ubrkClose;
      tParked.iterator = iterator_;
    } else {
      icu_.ubrkClose(iterator_);
    }
  }

  std::int32_t first() { return icu_.ubrkFirst(iterator_); }
  std::int32_t next() { return icu_.ubrkNext(iterator_); }
  std::int32_t last() { return icu_.ubrkLast(iterator_); }
  std::int32_t previous() { return icu_.ubrkPrevious(iterator_); }

 private:
  // A reference, so the table must outlive this object; the destructor still calls through it.
  const IcuFunctions& icu_;
  const bool reusable_;
  platform::unicode::icu::UBreakIterator* iterator_ = nullptr;
};

std::vector<std::size_t> icuBoundaries(std::u16string_view text, const IcuFunctions& icu) {
  SegmentationIterator iterator(text, icu);
  std::vector<std::size_t> boundaries;
  // The first position is 0 and the last is the text's length. An empty text gives just {0}, as in
  // the fallback.
  for (std::int32_t at = iterator.first(); at != platform::unicode::icu::kBreakDone; at = iterator.next()) {
    boundaries.push_back(static_cast<std::size_t>(at));
  }
  return boundaries;
}

}  // namespace

// Takes over the iterator and copies the functions and the module, so the handle does not depend
// on the table staying alive.
GraphemeIterator::GraphemeIterator(const IcuFunctions& icu, platform::unicode::icu::UBreakIterator* iterator) noexcept
    : module_(icu.module),
      close_(icu.ubrkClose),
      first_(icu.ubrkFirst),
      next_(icu.ubrkNext),
      last_(icu.ubrkLast),
      previous_(icu.ubrkPrevious),
      iterator_(iterator) {}

GraphemeIterator::GraphemeIterator(GraphemeIterator&& other) noexcept
    : module_(std::move(other.module_)),
      close_(other.close_),
      first_(other.first_),
      next_(other.next_),
      last_(other.last_),
      previous_(other.previous_),
      iterator_(std::exchange(other.iterator_, nullptr)) {}

GraphemeIterator& GraphemeIterator::operator=(GraphemeIterator&& other) noexcept {
  // On self-assignment close() would destroy the iterator that is about to be kept.
  if (this != &other) {
    // Must run before the members are replaced: the old iterator needs the old close function, and
    // its library must still be held.
    close();
    module_ = std::move(other.module_);
    close_ = other.close_;
    first_ = other.first_;
    next_ = other.next_;
    last_ = other.last_;
    previous_ = other.previous_;
    iterator_ = std::exchange(other.iterator_, nullptr);
  }
  return *this;
}

GraphemeIterator::~GraphemeIterator() { close(); }

void GraphemeIterator::close() noexcept {
  // The member is cleared as part of the call, so closing twice does nothing the second time.
  if (iterator_ != nullptr) close_(std::exchange(iterator_, nullptr));
}

// A moved-from handle has no iterator; it answers the end marker instead of touching null.
std::int32_t GraphemeIterator::first() { return iterator_ ? first_(iterator_) : platform::unicode::icu::kBreakDone; }
std::int32_t GraphemeIterator::next() { return iterator_ ? next_(iterator_) : platform::unicode::icu::kBreakDone; }
std::int32_t GraphemeIterator::last() { return iterator_ ? last_(iterator_) : platform::unicode::icu::kBreakDone; }
std::int32_t GraphemeIterator::previous() {
  return iterator_ ? previous_(iterator_) : platform::unicode::icu::kBreakDone;
}

GraphemeIterator openGraphemeIterator(std::u16string_view text) { return openGraphemeIterator(text, icuFunctions()); }

// Does not use the parked iterator, since the handle may live long. ICU reads the text in place
// and the handle keeps no copy, so the text must stay alive and unchanged while the handle is
// used.
GraphemeIterator openGraphemeIterator(std::u16string_view text, const IcuFunctions& icu) {
  return GraphemeIterator(icu, openCharacterIterator(text, icu));
}

// Approximates the cluster rules without ICU, deciding for each code point whether a boundary lies
// before it. Four regional indicators, two units each, give {0, 4, 8}: the second joins the first,
// the third finds an even count and opens a cluster, and the fourth joins it.
std::vector<std::size_t> fallbackGraphemeBoundaries(std::u16string_view text) {
  std::vector<std::size_t> boundaries{0};
  std::size_t at = 0;
  char32_t previous = 0;
  std::size_t regionalIndicators = 0;  // consecutive regional indicators before the current one
  while (at < text.size()) {
    const std::size_t start = at;
    char32_t cp = text[at];
    // A surrogate without its partner is taken as one unit, so the scan moves on through malformed
    // text.
    if (isHighSurrogate(text[at]) && at + 1 < text.size() && isLowSurrogate(text[at + 1])) {
      cp = 0x10000 + ((static_cast<char32_t>(text[at]) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
      at += 2;
    } else {
      at += 1;
    }
    const bool regional = isRegionalIndicator(cp);
    // Offset 0 is already in the list, so the first code point counts as joined. A zero width
    // joiner binds both to what precedes and to what follows it, and CR LF stays one cluster:
    // "\r\n" gives {0, 2}.
    const bool joined =
        start == 0 || extendsCluster(cp) || cp == 0x200D || previous == 0x200D || (cp == 0x000A && previous == 0x000D);
    if (joined) {
      // Anything but a regional indicator resets the count, so flags are paired anew after it.
      regionalIndicators = regional ? regionalIndicators + 1 : 0;
    } else if (regional && regionalIndicators % 2 == 1) {
      ++regionalIndicators;  // the second of a pair: one flag
    } else {
      boundaries.push_back(start);
      regionalIndicators = regional ? regionalIndicators + 1 : 0;
    }
    previous = cp;
  }
  // For an empty text the end equals the 0 already present and is not added twice.
  if (!text.empty()) boundaries.push_back(text.size());
  return boundaries;
}

std::vector<std::size_t> graphemeBoundaries(std::u16string_view text) {
  return graphemeBoundaries(text, icuFunctions());
}

// Both branches return ascending offsets from 0 to the text's length, which the callers rely on
// when they subtract neighbours.
std::vector<std::size_t> graphemeBoundaries(std::u16string_view text, const IcuFunctions& icu) {
  if (!icu.bound()) return fallbackGraphemeBoundaries(text);
  return icuBoundaries(text, icu);
}

std::vector<std::u16string_view> graphemeClusters(std::u16string_view text) {
  return graphemeClusters(text, icuFunctions());
}

std::vector<std::u16string_view> graphemeClusters(std::u16string_view text, const IcuFunctions& icu) {
  const auto boundaries = graphemeBoundaries(text, icu);
  std::vector<std::u16string_view> clusters;
  // Neighbouring offsets enclose one cluster, so n offsets give n - 1 clusters and the {0} of an
  // empty text gives none.
  for (std::size_t i = 1; i < boundaries.size(); ++i) {
    clusters.push_back(text.substr(boundaries[i - 1], boundaries[i] - boundaries[i - 1]));
  }
  return clusters;
}

std::u16string leadingGraphemes(std::u16string_view text, std::size_t count) {
  return leadingGraphemes(text, count, icuFunctions());
}

std::u16string leadingGraphemes(std::u16string_view text, std::size_t count, const IcuFunctions& icu) {
  // Settled before an iterator is taken, so these inputs cost no segmentation.
  if (text.empty() || count == 0) return {};
  if (!icu.bound()) {
    const auto boundaries = fallbackGraphemeBoundaries(text);
    // At least 1 here, because a text that is not empty has both a start and an end offset.
    const std::size_t clusters = boundaries.size() - 1;
    return std::u16string(text.substr(0, boundaries[std::min(count, clusters)]));
  }
  SegmentationIterator iterator(text, icu);
  std::int32_t end = iterator.first();
  for (std::size_t step = 0; step < count; ++step) {
    const std::int32_t next = iterator.next();
    // With fewer clusters than asked for, end keeps the last boundary found and the whole text is
    // returned.
    if (next == platform::unicode::icu::kBreakDone) break;
    end = next;
  }
  const auto cut = std::min(static_cast<std::size_t>(std::max(end, 0)), text.size());
  return std::u16string(text.substr(0, cut));
}

std::u16string trailingGraphemes(std::u16string_view text, std::size_t count) {
  return trailingGraphemes(text, count, icuFunctions());
}

std::u16string trailingGraphemes(std::u16string_view text, std::size_t count, const IcuFunctions& icu) {
  if (text.empty() || count == 0) return {};
  if (!icu.bound()) {
    const auto boundaries = fallbackGraphemeBoundaries(text);
    const std::size_t clusters = boundaries.size() - 1;
    // For "abc" and a count of 2 the offsets are {0, 1, 2, 3}; index 3 - 2 = 1 gives "bc". A count
    // above the number of clusters is capped and gives index 0.
    return std::u16string(text.substr(boundaries[clusters - std::min(count, clusters)]));
  }
  SegmentationIterator iterator(text, icu);
  // Starts at the end and walks back, so just the clusters asked for are visited and not the whole
  // text.
  std::int32_t start = iterator.last();
  for (std::size_t step = 0; step < count; ++step) {
    const std::int32_t previous = iterator.previous();
    if (previous == platform::unicode::icu::kBreakDone) break;
    start = previous;
  }
  // A negative position would become a huge value in the cast, and substr throws when the start
  // lies beyond the text, so the value is limited on both sides.
  const auto from = std::min(static_cast<std::size_t>(std::max(start, 0)), text.size());
  return std::u16string(text.substr(from));
}

}  // namespace murmurquill
