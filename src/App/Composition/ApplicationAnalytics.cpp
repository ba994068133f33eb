#include "App/Composition/ApplicationAnalytics.h"

#include <mutex>

#include "Services/Analytics/Client/PostHogMetrics.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Backend/PrivacySettings.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Growth/Attribution/AppsFlyerAttributionService.h"
#include "Services/Growth/Store/GrowthEventService.h"
#include "platform/core/ExceptionReason.h"

namespace murmurquill {

// Where the analytics client asks for the account's privacy mode, from any thread. The lock keeps
// the source alive during a read; the source answers from memory.
struct PrivacyCell {
  std::mutex mutex;
  IPrivacySettingsService* source = nullptr;

  std::optional<bool> privacyMode() {
    std::lock_guard lock(mutex);
    if (source == nullptr) return std::nullopt;
    const auto snapshot = source->privacySettings();
    if (!snapshot.settings) return std::nullopt;
    return snapshot.settings->privacyModeEnabled;
  }
};

struct ApplicationAnalytics::Impl {
  std::shared_ptr<PrivacyCell> privacy = std::make_shared<PrivacyCell>();
  std::shared_ptr<IMetrics> metrics;
  std::shared_ptr<PostHogMetrics> client;
  DisabledPairTransport disabledPairTransport;
  bool existingApplicationData = true;
  std::string environment;
  std::unique_ptr<AppsFlyerAttributionService> attribution;
  std::unique_ptr<GrowthEventService> growth;

  void makeGrowth(const ApplicationAnalyticsSettings& settings) {
    const std::filesystem::path folder = settings.dataDirectory / "Preferences" / "Attribution";
    const std::string appId = settings.attributionAppId.empty() ? "murmurquill-windows" : settings.attributionAppId;
    if (settings.enabled) {
      try {
        AttributionServiceOptions options;
        options.databasePath = folder / (appId + ".sqlite3");
        attribution = std::make_unique<AppsFlyerAttributionService>(
            InstallAttributionConfiguration{settings.attributionDeveloperKey, appId, settings.attributionEventHost},
            std::move(options));
      } catch (...) {
        writeRecordingDiagnostic("stage=attribution_service_unavailable reason=", platform::currentExceptionReason());
        attribution.reset();
      }
    }
    if (environment == "production") {
      if (!attribution) return;
      try {
        const auto decision = attribution->classifyGrowthEligibility();
        if (!decision) return;
        growth = std::make_unique<GrowthEventService>(folder / "growth.sqlite3", decision->deviceId, decision->eligible,
                                                      client.get(), attribution.get(), decision->enrolled,
                                                      decision->reason, settings.authentication);
        if (decision->eligible && !attribution->commitGrowthEnrollment() && !growth->markEnrollmentWriteFailed()) {
          growth.reset();
        }
      } catch (...) {
        growth.reset();
        writeRecordingDiagnostic("growth initialization unavailable");
      }
    } else if (client && client->isEnabled()) {
      try {
        growth = GrowthEventService::createRegistrationOnly(
            folder / ("posthog-registration-" + environment + ".sqlite3"), environment, client.get());
      } catch (...) {
        growth.reset();
        writeRecordingDiagnostic("PostHog registration initialization unavailable");
      }
    }
  }
};

ApplicationAnalytics::ApplicationAnalytics(const ApplicationAnalyticsSettings& settings,
                                           std::shared_ptr<IMetrics> given)
    : impl_(std::make_unique<Impl>()) {
  impl_->existingApplicationData = settings.existingApplicationData;
  impl_->environment = settings.serviceEnvironment;
  if (given) {
    impl_->metrics = std::move(given);
    return;
  }
  if (settings.enabled) {
    try {
      PostHogMetricsConfiguration configuration{settings.projectKey,
                                                settings.host,
                                                settings.serviceEnvironment == "production" ? "prod" : "dev",
                                                settings.serviceEnvironment,
                                                true,
                                                settings.attributionAppId,
                                                settings.sourcePageCollapseDomains};
      PostHogMetricsOptions options;
      options.outboxPath = settings.outboxPath;
      options.privacyMode = [cell = impl_->privacy] { return cell->privacyMode(); };
      impl_->client = std::make_shared<PostHogMetrics>(std::move(configuration), std::move(options));
      impl_->client->noteFirstLaunchCandidate(settings.existingApplicationData);
      impl_->metrics = impl_->client;
    } catch (...) {
      writeRecordingDiagnostic("stage=analytics_client_unavailable reason=", platform::currentExceptionReason());
      impl_->client.reset();
    }
  }
  if (!impl_->metrics) impl_->metrics = std::make_shared<NullMetrics>();
  impl_->makeGrowth(settings);
}

ApplicationAnalytics::~ApplicationAnalytics() {
  releaseGrowth();
  release();
}

const std::shared_ptr<IMetrics>& ApplicationAnalytics::metrics() const { return impl_->metrics; }

bool ApplicationAnalytics::isClient() const { return impl_->client != nullptr; }

bool ApplicationAnalytics::isSending() const { return impl_->client && impl_->client->isEnabled(); }

IGrowthEventTransport* ApplicationAnalytics::growthTransport() const { return impl_->client.get(); }

IPairEventTransport& ApplicationAnalytics::pairEventTransport() const {
  if (impl_->client) return *impl_->client;
  return impl_->disabledPairTransport;
}

void ApplicationAnalytics::recordAppLaunch() {
  if (impl_->client) impl_->client->recordAppLaunch(impl_->existingApplicationData);
}

IGrowthEventSink* ApplicationAnalytics::growthSink() const { return impl_->growth.get(); }
bool ApplicationAnalytics::hasGrowthStore() const { return impl_->growth != nullptr; }
bool ApplicationAnalytics::hasAttribution() const { return impl_->attribution != nullptr; }

void ApplicationAnalytics::startBackground() {
  if (impl_->attribution) impl_->attribution->start();
  if (impl_->growth) {
    try {
      impl_->growth->start();
    } catch (...) {
      writeRecordingDiagnostic("growth worker unavailable");
    }
  }
  recordAppLaunch();
}

void ApplicationAnalytics::accountRuntimeStarted(const std::string& account, std::optional<bool> beta) {
  std::optional<std::int64_t> registeredAt;
  if (impl_->attribution) {
    if (beta) impl_->attribution->classifyRegistrationAccount(account, *beta);
    registeredAt = impl_->attribution->readRegistrationRecord(account);
  }
  if (impl_->growth) {
    impl_->growth->recordAccount(account, impl_->environment, registeredAt);
    if (beta) impl_->growth->releaseAwaitingAccount(account, *beta);
  }
}

bool ApplicationAnalytics::recordRegistration(const RegistrationFact& fact) {
  const bool attributed = !impl_->attribution || impl_->attribution->recordRegistration(fact);
  // Without a growth store only a sending analytics client misses the sign-up.
  const bool grown = impl_->growth ? impl_->growth->recordRegistration(fact) : !isSending();
  return attributed && grown;
}

void ApplicationAnalytics::setPrivacySource(IPrivacySettingsService* source) {
  std::lock_guard lock(impl_->privacy->mutex);
  impl_->privacy->source = source;
}

void ApplicationAnalytics::releaseGrowth() {
  impl_->growth.reset();
  if (impl_->attribution) {
    impl_->attribution->stop();
    impl_->attribution.reset();
  }
}

void ApplicationAnalytics::release() {
  if (!impl_->metrics) return;
  impl_->client.reset();
  // The client's destruction waits up to 2 s for its queue to be delivered. When this is its last
  // holder, that is the wait: a wait of our own before it would only wait again for the same
  // undelivered events, and offline the two took 4 s of the 5 s an orderly stop may take.
  if (impl_->metrics.use_count() > 1) impl_->metrics->flushAndWait(2000);
  impl_->metrics.reset();
}

}  // namespace murmurquill
