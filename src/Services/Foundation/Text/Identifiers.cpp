#include "Services/Foundation/Text/Identifiers.h"

#include "Services/Foundation/Text/HexText.h"

#include <algorithm>

namespace murmurquill {

std::string formatUuid(const UuidBytes& bytes) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    detail::appendLowerHex(out, bytes[i]);
  }
  return out;
}

bool SessionId::isNil() const noexcept {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

}  // namespace murmurquill
