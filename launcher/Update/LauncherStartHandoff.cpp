#include "launcher/Update/LauncherStartHandoff.h"

#include <system_error>

#include "launcher/Update/LauncherHandoff.h"
#include "launcher/Update/UpdateManager.h"
#include "platform/core/Utf.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;

namespace {

bool existsOrThrow(const fs::path& path) {
  std::error_code error;
  const bool present = fs::exists(path, error);
  if (error && error != std::errc::no_such_file_or_directory) throw fs::filesystem_error("exists", path, error);
  return present;
}

}  // namespace

MaintenanceHandoffStep makeMaintenanceHandoffStep(std::string restHost, std::string launcherVersion,
                                                  std::function<PayloadTrust()> trust) {
  return [=](const fs::path& root, ActivationState& state, bool retry) {
    const fs::path note = root / "state" / launcherHandoffName;
    fs::path consumed = note;
    consumed += ".consumed";
    MaintenanceContinuation out;
    const bool present = existsOrThrow(note);
    out.updateFollows = present || retry;
    const bool handoff = present || (retry && existsOrThrow(consumed));
    if (!handoff) return out;
    const PayloadTrust payloadTrust = trust();
    UpdateManager manager(root, updateFeedUrl(restHost), launcherVersion, "prod", "x64", payloadTrust);
    const UpdateFeed feed = manager.fetchFeed({});
    const HandoffOutcome outcome =
        consumeLauncherHandoff(root, state, launcherVersion, feed, "prod", retry, payloadTrust);
    out.relaunch = outcome.relaunch;
    out.restartArguments = platform::utf8ToUtf16OrThrow(outcome.restartArguments);
    return out;
  };
}

}  // namespace murmurquill::launcher
