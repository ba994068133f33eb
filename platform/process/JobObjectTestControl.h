#pragma once
// For tests: writes a member record as the job holds it, so a test can stand for a process
// whose id was taken by another process since it was assigned.

#include <cstdint>
#include <string_view>

#include "platform/process/ProcessInfo.h"

namespace murmurquill::platform::testing {

// False when the job does not exist or cannot be written.
bool recordJobMember(std::u16string_view jobName, process::ProcessId pid, std::uint64_t creationTime);

}  // namespace murmurquill::platform::testing
