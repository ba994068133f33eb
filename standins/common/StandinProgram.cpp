#include "standins/common/StandinProgram.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string_view>

#include "standins/common/LoopbackHttpServer.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::standins {
namespace {

void writeAtomically(const std::filesystem::path& target, const std::string& content) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) throw std::runtime_error("Stand-in cannot write " + temporary.string());
  }
  std::error_code ec;
  std::filesystem::rename(temporary, target, ec);
  if (ec) throw std::runtime_error("Stand-in cannot publish " + target.string() + ": " + ec.message());
}

sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

std::vector<std::string> standinTlsHostNames() {
  return {"127.0.0.1",
          "localhost",
          "api.murmurquill.com",
          "api.test.murmurquill.com",
          "clerk.murmurquill.com",
          "clerk.test.murmurquill.com"};
}

std::optional<StandinArguments> parseStandinArguments(int argc, char** argv) {
  StandinArguments arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--state-dir" && i + 1 < argc) {
      arguments.stateDir = argv[++i];
    } else {
      arguments.rest.emplace_back(arg);
    }
  }
  if (arguments.stateDir.empty()) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "standin") << " --state-dir <folder>\n";
    return std::nullopt;
  }
  return arguments;
}

void publishStandin(const std::filesystem::path& stateDir, const LoopbackHttpServer& server,
                    const TestCertificateAuthority* authority) {
  publishStandin(stateDir, server.port(), authority);
}

void publishStandin(const std::filesystem::path& stateDir, std::uint16_t port,
                    const TestCertificateAuthority* authority) {
  std::error_code ec;
  std::filesystem::create_directories(stateDir, ec);
  if (ec) throw std::runtime_error("Stand-in cannot create " + stateDir.string() + ": " + ec.message());
  if (authority) writeAtomically(stateDir / "ca.pem", authority->certificatePem());
  writeAtomically(stateDir / "port", std::to_string(port));
}

void blockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForTermination() {
  sigset_t set = terminationSignals();
  int received = 0;
  while (sigwait(&set, &received) != 0) {
  }
}

}  // namespace murmurquill::standins
