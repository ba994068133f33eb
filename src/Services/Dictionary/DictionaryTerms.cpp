#include "Services/Dictionary/DictionaryTerms.h"

#include <limits>
#include <stdexcept>

#include "Services/Foundation/Text/UnicodeText.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

namespace icu = platform::unicode::icu;

[[noreturn]] void fail() { throw DictionaryError::invalidResponse; }

bool isUnspacedScript(char16_t unit) {
  return (unit >= 0x3040 && unit <= 0x30FF) || (unit >= 0x4E00 && unit <= 0x9FFF) ||
         (unit >= 0xAC00 && unit <= 0xD7AF) || (unit >= 0x0E00 && unit <= 0x0E7F);
}

bool isRegexSpecial(char16_t unit) {
  return std::u16string_view(u"\\.^$|?*+()[]{}").find(unit) != std::u16string_view::npos;
}

// What ICU's \b counts as a word character: letters, marks, decimal digits, connector
// punctuation and the two zero-width joiners.
bool isRegexWordCharacter(char32_t c) {
  if (c == U'_' || c == 0x200C || c == 0x200D) return true;
  try {
    return isWordCharacter(c);
  } catch (const std::runtime_error&) {
    fail();
  }
}

char32_t lastCodePoint(std::u16string_view text) {
  const std::size_t n = text.size();
  if (n >= 2 && text[n - 1] >= 0xDC00 && text[n - 1] <= 0xDFFF && text[n - 2] >= 0xD800 && text[n - 2] <= 0xDBFF) {
    return firstCodePoint(text.substr(n - 2));
  }
  return text[n - 1];
}

std::u16string patternOf(std::u16string_view key) {
  std::u16string escaped;
  escaped.reserve(key.size() * 2 + 4);
  bool unspaced = false;
  for (char16_t unit : key) {
    if (isRegexSpecial(unit)) escaped.push_back(u'\\');
    escaped.push_back(unit);
    unspaced = unspaced || isUnspacedScript(unit);
  }
  if (unspaced) return escaped;
  // A boundary next to a non-word character would demand a word character beside it.
  const bool leading = isRegexWordCharacter(firstCodePoint(key));
  const bool trailing = isRegexWordCharacter(lastCodePoint(key));
  return (leading ? u"\\b" : u"") + escaped + (trailing ? u"\\b" : u"");
}

std::u16string literalReplacement(std::u16string_view value) {
  std::u16string out;
  out.reserve(value.size() + 8);
  for (char16_t unit : value) {
    if (unit == u'$' || unit == u'\\') out.push_back(u'\\');
    out.push_back(unit);
  }
  return out;
}

bool applies(const DictionaryEntry& entry) {
  if (entry.type != "mapping" || entry.key.empty()) return false;
  return !entry.source || *entry.source == "manual" || *entry.source == "learned";
}

std::int32_t length32(std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) fail();
  return static_cast<std::int32_t>(size);
}

class Expression {
 public:
  Expression(const IcuRegexFunctions& icu, const std::u16string& pattern) : icu_(icu) {
    icu::UErrorCode status = icu::kZeroError;
    regex_ = icu.open(pattern.data(), length32(pattern.size()), icu::kRegexCaseInsensitive, nullptr, &status);
    if (!icu::isSuccess(status) || regex_ == nullptr) {
      if (regex_ != nullptr) icu.close(regex_);
      fail();
    }
  }
  ~Expression() { icu_.close(regex_); }
  Expression(const Expression&) = delete;
  Expression& operator=(const Expression&) = delete;

  std::u16string replaceAll(const std::u16string& text, const std::u16string& replacement) {
    icu::UErrorCode status = icu::kZeroError;
    icu_.setText(regex_, text.data(), length32(text.size()), &status);
    if (!icu::isSuccess(status)) fail();
    const std::int32_t replacementLength = length32(replacement.size());
    const std::int32_t needed = icu_.replaceAll(regex_, replacement.data(), replacementLength, nullptr, 0, &status);
    if (!icu::isSuccess(status) && status != icu::kBufferOverflowError) fail();
    if (needed < 0 || needed > kMaxReplacedLength) fail();
    std::u16string out(static_cast<std::size_t>(needed) + 1, u'\0');
    status = icu::kZeroError;
    const std::int32_t written =
        icu_.replaceAll(regex_, replacement.data(), replacementLength, out.data(), needed + 1, &status);
    if (!icu::isSuccess(status) || written < 0 || written > needed) fail();
    out.resize(static_cast<std::size_t>(written));
    return out;
  }

 private:
  const IcuRegexFunctions& icu_;
  icu::URegularExpression* regex_ = nullptr;
};

template <class Fn>
void bindOne(const icu::IcuLibrary& library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(library.entryPoint(name));
}

}  // namespace

IcuRegexFunctions bindIcuRegexFunctions(std::shared_ptr<const icu::IcuLibrary> library) {
  IcuRegexFunctions table;
  if (!library) return table;
  bindOne(*library, "uregex_open", table.open);
  bindOne(*library, "uregex_close", table.close);
  bindOne(*library, "uregex_setText", table.setText);
  bindOne(*library, "uregex_replaceAll", table.replaceAll);
  table.module = std::move(library);
  return table;
}

const IcuRegexFunctions& icuRegexFunctions() {
  static const IcuRegexFunctions table = bindIcuRegexFunctions(icu::IcuLibrary::load());
  return table;
}

std::string applyDictionaryTerms(std::string_view text, const std::vector<DictionaryEntry>& entries) {
  return applyDictionaryTerms(text, entries, icuRegexFunctions());
}

std::string applyDictionaryTerms(std::string_view text, const std::vector<DictionaryEntry>& entries,
                                 const IcuRegexFunctions& icu) {
  if (!icu.complete()) fail();
  std::u16string current;
  try {
    current = platform::utf8ToUtf16OrThrow(text);
  } catch (const platform::UtfConversionError&) {
    fail();
  }
  for (const DictionaryEntry& entry : entries) {
    if (!applies(entry)) continue;
    Expression expression(icu, patternOf(entry.key));
    current = expression.replaceAll(current, literalReplacement(entry.value));
  }
  auto out = platform::utf16ToUtf8(current);
  if (!out) fail();
  return std::move(*out);
}

}  // namespace murmurquill
