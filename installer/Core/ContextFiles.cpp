/*
 * Writes an installation attempt's identity file and JSON record, and judges the result file that
 * the setup leaves. The identity file carries ids as plain text and attribution as hex, while the
 * record holds both unencoded. The judgement works on text alone apart from one directory
 * comparison, and readInstallationResult feeds it from disk. Failures that matter are thrown as
 * diagnostic errors.
 */
#include "installer/Core/ContextFiles.h"

#include <fstream>
#include <nlohmann/json.hpp>

#include "installer/Core/InstallerEvents.h"
#include "platform/fs/ProfileStrings.h"

namespace murmurquill::installer {
namespace fs = std::filesystem;

// "news" becomes "6e657773". Hex keeps line breaks, quotes and non-ASCII bytes out of the profile
// file.
std::string hexEncode(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Without the cast, a byte above 0x7F could be negative and index outside the table.
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

void writeContextIdentityFile(const fs::path& file, const InstallationContext& context) {
  const std::pair<const char*, const std::string*> ids[] = {{"install_flow_id", &context.installFlowId},
                                                            {"attempt_id", &context.attemptId},
                                                            {"anonymous_id", &context.anonymousId}};
  for (const auto& [key, value] : ids) {
    // The first failure throws, so keys written before it stay in the file.
    const auto e = platform::fs::writeProfileString(file, "context", key, *value);
    if (e != platform::win32::success) throw diagnosticError("context_write", withWin32Error(e));
  }
  // Attribution is optional to the reader, so a value that cannot be written does not stop the
  // installation.
  for (const auto& [key, value] : context.webAttribution) {
    (void)platform::fs::writeProfileString(file, "context", key, hexEncode(value));
  }
}

void writeContextRecordFile(const fs::path& file, const InstallationContext& context, std::int64_t created) {
  nlohmann::json record = nlohmann::json::object();
  record["attempt_id"] = context.attemptId;
  record["created"] = created;
  record["install_flow_id"] = context.installFlowId;
  record["schemaVersion"] = 1;
  for (const auto& [key, value] : context.webAttribution) record[key] = value;
  // dump() throws on text that is not valid UTF-8. Calling it before the file is opened leaves an
  // existing record untouched in that case.
  const std::string text = record.dump();  // sorted keys, compact, non-ASCII left as it is
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing first brings a buffered write error to light before the stream is tested.
  out.flush();
  if (!out) throw diagnosticError("context_write");
}

InstallationResultRecord judgeInstallationResult(std::string_view text, std::string_view attemptId,
                                                 std::string_view installerVersion, const fs::path& launcherPath) {
  const auto read = [&](const char* key, std::size_t buffer) {
    return platform::fs::profileString(text, "installation", key, "", buffer);
  };
  const std::string schema = read("schemaVersion", 8);
  const std::string attempt = read("attempt_id", 64);
  const std::string result = read("result", 32);
  const std::string version = read("version", 64);
  const std::string directory = read("directory", 32768);
  InstallationResultRecord record;
  // Set before the schema check, so a reported failure is noticed even under another schema
  // version.
  record.reported = !result.empty();
  record.reportedFailure = result == "failure" || result == "cancelled";
  if (schema != "1") return record;
  // Assumed until disproved: every return from here on leaves it true unless the directories prove
  // to be the same.
  record.mismatch = true;
  if (attempt != attemptId || version != installerVersion || result != "success" || launcherPath.empty()) return record;
  std::error_code ec;
  // Compares the directories themselves, not their spelling, so two different paths to one
  // directory match.
  const bool same = fs::equivalent(fs::path(directory), launcherPath.parent_path(), ec);
  if (ec) {
    // A missing directory is plainly not the launcher's; anything else the file system cannot
    // answer fails the check instead of passing it.
    if (ec == std::errc::no_such_file_or_directory) return record;
    throw diagnosticError("installed_state_validation", withWin32Error(static_cast<std::uint32_t>(ec.value())));
  }
  record.mismatch = !same;
  return record;
}

InstallationResultRecord readInstallationResult(const fs::path& resultFile, std::string_view attemptId,
                                                std::string_view installerVersion, const fs::path& launcherPath) {
  const auto text = platform::fs::readProfileFile(resultFile, kResultFileLimit);
  // With no text to judge, the record keeps its default values.
  if (!text) return {};
  return judgeInstallationResult(*text, attemptId, installerVersion, launcherPath);
}

}  // namespace murmurquill::installer
