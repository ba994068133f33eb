#pragma once
// The one-shot completion of the backend client's settings and clipboard requests. The client
// calls `onResult` at most once, on its worker thread, and destroys the callback right after;
// a request destroyed unperformed destroys its callback uncalled. An empty result (no value, an
// empty list or string) means the request failed.

namespace murmurquill {

template <typename T>
class ISettingsResultCallback {
 public:
  virtual ~ISettingsResultCallback() = default;
  virtual void onResult(T result) = 0;
};

}  // namespace murmurquill
