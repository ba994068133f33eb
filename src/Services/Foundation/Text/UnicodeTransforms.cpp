/*
 * Lower-cases and normalises UTF-16 by calling ICU twice for each text. The first call has no
 * buffer and reports the length needed; the second fills a string of exactly that length. The
 * overloads without a table pass in the process-wide one. A missing library, a failed call or a
 * length that differs between the two calls ends in an exception, so no partial text is returned.
 */
#include "Services/Foundation/Text/UnicodeText.h"

#include "Services/Foundation/Text/UnicodeLimits.h"

#include <stdexcept>

namespace murmurquill {
namespace {

// A default string_view has a null data pointer; this gives ICU a real address to go with length
// 0.
const char16_t* icuText(std::u16string_view text) {
  static constexpr char16_t kEmpty[] = u"";
  return text.empty() ? kEmpty : text.data();
}

// Overflow is the normal answer to a sizing call with capacity 0, so it counts as success here but
// not after the filling call.
bool preflightOk(platform::unicode::icu::UErrorCode status) {
  return status == platform::unicode::icu::kBufferOverflowError || platform::unicode::icu::isSuccess(status);
}

}  // namespace

bool isUnicodeServiceAvailable() { return icuFunctions().bound(); }

std::u16string toLowercase(std::u16string_view text) { return toLowercase(text, icuFunctions()); }

std::u16string toLowercase(std::u16string_view text, const IcuFunctions& icu) {
  if (!icu.bound()) throw std::runtime_error(kUnicodeUnavailable);
  const auto length = checkedUnicodeLength(text);
  platform::unicode::icu::UErrorCode status = platform::unicode::icu::kZeroError;
  // The length has to be asked for because it can differ from the input's: U+0130 is one unit and
  // becomes two, "i" and U+0307.
  const std::int32_t needed = icu.uStrToLower(nullptr, 0, icuText(text), length, "", &status);
  if (!preflightOk(status) || needed < 0) throw std::runtime_error("Unicode lowercase failed");
  if (needed == 0) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  // ICU functions return without working when the status already holds an error, and the sizing
  // call normally leaves the overflow error in it.
  status = platform::unicode::icu::kZeroError;
  const std::int32_t written = icu.uStrToLower(out.data(), needed, icuText(text), length, "", &status);
  if (!platform::unicode::icu::isSuccess(status) || written != needed)
    throw std::runtime_error("Unicode lowercase failed");
  return out;
}

std::u16string normalizeNfc(std::u16string_view text) { return normalizeNfc(text, icuFunctions()); }

std::u16string normalizeNfc(std::u16string_view text, const IcuFunctions& icu) {
  if (!icu.bound()) throw std::runtime_error(kUnicodeUnavailable);
  platform::unicode::icu::UErrorCode status = platform::unicode::icu::kZeroError;
  // The instance belongs to ICU and must not be closed here.
  const auto* normalizer = icu.unorm2GetNfcInstance(&status);
  if (!platform::unicode::icu::isSuccess(status) || normalizer == nullptr) {
    throw std::runtime_error("Unicode NFC initialization failed");
  }
  const auto length = checkedUnicodeLength(text);
  status = platform::unicode::icu::kZeroError;
  const std::int32_t needed = icu.unorm2Normalize(normalizer, icuText(text), length, nullptr, 0, &status);
  if (!preflightOk(status) || needed < 0) throw std::runtime_error("Unicode NFC normalization failed");
  if (needed == 0) return {};
  std::u16string out(static_cast<std::size_t>(needed), u'\0');
  status = platform::unicode::icu::kZeroError;
  const std::int32_t written = icu.unorm2Normalize(normalizer, icuText(text), length, out.data(), needed, &status);
  if (!platform::unicode::icu::isSuccess(status) || written != needed) {
    throw std::runtime_error("Unicode NFC normalization failed");
  }
  return out;
}

}  // namespace murmurquill
