// Serves the analytics batch stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_analytics_standin --state-dir <folder> [--tls] [--api-key <key>] [--events-log <file>]
// With --tls it answers https (the client speaks nothing else) and writes the test authority's
// certificate to "ca.pem" in the state folder. With --events-log it writes the names of the events
// it received, one a line, to that file when it stops.

#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>

#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(
      argc, argv, "mq_analytics_standin",
      "usage: mq_analytics_standin --state-dir <folder> [--tls] [--api-key <key>] [--events-log <file>]\n",
      {{"--tls"}, {"--api-key", true}, {"--events-log", true}});
  if (arguments.exitCode) return *arguments.exitCode;
  const bool tls = arguments.has("--tls");
  const std::string apiKey = arguments.value("--api-key").value_or("");
  try {
    LoopbackHttpServer::Options options;
    const std::unique_ptr<TestCertificateAuthority> authority = makeStandinTls(tls, options);
    AnalyticsServiceStandin standin(options);
    if (!apiKey.empty()) standin.acceptApiKey(apiKey);
    publishStandin(*arguments.value("--state-dir"), standin.server(), authority.get());
    waitForTermination();
    if (const auto log = arguments.value("--events-log")) {
      std::ofstream out(*log, std::ios::trunc);
      for (const auto& name : standin.deliveredEventNames()) out << name << "\n";
    }
  } catch (const std::exception& error) {
    std::cerr << "analytics stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
