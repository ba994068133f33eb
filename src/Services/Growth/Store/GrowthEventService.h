#pragma once
// The growth store: the durable record of growth facts, milestones and registrations of one
// installation, and the outbox from which its worker delivers each milestone through each enabled
// channel (channel 0 the analytics client, channel 1 the install attribution client).
//
// Where it lives: made by the composition root at application start (before any sign-in) and
// destroyed at shutdown, before the channels it borrows. Everything it knows is one SQLite file.
//
// Contract
// 1. Construction opens (and creates) the database and settles the installation's eligibility:
//    once stored as ineligible it stays so on every later start; an enrolled installation whose
//    row is missing is ineligible ("history_missing"). It throws a runtime error with a fixed text
//    on any failure; nothing else throws except `start`.
// 2. Every write is one "BEGIN IMMEDIATE" transaction, rolled back on any failure, after which a
//    fixed diagnostic line is written and the operation answers false (or nothing).
// 3. Milestones: the first and fifth distinct real dictation, the first real edit, the first saved
//    and the first applied dictionary term of each account make one event each, once, with one
//    outbox row per enabled channel. Only eligible facts count. A beta account's rows are
//    "skipped_beta" and never delivered.
// 4. Delivery (the worker, or `dispatchDueEvents`): at most 32 rows a pass, each claimed
//    ("unknown", attempts + 1) before the channel is called and settled after, never under the
//    database lock. Retries back off 30, 60, 120, 240, then 300 s. A channel-1 row left "unknown"
//    is never sent again; a channel-0 one is sent again after the database is next opened.
// 5. A not-ready channel defers its row for 30 s; its ready signal makes deferred channel-1 rows
//    due at once and wakes the worker.
// 6. Rows hold account, installation and event ids and encoded bodies; no user content.
// Threads: every public operation may be called from any thread; the worker's passes run on its
// serial executor on the shared pool, the next one due 30 s after the last (a shared deadline).
// A later wake the pool has no thread for costs nothing but time: the write it follows stays
// stored and reported so, and the next write, ready signal or tick wakes the worker again.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill {

class IAuthenticationStateSource;

class GrowthEventService final : public IGrowthEventSink {
 public:
  // Production mode (environment "production").
  GrowthEventService(std::filesystem::path databasePath, std::string installationId, bool eligible,
                     IGrowthEventTransport* channel0, IGrowthEventTransport* channel1, bool enrolled,
                     std::string reason, IAuthenticationStateSource* authentication);
  // Registration-only mode: no installation, no facts, registrations over channel 0 only.
  static std::unique_ptr<GrowthEventService> createRegistrationOnly(std::filesystem::path databasePath,
                                                                    std::string environment,
                                                                    IGrowthEventTransport* channel0);
  // Unsubscribes from channel 1, stops the worker, closes the database.
  ~GrowthEventService() override;
  GrowthEventService(const GrowthEventService&) = delete;
  GrowthEventService& operator=(const GrowthEventService&) = delete;

  bool recordFact(const GrowthFact& fact) override;
  bool recordRegistration(const RegistrationFact& fact);
  void recordAccount(const std::string& account, const std::string& environment,
                     std::optional<std::int64_t> registeredAtMs);
  void releaseAwaitingAccount(const std::string& account, bool beta);
  // Turns milestones off for good on this installation; false when the stored marker could not
  // be written (milestones are off in memory all the same).
  bool markEnrollmentWriteFailed();
  bool isEligible() const;

  // Starts the delivery worker once (a first pass at once); throws std::system_error when the pool
  // cannot start a thread for it, and the worker then stays stopped until a later start.
  void start();
  // Stops the worker; blocks for at most the delivery in progress.
  void stop();
  // One delivery pass on the calling thread (what the worker runs; tests drive it directly).
  void dispatchDueEvents();

  struct Impl;

 private:
  GrowthEventService(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace murmurquill
