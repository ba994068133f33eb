/*
 * Appends text to a JSON body byte by byte, escaping what a JSON string may not hold raw.
 */
#include "Services/Foundation/Text/JsonStringEscape.h"

#include "Services/Foundation/Text/HexText.h"

namespace murmurquill {

void appendJsonEscaped(std::string& out, std::string_view text) {
  // A lower bound only: each escape makes the output longer than the input.
  out.reserve(out.size() + text.size());
  for (const char ch : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall under the 0x20
    // test below.
    const auto byte = static_cast<unsigned char>(ch);
    switch (byte) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          detail::appendLowerHex(out, byte);
        } else {
          out.push_back(ch);
        }
    }
  }
}

}  // namespace murmurquill
