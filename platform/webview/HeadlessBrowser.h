#pragma once
// A headless browser program driven over its debugging pipe: started with one socket given to it
// as descriptors 3 (what it reads) and 4 (what it writes), commands sent as NUL-ended JSON with
// increasing ids, answers and events handed to the UI thread's dispatcher queue.
//
//  1. The reader thread sleeps in poll until the browser writes or we stop it; nothing wakes
//     while the browser is quiet.
//  2. Replies, events and the exit notice run on the dispatcher queue given at start, never
//     inside the call that caused them, and never after the object is gone.
//  3. Destroying the object ends the browser and everything it started (its process group) and
//     reaps it; no browser outlives its owner.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/winui/DispatcherQueue.h"

namespace murmurquill::platform::process {
class ChildProcess;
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

  // Nothing, with `error` set, when the program cannot be started. Must be called on the thread
  // of `queue`.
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
  void readLoop();
  void deliver(const std::string& text);
  void pipeClosed(int exitCode);

  winui::DispatcherQueue queue_;
  std::unique_ptr<process::ChildProcess> child_;
  std::uint32_t processId_ = 0;
  int socket_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int exitWatch_ = -1;
  std::thread reader_;
  std::atomic<bool> reaped_{false};
  std::mutex writeMutex_;
  std::int64_t nextId_ = 1;
  std::map<std::int64_t, Reply> pending_;
  EventHandler onEvent_;
  std::function<void(int)> onExit_;
  bool exited_ = false;
};

}  // namespace murmurquill::platform::webview
