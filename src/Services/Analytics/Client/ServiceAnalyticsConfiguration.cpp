/*
 * Copies values by position, so their order in the braces must follow the fields of the target
 * type.
 */
#include "Services/Analytics/Client/ServiceAnalyticsConfiguration.h"

#include "Services/Foundation/Configuration/ConfigurationProvider.h"

namespace murmurquill {

PostHogMetricsConfiguration analyticsConfigurationFor(const ServiceConfiguration& configuration) {
  // The match is exact and case-sensitive: "Production" and an empty environment both give "dev".
  return PostHogMetricsConfiguration{configuration.analyticsProjectKey,
                                     configuration.analyticsHost,
                                     configuration.serviceEnvironment == "production" ? "prod" : "dev",
                                     "",
                                     true,
                                     configuration.installAttribution.appId};
}

}  // namespace murmurquill
