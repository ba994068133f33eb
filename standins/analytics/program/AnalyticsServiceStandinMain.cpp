// Serves the analytics batch stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_analytics_standin --state-dir <folder> [--api-key <key>]

#include <exception>
#include <iostream>
#include <string>

#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/common/StandinProgram.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(argc, argv);
  if (!arguments) return 2;
  try {
    AnalyticsServiceStandin standin;
    for (std::size_t i = 0; i < arguments->rest.size(); ++i) {
      const std::string& option = arguments->rest[i];
      if (option == "--api-key" && i + 1 < arguments->rest.size()) {
        standin.acceptApiKey(arguments->rest[++i]);
      } else {
        std::cerr << "unknown option " << option << "\n";
        return 2;
      }
    }
    publishStandin(arguments->stateDir, standin.server(), nullptr);
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "analytics stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
