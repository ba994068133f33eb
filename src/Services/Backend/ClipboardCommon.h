#pragma once
// What the clipboard history's files share: the policy's path, the limits both sides apply, the
// record times and the clip id's form.

#include <cstddef>
#include <cstdint>
#include <string>

namespace murmurquill::clipboard {

inline constexpr const char* policyPath = "/clipboard-sync";
// A clip write's or pin's answer is read up to this size.
inline constexpr std::size_t writeResponseLimit = 4194304;
// The largest image a clip may carry, in bytes.
inline constexpr std::size_t imageLimit = 10000000;
inline constexpr std::int64_t dayTicks = 864000000000;  // 24 hours in 100 ns

// Throws std::runtime_error(text): the callers' failures are messages, not codes.
[[noreturn]] void fail(const char* text);

// Now cut to milliseconds, "%FT%T" followed by "Z".
std::string nowText();

// A clip id is 36 characters of hex digits and dashes.
bool isClipId(const std::string& id);

}  // namespace murmurquill::clipboard
