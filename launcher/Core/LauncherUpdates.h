#pragma once
// What the launcher's update machinery offers the launcher object, and what it needs of it. The
// program builds the machinery (launcher/Update) and hands a factory in through the settings;
// without one the launcher stages nothing and every update request is refused as before.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/Core/ActivationState.h"
#include "launcher/Core/LinkProtocol.h"

namespace murmurquill::launcher {

class IUpdateHost {
 public:
  virtual ~IUpdateHost() = default;
  // A copy of the activation state, read under the state lock.
  virtual ActivationState activationStateCopy() const = 0;
  // Runs `change` on the launcher's activation state under the state lock; `change` commits what
  // it changes before it changes the state it was given.
  virtual void updateActivationState(const std::function<void(ActivationState&)>& change) = 0;
  // Sends one event line to the connected application, if any.
  virtual void publishEvent(const std::string& line) = 0;
  virtual bool applicationIsReady() const = 0;
  virtual void writeLog(std::string_view message) = 0;
  // The running application (0: none) and the arguments it is to be started with again, for a
  // setup program that waits for it and a successor that restarts it.
  virtual std::uint32_t applicationProcessId() const { return 0; }
  virtual std::u16string applicationRestartArguments() const { return {}; }
  // An installation was accepted: the supervising thread opens the update progress window while
  // the application still runs. Waits up to `bound` for its answer: whether the window is open,
  // or nullopt when no answer came in time. `wakeSupervisor` has it look again without waiting:
  // an installation given up, or the setup program started, closes the window.
  virtual std::optional<bool> showInstallationProgress(std::chrono::milliseconds bound) = 0;
  virtual void wakeSupervisor() = 0;
};

class ILauncherUpdates {
 public:
  virtual ~ILauncherUpdates() = default;
  // Starts the check worker: a first check at once, then every 30 minutes or on request. A
  // stable version already pending with its prepared files on disk is "readyToInstall" before
  // the first check.
  virtual void start(IUpdateHost& host) = 0;
  // Stops and joins the worker; a running check ends at its next stop point.
  virtual void stop() = 0;
  virtual LinkUpdateState state() const = 0;
  virtual void requestCheck() = 0;
  virtual bool setChannel(const std::string& channel) = 0;
  // "launcher.activateUpdate": stops a running check and waits (bounded) for its end, refreshes
  // the feed, then accepts when a verified version is pending (the switch follows the
  // application's exit); throws the refusal text otherwise.
  virtual void requestActivation(bool relaunch) = 0;
  virtual bool installing() const = 0;
  virtual bool relaunchAfterInstall() const = 0;
  // After the application's exit for an installation: true when the pending version is active
  // (as a candidate) now.
  virtual bool activatePending() = 0;
  virtual void notifyApplicationReady() = 0;
  // A failed update was rolled back: nothing found before it is offered any more (idle, no
  // version, no latest-release information, no prepared launcher upgrade); the next check finds
  // what is current for the restored version.
  virtual void forgetFoundUpdates() = 0;
  // The setup program of the launcher's own upgrade runs: the launcher ends with the application.
  virtual bool installerStarted() const { return false; }
};

// The update progress window as the supervision uses it (launcher/Progress builds it).
class IUpdateProgress {
 public:
  virtual ~IUpdateProgress() = default;
  virtual bool open() = 0;
  virtual void setState(std::uint32_t stage) = 0;
  virtual void close(std::uint32_t foregroundProcessId) = 0;
};
using UpdateProgressFactory = std::function<std::unique_ptr<IUpdateProgress>()>;

// What the self-upgrade's hand-off at start tells the launcher (launcher/Update builds the step).
struct MaintenanceContinuation {
  bool updateFollows = false;  // a hand-off was there or this is a retry start
  bool relaunch = true;        // false: the launcher ends without starting the application
  std::u16string restartArguments;
};
// Takes the hand-off for `root`, activating its release in `state`; throws when it fails.
using MaintenanceHandoffStep =
    std::function<MaintenanceContinuation(const std::filesystem::path& root, ActivationState& state, bool retry)>;

using LauncherUpdatesFactory = std::function<std::unique_ptr<ILauncherUpdates>(const std::filesystem::path& root)>;

}  // namespace murmurquill::launcher
