#include "platform/http/HttpSessionCount.h"

#include <condition_variable>
#include <mutex>

#include "platform/http/HttpClient.h"

namespace murmurquill::platform::http {
namespace {

std::mutex countMutex;
std::condition_variable countChanged;
std::size_t liveSessions = 0;

}  // namespace

void sessionStarted() noexcept {
  std::lock_guard lock(countMutex);
  ++liveSessions;
}

void sessionEnded() noexcept {
  std::lock_guard lock(countMutex);
  --liveSessions;
  countChanged.notify_all();
}

std::size_t activeSessionCount() noexcept {
  std::lock_guard lock(countMutex);
  return liveSessions;
}

bool waitForNoActiveSessions(std::chrono::milliseconds bound) {
  std::unique_lock lock(countMutex);
  return countChanged.wait_for(lock, bound, [] { return liveSessions == 0; });
}

}  // namespace murmurquill::platform::http
