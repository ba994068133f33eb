#pragma once
// Owns one handle of the HTTP layer and closes it when the owner lets go, so every path of a
// request closes what it opened. Movable, not copyable: one owner at a time. Not thread-safe: a
// handle another thread may close concurrently needs the owner's own lock around `reset`.

#include <utility>

#include "platform/http/HttpClient.h"

namespace murmurquill::platform::http {

class ScopedHttpHandle {
 public:
  ScopedHttpHandle() noexcept = default;
  explicit ScopedHttpHandle(Handle handle) noexcept : handle_(handle) {}
  ~ScopedHttpHandle() { reset(); }
  ScopedHttpHandle(const ScopedHttpHandle&) = delete;
  ScopedHttpHandle& operator=(const ScopedHttpHandle&) = delete;
  ScopedHttpHandle(ScopedHttpHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHttpHandle& operator=(ScopedHttpHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }
  // Closes the handle held (if any) and takes `handle` instead.
  void reset(Handle handle = nullptr) noexcept {
    if (Handle old = std::exchange(handle_, handle)) closeHandle(old);
  }
  // Gives the handle up without closing it.
  Handle release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  Handle handle_ = nullptr;
};

}  // namespace murmurquill::platform::http
