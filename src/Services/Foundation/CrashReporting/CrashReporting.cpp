/*
 * Runs the start-up sequence in the constructor and leaves early at the first step that rules out
 * reporting. The database path feeds the import, the client and the crash record, while one
 * consent check is shared by the import, the before-send hook and the send gate. Impl records how
 * far the sequence came, and the accessors read it from there.
 */
#include "Services/Foundation/CrashReporting/CrashReporting.h"

#include "Services/Foundation/CrashRecord/WerCrashRecord.h"
#include "Services/Foundation/CrashReporting/CrashConsent.h"
#include "Services/Foundation/CrashReporting/CrashEventFilter.h"
#include "Services/Foundation/CrashReporting/WerCrashRecords.h"
#include "platform/core/Environment.h"
#include "platform/core/KnownFolders.h"
#include "platform/crash/CrashClient.h"

namespace murmurquill {
namespace fs = std::filesystem;
namespace crash = platform::crash;

struct CrashReporting::Impl {
  std::unique_ptr<WerRecordRegistration> registration;
  std::unique_ptr<crash::CrashClient> client;
  fs::path database;
};

namespace {

std::optional<fs::path> localAppData() {
  const auto env = platform::readEnvironmentVariable("LOCALAPPDATA", 260);
  if (env.error == platform::win32::success) return fs::path(env.value);
  // A set value that does not fit in 260 characters ends the search; other errors, such as an
  // unset variable, fall back to the platform's folder.
  if (env.error == platform::win32::insufficientBuffer) return std::nullopt;
  return platform::knownFolderPath(platform::KnownFolder::localAppData);
}

}  // namespace

CrashReporting::CrashReporting(std::string processRole, std::string release, CrashReportingSettings settings)
    : impl_(std::make_unique<Impl>()) {
  try {
    const auto base = localAppData();
    if (!base) return;
    // Set before the consent check, so crashDatabase() gives the path even when reports are off.
    impl_->database = *base / "MurmurQuill" / "CrashReports" / "production" / processRole;
    const auto hive = settings.registry ? *settings.registry : platform::registry::currentUserHive();
    const ConsentCheck consent = consentCheckFor(hive);
    if (!consent()) {
      std::error_code ec;
      // The error_code overload reports a failed deletion without a file-system exception; the
      // scope stays closed either way.
      fs::remove_all(impl_->database, ec);
      return;
    }
    // Runs before this process registers its own record below, so that record is not yet there for
    // the import to find.
    try {
      importWindowsErrorReports(impl_->database, processRole, consent);
    } catch (...) {
      // A failed import must not keep the process from reporting.
    }

    crash::CrashOptions options;
    options.dsn = settings.dsn;
    options.databasePath = impl_->database;
    options.release = release;
    options.environment = "production";
    options.beforeSend = [consent](crash::CrashEvent event) { return filterCrashEvent(std::move(event), consent); };
    options.autoSessionTracking = false;
    options.maxBreadcrumbs = 0;
    options.offlineCaching = true;
    options.cacheMaxItems = 16;
    options.cacheMaxBytes = 8ull * 1024 * 1024;
    // 7 days: 7 * 86400 s.
    options.cacheMaxAge = std::chrono::seconds(604800);
    options.shutdownTimeout = std::chrono::milliseconds(1000);
    options.sendGate = consent;
    options.transport = settings.transport;
    options.handleFatalSignals = settings.handleFatalSignals;
    if (crash::CrashClient::start(std::move(options), impl_->client) != crash::startResult::ok) return;

    impl_->client->setTag("process_role", processRole);
    // Stays empty for a missing, overlong or invalid name; the crash record is then registered
    // with the empty text and no extra is set.
    std::string runJobText;
    const auto job = platform::readEnvironmentVariable("MURMURQUILL_RUNTIME_JOB", 80);
    if (job.error == platform::win32::success && isRunJobName(job.value)) {
      runJobText = job.value;
      impl_->client->setExtra("app_run_id", runJobText);
    }
    impl_->registration = std::make_unique<WerRecordRegistration>();
    registerWerPlugin(*impl_->registration, impl_->database, release, runJobText, settings.executablePath);
  } catch (...) {
    // The scope never fails its process: whatever was done so far stays.
  }
}

CrashReporting::~CrashReporting() {
  // The client goes first, so its flush still runs with the crash record in place.
  impl_->client.reset();
  impl_->registration.reset();
}

bool CrashReporting::started() const noexcept { return impl_->client != nullptr; }
const fs::path& CrashReporting::crashDatabase() const noexcept { return impl_->database; }
const WerRecordRegistration* CrashReporting::werRegistration() const noexcept { return impl_->registration.get(); }

}  // namespace murmurquill
