#pragma once
// A diagnostic sink for tests that keeps every line it is given, for any thread to read.
//
// Lines are kept as written (each ends with its line feed). The queries take the lock for their
// own read only, so a test may call them while a background thread is still writing. `waitFor`
// is for lines a background thread writes: it wakes on every new line and gives up after a
// real-time bound, so a missing line fails the test instead of hanging it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"

namespace murmurquill::testing {

// Long enough for a line a loaded machine writes late; only a missing line waits this long.
inline constexpr std::chrono::seconds diagnosticLineWaitBound{10};

class CollectedDiagnosticLines : public IRecordingDiagnosticSink {
 public:
  void write(std::string line) override {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Every line as written, one after another.
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string joined;
    for (const auto& line : lines_) joined += line;
    return joined;
  }

  // Whether any line contains `fragment`.
  bool contains(std::string_view fragment) const { return count(fragment) > 0; }

  // How many lines contain `fragment`.
  std::size_t count(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    return countLocked(fragment);
  }

  // The lines that contain `fragment`, in the order they were written.
  std::vector<std::string> matching(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const auto& line : lines_) {
      if (line.find(fragment) != std::string::npos) found.push_back(line);
    }
    return found;
  }

  // Forgets the lines kept so far, for table cases that share one sink.
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

  // True once at least `count` lines containing `fragment` were written; false when `bound`
  // (real time) passes first.
  bool waitFor(std::string_view fragment, std::size_t count = 1,
               std::chrono::nanoseconds bound = diagnosticLineWaitBound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return countLocked(fragment) >= count; });
  }

 private:
  std::size_t countLocked(std::string_view fragment) const {
    std::size_t found = 0;
    for (const auto& line : lines_) found += line.find(fragment) != std::string::npos ? 1 : 0;
    return found;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

}  // namespace murmurquill::testing
