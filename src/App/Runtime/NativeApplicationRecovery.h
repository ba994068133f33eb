#pragma once
// The application's own recovery record, "main-recovery.json" in the installation's "state"
// folder. The launcher reads it to learn whether the application meant to end ("intent"), whether
// its runtime failed, and which run the record belongs to ("runId", the launcher's job name). It
// also carries the budget for adopting a new launcher and the root window's placement.
//
// Lifetime and threads:
//  1. create() reads the previous record synchronously on the calling thread and posts the first
//     save; it never fails on a damaged previous record.
//  2. Every save runs on the given executor, in posting order, each carrying the whole record as
//     it was when posted: the last save on disk reflects the latest change. Saves are written to
//     "<record>.native.tmp", flushed and moved over the record with write-through.
//  3. All operations may be called from any thread. reserveAdoptionAttempt blocks for up to five
//     seconds and must not be called on the executor's own thread.
//
// The adoption block: when the previous record could not be read or was invalid, the attempts of
// earlier runs are unknown, so this run starts no new launcher. The block belongs to the run that
// met the damaged record: a later run (another run identity) reads the budget this run wrote and is
// not blocked by it.

#include "Services/Foundation/Threading/SerialExecutor.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace murmurquill {

// The root window's rectangle in screen coordinates (the restored rectangle while minimized) and
// whether it is shown. Valid: 1 <= width, height <= 10000; -100000 <= x, y <= 100000.
struct RootWindowPlacement {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool visible = false;
  friend bool operator==(const RootWindowPlacement&, const RootWindowPlacement&) = default;
};

struct SavedRootWindow {
  RootWindowPlacement placement;
  bool exitIntended = false;  // the previous run's intent was "exit"
};

inline constexpr std::string_view nativeRecoveryRunIdentityPrefix = "Local\\MurmurQuill.Runtime.";
inline constexpr std::uintmax_t maxRecoveryRecordBytes = 65536;
inline constexpr std::size_t maxRecoveryAttempts = 256;

class NativeApplicationRecovery {
 public:
  // Throws std::invalid_argument "Invalid native recovery identity" when the path is not absolute
  // or the run identity does not begin with "Local\MurmurQuill.Runtime.". The restore flag (the
  // launcher's recovery launch) makes the previous run's window placement available.
  static std::shared_ptr<NativeApplicationRecovery> create(ISerialExecutor& executor, std::filesystem::path recordPath,
                                                           std::string runIdentity, bool restore);
  ~NativeApplicationRecovery();
  NativeApplicationRecovery(const NativeApplicationRecovery&) = delete;
  NativeApplicationRecovery& operator=(const NativeApplicationRecovery&) = delete;

  bool isExitIntended() const;
  // "intent" becomes "exit" (once) and a save is posted; does not wait for it.
  void recordExitIntent();
  // "runtimeFailed" becomes true (once) and a save is posted; does not wait for it.
  void markRuntimeFailed();

  // How long to wait before starting a new launcher (1 s, 3 s, 10 s for the first, second and
  // third attempt within ten minutes), or nothing when adoption is refused: exit intended,
  // adoption blocked, three attempts in the window, cancelled, or the attempt could not be put on
  // disk within five seconds. An attempt stays counted once reserved, even when refused later.
  std::optional<std::chrono::milliseconds> reserveAdoptionAttempt(std::stop_token stop);

  // The previous run's placement, kept only for a recovery launch; never changes.
  std::optional<SavedRootWindow> savedRootWindow() const;
  // Stores a valid placement that differs from the current one and posts a save; invalid ones are
  // ignored.
  void recordRootWindow(const RootWindowPlacement& placement);

  class Impl;

 private:
  explicit NativeApplicationRecovery(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
