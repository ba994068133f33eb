#pragma once
// What every small stand-in program does around its server: tell the test driver or the run
// script where it listens and what to trust, then serve until asked to stop.
//
// A stand-in program is started as `<program> --state-dir <folder>` (other arguments are its
// own). Into that folder it writes "port" (the decimal port, written last and atomically, so a
// reader that sees it can connect) and, for TLS stand-ins, "ca.pem" (the certificate of the
// run-time test authority, for the client's MURMURQUILL_HTTP_EXTRA_CA).

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/ProgramArguments.h"

namespace murmurquill::standins {

class LoopbackHttpServer;
class TestCertificateAuthority;

// Reads a stand-in's command line: --state-dir <folder>, which every stand-in requires, and its
// own `options`, with --help answered and anything else refused as ProgramArguments.h describes.
// The caller returns `*exitCode` when it is set; otherwise value("--state-dir") is present.
platform::ProgramArguments parseStandinArguments(int argc, char** argv, std::string_view program,
                                                 std::string_view usage,
                                                 std::initializer_list<platform::ProgramOption> options);

// Writes "ca.pem" (when `authority` is given) and then "port" into `stateDir`. Throws
// std::runtime_error when a file cannot be written.
void publishStandin(const std::filesystem::path& stateDir, const LoopbackHttpServer& server,
                    const TestCertificateAuthority* authority);
// The same for a server of another kind (a WebSocket server) listening on `port`.
void publishStandin(const std::filesystem::path& stateDir, std::uint16_t port,
                    const TestCertificateAuthority* authority);

// The names a TLS stand-in's certificate covers: loopback and the service hosts the application
// dials, which MURMURQUILL_HTTP_REMAP sends to the stand-in.
std::vector<std::string> standinTlsHostNames();

// For a stand-in started with --tls: a new run-time authority, with `options` set to serve under
// it. Without TLS: nothing, and `options` untouched. The authority must outlive the server.
template <class Options>
std::unique_ptr<TestCertificateAuthority> makeStandinTls(bool tls, Options& options);

// Blocks the calling thread until SIGINT or SIGTERM arrives. Call from main before any other
// thread starts (the signals are blocked for every thread created afterwards), or at least with
// the two signals blocked in every thread.
void blockTerminationSignals();
void waitForTermination();

}  // namespace murmurquill::standins

#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::standins {

template <class Options>
std::unique_ptr<TestCertificateAuthority> makeStandinTls(bool tls, Options& options) {
  if (!tls) return nullptr;
  auto authority = std::make_unique<TestCertificateAuthority>();
  options.authority = authority.get();
  options.hostNames = standinTlsHostNames();
  return authority;
}

}  // namespace murmurquill::standins
