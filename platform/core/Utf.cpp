#include "platform/core/Utf.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace murmurquill::platform {
namespace {

constexpr std::size_t kMaxUnits = INT32_MAX;

// Advances `at` past one sequence (at most four bytes are looked at, so texts of any length work).
// Returns false for an ill-formed sequence, which is then skipped as ICU skips it: a maximal
// ill-formed subpart, at least one byte.
bool nextSequence(std::string_view utf8, std::size_t& at) {
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data() + at);
  const auto window = static_cast<int32_t>(std::min<std::size_t>(utf8.size() - at, 4));
  int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT(s, i, window, c);
  at += static_cast<std::size_t>(i);
  return c >= 0;
}

}  // namespace

std::optional<std::u16string> utf8ToUtf16(std::string_view utf8) {
  if (utf8.empty()) return std::u16string{};
  if (utf8.size() > kMaxUnits) return std::nullopt;

  // UTF-16 never needs more units than UTF-8 has bytes, so one pass into a buffer of that size
  // converts and checks at once (a length-only pass first would read every text twice). The
  // ASCII run at the start, most texts whole, is widened directly: no ASCII byte is ever part of
  // a longer sequence, so ICU takes over at a sequence boundary.
  std::u16string out(utf8.size(), u'\0');
  std::size_t ascii = 0;
  while (ascii < utf8.size() && static_cast<unsigned char>(utf8[ascii]) < 0x80) {
    out[ascii] = static_cast<char16_t>(utf8[ascii]);
    ++ascii;
  }
  if (ascii == utf8.size()) return out;

  // ICU reports U_INVALID_CHAR_FOUND for any ill-formed sequence; a full buffer without room for
  // a terminator is only a warning.
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = 0;
  const auto room = static_cast<int32_t>(utf8.size() - ascii);
  u_strFromUTF8(out.data() + ascii, room, &written, utf8.data() + ascii, room, &status);
  if (U_FAILURE(status) || written <= 0 || written > room) return std::nullopt;
  out.resize(ascii + static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> utf16ToUtf8(std::u16string_view utf16) {
  if (utf16.empty()) return std::string{};
  if (utf16.size() > kMaxUnits) return std::nullopt;
  const auto length = static_cast<int32_t>(utf16.size());

  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = 0;
  u_strToUTF8(nullptr, 0, &needed, utf16.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  if (needed <= 0) return std::nullopt;

  std::string out(static_cast<std::size_t>(needed), '\0');
  status = U_ZERO_ERROR;
  int32_t written = 0;
  u_strToUTF8(out.data(), needed, &written, utf16.data(), length, &status);
  if (U_FAILURE(status) || written != needed) return std::nullopt;
  return out;
}

std::u16string utf8ToUtf16OrThrow(std::string_view utf8) {
  std::optional<std::u16string> converted = utf8ToUtf16(utf8);
  if (!converted) throw UtfConversionError("Invalid UTF-8");
  return std::move(*converted);
}

std::string utf16ToUtf8OrThrow(std::u16string_view utf16) {
  std::optional<std::string> converted = utf16ToUtf8(utf16);
  if (!converted) throw UtfConversionError("Invalid UTF-16");
  return std::move(*converted);
}

bool isWellFormedUtf8(std::string_view utf8) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    if (!nextSequence(utf8, at)) return false;
  }
  return true;
}

std::size_t utf8CutLength(std::string_view utf8, std::size_t maxBytes) {
  if (utf8.size() <= maxBytes) return utf8.size();
  std::size_t cut = 0;
  while (cut < utf8.size()) {
    std::size_t next = cut;
    nextSequence(utf8, next);
    if (next > maxBytes) break;
    cut = next;
  }
  return cut;
}

}  // namespace murmurquill::platform
