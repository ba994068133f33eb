#pragma once
// A session id told apart by one byte, for tests that need a few distinct sessions.

#include <cstdint>

#include "Services/Foundation/Text/Identifiers.h"

namespace murmurquill::testing {

inline SessionId taggedSessionId(std::uint8_t tag) {
  SessionId id;
  id.bytes[0] = tag;
  return id;
}

}  // namespace murmurquill::testing
