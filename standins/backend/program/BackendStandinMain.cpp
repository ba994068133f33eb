// Serves the backend REST stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_backend_standin --state-dir <folder> [--tls] [--token <accepted token>]... [--entry <json>]...
// With --tls it answers https for the loopback names and the production and test API hosts and
// writes the test authority's certificate to "ca.pem" in the state folder.

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "standins/backend/BackendRestStandin.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(argc, argv);
  if (!arguments) return 2;
  bool tls = false;
  std::vector<std::string> tokens;
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < arguments->rest.size(); ++i) {
    const std::string& flag = arguments->rest[i];
    if (flag == "--tls") {
      tls = true;
    } else if ((flag == "--token" || flag == "--entry") && i + 1 < arguments->rest.size()) {
      (flag == "--token" ? tokens : entries).push_back(arguments->rest[++i]);
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  try {
    BackendRestStandin::Options options;
    const std::unique_ptr<TestCertificateAuthority> authority = makeStandinTls(tls, options);
    BackendRestStandin standin(options);
    for (auto& token : tokens) standin.acceptToken(std::move(token));
    for (const auto& entry : entries) standin.putEntry(entry);
    publishStandin(arguments->stateDir, standin.server(), authority.get());
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "backend stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
