/*
 * Answers window queries from one installed model instead of the desktop. The scoped object puts
 * the model in and takes it out, and one mutex covers both queries and changes, from any thread.
 */
#include "platform/winmsg/ProcessWindows.h"

#include <mutex>

namespace murmurquill::platform::winmsg {

namespace {

std::mutex modelMutex;
std::optional<ScopedProcessWindows::Model> installedModel;

}  // namespace

std::vector<TopLevelWindow> topLevelWindowsOf(std::uint32_t processId, std::size_t limit) {
  std::lock_guard lock(modelMutex);
  std::vector<TopLevelWindow> found;
  if (!installedModel) return found;
  for (const auto& window : installedModel->windows) {
    if (found.size() >= limit) break;
    if (window.processId == processId) found.push_back(window);
  }
  return found;
}

win32Error probeWindowThread(const TopLevelWindow& window, std::chrono::milliseconds timeout) {
  std::lock_guard lock(modelMutex);
  if (!installedModel) return win32::invalidHandle;
  const auto found = installedModel->answerDelay.find(window.threadId);
  if (found == installedModel->answerDelay.end()) return win32::success;
  // The scripted delay is compared, not waited for, and a delay equal to the limit still counts as
  // answered: 200 ms against a timeout of 200 ms succeeds, 201 ms times out.
  if (!found->second || *found->second > timeout) return win32::timeout;
  return win32::success;
}

ScopedProcessWindows::ScopedProcessWindows(Model model) {
  std::lock_guard lock(modelMutex);
  installedModel = std::move(model);
}

ScopedProcessWindows::~ScopedProcessWindows() {
  std::lock_guard lock(modelMutex);
  installedModel.reset();
}

}  // namespace murmurquill::platform::winmsg
