#pragma once
// The debugger's output channel (OutputDebugString): lines a developer sees in an attached
// debugger and nobody else. Here they go to a bounded in-process buffer (the newest 64 KiB of
// text) that tests read.

#include <string>
#include <string_view>

namespace murmurquill::platform::winui {

void outputDebugString(std::u16string_view text);

// Tests: everything written since the last take, and empties the buffer. Any thread.
std::u16string takeDebugOutput();

}  // namespace murmurquill::platform::winui
