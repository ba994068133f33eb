/*
 * Splits an attribute value into either a literal text or a tree of markup extensions.
 * parseMarkupValue looks at the first characters and hands anything that opens an extension to
 * Parser, which moves one position forward through the text and calls itself for nested values.
 * Errors are thrown from a single place, with the whole text and the position reached.
 */
#include "platform/winui/MarkupExtension.h"

#include <fmt/format.h>

#include "platform/core/Utf.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

namespace {

// A small recursive-descent parser over one attribute value.
class Parser {
 public:
  // Keeps a view and no copy, so the text must outlive the parser.
  explicit Parser(std::u16string_view text) : text_(text) {}

  MarkupExtension parseExtension() {
    expect(u'{');
    MarkupExtension ext;
    skipBlanks();
    ext.name = readName();
    if (ext.name.empty()) fail(u"an extension name");
    skipBlanks();
    bool first = true;
    while (peek() != u'}') {
      if (!first) {
        expect(u',');
        skipBlanks();
      }
      first = false;
      if (peek() == u'{') fail(u"a named argument before a nested extension");
      // The token may turn out to be a name or a value; the character it stopped at decides. In
      // "{A b, c=d}" the "b" ends at a comma and is positional, while "c" ends at "=" and takes
      // "d" as its text. A trailing comma leaves an empty token, which is an error.
      auto token = readToken();
      skipBlanks();
      if (peek() == u'=') {
        ++pos_;
        skipBlanks();
        MarkupExtension::Argument arg;
        arg.name = trimmed(token);
        if (peek() == u'{')
          arg.nested = std::make_shared<MarkupExtension>(parseExtension());
        else
          arg.text = trimmed(readToken());
        ext.named.push_back(std::move(arg));
      } else {
        auto value = trimmed(token);
        if (value.empty()) fail(u"an argument");
        ext.positional.push_back(std::move(value));
      }
      skipBlanks();
      if (pos_ >= text_.size()) fail(u"'}'");
    }
    ++pos_;
    return ext;
  }

  void expectEnd() {
    skipBlanks();
    if (pos_ != text_.size()) fail(u"the end of the value");
  }

 private:
  // Gives a null character at the end, so callers can test for a character without a bounds check.
  char16_t peek() const { return pos_ < text_.size() ? text_[pos_] : u'\0'; }
  void skipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t')) ++pos_;
  }
  void expect(char16_t c) {
    if (peek() != c) fail(std::u16string(u"'") + c + u"'");
    ++pos_;
  }
  std::u16string readName() {
    std::u16string out;
    while (pos_ < text_.size()) {
      auto c = text_[pos_];
      if (c == u' ' || c == u'\t' || c == u',' || c == u'}' || c == u'=' || c == u'{') break;
      out.push_back(c);
      ++pos_;
    }
    return out;
  }
  std::u16string readToken() {
    std::u16string out;
    while (pos_ < text_.size()) {
      auto c = text_[pos_];
      if (c == u',' || c == u'}' || c == u'=') break;
      if (c == u'{') fail(u"a plain argument");
      // A backslash takes the next character as it is: "a\,b" reads as "a,b". One at the very end
      // stands for itself.
      if (c == u'\\' && pos_ + 1 < text_.size()) c = text_[++pos_];
      out.push_back(c);
      ++pos_;
    }
    return out;
  }
  static std::u16string trimmed(std::u16string_view s) {
    while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
    return std::u16string(s);
  }
  [[noreturn]] void fail(std::u16string_view expected) const {
    throw hresult_invalid_argument(u"Malformed markup extension \"" + std::u16string(text_) + u"\": expected " +
                                   std::u16string(expected) +
                                   utf8ToUtf16OrThrow(fmt::format(" at position {}", pos_ + 1)));
  }

  std::u16string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

MarkupParseResult parseMarkupValue(std::u16string_view text) {
  MarkupParseResult result;
  // Has to come before the brace test, which would treat "{}" as an extension without a name and
  // throw. "{}{a}" gives the literal "{a}".
  if (text.substr(0, 2) == u"{}") {
    result.literal = std::u16string(text.substr(2));
    return result;
  }
  if (text.empty() || text.front() != u'{') {
    result.literal = std::u16string(text);
    return result;
  }
  Parser p(text);
  result.extension = p.parseExtension();
  p.expectEnd();
  return result;
}

}  // namespace murmurquill::platform::winui
