#pragma once
// Closes one handle of the HTTP layer when it goes out of scope, so every path of a request
// closes what it opened. Neither copied nor moved: one owner, one scope.

#include "platform/http/HttpClient.h"

namespace murmurquill::platform::http {

class ScopedHttpHandle {
 public:
  explicit ScopedHttpHandle(Handle handle) noexcept : handle_(handle) {}
  ~ScopedHttpHandle() {
    if (handle_ != nullptr) closeHandle(handle_);
  }
  ScopedHttpHandle(const ScopedHttpHandle&) = delete;
  ScopedHttpHandle& operator=(const ScopedHttpHandle&) = delete;
  Handle get() const noexcept { return handle_; }

 private:
  Handle handle_;
};

}  // namespace murmurquill::platform::http
