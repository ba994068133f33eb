#pragma once
// Overwrites memory with zeros in a way the compiler may not remove, for buffers that held secrets.

#include <cstddef>
#include <string>

namespace murmurquill::platform::crypto {

void secureZero(void* data, std::size_t size) noexcept;

// Zeroes a text's characters so, then empties it; the capacity is kept, zeroed where the text was.
template <class Char, class Traits, class Allocator>
void secureClear(std::basic_string<Char, Traits, Allocator>& text) noexcept {
  secureZero(text.data(), text.size() * sizeof(Char));
  text.clear();
}

}  // namespace murmurquill::platform::crypto
