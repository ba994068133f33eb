#include "platform/crash/RuntimeExceptionModule.h"

#include <algorithm>
#include <mutex>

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
  return hr::ok;
}

hresult unregisterRuntimeExceptionModule(const std::filesystem::path& modulePath, void*) {
  std::lock_guard lock(registryMutex);
  const auto it = std::find(registered.begin(), registered.end(), modulePath);
  if (it == registered.end()) return hr::fail;
  registered.erase(it);
  return hr::ok;
}

std::vector<std::filesystem::path> registeredRuntimeExceptionModules() {
  std::lock_guard lock(registryMutex);
  return registered;
}

void failRuntimeExceptionModuleRegistrationForTesting(hresult result) {
  std::lock_guard lock(registryMutex);
  injectedFailure = result;
}

}  // namespace murmurquill::platform::crash
