#pragma once
// Where a start-at-login entry is kept, for the service that manages it: the system's per-user
// run entry and the approval through which the user (or a policy) disables it without deleting it.
// Two stores exist: the Run value of the registry (`RegistryRunEntryStore`) and the desktop
// session's autostart entry (`AutostartEntryStore`); the shell chooses one.
//
// Every operation runs on the service's worker and reports an error by throwing: a runtime error
// with one of the service's fixed texts ("Conflicting startup entry", "Conflicting launcher
// registration", "Unknown startup approval", "Run command too long") or a system error. A store
// holds only immutable data, so one store may serve calls from any thread.

#include <filesystem>
#include <memory>

#include "platform/registry/Registry.h"

namespace murmurquill {

struct LoginEntryRegistration {
  bool registered = false;  // the entry exists and starts this launcher at login
  bool approved = true;     // nothing disables it
  bool enabled() const { return registered && approved; }
};

class ILoginEntryStore {
 public:
  virtual ~ILoginEntryStore() = default;
  // Throws "Conflicting launcher registration" when another entry starts this launcher bare or at
  // login.
  virtual void checkConflictingRegistrations(const std::filesystem::path& launcher) const = 0;
  // Throws "Conflicting startup entry" when our entry holds anything but this launcher's command.
  virtual LoginEntryRegistration readRegistration(const std::filesystem::path& launcher) const = 0;
  // Writes the entry that starts `launcher` with "--launch-at-login".
  virtual void writeEntry(const std::filesystem::path& launcher) const = 0;
  // Every error raises, a missing entry included.
  virtual void deleteEntry() const = 0;
  // A missing approval is no error.
  virtual void deleteApproval() const = 0;
};

// The registry's Run value "MurmurQuill" and its startup-approval value.
std::shared_ptr<const ILoginEntryStore> registryRunEntryStore(platform::registry::RegistryHive hive);

// The desktop session's autostart entry "MurmurQuill.desktop" in `folder` (the user's
// "$XDG_CONFIG_HOME/autostart"): `Exec` runs the launcher with "--launch-at-login", quoted as the
// desktop-entry format says; `Hidden=true` is the disabling that the user or a policy put there.
// Other entries of the folder whose `Exec` starts the launcher bare or at login are conflicts.
std::shared_ptr<const ILoginEntryStore> autostartEntryStore(std::filesystem::path folder);
// The user's autostart folder; empty when neither XDG_CONFIG_HOME nor HOME says where it is.
std::filesystem::path userAutostartFolder();

}  // namespace murmurquill
