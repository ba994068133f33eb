#pragma once
// Two handled-error reports with the stack the Windows Runtime captured for the error: a failed
// WebView2 controller (sent at most once per process) and an unhandled error reported by the
// XAML framework. Both run on the thread that saw the error and restore that thread's error
// information before they return. With reports switched off they do nothing; with no client
// running their events go nowhere.

#include <array>
#include <cstdint>

#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "platform/core/Errors.h"
#include "platform/crash/ThreadErrorInfo.h"

namespace murmurquill {

inline constexpr std::size_t maxWinRtFrames = 128;

// The frames the runtime captured when the current thread's error `error` was originated,
// innermost first; the count (0 when there is no such error, no stack, or another HRESULT).
std::size_t captureWinRtStackTrace(platform::hresult error, std::array<std::uint64_t, maxWinRtFrames>& frames);

// Empty `consent`: the current user's registry.
int reportWebViewControllerError(platform::hresult error, platform::crash::ErrorInformationPtr errorInfo,
                                 const ConsentCheck& consent = {});
void reportWinUiUnhandledError(platform::hresult error, const ConsentCheck& consent = {});

}  // namespace murmurquill
