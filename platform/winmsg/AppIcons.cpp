/*
 * Keeps registered icons in one process-wide table, hands them out resampled to the asked size,
 * and runs jobs on a worker thread that comes and goes with the work. An executable without a
 * usable registration goes on to its desktop entry, after the table's mutex is released. In the
 * pool, mutex_ guards the queue, running_ and refusing_. trySubmit queues a job and starts runJobs
 * when no thread is running; runJobs clears running_ once it finds the queue empty, which is what
 * waitIdle waits for.
 */
#include "platform/winmsg/AppIcons.h"

#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "platform/core/AsciiCase.h"
#include "platform/core/Utf.h"
#include "platform/winmsg/DesktopApplications.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::winmsg {

namespace {

// The built-in fall-back: a 16 x 16 grey page drawn without an alpha channel, as old icons are.
IconImage builtInFallback() {
  IconImage image;
  image.width = 16;
  image.height = 16;
  image.bgra.assign(16 * 16 * 4, 0);
  for (std::size_t p = 0; p < 16 * 16; ++p) {
    image.bgra[p * 4] = 0xC0;
    image.bgra[p * 4 + 1] = 0xC0;
    image.bgra[p * 4 + 2] = 0xC0;
  }
  return image;
}

struct IconTable {
  std::mutex mutex;
  std::map<std::u16string, IconImage> packaged;
  std::map<std::u16string, IconImage> executables;  // by ASCII-lower-cased path
  IconImage fallback = builtInFallback();
};

IconTable& table() {
  static IconTable instance;
  return instance;
}

// The caller must hold the table's mutex. An image that cannot be stretched gives the same empty
// answer as a missing key, so executableIcon then tries the desktop entry.
std::optional<IconImage> lookUp(const std::map<std::u16string, IconImage>& map, const std::u16string& key,
                                std::int32_t size) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return stretchIcon(it->second, size);
}

}  // namespace

void registerPackagedApplicationIcon(std::u16string_view appUserModelId, IconImage image) {
  std::lock_guard lock(table().mutex);
  table().packaged[std::u16string(appUserModelId)] = std::move(image);
}

void registerExecutableIcon(std::u16string_view executablePath, IconImage image) {
  std::lock_guard lock(table().mutex);
  table().executables[asciiLower(executablePath)] = std::move(image);
}

void setShellFallbackIcon(IconImage image) {
  std::lock_guard lock(table().mutex);
  table().fallback = std::move(image);
}

void clearApplicationIcons() {
  std::lock_guard lock(table().mutex);
  table().packaged.clear();
  table().executables.clear();
  table().fallback = builtInFallback();
}

std::optional<IconImage> packagedApplicationIcon(std::u16string_view appUserModelId, std::int32_t size) {
  std::lock_guard lock(table().mutex);
  return lookUp(table().packaged, std::u16string(appUserModelId), size);
}

std::optional<IconImage> executableIcon(std::u16string_view executablePath, std::int32_t size,
                                        std::u16string_view windowClass) {
  {
    std::lock_guard lock(table().mutex);
    if (auto registered = lookUp(table().executables, asciiLower(executablePath), size)) return registered;
  }
  return desktopApplicationIcon(executablePath, windowClass, size);
}

std::optional<IconImage> shellFileIcon(std::u16string_view path, std::int32_t size) {
  const auto narrow = utf16ToUtf8(path);
  std::error_code ec;
  // The error-code overload turns a failed check into "no such file" instead of an exception.
  // Existence is the whole test, so a folder gets the icon too.
  if (!narrow || narrow->empty() || !std::filesystem::exists(*narrow, ec)) return std::nullopt;
  std::lock_guard lock(table().mutex);
  return stretchIcon(table().fallback, size);
}

std::optional<IconImage> stretchIcon(const IconImage& image, std::int32_t size) {
  if (size <= 0 || image.width <= 0 || image.height <= 0 ||
      image.bgra.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
    return std::nullopt;
  }
  IconImage out;
  out.width = size;
  out.height = size;
  out.bgra.resize(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
  for (std::int32_t y = 0; y < size; ++y) {
    // Multiplying in 64 bits before dividing avoids overflow and keeps the index below the height:
    // with 16 rows stretched to 48, y = 47 gives 47 * 16 / 48 = 15, the last row.
    const auto sy = static_cast<std::size_t>(static_cast<std::int64_t>(y) * image.height / size);
    for (std::int32_t x = 0; x < size; ++x) {
      const auto sx = static_cast<std::size_t>(static_cast<std::int64_t>(x) * image.width / size);
      const std::size_t from = (sy * static_cast<std::size_t>(image.width) + sx) * 4;
      const std::size_t to =
          (static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4;
      for (int c = 0; c < 4; ++c) out.bgra[to + c] = image.bgra[from + c];
    }
  }
  return out;
}

IconWorkPool::~IconWorkPool() {
  if (!detachOnExit_) waitIdle();
}

bool IconWorkPool::trySubmit(std::function<void()> job) {
  if (!job) return false;
  std::lock_guard lock(mutex_);
  if (refusing_) return false;
  jobs_.push_back(std::move(job));
  // A running worker checks the queue under this same mutex before it ends, so a job added now is
  // bound to be seen.
  if (running_) return true;
  try {
    // Detached: it ends once the queue is empty, and the pool's destruction waits for that
    // (`waitIdle`) unless the pool was told to let its work go with the process.
    platform::startThread(platform::ThreadRole::window, &IconWorkPool::runJobs, this).detach();
  } catch (const std::system_error&) {
    // With no worker running the queue was empty before, so this removes the job just added and
    // keeps the rule that jobs_ is empty while running_ is false.
    jobs_.pop_back();
    return false;
  }
  // The new thread blocks on mutex_ until this call returns, so it cannot clear running_ before it
  // is set here.
  running_ = true;
  return true;
}

void IconWorkPool::refuseSubmissions(bool refuse) {
  std::lock_guard lock(mutex_);
  refusing_ = refuse;
}

bool IconWorkPool::threadRunning() const {
  std::lock_guard lock(mutex_);
  return running_;
}

// A job must not call this on its own pool: running_ stays true until that job returns, so the
// wait would not end.
void IconWorkPool::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return !running_; });
}

void IconWorkPool::runJobs() {
  for (;;) {
    // Run with the mutex released, so a job may submit further jobs; what it captured is destroyed
    // before the next one is taken.
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        running_ = false;
        idle_.notify_all();
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job reports its own outcome; one that throws must not cost the jobs queued behind it.
    }
  }
}

IconWorkPool& iconWorkPool() {
  // Never destroyed: a job may still run while the process ends.
  static IconWorkPool* pool = [] {
    auto* p = new IconWorkPool();
    p->detachOnExit_ = true;
    return p;
  }();
  return *pool;
}

}  // namespace murmurquill::platform::winmsg
