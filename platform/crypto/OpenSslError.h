#pragma once
// Internal to the cryptography module: the reason text of the library's last error.

#include <string>
#include <string_view>

namespace murmurquill::platform::crypto::detail {

// Drains the library's error queue of the calling thread and returns `what`, followed by the
// library's reason for the most recent error when it gave one.
std::string takeOpenSslError(std::string_view what);

}  // namespace murmurquill::platform::crypto::detail
