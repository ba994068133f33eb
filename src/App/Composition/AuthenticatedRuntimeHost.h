#pragma once
// The seam between the runtime coordinator and whatever builds the signed-in runtime: the four
// operations that start, suspend, resume and stop it (the phase it publishes and the phase's
// observer are in AuthenticatedRuntimePhase.h, which the pages read too).

#include <string_view>

#include "Services/Authentication/AuthenticatedRuntimePhase.h"

namespace murmurquill {

// What the coordinator relies on. All four run on the thread that delivers authentication
// notifications (the UI thread), stop also on the thread that destroys the coordinator; never with
// the coordinator's lock held. Exceptions are allowed: the coordinator counts one from start,
// suspend or resume as a false result and ignores one from stop.
class IAuthenticatedRuntimeHost {
 public:
  virtual ~IAuthenticatedRuntimeHost() = default;
  // Builds the signed-in runtime for `accountId` and its data. True when a runtime for that account
  // exists afterwards, also when one already did. A runtime of another account is never reused for
  // it. False when it cannot be built (an empty id among the reasons), after releasing whatever was
  // built, so a failed start leaves no partial runtime.
  virtual bool startAuthenticatedRuntime(std::string_view accountId) = 0;
  // Quiesces a running runtime without releasing it. True when it is suspended afterwards, also
  // when it already was; false without a runtime or when quiescing failed.
  virtual bool suspendAuthenticatedRuntime() = 0;
  // Undoes a suspension. True when the runtime is usable afterwards, also when it was not
  // suspended; false without a runtime or when resuming failed.
  virtual bool resumeAuthenticatedRuntime() = 0;
  // Releases the runtime and everything start built. Harmless without a runtime.
  virtual void stopAuthenticatedRuntime() = 0;
};

}  // namespace murmurquill
