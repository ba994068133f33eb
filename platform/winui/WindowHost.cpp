/*
 * Keeps one process-wide window host behind a mutex and hands out shared references, so a replaced
 * host lives until its users let go.
 */
#include "platform/winui/WindowHost.h"

#include <mutex>

namespace murmurquill::platform::winui {
namespace {
std::mutex hostMutex;
std::shared_ptr<WindowHost> currentHost;
}  // namespace

void setWindowHost(std::shared_ptr<WindowHost> host) {
  std::lock_guard lock(hostMutex);
  currentHost = std::move(host);
}

std::shared_ptr<WindowHost> windowHost() {
  std::lock_guard lock(hostMutex);
  return currentHost;
}

}  // namespace murmurquill::platform::winui
