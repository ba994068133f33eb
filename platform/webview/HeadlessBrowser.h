#pragma once
// A headless browser program driven over its debugging pipe: started with one socket given to it
// as descriptors 3 (what it reads) and 4 (what it writes), commands sent as NUL-ended JSON with
// increasing ids, answers and events handed to the UI thread's dispatcher queue.
//
//  1. The pipe and the browser's end are read on the process's descriptor watch thread
//     (platform/process/DescriptorWatch.h), asleep in poll with the other descriptors outside
//     writers fill: a browser holds no thread of its own, and nothing wakes while it is quiet.
//     That thread takes what is there and never waits for the browser: once the pipe or the
//     browser has ended, the browser is killed and its exit code is taken when its process
//     descriptor says it is gone, or reported as -1 when it is not gone 500 ms later (the
//     queue's timer, on the queue's time).
//  2. Replies, events and the exit notice run on the dispatcher queue given at start, never
//     inside the call that caused them, and never after the object is gone.
//  3. Destroying the object ends the browser and everything it started (its process group) and
//     reaps it; no browser outlives its owner.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webview/DevToolsFrames.h"
#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::process {
class ChildProcess;
class DescriptorWatch;
}

namespace murmurquill::platform::webview {

struct HeadlessBrowserOptions {
  std::filesystem::path program;
  std::filesystem::path userDataFolder;
  std::vector<std::string> extraArguments;
};

// The installed headless browser: MURMURQUILL_HEADLESS_BROWSER when it names a program ("none":
// no browser), else the Debian package's program; nothing when neither can be run.
std::optional<std::filesystem::path> installedHeadlessBrowser();

class HeadlessBrowser : public std::enable_shared_from_this<HeadlessBrowser> {
 public:
  // `ok` false: `value` is the error object ({"code", "message"}), or {"message"} when the browser
  // went away before answering.
  using Reply = std::function<void(bool ok, const nlohmann::json& value)>;
  using EventHandler =
      std::function<void(const std::string& method, const nlohmann::json& params, const std::string& sessionId)>;

  // Nothing, with `error` set, when the program cannot be started or its pipe cannot be watched.
  // Must be called on the thread of `queue`.
  static std::shared_ptr<HeadlessBrowser> start(const HeadlessBrowserOptions& options, winui::DispatcherQueue queue,
                                                std::string* error = nullptr);
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // UI thread. A command to the browser (empty `sessionId`) or to an attached target.
  void call(const std::string& method, const nlohmann::json& params, const std::string& sessionId, Reply reply = {});
  void setEventHandler(EventHandler handler) { onEvent_ = std::move(handler); }
  // Called once, when the pipe closes or breaks: the exit code, or -1 when it is not known yet.
  void setExitHandler(std::function<void(int exitCode)> handler) { onExit_ = std::move(handler); }

  std::uint32_t processId() const noexcept { return processId_; }
  bool exited() const noexcept { return exited_; }

  struct Started;

 private:
  HeadlessBrowser() = default;
  // The descriptor watch thread.
  void readable();
  void readPipe();
  void browserEnded();
  // The UI thread.
  void awaitExitCode();
  void exitCodeOverdue();
  void deliver(const std::string& text);
  void pipeClosed(int exitCode);

  winui::DispatcherQueue queue_;
  std::uint32_t processId_ = 0;
  int socket_ = -1;
  int exitWatch_ = -1;  // the browser's pidfd
  int readiness_ = -1;  // an epoll set over the two, which the descriptor watch watches
  std::unique_ptr<process::DescriptorWatch> watch_;

  // The watch thread's alone while the watch lives.
  DevToolsFrameReader frames_;
  bool pipeEnded_ = false;
  bool endReported_ = false;
  bool exitCodeAwaited_ = false;

  // The watch thread takes the exit code and the UI thread's deadline may too.
  std::mutex childMutex_;
  std::unique_ptr<process::ChildProcess> child_;
  bool reaped_ = false;

  winui::DispatcherQueueTimer exitDeadline_;
  std::mutex writeMutex_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Reply> pending_;
  EventHandler onEvent_;
  std::function<void(int)> onExit_;
  bool exited_ = false;
};

}  // namespace murmurquill::platform::webview
