// Serves the analytics batch stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_analytics_standin --state-dir <folder> [--tls] [--api-key <key>]
// With --tls it answers https (the client speaks nothing else) and writes the test authority's
// certificate to "ca.pem" in the state folder.

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(argc, argv);
  if (!arguments) return 2;
  bool tls = false;
  std::string apiKey;
  for (std::size_t i = 0; i < arguments->rest.size(); ++i) {
    const std::string& option = arguments->rest[i];
    if (option == "--tls") {
      tls = true;
    } else if (option == "--api-key" && i + 1 < arguments->rest.size()) {
      apiKey = arguments->rest[++i];
    } else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  try {
    LoopbackHttpServer::Options options;
    const std::unique_ptr<TestCertificateAuthority> authority = makeStandinTls(tls, options);
    AnalyticsServiceStandin standin(options);
    if (!apiKey.empty()) standin.acceptApiKey(apiKey);
    publishStandin(arguments->stateDir, standin.server(), authority.get());
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "analytics stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
