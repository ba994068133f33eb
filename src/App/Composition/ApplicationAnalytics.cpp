#include "App/Composition/ApplicationAnalytics.h"

#include "Services/Analytics/Client/PostHogMetrics.h"
#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill {

struct ApplicationAnalytics::Impl {
  std::shared_ptr<IMetrics> metrics;
  std::shared_ptr<PostHogMetrics> client;
  bool existingApplicationData = true;
};

ApplicationAnalytics::ApplicationAnalytics(const ApplicationAnalyticsSettings& settings,
                                           std::shared_ptr<IMetrics> given)
    : impl_(std::make_unique<Impl>()) {
  impl_->existingApplicationData = settings.existingApplicationData;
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
                                                settings.attributionAppId};
      PostHogMetricsOptions options;
      options.outboxPath = settings.outboxPath;
      impl_->client = std::make_shared<PostHogMetrics>(std::move(configuration), std::move(options));
      impl_->client->noteFirstLaunchCandidate(settings.existingApplicationData);
      impl_->metrics = impl_->client;
    } catch (...) {
      impl_->client.reset();
    }
  }
  if (!impl_->metrics) impl_->metrics = std::make_shared<NullMetrics>();
}

ApplicationAnalytics::~ApplicationAnalytics() { release(); }

const std::shared_ptr<IMetrics>& ApplicationAnalytics::metrics() const { return impl_->metrics; }

bool ApplicationAnalytics::isClient() const { return impl_->client != nullptr; }

bool ApplicationAnalytics::isSending() const { return impl_->client && impl_->client->isEnabled(); }

IGrowthEventTransport* ApplicationAnalytics::growthTransport() const { return impl_->client.get(); }

void ApplicationAnalytics::recordAppLaunch() {
  if (impl_->client) impl_->client->recordAppLaunch(impl_->existingApplicationData);
}

void ApplicationAnalytics::release() {
  if (!impl_->metrics) return;
  impl_->metrics->flushAndWait(2000);
  impl_->client.reset();
  impl_->metrics.reset();
}

}  // namespace murmurquill
