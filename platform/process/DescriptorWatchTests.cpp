#include "platform/process/DescriptorWatch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murmurquill::platform::process {
namespace {

using namespace std::chrono_literals;

// A non-blocking pipe whose ends close with it.
struct WatchedPipe {
  int read = -1;
  int write = -1;
  WatchedPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~WatchedPipe() {
    if (read >= 0) ::close(read);
    closeWriter();
  }
  void closeWriter() {
    if (write >= 0) ::close(write);
    write = -1;
  }
  void send(char byte) const { ASSERT_EQ(::write(write, &byte, 1), 1); }
  // Everything there, without waiting.
  std::string drain() const {
    std::string got;
    std::array<char, 64> buffer{};
    ssize_t n = 0;
    while ((n = ::read(read, buffer.data(), buffer.size())) > 0) got.append(buffer.data(), static_cast<std::size_t>(n));
    return got;
  }
};

// What each watch's callback saw, with a bounded wait for it.
class Seen {
 public:
  void note(const std::string& who, const std::string& what) {
    std::lock_guard lock(mutex_);
    text_[who] += what;
    ++calls_[who];
    threads_[who] = std::this_thread::get_id();
    changed_.notify_all();
  }
  bool waitFor(const std::string& who, const std::string& text, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return text_[who] == text; });
  }
  bool waitForCalls(const std::string& who, int calls, std::chrono::milliseconds bound = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return calls_[who] >= calls; });
  }
  std::string text(const std::string& who) {
    std::lock_guard lock(mutex_);
    return text_[who];
  }
  int calls(const std::string& who) {
    std::lock_guard lock(mutex_);
    return calls_[who];
  }
  std::thread::id thread(const std::string& who) {
    std::lock_guard lock(mutex_);
    return threads_[who];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> text_;
  std::map<std::string, int> calls_;
  std::map<std::string, std::thread::id> threads_;
};

TEST(DescriptorWatch, SeveralDescriptorsShareOneThreadAndEachCallbackHearsOnlyItsOwn) {
  WatchedPipe first;
  WatchedPipe second;
  ASSERT_GE(first.read, 0);
  ASSERT_GE(second.read, 0);
  Seen seen;
  auto a = DescriptorWatch::start(first.read, [&] { seen.note("first", first.drain()); });
  auto b = DescriptorWatch::start(second.read, [&] { seen.note("second", second.drain()); });
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);

  first.send('x');
  ASSERT_TRUE(seen.waitFor("first", "x")) << "the first pipe's byte never reached its callback";
  second.send('y');
  second.send('z');
  ASSERT_TRUE(seen.waitFor("second", "yz")) << "the second pipe's bytes never reached its callback";
  first.send('w');
  ASSERT_TRUE(seen.waitFor("first", "xw"));
  EXPECT_EQ(seen.text("second"), "yz");
  EXPECT_EQ(seen.thread("first"), seen.thread("second")) << "each descriptor got a thread of its own";
  EXPECT_NE(seen.thread("first"), std::this_thread::get_id());
}

// Once the destructor returns the callback may touch freed state, so it must neither be running
// nor run later; from inside the callback the destructor must not wait for itself.
TEST(DescriptorWatch, DestructionWaitsForACallbackInProgressAndNoneRunsAfterIt) {
  struct Case {
    const char* name;
    bool fromInside;
  } cases[] = {{"destroyed from another thread while its callback runs", false},
               {"destroyed from inside its own callback", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedPipe pipe;
    ASSERT_GE(pipe.read, 0);
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    std::vector<std::string> order;
    std::atomic<int> calls{0};
    std::unique_ptr<DescriptorWatch> watch;
    std::mutex watchMutex;  // the handle is reset on the watch thread in the inside case
    const auto note = [&](const char* what) {
      std::lock_guard lock(m);
      order.emplace_back(what);
      cv.notify_all();
    };
    std::unique_lock held(watchMutex);
    watch = DescriptorWatch::start(pipe.read, [&] {
      ++calls;
      pipe.drain();
      if (c.fromInside) {
        std::unique_ptr<DescriptorWatch> self;
        {
          std::lock_guard lock(watchMutex);
          self = std::move(watch);
        }
        self.reset();
        note("destroyed");
        note("callback ended");
        return;
      }
      std::unique_lock lock(m);
      entered = true;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return release; });
      lock.unlock();
      note("callback ended");
    });
    ASSERT_TRUE(watch);
    held.unlock();
    pipe.send('a');
    if (c.fromInside) {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return order.size() == 2; })) << "the callback never ended";
    } else {
      {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; })) << "the callback never started";
      }
      std::thread destroyer([&] {
        std::unique_ptr<DescriptorWatch> gone;
        {
          std::lock_guard lock(watchMutex);
          gone = std::move(watch);
        }
        gone.reset();
        note("destroyed");
      });
      {
        // The destructor is held by the callback: nothing may say it returned meanwhile.
        std::unique_lock lock(m);
        EXPECT_FALSE(cv.wait_for(lock, 200ms, [&] { return !order.empty(); }))
            << "the destructor returned while the callback still ran";
        release = true;
        cv.notify_all();
      }
      destroyer.join();
      EXPECT_EQ(order, (std::vector<std::string>{"callback ended", "destroyed"}));
    }
    // Written after the end: a later callback would show in the count. The pipe of another watch,
    // answered, shows the thread went round since.
    pipe.send('b');
    WatchedPipe probe;
    Seen seen;
    auto after = DescriptorWatch::start(probe.read, [&] { seen.note("probe", probe.drain()); });
    ASSERT_TRUE(after);
    probe.send('p');
    ASSERT_TRUE(seen.waitFor("probe", "p"));
    EXPECT_EQ(calls.load(), 1) << "the callback ran after its watch ended";
  }
}

// A pipe whose writer closed reports a hang-up for ever: watched still, it would keep the shared
// thread spinning and every other descriptor waiting behind it.
TEST(DescriptorWatch, ABrokenDescriptorIsHandedOverOnceAndThenNoLongerWatched) {
  WatchedPipe broken;
  WatchedPipe healthy;
  ASSERT_GE(broken.read, 0);
  ASSERT_GE(healthy.read, 0);
  Seen seen;
  auto hungUp = DescriptorWatch::start(broken.read, [&] { seen.note("broken", broken.drain()); });
  auto working = DescriptorWatch::start(healthy.read, [&] { seen.note("healthy", healthy.drain()); });
  ASSERT_TRUE(hungUp);
  ASSERT_TRUE(working);
  broken.send('q');
  broken.closeWriter();
  ASSERT_TRUE(seen.waitFor("broken", "q")) << "what was written before the hang-up was not handed over";
  std::string expected;
  for (char c : std::string("abc")) {
    healthy.send(c);
    expected += c;
    ASSERT_TRUE(seen.waitFor("healthy", expected)) << "a broken descriptor held up the others";
  }
  EXPECT_LE(seen.calls("broken"), 2) << "the hung-up descriptor was still watched";
}

}  // namespace
}  // namespace murmurquill::platform::process
