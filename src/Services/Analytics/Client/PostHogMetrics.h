#pragma once
// The analytics client: queues product events in memory (at most 1000, oldest dropped first) and
// sends them from one sender thread in batches of at most 20 to the analytics service; the launch
// and sign-in events that must survive a crash go through the installation event outbox instead.
//
// Contract
// 1. Every operation may be called from any thread and never throws, except the constructor,
//    which throws when the launch context is malformed, the outbox cannot be opened or the sender
//    cannot start; the composition root then uses `NullMetrics`.
// 2. A client whose configuration is off, whose key is empty or whose host is not an https URL is
//    disabled: it sends nothing and runs no thread (only the first-launch bookkeeping runs).
// 3. `track` never does network input or output on the caller's thread. `identify` waits up to
//    2000 ms for its event to go out; destruction waits up to 2000 ms, then drops what is left in
//    memory (outbox rows stay for a later run).
// 4. A batch answered 408, 429, 5xx or not at all goes back to the front of the queue and is
//    retried after 250, 500, 1000, 2000 ms; it is dropped after its fifth such send. Any other
//    non-2xx answer drops it at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill {

struct PostHogMetricsConfiguration {
  std::string projectKey;  // secret: never logged
  std::string host;
  std::string environment;         // "prod" or "dev"
  std::string serviceEnvironment;  // "production" or "test"
  bool enabled = true;
  std::string attributionAppId;
};

struct PostHogMetricsOptions {
  std::function<bool(const std::string& body)> send;
  std::function<std::string()> loadDistinctId;
  std::function<void(const std::string&)> storeDistinctId;
  std::filesystem::path outboxPath;
  std::function<std::string()> loadInstallationId;
  // Timing of the sender; production keeps these. Tests shorten them to see retries and drops
  // without waiting for real back-off.
  std::chrono::milliseconds idleWait{15000};
  std::chrono::milliseconds backoffUnit{250};
  // Called with each back-off the sender is about to wait (tests observe the schedule).
  std::function<void(std::chrono::milliseconds)> onBackoff;
};

struct PairEvent {
  MetricEvent event;
  std::string distinctId;
  std::string environment;
  std::string eventId;
};

enum class PairDeliveryOutcome { queued = 0, unavailable = 1, identityMismatch = 2, queueFull = 3, invalid = 4 };

class PostHogMetrics final : public IMetrics {
 public:
  PostHogMetrics(PostHogMetricsConfiguration configuration, PostHogMetricsOptions options);
  ~PostHogMetrics() override;
  PostHogMetrics(const PostHogMetrics&) = delete;
  PostHogMetrics& operator=(const PostHogMetrics&) = delete;

  void track(MetricEvent event) override;
  void identify(std::string userId, std::map<std::string, std::string> personProperties) override;
  void identify(std::string userId) override;
  void reset() override;
  void flush() override;
  void flushAndWait(std::int64_t timeoutMilliseconds) override;

  bool isEnabled() const;
  void noteFirstLaunchCandidate(bool existingInstallation);
  void recordAppLaunch(bool existingInstallation);
  PairDeliveryOutcome deliverPairEvent(PairEvent event);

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
