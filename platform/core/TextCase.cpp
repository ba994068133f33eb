#include "platform/core/TextCase.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <limits>

#include "platform/core/LocaleFormat.h"

namespace murmurquill::platform {
namespace {

constexpr std::size_t kMaxLength = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Turkish and Azerbaijani keep dotted and dotless i apart when case is ignored.
bool usesTurkicCasing() {
  const std::string name = currentLocaleName();
  const std::string language = name.substr(0, name.find_first_of("_-@"));
  return language == "tr" || language == "az";
}

// The text decomposed, without its non-spacing marks unless asked to keep them, case-folded code
// point by code point.
std::optional<std::u16string> foldForSearch(std::u16string_view text, bool turkic, bool keepMarks = false) {
  if (text.size() > kMaxLength) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status) || nfd == nullptr) return std::nullopt;
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t needed = unorm2_normalize(nfd, text.data(), length, nullptr, 0, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::u16string decomposed(static_cast<std::size_t>(needed), u'\0');
  status = U_ZERO_ERROR;
  needed = unorm2_normalize(nfd, text.data(), length, decomposed.data(), needed, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
  decomposed.resize(static_cast<std::size_t>(needed));

  const std::uint32_t options = turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;
  std::u16string folded;
  folded.reserve(decomposed.size());
  std::int32_t i = 0;
  const auto total = static_cast<std::int32_t>(decomposed.size());
  while (i < total) {
    UChar32 c = 0;
    U16_NEXT(decomposed.data(), i, total, c);
    if (!keepMarks && u_charType(c) == U_NON_SPACING_MARK) continue;
    const UChar32 f = u_foldCase(c, options);
    if (U_IS_BMP(f)) {
      folded.push_back(static_cast<char16_t>(f));
    } else {
      folded.push_back(static_cast<char16_t>(U16_LEAD(f)));
      folded.push_back(static_cast<char16_t>(U16_TRAIL(f)));
    }
  }
  return folded;
}

}  // namespace

std::optional<std::u16string> lowercaseInvariant(std::u16string_view text) {
  if (text.size() > kMaxLength) return std::nullopt;
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char16_t unit = text[i];
    if (U16_IS_LEAD(unit) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      const UChar32 lower = u_tolower(U16_GET_SUPPLEMENTARY(unit, text[i + 1]));
      if (U_IS_BMP(lower)) {
        out.push_back(static_cast<char16_t>(lower));
      } else {
        out.push_back(static_cast<char16_t>(U16_LEAD(lower)));
        out.push_back(static_cast<char16_t>(U16_TRAIL(lower)));
      }
      i += 2;
      continue;
    }
    if (U16_IS_SURROGATE(unit)) {
      out.push_back(unit);
    } else {
      const UChar32 lower = u_tolower(unit);
      out.push_back(U_IS_BMP(lower) ? static_cast<char16_t>(lower) : unit);
    }
    ++i;
  }
  return out;
}

void lowercaseUnitsInPlace(std::u16string& text) noexcept {
  for (char16_t& unit : text) {
    if (U16_IS_SURROGATE(unit)) continue;
    const UChar32 lower = u_tolower(unit);
    if (U_IS_BMP(lower) && !U16_IS_SURROGATE(lower)) unit = static_cast<char16_t>(lower);
  }
}

std::optional<bool> findIgnoringCaseAndAccents(std::u16string_view text, std::u16string_view query) {
  if (query.empty()) return true;
  if (text.empty()) return false;
  const bool turkic = usesTurkicCasing();
  const auto foldedText = foldForSearch(text, turkic);
  const auto foldedQuery = foldForSearch(query, turkic);
  if (!foldedText || !foldedQuery) return std::nullopt;
  // A query of marks only folds to nothing: it matches wherever the text has any character.
  if (foldedQuery->empty()) return true;
  return foldedText->find(*foldedQuery) != std::u16string::npos;
}

}  // namespace murmurquill::platform

namespace murmurquill::platform {

std::optional<bool> findIgnoringCase(std::u16string_view text, std::u16string_view query) {
  if (query.empty()) return true;
  if (text.empty()) return false;
  const bool turkic = usesTurkicCasing();
  const auto foldedText = foldForSearch(text, turkic, true);
  const auto foldedQuery = foldForSearch(query, turkic, true);
  if (!foldedText || !foldedQuery) return std::nullopt;
  // Marks are kept, so a match must not end inside a character: "cafe" is not found in "café",
  // whose decomposed "e" is followed by its accent.
  const auto isMark = [&](std::size_t at) {
    if (at >= foldedText->size()) return false;
    UChar32 c = 0;
    auto i = static_cast<std::int32_t>(at);
    U16_NEXT(foldedText->data(), i, static_cast<std::int32_t>(foldedText->size()), c);
    return u_charType(c) == U_NON_SPACING_MARK;
  };
  for (std::size_t at = foldedText->find(*foldedQuery); at != std::u16string::npos;
       at = foldedText->find(*foldedQuery, at + 1)) {
    if (!isMark(at + foldedQuery->size())) return true;
  }
  return false;
}

}  // namespace murmurquill::platform
