#include "platform/process/JobTermination.h"

#include <signal.h>

namespace murmurquill::platform::process {

namespace {
constexpr std::size_t memberLimit = 4096;
}

bool terminateJobProcesses(const JobObject& job) {
  const auto members = job.members(memberLimit);
  if (!members) return false;
  for (const ProcessId pid : *members) ::kill(static_cast<pid_t>(pid), SIGKILL);
  return true;
}

std::optional<std::size_t> activeJobProcesses(const JobObject& job) {
  const auto members = job.members(memberLimit);
  if (!members) return std::nullopt;
  return members->size();
}

}  // namespace murmurquill::platform::process
