#pragma once
// The self-upgrade's hand-off as a launcher takes it at start, before the application runs: with
// a note (or, on a retry start, a taken one) the release feed is fetched once and the note is
// consumed against it (LauncherHandoff.h); without one nothing is fetched.

#include <functional>
#include <string>

#include "launcher/Core/LauncherUpdates.h"
#include "launcher/Update/PayloadVerification.h"

namespace murmurquill::launcher {

// `restHost`: the feed's host; `launcherVersion`: the running launcher's version.
MaintenanceHandoffStep makeMaintenanceHandoffStep(std::string restHost, std::string launcherVersion,
                                                  std::function<PayloadTrust()> trust);

}  // namespace murmurquill::launcher
