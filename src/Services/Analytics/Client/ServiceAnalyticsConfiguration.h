#pragma once
// The analytics client's configuration for the programs beside the application (the launcher,
// the online installer, the install reporter): the service configuration's project, host and
// attribution application, the environment as the events name it ("prod" or "dev"), always
// enabled. The application builds its own from its settings, with its outbox and privacy mode.

#include "Services/Analytics/Client/PostHogMetrics.h"

namespace murmurquill {

struct ServiceConfiguration;

PostHogMetricsConfiguration analyticsConfigurationFor(const ServiceConfiguration& configuration);

}  // namespace murmurquill
