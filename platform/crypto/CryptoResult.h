#pragma once
// Results of the cryptography module. Every operation reports why it failed instead of throwing:
// callers decide whether a missing digest, key or random draw is fatal to their own work.

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace murmurquill::platform::crypto {

enum class CryptoStatus {
  // The algorithm or its provider could not be opened (the library lacks it, or it is disabled).
  unavailable,
  // The algorithm was available but the operation itself failed.
  failed,
  // The caller's input was refused before any work started (for example an oversize input).
  invalidArgument,
};

struct CryptoError {
  CryptoStatus status = CryptoStatus::failed;
  // The library's own reason, for diagnostics; never holds key material or input data.
  std::string reason;
};

// A value or the error that prevented it.
template <class T>
class CryptoResult {
 public:
  CryptoResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}            // NOLINT: implicit by design
  CryptoResult(CryptoError error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // Reading the value of a failed result is a programming error and throws std::logic_error.
  const T& value() const& { return std::get<0>(checked()); }
  T& value() & { return std::get<0>(checked()); }
  T&& value() && { return std::get<0>(std::move(checked())); }

  // Reading the error of a successful result is a programming error and throws std::logic_error.
  const CryptoError& error() const {
    if (ok()) throw std::logic_error("CryptoResult holds a value, not an error");
    return std::get<1>(state_);
  }

 private:
  std::variant<T, CryptoError>& checked() {
    if (!ok()) throw std::logic_error("CryptoResult holds an error: " + std::get<1>(state_).reason);
    return state_;
  }
  const std::variant<T, CryptoError>& checked() const {
    if (!ok()) throw std::logic_error("CryptoResult holds an error: " + std::get<1>(state_).reason);
    return state_;
  }

  std::variant<T, CryptoError> state_;
};

// The result of an operation that yields nothing but success or failure.
using CryptoOutcome = CryptoResult<std::monostate>;

}  // namespace murmurquill::platform::crypto
