#pragma once
// Numeric internet address literals as the system's address parser reads them (InetPtonW):
// dotted-decimal IPv4 and the textual IPv6 forms. Anything outside ASCII is no address.

#include <string_view>

namespace murmurquill::platform {

bool isIpv4AddressLiteral(std::u16string_view text);
bool isIpv6AddressLiteral(std::u16string_view text);

}  // namespace murmurquill::platform
