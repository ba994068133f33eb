#include "platform/process/KillOnCloseJob.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>

#include "platform/core/Clock.h"

namespace murmurquill::platform::process {

struct KillOnCloseJob::State {
  pid_t group = -1;  // the first member's id once it leads the group
  std::optional<std::uint64_t> leaderStart;  // that member's start, read while it was held
  bool closed = false;
  std::shared_ptr<std::atomic<int>> exitCode = std::make_shared<std::atomic<int>>(INT_MIN);
};

KillOnCloseJob::KillOnCloseJob() : state_(std::make_shared<State>()) {}

KillOnCloseJob::~KillOnCloseJob() { close(); }

bool KillOnCloseJob::assign(ChildProcess& child, int* error) {
  auto fail = [&](int e) {
    if (error) *error = e;
    return false;
  };
  if (state_->closed) return fail(EINVAL);
  // Only a child that has not run its program yet can be moved: afterwards it could already have
  // started processes of its own outside the job.
  if (!child.held()) return fail(ESRCH);
  const pid_t pid = static_cast<pid_t>(child.id());
  const pid_t group = state_->group > 0 ? state_->group : pid;
  if (::setpgid(pid, group) != 0) return fail(errno);
  if (state_->group <= 0) state_->leaderStart = processCreationFileTime(static_cast<std::uint32_t>(pid));
  state_->group = group;
  child.joinJob(state_->exitCode);
  if (error) *error = 0;
  return true;
}

namespace {

// The group is named by its first member's number. While that member runs or is unreaped, or any
// member is left, nobody else can be given the number. Once the whole group ended, a new process
// may get it and lead a group of its own under it (a program started in a session of its own
// does), which must not be ended as this job: that one has another start.
void killGroup(pid_t group, const std::optional<std::uint64_t>& leaderStart) {
  const auto holder = processCreationFileTime(static_cast<std::uint32_t>(group));
  if (holder && leaderStart && holder != leaderStart) return;
  ::killpg(group, SIGKILL);
}

}  // namespace

void KillOnCloseJob::terminate(int exitCode) {
  if (state_->group <= 0) return;
  state_->exitCode->store(exitCode);
  killGroup(state_->group, state_->leaderStart);
}

void KillOnCloseJob::close() noexcept {
  if (state_->closed) return;
  state_->closed = true;
  if (state_->group > 0) killGroup(state_->group, state_->leaderStart);
}

}  // namespace murmurquill::platform::process
