/*
 * Keeps a secret in one heap buffer and zeroes that buffer before letting it go. The destructor
 * and move assignment both go through release, which calls wipe first. Moving hands over the
 * pointer and resets the source's sizes, so the source reads as empty.
 */
#include "Services/Foundation/Text/SensitiveString.h"

#include "platform/crypto/SecureZero.h"

#include <cstring>
#include <utility>

namespace murmurquill {

SensitiveString::SensitiveString(std::string_view source)
    : buffer_(std::make_unique<char[]>(source.size() + 1)), size_(source.size()), capacity_(source.size() + 1) {
  // A default string_view has a null data pointer, which memcpy may not be given even for 0 bytes.
  if (!source.empty()) std::memcpy(buffer_.get(), source.data(), source.size());
  buffer_[size_] = '\0';
}

SensitiveString::SensitiveString(std::string&& source) : SensitiveString(std::string_view(source)) {
  // Must come before clear, which sets the size to 0 and would leave nothing to overwrite.
  platform::crypto::secureZero(source.data(), source.size());
  source.clear();
}

SensitiveString::SensitiveString(SensitiveString&& other) noexcept
    : buffer_(std::move(other.buffer_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SensitiveString& SensitiveString::operator=(SensitiveString&& other) noexcept {
  if (this != &other) {
    // The old secret is zeroed here, before its buffer is replaced.
    release();
    buffer_ = std::move(other.buffer_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

SensitiveString::~SensitiveString() { release(); }

void SensitiveString::wipe() noexcept {
  if (buffer_) {
    // Covers capacity_ rather than size_, because size_ is already 0 after an earlier wipe.
    platform::crypto::secureZero(buffer_.get(), capacity_);
    buffer_[0] = '\0';
  }
  size_ = 0;
}

void SensitiveString::release() noexcept {
  wipe();
  buffer_.reset();
  capacity_ = 0;
}

}  // namespace murmurquill
