#include "platform/core/AddressLiteral.h"

#include <arpa/inet.h>

#include <string>

namespace murmurquill::platform {

namespace {

bool parses(int family, std::u16string_view text) {
  // The longest IPv6 text with an embedded IPv4 part is 45 characters.
  if (text.empty() || text.size() > 64) return false;
  std::string ascii;
  for (const char16_t unit : text) {
    if (unit == 0 || unit > 0x7E) return false;
    ascii.push_back(static_cast<char>(unit));
  }
  unsigned char address[16];
  return ::inet_pton(family, ascii.c_str(), address) == 1;
}

}  // namespace

bool isIpv4AddressLiteral(std::u16string_view text) { return parses(AF_INET, text); }
bool isIpv6AddressLiteral(std::u16string_view text) { return parses(AF_INET6, text); }

}  // namespace murmurquill::platform
