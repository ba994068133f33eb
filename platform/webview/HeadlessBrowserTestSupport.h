#pragma once
// For tests that drive the real headless browser: the program when it is installed, and turning
// a manual-time UI queue until what the browser sends has brought a condition about.
//
// The browser answers on its own schedule, so these turns wait on the real clock; the limit is a
// guard against a browser that never answers, not a measure of anything.

#include <chrono>
#include <functional>
#include <optional>

#include "platform/webview/HeadlessBrowser.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::platform::webview::headless_testing {

// The program, or nothing (the test skips and says why).
inline std::optional<std::filesystem::path> headlessBrowserForTests() { return installedHeadlessBrowser(); }

inline constexpr char headlessBrowserMissing[] =
    "the headless browser is not installed (scripts/setup installs chromium-headless-shell)";

// Runs the queue until `done` holds, asleep while the browser's reader has queued nothing; false
// when the guard ran out first.
inline bool turnUntil(winui::DispatcherQueueTestControl& queue, const std::function<bool()>& done,
                      std::chrono::seconds guard = std::chrono::seconds(60)) {
  return queue.runUntil(done, guard);
}

}  // namespace murmurquill::platform::webview::headless_testing
