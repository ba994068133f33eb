#pragma once
// The full setup's download: one resumable transfer, tried at most three times with fixed waits
// (2,000 ms, then 5,000 ms) and a narrow rule for which failures are worth another try. A later
// try continues from the bytes already on disk when the server allows it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "installer/Core/InstallerEvents.h"

namespace murmurquill::installer {

inline constexpr std::uint64_t kFullSetupSizeLimit = 536870912;

struct DownloadResumeState {
  std::string validator;  // the strong entity tag of the first full response, or empty
  std::uint64_t writtenBytes = 0;
  std::uint64_t expectedBytes = 0;
  std::uint32_t httpStatus = 0;
  std::uint64_t resumedBytes = 0;
};

using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// One transfer of `url` into `destination`; throws InstallationDiagnosticError.
using FileDownload =
    std::function<void(const std::string& url, const std::filesystem::path& destination, std::uint64_t maximumBytes,
                       const DownloadProgress& progress, std::stop_token stop, DownloadResumeState& state)>;

// Waits `delay` before a retry; false when a stop was requested (during the wait or before it).
using RetryWait = std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)>;
// The real wait: a condition variable that the stop token wakes early.
bool waitBeforeRetry(std::chrono::milliseconds delay, std::stop_token stop);

class IInstallerDownloadCallback {
 public:
  virtual ~IInstallerDownloadCallback() = default;
  virtual void progress(std::uint64_t received, std::uint64_t total) = 0;
  virtual void retrying(const InstallationDiagnosticError& error, std::uint32_t retryNumber, std::uint32_t delayMs) = 0;
};

struct InstallerDownloadResult {
  std::uint32_t httpStatus = 0;
  std::uint64_t resumedBytes = 0;
};

bool isRetryableDownloadError(const InstallationDiagnosticError& error);

InstallerDownloadResult downloadInstaller(const std::string& url, const std::filesystem::path& destination,
                                          std::uint64_t maximumBytes,
                                          std::unique_ptr<IInstallerDownloadCallback> callback, std::stop_token stop,
                                          const FileDownload& transfer, const RetryWait& wait = waitBeforeRetry);

}  // namespace murmurquill::installer
