#pragma once
// Gives a variable a value for the length of a scope and its previous value back when the scope
// ends, however it ends (a return, an exception): the thread's settings a pass switches
// (the layout scale, the text metrics) cannot outlive the pass that set them.

#include <utility>

namespace murmurquill::platform {

template <class T>
class [[nodiscard]] ScopedAssignment {
 public:
  ScopedAssignment(T& variable, T value) : variable_(variable), previous_(std::exchange(variable, std::move(value))) {}
  ~ScopedAssignment() { variable_ = std::move(previous_); }
  ScopedAssignment(const ScopedAssignment&) = delete;
  ScopedAssignment& operator=(const ScopedAssignment&) = delete;

 private:
  T& variable_;
  T previous_;
};

}  // namespace murmurquill::platform
