#pragma once
// Per-thread error information, standing in for the COM error-information object of a thread
// (GetErrorInfo / SetErrorInfo), the Windows Runtime's restricted error information
// (GetRestrictedErrorInfo / SetRestrictedErrorInfo, GetErrorDetails) and the stack back trace the
// runtime captures when an error is originated (RoInspectThreadErrorInfo /
// RoInspectCapturedStackBackTrace).
//
// Linux has no runtime that originates such errors: a thread has error information only when
// code (or a test) installs it, and the captured frames are whatever was given. Both slots are
// thread-local: nothing here is shared between threads.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/core/Errors.h"

namespace murmurquill::platform::crash {

struct ErrorInformation {
  hresult error = hr::fail;
  // The stack captured when the error was originated, innermost first; empty: none captured.
  std::vector<std::uint64_t> capturedFrames;
  // Whether reading the details (GetErrorDetails) succeeds.
  bool detailsReadable = true;
};
using ErrorInformationPtr = std::shared_ptr<const ErrorInformation>;

// GetErrorInfo: hands over the thread's error information and clears the slot.
ErrorInformationPtr takeThreadErrorInfo();
// SetErrorInfo: replaces the thread's error information (null clears it). Fails with the
// injected result while one is set.
hresult setThreadErrorInfo(ErrorInformationPtr info);

// GetRestrictedErrorInfo: hands over the thread's restricted error information (the same slot as
// above: an originated runtime error is both) and clears it; null when there is none.
ErrorInformationPtr takeRestrictedErrorInfo();
// SetRestrictedErrorInfo.
void setRestrictedErrorInfo(ErrorInformationPtr info);

// RoInspectThreadErrorInfo + RoInspectCapturedStackBackTrace on the current thread, without
// taking the information: the captured frames (at most out.size()); 0 when the thread has no
// error information or it captured no stack.
std::size_t inspectThreadCapturedStack(std::span<std::uint64_t> out);

// Test control: SetErrorInfo fails with `result` on this thread until cleared with hr::ok.
void failSetThreadErrorInfoForTesting(hresult result);

}  // namespace murmurquill::platform::crash
