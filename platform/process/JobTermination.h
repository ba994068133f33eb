#pragma once
// Ending every process of a named job, as a launcher does with the job of a finished run.

#include <cstddef>
#include <optional>

#include "platform/process/JobObject.h"

namespace murmurquill::platform::process {

// Ends each member with exit code 1 (a signal on this system); false when the members cannot be
// read.
bool terminateJobProcesses(const JobObject& job);
// The members still running; nullopt when the job cannot be read.
std::optional<std::size_t> activeJobProcesses(const JobObject& job);

}  // namespace murmurquill::platform::process
