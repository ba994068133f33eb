#pragma once
// Watches a speech-to-text stand-in's server from a thread of its own and notes the moment each
// stream's "audio_end" was read. The server records a message before the stand-in handles it,
// so the stand-in's decoding (or recognising) of the whole stream is not counted.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "standins/common/LoopbackWebSocketServer.h"

namespace murmurquill::bench {

class StreamEndWatch {
 public:
  explicit StreamEndWatch(standins::LoopbackWebSocketServer& server)
      : thread_([this, &server] {
          std::size_t seen = 0;
          while (!stop_) {
            if (!server.waitForMessages(seen + 1, std::chrono::milliseconds(50))) continue;
            const auto at = BenchClock::now();
            const auto messages = server.messages();
            for (; seen < messages.size(); ++seen) {
              const auto& m = messages[seen];
              if (m.text && m.data.find("\"audio_end\"") != std::string::npos) {
                std::lock_guard lock(mutex_);
                ends_.push_back(at);
                changed_.notify_all();
              }
            }
          }
        }) {}
  ~StreamEndWatch() {
    stop_ = true;
    thread_.join();
  }
  StreamEndWatch(const StreamEndWatch&) = delete;
  StreamEndWatch& operator=(const StreamEndWatch&) = delete;

  // When the `count`-th "audio_end" (counted from 1) was read; none when it did not come within
  // `bound`.
  std::optional<BenchClock::time_point> waitForEnd(std::size_t count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, bound, [&] { return ends_.size() >= count; })) return std::nullopt;
    return ends_[count - 1];
  }

  std::size_t ends() const {
    std::lock_guard lock(mutex_);
    return ends_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<BenchClock::time_point> ends_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace murmurquill::bench
