/*
 * Both public functions run the same byte-by-byte loop and differ in one flag, which decides
 * whether "~" passes through unchanged.
 */
#include "Services/Foundation/Text/PercentEncoding.h"

namespace murmurquill {

namespace {

std::string encode(std::string_view text, bool keepTilde) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // The unsigned value keeps `byte >> 4` within 0 to 15 where char is signed: byte 0xC3 gives
    // digits[12] and digits[3], so "%C3".
    const auto byte = static_cast<unsigned char>(ch);
    const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                            (keepTilde && byte == '~');
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

std::string percentEncode(std::string_view text) { return encode(text, true); }
std::string percentEncodeComponent(std::string_view text) { return encode(text, false); }

}  // namespace murmurquill
