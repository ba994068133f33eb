#include "App/NativeShell/Auth/AuthHostSnapshot.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/core/Clock.h"
#include "platform/core/Errors.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/KillOnCloseJob.h"

namespace murmurquill {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds slice{100};
constexpr std::chrono::milliseconds finalWait{5000};

std::int64_t failure(platform::hresult hr) { return static_cast<std::int64_t>(static_cast<std::uint32_t>(hr)); }

// The error number of a failed start as the HRESULT a Windows caller would see.
std::int64_t startFailure(int error) {
  const platform::win32Error code = error == ENOENT   ? platform::win32::fileNotFound
                                    : error == EACCES ? platform::win32::accessDenied
                                                      : platform::win32::genFailure;
  return failure(platform::hresultFromWin32(code));
}

// True when `program` is an absolute path to a regular file inside `folder`, links resolved.
bool insideInstallation(const fs::path& program, const fs::path& folder) {
  if (!program.is_absolute() || !folder.is_absolute()) return false;
  std::error_code error;
  const fs::path real = fs::weakly_canonical(program, error);
  if (error) return false;
  const fs::path base = fs::weakly_canonical(folder, error);
  if (error) return false;
  const fs::path relative = real.lexically_relative(base);
  if (relative.empty() || relative == ".") return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return fs::is_regular_file(real, error) && !error;
}

}  // namespace

std::vector<std::string> authSnapshotArguments(const AuthSnapshotSettings& settings,
                                               const AuthSnapshotRequest& request) {
  std::vector<std::string> arguments = {"-Automatic",
                                        "-ProcessId",
                                        std::to_string(request.processId),
                                        "-AdditionalPaths",
                                        request.failureReport.string(),
                                        "-DiagnosticLogPath",
                                        settings.diagnosticLogPath.string(),
                                        "-ReceiptPath",
                                        (request.failureReport.parent_path() / "auth-snapshot-result.json").string(),
                                        "-WebViewProfile",
                                        request.webViewProfile.string()};
  if (!settings.outputRoot.empty()) {
    arguments.push_back("-OutputRoot");
    arguments.push_back(settings.outputRoot.string());
  }
  if (!request.relatedProcessIds.empty()) {
    arguments.push_back("-RelatedProcessIds");
    arguments.push_back(request.relatedProcessIds);
  }
  return arguments;
}

std::int64_t runAuthSnapshot(const AuthSnapshotSettings& settings, const AuthSnapshotRequest& request,
                             const std::function<bool()>& closed) {
  if (!insideInstallation(settings.program, settings.installationFolder)) return failure(platform::hr::fileNotFound);
  platform::process::ChildProcessOptions options;
  options.program = settings.program;
  options.arguments = authSnapshotArguments(settings, request);
  options.suspended = true;
  platform::process::KillOnCloseJob job;
  int error = 0;
  auto process = platform::process::ChildProcess::start(options, &error);
  if (!process) return startFailure(error);
  if (!job.assign(*process, &error)) {
    process->kill();
    return startFailure(error);
  }
  const std::uint64_t started = platform::tickCount64();
  if (!process->resume()) {
    job.terminate(static_cast<int>(platform::win32::cancelled));
    process->waitFor(finalWait);
    return failure(platform::hr::fail);
  }
  std::int64_t result = 0;
  while (true) {
    if (const std::optional<int> code = process->waitFor(slice)) {
      result = *code;
      break;
    }
    const bool isClosed = closed && closed();
    if (isClosed || platform::tickCount64() - started >= static_cast<std::uint64_t>(authSnapshotLimitMs)) {
      result = isClosed ? platform::win32::cancelled : platform::win32::timeout;
      job.terminate(static_cast<int>(result));
      process->waitFor(finalWait);
      break;
    }
  }
  job.close();  // whatever the program left running goes with the job
  return result;
}

}  // namespace murmurquill
