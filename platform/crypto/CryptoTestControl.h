#pragma once
// Test control of the cryptography module: makes the next operations on the current thread fail the
// way the platform's own cryptography fails, so callers' failure paths can be exercised.
//
// 1. The fault applies to the constructing thread only, so parallel tests do not disturb each other.
// 2. Scopes nest; the destructor restores the fault that was in force before.
// 3. Production code never constructs one.

namespace murmurquill::platform::crypto {

enum class CryptoFault {
  none,
  // Opening an algorithm fails with CryptoStatus::unavailable.
  unavailable,
  // Opening succeeds; the operation itself then fails with CryptoStatus::failed.
  failed,
};

class ScopedCryptoFault {
 public:
  explicit ScopedCryptoFault(CryptoFault fault) noexcept;
  ~ScopedCryptoFault();
  ScopedCryptoFault(const ScopedCryptoFault&) = delete;
  ScopedCryptoFault& operator=(const ScopedCryptoFault&) = delete;

 private:
  CryptoFault previous_;
};

// The fault in force on the calling thread.
CryptoFault currentCryptoFault() noexcept;

}  // namespace murmurquill::platform::crypto
