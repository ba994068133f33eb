#pragma once
// Registration of a runtime exception module (the crash record plug-in) with the system's error
// reporting. Linux has no such service: the module is our crash record helper program, and the
// first registration of a process starts it beside the process (CrashHelperLink.h) when the module
// is an executable file; the fatal-signal handler then offers it the aborts it takes. The helper
// ends when the last registration is removed, or with the process. Registrations are recorded so
// tests can see what was registered. Thread-safe.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/core/Errors.h"

namespace murmurquill::platform::crash {

// WerRegisterRuntimeExceptionModule: E_INVALIDARG for an empty path; the injected failure when
// one is set; otherwise S_OK.
hresult registerRuntimeExceptionModule(const std::filesystem::path& modulePath, void* context);
// WerUnregisterRuntimeExceptionModule: S_OK when the path was registered, else E_FAIL.
hresult unregisterRuntimeExceptionModule(const std::filesystem::path& modulePath, void* context);

// The helper serving this process; 0 when none runs.
std::uint32_t crashHelperProcessId();

// Test control.
std::vector<std::filesystem::path> registeredRuntimeExceptionModules();
void failRuntimeExceptionModuleRegistrationForTesting(hresult result);  // hr::ok clears it

}  // namespace murmurquill::platform::crash
