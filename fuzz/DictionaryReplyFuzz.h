#pragma once
// One reader of the backend's dictionary replies fed an arbitrary body, as the client reads it:
// parsed strictly first, then checked. Every refusal is an exception; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Services/Dictionary/DictionaryReplies.h"

template <class Reader>
int fuzzDictionaryReply(const std::uint8_t* data, std::size_t size, Reader reader) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    reader(murmurquill::parseDictionaryReply(text));
  } catch (const std::exception&) {
  } catch (murmurquill::DictionaryError) {
  }
  return 0;
}
