#pragma once
// The crash-reporting scope of one process: opened first in the process entry, closed on every
// way out of it, on the main thread.
//
// Construction (never throws):
// 1. Finds the crash database: the local application-data folder ("LOCALAPPDATA" when set,
//    else the platform's local app-data folder), "MurmurQuill", "CrashReports", "production" and
//    the process role. Without it: no client, no record.
// 2. With reports switched off: deletes the database with everything in it and starts nothing.
// 3. Turns crash records of earlier runs into envelopes (errors ignored), starts the client with
//    the filter as before-send hook and the consent check as send gate, sets the tag
//    "process_role" and, for a valid MURMURQUILL_RUNTIME_JOB, the extra "app_run_id", then
//    publishes a crash record for this process and registers the plug-in.
// Destruction closes the client (flushing within its 1000 ms time-out) when this scope started
// it, then releases the crash record (a clean exit leaves none).
//
// Consent is read from the registry at every decision; it is never cached.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Errors.h"
#include "platform/crash/CrashTransport.h"
#include "platform/registry/Registry.h"

namespace murmurquill {

class WerRecordRegistration;

// The crash-reporting project's address: the value this build reports to unless told otherwise.
inline constexpr std::string_view defaultCrashReportingDsn =
    "https://5c1f0e8a9b2d4c6e8f0a1b2c3d4e5f60@crash.murmurquill.invalid/1";

struct CrashReportingSettings {
  std::string dsn = std::string(defaultCrashReportingDsn);
  // Empty: the current user's hive.
  std::optional<platform::registry::RegistryHive> registry;
  // Null: HTTP to the DSN.
  std::shared_ptr<platform::crash::ICrashTransport> transport;
  bool handleFatalSignals = true;
  // Replaces this process's image path when looking for the plug-in (tests, the launcher).
  std::optional<std::filesystem::path> executablePath;
};

class CrashReporting {
 public:
  CrashReporting(std::string processRole, std::string release, CrashReportingSettings settings = {});
  ~CrashReporting();
  CrashReporting(const CrashReporting&) = delete;
  CrashReporting& operator=(const CrashReporting&) = delete;

  bool started() const noexcept;
  // Empty when no database could be found.
  const std::filesystem::path& crashDatabase() const noexcept;
  // Null until a record was registered.
  const WerRecordRegistration* werRegistration() const noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
