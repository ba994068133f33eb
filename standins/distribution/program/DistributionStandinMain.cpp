// Serves the distribution stand-in on loopback until SIGINT or SIGTERM: the given file as the
// full setup, with ranges and a strong entity tag.
// Usage: mq_distribution_standin --state-dir <folder> --file <full setup> [--tls]
// With --tls it answers https and writes the test authority's certificate to "ca.pem" in the
// state folder.

#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/distribution/DistributionStandin.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments =
      parseStandinArguments(argc, argv, "mq_distribution_standin",
                            "usage: mq_distribution_standin --state-dir <folder> --file <full setup> [--tls]\n",
                            {{"--tls"}, {"--file", true}});
  if (arguments.exitCode) return *arguments.exitCode;
  const auto file = arguments.value("--file");
  if (!file) {
    std::cerr << "mq_distribution_standin: --file <full setup> is required\n";
    return 2;
  }
  try {
    std::ifstream in(*file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + *file);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoopbackHttpServer::Options options;
    const std::unique_ptr<TestCertificateAuthority> authority = makeStandinTls(arguments.has("--tls"), options);
    DistributionStandin standin(std::move(bytes), options);
    publishStandin(*arguments.value("--state-dir"), standin.server(), authority.get());
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "distribution stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
