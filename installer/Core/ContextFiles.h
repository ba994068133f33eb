#pragma once
// The files in an attempt directory that tie the installer, the full setup and the install
// reporter together: "result.ini.identity" (section "context": the flow, attempt and analytics ids
// and the web attribution hex-encoded), "result.ini.context" (one line of compact JSON) and the
// setup's own "result.ini" (section "installation"), read with a 65,536-byte limit.

#include <cstdint>
#include <filesystem>
#include <string>

#include "installer/Core/WebAttribution.h"

namespace murmurquill::installer {

inline constexpr std::size_t kResultFileLimit = 65536;

struct InstallationContext {
  std::string installFlowId;
  std::string attemptId;
  std::string anonymousId;
  WebAttribution webAttribution;
};

std::string hexEncode(std::string_view bytes);

// Throws InstallationDiagnosticError "context_write" (with the error of the failed write).
void writeContextIdentityFile(const std::filesystem::path& file, const InstallationContext& context);
// Throws "context_write" without detail when the stream fails; invalid UTF-8 throws the JSON
// writer's error.
void writeContextRecordFile(const std::filesystem::path& file, const InstallationContext& context,
                            std::int64_t createdUnixSeconds);

struct InstallationResultRecord {
  bool reported = false;
  bool reportedFailure = false;
  bool mismatch = false;
};

// Judges "result.ini" against the attempt. Throws InstallationDiagnosticError
// "installed_state_validation" when the file system cannot say whether "directory" and the
// launcher's directory are one object.
InstallationResultRecord readInstallationResult(const std::filesystem::path& resultFile, std::string_view attemptId,
                                                std::string_view installerVersion,
                                                const std::filesystem::path& launcherPath);
// The same over the file's text.
InstallationResultRecord judgeInstallationResult(std::string_view text, std::string_view attemptId,
                                                 std::string_view installerVersion,
                                                 const std::filesystem::path& launcherPath);

}  // namespace murmurquill::installer
