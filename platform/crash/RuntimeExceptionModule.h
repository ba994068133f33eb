#pragma once
// Registration of a runtime exception module (the crash record plug-in) with the system's error
// reporting. Linux has no such service: registrations are only recorded, so callers keep their
// algorithm and tests can see what was registered. Thread-safe.

#include <filesystem>
#include <vector>

#include "platform/core/Errors.h"

namespace murmurquill::platform::crash {

// WerRegisterRuntimeExceptionModule: E_INVALIDARG for an empty path; the injected failure when
// one is set; otherwise S_OK.
hresult registerRuntimeExceptionModule(const std::filesystem::path& modulePath, void* context);
// WerUnregisterRuntimeExceptionModule: S_OK when the path was registered, else E_FAIL.
hresult unregisterRuntimeExceptionModule(const std::filesystem::path& modulePath, void* context);

// Test control.
std::vector<std::filesystem::path> registeredRuntimeExceptionModules();
void failRuntimeExceptionModuleRegistrationForTesting(hresult result);  // hr::ok clears it

}  // namespace murmurquill::platform::crash
