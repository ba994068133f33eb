/*
 * Compares the escaper's output with expected text, then parses it back with a JSON reader to
 * recover the input.
 */
#include "Services/Foundation/Text/JsonStringEscape.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace murmurquill {
namespace {

TEST(JsonStringEscape, EscapesQuotesBackslashesAndControlCharactersOnly) {
  struct Case {
    std::string_view input;
    std::string_view escaped;
  };
  // The entry with a zero byte passes its length, because a view built from a plain literal stops
  // at the first zero.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\path", "C:\\\\path"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string_view("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"\x7f/", "\x7f/"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\x99", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x8e\x99"},
  };
  for (const auto& c : cases) {
    // The leading bracket shows that existing content is kept; substr(1) drops it before parsing.
    std::string out = "[";
    appendJsonEscaped(out, c.input);
    EXPECT_EQ(out, "[" + std::string(c.escaped)) << c.input;
    // What a JSON reader makes of it is the input again.
    EXPECT_EQ(nlohmann::json::parse("\"" + out.substr(1) + "\"").get<std::string>(), c.input);
  }
}

}  // namespace
}  // namespace murmurquill
