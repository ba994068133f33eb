#include "platform/process/KillOnCloseJob.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace murmurquill::platform::process {

struct KillOnCloseJob::State {
  pid_t group = -1;  // the first member's id once it leads the group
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
  state_->group = group;
  child.joinJob(state_->exitCode);
  if (error) *error = 0;
  return true;
}

void KillOnCloseJob::terminate(int exitCode) {
  if (state_->group <= 0) return;
  state_->exitCode->store(exitCode);
  ::killpg(state_->group, SIGKILL);
}

void KillOnCloseJob::close() noexcept {
  if (state_->closed) return;
  state_->closed = true;
  if (state_->group > 0) ::killpg(state_->group, SIGKILL);
}

}  // namespace murmurquill::platform::process
