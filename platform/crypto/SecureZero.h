#pragma once
// Overwrites memory with zeros in a way the compiler may not remove, for buffers that held secrets.

#include <cstddef>

namespace murmurquill::platform::crypto {

void secureZero(void* data, std::size_t size) noexcept;

}  // namespace murmurquill::platform::crypto
