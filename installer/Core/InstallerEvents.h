#pragma once
// The installer's analytics vocabulary: the diagnostic error of the installation steps and the
// properties a failure event carries.
//
// An `InstallationDiagnosticError` (platform/crypto) carries, in the installer's use, the Windows
// error as its first code, the HTTP status as its second code and the downloaded, total and
// resumed byte counts as its three values.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Analytics/Metrics/Metrics.h"
#include "platform/crypto/CodeSignature.h"

namespace murmurquill::installer {

using platform::crypto::InstallationDiagnosticError;

struct DiagnosticDetail {
  std::optional<std::uint32_t> win32Error;
  std::optional<std::uint32_t> httpStatus;
  std::optional<std::uint64_t> downloadedBytes;
  std::optional<std::uint64_t> totalBytes;
  std::optional<std::uint64_t> resumedBytes;
};

inline DiagnosticDetail withWin32Error(std::uint32_t error) {
  DiagnosticDetail d;
  d.win32Error = error;
  return d;
}

InstallationDiagnosticError diagnosticError(std::string code, const DiagnosticDetail& detail = {});
DiagnosticDetail detailOf(const InstallationDiagnosticError& error);

// "error_code" and "operation" (the error's code or the operation), with the error's details.
MetricProperties installationErrorProperties(const std::exception& error, std::string_view operation);

inline constexpr std::string_view kBootstrapperVersion = "1.0.2";

}  // namespace murmurquill::installer
