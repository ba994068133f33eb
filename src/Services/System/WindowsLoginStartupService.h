#pragma once
// The per-user start-at-login entry of an installed system: a Run value that starts the launcher
// with "--launch-at-login", and the system's startup-approval value through which the user can
// disable it without deleting it. Where the entry lives is its store's (`LoginEntryStore.h`: the
// Run value, or the desktop session's autostart entry with `Hidden=true` as the disabling).
//
// 1. Public calls, the state and observer notifications belong to the UI thread; registry and
//    file work runs on the worker executor, which sees only the immutable launcher path and the
//    state copied into each work item. Work items hold the service weakly: a result that arrives
//    after the service is gone is dropped.
// 2. At most one operation runs and at most one `setEnabled` waits behind it. Every operation ends
//    in a result applied on the UI thread, so no failure leaves the service busy.
// 3. The first load of an installation (no marker file "state/login-startup-v1.applied" beside
//    the launcher) switches the entry on unless the system already marks it disabled; the marker
//    is written only when that ended as requested. Every user change writes the marker first, so
//    the default never overrides a choice later.
// 4. Entries the service does not own (another program under our value name, another value that
//    starts our launcher) are never changed or deleted: the state stays failed until they go.
// 5. Nothing runs unless the process runs from the installed launcher (the installer key's
//    "InstallLocation" joined with "MurmurQuill.exe", compared without regard to case after
//    resolving "." and ".."); no registry key stays open between operations.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/System/LoginEntryStore.h"
#include "Services/System/LoginStartupService.h"
#include "platform/registry/Registry.h"

namespace murmurquill {

namespace loginStartup {
inline constexpr std::string_view runKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view approvalKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view installerKey = "Software\\7a3e51d2-90bf-5c14-a86e-2f0b9c47d315";
inline constexpr std::string_view valueName = "MurmurQuill";
inline constexpr std::string_view installLocationValue = "InstallLocation";
inline constexpr std::string_view launchSwitch = "--launch-at-login";
inline constexpr std::string_view markerFolder = "state";
inline constexpr std::string_view markerName = "login-startup-v1.applied";
// The run command must stay below this many UTF-16 units.
inline constexpr std::size_t maxRunCommandChars = 260;
}  // namespace loginStartup

class WindowsLoginStartupService final : public ILoginStartupService,
                                         public std::enable_shared_from_this<WindowsLoginStartupService> {
 public:
  enum class Operation { load = 0, refresh = 1, enable = 2, disable = 3 };

  // Reads nothing. `launcherPath` may be empty (the process was not started by the installed
  // launcher): the service then stays unavailable. The executors outlive the service.
  // The installation is read from `hive`'s installer key; the entry lives in `store`, the
  // registry's Run value when none is given.
  static std::shared_ptr<WindowsLoginStartupService> create(ISerialExecutor& ui, ISerialExecutor& worker,
                                                            std::filesystem::path launcherPath,
                                                            platform::registry::RegistryHive hive,
                                                            std::shared_ptr<const ILoginEntryStore> store = nullptr);
  WindowsLoginStartupService(ISerialExecutor& ui, ISerialExecutor& worker, std::filesystem::path launcherPath,
                             platform::registry::RegistryHive hive,
                             std::shared_ptr<const ILoginEntryStore> store = nullptr);

  // Loads (and, on a fresh installation, applies the default) once; the shell calls it right
  // after construction.
  void start();
  void refresh() override;
  void setEnabled(bool enabled, std::uint64_t revision) override;
  LoginStartupState state() const override;
  ObserverConnection addObserver(const std::shared_ptr<ILoginStartupObserver>& observer) override;

  // The worker's whole operation, exposed for tests: the result of `operation` given the state
  // the caller last saw. Never throws.
  LoginStartupState perform(Operation operation, const LoginStartupState& previous) const;

 private:
  void runOperation(Operation operation);
  void performOnWorker(Operation operation, LoginStartupState previous);
  void applyOperationResult(LoginStartupState result);

  ISerialExecutor& ui_;
  ISerialExecutor& worker_;
  const std::filesystem::path launcherPath_;
  const platform::registry::RegistryHive hive_;
  const std::shared_ptr<const ILoginEntryStore> store_;
  LoginStartupState state_;
  bool busy_ = false;
  std::optional<bool> queued_;
  ObserverList<ILoginStartupObserver> observers_;
};

}  // namespace murmurquill
