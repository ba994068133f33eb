/*
 * Reports this installation and its registrations to the attribution endpoint and keeps what was
 * already reported in the registry and a database. The worker begun by start() first runs the
 * installation step, then delivers stored registrations until a wake, a stop or the end of a
 * 30-second wait begins the next pass. Registrations go out only once "Initialized" is 1 in the
 * registry, which an accepted installation request sets. New or newly classified registrations
 * wake the worker, while growth events are encoded and sent on the caller's thread. One mutex
 * guards the shared state and is released before a request goes out.
 */
#include "Services/Growth/Attribution/AppsFlyerAttributionService.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

#include "Services/Analytics/Client/GrowthEventEncoding.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Growth/Attribution/ActivationState.h"
#include "Services/Growth/Attribution/AttributionRegistryKey.h"
#include "Services/Growth/Attribution/RegistrationStore.h"
#include "platform/core/Clock.h"
#include "platform/core/ClockWaits.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/ThreadStart.h"
#include "platform/process/ChildProcess.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

// The longest an idle worker sleeps between passes, and so also how often a due installation retry
// is looked at again.
constexpr auto kWorkerWait = std::chrono::seconds(30);
constexpr std::size_t kCustomParametersLimit = 2048;

// The closed list of growth events that encodeGrowthEvent accepts; a name not listed here is
// refused and never gets a body.
bool isMilestoneName(std::string_view name) {
  return name == "mq_first_real_dictation" || name == "mq_real_dictation_5" || name == "mq_first_real_edit" ||
         name == "mq_first_dictionary_saved" || name == "mq_first_dictionary_applied";
}

// Registration accounts: letters, digits, '_' and '-' (no '.', unlike the growth store's rule).
bool isRegistrationAccount(std::string_view account) {
  if (account.empty() || account.size() > 64) return false;
  return std::all_of(account.begin(), account.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// Milliseconds until the next try, doubling from 30 s and capped at 5 minutes: 0 attempts give
// 30000, 1 gives 60000, 3 gives 240000, and 4 or more give 480000, cut to 300000. The clamp also
// keeps the shift in range for negative or very large counts.
std::int64_t retryDelayMs(std::int64_t attempts) {
  const std::int64_t shift = std::clamp<std::int64_t>(attempts, 0, 4);
  return std::min<std::int64_t>(30000LL << shift, 300000);
}

// The device id a body was made for: "device_ids"[0]."value"; nullopt for a body without one.
// A body is outside input (a stored row, a caller's text): one that does not read is an expected
// answer, not an exception.
std::optional<Json> bodyDeviceId(const std::string& body) {
  // With exceptions switched off, text that is not JSON parses to a discarded value, which is not
  // an object and so leaves at the next line.
  Json parsed = Json::parse(body, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  const auto ids = parsed.find("device_ids");
  if (ids == parsed.end() || !ids->is_array() || ids->empty() || !(*ids)[0].is_object()) return std::nullopt;
  const auto value = (*ids)[0].find("value");
  if (value == (*ids)[0].end()) return std::nullopt;
  // The value may be of any JSON type. Callers compare it with a JSON string, so a number or null
  // simply never matches the stored device id.
  return std::move(*value);
}

}  // namespace

// All state of the service. The worker and the public methods share it, so registry decisions, the
// store and the retry and wake fields are handled under `lock`, which is not recursive: methods
// that take it themselves must be called without it.
struct AppsFlyerAttributionService::Impl {
  std::string developerKey;
  std::string appId;
  AttributionServiceOptions options;
  std::optional<AttributionEndpoint> endpoint;
  std::optional<AttributionRegistryKey> registry;
  // Empty when no activation file was found; then a missing "ExistingInstall" value cannot be
  // decided and the installation step sends nothing.
  std::optional<std::filesystem::path> activationStatePath;
  // The installation step and the eligibility check each read the launcher's file; it changes only
  // when the launcher switches versions, so the answer for the same bytes is not parsed again.
  std::shared_ptr<ActivationStateReader> activationState;
  std::filesystem::path databasePath;
  std::unique_ptr<RegistrationStore> store;
  mutable std::mutex lock;
  std::condition_variable_any wakeSignal;
  ObserverList<IGrowthTransportReadyObserver> readyObservers;
  // Counts wake-ups. The worker compares it with the value it saw before delivering, so a wake
  // that comes while it is busy is not lost.
  std::uint64_t wakeCounter = 0;
  std::jthread worker;
  // Set when the installation step should run again; the worker looks at it after each wait.
  bool retryDue = false;
  // Written only by the constructor, which is why the public methods read it without the lock.
  bool configured = false;
  // Never goes back to false, so the service has at most one worker in its lifetime, even after
  // stop().
  bool started = false;

  std::string newUuid() const { return options.uuidSource ? options.uuidSource() : formatUuid(randomUuid()); }
  std::string osVersion() const {
    return options.osVersionSource ? options.osVersionSource() : attributionOsVersionText();
  }

  // Must be called without the lock, since a request can take long. A sender from the options
  // replaces the network entirely; with neither sender nor endpoint the answer is a definite
  // status 0.
  AttributionSendResult send(const AttributionRequest& request) const {
    if (options.sender) return options.sender(request);
    if (!endpoint) return {0, true};
    return sendAttributionRequest(*endpoint, request);
  }

  // Under the lock. The database is opened on first use, not in the constructor; if opening
  // throws, `store` stays empty and the next call tries again.
  RegistrationStore& openStore() {
    if (!store) store = std::make_unique<RegistrationStore>(databasePath);
    return *store;
  }

  // Under the lock. The device id of this installation, made when missing and not initialized;
  // `read` holds "DeviceId" and "Initialized" as the caller's step read the key.
  std::optional<std::string> obtainDeviceId(const RegistryValues& read) {
    if (!registry) return std::nullopt;
    const RegistryText stored = read.text("DeviceId");
    if (stored.status == RegistryReadStatus::present) {
      if (!isValidDeviceId(stored.value)) return std::nullopt;  // never replaced, never used
      return stored.value;
    }
    // Only a value known to be absent may be replaced by a new id. A failed or invalid read could
    // hide an existing one.
    if (stored.status != RegistryReadStatus::missing) return std::nullopt;
    const RegistryDword initialized = read.dword("Initialized");
    const bool notInitialized = initialized.status == RegistryReadStatus::missing || initialized.is(0);
    // An initialized installation that lost its id gets no new one, as the service would otherwise
    // go on under an id that was never reported.
    if (!notInitialized) return std::nullopt;
    const std::string fresh = newUuid();
    // The id is handed out only after it was stored, so no body can carry an id that the next read
    // would not find.
    if (!isValidDeviceId(fresh) || !registry->writeString("DeviceId", fresh)) return std::nullopt;
    return fresh;
  }
  std::optional<std::string> obtainDeviceId() {
    if (!registry) return std::nullopt;
    return obtainDeviceId(registry->read({"DeviceId", "Initialized"}));
  }

  // The caller holds the lock. The counter changes before the signal, so the worker's wait
  // condition is already true when it wakes.
  void wakeWorkerLocked() {
    ++wakeCounter;
    wakeSignal.notify_all();
  }

  // The installation step; true when it asked to run again after its back-off.
  bool reconcile(const std::stop_token& stop) {
    // Held from the first read until the pending mark is written, so two steps running at once
    // cannot both decide to send the first request.
    std::unique_lock guard(lock);
    // Cleared first, so each early return below leaves no retry behind unless it sets one.
    retryDue = false;
    if (stop.stop_requested() || !registry) return false;
    bool initialized = false;
    bool existing = false;
    // The step decides on one read of the key; its own writes read back what they wrote.
    const RegistryValues state = registry->read(
        {"Initialized", "PendingInitialization", "InitializationRetryAfter", "ExistingInstall", "DeviceId"});
    const RegistryDword init = state.dword("Initialized");
    // A value that cannot be read, or one above 1, says nothing sure about what was sent, so the
    // step stops without a request.
    if (init.status == RegistryReadStatus::failed || init.status == RegistryReadStatus::invalid) return false;
    if (init.status == RegistryReadStatus::present && init.value > 1) return false;
    // Already reported: the pending mark, the back-off and the fresh-or-upgrade question no longer
    // matter, and this run sends a session event.
    if (init.is(1)) {
      initialized = true;
    } else {
      const RegistryDword pending = state.dword("PendingInitialization");
      // Anything but missing or 0 stops the step: 1 means an earlier request had no settled
      // outcome, 2 that it was turned down for good, and an unreadable mark could be either.
      if (!(pending.status == RegistryReadStatus::missing || pending.is(0))) {
        writeRecordingDiagnostic("appsflyer installation requires reconciliation");
        return false;
      }
      const RegistryDword retryAfter = state.dword("InitializationRetryAfter");
      // The stored time is in whole seconds, hence the division. While it lies ahead nothing is
      // sent, but the worker is asked to come back.
      if (retryAfter.status == RegistryReadStatus::present &&
          static_cast<std::int64_t>(retryAfter.value) > platform::systemTimeMs() / 1000) {
        retryDue = true;
        return true;
      }
      // A stored answer wins over the launcher's file. That file may change between attempts, and
      // every attempt must report the same kind of installation.
      const RegistryDword existingValue = state.dword("ExistingInstall");
      if (existingValue.status == RegistryReadStatus::present) {
        if (existingValue.value > 1) return false;
        existing = existingValue.value == 1;
      } else if (existingValue.status == RegistryReadStatus::missing) {
        if (!activationStatePath) return false;
        const auto answer = activationState->readExistingInstall(*activationStatePath);
        if (!answer) return false;
        // Stored before it is used; if the write fails the step ends, because a later attempt
        // could otherwise decide differently.
        if (!registry->writeDword("ExistingInstall", *answer ? 1 : 0)) return false;
        existing = *answer;
      } else {
        return false;
      }
    }
    if (stop.stop_requested()) return false;
    // Uses the values read above, so the id and the "Initialized" state belong to the same read.
    const auto deviceId = obtainDeviceId(state);
    if (!deviceId) return false;
    const std::string requestId = newUuid();
    const std::string os = osVersion();
    if (!isValidDeviceId(requestId) || !isValidVersionText(os, 12) || !isValidVersionText(applicationVersion(), 24)) {
      return false;
    }
    AttributionRequest request;
    request.body = buildAttributionBody(requestId, os, *deviceId);
    const auto signature = signAttributionBody(developerKey, request.body);
    if (!signature || stop.stop_requested()) return false;
    request.signature = *signature;
    // A first open is reported only when "Initialized" is missing or 0 and "ExistingInstall" is 0.
    // An upgraded installation reports a session even on its first request.
    request.path = attributionInstallationPath(
        initialized || existing ? AttributionInstallationEvent::session : AttributionInstallationEvent::firstOpen,
        appId);
    // Recorded before the request goes out: a crash or an unclear answer must not send it twice.
    if (!initialized && !registry->writeDword("PendingInitialization", 1)) return false;
    // Released for the request, so recording a registration or asking isReady() does not wait for
    // the network.
    guard.unlock();

    const AttributionSendResult result = send(request);
    const AttributionResultClass kind = classifyAttributionResult(result);
    if (kind == AttributionResultClass::accepted) {
      // "PendingInitialization" may stay at 1 after this, since later steps look at "Initialized"
      // first.
      if (registry->writeDword("Initialized", 1)) {
        // Runs on every accepted request, sessions included, and without the lock, so an observer
        // may call back into isReady() or deliverGrowthEvent().
        readyObservers.notify(&IGrowthTransportReadyObserver::onTransportReady);
      } else {
        writeRecordingDiagnostic("appsflyer installation acknowledgement persistence failed");
      }
      return false;
    }
    // Only the first report is retried. A failed session event is dropped until the step runs
    // again, normally at the next start.
    const bool retry = !initialized && kind == AttributionResultClass::retryable;
    if (initialized) {
      writeRecordingDiagnostic("appsflyer installation pending; retry=", 0);
      return false;
    }
    // Only a definite status 0 or 400 to 499 may change the pending mark. After any other answer,
    // such as a 500 or an unclear one, it stays at 1 and later steps stop at the pending check
    // instead of sending twice.
    if (result.definite && (result.status == 0 || (result.status >= 400 && result.status <= 499))) {
      if (retry) {
        const RegistryDword attemptsValue = registry->readDword("InitializationAttempts");
        // The count is capped at 4 before the shift, so the waits are 30, 60, 120 and 240 seconds,
        // then 480 cut to 300. With 2 stored, the wait is 120 seconds and 3 is written back.
        const std::uint32_t attempts =
            attemptsValue.status == RegistryReadStatus::present ? std::min<std::uint32_t>(attemptsValue.value, 4) : 0;
        if (!registry->writeDword("InitializationAttempts", attempts + 1)) return setRetryDue(retry);
        const auto retryAt = platform::systemTimeMs() / 1000 + std::min<std::int64_t>(30LL << attempts, 300);
        if (!registry->writeDword("InitializationRetryAfter", static_cast<std::uint32_t>(retryAt))) {
          return setRetryDue(retry);
        }
      }
      // Written last: the mark is lifted only when the attempt count and the retry time are
      // already stored, so a retry cannot skip its back-off. The value 2 closes the matter for
      // good.
      registry->writeDword("PendingInitialization", retry ? 0 : 2);
    }
    writeRecordingDiagnostic("appsflyer installation pending; retry=", retry ? 1 : 0);
    return setRetryDue(retry);
  }

  // Takes the lock itself, so it may be called only after the step released it. Returns its
  // argument so that callers can finish with one statement.
  bool setRetryDue(bool retry) {
    std::lock_guard guard(lock);
    retryDue = retry;
    return retry;
  }

  // Claims and sends one stored registration at a time until none is due. The lock is taken anew
  // for each registry or store access and is free during the request. The loop relies on a claimed
  // row not being offered again at once, because some paths go on without updating it.
  void deliverRegistrations(const std::stop_token& stop) {
    for (;;) {
      if (stop.stop_requested()) return;
      std::optional<ClaimedRegistration> claimed;
      {
        std::lock_guard guard(lock);
        // Asked again for every row, so nothing is sent before the installation itself was
        // accepted.
        if (!registry || !registry->readDword("Initialized").is(1) || databasePath.empty()) return;
        claimed = openStore().claimNextRegistration(platform::systemTimeMs());
        if (!claimed) return;
      }
      try {
        const std::optional<Json> bodyDevice = bodyDeviceId(claimed->body);
        if (!bodyDevice) {
          writeRecordingDiagnostic("appsflyer registration delivery interrupted; claimed event retained");
          continue;
        }
        RegistryText stored;
        {
          std::lock_guard guard(lock);
          stored = registry->readString("DeviceId");
        }
        // The body names the device it was made for. If the registry now holds another id or none,
        // sending it would credit the wrong installation, so the row is set aside instead.
        if (stored.status != RegistryReadStatus::present || *bodyDevice != Json(stored.value)) {
          std::lock_guard guard(lock);
          openStore().updateRegistrationState(claimed->userId, "installationChanged", 0);
          writeRecordingDiagnostic("appsflyer registration retained for previous installation");
          continue;
        }
        // Stays "pending" when the body cannot be signed or a stop came in between, so the row is
        // put back for a later try although nothing was sent.
        std::string outcome = "pending";
        const auto signature = signAttributionBody(developerKey, claimed->body);
        if (signature && !stop.stop_requested()) {
          const auto result = send({attributionInAppPath(appId), claimed->body, *signature});
          switch (classifyAttributionResult(result)) {
            case AttributionResultClass::accepted:
              outcome = "accepted";
              break;
            case AttributionResultClass::retryable:
              outcome = "pending";
              break;
            case AttributionResultClass::rejected:
              outcome = "rejected";
              break;
            case AttributionResultClass::unknown:
              outcome = "unknown";
              break;
          }
        }
        std::lock_guard guard(lock);
        // The time is handed over with every outcome. A row claimed with 2 attempts, for example,
        // gets a time 120 seconds from now.
        const std::int64_t next = platform::systemTimeMs() + retryDelayMs(claimed->attempts);
        bool written = false;
        // Caught here and not by the outer handler, because the request has already gone out: the
        // failed write gets its own diagnostic, and the outcome is still logged below.
        try {
          written = openStore().updateRegistrationState(claimed->userId, outcome, next);
        } catch (...) {
          writeRecordingDiagnostic("stage=attribution_acknowledgement_failed reason=",
                                   platform::currentExceptionReason());
          written = false;
        }
        if (!written) writeRecordingDiagnostic("appsflyer registration acknowledgement persistence failed");
        if (outcome == "unknown" || outcome == "rejected") {
          writeRecordingDiagnostic("appsflyer registration state=", outcome);
        }
      } catch (...) {
        writeRecordingDiagnostic("appsflyer registration delivery interrupted; claimed event retained");
      }
    }
  }

  // The worker's body. An exception that gets this far ends it for the rest of the run, as start()
  // does not create a second one.
  void runWorker(const std::stop_token& stop) {
    try {
      reconcile(stop);
      std::unique_lock guard(lock);
      while (!stop.stop_requested()) {
        // Taken before delivering. A registration stored during delivery raises the counter, so
        // the wait below ends at once and another pass picks it up.
        const std::uint64_t seen = wakeCounter;
        guard.unlock();
        deliverRegistrations(stop);
        guard.lock();
        const auto deadline = platform::steadyNow() + kWorkerWait;
        while (!stop.stop_requested() && wakeCounter == seen && platform::steadyNow() < deadline) {
          // On the real clock one wait covers the whole time left, so an idle worker sleeps until
          // a registration wakes it or its pass is due.
          wakeSignal.wait_for(guard, stop, platform::waitSliceUntil(deadline), [&] { return wakeCounter != seen; });
        }
        // Any wake leads here, not just the end of the wait; the step checks its own back-off
        // time, so coming early sends nothing. It locks for itself, hence the unlock around it.
        if (retryDue && !stop.stop_requested()) {
          guard.unlock();
          reconcile(stop);
          guard.lock();
        }
      }
    } catch (...) {
      writeRecordingDiagnostic("appsflyer worker stopped unexpectedly");
    }
  }
};

AppsFlyerAttributionService::AppsFlyerAttributionService(InstallAttributionConfiguration configuration,
                                                         AttributionServiceOptions options)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.developerKey = std::move(configuration.devKey);
  s.appId = std::move(configuration.appId);
  s.endpoint = parseAttributionEndpoint(configuration.eventHost);
  s.options = std::move(options);
  s.activationState =
      s.options.activationStateReader ? s.options.activationStateReader : std::make_shared<ActivationStateReader>();
  // Checked before the id is used, because it becomes part of the registry key's path below.
  const bool validAppId = isValidAttributionAppId(s.appId);
  // Without a host there is nowhere to send: the client stays off, eligibility still works.
  s.configured = !s.developerKey.empty() && validAppId && (s.endpoint.has_value() || s.options.sender);
  // Leaves registry, activation path and database path empty, so the methods that need the
  // registry give their negative answer.
  if (!validAppId) return;
  const std::string key = !s.options.registryKey.empty() ? s.options.registryKey
                                                         : "Software\\MurmurQuill\\Attribution\\AppsFlyer\\" + s.appId;
  s.registry.emplace(s.options.hive ? *s.options.hive : platform::registry::currentUserHive(), key);
  if (!s.options.activationStatePath.empty()) {
    s.activationStatePath = s.options.activationStatePath;
  } else {
    std::filesystem::path start = s.options.searchStart;
    // An explicit state path wins, then an explicit starting folder, and only then the running
    // program's own path.
    if (start.empty()) {
      try {
        start = platform::process::currentExecutablePath();
      } catch (...) {
        // Without the program's own path no activation state is looked for, and none is read.
        start.clear();
      }
    }
    if (!start.empty()) s.activationStatePath = findActivationStatePath(start);
  }
  s.databasePath = s.options.databasePath;
}

AppsFlyerAttributionService::~AppsFlyerAttributionService() {
  // The worker is joined first, so it can neither notify observers nor touch `impl_` while these
  // are torn down.
  stop();
  impl_->readyObservers.close();
}

void AppsFlyerAttributionService::start() {
  std::lock_guard guard(impl_->lock);
  if (!impl_->configured || impl_->started) return;
  // Set before the thread is created, so a failed start is not tried again. The lock is still held
  // here, so the new worker waits in its first step until start() has returned.
  impl_->started = true;
  try {
    Impl* impl = impl_.get();
    if (platform::threadStartRefused(platform::ThreadRole::worker)) platform::throwThreadStartRefused();
    impl_->worker = std::jthread([impl](std::stop_token stop) { impl->runWorker(stop); });
  } catch (...) {
    // No worker for the rest of the run; nothing is sent.
    writeRecordingDiagnostic("stage=attribution_worker_start_failed dropped=attribution_sends");
  }
}

void AppsFlyerAttributionService::stop() {
  std::jthread worker;
  {
    std::lock_guard guard(impl_->lock);
    // Moved out under the lock but joined without it: the worker needs the lock to finish, and
    // joining while holding it would deadlock. A second call finds no joinable thread and returns.
    worker = std::move(impl_->worker);
  }
  if (!worker.joinable()) return;
  // Also ends the worker's wait, which watches the stop token, so stopping does not take up to 30
  // seconds.
  worker.request_stop();
  worker.join();
}

// Checks the fact, builds its complete body and stores it for the worker; true does not mean that
// it was sent. A service that is not configured also answers true, and stores nothing.
bool AppsFlyerAttributionService::recordRegistration(const RegistrationFact& fact) {
  Impl& s = *impl_;
  if (!s.configured) return true;
  const std::int64_t now = platform::systemTimeMs();
  // The time may lie up to one minute ahead of this machine's clock: now + 60000 is accepted, now
  // + 60001 is refused.
  if (!isRegistrationAccount(fact.account) || (fact.authMethod != "email" && fact.authMethod != "google") ||
      fact.occurredAtMs <= 0 || fact.occurredAtMs - 60000 > now) {
    return false;
  }
  try {
    std::lock_guard guard(s.lock);
    // May create the device id, so a registration can be recorded before the installation step has
    // ever succeeded.
    const auto deviceId = s.obtainDeviceId();
    if (!deviceId) return false;
    const std::string requestId = s.newUuid();
    const std::string os = s.osVersion();
    if (!isValidDeviceId(requestId) || !isValidVersionText(os, 12) || !isValidVersionText(applicationVersion(), 24) ||
        !isValidDeviceId(*deviceId)) {
      return false;
    }
    const std::string body =
        buildRegistrationBody(requestId, os, *deviceId, fact.account, fact.authMethod, fact.occurredAtMs);
    if (!s.openStore().insertRegistration(fact.account, body, fact.beta)) return false;
    s.wakeWorkerLocked();
    return true;
  } catch (...) {
    writeRecordingDiagnostic("appsflyer registration persistence failed");
    return false;
  }
}

bool AppsFlyerAttributionService::isEnabled() const { return impl_->configured; }

bool AppsFlyerAttributionService::isReady() const {
  if (!impl_->configured) return false;
  try {
    std::lock_guard guard(impl_->lock);
    return impl_->registry && impl_->registry->readDword("Initialized").is(1);
  } catch (...) {
    // An unreadable registry counts as not ready: nothing is sent before the state is known.
    return false;
  }
}

ObserverConnection AppsFlyerAttributionService::addReadyObserver(
    std::weak_ptr<IGrowthTransportReadyObserver> observer) {
  return impl_->readyObservers.add(observer);
}

// Builds the body to be stored and later handed to deliverGrowthEvent(); nothing is sent here.
// Exceptions are not caught, so they reach the caller.
std::optional<std::string> AppsFlyerAttributionService::encodeGrowthEvent(const GrowthEvent& event) {
  if (!impl_->configured || !isMilestoneName(event.name) || !isValidDeviceId(event.installationId) ||
      event.account.empty() || event.account.size() > 64) {
    return std::nullopt;
  }
  // The milestone's ordered property set, written with ascending member names like every body.
  const Json custom = Json::parse(growthEventProperties(event).dump());
  // Measured on the serialized text in bytes: 2048 still passes, 2049 is refused, never shortened.
  if (custom.dump().size() > kCustomParametersLimit) return std::nullopt;
  Json body = Json::parse(buildAttributionBody(event.eventId, impl_->osVersion(), event.installationId));
  // Replaces the running program's version with the one the event happened under, which may be
  // older.
  body["app_version"] = event.appVersion;
  body["customer_user_id"] = event.account;
  body["event_name"] = event.name;
  body["event_parameters"] = Json::object();
  body["event_custom_parameters"] = custom;
  return body.dump();
}

// Sends one encoded event on the caller's thread. The outcome tells the caller what to do with its
// copy: "deferred" and "retry" are given when it is not yet accepted but may be tried again,
// "installationChanged" when it belongs to another device id.
GrowthDeliveryOutcome AppsFlyerAttributionService::deliverGrowthEvent(const std::string& body) {
  Impl& s = *impl_;
  if (!s.configured) return GrowthDeliveryOutcome::deferred;
  try {
    const std::optional<Json> bodyDevice = bodyDeviceId(body);
    if (!bodyDevice) {
      // The line a failed read of the body always wrote.
      writeRecordingDiagnostic("stage=attribution_delivery_failed kept=event reason=std_exception");
      return GrowthDeliveryOutcome::unknown;
    }
    {
      std::lock_guard guard(s.lock);
      if (!s.registry) return GrowthDeliveryOutcome::installationChanged;
      const RegistryValues state = s.registry->read({"DeviceId", "Initialized"});
      const RegistryText stored = state.text("DeviceId");
      // Comes before the "Initialized" check, so an event from another installation is reported as
      // such and not deferred again and again.
      if (stored.status != RegistryReadStatus::present || *bodyDevice != Json(stored.value)) {
        return GrowthDeliveryOutcome::installationChanged;
      }
      if (!state.dword("Initialized").is(1)) return GrowthDeliveryOutcome::deferred;
    }
    const auto signature = signAttributionBody(s.developerKey, body);
    if (!signature) return GrowthDeliveryOutcome::retry;
    // The text is sent exactly as received, because the signature was made over these same bytes.
    switch (classifyAttributionResult(s.send({attributionInAppPath(s.appId), body, *signature}))) {
      case AttributionResultClass::accepted:
        return GrowthDeliveryOutcome::accepted;
      case AttributionResultClass::retryable:
        return GrowthDeliveryOutcome::retry;
      case AttributionResultClass::rejected:
        return GrowthDeliveryOutcome::rejected;
      case AttributionResultClass::unknown:
        break;
    }
    return GrowthDeliveryOutcome::unknown;
  } catch (...) {
    writeRecordingDiagnostic("stage=attribution_delivery_failed kept=event reason=", platform::currentExceptionKind());
    // The exception may have come after the request left, so the result is unknown and not a
    // retry, which could count the event twice.
    return GrowthDeliveryOutcome::unknown;
  }
}

// Turns the stored code into an answer, deciding and storing it on the first call. 0 is an
// upgrade, 1 a fresh installation, 2 an enrolled one, and everything else is unknown.
std::optional<GrowthEligibility> AppsFlyerAttributionService::classifyGrowthEligibility() {
  Impl& s = *impl_;
  try {
    std::lock_guard guard(s.lock);
    if (!s.registry) return std::nullopt;
    const RegistryValues state = s.registry->read({"DeviceId", "Initialized", "GrowthEligibilityV1"});
    const auto deviceId = s.obtainDeviceId(state);
    if (!deviceId) return std::nullopt;
    // Stands when the activation state gives no answer, and is then stored too, so a file that
    // becomes readable later does not change the verdict. If the stored value itself cannot be
    // read, 3 is answered but nothing is written.
    std::uint32_t code = 3;
    const RegistryDword stored = state.dword("GrowthEligibilityV1");
    if (stored.status == RegistryReadStatus::present) {
      code = stored.value;
    } else if (stored.status == RegistryReadStatus::missing) {
      if (s.activationStatePath) {
        if (const auto existing = s.activationState->readExistingInstall(*s.activationStatePath))
          code = *existing ? 0 : 1;
      }
      // An answer that could not be stored is not given out, as the next call might decide
      // otherwise.
      if (!s.registry->writeDword("GrowthEligibilityV1", code)) {
        return GrowthEligibility{*deviceId, false, false, "eligibility_write_failed"};
      }
    }
    switch (code) {
      case 0:
        return GrowthEligibility{*deviceId, false, false, "pre_counter_upgrade"};
      case 1:
        return GrowthEligibility{*deviceId, true, false, "fresh_capable_install"};
      case 2:
        return GrowthEligibility{*deviceId, true, true, "enrolled"};
      default:
        return GrowthEligibility{*deviceId, false, false, "unknown"};
    }
  } catch (...) {
    writeRecordingDiagnostic("stage=attribution_eligibility_read_failed reason=", platform::currentExceptionReason());
    return std::nullopt;
  }
}

// Moves a fresh installation from 1 to 2. For 0 and 2 there is nothing to do and it succeeds, so
// repeating the call is harmless; a missing, unreadable or unknown code fails.
bool AppsFlyerAttributionService::commitGrowthEnrollment() {
  Impl& s = *impl_;
  try {
    std::lock_guard guard(s.lock);
    if (!s.registry) return false;
    const RegistryDword stored = s.registry->readDword("GrowthEligibilityV1");
    if (stored.is(0) || stored.is(2)) return true;
    if (stored.is(1)) return s.registry->writeDword("GrowthEligibilityV1", 2);
    return false;
  } catch (...) {
    writeRecordingDiagnostic("stage=attribution_eligibility_write_failed reason=", platform::currentExceptionReason());
    return false;
  }
}

// Gets the time of a registration back out of the stored body. An account without a row gives
// nullopt silently; a body that cannot be read gives nullopt with a diagnostic.
std::optional<std::int64_t> AppsFlyerAttributionService::readRegistrationRecord(const std::string& account) {
  Impl& s = *impl_;
  try {
    std::optional<std::string> body;
    {
      std::lock_guard guard(s.lock);
      body = s.openStore().readRegistrationBody(account);
    }
    if (!body) return std::nullopt;
    const Json parsed = Json::parse(*body);
    const Json& occurred = parsed.at("event_custom_parameters").at("occurred_at_ms");
    if (occurred.is_number_integer()) return occurred.get<std::int64_t>();
    // JSON may hold the number in floating form; 1700000000000.0 gives 1700000000000, and a
    // fraction is cut off.
    if (occurred.is_number_float()) return static_cast<std::int64_t>(occurred.get<double>());
    // Lands in the handler just below, so a value of the wrong type ends like any other unreadable
    // body.
    throw std::runtime_error("occurred_at_ms");
  } catch (...) {
    writeRecordingDiagnostic("growth registration baseline unavailable");
    return std::nullopt;
  }
}

void AppsFlyerAttributionService::classifyRegistrationAccount(const std::string& account, bool beta) {
  Impl& s = *impl_;
  if (!s.configured) return;
  try {
    std::lock_guard guard(s.lock);
    if (s.openStore().classifyAwaitingRegistration(account, beta)) {
      // Without the wake, a registration released by this classification could wait for the rest
      // of the worker's 30 seconds.
      s.wakeWorkerLocked();
    } else {
      writeRecordingDiagnostic("appsflyer registration account classification failed");
    }
  } catch (...) {
    writeRecordingDiagnostic("appsflyer registration account classification failed");
  }
}

bool AppsFlyerAttributionService::reconcileInstallation() {
  try {
    // Runs the step on the caller's thread. A default token can never ask for a stop, so the step
    // goes through to its end.
    return impl_->reconcile(std::stop_token());
  } catch (...) {
    writeRecordingDiagnostic("appsflyer worker stopped unexpectedly");
    return false;
  }
}

void AppsFlyerAttributionService::deliverPendingRegistrations() {
  try {
    // One full delivery pass on the caller's thread, which returns when no row is due or the
    // installation is not yet initialized.
    impl_->deliverRegistrations(std::stop_token());
  } catch (...) {
    writeRecordingDiagnostic("appsflyer worker stopped unexpectedly");
  }
}

}  // namespace murmurquill
