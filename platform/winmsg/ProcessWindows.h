#pragma once
// The top-level windows of a process and whether their threads answer a message, as a sampler of
// a slow-starting application asks.
//
// 1. `topLevelWindowsOf` lists the process's top-level windows in enumeration order, at most
//    `limit`, each with its owning thread and process.
// 2. `probeWindowThread` sends a null message to the window and waits at most `timeout` for its
//    thread to handle it; success, or the error the send left (timeout for a thread that did not
//    answer in time, invalidHandle for a window that is gone).
// 3. This desktop has no top-level windows of other processes: without a scripted model the list
//    is empty. `ScopedProcessWindows` installs a model (one at a time, any thread) in which each
//    window's thread answers after a given delay, or never; nothing waits in real time.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/core/Errors.h"

namespace murmurquill::platform::winmsg {

struct TopLevelWindow {
  std::uint64_t handle = 0;
  std::uint32_t threadId = 0;
  std::uint32_t processId = 0;
};

std::vector<TopLevelWindow> topLevelWindowsOf(std::uint32_t processId, std::size_t limit);
win32Error probeWindowThread(const TopLevelWindow& window, std::chrono::milliseconds timeout);

class ScopedProcessWindows {
 public:
  struct Model {
    std::vector<TopLevelWindow> windows;  // every process's, in enumeration order
    // Per thread: how long it takes to answer; a missing thread answers at once, nullopt never.
    std::map<std::uint32_t, std::optional<std::chrono::milliseconds>> answerDelay;
  };
  explicit ScopedProcessWindows(Model model);
  ~ScopedProcessWindows();
  ScopedProcessWindows(const ScopedProcessWindows&) = delete;
  ScopedProcessWindows& operator=(const ScopedProcessWindows&) = delete;
};

}  // namespace murmurquill::platform::winmsg
