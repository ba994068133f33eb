#pragma once
// Start at login as the application's other parts see it: whether the application starts with the
// user's session, switched on request and reloaded when asked, for example when the main window
// becomes active after the user may have changed it in the system's settings.

#include <cstdint>
#include <memory>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

enum class LoginStartupStatus : std::int32_t {
  ready = 0,             // the last operation completed as requested
  unavailable = 1,       // not run from the installed launcher; nothing is read or written
  failed = 2,            // the entry could not be read, or one we do not own was found
  notApplied = 3,        // a change was attempted and the registration read back differs
  blockedBySystem = 4,   // an enable left the entry disabled by the system's startup approval
  changedElsewhere = 5,  // the entry changed outside the application since the caller's state
};

struct LoginStartupState {
  bool enabled = false;
  // The entry could be read and is managed for this installation; `enabled` is false otherwise.
  bool known = false;
  std::int32_t status = static_cast<std::int32_t>(LoginStartupStatus::unavailable);
  // A change the user asked for is queued or running.
  bool pending = false;
  // Grows whenever the published state changes; `setEnabled` quotes the one its caller saw.
  std::uint64_t revision = 0;

  friend bool operator==(const LoginStartupState&, const LoginStartupState&) = default;
};

class ILoginStartupObserver {
 public:
  virtual ~ILoginStartupObserver() = default;
  // On the UI thread.
  virtual void onLoginStartupStateChanged(const LoginStartupState& state) = 0;
};

class ILoginStartupService {
 public:
  virtual ~ILoginStartupService() = default;
  // Reloads the state unless an operation of the service is running.
  virtual void refresh() = 0;
  // Ignored unless the state is known, nothing is pending, `revision` is the current one and
  // `enabled` differs from the current value.
  virtual void setEnabled(bool enabled, std::uint64_t revision) = 0;
  virtual LoginStartupState state() const = 0;
  // Not called on adding; an empty or already listed observer gives an empty connection.
  virtual ObserverConnection addObserver(const std::shared_ptr<ILoginStartupObserver>& observer) = 0;
};

}  // namespace murmurquill
