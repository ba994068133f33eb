#include "standins/common/StandinProgram.h"

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "standins/common/LoopbackHttpServer.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::standins {
namespace {

// Writes beside the target, for example "port.tmp" for "port", so the rename stays within one file
// system and replaces an older file in a single step.
void writeAtomically(const std::filesystem::path& target, const std::string& content) {
  std::filesystem::path temporary = target;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing before the check flushes the buffer, so a write that fails only at that point, as on
    // a full disk, still throws and the target stays untouched.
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

// Order matters at the front: `issue` takes the first name as the certificate's common name.
std::vector<std::string> standinTlsHostNames() {
  return {"127.0.0.1",
          "localhost",
          "api.murmurquill.com",
          "api.test.murmurquill.com",
          "clerk.murmurquill.com",
          "clerk.test.murmurquill.com",
          "downloads.murmurquill.com"};
}

platform::ProgramArguments parseStandinArguments(int argc, char** argv, std::string_view program,
                                                 std::string_view usage,
                                                 std::initializer_list<platform::ProgramOption> options) {
  std::vector<platform::ProgramOption> all{{"--state-dir", true, true}};
  all.insert(all.end(), options.begin(), options.end());
  return platform::parseProgramArguments(argc, argv, {.program = program, .usage = usage, .options = all});
}

void publishStandin(const std::filesystem::path& stateDir, const LoopbackHttpServer& server,
                    const TestCertificateAuthority* authority) {
  publishStandin(stateDir, server.port(), authority);
}

void publishStandin(const std::filesystem::path& stateDir, std::uint16_t port,
                    const TestCertificateAuthority* authority) {
  std::error_code ec;
  // A folder that already exists is not an error, so a state folder can be used again.
  std::filesystem::create_directories(stateDir, ec);
  if (ec) throw std::runtime_error("Stand-in cannot create " + stateDir.string() + ": " + ec.message());
  if (authority) writeAtomically(stateDir / "ca.pem", authority->certificatePem());
  // Comes after the certificate, so a client that waits for "port" finds "ca.pem" already in
  // place.
  writeAtomically(stateDir / "port", std::to_string(port));
}

void blockTerminationSignals() {
  sigset_t set = terminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForTermination() {
  sigset_t set = terminationSignals();
  int received = 0;
  // A signal that arrived after blocking but before this call stays pending and is taken at once.
  // A nonzero result is an error number, not a signal, so the wait is repeated.
  while (sigwait(&set, &received) != 0) {
  }
}

}  // namespace murmurquill::standins
