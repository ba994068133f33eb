#pragma once
// Test helpers for the crash-report client: a transport that records what it was asked to send
// and answers with scripted statuses, and a temporary crash database folder.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/crash/CrashTransport.h"

namespace murmurquill::platform::crash::testing {

class RecordingTransport final : public ICrashTransport {
 public:
  // Statuses answered in order; `fallback` once they are used up.
  explicit RecordingTransport(std::deque<int> script = {}, int fallback = 200)
      : script_(std::move(script)), fallback_(fallback) {}

  int send(const EnvelopeRequest& request) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    requests_.push_back(request);
    int status = fallback_;
    if (!script_.empty()) {
      status = script_.front();
      script_.pop_front();
    }
    changed_.notify_all();
    return status;
  }

  std::vector<EnvelopeRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until at least `count` requests arrived; false when the bound passed first.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return requests_.size() >= count; });
  }

  // Waits until at least `count` sends started (held ones included).
  bool waitForSendsStarted(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return entered_ >= count; });
  }

  // While held, every send blocks (a hung network).
  void hold(bool held) {
    std::lock_guard lock(mutex_);
    held_ = held;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<int> script_;
  int fallback_;
  bool held_ = false;
  std::size_t entered_ = 0;
  std::vector<EnvelopeRequest> requests_;
};

class TempFolder {
 public:
  explicit TempFolder(std::string_view tag = "crash") {
    path_ = std::filesystem::temp_directory_path() / ("mq-" + std::string(tag) + "-" + std::to_string(::getpid()) +
                                                      "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder, std::string_view extension) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == extension) out.push_back(it->path());
  }
  return out;
}

}  // namespace murmurquill::platform::crash::testing
