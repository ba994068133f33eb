// The main of every test executable: GoogleTest with a watchdog. A test still running past the
// bound (MQ_TEST_WATCHDOG_SECONDS, 240 by default; 0 turns the watchdog off, e.g. under a
// debugger) is failed with its name and every thread's stack, instead of sitting until ctest
// kills the whole batch without a word about where it hung.
//
// The watchdog thread sleeps on a condition until the running test's deadline; it does not wake
// while tests pass. To print a stack it signals each thread in turn and waits for that thread's
// handler, a bounded time, so a thread that blocks the signal costs two seconds and no more.

#include <execinfo.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// The sanitizers' own stack printer, which names frames through llvm-symbolizer; absent in a
// build without sanitizers.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

namespace {

std::atomic<bool> stackPrinted{false};

void writeAll(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void printThisThreadsStack(int) {
  char header[64];
  const int n = std::snprintf(header, sizeof header, "\n--- thread %ld ---\n", static_cast<long>(::syscall(SYS_gettid)));
  if (n > 0) writeAll(header, static_cast<std::size_t>(n));
  if (__sanitizer_print_stack_trace != nullptr) {
    __sanitizer_print_stack_trace();
  } else {
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  }
  stackPrinted.store(true);
}

std::chrono::seconds watchdogBound() {
  const char* text = std::getenv("MQ_TEST_WATCHDOG_SECONDS");
  long seconds = 240;
  if (text != nullptr && *text != '\0') {
    long parsed = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), parsed);
    if (error == std::errc() && *end == '\0' && parsed >= 0) {
      seconds = parsed;
    } else {
      std::fprintf(stderr, "MQ_TEST_WATCHDOG_SECONDS=%s is not a whole number of seconds; using %ld\n", text, seconds);
    }
  }
  return std::chrono::seconds(seconds);
}

class Watchdog : public testing::EmptyTestEventListener {
 public:
  explicit Watchdog(std::chrono::seconds bound) : bound_(bound), thread_([this] { watch(); }) {}
  ~Watchdog() override {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  void OnTestStart(const testing::TestInfo& test) override {
    {
      std::lock_guard lock(mutex_);
      name_ = std::string(test.test_suite_name()) + "." + test.name();
      deadline_ = std::chrono::steady_clock::now() + bound_;
    }
    changed_.notify_all();
  }
  void OnTestEnd(const testing::TestInfo&) override {
    {
      std::lock_guard lock(mutex_);
      deadline_.reset();
    }
    changed_.notify_all();
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!deadline_) {
        changed_.wait(lock);
        continue;
      }
      const auto deadline = *deadline_;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && deadline_ == deadline && !stop_) {
        fire(name_);  // does not return
      }
    }
  }

  [[noreturn]] void fire(const std::string& name) {
    char line[512];
    const int n = std::snprintf(line, sizeof line,
                                "\n[  FAILED  ] %s: still running after %lld s (the test watchdog); every thread's "
                                "stack follows\n",
                                name.c_str(), static_cast<long long>(bound_.count()));
    if (n > 0) writeAll(line, std::min(static_cast<std::size_t>(n), sizeof line - 1));
    struct sigaction action {};
    action.sa_handler = printThisThreadsStack;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    const int signal = SIGRTMIN + 7;
    ::sigaction(signal, &action, nullptr);
    const long self = ::syscall(SYS_gettid);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      long tid = 0;
      const std::string id = task.path().filename().string();
      if (std::from_chars(id.data(), id.data() + id.size(), tid).ec != std::errc() || tid == self) continue;
      stackPrinted.store(false);
      if (::syscall(SYS_tgkill, ::getpid(), tid, signal) != 0) continue;
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      while (!stackPrinted.load() && std::chrono::steady_clock::now() < limit)
        // A signal handler can only set a flag, so its stack's end is looked for in turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int m = std::snprintf(line, sizeof line, "\n[  FAILED  ] %s (the test watchdog ended the run)\n", name.c_str());
    if (m > 0) writeAll(line, std::min(static_cast<std::size_t>(m), sizeof line - 1));
    std::fflush(nullptr);
    // Past the leak checker and every destructor: the hung test still owns what it owns.
    std::_Exit(1);
  }

  const std::chrono::seconds bound_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  std::string name_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  const auto bound = watchdogBound();
  // Listing the tests (ctest does so for every executable when it starts) runs none.
  if (bound.count() > 0 && !testing::GTEST_FLAG(list_tests)) {
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(bound));
  }
  return RUN_ALL_TESTS();
}
