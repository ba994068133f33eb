#pragma once
// The diagnostic snapshot a failed start of the authentication page may run before the host
// recovers: a helper program of the installation that collects what it needs about this process
// and the page's browser processes, started in a kill-on-close job and waited for.
//
// Contract
// 1. The program starts only from the installation's own folder: its path must be absolute, lie
//    inside `installationFolder` (links resolved) and name a regular file; otherwise the run ends
//    at once with HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND). It runs directly, never through a shell.
// 2. Its arguments follow the program: "-Automatic -ProcessId <pid> -AdditionalPaths <failure
//    report> -DiagnosticLogPath <log> -ReceiptPath <folder of the report>/auth-snapshot-result.json
//    -WebViewProfile <user-data folder>", then "-OutputRoot <root>" when one is set and
//    "-RelatedProcessIds <ids>" when there are any. The receipt is never read.
// 3. The program starts suspended, joins a kill-on-close job and is resumed; the run waits in
//    100 ms slices. When `closed` answers true it ends the job with 1223, when 90000 ms have passed
//    on the platform tick count with 1460, and waits up to 5000 ms more for the program; otherwise
//    the result is the program's exit code. Closing the job ends whatever the program left behind.
// 4. A job or process that cannot be made gives that failure's HRESULT.
// 5. Blocks the calling thread; never on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace murmurquill {

struct AuthSnapshotSettings {
  std::filesystem::path program;             // empty: no snapshot is taken
  std::filesystem::path installationFolder;  // the program must lie inside it
  std::filesystem::path diagnosticLogPath;
  std::filesystem::path outputRoot;  // optional
};

struct AuthSnapshotRequest {
  std::uint32_t processId = 0;
  std::filesystem::path failureReport;   // "auth-host-failure.json"
  std::filesystem::path webViewProfile;  // the page's user-data folder
  std::string relatedProcessIds;         // "1,2,3" or empty
};

inline constexpr std::int64_t authSnapshotLimitMs = 90000;

std::vector<std::string> authSnapshotArguments(const AuthSnapshotSettings& settings,
                                               const AuthSnapshotRequest& request);

// Runs the snapshot program and answers its exit code, 1223 (closed), 1460 (too long) or the
// HRESULT of a start that failed (as an unsigned 32-bit value).
std::int64_t runAuthSnapshot(const AuthSnapshotSettings& settings, const AuthSnapshotRequest& request,
                             const std::function<bool()>& closed);

}  // namespace murmurquill
