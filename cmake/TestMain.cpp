// The main of every test executable: GoogleTest with a watchdog. A test still running past the
// bound (MQ_TEST_WATCHDOG_SECONDS, 240 by default; 0 turns the watchdog off, e.g. under a
// debugger) is failed with its name and every thread's stack, instead of sitting until ctest
// kills the whole batch without a word about where it hung.
//
// The watchdog thread sleeps on a condition until the running test's deadline; it does not wake
// while tests pass. To print a stack it signals each thread in turn and waits for that thread's
// handler, a bounded time, so a thread that blocks the signal costs two seconds and no more.
//
// What a test process and the programs it starts put in the system's temporary folder goes into
// a folder of the process's own there ("mq-tests-XXXXXX", its TMPDIR), removed when the run ends,
// so a day of runs leaves nothing behind: the tests' own folders, a browser's profile and its
// shared-memory files, a sound client's runtime folder, the scripts' folders. A run the watchdog
// ends keeps its folder and names it (removed a day later); one killed outright (ctest's time-out)
// is removed by the next test process's start, which removes every such folder whose process is
// gone.

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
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
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

// The sanitizers' own stack printer, which names frames through llvm-symbolizer; absent in a
// build without sanitizers.
extern "C" void __sanitizer_print_stack_trace() __attribute__((weak));

// The shared serial pool's end (Services/Foundation/Threading/PooledSerialExecutor.h), present
// when the executable holds the pool: its threads are ended before the leak check at exit, which
// could otherwise take a live pool thread for an ended one and report what only its thread_local
// storage holds.
namespace murmurquill {
bool endPoolThreadsForExit() __attribute__((weak));
}  // namespace murmurquill

namespace {

// The handler below tells the watchdog that a thread's stack is out by a byte on this pipe (a
// write is one of the few calls a signal handler may make).
int stackPrinted[2] = {-1, -1};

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
  const char done = 1;
  [[maybe_unused]] const ssize_t told = ::write(stackPrinted[1], &done, 1);
}

namespace fs = std::filesystem;

constexpr const char* runFolderPrefix = "mq-tests-";
constexpr auto keptRunFolderAge = std::chrono::hours(24);

// The start of process `pid` (field 22 of /proc/PID/stat), or nothing once it is gone.
std::string processStart(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return {};
    if (i == 22) return field;
  }
  return {};
}

// Removes `folder` whole, also where a test took away its own permissions on a part of it.
void removeFolder(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  if (!error) return;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(folder, error);
}

// The folder of this process's run in the system's temporary folder, its TMPDIR from the start.
class RunFolder {
 public:
  static RunFolder* make() {
    fs::path base = "/tmp";
    if (const char* given = std::getenv("TMPDIR"); given != nullptr && given[0] == '/') base = given;
    // A test executable a test of this run started (to play a second process) shares the run's
    // folder, where the test that started it looks for what it leaves.
    if (ownerRuns(base)) return nullptr;
    reapEnded(base);
    std::string pattern = (base / (std::string(runFolderPrefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) return nullptr;
    // Written whole under another name first: a run beside this one that reads a half-written
    // owner must not take the folder for an ended run's.
    const auto self = static_cast<long>(::getpid());
    std::ofstream(fs::path(pattern) / "owner.new") << self << ' ' << processStart(self) << '\n';
    std::error_code renamed;
    fs::rename(fs::path(pattern) / "owner.new", fs::path(pattern) / "owner", renamed);
    ::setenv("TMPDIR", pattern.c_str(), 1);
    return new RunFolder(pattern);
  }
  ~RunFolder() {
    if (!kept_) removeFolder(path_);
  }
  // A run that ends without its destructor (the watchdog's) leaves the folder for a look.
  void keep() {
    kept_ = true;
    std::ofstream(path_ / "kept") << "kept\n";
  }
  const fs::path& path() const { return path_; }

 private:
  explicit RunFolder(fs::path path) : path_(std::move(path)) {}

  // The owner named in a run folder: its process number and start; nothing while it is unwritten.
  static std::optional<std::pair<long, std::string>> ownerOf(const fs::path& folder) {
    std::ifstream owner(folder / "owner");
    long pid = 0;
    std::string start;
    if (!(owner >> pid >> start)) return std::nullopt;
    return std::make_pair(pid, start);
  }

  // Whether `folder` is a run folder whose process still runs.
  static bool ownerRuns(const fs::path& folder) {
    if (!folder.filename().string().starts_with(runFolderPrefix)) return false;
    const auto owner = ownerOf(folder);
    return owner && processStart(owner->first) == owner->second;
  }

  // Folders of runs whose process is gone; a kept one once it is a day old. A folder whose owner
  // is not yet written belongs to a run that is starting.
  static void reapEnded(const fs::path& base) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(runFolderPrefix) || entry.is_symlink(error) || !entry.is_directory(error)) continue;
      const auto owner = ownerOf(entry.path());
      if (!owner || processStart(owner->first) == owner->second) continue;
      if (fs::exists(entry.path() / "kept", error)) {
        const auto written = fs::last_write_time(entry.path() / "kept", error);
        if (error || fs::file_time_type::clock::now() - written < keptRunFolderAge) continue;
      }
      removeFolder(entry.path());
    }
  }

  fs::path path_;
  bool kept_ = false;
};

RunFolder* runFolder = nullptr;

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
    const bool told = ::pipe2(stackPrinted, O_CLOEXEC | O_NONBLOCK) == 0;
    ::sigaction(signal, &action, nullptr);
    const long self = ::syscall(SYS_gettid);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      long tid = 0;
      const std::string id = task.path().filename().string();
      if (std::from_chars(id.data(), id.data() + id.size(), tid).ec != std::errc() || tid == self) continue;
      // What a thread that answered late still wrote is not taken for the next one's answer.
      for (char stale = 0; told && ::read(stackPrinted[0], &stale, 1) == 1;) {
      }
      if (::syscall(SYS_tgkill, ::getpid(), tid, signal) != 0) continue;
      if (!told) continue;
      pollfd printed{stackPrinted[0], POLLIN, 0};
      // A thread that never answers (blocked with the signal masked) keeps the others waiting 2 s.
      (void)::poll(&printed, 1, 2000);
    }
    const int m = std::snprintf(line, sizeof line, "\n[  FAILED  ] %s (the test watchdog ended the run)\n", name.c_str());
    if (m > 0) writeAll(line, std::min(static_cast<std::size_t>(m), sizeof line - 1));
    if (runFolder != nullptr) {
      runFolder->keep();
      const int k = std::snprintf(line, sizeof line, "The run's temporary files are kept in %s\n",
                                  runFolder->path().c_str());
      if (k > 0) writeAll(line, std::min(static_cast<std::size_t>(k), sizeof line - 1));
    }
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
  const bool runs = !testing::GTEST_FLAG(list_tests);
  if (runs) runFolder = RunFolder::make();
  // Removed after the objects the tests made on the way are destroyed (a log's writer that writes
  // its last lines as it goes would make its folder again), so at exit, not at main's return.
  if (runFolder != nullptr) {
    std::atexit([] {
      delete runFolder;
      runFolder = nullptr;
    });
  }
  if (bound.count() > 0 && runs) {
    testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(bound));
  }
  const int result = RUN_ALL_TESTS();
  if (murmurquill::endPoolThreadsForExit != nullptr) murmurquill::endPoolThreadsForExit();
  return result;
}
