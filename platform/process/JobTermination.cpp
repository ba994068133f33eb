#include "platform/process/JobTermination.h"

#include <signal.h>

#include <algorithm>
#include <vector>

#include "platform/process/DetachedStart.h"

namespace murmurquill::platform::process {

namespace {
constexpr std::size_t memberLimit = 4096;
}

bool terminateJobProcesses(const JobObject& job) {
  const auto members = job.members(memberLimit);
  if (!members) return false;
  // A member's number may be given to another process between the reading and the kill: each is
  // held by a handle first, and killed through it only if the membership, read again after the
  // handle was opened, still names that process (a later process with the number has another
  // start, so it is no member).
  std::vector<ProcessHandle> held;
  for (const ProcessId pid : *members) {
    if (auto handle = ProcessHandle::open(pid)) held.push_back(std::move(*handle));
  }
  const auto still = job.members(memberLimit);
  if (!still) return false;
  for (const auto& handle : held) {
    if (std::find(still->begin(), still->end(), handle.id()) != still->end()) handle.kill();
  }
  return true;
}

std::optional<std::size_t> activeJobProcesses(const JobObject& job) {
  const auto members = job.members(memberLimit);
  if (!members) return std::nullopt;
  return members->size();
}

}  // namespace murmurquill::platform::process
