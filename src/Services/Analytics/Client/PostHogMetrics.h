#pragma once
// The analytics client: queues product events in memory (at most 1000, oldest dropped first) and
// sends them from one sender (its passes on the shared pool, one at a time) in batches of at most
// 20 to the analytics service; the launch
// and sign-in events that must survive a crash go through the installation event outbox instead.
//
// Contract
// 1. Every operation may be called from any thread and never throws, except the constructor,
//    which throws when the outbox cannot be opened or the sender cannot start (the composition
//    root then uses `NullMetrics`), and `encodeGrowthEvent`, which throws for text that is not
//    valid UTF-8 (the growth store turns that into a failed fact). A malformed launch context
//    leaves the client on, without launch properties.
// 2. A client whose configuration is off, whose key is empty or whose host is not an https URL is
//    disabled: it sends nothing and runs no sender (only the first-launch bookkeeping runs).
// 3. `track` never does network input or output on the caller's thread. `identify` waits up to
//    2000 ms for its event to go out; destruction waits up to 2000 ms, then drops what is left in
//    memory (outbox rows stay for a later run).
// 4. A batch answered 408, 429, 5xx or not at all goes back to the front of the queue and is
//    retried after 250, 500, 1000, 2000 ms; it is dropped after its fifth such send. Any other
//    non-2xx answer drops it at once. An unexpected failure inside a pass loses at most the batch
//    in hand; the sender waits one back-off unit and goes on.
// 5. Growth channel: `isReady` equals `isEnabled`, the ready observer is never called, and
//    `deliverGrowthEvent` sends a stored body once on the caller's thread (no retry of its own).
// 6. User content ("transcript", "auth_email", "console_log", free-text errors and device names
//    of dictation events) leaves only while the account's privacy mode is known to be off; with
//    privacy mode on or unknown those properties are removed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill {

struct PostHogMetricsConfiguration {
  std::string projectKey;  // secret: never logged
  std::string host;
  std::string environment;         // "prod" or "dev"
  std::string serviceEnvironment;  // "production" or "test"
  bool enabled = true;
  std::string attributionAppId;
  // The configuration's collapse list of page-address sanitising; unset: the shipped list.
  std::optional<std::vector<std::string>> sourcePageCollapseDomains = std::nullopt;
};

struct PostHogMetricsOptions {
  std::function<bool(const std::string& body)> send;
  std::function<std::string()> loadDistinctId;
  std::function<void(const std::string&)> storeDistinctId;
  std::filesystem::path outboxPath;
  std::function<std::string()> loadInstallationId;
  // Timing of the sender; production keeps these. Tests shorten them to see retries and drops
  // without waiting for real back-off. The idle wait is a deadline on the platform clock; a
  // back-off is waited in real time.
  std::chrono::milliseconds idleWait{15000};
  std::chrono::milliseconds backoffUnit{250};
  // Called with each back-off the sender is about to wait (tests observe the schedule).
  std::function<void(std::chrono::milliseconds)> onBackoff;
  // The account's privacy mode: true on, false off, none unknown. Unset counts as unknown, so
  // user content stays in the program until the account's privacy settings are known.
  std::function<std::optional<bool>()> privacyMode;
};

class PostHogMetrics final : public IMetrics, public IGrowthEventTransport, public IPairEventTransport {
 public:
  PostHogMetrics(PostHogMetricsConfiguration configuration, PostHogMetricsOptions options);
  ~PostHogMetrics() override;
  PostHogMetrics(const PostHogMetrics&) = delete;
  PostHogMetrics& operator=(const PostHogMetrics&) = delete;

  void track(MetricEvent event) override;
  // The installer programs' one route: the event goes into the installation event outbox under
  // `anonymousId` (dropped unless that is a usable anonymous id), so that any program of the
  // system may deliver it after this one has ended.
  void trackViaOutbox(MetricEvent event, const std::string& anonymousId);
  void identify(std::string userId, std::map<std::string, std::string> personProperties) override;
  void identify(std::string userId) override;
  void reset() override;
  void flush() override;
  void flushAndWait(std::int64_t timeoutMilliseconds) override;

  bool isEnabled() const override;
  bool isReady() const override;
  ObserverConnection addReadyObserver(std::weak_ptr<IGrowthTransportReadyObserver> observer) override;
  std::optional<std::string> encode(const GrowthEvent& event) override { return encodeGrowthEvent(event); }
  GrowthDeliveryOutcome deliver(const std::string& body) override { return deliverGrowthEvent(body); }
  // No body on a disabled client or for a name the channel does not take.
  std::optional<std::string> encodeGrowthEvent(const GrowthEvent& event) const;
  // deferred on a disabled client; accepted for 2xx; retry for 408, 429, 5xx, no answer or an
  // exception; rejected for any other status.
  GrowthDeliveryOutcome deliverGrowthEvent(const std::string& body);
  void noteFirstLaunchCandidate(bool existingInstallation);
  void recordAppLaunch(bool existingInstallation);
  // Pair events go out only through the pair event filter: disabled or stopped 1 (unavailable);
  // not a pair event name, an empty account scope or event UUID, or refused by the filter 4
  // (invalid); no established identity, or another account or environment than the event's 2; a
  // full queue (1000) 3; else 0, queued with the event's own account scope and UUID.
  PairDeliveryOutcome deliverPairEvent(PairEvent event) override;

  // The number of events waiting in memory (for diagnostics and tests).
  std::size_t queuedEventCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// "anon_" followed by a fresh random UUID.
std::string newAnonymousDistinctId();
// A fresh random version-4 UUID, lowercase 8-4-4-4-12.
std::string newEventUuid();
// The default outbox file for a project key below a local data folder.
std::filesystem::path defaultOutboxPath(const std::filesystem::path& localAppData, std::string_view projectKey);

}  // namespace murmurquill
