#include "Services/Growth/Store/GrowthEventService.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <stop_token>

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Growth/Store/GrowthMilestoneRules.h"
#include "Services/Growth/Store/GrowthSqlite.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"

namespace murmurquill {
namespace {

using growth::growthSqliteErrors;
using growth::Statement;
using growth::Transaction;

// Settings of the connection, which no transaction may hold.
constexpr const char* kConnectionSettings = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";

// Run in the transaction that settles the installation's eligibility, so that an open commits
// once; only when a table is missing (a new file, or one that lost a table), since every statement
// of it leaves an existing table as it is and each costs a parse on every new connection.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS installations(id TEXT PRIMARY KEY, eligible INTEGER NOT NULL,"
    " ruleVersion INTEGER NOT NULL, reason TEXT, firstVersion TEXT);"
    "CREATE TABLE IF NOT EXISTS facts(installation TEXT, environment TEXT, account TEXT, operation TEXT,"
    " kind INTEGER, confirmation INTEGER, occurred INTEGER, version TEXT, eligible INTEGER,"
    " PRIMARY KEY(installation, environment, account, operation, kind));"
    "CREATE TABLE IF NOT EXISTS milestones(installation TEXT, environment TEXT, account TEXT, name TEXT,"
    " eventId TEXT NOT NULL, PRIMARY KEY(installation, environment, account, name));"
    "CREATE TABLE IF NOT EXISTS accounts(installation TEXT, environment TEXT, account TEXT, firstVisit INTEGER,"
    " registeredAt INTEGER, PRIMARY KEY(installation, environment, account));"
    "CREATE TABLE IF NOT EXISTS outbox(eventId TEXT, channel INTEGER, body TEXT NOT NULL, state TEXT NOT NULL,"
    " attempts INTEGER NOT NULL DEFAULT 0, nextAttempt INTEGER NOT NULL DEFAULT 0,"
    " lastAttempt INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(eventId, channel));";
constexpr const char* kSchemaTables[] = {"installations", "facts", "milestones", "accounts", "outbox"};

// Whether the file already has every table the schema makes. The answer comes from the schema the
// connection has read, without a statement; a view or an index of a table's name is no table, and
// a file whose schema cannot be read gets the script, which fails as it always has.
bool hasSchemaTables(sqlite3* db) {
  for (const char* table : kSchemaTables) {
    if (sqlite3_table_column_metadata(db, "main", table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
      return false;
    }
  }
  return true;
}

// At every open: a channel-0 row claimed when the program stopped is sent again; the analytics
// service drops a repeated event uuid. Channel-1 rows stay: the attribution service cannot tell a
// repeat.
constexpr const char* kRequeueClaimed = "UPDATE outbox SET state='pending' WHERE channel=0 AND state='unknown'";

constexpr const char* kSettleRow = "UPDATE outbox SET state=?1, nextAttempt=?2 WHERE rowid=?3";

constexpr std::size_t kRowsPerPass = 32;
constexpr std::int64_t kDeferMs = 30000;
constexpr std::int64_t kBackoffBaseMs = 30000;
constexpr std::int64_t kBackoffCapMs = 300000;
constexpr auto kWorkerWait = std::chrono::seconds(30);
// Measured on the platform clock, as a shared deadline: nothing wakes for it before it is due.

std::int64_t backoffMs(std::int64_t attemptsBefore) {
  const std::int64_t shift = std::clamp<std::int64_t>(attemptsBefore, 0, 4);
  return std::min(kBackoffBaseMs << shift, kBackoffCapMs);
}

const char* stateOf(GrowthDeliveryOutcome outcome) {
  switch (outcome) {
    case GrowthDeliveryOutcome::accepted:
      return "accepted";
    case GrowthDeliveryOutcome::retry:
      return "pending";
    case GrowthDeliveryOutcome::deferred:
      return "deferred";
    case GrowthDeliveryOutcome::rejected:
      return "rejected";
    case GrowthDeliveryOutcome::installationChanged:
      return "installationChanged";
    case GrowthDeliveryOutcome::unknown:
      break;
  }
  return "unknown";
}

void insertOutboxRow(growth::StatementCache& cache, const std::string& eventId, int channel, const std::string& body,
                     std::string_view state) {
  Statement(cache, "INSERT INTO outbox(eventId, channel, body, state) VALUES(?1, ?2, ?3, ?4)", growthSqliteErrors)
      .text(1, eventId)
      .integer(2, channel)
      .text(3, body)
      .text(4, state)
      .run();
}

}  // namespace

struct GrowthEventService::Impl final : IGrowthTransportReadyObserver {
  sqlite3* db = nullptr;
  growth::StatementCache cache;  // of `db`, under the database mutex
  std::string installationId;
  std::string environment;
  bool eligible = false;
  IAuthenticationStateSource* authentication = nullptr;
  IGrowthEventTransport* channels[2] = {nullptr, nullptr};
  mutable std::mutex databaseMutex;
  std::mutex dispatchMutex;
  // Delivery runs a pass on every write and every 30 s: on the pool, with the 30 s as a shared
  // deadline, instead of a thread of its own that slept between passes. Made by `start`, let go
  // by `stopWorker` (the timer first), both under `lifecycleMutex`.
  std::mutex lifecycleMutex;
  std::unique_ptr<PooledSerialExecutor> executor;
  std::unique_ptr<PooledDeadlineTimer> passTimer;
  std::stop_source stopSource;
  bool passQueued = false;  // under the database mutex
  std::uint64_t wakeGeneration = 0;
  std::uint64_t readinessEpoch = 0;
  ObserverConnection readySubscription;

  ~Impl() override { closeDatabase(); }

  void closeDatabase() noexcept {
    cache.clear();
    growth::closeSqliteDatabase(db);
    db = nullptr;
  }

  void open(const std::filesystem::path& path, bool enrolled, std::string reason) {
    db = growth::openSqliteDatabase(path, kConnectionSettings, 1000, growthSqliteErrors);
    cache.attach(db);
    try {
      Transaction transaction(cache, growthSqliteErrors);
      if (!hasSchemaTables(db)) growth::execSql(db, kSchema, growthSqliteErrors);
      Statement(cache, kRequeueClaimed, growthSqliteErrors).run();
      settleEligibility(enrolled, std::move(reason));
      transaction.commit();
    } catch (...) {
      closeDatabase();
      throw;
    }
  }

  // In the open's transaction.
  void settleEligibility(bool enrolled, std::string reason) {
    if (enrolled) {
      Statement select(cache, "SELECT eligible FROM installations WHERE id=?1", growthSqliteErrors);
      select.text(1, installationId);
      if (!select.step()) {
        // Enrolled earlier, yet the history is gone: counts would start again from nothing.
        eligible = false;
        reason = "history_missing";
      }
    }
    const int made = Statement(cache,
                               "INSERT OR IGNORE INTO installations(id, eligible, ruleVersion, reason, firstVersion)"
                               " VALUES(?1, ?2, 1, ?3, ?4)",
                               growthSqliteErrors)
                         .text(1, installationId)
                         .integer(2, eligible ? 1 : 0)
                         .text(3, reason)
                         .text(4, applicationVersion())
                         .run();
    // A row made just now holds this start's eligibility and reason: nothing to overwrite or read back.
    if (made == 1) return;
    if (!eligible) {
      Statement(cache, "UPDATE installations SET eligible=0, reason=?1 WHERE id=?2", growthSqliteErrors)
          .text(1, reason)
          .text(2, installationId)
          .run();
    }
    Statement stored(cache, "SELECT eligible FROM installations WHERE id=?1", growthSqliteErrors);
    stored.text(1, installationId);
    if (!stored.step()) throw std::runtime_error("growth eligibility missing");
    eligible = eligible && stored.columnInteger(0) == 1;
  }

  // Under the database mutex. Never throws: the write that wakes has committed, and its caller
  // hears of a stored fact as stored. A wake the pool has no thread for leaves no pass queued, so
  // the next write, the ready signal or the 30 s tick wakes the worker again.
  void wakeWorkerLocked() noexcept {
    ++wakeGeneration;
    if (!executor || passQueued) return;
    try {
      // Set after the post: the pass clears it under this mutex, so it cannot run first.
      executor->post(std::make_unique<PassItem>(*this));
      passQueued = true;
    } catch (...) {
      writeRecordingDiagnostic("growth worker wake failed; delivery waits for the next wake");
    }
  }

  class PassItem final : public ISerialWorkItem {
   public:
    explicit PassItem(Impl& impl) : impl_(impl) {}
    void run() override { impl_.runPass(); }

   private:
    Impl& impl_;
  };

  GrowthEvent milestoneEvent(const GrowthFact& fact, std::string_view name) {
    GrowthEvent event;
    event.account = fact.account;
    event.environment = fact.environment;
    event.operationId = fact.operationId;
    event.kind = static_cast<std::int32_t>(fact.kind);
    event.confirmation = fact.confirmation;
    event.occurredAtMs = fact.occurredAtMs;
    event.eventId = formatUuid(randomUuid());
    event.name = std::string(name);
    event.installationId = installationId;
    event.appVersion = std::string(applicationVersion());
    Statement account(cache,
                      "SELECT firstVisit, registeredAt FROM accounts WHERE installation=?1 AND environment=?2"
                      " AND account=?3",
                      growthSqliteErrors);
    account.text(1, installationId).text(2, fact.environment).text(3, fact.account);
    if (account.step()) {
      event.firstVisitMs = account.columnInteger(0);
      if (const auto registered = account.columnInteger(1); registered > 0) event.registeredAtMs = registered;
    }
    return event;
  }

  bool recordFact(const GrowthFact& fact) {
    if (installationId.empty()) return true;
    if (fact.environment != "production") return true;
    if (!isAcceptableGrowthFact(fact, platform::systemTimeMs())) return false;
    bool beta = false;
    if (authentication != nullptr) {
      const AuthenticationSnapshot snapshot = authentication->snapshot();
      if (!snapshot.accountId || *snapshot.accountId != fact.account || !snapshot.profile) return true;
      beta = snapshot.profile->updateChannel == "beta";
    }
    std::lock_guard lock(databaseMutex);
    Transaction transaction(cache, growthSqliteErrors);
    const int inserted =
        Statement(cache,
                  "INSERT OR IGNORE INTO facts(installation, environment, account, operation, kind, confirmation,"
                  " occurred, version, eligible) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                  growthSqliteErrors)
            .text(1, installationId)
            .text(2, fact.environment)
            .text(3, fact.account)
            .text(4, fact.operationId)
            .integer(5, static_cast<std::int64_t>(fact.kind))
            .integer(6, fact.confirmation)
            .integer(7, fact.occurredAtMs)
            .text(8, applicationVersion())
            .integer(9, eligible ? 1 : 0)
            .run();
    if (inserted == 1 && eligible) {
      Statement count(cache,
                      "SELECT COUNT(*) FROM facts WHERE installation=?1 AND environment=?2 AND account=?3"
                      " AND kind=?4 AND eligible=1",
                      growthSqliteErrors);
      count.text(1, installationId)
          .text(2, fact.environment)
          .text(3, fact.account)
          .integer(4, static_cast<std::int64_t>(fact.kind));
      const std::int64_t total = count.step() ? count.columnInteger(0) : 0;
      if (const auto name = growthMilestoneName(fact.kind, total)) {
        const GrowthEvent event = milestoneEvent(fact, *name);
        const int made = Statement(cache,
                                   "INSERT OR IGNORE INTO milestones(installation, environment, account, name, eventId)"
                                   " VALUES(?1, ?2, ?3, ?4, ?5)",
                                   growthSqliteErrors)
                             .text(1, installationId)
                             .text(2, fact.environment)
                             .text(3, fact.account)
                             .text(4, *name)
                             .text(5, event.eventId)
                             .run();
        if (made == 1) {
          for (int channel = 0; channel < 2; ++channel) {
            IGrowthEventTransport* transport = channels[channel];
            if (transport == nullptr || !transport->isEnabled()) continue;
            if (beta) {
              insertOutboxRow(cache, event.eventId, channel, std::string(), "skipped_beta");
              continue;
            }
            const auto body = transport->encode(event);
            if (!body) throw std::runtime_error("growth event serialization failed");
            insertOutboxRow(cache, event.eventId, channel, *body, "pending");
          }
        }
      }
    }
    transaction.commit();
    wakeWorkerLocked();
    return true;
  }

  bool recordRegistration(const RegistrationFact& fact) {
    IGrowthEventTransport* channel0 = channels[0];
    if (channel0 == nullptr || !channel0->isEnabled()) return true;
    if (!isAcceptableRegistration(fact, platform::systemTimeMs())) return false;
    std::lock_guard lock(databaseMutex);
    Transaction transaction(cache, growthSqliteErrors);
    GrowthEvent event;
    event.account = fact.account;
    event.environment = environment;
    event.kind = static_cast<std::int32_t>(GrowthFactKind::registration);
    event.occurredAtMs = fact.occurredAtMs;
    event.eventId = formatUuid(randomUuid());
    event.name = std::string(registrationEventName);
    event.installationId = installationId;
    event.appVersion = std::string(applicationVersion());
    event.authMethod = fact.authMethod;
    const int made = Statement(cache,
                               "INSERT OR IGNORE INTO milestones(installation, environment, account, name, eventId)"
                               " VALUES(?1, ?2, ?3, ?4, ?5)",
                               growthSqliteErrors)
                         .text(1, installationId)
                         .text(2, environment)
                         .text(3, fact.account)
                         .text(4, registrationEventName)
                         .text(5, event.eventId)
                         .run();
    if (made == 1) {
      const bool beta = fact.beta.value_or(false);
      std::string body;
      if (!beta) {
        auto encoded = channel0->encode(event);
        if (!encoded) throw std::runtime_error("registration serialization failed");
        body = std::move(*encoded);
      }
      const char* state = !fact.beta ? "awaiting_account" : beta ? "skipped_beta" : "pending";
      insertOutboxRow(cache, event.eventId, 0, body, state);
    }
    transaction.commit();
    wakeWorkerLocked();
    return true;
  }

  void recordAccount(const std::string& account, const std::string& accountEnvironment,
                     std::optional<std::int64_t> registeredAtMs) {
    if (installationId.empty() || !isGrowthIdentifier(account, 1, 128) || accountEnvironment != "production") return;
    std::lock_guard lock(databaseMutex);
    Statement(cache,
              "INSERT INTO accounts(installation, environment, account, firstVisit, registeredAt)"
              " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(installation, environment, account) DO UPDATE SET"
              " registeredAt=CASE WHEN accounts.registeredAt=0 THEN excluded.registeredAt"
              " ELSE accounts.registeredAt END",
              growthSqliteErrors)
        .text(1, installationId)
        .text(2, accountEnvironment)
        .text(3, account)
        .integer(4, platform::systemTimeMs())
        .integer(5, registeredAtMs.value_or(0))
        .run();
  }

  void releaseAwaitingAccount(const std::string& account, bool beta) {
    std::lock_guard lock(databaseMutex);
    // EXISTS rather than IN: an IN list is first copied into a temporary b-tree, and the outbox of an
    // installation holds a few rows per account.
    Statement(cache,
              "UPDATE outbox SET state=?1 WHERE state='awaiting_account' AND EXISTS(SELECT 1 FROM milestones"
              " WHERE installation=?2 AND environment=?3 AND account=?4 AND name=?5 AND eventId=outbox.eventId)",
              growthSqliteErrors)
        .text(1, beta ? "skipped_beta" : "pending")
        .text(2, installationId)
        .text(3, environment)
        .text(4, account)
        .text(5, registrationEventName)
        .run();
    wakeWorkerLocked();
  }

  bool markEnrollmentWriteFailed() {
    std::lock_guard lock(databaseMutex);
    eligible = false;
    Statement(cache, "UPDATE installations SET eligible=0, reason='enrollment_write_failed' WHERE id=?1",
              growthSqliteErrors)
        .text(1, installationId)
        .run();
    return true;
  }

  void onTransportReady() override {
    try {
      std::lock_guard lock(databaseMutex);
      Statement(cache, "UPDATE outbox SET nextAttempt=0 WHERE channel=1 AND state='deferred'", growthSqliteErrors)
          .run();
      ++readinessEpoch;
      wakeWorkerLocked();
    } catch (...) {
      writeRecordingDiagnostic("growth readiness persistence failed");
    }
  }

  struct DueRow {
    std::int64_t rowid = 0;
    int channel = 0;
    std::string body;
    std::int64_t attempts = 0;
  };

  void dispatch(const std::stop_token& stop) {
    std::lock_guard passLock(dispatchMutex);
    for (std::size_t handled = 0; handled < kRowsPerPass; ++handled) {
      if (stop.stop_requested()) return;
      std::uint64_t epoch = 0;
      {
        std::lock_guard lock(databaseMutex);
        epoch = readinessEpoch;
      }
      const bool ready[2] = {channels[0] != nullptr && channels[0]->isReady(),
                             channels[1] != nullptr && channels[1]->isReady()};
      std::optional<DueRow> row;
      bool claimed = false;
      {
        std::lock_guard lock(databaseMutex);
        Transaction transaction(cache, growthSqliteErrors);
        const std::int64_t now = platform::systemTimeMs();
        // Rows are claimed and settled by rowid: an event id the file holds as a blob or NULL (damage,
        // another build) would match no update by value, and the row would be sent again on every
        // turn of the pass. A row of no known channel is left where it is, behind none of the others.
        Statement select(cache,
                         "SELECT rowid, channel, body, attempts FROM outbox WHERE state IN"
                         " ('pending','deferred') AND channel IN (0,1) AND nextAttempt<=?1 ORDER BY rowid LIMIT 1",
                         growthSqliteErrors);
        select.integer(1, now);
        if (select.step()) {
          row = DueRow{select.columnInteger(0), static_cast<int>(select.columnInteger(1)), select.columnText(2),
                       select.columnInteger(3)};
          if (row->channel != 0 && row->channel != 1) throw std::runtime_error("growth statement failed");
          if (ready[row->channel]) {
            Statement(cache, "UPDATE outbox SET state='unknown', attempts=attempts+1, lastAttempt=?1 WHERE rowid=?2",
                      growthSqliteErrors)
                .integer(1, now)
                .integer(2, row->rowid)
                .run();
            claimed = true;
          } else {
            // The settlement's statement: one parse fewer for a pass that defers and settles.
            Statement(cache, kSettleRow, growthSqliteErrors)
                .text(1, "deferred")
                .integer(2, epoch == readinessEpoch ? now + kDeferMs : 0)
                .integer(3, row->rowid)
                .run();
          }
        }
        transaction.commit();
      }
      if (!row) return;
      if (!claimed) continue;
      const GrowthDeliveryOutcome outcome = normalizeGrowthDeliveryOutcome(channels[row->channel]->deliver(row->body));
      settle(*row, outcome, epoch);
    }
  }

  void settle(const DueRow& row, GrowthDeliveryOutcome outcome, std::uint64_t epoch) {
    const char* state = stateOf(outcome);
    {
      std::lock_guard lock(databaseMutex);
      const std::int64_t now = platform::systemTimeMs();
      std::int64_t next = now + backoffMs(row.attempts);
      if (outcome == GrowthDeliveryOutcome::deferred) next = epoch == readinessEpoch ? now + kDeferMs : 0;
      Statement(cache, kSettleRow, growthSqliteErrors).text(1, state).integer(2, next).integer(3, row.rowid).run();
    }
    if (outcome == GrowthDeliveryOutcome::rejected || outcome == GrowthDeliveryOutcome::installationChanged ||
        outcome == GrowthDeliveryOutcome::unknown) {
      writeRecordingDiagnostic("growth delivery requires reconciliation channel=", row.channel, " state=", state);
    }
  }

  void dispatchReportingFailure(const std::stop_token& stop) {
    try {
      dispatch(stop);
    } catch (...) {
      writeRecordingDiagnostic("growth dispatch failed; durable claim retained");
    }
  }

  // On the executor: one pass, then the next after 30 s unless a write wakes it sooner.
  void runPass() {
    std::stop_token stop;
    {
      std::lock_guard lock(databaseMutex);
      passQueued = false;
      stop = stopSource.get_token();
    }
    if (stop.stop_requested()) return;
    dispatchReportingFailure(stop);
    // Armed under the lock the stop is requested under, so no deadline is armed after a stop.
    std::lock_guard lock(databaseMutex);
    if (stop.stop_requested()) return;
    try {
      passTimer->arm(platform::steadyNow() + kWorkerWait, [this] { runPass(); });
    } catch (...) {
      writeRecordingDiagnostic("growth worker tick unavailable; delivery waits for the next wake");
    }
  }

  void startWorker() {
    std::lock_guard lifecycle(lifecycleMutex);
    if (executor) return;
    auto starting = std::make_unique<PooledSerialExecutor>();
    auto timer = std::make_unique<PooledDeadlineTimer>(*starting);
    std::lock_guard lock(databaseMutex);
    stopSource = std::stop_source();
    // The first pass is the worker's start: when no thread can run it the worker is not running,
    // the caller hears the system error, and a later start tries again. The pass waits for this
    // mutex, so the members are in place before it looks at them.
    starting->post(std::make_unique<PassItem>(*this));
    ++wakeGeneration;
    passQueued = true;
    executor = std::move(starting);
    passTimer = std::move(timer);
  }

  void stopWorker() {
    std::lock_guard lifecycle(lifecycleMutex);
    std::unique_ptr<PooledSerialExecutor> draining;
    {
      std::lock_guard lock(databaseMutex);
      if (!executor) return;
      stopSource.request_stop();
      draining = std::move(executor);
      passQueued = false;
    }
    // No deadline is armed any more; one that is due waits here until its pass ends (the stop
    // ends it between rows).
    passTimer->cancel();
    // Passes still queued find the stop and end; the one in progress is waited for.
    draining.reset();
    passTimer.reset();
  }
};

GrowthEventService::GrowthEventService(std::filesystem::path databasePath, std::string installationId, bool eligible,
                                       IGrowthEventTransport* channel0, IGrowthEventTransport* channel1, bool enrolled,
                                       std::string reason, IAuthenticationStateSource* authentication)
    : impl_(std::make_shared<Impl>()) {
  Impl& s = *impl_;
  s.installationId = std::move(installationId);
  s.environment = "production";
  s.eligible = eligible;
  s.authentication = authentication;
  s.channels[0] = channel0;
  s.channels[1] = channel1;
  s.open(databasePath, enrolled, std::move(reason));
  if (channel1 != nullptr) {
    s.readySubscription = channel1->addReadyObserver(std::weak_ptr<IGrowthTransportReadyObserver>(impl_));
  }
}

GrowthEventService::GrowthEventService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<GrowthEventService> GrowthEventService::createRegistrationOnly(std::filesystem::path databasePath,
                                                                               std::string environment,
                                                                               IGrowthEventTransport* channel0) {
  auto impl = std::make_shared<Impl>();
  impl->environment = std::move(environment);
  impl->channels[0] = channel0;
  impl->open(databasePath, false, "registration_only");
  return std::unique_ptr<GrowthEventService>(new GrowthEventService(std::move(impl)));
}

GrowthEventService::~GrowthEventService() {
  impl_->readySubscription.reset();
  impl_->stopWorker();
}

bool GrowthEventService::recordFact(const GrowthFact& fact) {
  try {
    return impl_->recordFact(fact);
  } catch (...) {
    writeRecordingDiagnostic("growth transaction failed");
    return false;
  }
}

bool GrowthEventService::recordRegistration(const RegistrationFact& fact) {
  try {
    return impl_->recordRegistration(fact);
  } catch (...) {
    writeRecordingDiagnostic("PostHog registration persistence failed");
    return false;
  }
}

void GrowthEventService::recordAccount(const std::string& account, const std::string& environment,
                                       std::optional<std::int64_t> registeredAtMs) {
  try {
    impl_->recordAccount(account, environment, registeredAtMs);
  } catch (...) {
    writeRecordingDiagnostic("growth account baseline persistence failed");
  }
}

void GrowthEventService::releaseAwaitingAccount(const std::string& account, bool beta) {
  try {
    impl_->releaseAwaitingAccount(account, beta);
  } catch (...) {
    writeRecordingDiagnostic("registration account classification failed");
  }
}

bool GrowthEventService::markEnrollmentWriteFailed() {
  try {
    impl_->markEnrollmentWriteFailed();
    writeRecordingDiagnostic("growth history unknown; milestones disabled");
    return true;
  } catch (...) {
    writeRecordingDiagnostic("growth history marker persistence failed");
    return false;
  }
}

bool GrowthEventService::isEligible() const {
  std::lock_guard lock(impl_->databaseMutex);
  return impl_->eligible;
}

void GrowthEventService::start() { impl_->startWorker(); }

void GrowthEventService::stop() { impl_->stopWorker(); }

void GrowthEventService::dispatchDueEvents() { impl_->dispatchReportingFailure(std::stop_token()); }

}  // namespace murmurquill
