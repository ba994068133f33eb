#pragma once
// A UTF-8 string that holds a secret (an access token, a password, a code) while it travels between
// services.
//
// 1. The characters live in one heap buffer owned by this object alone; moving transfers that
//    buffer, so no copy of the secret is left behind in a moved-from object.
// 2. The buffer is overwritten with zeros (in a way the compiler may not remove) before it is
//    released: on destruction, on assignment over it, and on `wipe`.
// 3. Constructing from an rvalue std::string copies the characters and then overwrites the caller's
//    string with zeros and empties it.
// 4. Not copyable; one object is used by one thread at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace murmurquill {

class SensitiveString {
 public:
  SensitiveString() noexcept = default;
  // Takes the secret out of `source`: copies it, then zeroes and empties `source`.
  explicit SensitiveString(std::string&& source);
  // Copies `source`; the caller keeps and wipes its own copy.
  explicit SensitiveString(std::string_view source);

  SensitiveString(SensitiveString&& other) noexcept;
  SensitiveString& operator=(SensitiveString&& other) noexcept;
  SensitiveString(const SensitiveString&) = delete;
  SensitiveString& operator=(const SensitiveString&) = delete;
  ~SensitiveString();

  std::string_view view() const noexcept { return {data(), size_}; }
  // Null-terminated characters; "" when empty.
  const char* data() const noexcept { return buffer_ ? buffer_.get() : ""; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  // Overwrites every character with zero and sets the length to 0; the buffer is kept.
  void wipe() noexcept;

 private:
  void release() noexcept;

  std::unique_ptr<char[]> buffer_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // bytes of buffer_, terminator included
};

}  // namespace murmurquill
