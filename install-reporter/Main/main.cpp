// The install reporter: the full setup runs it once per report with seven arguments; it sends one
// installation event through the per-user analytics outbox and answers only with its exit code
// (0: accepted and handed to the analytics client; 1: anything else). It shows nothing and keeps
// nothing of its own; a refused command line gets one line on standard error, for the person who
// runs it by hand, and touches no file, registry value or network.

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Services/Analytics/Client/AnalyticsIdentity.h"
#include "Services/Analytics/Client/PostHogMetrics.h"
#include "Services/Analytics/Client/ServiceAnalyticsConfiguration.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "install-reporter/Core/InstallReporter.h"
#include "platform/http/HttpClient.h"
#include "platform/registry/Registry.h"

using namespace murmurquill;
using namespace murmurquill::install_reporter;

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> items(argv + 1, argv + argc);
    if (items.size() == 1 && items[0] == "--help") {
      std::cout << installReporterUsage();
      return 0;
    }
    std::string why;
    const auto arguments = parseInstallerReportArguments(items, &why);
    if (!arguments) {
      std::cerr << "murmurquill-install-reporter: " << why << " (see --help)\n";
      return 1;
    }
    (void)platform::http::applyNetworkOverridesFromEnvironment();
    const auto configuration = DefaultConfigurationProvider().configuration();
    PostHogMetricsConfiguration analytics = analyticsConfigurationFor(configuration);
    const std::string environment = configuration.serviceEnvironment;
    {
      // The client's destructor gives the stored event up to 2000 ms to be delivered; what is
      // left stays in the outbox for the next program of ours that runs.
      auto metrics = std::make_unique<PostHogMetrics>(std::move(analytics), PostHogMetricsOptions{});
      auto hive = platform::registry::currentUserHive();
      reportInstallerEvent(
          *arguments, environment, [&hive] { return loadAnalyticsDistinctId(hive); },
          [&metrics](MetricEvent event, const std::string& id) { metrics->trackViaOutbox(std::move(event), id); });
    }
    return 0;
  } catch (...) {
    // The exit code is the reporter's only report: the installer that started it reads the failure there.
    return 1;
  }
}
