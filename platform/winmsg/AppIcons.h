#pragma once
// Application icons as the shell hands them out, and the one-thread work pool that extracts them.
//
// Icon sources (a scripted table standing in for the shell's icon extraction):
// 1. `packagedApplicationIcon(aumid, n)`: the icon registered for a packaged application's
//    AppUserModelID, drawn at n x n; none when nothing is registered.
// 2. `executableIcon(path, n, windowClass)`: the first icon registered for an executable's path;
//    with nothing registered, the icon of the program's desktop entry (by its window class or the
//    executable, `DesktopApplications.h`) once the program turned that source on; else none.
// 3. `shellFileIcon(path, n)`: the icon the shell shows for any existing file without one of its
//    own (the fall-back icon, replaceable by tests); none when the path names no file.
// Every image comes back top-down BGRA, stretched to n x n, alpha as registered. Registrations are
// process-wide and thread-safe; `clearApplicationIcons` restores the built-in fall-back.
//
// IconWorkPool:
// 4. Runs submitted jobs one at a time, in order, on one thread. The thread exists only while
//    there is work: it ends when the queue is empty, so an idle pool wakes nobody. A job that
//    throws is swallowed.
// 5. `trySubmit` returns false (and drops the job unrun) when the pool refuses it: after
//    `refuseSubmissions(true)` (tests), or when no thread can be started.
// 6. The process-wide pool (`iconWorkPool`) lives until the process ends; its thread is detached,
//    so jobs must own what they touch.

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::winmsg {

struct IconImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> bgra;  // width * height * 4, rows top to bottom
};

void registerPackagedApplicationIcon(std::u16string_view appUserModelId, IconImage image);
void registerExecutableIcon(std::u16string_view executablePath, IconImage image);
void setShellFallbackIcon(IconImage image);
void clearApplicationIcons();

std::optional<IconImage> packagedApplicationIcon(std::u16string_view appUserModelId, std::int32_t size);
std::optional<IconImage> executableIcon(std::u16string_view executablePath, std::int32_t size,
                                        std::u16string_view windowClass = {});
std::optional<IconImage> shellFileIcon(std::u16string_view path, std::int32_t size);

// Nearest-sample stretch of `image` to size x size; empty when the image is empty or malformed.
std::optional<IconImage> stretchIcon(const IconImage& image, std::int32_t size);

class IconWorkPool {
 public:
  IconWorkPool() = default;
  IconWorkPool(const IconWorkPool&) = delete;
  IconWorkPool& operator=(const IconWorkPool&) = delete;
  // Waits for its thread to end (a pool other than the process-wide one).
  ~IconWorkPool();

  bool trySubmit(std::function<void()> job);
  void refuseSubmissions(bool refuse);
  // True while the thread exists (tests check that an idle pool keeps none).
  bool threadRunning() const;
  // Blocks until the queue is empty and the thread has ended.
  void waitIdle();

 private:
  void runJobs();

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool refusing_ = false;
  bool detachOnExit_ = false;
  friend IconWorkPool& iconWorkPool();
};

IconWorkPool& iconWorkPool();

}  // namespace murmurquill::platform::winmsg
