#pragma once
// Internal to the crash-report client: the process's crash record helper, as the fatal-signal
// handler sees it.
//
// The helper runs while a crash record module is registered (RuntimeExceptionModule.h). The
// handler offers it an abort this process raised itself, read as one of the three failures the
// helper takes (AbortFailure.h), before writing its own envelope; when the helper filled the
// record, the handler writes none, so each crash gives one report. Every other signal, a process
// without a helper (a fork that kept the link included) and a helper that does not answer within
// `crashHelperAnswerBoundMs` leave the crash to the handler.

#include <signal.h>

#include <cstdint>
#include <filesystem>

namespace murmurquill::platform::crash::detail {

inline constexpr int crashHelperAnswerBoundMs = 3000;

// Async-signal-safe. True when the helper took the crash.
bool offerCrashToHelper(int signo, const siginfo_t* info, void* context) noexcept;

// Starts the helper program for this process unless one runs; false when it cannot be started.
bool startProcessCrashHelper(const std::filesystem::path& program);
// Ends the helper, when one runs.
void stopProcessCrashHelper() noexcept;
// 0 when none runs.
std::uint32_t processCrashHelperId() noexcept;

}  // namespace murmurquill::platform::crash::detail
