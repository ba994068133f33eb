// TEMPORARY stand-in until the transfer thread's own versions land: not held, not timed there.
#include <thread>

#include "Services/Backend/BackendExchange.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {

void startHeldExchange(const BackendRequest& request, SensitiveString token, std::stop_token stop,
                       const BackendExchangeSettings& settings, std::function<void(RequestOutcome)> done,
                       std::function<void(std::function<void()> receive)> sent) {
  // The exchange reads its answer without being asked, so the hook gets a function that does
  // nothing. startExchange still runs it before `done`, which keeps the promised order.
  startExchange(request, std::move(token), std::move(stop), settings, std::move(done),
                [sent = std::move(sent)] { if (sent) sent([] {}); });
}

bool runOnTransferThreadAt(std::chrono::steady_clock::time_point at, std::function<void()> task,
                           std::stop_token stop) {
  std::thread([at, task = std::move(task), stop] {
    while (!stop.stop_requested()) {
      const auto slice = platform::waitSliceUntil(at);
      if (slice.count() == 0) {
        task();
        return;
      }
      // Sleeps at most 20 ms at a time, so that a stop request is seen at the next check of the
      // loop and not only once `at` has come.
      std::this_thread::sleep_for(std::min(slice, std::chrono::milliseconds(20)));
    }
  }).detach();
  return true;
}

}  // namespace murmurquill
