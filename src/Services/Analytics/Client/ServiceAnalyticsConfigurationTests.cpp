/*
 * Runs the mapping on one filled service configuration per environment and checks the resulting
 * fields.
 */
#include "Services/Analytics/Client/ServiceAnalyticsConfiguration.h"

#include <gtest/gtest.h>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"

namespace murmurquill {
namespace {

// The key, host and application id stay the same across the cases, so only the environment decides
// what differs.
TEST(ServiceAnalyticsConfiguration, TakesTheProjectHostAndAttributionAndNamesTheEnvironment) {
  struct Case {
    const char* serviceEnvironment;
    const char* expected;
  };
  // Only the production service reports as "prod"; a test service or anything unexpected is
  // never counted with the real users.
  for (const Case c : {Case{"production", "prod"}, Case{"test", "dev"}, Case{"", "dev"}, Case{"Production", "dev"}}) {
    SCOPED_TRACE(c.serviceEnvironment);
    ServiceConfiguration service;
    service.serviceEnvironment = c.serviceEnvironment;
    service.analyticsProjectKey = "phc_project";
    service.analyticsHost = "https://events.example.test";
    service.installAttribution.appId = "attribution-app";
    const PostHogMetricsConfiguration analytics = analyticsConfigurationFor(service);
    EXPECT_EQ(analytics.projectKey, "phc_project");
    EXPECT_EQ(analytics.host, "https://events.example.test");
    EXPECT_EQ(analytics.environment, c.expected);
    // The environment reaches only the `environment` field; this separate field gets the literal
    // empty string.
    EXPECT_EQ(analytics.serviceEnvironment, "");
    EXPECT_TRUE(analytics.enabled);
    EXPECT_EQ(analytics.attributionAppId, "attribution-app");
    // The mapping passes no value for this field, so it must stay unset, which differs from an
    // empty collection.
    EXPECT_FALSE(analytics.sourcePageCollapseDomains.has_value());
  }
}

}  // namespace
}  // namespace murmurquill
