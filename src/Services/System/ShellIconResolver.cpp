#include "Services/System/ShellIconResolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <list>
#include <mutex>
#include <utility>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"
#include "platform/uia/DesktopWindows.h"
#include "platform/winmsg/AppIcons.h"

namespace murmurquill {

namespace winmsg = platform::winmsg;

namespace {

struct IconRequest {
  ForegroundContext application;
  std::string lowerImagePath;
  float width = 0;
  float height = 0;
  float scale = 1;
  std::unique_ptr<IAppIconCallback> callback;
};

void deliver(std::unique_ptr<IAppIconCallback> callback, AppIcon icon) {
  try {
    callback->onIconResolved(std::move(icon));
  } catch (...) {
    // A receiver that throws must not stop the resolver; the callback is still released.
  }
  callback.reset();
}

AppIcon fallbackIcon(std::string key = {}) {
  AppIcon icon;
  icon.key = std::move(key);
  return icon;
}

}  // namespace

std::int32_t iconPixelSize(float width, float height, float scale) {
  const double n =
      std::round(static_cast<double>(std::max(scale, 0.25f)) * static_cast<double>(std::max(width, height)));
  std::int32_t size = 0;
  if (std::isfinite(n) && n >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
      n <= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    size = static_cast<std::int32_t>(n);
  }
  return std::clamp(size, 16, 256);
}

struct ShellIconResolver::Impl : std::enable_shared_from_this<ShellIconResolver::Impl> {
  mutable std::mutex mutex;
  std::list<std::pair<std::string, AppIcon>> cache;
  std::optional<IconRequest> pending;
  bool workerRunning = false;
  bool closing = false;

  AppIcon loadIcon(const IconRequest& request) {
    const std::int32_t n = iconPixelSize(request.width, request.height, request.scale);
    if (request.lowerImagePath.empty()) return fallbackIcon();
    std::u16string aumid = request.application.appUserModelId.empty()
                               ? applicationUserModelIdForProcess(request.application.processId)
                               : platform::utf8ToUtf16OrThrow(request.application.appUserModelId);
    const std::string size = ":" + std::to_string(n);
    const std::string lookUpKey =
        (aumid.empty() ? request.lowerImagePath : "app:" + platform::utf16ToUtf8OrThrow(aumid)) + size;
    std::string applicationKey = appIdentityKey(request.application.identity());
    if (applicationKey == "notepad++.exe") applicationKey = canonicalApplicationName(applicationKey);
    {
      std::lock_guard lock(mutex);
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->second.key == lookUpKey) {
          cache.splice(cache.begin(), cache, it);
          return cache.front().second;
        }
      }
    }
    std::optional<winmsg::IconImage> image;
    bool packagedUsed = false;
    if (!aumid.empty()) {
      image = winmsg::packagedApplicationIcon(aumid, n);
      packagedUsed = image.has_value();
    }
    const std::u16string& path = request.application.executablePath;
    if (!image && !path.empty()) {
      // The window's class names a program's desktop entry where its executable (an
      // interpreter, a wrapper) does not.
      const std::u16string windowClass =
          request.application.window != 0 ? platform::uia::windowClassName(request.application.window) : u"";
      image = winmsg::executableIcon(path, n, windowClass);
    }
    if (!image && !path.empty()) image = winmsg::shellFileIcon(path, n);
    const std::string iconKey = !aumid.empty() && !packagedUsed ? request.lowerImagePath + size : lookUpKey;
    if (!image || image->width != n || image->height != n || image->bgra.empty()) return fallbackIcon(iconKey);

    AppIcon icon;
    icon.key = iconKey;
    icon.width = n;
    icon.height = n;
    icon.bgra = std::move(image->bgra);
    icon.isFallback = false;
    // An icon without an alpha channel is drawn with every alpha byte 0: it is meant opaque.
    bool anyAlpha = false;
    for (std::size_t i = 3; i < icon.bgra.size(); i += 4) anyAlpha = anyAlpha || icon.bgra[i] != 0;
    if (!anyAlpha) {
      for (std::size_t i = 3; i < icon.bgra.size(); i += 4) icon.bgra[i] = 255;
    }
    std::lock_guard lock(mutex);
    cache.remove_if([&](const auto& entry) { return entry.first == applicationKey && entry.second.key == iconKey; });
    cache.emplace_front(applicationKey, icon);
    if (cache.size() > cacheCapacity) cache.pop_back();
    return icon;
  }

  void runWorker() {
    for (;;) {
      IconRequest request;
      {
        std::lock_guard lock(mutex);
        if (closing || !pending) {
          workerRunning = false;
          return;
        }
        request = std::move(*pending);
        pending.reset();
      }
      AppIcon result;
      try {
        result = loadIcon(request);
      } catch (...) {
        writeRecordingDiagnostic("stage=app_icon_load_failed used=fallback reason=",
                                 platform::currentExceptionReason());
        result = fallbackIcon();
      }
      {
        std::lock_guard lock(mutex);
        if (closing) result = fallbackIcon();
      }
      deliver(std::move(request.callback), std::move(result));
    }
  }
};

ShellIconResolver::ShellIconResolver(Submit submit) : impl_(std::make_shared<Impl>()) {
  submit_ = submit ? std::move(submit)
                   : Submit([](std::function<void()> job) { return winmsg::iconWorkPool().trySubmit(std::move(job)); });
}

ShellIconResolver::~ShellIconResolver() {
  std::optional<IconRequest> waiting;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closing = true;
    waiting = std::exchange(impl_->pending, std::nullopt);
  }
  if (waiting) deliver(std::move(waiting->callback), fallbackIcon());
}

void ShellIconResolver::resolveIcon(const ForegroundContext& application, std::pair<float, float> size, float scale,
                                    std::unique_ptr<IAppIconCallback> callback) {
  if (!callback) return;
  IconRequest request;
  request.application = application;
  const auto path = platform::utf16ToUtf8(application.executablePath);
  request.lowerImagePath = path ? platform::asciiLower(*path) : application.normalizedExecutablePath;
  request.width = size.first;
  request.height = size.second;
  request.scale = scale;
  request.callback = std::move(callback);
  std::optional<IconRequest> superseded;
  bool startWorker = false;
  {
    std::lock_guard lock(impl_->mutex);
    superseded = std::exchange(impl_->pending, std::move(request));
    if (!impl_->workerRunning) {
      impl_->workerRunning = true;
      startWorker = true;
    }
  }
  if (superseded) deliver(std::move(superseded->callback), fallbackIcon());
  if (!startWorker) return;
  if (submit_([impl = impl_] { impl->runWorker(); })) return;
  std::optional<IconRequest> refused;
  {
    std::lock_guard lock(impl_->mutex);
    refused = std::exchange(impl_->pending, std::nullopt);
    impl_->workerRunning = false;
  }
  if (refused) deliver(std::move(refused->callback), fallbackIcon());
}

std::optional<AppIcon> ShellIconResolver::cachedIcon(const std::string& applicationKey) const {
  if (applicationKey.empty()) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  for (const auto& [key, icon] : impl_->cache) {
    if (key == applicationKey) return icon;
  }
  return std::nullopt;
}

}  // namespace murmurquill
