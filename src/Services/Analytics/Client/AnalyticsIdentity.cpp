/*
 * Loads or creates the two analytics ids kept in the registry and decides what a run gets when
 * that is not possible. Both paths take a named mutex through a scoped guard, read the stored
 * value, check its form and write a new one only where the rules allow it. They differ on failure:
 * the distinct id falls back to a fresh value for this run, while the installation id comes back
 * as a reason without an id. Exceptions in either path are caught and turned into a diagnostic
 * plus that fallback.
 */
#include "Services/Analytics/Client/AnalyticsIdentity.h"

#include <algorithm>
#include <chrono>

#include "Services/Analytics/Client/PostHogMetrics.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/ExceptionReason.h"
#include "platform/registry/Registry.h"
#include "platform/sync/NamedMutex.h"

namespace murmurquill {
namespace {

namespace reg = platform::registry;

constexpr std::string_view kIdentityKey = "Software\\MurmurQuill";
constexpr std::string_view kDistinctIdValue = "AnalyticsDistinctId";

// Owns the named mutex for its lifetime when `owned` is true.
class NamedMutexGuard {
 public:
  // Leaves `owned_` false when the mutex cannot be opened or the wait runs out, so callers must
  // test owned() before touching the registry. An abandoned mutex counts as owned: its last holder
  // ended without releasing it, and the system has passed ownership to this waiter.
  explicit NamedMutexGuard(std::string_view name) {
    auto opened = platform::sync::NamedMutex::createOrOpen(name);
    if (opened.error != platform::win32::success || !opened.mutex.valid()) return;
    mutex_ = std::move(opened.mutex);
    const auto result = mutex_.wait(std::chrono::milliseconds(1000));
    owned_ = result == platform::wait::object0 || result == platform::wait::abandoned;
  }
  ~NamedMutexGuard() {
    // Release must come before close, and only after a successful wait, because a mutex can be
    // released only by its owner.
    if (owned_) mutex_.release();
    mutex_.close();
  }
  NamedMutexGuard(const NamedMutexGuard&) = delete;
  NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;
  bool owned() const { return owned_; }

 private:
  platform::sync::NamedMutex mutex_;
  bool owned_ = false;
};

// The text becomes one component of a registry path, so a backslash must not pass:
// "murmurquill-windows" is accepted and "..\escape" is refused. An empty text is refused as well.
bool isNamespace(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

// Checks the length of 36 and the alphabet of digits, lowercase a to f and hyphen. An uppercase id
// fails here and is reported as malformed.
bool isDeviceId(std::string_view text) {
  return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

}  // namespace

bool isUsableAnonymousDistinctId(std::string_view id) {
  // The 200-character limit includes the five of the prefix: "anon_" plus 195 letters passes, plus
  // 196 does not.
  if (id.size() < 5 || id.size() > 200 || !id.starts_with("anon_")) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Takes no mutex itself; loadAnalyticsDistinctId calls it while holding the guard. A failed write
// only leaves a diagnostic, so the caller cannot tell it from success.
void storeAnalyticsDistinctId(reg::RegistryHive& hive, const std::string& id) {
  try {
    if (const auto error = hive.setString(kIdentityKey, kDistinctIdValue, id); error != platform::win32::success) {
      // The run keeps its id; the next start makes another one.
      writeRecordingDiagnostic("stage=analytics_identity_store_failed dropped=distinct_id_write win32_error=", error);
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_identity_store_failed dropped=distinct_id_write");
  }
}

std::string loadAnalyticsDistinctId(reg::RegistryHive& hive, std::string_view mutexName) {
  try {
    NamedMutexGuard guard(mutexName);
    // Without the mutex nothing is read or written, since another process may be creating the
    // shared id at this moment.
    if (!guard.owned()) return newAnonymousDistinctId();
    std::string stored;
    // Every valid id is kept whatever its length: replacing a long one here would split the user's
    // identity between this program and the launcher and installers that share the value.
    if (hive.getString(kIdentityKey, kDistinctIdValue, stored) == platform::win32::success && !stored.empty() &&
        isUsableAnonymousDistinctId(stored)) {
      return stored;
    }
    const std::string fresh = newAnonymousDistinctId();
    // The guard is still held here, so a second process waiting on the same mutex will find this
    // id instead of making its own.
    storeAnalyticsDistinctId(hive, fresh);
    return fresh;
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_identity_read_failed used=fresh_id reason=",
                             platform::currentExceptionReason());
    return newAnonymousDistinctId();
  }
}

std::string_view installationIdGapName(InstallationIdGap gap) noexcept {
  switch (gap) {
    case InstallationIdGap::invalidNamespace:
      return "invalid_namespace";
    case InstallationIdGap::busy:
      return "busy";
    case InstallationIdGap::unreadable:
      return "unreadable";
    case InstallationIdGap::malformed:
      return "malformed";
    case InstallationIdGap::initializedWithoutId:
      return "initialized_without_id";
    case InstallationIdGap::unwritable:
      return "unwritable";
    case InstallationIdGap::failed:
      break;
  }
  return "failed";
}

platform::Result<std::string, InstallationIdMissing> resolveInstallationId(reg::RegistryHive& hive,
                                                                           std::string_view idNamespace,
                                                                           std::string_view mutexName) {
  using platform::failure;
  try {
    // Checked before the mutex is taken and the key is built, so a bad namespace costs no wait and
    // never reaches the registry.
    if (!isNamespace(idNamespace)) return failure(InstallationIdMissing{InstallationIdGap::invalidNamespace});
    NamedMutexGuard guard(mutexName);
    if (!guard.owned()) return failure(InstallationIdMissing{InstallationIdGap::busy});
    const std::string key = "Software\\MurmurQuill\\Attribution\\AppsFlyer\\" + std::string(idNamespace);
    std::string stored;
    const auto read = hive.getString(key, "DeviceId", stored);
    if (read == platform::win32::success) {
      if (isDeviceId(stored)) return stored;
      return failure(InstallationIdMissing{InstallationIdGap::malformed});
    }
    // Only a value that is really absent may lead to a new id. After another error, such as denied
    // access, an id might still exist, and creating one could overwrite it.
    if (read != platform::win32::fileNotFound)
      return failure(InstallationIdMissing{InstallationIdGap::unreadable, read});
    // An absent flag and a stored 0 both mean that creation may go on; a flag of 1 without a
    // DeviceId stops it.
    std::uint32_t initialized = 0;
    const auto flag = hive.getDword(key, "Initialized", initialized);
    if (flag != platform::win32::fileNotFound && flag != platform::win32::success) {
      return failure(InstallationIdMissing{InstallationIdGap::unreadable, flag});
    }
    if (flag == platform::win32::success && initialized != 0) {
      return failure(InstallationIdMissing{InstallationIdGap::initializedWithoutId});
    }
    const std::string fresh = newEventUuid();
    // An id that could not be stored is not returned: the next run would make a different one, and
    // the installation would appear under two ids.
    if (const auto written = hive.setString(key, "DeviceId", fresh); written != platform::win32::success) {
      return failure(InstallationIdMissing{InstallationIdGap::unwritable, written});
    }
    return fresh;
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_installation_id_failed reason=", platform::currentExceptionReason());
    return failure(InstallationIdMissing{InstallationIdGap::failed});
  }
}

}  // namespace murmurquill
