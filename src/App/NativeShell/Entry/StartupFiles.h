#pragma once
// The start-up files of the state folder: "startup-stage.txt" (the last stage reached) and
// "result.json" (how start-up ended), and `StartupFinisher`, the once-only end of start-up.
//
// Every file is replaced whole through a temporary sibling and an atomic rename, so a reader in
// another process (the launcher, a test driver) sees the old or the new content, never a part.
// The JSON is compact (no spaces, no line end). All functions run on the UI thread.
//
// What blocks: each write holds its caller until the new content is flushed to the device and
// renamed into place, so the files are written at start-up stages only, never in a loop.
// `StartupFinisher` is held by the shell application's state on the UI thread until the run
// ends; the exit code it sets is a reference that must outlive it, and its hooks are
// called on the calling thread inside `finish`. Neither it nor the free functions hold a thread,
// a lock or an open file, so destruction waits for nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"

namespace murmurquill {

inline constexpr std::string_view startupStageFileName = "startup-stage.txt";
inline constexpr std::string_view startupResultFileName = "result.json";

// Removes from the state folder the temp siblings that replacements killed in earlier runs left
// (every file the shell replaces there goes through the same helper). Never raises.
void removeAbandonedStateFileTemporaries(const std::filesystem::path& stateRoot) noexcept;

// Replaces the stage file's content with `stage`. Never raises; a file error loses the stage.
void writeStartupStage(const std::filesystem::path& stateRoot, std::string_view stage) noexcept;

// Replaces "result.json" with {"ready":false,"hresult":hr,"diagnostic":message}. Never raises.
void writeFailureResult(const std::filesystem::path& stateRoot, platform::hresult hr,
                        std::string_view message) noexcept;

// Replaces the state file `name` with `text` the same way. Never raises; a file error skips it
// and answers false.
bool writeStateFile(const std::filesystem::path& stateRoot, std::string_view name, std::string_view text) noexcept;

// The monotonic time at which this process's static data was initialised.
std::chrono::steady_clock::time_point processStartTime() noexcept;

struct StartupResult {
  bool ready = false;
  std::uint32_t processId = 0;
  platform::hresult hresult = 0;
  std::string webView2Version;
  std::int64_t readyMilliseconds = 0;
  bool smoke = false;
};

// The compact JSON text of a start-up result ("supportsUpdateRequest" only in smoke runs).
std::string startupResultJson(const StartupResult& result);

// What `finish` needs of the application object.
struct StartupFinishHooks {
  std::function<bool()> isClosing;
  std::function<void()> stopDeadlineTimer;
  // Smoke runs: starts the supervision timer; may throw.
  std::function<void()> startSmokeSupervision;
  std::function<void()> closeMainWindow;
  std::function<std::chrono::steady_clock::time_point()> now;  // defaults to the steady clock
};

class StartupFinisher {
 public:
  StartupFinisher(std::filesystem::path stateRoot, bool smoke, std::int32_t& exitCode, StartupFinishHooks hooks);

  // Ends start-up once: sets the exit code (0 ready, 1 otherwise), writes "result.json" and, in
  // a smoke run, starts the supervision. Later calls return false and change nothing.
  bool finish(bool ready, platform::hresult hr, std::string_view webView2Version);
  bool finished() const noexcept { return finished_; }
  std::chrono::steady_clock::time_point finishedAt() const noexcept { return finishedAt_; }

 private:
  std::filesystem::path stateRoot_;
  bool smoke_;
  std::int32_t& exitCode_;
  StartupFinishHooks hooks_;
  bool finished_ = false;
  std::chrono::steady_clock::time_point finishedAt_{};
};

}  // namespace murmurquill
