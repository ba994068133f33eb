/*
 * Answers thumbnail requests from one process-wide source, which a mutex guards. A request only
 * posts a task to the caller's queue; the task looks up the source when it runs, so a source
 * installed in between is the one that gets asked.
 */
#include "platform/winui/StorageThumbnails.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::winui {
namespace {

std::mutex thumbnailSourceMutex;
ThumbnailSource& installedThumbnailSource() {
  static ThumbnailSource source;
  return source;
}

}  // namespace

void setThumbnailSource(ThumbnailSource source) {
  std::lock_guard lock(thumbnailSourceMutex);
  installedThumbnailSource() = std::move(source);
}

void requestThumbnail(const std::filesystem::path& file, std::uint32_t side,
                      std::function<void(std::optional<ThumbnailPixels>)> done) {
  const DispatcherQueue queue = DispatcherQueue::getForCurrentThread();
  if (!queue || !done) return;
  queue.tryEnqueue([file, side, done = std::move(done)] {
    // Copied under the lock but called outside it, so a source may itself call
    // `setThumbnailSource` without a deadlock.
    ThumbnailSource source;
    {
      std::lock_guard lock(thumbnailSourceMutex);
      source = installedThumbnailSource();
    }
    std::optional<ThumbnailPixels> pixels;
    if (source) pixels = source(file, side);
    // An answer whose size and bytes disagree counts as a failure: 2 by 2 pixels need exactly 16
    // bytes.
    if (pixels && (pixels->width <= 0 || pixels->height <= 0 ||
                   pixels->bgra.size() != static_cast<std::size_t>(pixels->width) * pixels->height * 4)) {
      pixels.reset();
    }
    done(std::move(pixels));
  });
}

}  // namespace murmurquill::platform::winui
