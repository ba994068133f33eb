/*
 * Turns two kinds of HRESULT failure into crash events that carry the stack kept with the thread's
 * error information. Both reporters check consent first, then call captureWinRtStackTrace, which
 * yields frames only when the stored error equals the reported one. The WebView path puts its own
 * error information on the thread for that call and then restores the previous one, while the
 * WinUI path reads what is already there.
 */
#include "Services/Foundation/CrashReporting/HandledErrorReports.h"

#include <atomic>

#include <fmt/format.h>

#include "platform/crash/CrashClient.h"

namespace murmurquill {
namespace crash = platform::crash;

namespace {

std::atomic<bool> webViewReportSent{false};

bool reportsEnabled(const ConsentCheck& consent) { return consent ? consent() : startupReportsEnabled(); }

}  // namespace

std::size_t captureWinRtStackTrace(platform::hresult error, std::array<std::uint64_t, maxWinRtFrames>& frames) {
  std::array<std::uint64_t, maxWinRtFrames> captured{};
  const std::size_t count = crash::inspectThreadCapturedStack(captured);
  if (count == 0) return 0;
  auto restricted = crash::takeRestrictedErrorInfo();
  if (!restricted) return 0;
  std::size_t result = 0;
  // Frames reach the caller only on a match, so another HRESULT or unreadable details leave
  // `frames` as it was and give 0; the information goes back on the thread either way.
  if (restricted->detailsReadable && restricted->error == error) {
    std::copy_n(captured.begin(), count, frames.begin());
    result = count;
  }
  crash::setRestrictedErrorInfo(std::move(restricted));
  return result;
}

int reportWebViewControllerError(platform::hresult error, crash::ErrorInformationPtr errorInfo,
                                 const ConsentCheck& consent) {
  if (!errorInfo || !reportsEnabled(consent)) return 0;
  auto saved = crash::takeThreadErrorInfo();
  std::array<std::uint64_t, maxWinRtFrames> frames{};
  std::size_t count = 0;
  if (platform::succeeded(crash::setThreadErrorInfo(errorInfo))) count = captureWinRtStackTrace(error, frames);
  crash::setThreadErrorInfo(std::move(saved));
  // The count is tested first, so a call without frames does not use up the one report; the atomic
  // exchange lets a single thread win.
  if (count > 0 && !webViewReportSent.exchange(true)) {
    auto event = crash::CrashEvent::create();
    event.setLevel("warning");
    event.addException(
        {fmt::format("WebView2 controller HRESULT 0x{:08x}", static_cast<std::uint32_t>(error)), std::nullopt,
         "webview2.controller_error_context", true, std::nullopt,
         std::vector<std::uint64_t>(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(count))});
    crash::captureEvent(std::move(event));
  }
  return static_cast<int>(count);
}

void reportWinUiUnhandledError(platform::hresult error, const ConsentCheck& consent) {
  if (!reportsEnabled(consent)) return;
  std::array<std::uint64_t, maxWinRtFrames> frames{};
  const std::size_t count = captureWinRtStackTrace(error, frames);
  std::vector<std::uint64_t> stack(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(count));
  // Without an origin stack the event shows this callback's own stack, and the mechanism type
  // below tells which one it is.
  if (stack.empty()) stack = crash::captureCurrentStack();
  auto event = crash::CrashEvent::create();
  event.addException({fmt::format("WinUI unhandled HRESULT 0x{:08x}", static_cast<std::uint32_t>(error)), std::nullopt,
                      count > 0 ? "winui.origin" : "winui.exit_callback", true, std::nullopt, std::move(stack)});
  crash::captureEvent(std::move(event));
}

}  // namespace murmurquill
