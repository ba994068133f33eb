/*
 * Filters analytics events, adds shared properties and delivers them by two queued routes and one
 * direct one. Ordinary and pair events wait in a bounded in-memory queue that is sent in batches;
 * a few launch and sign-in events go to an SQLite outbox and outlive the process. A single sender
 * pass at a time leases one outbox event, then sends one memory batch, and either asks for another
 * pass or arms an idle timer. One mutex guards the queue, the identity and the outbox, and is
 * released during network sends. Growth events skip all this and are posted on the caller's
 * thread. The public methods mostly wrap the inner ones so that failures become diagnostics or
 * result codes.
 */
#include "Services/Analytics/Client/PostHogMetrics.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "Services/Analytics/Client/AnalyticsIdentity.h"
#include "Services/Analytics/Client/AnalyticsTransport.h"
#include "Services/Analytics/Client/BatchBody.h"
#include "Services/Analytics/Client/CommonEventProperties.h"
#include "Services/Analytics/Client/EventPropertyFilter.h"
#include "Services/Analytics/Client/GrowthEventEncoding.h"
#include "Services/Analytics/Client/InstallationOutbox.h"
#include "Services/Analytics/Client/LaunchContext.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Threading/PooledDeadlineTimer.h"
#include "Services/Foundation/Threading/PooledSerialExecutor.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/KnownFolders.h"
#include "platform/registry/Registry.h"
#include "platform/sysinfo/CpuArchitecture.h"

namespace murmurquill {
namespace {

// Bounds the memory queue. Ordinary events push out the oldest one when it is full, while pair
// events are refused.
constexpr std::size_t kQueueLimit = 1000;
constexpr std::size_t kBatchSize = 20;
// Counts failed sends after which a batch is put back, so a batch is sent at most five times:
// once, then four retries.
constexpr std::uint32_t kMaxRetriedSends = 4;

std::int64_t unixNow() { return platform::systemTimeMs() / 1000; }

// These events get only the run id from the launch context, whereas the launch-enriched ones below
// get all of it.
bool gainsRunId(const std::string& name) {
  return name == "dictation" || (name.size() >= 17 && name.starts_with("dictation_attempt")) ||
         name == "dictation_start_rejected" || name == "hotkey_configuration_changed";
}

bool isLaunchEnriched(const std::string& name) {
  return name == "app_opened" || name == "app_ready" || name == "user_sign_in_started" ||
         name == "user_sign_in_viewed" || name == "user_signed_in" || name == "auth_diagnostic";
}

// Each of these names is also launch-enriched, so the launch context is already in the event when
// it is written to the outbox.
bool isDurable(const std::string& name) {
  return name == "app_ready" || name == "user_sign_in_started" || name == "user_sign_in_viewed";
}

}  // namespace

std::string newEventUuid() { return formatUuid(randomUuid()); }

std::string newAnonymousDistinctId() { return "anon_" + newEventUuid(); }

// The file name is a 64-bit FNV-1a hash of the project key, so each key gets its own queue.
// Changing the hash or the folder would leave events already stored under the old name behind.
std::filesystem::path defaultOutboxPath(const std::filesystem::path& localAppData, std::string_view projectKey) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : projectKey) {
    // The cast keeps the result the same whether char is signed or not, and the multiplication
    // wraps around by the rules of unsigned arithmetic.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return localAppData / "MurmurQuill" / "Analytics" / (std::to_string(hash) + ".db");
}

struct PostHogMetrics::Impl {
  PostHogMetricsConfiguration configuration;
  // Set in the constructor and never changed, like the launch context and the installation id, so
  // these are read without the mutex.
  bool enabled = false;
  // May be null, in which case durable events and the launch record are skipped. After
  // construction it is used only under the mutex, until the destructor closes it.
  sqlite3* outbox = nullptr;
  MetricProperties launchContext;
  PostHogMetricsOptions options;
  AnalyticsEndpoint endpoint;
  std::string anonymousId;
  std::string installationId;
  // Stamped on ordinary events as they are queued: the user id after identify, otherwise equal to
  // the anonymous id. Durable events use the anonymous id even while a user is signed in.
  std::string currentId;
  std::optional<std::map<std::string, std::string>> personProperties;
  mutable std::mutex mutex;
  // Only shutdown signals this. It cuts a back-off short; a flush or a new event does not.
  std::condition_variable sendWake;
  std::condition_variable flushed;
  std::deque<QueuedMetricEvent> queue;
  // The sender is a pass now and then (a batch, a durable event, the idle look at the outbox every
  // `idleWait`): its passes run on the pool and its idle wait is a shared deadline, so no thread
  // sleeps for it. A pass blocks on the network (the pool grows for it) and waits out a back-off in
  // real time as before. Made when sending is enabled; let go by the destructor, the timer first.
  std::unique_ptr<PooledSerialExecutor> senderExecutor;
  std::unique_ptr<PooledDeadlineTimer> idleTimer;
  bool passQueued = false;
  bool identified = false;
  // Stays set until the queue is seen empty, so one flush sends batch after batch even when fewer
  // than 20 events remain.
  bool sendRequested = false;
  // A batch being sent is no longer in the queue, so without this flag a waiting flush would take
  // the empty queue for finished work.
  bool batchInFlight = false;
  bool stopping = false;
  std::optional<platform::registry::RegistryHive> hive;

  Impl(PostHogMetricsConfiguration config, PostHogMetricsOptions opts)
      : configuration(std::move(config)), options(std::move(opts)) {
    endpoint = parseAnalyticsEndpoint(configuration.host);
    // Sending needs the setting, a project key and a host that parses; if one is missing, track,
    // identify and the other senders return early.
    enabled = configuration.enabled && !configuration.projectKey.empty() && endpoint.valid;
    if (enabled) {
      if (!options.loadDistinctId || !options.loadInstallationId) hive.emplace(platform::registry::currentUserHive());
      anonymousId = options.loadDistinctId ? options.loadDistinctId() : loadAnalyticsDistinctId(*hive);
      currentId = anonymousId;
      if (options.loadInstallationId) {
        // A caller that supplies its own distinct id but no installation id loader gets no
        // installation id, and the registry is not asked for one.
        installationId = options.loadInstallationId();
      } else if (!options.loadDistinctId) {
        const std::string space = !configuration.attributionAppId.empty() ? configuration.attributionAppId
                                  : configuration.environment == "prod"   ? std::string("murmurquill-windows")
                                                                          : std::string();
        // Without a configured app id, only the "prod" environment has a default space; elsewhere
        // the id stays empty and events omit the property.
        if (!space.empty()) {
          auto resolved = resolveInstallationId(*hive, space);
          if (resolved) {
            installationId = std::move(resolved).value();
          } else {
            // Events go out without the id; the line says which of the reasons kept it unknown.
            writeRecordingDiagnostic(
                "stage=analytics_installation_id_unknown reason=", installationIdGapName(resolved.error().gap),
                " win32_error=", resolved.error().error);
          }
        }
      }
      launchContext = readLaunchContextFromEnvironment();
    }
    std::optional<std::filesystem::path> path;
    if (!options.outboxPath.empty()) {
      // An explicit path wins. The default is used when sending works or was switched off on
      // purpose, so a switched-off client can still record that the first launch has passed. A
      // client that is switched on but lacks a key or a valid host opens no outbox.
      path = options.outboxPath;
    } else if (!options.loadDistinctId && (enabled || !configuration.enabled)) {
      if (const auto local = platform::knownFolderPath(platform::KnownFolder::localAppData)) {
        path = defaultOutboxPath(*local, configuration.projectKey);
      }
    }
    if (path) outbox = openInstallationOutbox(*path);
    if (enabled) {
      // The destructor does not run for a constructor that throws, so the outbox handle has to be
      // closed here by hand. The lock is taken inside the try block and is therefore already
      // released when the handler runs.
      try {
        senderExecutor = std::make_unique<PooledSerialExecutor>();
        idleTimer = std::make_unique<PooledDeadlineTimer>(*senderExecutor);
        std::lock_guard lock(mutex);
        // The first pass runs without waiting for an event, which picks up what an earlier run
        // left in the outbox.
        wakeSenderLocked();
      } catch (...) {
        idleTimer.reset();
        senderExecutor.reset();
        closeInstallationOutbox(outbox);
        throw;
      }
    }
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      queue.clear();
    }
    // Ends a back-off in progress.
    sendWake.notify_all();
    // The timer first: it waits for a pass it started and posts nothing after it; then the passes
    // still queued find the stop.
    idleTimer.reset();
    senderExecutor.reset();
    // Closed last, since a pass still running may be settling a lease in it. Rows that were not
    // delivered stay in the file for a later run.
    closeInstallationOutbox(outbox);
  }

  // Under `mutex`. One pass stands for however many wakes come before it runs. `stopping` is
  // looked at first: once it is set the destructor lets go of the executor without the mutex.
  void wakeSenderLocked() {
    if (stopping || passQueued || !senderExecutor) return;
    passQueued = true;
    senderExecutor->post(std::make_unique<SenderPass>(*this));
  }

  // Holds a plain reference to its owner. That works because the owner lets go of the executor
  // before its own members disappear.
  class SenderPass final : public ISerialWorkItem {
   public:
    explicit SenderPass(Impl& impl) : impl_(impl) {}
    void run() override { impl_.runSenderStep(false); }

   private:
    Impl& impl_;
  };

  void enqueueLocked(MetricEvent event, const std::string& distinctId, std::string uuid) {
    // The newest event always gets in; at 1000 waiting events the oldest is lost.
    if (queue.size() >= kQueueLimit) queue.pop_front();
    queue.push_back(QueuedMetricEvent{std::move(event), distinctId, std::move(uuid), 0});
    if (queue.size() >= kBatchSize) wakeSenderLocked();
  }

  void enqueue(MetricEvent event) {
    std::lock_guard lock(mutex);
    if (!enabled || stopping) return;
    if (event.name != "$identify") addCommonProperties(event.properties, false);
    // The identity is taken here, under the mutex, so a later identify or reset does not change
    // events already waiting.
    enqueueLocked(std::move(event), currentId, newEventUuid());
  }

  std::optional<SourcePageCollapseList> collapseList() const {
    if (!configuration.sourcePageCollapseDomains) return std::nullopt;
    return SourcePageCollapseList(*configuration.sourcePageCollapseDomains);
  }

  // True unless the account's privacy mode is known to be off.
  bool keepsUserContentIn() const {
    // Without a privacy callback, or when it gives no answer, user content is removed; it is kept
    // only on a definite false.
    if (!options.privacyMode) return true;
    try {
      return options.privacyMode().value_or(true);
    } catch (...) {
      // Privacy mode that cannot be read counts as on: user content stays in.
      return true;
    }
  }

  // An empty result means the filter refused the event, and callers then drop it. Both callers run
  // this before taking the mutex, so the privacy callback is not called with it held.
  std::optional<MetricEvent> filterForSending(MetricEvent event) const {
    auto filtered = filterAnalyticsEvent(std::move(event), collapseList());
    if (filtered && keepsUserContentIn()) removeUserContentProperties(*filtered);
    return filtered;
  }

  void recordDurableEvent(MetricEvent event, const std::string& anonymous) {
    if (!enabled || !isUsableAnonymousDistinctId(anonymous)) return;
    auto& p = event.properties;
    // These three only fill gaps, so a value given by the caller stays. The configured
    // environment, by contrast, replaces whatever was there.
    p.try_emplace("schema_version", std::int64_t{1});
    p.try_emplace("source", std::string("application"));
    p.try_emplace("occurred_at", formatEventTimestamp(event.occurredAt));
    if (!configuration.environment.empty()) p["environment"] = configuration.environment;
    auto filtered = filterForSending(std::move(event));
    if (!filtered) return;
    std::lock_guard lock(mutex);
    if (outbox == nullptr || stopping) return;
    // Added after filtering, so the filter neither sees nor removes these properties.
    addCommonProperties(filtered->properties, false);
    filtered->properties["cpu_arch"] = platform::sysinfo::cpuArchitectureName();
    if (!installationId.empty()) filtered->properties["installation_id"] = installationId;
    std::string uuid = newEventUuid();
    // The body is built once and stored complete. The event and its row share one uuid, and a
    // resend posts the same body with the same id.
    std::vector<QueuedMetricEvent> one{QueuedMetricEvent{std::move(*filtered), anonymous, uuid, 0}};
    enqueueInstallationEvent(outbox, uuid, buildBatchBody(configuration.projectKey, one), unixNow());
    // Lets the pass run straight through instead of going idle. The event itself is in the outbox,
    // so the memory queue may well be empty.
    sendRequested = true;
    wakeSenderLocked();
  }

  void track(MetricEvent event) {
    // Pair events are turned away here because they must pass the account check in deliverPair.
    if (isPairEventName(event.name) || !enabled) return;
    if (gainsRunId(event.name)) {
      const auto run = launchContext.find("app_run_id");
      if (run != launchContext.end()) event.properties.try_emplace("app_run_id", run->second);
    }
    if (isLaunchEnriched(event.name)) {
      // Values already on the event win over the launch context. The architecture and installation
      // id below overwrite instead.
      for (const auto& [key, value] : launchContext) event.properties.try_emplace(key, value);
      event.properties.try_emplace("launch_trigger", std::string("unknown"));
      event.properties["cpu_arch"] = platform::sysinfo::cpuArchitectureName();
      if (!installationId.empty()) event.properties["installation_id"] = installationId;
    }
    if (isDurable(event.name)) {
      std::string anonymous;
      {
        std::lock_guard lock(mutex);
        anonymous = anonymousId;
      }
      recordDurableEvent(std::move(event), anonymous);
      return;
    }
    auto filtered = filterForSending(std::move(event));
    if (filtered) enqueue(std::move(*filtered));
  }

  BatchSendResult sendBody(std::string body) {
    // The replacement sender answers only yes or no, so with it a failure is always retried and
    // never counts as rejected.
    if (options.send) return options.send(body) ? BatchSendResult::accepted : BatchSendResult::retry;
    return postBatch(endpoint, std::move(body));
  }

  void drainOneOutboxEvent(bool& leasedOne) {
    std::optional<LeasedInstallationEvent> leased;
    {
      std::lock_guard lock(mutex);
      if (outbox == nullptr) return;
      // The lease is taken under the mutex, the network call runs without it, and the result is
      // written under it again. A fresh uuid per lease lets the settle call recognise a claim that
      // has since passed to another taker.
      leased = leaseInstallationEvent(outbox, newEventUuid(), unixNow());
    }
    if (!leased) return;
    // Set before the send, so that a throwing send still counts as work done and the pass does not
    // go idle.
    leasedOne = true;
    const auto result = sendBody(leased->body);
    std::lock_guard lock(mutex);
    settleInstallationEvent(outbox, *leased, result == BatchSendResult::accepted, result == BatchSendResult::rejected,
                            unixNow());
  }

  // One step of the sender on its executor: what a turn of its loop was when it had a thread.
  void runSenderStep(bool idleElapsed) {
    {
      std::lock_guard lock(mutex);
      // Cleared before the work starts, so a wake that arrives during the pass can post another
      // one.
      passQueued = false;
      if (stopping) return;
    }
    bool again = false;
    try {
      again = runSenderPass(idleElapsed);
    } catch (...) {
      // Whatever failed, at most the batch in hand is lost: the sender must go on, or every
      // later event would wait in memory until shutdown.
      writeRecordingDiagnostic("stage=analytics_sender_pass_failed dropped=batch_in_hand");
      std::unique_lock lock(mutex);
      batchInFlight = false;
      if (queue.empty()) {
        sendRequested = false;
        flushed.notify_all();
      }
      if (stopping) return;
      // A pause of one back-off unit keeps a failure that repeats at once from turning into a busy
      // loop.
      sendWake.wait_for(lock, options.backoffUnit, [&] { return stopping; });
      again = !stopping;
    }
    if (!again) return;
    std::lock_guard lock(mutex);
    wakeSenderLocked();
  }

  // One pass; true when another should follow at once, false when it waits (for a wake or its idle
  // deadline) or the client is stopping.
  bool runSenderPass(bool idleElapsed) {
    bool leasedOne = false;
    // The outbox has its own handler so that a failure there does not hold up the events waiting
    // in memory.
    try {
      drainOneOutboxEvent(leasedOne);
    } catch (...) {
      // The row stays in the outbox; its lease runs out and a later pass takes it again.
      writeRecordingDiagnostic("stage=analytics_outbox_send_failed dropped=none");
    }
    std::unique_lock lock(mutex);
    if (stopping) return false;
    // With 45 events and no flush, two passes send 20 each and the last 5 wait for more events, a
    // flush or the idle deadline. After a flush the 5 follow at once.
    const bool ready = sendRequested || queue.size() >= kBatchSize;
    if (!leasedOne && !ready && !idleElapsed) {
      // Until a wake (a full batch, a flush, a durable event) or the idle wait has passed.
      idleTimer->arm(platform::steadyNow() + options.idleWait, [this] { runSenderStep(true); });
      return false;
    }
    if (queue.empty()) {
      sendRequested = false;
      flushed.notify_all();
      if (idleElapsed && !leasedOne) {
        // The idle look found nothing: the next one is `idleWait` from now.
        idleTimer->arm(platform::steadyNow() + options.idleWait, [this] { runSenderStep(true); });
        return false;
      }
      // Another pass follows because the outbox may hold more events, and each pass takes only
      // one.
      return true;
    }
    std::vector<QueuedMetricEvent> batch;
    const std::size_t take = std::min(queue.size(), kBatchSize);
    for (std::size_t i = 0; i < take; ++i) {
      batch.push_back(std::move(queue.front()));
      queue.pop_front();
    }
    batchInFlight = true;
    // Callers can go on tracking events while the network call is in progress.
    lock.unlock();
    BatchSendResult result = BatchSendResult::retry;
    try {
      // An exception while building or sending is treated like a network failure, so the batch
      // goes through the same retry count.
      result = sendBody(buildBatchBody(configuration.projectKey, batch));
    } catch (...) {
      writeRecordingDiagnostic("stage=analytics_batch_send_failed kept=batch reason=",
                               platform::currentExceptionReason());
      result = BatchSendResult::retry;
    }
    lock.lock();
    batchInFlight = false;
    std::optional<std::chrono::milliseconds> backoff;
    if (result == BatchSendResult::retry) {
      std::uint32_t most = 0;
      // The most often tried event decides for the whole batch. Once its count reaches 5 the batch
      // is not put back, and a rejected batch is not put back either.
      for (auto& item : batch) most = std::max(most, ++item.attempts);
      if (most <= kMaxRetriedSends) {
        // Walking backwards while pushing to the front keeps the order: for a, b, c it pushes c,
        // then b, then a.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue.push_front(std::move(*it));
        // A retried batch at the front is the oldest work: the queue bound drops it first.
        while (queue.size() > kQueueLimit) queue.pop_front();
        // The waits are 1, 2, 4 and 8 units for the first to fourth failure.
        backoff = options.backoffUnit * (1 << (most - 1));
      }
    }
    if (queue.empty()) {
      sendRequested = false;
      flushed.notify_all();
    }
    if (backoff) {
      if (options.onBackoff) options.onBackoff(*backoff);
      // The wait releases the mutex, so events can still be queued during the back-off, and it
      // ends early only when the client stops.
      sendWake.wait_for(lock, *backoff, [&] { return stopping; });
    }
    return !stopping;
  }

  void flush() {
    std::lock_guard lock(mutex);
    // With an empty memory queue this does nothing: an outbox event has already requested its own
    // send.
    if (enabled && !stopping && !queue.empty()) {
      sendRequested = true;
      wakeSenderLocked();
    }
  }

  void flushAndWait(std::int64_t timeoutMs) {
    flush();
    std::unique_lock lock(mutex);
    if (!enabled || stopping) return;
    // The sender thread backs off in real time, so the bound on waiting for it is real time too.
    const auto now = platform::realSteadyNow();
    auto deadline = now;
    if (timeoutMs > 0) {
      const auto room =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now);
      // Adding a very large timeout to the current time would overflow the clock's range, so it is
      // held to the largest time point. Zero or less leaves the deadline at now, which checks the
      // condition without really waiting.
      deadline = std::chrono::milliseconds(timeoutMs) >= room ? std::chrono::steady_clock::time_point::max()
                                                              : now + std::chrono::milliseconds(timeoutMs);
    }
    // Runs under the mutex. An outbox event waiting for its retry still counts as pending, so a
    // failing network can use up the whole timeout.
    const auto done = [&] {
      if (!queue.empty() || batchInFlight) return false;
      if (outbox == nullptr) return true;
      try {
        return !hasPendingInstallationEvents(outbox, unixNow());
      } catch (...) {
        // A flush that cannot see the outbox stops waiting for it; its events stay there for the next run.
        return true;
      }
    };
    flushed.wait_until(lock, deadline, done);
  }

  void storeAnonymous(const std::string& id) {
    if (options.storeDistinctId) {
      options.storeDistinctId(id);
    } else {
      if (!hive) hive.emplace(platform::registry::currentUserHive());
      storeAnalyticsDistinctId(*hive, id);
    }
  }

  void identify(std::string userId, std::map<std::string, std::string> properties) {
    if (!enabled || userId.empty()) return;
    // Noted before the standard properties are added, since after that the map is never empty.
    const bool gaveProperties = !properties.empty();
    properties["user_id"] = userId;
    properties["app_name"] = "MurmurQuill";
    properties["app_platform"] = "murmurquill_windows";
    properties["platform"] = "windows";
    properties["app_version"] = std::string(applicationVersion());
    properties["os_version"] = osVersionText();
    std::string eventName = "$identify";
    std::string previous;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      bool sendSet = false;
      if (identified) {
        if (currentId == userId) {
          if (!gaveProperties) return;
          // Repeating the same user with unchanged properties sends nothing; changed ones go out
          // as "$set" without touching the identity.
          if (personProperties && *personProperties == properties) return;
          personProperties = properties;
          sendSet = true;
        } else {
          // Going from one account to another first creates a new anonymous id. It then becomes
          // "$anon_distinct_id", so the event for the new user does not name the previous account.
          // The id is stored before the fields change, so a failed store leaves the old identity
          // in place.
          const std::string fresh = newAnonymousDistinctId();
          storeAnonymous(fresh);
          anonymousId = fresh;
          currentId = fresh;
          identified = false;
        }
      }
      if (sendSet) {
        eventName = "$set";
      } else {
        previous = currentId;
        personProperties.reset();
      }
      // Set before the event is tracked, because the queue stamps events with the current id.
      currentId = userId;
      identified = true;
    }
    MetricEvent event{eventName, {{"distinct_id", userId}, {"$set", properties}}};
    if (eventName == "$identify") event.properties["$anon_distinct_id"] = previous;
    track(std::move(event));
    // Blocks the caller for up to two seconds. It must run after the mutex is released, since
    // flushing takes it again.
    flushAndWait(2000);
  }

  void reset() {
    if (!enabled) return;
    const std::string fresh = newAnonymousDistinctId();
    try {
      // Stored first, so that if storing fails, memory goes on using the old identity.
      storeAnonymous(fresh);
    } catch (...) {
      writeRecordingDiagnostic("stage=analytics_call_failed call=reset kept=old_identity reason=",
                               platform::currentExceptionReason());
      return;
    }
    std::lock_guard lock(mutex);
    anonymousId = fresh;
    currentId = fresh;
    identified = false;
    personProperties.reset();
  }

  void recordAppLaunch(bool existingInstallation) {
    std::lock_guard lock(mutex);
    if (outbox == nullptr || stopping) return;
    const std::string uuid = newEventUuid();
    std::string body;
    // A disabled client, or one that is no candidate, leaves the body empty. The call below then
    // uses up the first launch without queuing an event, so enabling analytics later does not
    // report it.
    if (enabled && claimFirstLaunchCandidate(outbox, existingInstallation)) {
      MetricEvent event{"app_first_launch", launchContext};
      auto& p = event.properties;
      if (!configuration.environment.empty()) p["environment"] = configuration.environment;
      p["is_new_installation"] = true;
      p.try_emplace("launch_trigger", std::string("unknown"));
      p["cpu_arch"] = platform::sysinfo::cpuArchitectureName();
      if (!installationId.empty()) p["installation_id"] = installationId;
      addCommonProperties(p, false);
      std::vector<QueuedMetricEvent> one{QueuedMetricEvent{std::move(event), anonymousId, uuid, 0}};
      body = buildBatchBody(configuration.projectKey, one);
    }
    recordFirstLaunchEvent(outbox, uuid, body, unixNow());
    sendRequested = true;
    wakeSenderLocked();
  }

  PairDeliveryOutcome deliverPair(PairEvent pair) {
    if (!enabled) return PairDeliveryOutcome::unavailable;
    if (!isPairEventName(pair.event.name) || pair.distinctId.empty() || pair.eventId.empty()) {
      return PairDeliveryOutcome::invalid;
    }
    auto filtered =
        filterPairEventProperties(std::move(pair.event), collapseList().value_or(shippedSourcePageCollapseList()));
    if (!filtered) return PairDeliveryOutcome::invalid;
    std::lock_guard lock(mutex);
    if (stopping) return PairDeliveryOutcome::unavailable;
    // A pair event belongs to one signed-in account: it goes out only under that account's identity.
    if (!identified || currentId != pair.distinctId || configuration.serviceEnvironment != pair.environment) {
      return PairDeliveryOutcome::identityMismatch;
    }
    // Refusing tells the caller that the event was not taken, whereas dropping the oldest would
    // silently lose someone else's.
    if (queue.size() >= kQueueLimit) return PairDeliveryOutcome::queueFull;
    addCommonProperties(filtered->properties, true);
    // Keeps the caller's event id instead of making a new one, so offering the same pair event
    // again carries the same id.
    queue.push_back(QueuedMetricEvent{std::move(*filtered), pair.distinctId, std::move(pair.eventId), 0});
    if (queue.size() >= kBatchSize) wakeSenderLocked();
    return PairDeliveryOutcome::queued;
  }
};

PostHogMetrics::PostHogMetrics(PostHogMetricsConfiguration configuration, PostHogMetricsOptions options)
    : impl_(std::make_unique<Impl>(std::move(configuration), std::move(options))) {}

// Gives waiting events up to two seconds. What is still in memory after that is cleared when the
// inner object goes, while outbox rows remain.
PostHogMetrics::~PostHogMetrics() { flushAndWait(2000); }

void PostHogMetrics::trackViaOutbox(MetricEvent event, const std::string& anonymousId) {
  try {
    impl_->recordDurableEvent(std::move(event), anonymousId);
  } catch (...) {
    // An event that cannot be stored is dropped; the caller's step goes on.
  }
}

void PostHogMetrics::track(MetricEvent event) {
  try {
    impl_->track(std::move(event));
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_call_failed call=track dropped=event");
  }
}

void PostHogMetrics::identify(std::string userId, std::map<std::string, std::string> personProperties) {
  try {
    impl_->identify(std::move(userId), std::move(personProperties));
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_call_failed call=identify dropped=identify");
  }
}

void PostHogMetrics::identify(std::string userId) { identify(std::move(userId), {}); }

void PostHogMetrics::reset() {
  try {
    impl_->reset();
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_call_failed call=reset dropped=reset");
  }
}

void PostHogMetrics::flush() {
  try {
    impl_->flush();
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_call_failed call=flush dropped=flush_request");
  }
}

void PostHogMetrics::flushAndWait(std::int64_t timeoutMilliseconds) {
  try {
    impl_->flushAndWait(timeoutMilliseconds);
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_call_failed call=flush_and_wait dropped=flush_request");
  }
}

bool PostHogMetrics::isEnabled() const { return impl_->enabled; }

bool PostHogMetrics::isReady() const { return impl_->enabled; }

ObserverConnection PostHogMetrics::addReadyObserver(std::weak_ptr<IGrowthTransportReadyObserver>) {
  // Ready whenever enabled: there is never a change to announce.
  return {};
}

std::optional<std::string> PostHogMetrics::encodeGrowthEvent(const GrowthEvent& event) const {
  if (!impl_->enabled) return std::nullopt;
  return encodeGrowthEventBody(impl_->configuration.projectKey, event);
}

GrowthDeliveryOutcome PostHogMetrics::deliverGrowthEvent(const std::string& body) {
  try {
    // Deferred means that nothing was attempted, unlike retry, which follows a failed send.
    if (!impl_->enabled || !impl_->endpoint.valid) return GrowthDeliveryOutcome::deferred;
    if (impl_->options.send) {
      return impl_->options.send(body) ? GrowthDeliveryOutcome::accepted : GrowthDeliveryOutcome::retry;
    }
    switch (postBatch(impl_->endpoint, body)) {
      case BatchSendResult::accepted:
        return GrowthDeliveryOutcome::accepted;
      case BatchSendResult::rejected:
        return GrowthDeliveryOutcome::rejected;
      case BatchSendResult::retry:
        break;
    }
    return GrowthDeliveryOutcome::retry;
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_growth_delivery_failed kept=event reason=",
                             platform::currentExceptionReason());
    return GrowthDeliveryOutcome::retry;
  }
}

void PostHogMetrics::noteFirstLaunchCandidate(bool existingInstallation) {
  try {
    std::lock_guard lock(impl_->mutex);
    // The answer is stored in the outbox file and can be ignored here; recordAppLaunch asks again
    // and gets the same one. This works for a disabled client too, as long as it has an outbox.
    if (impl_->outbox != nullptr) (void)claimFirstLaunchCandidate(impl_->outbox, existingInstallation);
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_call_failed call=first_launch_candidate dropped=first_launch_claim");
  }
}

void PostHogMetrics::recordAppLaunch(bool existingInstallation) {
  try {
    impl_->recordAppLaunch(existingInstallation);
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_call_failed call=app_launch dropped=app_launch_event");
  }
}

PairDeliveryOutcome PostHogMetrics::deliverPairEvent(PairEvent event) {
  try {
    return impl_->deliverPair(std::move(event));
  } catch (...) {
    writeRecordingDiagnostic("stage=analytics_call_failed call=deliver_pair reason=",
                             platform::currentExceptionReason());
    return PairDeliveryOutcome::invalid;
  }
}

std::size_t PostHogMetrics::queuedEventCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queue.size();
}

}  // namespace murmurquill
