// The host's state that threads share, in a test executable of its own that the ThreadSanitizer
// run builds as well: what the sanitizer reports here is a race in the host.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "App/NativeShell/Auth/NativeClerkAuthHost.h"
#include "App/NativeShell/Auth/NativeClerkAuthHostTestSupport.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;

// Shuts the host down from a thread of its own while the UI thread is inside a recovery (the
// recovery's "starting" is being told), and holds the UI thread there until that shutdown is
// over. The two threads meet through relaxed flags only, which order nothing for the sanitizer:
// only the host's own synchronisation may order its accesses.
class ShutdownDuringRecovery final : public INativeClerkHostObserver {
 public:
  explicit ShutdownDuringRecovery(std::weak_ptr<NativeClerkAuthHost> host)
      : other_([this, host = std::move(host)] {
          while (!go_.load(std::memory_order_relaxed)) {
            if (quit_.load(std::memory_order_relaxed)) return;
            std::this_thread::yield();
          }
          if (auto h = host.lock()) h->shutdown();
          done_.store(true, std::memory_order_relaxed);
        }) {}
  ~ShutdownDuringRecovery() override {
    quit_.store(true, std::memory_order_relaxed);
    other_.join();
  }
  void onHostStateChanged(std::int32_t state) override {
    if (state != static_cast<std::int32_t>(NativeClerkHostState::starting) || !armed.exchange(false)) return;
    go_.store(true, std::memory_order_relaxed);
    while (!done_.load(std::memory_order_relaxed)) std::this_thread::yield();
    ++shutdowns;
  }
  void onBrowserAuthenticationStage(BrowserAuthenticationStage) override {}

  std::atomic<bool> armed{false};
  int shutdowns = 0;

 private:
  std::atomic<bool> go_{false};
  std::atomic<bool> done_{false};
  std::atomic<bool> quit_{false};
  std::thread other_;
};

TEST(NativeClerkAuthHostRaceTest, AShutdownOnAnotherThreadDuringARecoveryStopsTheHost) {
  testing::HostRig rig;
  rig.attach();
  auto observer = std::make_shared<ShutdownDuringRecovery>(rig.host);
  const ObserverConnection connection = rig.host->addObserver(observer);
  observer->armed = true;
  rig.page()->context()->failProcess(platform::webview::ProcessFailedKind::renderProcessExited, 1);
  rig.settle();
  ASSERT_EQ(observer->shutdowns, 1) << "the recovery told its start";
  EXPECT_TRUE(rig.host->isClosed());
  rig.advance(60000ms);
  EXPECT_EQ(rig.runtime.environmentsRequested(), 1) << "a closed host starts no new page";
}

}  // namespace
}  // namespace murmurquill
