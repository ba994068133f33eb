// Serves the analytics batch stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_analytics_standin --state-dir <folder> [--tls] [--api-key <key>] [--events-log <file>]
// With --tls it answers https (the client speaks nothing else) and writes the test authority's
// certificate to "ca.pem" in the state folder. With --events-log it writes the names of the events
// it received, one a line (with the failure code of those that carry one), to that file when it stops;
// with --events-json it writes each received event whole, one JSON object a line.

#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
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
      "usage: mq_analytics_standin --state-dir <folder> [--tls] [--api-key <key>] [--events-log <file>]\n"
      "                            [--events-json <file>]\n",
      {{"--tls"}, {"--api-key", true}, {"--events-log", true}, {"--events-json", true}});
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
      // The name, and the failure code of an event that carries one.
      for (const auto& batch : standin.batches()) {
        if (batch.status < 200 || batch.status > 299) continue;
        const auto body = nlohmann::json::parse(batch.body, nullptr, false);
        if (!body.is_object() || !body.contains("batch") || !body["batch"].is_array()) continue;
        for (const auto& event : body["batch"]) {
          out << event.value("event", std::string("?"));
          const auto properties = event.value("properties", nlohmann::json::object());
          if (properties.is_object() && properties.contains("error_code") && properties["error_code"].is_string() &&
              properties["error_code"] != "none") {
            out << " (" << properties["error_code"].get<std::string>() << ")";
          }
          out << "\n";
        }
      }
    }
    if (const auto log = arguments.value("--events-json")) {
      std::ofstream out(*log, std::ios::trunc);
      for (const auto& batch : standin.batches()) {
        if (batch.status < 200 || batch.status > 299) continue;
        const auto body = nlohmann::json::parse(batch.body, nullptr, false);
        if (!body.is_object() || !body.contains("batch") || !body["batch"].is_array()) continue;
        for (const auto& event : body["batch"]) out << event.dump() << "\n";
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "analytics stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
