#pragma once
// The single-shot owner of one result callback that a service completes once, usually from its
// worker thread. Move-only; completing it calls the callback once and then deletes it, destroying
// it uncompleted deletes the callback without a call. `of` wraps a function object of the caller
// as the callback.

#include <memory>
#include <type_traits>
#include <utility>

#include "Services/Backend/SettingsResultCallback.h"

namespace murmurquill {

template <typename T>
class SettingsCompletion {
 public:
  using Callback = ISettingsResultCallback<T>;

  template <typename F>
  class Adapter final : public Callback {
   public:
    explicit Adapter(F function) : function_(std::move(function)) {}
    void onResult(T result) override { function_(std::move(result)); }

   private:
    F function_;
  };

  SettingsCompletion() = default;
  explicit SettingsCompletion(std::unique_ptr<Callback> callback) : callback_(std::move(callback)) {}
  SettingsCompletion(SettingsCompletion&&) noexcept = default;
  SettingsCompletion& operator=(SettingsCompletion&&) noexcept = default;
  SettingsCompletion(const SettingsCompletion&) = delete;
  SettingsCompletion& operator=(const SettingsCompletion&) = delete;

  template <typename F>
  static SettingsCompletion of(F function) {
    return SettingsCompletion(std::make_unique<Adapter<std::decay_t<F>>>(std::move(function)));
  }

  explicit operator bool() const noexcept { return callback_ != nullptr; }
  // Calls the callback once; later calls do nothing.
  void complete(T result) {
    if (auto callback = std::move(callback_)) callback->onResult(std::move(result));
  }
  // The callback, for a service that takes it itself.
  std::unique_ptr<Callback> release() noexcept { return std::move(callback_); }

 private:
  std::unique_ptr<Callback> callback_;
};

}  // namespace murmurquill
