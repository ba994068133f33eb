#pragma once
// Bytes that hold a secret (a key, a plaintext): overwritten with zeros before their memory is
// released, on destruction, on assignment over them and on `wipe`. Move-only; a moved-from
// object is empty and holds nothing of the secret.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crypto/SecureZero.h"

namespace murmurquill::platform::crypto {

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size) : bytes_(size, 0) {}
  explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { wipe(); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  std::span<std::uint8_t> span() noexcept { return bytes_; }
  std::span<const std::uint8_t> span() const noexcept { return bytes_; }
  std::string_view view() const noexcept { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
  // Shortens to `size` bytes, zeroing the bytes cut off.
  void truncate(std::size_t size) noexcept {
    if (size >= bytes_.size()) return;
    secureZero(bytes_.data() + size, bytes_.size() - size);
    bytes_.resize(size);
  }
  // Zeroes every byte and empties the object (the capacity is released).
  void wipe() noexcept {
    if (!bytes_.empty()) secureZero(bytes_.data(), bytes_.size());
    bytes_.clear();
    bytes_.shrink_to_fit();
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace murmurquill::platform::crypto
