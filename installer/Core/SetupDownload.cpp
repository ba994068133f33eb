/*
 * Drives a transfer supplied by the caller through a bounded retry loop. An error of the transfer
 * goes through the retry rule; if it passes, the callback hears of it, the wait runs, and the same
 * resume state goes into the next attempt. The transfer fills that state, and the result is read
 * from it after a success.
 */
#include "installer/Core/SetupDownload.h"

#include "installer/Core/StopWait.h"

namespace murmurquill::installer {

bool waitBeforeRetry(std::chrono::milliseconds delay, std::stop_token stop) { return pauseUnlessStopped(delay, stop); }

bool isRetryableDownloadError(const InstallationDiagnosticError& error) {
  const std::string& code = error.stage();
  const auto detail = detailOf(error);
  if (code == "download_resume_rejected") return true;
  if (code == "http_status" && detail.httpStatus) {
    const auto s = *detail.httpStatus;
    return s == 408 || s == 500 || s == 502 || s == 503 || s == 504;
  }
  if (code.size() >= 5 && code.starts_with("http_") && detail.win32Error) {
    const auto e = *detail.win32Error;
    return e == 12002 || e == 12007 || e == 12029 || e == 12030;
  }
  if (code == "download_size_mismatch" && detail.downloadedBytes && detail.totalBytes) {
    // Only a short body counts: 10 of 20 bytes can be continued, 30 of 20 cannot.
    return *detail.downloadedBytes < *detail.totalBytes;
  }
  return false;
}

InstallerDownloadResult downloadInstaller(const std::string& url, const std::filesystem::path& destination,
                                          std::uint64_t maximumBytes,
                                          std::unique_ptr<IInstallerDownloadCallback> callback, std::stop_token stop,
                                          const FileDownload& transfer, const RetryWait& wait) {
  static constexpr std::uint32_t delays[] = {2000, 5000};
  // Lives outside the loop, so a later attempt sees what earlier ones wrote.
  DownloadResumeState state;
  const DownloadProgress progress = [&](std::uint64_t received, std::uint64_t total) {
    if (callback) callback->progress(received, total);
  };
  for (std::uint32_t attempt = 0;; ++attempt) {
    if (stop.stop_requested()) throw diagnosticError("download_stopped");
    try {
      transfer(url, destination, maximumBytes, progress, stop, state);
      return InstallerDownloadResult{state.httpStatus, state.resumedBytes};
    } catch (const InstallationDiagnosticError& error) {
      // Attempts 0 and 1 may be followed by another; attempt 2 rethrows, which also keeps the
      // index into `delays` in range. A stop during a transfer surfaces as the transfer's own
      // error, not as "download_stopped".
      if (stop.stop_requested() || attempt >= 2 || !isRetryableDownloadError(error)) throw;
      const std::uint32_t delay = delays[attempt];
      if (callback) callback->retrying(error, attempt + 1, delay);
      if (!wait(std::chrono::milliseconds(delay), stop)) throw diagnosticError("download_stopped");
    }
  }
}

}  // namespace murmurquill::installer
