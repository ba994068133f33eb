#include "installer/Core/SetupRun.h"

#include <condition_variable>
#include <mutex>

#include "installer/Core/InstallerEvents.h"
#include "platform/process/ActiveProcessJob.h"

namespace murmurquill::installer {
namespace process = platform::process;

namespace {

// A pause that a stop request ends early; false when stopped.
bool pause(std::chrono::milliseconds delay, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  (void)wake.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

std::vector<std::string> setupArguments(const std::filesystem::path& resultFile) {
  return {"/S", "/murmurquillBootstrapper=1", "/murmurquillInstallRecord=" + resultFile.string()};
}

std::uint32_t runInstallerInJob(const std::filesystem::path& setupPath, const std::vector<std::string>& arguments,
                                const std::function<void(std::uint32_t)>& started, std::stop_token stop,
                                const SetupJobOptions& options) {
  process::ActiveProcessJob job;
  process::ChildProcessOptions start;
  start.program = setupPath;
  start.arguments = arguments;
  start.suspended = true;
  int error = 0;
  auto child = process::ChildProcess::start(start, &error);
  if (!child) throw diagnosticError("installer_process_create", withWin32Error(static_cast<std::uint32_t>(error)));
  if (!job.assign(*child, &error)) {
    child->kill();
    throw diagnosticError("installer_job_assign", withWin32Error(static_cast<std::uint32_t>(error)));
  }
  if (!child->resume()) {
    job.terminate(1);
    child->kill();
    throw diagnosticError("installer_thread_resume");
  }
  if (started) {
    try {
      started(child->id());
    } catch (...) {
    }
  }
  int failedQueries = 0;
  while (true) {
    const auto active = job.activeProcessCount();
    if (!active) {
      if (++failedQueries >= options.maxFailedQueries) {
        job.terminate(1);
        throw diagnosticError("installer_job_query");
      }
      if (!pause(options.failedQueryPause, stop)) break;
      continue;
    }
    failedQueries = 0;
    if (*active == 0) {
      // The setup itself ended first (its helpers may have run on); it is reaped here.
      const auto code = child->waitFor(std::chrono::milliseconds(0));
      if (!code) throw diagnosticError("installer_exit_unavailable");
      return static_cast<std::uint32_t>(*code);
    }
    if (!pause(options.pollInterval, stop)) break;
  }
  job.terminate(1);
  child->kill();
  throw diagnosticError("installer_stopped");
}

}  // namespace murmurquill::installer
