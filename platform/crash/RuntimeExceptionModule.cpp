#include "platform/crash/RuntimeExceptionModule.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "platform/crash/CrashHelperHandoff.h"

namespace murmurquill::platform::crash {
namespace {
std::mutex registryMutex;
std::vector<std::filesystem::path> registered;
hresult injectedFailure = hr::ok;
}  // namespace

hresult registerRuntimeExceptionModule(const std::filesystem::path& modulePath, void*) {
  if (modulePath.empty()) return hr::invalidArg;
  std::lock_guard lock(registryMutex);
  if (failed(injectedFailure)) return injectedFailure;
  registered.push_back(modulePath);
  // The module on this system is the helper program itself; a module that is no program (a
  // placeholder file) stays registered without a helper, as a module that fails to load would.
  std::error_code ec;
  if (std::filesystem::is_regular_file(modulePath, ec) && ::access(modulePath.c_str(), X_OK) == 0) {
    (void)detail::startProcessCrashHelper(modulePath);
  }
  return hr::ok;
}

hresult unregisterRuntimeExceptionModule(const std::filesystem::path& modulePath, void*) {
  std::lock_guard lock(registryMutex);
  const auto it = std::find(registered.begin(), registered.end(), modulePath);
  if (it == registered.end()) return hr::fail;
  registered.erase(it);
  // The helper ends with the last registration of its process.
  if (registered.empty()) detail::stopProcessCrashHelper();
  return hr::ok;
}

std::uint32_t crashHelperProcessId() { return detail::processCrashHelperId(); }

std::vector<std::filesystem::path> registeredRuntimeExceptionModules() {
  std::lock_guard lock(registryMutex);
  return registered;
}

void failRuntimeExceptionModuleRegistrationForTesting(hresult result) {
  std::lock_guard lock(registryMutex);
  injectedFailure = result;
}

}  // namespace murmurquill::platform::crash
