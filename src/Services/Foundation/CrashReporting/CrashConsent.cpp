/*
 * Turns the outcome of one registry read into a yes or no, through a direct call or a stored check
 * that repeats the read.
 */
#include "Services/Foundation/CrashReporting/CrashConsent.h"

namespace murmurquill {
namespace registry = platform::registry;
namespace win32 = platform::win32;

bool startupReportsEnabled(const registry::RegistryHive& hive) {
  std::uint32_t value = 0;
  const auto result = hive.getDword(diagnosticsKey, startupReportsValue, value);
  if (result == win32::fileNotFound || result == win32::pathNotFound) return true;
  if (result == win32::success) return value != 0;
  return false;
}

bool startupReportsEnabled() { return startupReportsEnabled(registry::currentUserHive()); }

ConsentCheck consentCheckFor(registry::RegistryHive hive) {
  // The closure owns its hive, so the check may outlive the caller's object.
  return [hive = std::move(hive)] { return startupReportsEnabled(hive); };
}

}  // namespace murmurquill
