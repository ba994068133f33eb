#pragma once
// One running instance per instance profile directory, and the hand-over of later starts'
// activations (a tone-share link, a sign-in link, or a plain "show yourself") to that instance.
//
// Lifetime: one guard per process, created by the process entry on the UI thread before the
// XAML loop starts, destroyed there after it ends. The activation window's procedure runs on the
// same thread when it dispatches its window-message queue; observers are called there. There is
// no executor and no lock: every member runs on that thread.
//
// What blocks: the constructor waits up to 5 s for the start-up gate (a start that cannot get it
// in time is Refused) and, when another instance owns the directory, up to 3 s for that instance
// to take the activation on its own UI thread. Destruction waits for nothing: it closes the
// observers (none is called afterwards), destroys the activation window, so a later start no
// longer finds this instance, and closes the lock file, which deletes it.
//
// Across processes a named start-up gate orders concurrent starts of the user, so that of several
// simultaneous starts exactly one becomes the owner; the owner's "native.lock" file (held
// exclusively, deleted on close) makes a second owner of the same directory impossible even when
// the directory is written another way.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

namespace platform::fs {
class FileHandle;
}
namespace platform::winmsg {
struct CopyData;
}

enum class NativeInstanceStatus : std::int32_t { Owner = 0, HandedOver = 1, Refused = 2 };

enum class NativeExitOutcome : std::int32_t { refused = 5, exitScheduled = 8 };

class INativeInstanceObserver {
 public:
  virtual ~INativeInstanceObserver() = default;
  // A forwarded activation text; empty for a plain show.
  virtual void onNativeInstanceActivation(const std::u16string& text) = 0;
  virtual NativeExitOutcome onNativeInstanceExitRequested() = 0;
};

inline constexpr std::u16string_view nativeInstanceWindowClass = u"MurmurQuill.NativeInstance";
inline constexpr std::string_view nativeInstanceStartupGate = "Local\\Murmur QuillProcessSingletonStartup";
inline constexpr std::uint64_t activationMessageTag = 1;
inline constexpr std::uint64_t requestExitMessageTag = 0x4D514531;  // "MQE1"
inline constexpr std::u16string_view requestExitText = u"murmurquill.request-exit/v1";

class NativeInstanceGuard {
 public:
  // Runs the whole start-up decision (see status()). Throws std::invalid_argument "Invalid
  // instance activation" for a bad profile directory or activation text before any system
  // object is made, std::runtime_error "Instance startup gate unavailable" when the gate cannot
  // be made, and std::filesystem::filesystem_error when the profile directory cannot be created.
  NativeInstanceGuard(std::filesystem::path profileDirectory, std::u16string activationText, std::string environment,
                      bool quiet);
  ~NativeInstanceGuard();
  NativeInstanceGuard(const NativeInstanceGuard&) = delete;
  NativeInstanceGuard& operator=(const NativeInstanceGuard&) = delete;

  NativeInstanceStatus status() const noexcept;

  // Registers an observer and delivers what was queued before the first one (pending links in
  // arrival order, then at most one plain show) to this observer alone.
  ObserverConnection addObserver(std::weak_ptr<INativeInstanceObserver> observer);

  // The lock file when `directory` is the profile directory (same file-system object), else null.
  // The guard keeps ownership.
  const platform::fs::FileHandle* lockHandleFor(const std::filesystem::path& directory) const;

  // The activation text of a copy-data payload, or nullopt when it is malformed.
  static std::optional<std::u16string> parseActivationPayload(const platform::winmsg::CopyData* data);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The roaming application-data folder, "MurmurQuill", "UserData". Throws std::runtime_error
// "Instance profile directory unavailable" when the folder cannot be resolved.
std::filesystem::path defaultInstanceProfileDirectory();

// Whether `text` may be carried as an activation: empty, or a sign-in link (at least 19 units,
// under "murmurquill://auth/"), or a valid tone-share link, with no zero unit and no '"', and at
// most 16384 units, or exactly one of the two hotkey events a compositor's binding forwards
// ("murmurquill://hotkey/press", "murmurquill://hotkey/release").
bool isValidActivationText(std::u16string_view text);

}  // namespace murmurquill
