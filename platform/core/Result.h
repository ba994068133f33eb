#pragma once
// A value or the reason it could not be produced, for operations whose callers report or branch on
// why they failed (a bool or an empty optional says only that something went wrong).
//
// Contract:
// 1. A result holds exactly one of a value or an error. `ok()` (and `explicit operator bool`) says
//    which.
// 2. A value converts implicitly; an error is made with `failure(error)`, so a result whose value
//    and error types are alike (two strings) is never ambiguous.
// 3. Reading the value of a failed result, or the error of a successful one, is a programming error
//    and throws std::logic_error; `valueOr` reads without that risk.
// 4. `Outcome<E>` is the result of an operation that yields nothing but success or its error.
// Results are plain values: copyable and movable when their parts are, and safe to hand between
// threads like any other value.

#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace murmurquill::platform {

// The error half of a result in the making: `return failure(reason);`.
template <class E>
struct Failure {
  E error;
};

template <class E>
Failure<std::decay_t<E>> failure(E&& error) {
  return Failure<std::decay_t<E>>{std::forward<E>(error)};
}

template <class T, class E>
class Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F, class = std::enable_if_t<std::is_constructible_v<E, F&&>>>
  Result(Failure<F> failed) : state_(std::in_place_index<1>, std::move(failed.error)) {}  // NOLINT

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  const T& value() const& { return std::get<0>(checkedValue()); }
  T& value() & { return std::get<0>(checkedValue()); }
  T&& value() && { return std::get<0>(std::move(checkedValue())); }

  // The value, or `fallback` when the result failed.
  T valueOr(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }
  T valueOr(T fallback) && { return ok() ? std::get<0>(std::move(state_)) : std::move(fallback); }

  const E& error() const& {
    if (ok()) throw std::logic_error("Result holds a value, not an error");
    return std::get<1>(state_);
  }

 private:
  std::variant<T, E>& checkedValue() {
    if (!ok()) throw std::logic_error("Result holds an error, not a value");
    return state_;
  }
  const std::variant<T, E>& checkedValue() const {
    if (!ok()) throw std::logic_error("Result holds an error, not a value");
    return state_;
  }

  std::variant<T, E> state_;
};

// The result of an operation that yields nothing but success: `return std::monostate{};` for
// success, `return failure(reason);` for an error.
template <class E>
using Outcome = Result<std::monostate, E>;

}  // namespace murmurquill::platform
