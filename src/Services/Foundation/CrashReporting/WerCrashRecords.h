#pragma once
// The application's side of crash records: each process that reports crashes publishes a record
// file in its crash database under a section name built from its pid and start time, and
// registers the crash record plug-in that fills it when the process dies in a way in-process
// handlers cannot catch. The next start of the same role turns complete records into envelopes
// in the client's offline cache.
//
// Both operations run on the main thread, during the crash-reporting scope's construction and
// destruction.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Foundation/CrashReporting/CrashConsent.h"

namespace murmurquill {

// One process's record and plug-in registration. Destroying it unregisters the plug-in, closes
// the section and deletes the record file, so a clean exit leaves no record; a crash leaves one.
class WerRecordRegistration {
 public:
  WerRecordRegistration();
  ~WerRecordRegistration();
  WerRecordRegistration(const WerRecordRegistration&) = delete;
  WerRecordRegistration& operator=(const WerRecordRegistration&) = delete;

  const std::filesystem::path& pluginPath() const noexcept;
  const std::filesystem::path& recordPath() const noexcept;
  bool registered() const noexcept;
  bool hasRecord() const noexcept;
  // The section name the record is published under (empty until created).
  const std::string& sectionName() const noexcept;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

inline constexpr std::string_view werPluginFileName = "MurmurQuill.Wer.dll";

// The plug-in next to the executable, or in the installation root when the executable lies in
// "<root>/versions/<version>/app".
std::filesystem::path werPluginPathFor(const std::filesystem::path& executablePath);

// Publishes a fresh record for this process and registers the plug-in. Failures leave the process
// without a record or a registration; only a file-system error other than "not found" while
// looking for the plug-in is thrown. `executablePath` replaces this process's image path (tests).
void registerWerPlugin(WerRecordRegistration& registration, const std::filesystem::path& crashDatabase,
                       std::string_view release, std::string_view runJobText,
                       std::optional<std::filesystem::path> executablePath = std::nullopt);

// Turns complete records in `crashDatabase` into envelopes in its "cache" folder, newest first.
// Records still open by a running process are left alone; incomplete and malformed records and
// records older than seven days are deleted; with `consent` saying no, complete records are
// deleted without a report. Throws std::filesystem::filesystem_error for errors of the scan.
//
// Two behaviours go beyond the plain contract, so that no report is lost or sent twice:
// 1. After 15 failed imports in one pass the remaining records are kept for a later start (they
//    still age out after seven days) instead of being deleted unreported.
// 2. When the envelope is in the cache but the record cannot be deleted, a "<uuid>.imported"
//    marker is left; a record whose envelope is already cached or marked as imported is deleted
//    at the next start without writing its envelope again.
void importWindowsErrorReports(const std::filesystem::path& crashDatabase, std::string_view processRole,
                               const ConsentCheck& consent);

}  // namespace murmurquill
