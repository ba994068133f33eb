#include "App/NativeShell/Auth/DesktopAttemptCancel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/core/AsciiCase.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/crypto/SecureZero.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

constexpr int maxSends = 4;
constexpr auto overallLimit = 30s;
constexpr auto retryMargin = 10s;

// Waits on the platform clock; false when stopped first. Asleep until the deadline or the stop
// (in slices only while a test's clock may move the deadline).
bool waitUntil(std::chrono::steady_clock::time_point deadline, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    const auto slice = platform::waitSliceUntil(deadline);
    if (slice.count() == 0) return true;
    woken.wait_for(lock, stop, slice, [] { return false; });
  }
  return false;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::uint64_t> retryAfterSeconds(std::string_view block) {
  while (!block.empty()) {
    const std::size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 2);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!platform::equalsIgnoringAsciiCase(trimmed(line.substr(0, colon)), "retry-after")) continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (value.empty() || value.size() > 9) return std::nullopt;
    std::uint64_t seconds = 0;
    for (const char c : value) {
      if (c < '0' || c > '9') return std::nullopt;
      seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return seconds;
  }
  return std::nullopt;
}

void setDesktopAttemptCancelReason(NativeAuthHttpRequest& request, std::string_view reason) {
  platform::crypto::secureZero(request.body.data(), request.body.size());
  request.body = "{\"contract_version\":2,\"reason\":\"" + std::string(reason) + "\"}";
}

int runDesktopAttemptCancel(const NativeAuthHttpRequest& request, const DesktopAttemptSender& send,
                            std::stop_token stopToken, const DesktopAttemptWait& wait) {
  const auto overall = platform::steadyNow() + overallLimit;
  int sends = 0;
  for (int n = 0; n < maxSends && !stopToken.stop_requested(); ++n) {
    std::chrono::seconds pause(std::min(1 << n, 5));
    ++sends;
    try {
      NativeAuthHttpRequest copy = request;
      copy.deadline = overall;
      const NativeAuthHttpResponse response = send(std::move(copy), stopToken);
      if (response.status < 500 && response.status != 429) return sends;
      if (response.status == 429) {
        if (const auto seconds = retryAfterSeconds(response.headers)) {
          pause = std::chrono::seconds(*seconds < 2 ? 1 : *seconds);
        }
      }
    } catch (...) {
      // A failed send is retried like a server error.
    }
    if (n + 1 >= maxSends) break;
    // Measured against what is left before the deadline, never added to the clock first: a
    // server's wait of years would carry the time point past what the clock holds.
    const auto now = platform::steadyNow();
    if (pause + retryMargin >= overall - now) break;
    const auto next = now + pause;
    if (!(wait ? wait(next, stopToken) : waitUntil(next, stopToken))) break;
  }
  return sends;
}

}  // namespace murmurquill
