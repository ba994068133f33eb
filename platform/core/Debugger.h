#pragma once
// Whether a debugger (a tracer) is attached to this process, as IsDebuggerPresent tells it.

namespace murmurquill::platform {

// Read afresh at every call; false when it cannot be told.
bool isDebuggerPresent() noexcept;

}  // namespace murmurquill::platform
