#pragma once
// Runs the verified full setup silently in a job until every process of the job has ended, and
// gives the setup's exit code.
//
// 1. The setup starts suspended, joins a new job and only then runs, so it and everything it
//    starts belong to the job from their first instruction; a setup that cannot join or resume
//    is ended before the error is thrown.
// 2. The job is polled every 100 ms while processes run and 250 ms after a failed query; after
//    `maxFailedQueries` failed queries in a row the wait gives up ("installer_job_query"), ending
//    the job's processes.
// 3. A stop request ends the job's processes and throws "installer_stopped": a setup that never
//    ends cannot pin the installer.
// 4. Arguments: "/S", "/murmurquillBootstrapper=1", "/murmurquillInstallRecord=<result.ini>",
//    each one argument (paths with blanks stay whole); the working directory is the setup's.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace murmurquill::platform::process {
class OpenedExecutable;
}

namespace murmurquill::installer {

std::vector<std::string> setupArguments(const std::filesystem::path& resultFile);

struct SetupJobOptions {
  std::chrono::milliseconds pollInterval{100};
  std::chrono::milliseconds failedQueryPause{250};
  int maxFailedQueries = 40;  // ten seconds of a job that cannot be asked
};

// `executable`, when given, is the checked setup's opened descriptor, which is what runs
// (`setupPath` is then only its name); a file changed since it was opened does not start.
std::uint32_t runInstallerInJob(const std::filesystem::path& setupPath, const std::vector<std::string>& arguments,
                                const std::function<void(std::uint32_t pid)>& started, std::stop_token stop,
                                const SetupJobOptions& options = {},
                                const platform::process::OpenedExecutable* executable = nullptr);

}  // namespace murmurquill::installer
