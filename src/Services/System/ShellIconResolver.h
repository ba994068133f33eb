#pragma once
// Icons of the applications the user works in, for the floating widget (the foreground
// application) and the tone page (icons the widget already caused to be loaded).
//
// 1. `resolveIcon` never blocks on extraction: one worker on the icon work pool serves the newest
//    request; a request that is superseded before the worker takes it is answered at once, on
//    the caller's thread, with the fall-back icon. Every accepted callback is called exactly once
//    (with the icon or the fall-back) and destroyed right after, possibly on the worker's thread
//    or on the thread that destroys the resolver.
// 2. The worker exists only while a request waits: an idle resolver keeps no thread.
// 3. Sources in order: the packaged application's icon (by AppUserModelID), the executable's own
//    icon, the shell's icon for the file. Icons come back n x n BGRA, top-down, with
//    n = clamp(round(max(scale, 0.25) * max(width, height)), 16, 256) (a size that is not a
//    number or does not fit 32 bits counts as 0 and becomes 16); an icon drawn without any alpha
//    comes out opaque.
// 4. The 64 icons produced last are kept, most recently used first; `cachedIcon` answers from them
//    by application key without extracting anything and without reordering. A failed extraction
//    is not kept, so the next request tries again.
// 5. Destruction answers a waiting request with the fall-back icon and does not wait for a running
//    worker, which delivers the fall-back and ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Focus/FocusService.h"

namespace murmurquill {

struct AppIcon {
  std::string key;  // the icon key; empty in the fall-back for an unprocessable request
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;
  bool isFallback = true;
  friend bool operator==(const AppIcon&, const AppIcon&) = default;
};

class IAppIconCallback {
 public:
  virtual ~IAppIconCallback() = default;
  virtual void onIconResolved(AppIcon icon) = 0;
};

class IAppIconResolver {
 public:
  virtual ~IAppIconResolver() = default;
  // `size` is (width, height) in the caller's layout units.
  virtual void resolveIcon(const ForegroundContext& application, std::pair<float, float> size, float scale,
                           std::unique_ptr<IAppIconCallback> callback) = 0;
};

// The pixel size of a request (point 3).
std::int32_t iconPixelSize(float width, float height, float scale);

class ShellIconResolver final : public IAppIconResolver {
 public:
  // Submits a job to a pool; false when the pool refuses it. The icon work pool when empty.
  using Submit = std::function<bool(std::function<void()>)>;
  static constexpr std::size_t cacheCapacity = 64;

  explicit ShellIconResolver(Submit submit = {});
  ~ShellIconResolver() override;
  ShellIconResolver(const ShellIconResolver&) = delete;
  ShellIconResolver& operator=(const ShellIconResolver&) = delete;

  void resolveIcon(const ForegroundContext& application, std::pair<float, float> size, float scale,
                   std::unique_ptr<IAppIconCallback> callback) override;
  std::optional<AppIcon> cachedIcon(const std::string& applicationKey) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  Submit submit_;
};

}  // namespace murmurquill
