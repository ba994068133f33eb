/*
 * Keeps one error record per thread in a thread-local slot that both the plain and the restricted
 * functions work on, so a take through either leaves nothing for the other.
 */
#include "platform/crash/ThreadErrorInfo.h"

#include <algorithm>
#include <utility>

namespace murmurquill::platform::crash {
namespace {
thread_local ErrorInformationPtr slot;
thread_local hresult setFailure = hr::ok;
}  // namespace

ErrorInformationPtr takeThreadErrorInfo() { return std::exchange(slot, nullptr); }

hresult setThreadErrorInfo(ErrorInformationPtr info) {
  // An injected failure leaves the slot as it was; `setRestrictedErrorInfo` does not look at it.
  if (failed(setFailure)) return setFailure;
  slot = std::move(info);
  return hr::ok;
}

ErrorInformationPtr takeRestrictedErrorInfo() { return std::exchange(slot, nullptr); }

void setRestrictedErrorInfo(ErrorInformationPtr info) { slot = std::move(info); }

std::size_t inspectThreadCapturedStack(std::span<std::uint64_t> out) {
  if (!slot) return 0;
  const std::size_t n = std::min(out.size(), slot->capturedFrames.size());
  std::copy_n(slot->capturedFrames.begin(), n, out.begin());
  return n;
}

void failSetThreadErrorInfoForTesting(hresult result) { setFailure = result; }

}  // namespace murmurquill::platform::crash
