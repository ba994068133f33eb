#pragma once
// Where the analytics ids live between runs: the anonymous distinct id of the user
// ("Software\MurmurQuill", value "AnalyticsDistinctId") and the installation id shared with install
// attribution ("Software\MurmurQuill\Attribution\AppsFlyer\<namespace>", value "DeviceId").
//
// Contract
// 1. Reading or creating an id happens under a named mutex of the user's session
//    ("Local\MurmurQuill.AnalyticsIdentity", "Local\MurmurQuill.InstallationIdentity"), waited for
//    up to 1000 ms, so the application, launcher and installers never make two ids at once.
// 2. Nothing here throws. A distinct id is always produced: when the mutex cannot be had the run
//    uses a fresh id without storing it; an unusable stored value (not "anon_…", not ASCII
//    letters, digits, '_' or '-', more than 200 characters) is replaced; every usable one is kept.
// 3. The installation id is created only when neither "DeviceId" nor a non-zero "Initialized"
//    exists; a stored value of another form is never replaced. When no id is known the result
//    says why (`InstallationIdMissing`), with the registry's error number where one failed.

#include <string>
#include <string_view>

#include "platform/core/Errors.h"
#include "platform/core/Result.h"

namespace murmurquill {
namespace platform::registry {
class RegistryHive;
}

inline constexpr std::string_view kAnalyticsIdentityMutex = "Local\\MurmurQuill.AnalyticsIdentity";
inline constexpr std::string_view kInstallationIdentityMutex = "Local\\MurmurQuill.InstallationIdentity";

// The mutex names are parameters only so that tests running side by side do not contend.
std::string loadAnalyticsDistinctId(platform::registry::RegistryHive& hive,
                                    std::string_view mutexName = kAnalyticsIdentityMutex);
void storeAnalyticsDistinctId(platform::registry::RegistryHive& hive, const std::string& id);
// Why a run has no installation id.
enum class InstallationIdGap {
  invalidNamespace,      // the namespace is empty or holds characters a key name must not
  busy,                  // another process held the mutex past the wait
  unreadable,            // reading "DeviceId" or "Initialized" failed (`error`)
  malformed,             // "DeviceId" holds a value of another form; it is kept as it is
  initializedWithoutId,  // an earlier install marked itself initialised without an id
  unwritable,            // the fresh id could not be stored (`error`)
  failed,                // an unexpected exception; nothing more is known
};

struct InstallationIdMissing {
  InstallationIdGap gap = InstallationIdGap::failed;
  platform::win32Error error = platform::win32::success;
};

// The snake_case name diagnostics write for `gap`.
std::string_view installationIdGapName(InstallationIdGap gap) noexcept;

platform::Result<std::string, InstallationIdMissing> resolveInstallationId(
    platform::registry::RegistryHive& hive, std::string_view idNamespace,
    std::string_view mutexName = kInstallationIdentityMutex);
bool isUsableAnonymousDistinctId(std::string_view id);

}  // namespace murmurquill
