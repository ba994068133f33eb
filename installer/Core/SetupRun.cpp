#include "installer/Core/SetupRun.h"

#include "installer/Core/InstallerEvents.h"
#include "installer/Core/StopWait.h"

#include <optional>
#include "platform/process/ActiveProcessJob.h"

namespace murmurquill::installer {
namespace process = platform::process;

std::vector<std::string> setupArguments(const std::filesystem::path& resultFile) {
  return {"/S", "/murmurquillBootstrapper=1", "/murmurquillInstallRecord=" + resultFile.string()};
}

std::uint32_t runInstallerInJob(const std::filesystem::path& setupPath, const std::vector<std::string>& arguments,
                                const std::function<void(std::uint32_t)>& started, std::stop_token stop,
                                const SetupJobOptions& options, const process::OpenedExecutable* executable) {
  process::ActiveProcessJob job;
  process::ChildProcessOptions start;
  start.program = setupPath;
  start.executable = executable;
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
      // An observer of the start must not stop the setup it watches.
    }
  }
  // The setup is reaped before the job is asked, so every helper it started exists before a
  // query begins; two empty queries in a row are asked for because one pass over the process
  // table can miss a helper that a member forked while the pass ran.
  std::optional<int> setupExit;
  int failedQueries = 0, emptyQueries = 0;
  while (true) {
    if (!setupExit) setupExit = child->waitFor(std::chrono::milliseconds(0));
    const auto active = job.activeProcessCount();
    if (!active) {
      if (++failedQueries >= options.maxFailedQueries) {
        job.terminate(1);
        throw diagnosticError("installer_job_query");
      }
      if (!pauseUnlessStopped(options.failedQueryPause, stop)) break;
      continue;
    }
    failedQueries = 0;
    emptyQueries = *active == 0 && setupExit ? emptyQueries + 1 : 0;
    if (emptyQueries >= 2) return static_cast<std::uint32_t>(*setupExit);
    if (emptyQueries == 1) continue;
    if (!pauseUnlessStopped(options.pollInterval, stop)) break;
  }
  job.terminate(1);
  child->kill();
  throw diagnosticError("installer_stopped");
}

}  // namespace murmurquill::installer
