#include "App/NativeShell/Application/NativeShellHangMonitor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/Thread.h"
#include "platform/core/ThreadTestSupport.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds posted items until the test runs them: a UI thread that is "blocked" until then.
class ManualExecutor final : public ISerialExecutor {
 public:
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  bool isCurrent() const override { return false; }
  std::size_t runAll() {
    std::vector<std::unique_ptr<ISerialWorkItem>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(items_);
    }
    for (auto& item : batch) item->run();
    return batch.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<ISerialWorkItem>> items_;
};

// Lets the monitor thread take one sample per step, and waits until it has.
class Pacer {
 public:
  HangMonitorHooks hooks() {
    return {[this](std::chrono::milliseconds) {
              std::unique_lock lock(mutex_);
              changed_.wait(lock, [&] { return permits_ > 0 || freeRun_; });
              if (permits_ > 0) --permits_;
            },
            [this](bool reported) {
              std::lock_guard lock(mutex_);
              ++samples_;
              if (reported) ++reports_;
              samplers_.push_back(platform::currentThreadId());
              changed_.notify_all();
            },
            [this] {
              std::lock_guard lock(mutex_);
              return startsAllowed_;
            }};
  }
  // The thread that took sample `n` (from 0), once it has been taken.
  std::uint32_t samplerOf(std::size_t n) {
    std::lock_guard lock(mutex_);
    return n < samplers_.size() ? samplers_[n] : 0;
  }
  void allowStarts(bool allowed) {
    std::lock_guard lock(mutex_);
    startsAllowed_ = allowed;
  }
  // Takes one sample; fails loudly when the monitor does not take it within the bound.
  void step() {
    std::unique_lock lock(mutex_);
    const int target = samples_ + 1;
    ++permits_;
    changed_.notify_all();
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return samples_ >= target; })) << "monitor took no sample";
  }
  int reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Lets the monitor take one more sample whenever it gets to it.
  void permit() {
    std::lock_guard lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }
  bool waitForSamples(int count, std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return samples_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    freeRun_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int permits_ = 0;
  int samples_ = 0;
  int reports_ = 0;
  bool freeRun_ = false;
  bool startsAllowed_ = true;
  std::vector<std::uint32_t> samplers_;
};

// Real time bounds it only as a safety net.
bool threadEnds(std::uint32_t tid) { return platform::threadHasEnded(tid, std::chrono::seconds(10)); }

class HangMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mq-hang-" + std::to_string(platform::currentProcessId()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    report = dir / "native-hang.json";
  }
  void TearDown() override {
    finish();
    fs::remove_all(dir);
  }
  void start(std::int64_t threshold = 5000) {
    monitor = NativeShellHangMonitor::create(
        executor, report, threshold, [this] { return uiIdle.load(); }, pacer.hooks());
  }
  void finish() {
    if (!monitor) return;
    monitor->stop();
    pacer.release();
    monitor.reset();
  }
  void advance(std::chrono::milliseconds by) { clock.advance(by); }

  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  // What the monitor is told of the UI thread: waiting for work in its event loop, or not.
  std::atomic<bool> uiIdle{false};
  Pacer pacer;
  std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();
  std::shared_ptr<NativeShellHangMonitor> monitor;
  fs::path dir;
  fs::path report;
};

TEST_F(HangMonitorTest, ConfigurationLimits) {
  EXPECT_THROW(NativeShellHangMonitor::create(executor, report, 19), std::invalid_argument);
  EXPECT_THROW(NativeShellHangMonitor::create(executor, "native-hang.json", 5000), std::invalid_argument);
  Pacer local;
  auto accepted = NativeShellHangMonitor::create(executor, report, 20, {}, local.hooks());
  accepted->stop();
  local.release();
}

TEST_F(HangMonitorTest, LongStallWritesExactlyOneReportWithTheFields) {
  start();
  pacer.step();  // t=0: first probe posted
  for (int i = 0; i < 2; ++i) {
    advance(2500ms);
    pacer.step();
  }
  EXPECT_EQ(pacer.reports(), 1);
  std::ifstream in(report, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), hangReportJson(5000, platform::currentProcessId(), platform::currentThreadId()));
  auto json = nlohmann::json::parse(text.str());
  EXPECT_EQ(json["elapsedMilliseconds"], 5000);
  EXPECT_EQ(json["reason"], "uiThreadUnresponsive");
  EXPECT_EQ(json["role"], "nativeApp");
  EXPECT_EQ(json["schemaVersion"], 1);
  EXPECT_EQ(json["threadId"], platform::currentThreadId());
  EXPECT_EQ(json["processId"], platform::currentProcessId());
  EXPECT_EQ(text.str().find(' '), std::string::npos);

  // The stall goes on: no second report.
  fs::remove(report);
  for (int i = 0; i < 4; ++i) {
    advance(2500ms);
    pacer.step();
  }
  EXPECT_EQ(pacer.reports(), 1);
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(HangMonitorTest, ShortStallWritesNothing) {
  start();
  pacer.step();
  advance(2500ms);
  pacer.step();  // pending for 2500 ms
  advance(500ms);
  EXPECT_EQ(executor->runAll(), 1u);  // the UI thread answers after 3000 ms
  advance(2000ms);
  pacer.step();
  advance(2500ms);
  pacer.step();
  EXPECT_EQ(pacer.reports(), 0);
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(HangMonitorTest, TwoSeparateStallsEachReport) {
  start();
  pacer.step();
  for (int i = 0; i < 2; ++i) {
    advance(2500ms);
    pacer.step();
  }
  EXPECT_EQ(pacer.reports(), 1);
  executor->runAll();  // recovers
  advance(2500ms);
  pacer.step();  // new stretch, new probe
  for (int i = 0; i < 3; ++i) {
    advance(2500ms);
    pacer.step();
  }
  EXPECT_EQ(pacer.reports(), 2);
  auto json = nlohmann::json::parse(std::ifstream(report));
  EXPECT_GE(json["elapsedMilliseconds"].get<std::int64_t>(), 5000);
}

TEST_F(HangMonitorTest, GapLongerThanThresholdStartsANewStretch) {
  start();
  pacer.step();
  advance(6000ms);  // the monitor thread itself was held up (or the system slept)
  pacer.step();
  EXPECT_EQ(pacer.reports(), 0);
  advance(2500ms);
  pacer.step();
  EXPECT_EQ(pacer.reports(), 0);
  advance(2500ms);
  pacer.step();
  EXPECT_EQ(pacer.reports(), 1);
}

TEST_F(HangMonitorTest, UiThreadWaitingForWorkIsNotProbedAndAStallAfterwardsIsReported) {
  uiIdle = true;
  start();
  const auto workQueuedBehindUi = monitor->uiWorkQueuedNotifier();
  pacer.step();
  advance(2500ms);
  pacer.permit();
  EXPECT_FALSE(pacer.waitForSamples(2, 300ms)) << "sampled while the UI thread waited for work";
  workQueuedBehindUi();
  ASSERT_TRUE(pacer.waitForSamples(2, 10s)) << "work queued for the UI thread did not wake the monitor";
  EXPECT_EQ(executor->runAll(), 0u) << "an idle UI thread is not woken by probes";

  // The UI thread gets stuck in a handler and work queues behind it: probed at the next sample,
  // reported at the threshold.
  uiIdle = false;
  workQueuedBehindUi();
  pacer.step();
  advance(2500ms);
  pacer.step();
  EXPECT_EQ(pacer.reports(), 0);
  advance(2500ms);
  pacer.step();
  EXPECT_EQ(pacer.reports(), 1);
}

// While the UI thread waits for work no thread watches it: the monitor thread ends at the sample
// that finds it idle, work queued behind a busy UI thread starts another, and that one stays for
// as long as the UI thread is stuck.
TEST_F(HangMonitorTest, NoThreadWatchesAUiThreadThatWaitsForWork) {
  uiIdle = true;
  start();
  const auto workQueuedBehindUi = monitor->uiWorkQueuedNotifier();
  pacer.step();
  const auto first = pacer.samplerOf(0);
  EXPECT_TRUE(threadEnds(first)) << "a thread stayed to watch an idle UI thread";

  workQueuedBehindUi();
  pacer.step();
  const auto second = pacer.samplerOf(1);
  EXPECT_NE(second, first) << "the work queued behind the UI thread started a thread of its own";
  EXPECT_TRUE(threadEnds(second)) << "the UI thread was idle again at the sample";
  EXPECT_EQ(executor->runAll(), 0u) << "an idle UI thread is not woken by probes";

  uiIdle = false;
  workQueuedBehindUi();
  pacer.step();
  for (int i = 0; i < 2; ++i) {
    advance(2500ms);
    pacer.step();
  }
  EXPECT_EQ(pacer.reports(), 1) << "the stall after the rest was missed";
  EXPECT_EQ(pacer.samplerOf(3), pacer.samplerOf(2));
  EXPECT_EQ(pacer.samplerOf(4), pacer.samplerOf(2)) << "one thread watches the stall through";
}

// A monitor thread the system refuses to start misses nothing for good: the next work queued
// behind the busy UI thread tries again, and the stall is reported from there.
TEST_F(HangMonitorTest, ARefusedStartIsTriedAgainByTheNextWorkQueuedBehindTheUiThread) {
  {
    Pacer refusing;
    refusing.allowStarts(false);
    EXPECT_THROW(NativeShellHangMonitor::create(executor, report, 5000, {}, refusing.hooks()), std::system_error)
        << "a monitor that cannot take its first sample is not made";
  }
  uiIdle = true;
  start();
  const auto workQueuedBehindUi = monitor->uiWorkQueuedNotifier();
  pacer.step();
  ASSERT_TRUE(threadEnds(pacer.samplerOf(0)));

  uiIdle = false;
  pacer.allowStarts(false);
  workQueuedBehindUi();
  pacer.permit();
  EXPECT_FALSE(pacer.waitForSamples(2, 300ms)) << "sampled without a thread";

  pacer.allowStarts(true);
  workQueuedBehindUi();
  ASSERT_TRUE(pacer.waitForSamples(2, 10s)) << "the next work queued did not start the monitor";
  for (int i = 0; i < 2; ++i) {
    advance(2500ms);
    pacer.step();
  }
  EXPECT_EQ(pacer.reports(), 1);
}

TEST_F(HangMonitorTest, StopEndsTheSleepWhileTheUiThreadWaits) {
  uiIdle = true;
  start();
  pacer.step();
  monitor->stop();
  const auto notifier = monitor->uiWorkQueuedNotifier();
  monitor.reset();  // joins the monitor thread: returns only if the stop ended its sleep
  notifier();       // outlives the monitor harmlessly
  EXPECT_EQ(executor->runAll(), 0u);
}

TEST_F(HangMonitorTest, NoReportAfterStop) {
  start();
  pacer.step();
  advance(2500ms);
  pacer.step();
  monitor->stop();
  advance(10000ms);
  pacer.release();
  monitor.reset();
  EXPECT_EQ(pacer.reports(), 0);
  EXPECT_FALSE(fs::exists(report));
}

TEST_F(HangMonitorTest, ProbeRunAfterMonitorIsGoneDoesNothing) {
  start();
  pacer.step();
  finish();
  EXPECT_EQ(executor->runAll(), 1u);
}

// A UI thread of its own that runs posted items until the test blocks it.
class BlockableThreadExecutor final : public ISerialExecutor {
 public:
  BlockableThreadExecutor() : thread_([this] { loop(); }) {}
  ~BlockableThreadExecutor() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      blocked_ = false;
    }
    changed_.notify_all();
    thread_.join();
  }
  void post(std::unique_ptr<ISerialWorkItem> item) override {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    changed_.notify_all();
  }
  bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void setBlocked(bool blocked) {
    {
      std::lock_guard lock(mutex_);
      blocked_ = blocked;
    }
    changed_.notify_all();
  }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || (!blocked_ && !items_.empty()); });
      if (stopping_) return;
      auto batch = std::move(items_);
      items_.clear();
      lock.unlock();
      for (auto& item : batch) item->run();
      batch.clear();
      lock.lock();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<ISerialWorkItem>> items_;
  bool blocked_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// A manual clock that counts the monitor thread's reads of the steady time: the monitor reads it
// for each deadline it sets and on every slice of its wait, so a new read says it has seen the
// clock as it stands.
class MonitorWatchedClock final : public platform::IClock {
 public:
  std::uint64_t systemTimeAsFileTime() const override { return clock.systemTimeAsFileTime(); }
  std::uint64_t tickCount64() const override { return clock.tickCount64(); }
  std::uint64_t unbiasedInterruptTime() const override { return clock.unbiasedInterruptTime(); }
  std::chrono::steady_clock::time_point steadyNow() const override {
    if (std::this_thread::get_id() == monitorThread.load()) monitorReads.fetch_add(1);
    return clock.steadyNow();
  }

  platform::ManualClock clock;
  std::atomic<std::thread::id> monitorThread{};
  mutable std::atomic<std::uint64_t> monitorReads{0};
};

// The monitor's own wait between samples (no pacing hook) on the test's clock, against a UI thread
// of its own: the clock moves in small steps until the monitor has taken each next sample.
TEST(HangMonitorOwnWait, BlockedUiThreadProducesOneReport) {
  MonitorWatchedClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  const fs::path dir = fs::temp_directory_path() / ("mq-hang-own-wait-" + std::to_string(platform::currentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  auto ui = std::make_shared<BlockableThreadExecutor>();
  std::mutex m;
  std::condition_variable cv;
  int samples = 0;
  int reports = 0;
  HangMonitorHooks hooks;
  hooks.afterSample = [&](bool reported) {
    clock.monitorThread.store(std::this_thread::get_id());
    std::lock_guard lock(m);
    ++samples;
    if (reported) ++reports;
    cv.notify_all();
  };
  auto monitor = NativeShellHangMonitor::create(ui, dir / "native-hang.json", 1000, {}, hooks);
  // Moves the clock 50 ms at a time until `done` holds (a real-time bound of 20 s as a safety net).
  // Once the monitor thread is known, each step waits until the monitor has read the clock again:
  // time then never runs on while the monitor samples, so its samples stay half its threshold
  // apart however the machine schedules the two threads (a longer gap reads as the system having
  // slept and starts the monitor's stretch again).
  auto advanceUntil = [&](const std::function<bool()>& done) {
    const auto giveUp = platform::realSteadyNow() + 20s;
    std::unique_lock lock(m);
    std::uint64_t seen = clock.monitorReads.load();
    while (!done()) {
      if (platform::realSteadyNow() > giveUp) return false;
      const bool known = clock.monitorThread.load() != std::thread::id{};
      if (!known || clock.monitorReads.load() != seen) {
        seen = clock.monitorReads.load();
        lock.unlock();
        clock.clock.advance(50ms);
        lock.lock();
      }
      cv.wait_for(lock, 2ms, done);
    }
    return true;
  };
  auto waitSamples = [&](int more) {
    int target = 0;
    {
      std::lock_guard lock(m);
      target = samples + more;
    }
    return advanceUntil([&] { return samples >= target; });
  };
  ASSERT_TRUE(waitSamples(2));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(reports, 0) << "a responsive UI thread was reported";
  }
  ui->setBlocked(true);
  ASSERT_TRUE(advanceUntil([&] { return reports >= 1; })) << "a blocked UI thread was not reported";
  ASSERT_TRUE(waitSamples(3));
  {
    std::lock_guard lock(m);
    EXPECT_EQ(reports, 1);
  }
  auto json = nlohmann::json::parse(std::ifstream(dir / "native-hang.json"));
  EXPECT_GE(json["elapsedMilliseconds"].get<std::int64_t>(), 1000);
  ui->setBlocked(false);
  monitor->stop();
  monitor.reset();
  ui.reset();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace murmurquill
