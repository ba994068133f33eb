// Serves the release feed and its payloads on loopback over https until SIGINT or SIGTERM.
// Usage: mq_update_feed_standin --state-dir <folder> --release <version>=<folder> [--release ...]
//                               [--channel stable|beta] [--minimum-launcher <version>]
//                               [--setup-program <file>] [--foreign-signer <version>]
//                               [--deflated-files <folder>]
// Each release is packed from its folder (which must hold app/MurmurQuill.exe) into a payload
// archive with its manifest and a catalogue signed by a signing key made at start, in memory
// only. The state folder gets "port", "ca.pem" (the server's authority), "signing-root.pem" (the
// signing key's root, for MURMURQUILL_SIGNING_ROOTS) and "signer.pem" (the public certificate of
// the signing key, for MURMURQUILL_UPDATE_SIGNER). With --setup-program the file (signed by the
// caller) is also served as the production setup program a launcher upgrades itself with. Every
// request is told on the standard output. With --foreign-signer the release of that version is
// signed by a key of another root, one the state folder's files do not name: a download that a
// launcher trusting those files must refuse, as it would one from a host that is not ours.
// With --deflated-files the releases' files are deflated once for every run that names the same
// folder (a walk's runs all offer one build): packing a sanitizer build's program takes seconds.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "launcher/Update/PayloadPacking.h"
#include "launcher/Update/UpdateFeed.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/fs/File.h"
#include "standins/common/StandinProgram.h"
#include "standins/common/TestCertificateAuthority.h"
#include "standins/update_feed/UpdateFeedStandin.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// In blocks: a release's archive is tens of megabytes.
std::string readFile(const fs::path& path) {
  auto bytes = murmurquill::platform::fs::readWholeFile(path);
  if (!bytes) throw std::runtime_error("cannot read " + path.string());
  return std::move(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace murmurquill;
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(
      argc, argv, "mq_update_feed_standin",
      "usage: mq_update_feed_standin --state-dir <folder> --release <version>=<folder> [--release ...]\n"
      "         [--channel stable|beta] [--minimum-launcher <version>] [--setup-program <file>]\n"
      "         [--foreign-signer <version>] [--deflated-files <folder>]\n",
      {{"--release", true, true},
       {"--channel", true},
       {"--minimum-launcher", true},
       {"--setup-program", true},
       {"--foreign-signer", true},
       {"--deflated-files", true}});
  if (arguments.exitCode) return *arguments.exitCode;
  const fs::path stateDir = *arguments.value("--state-dir");
  const std::string channel = arguments.value("--channel").value_or("stable");
  const std::string minimum = arguments.value("--minimum-launcher").value_or("1.0.0");
  const auto deflatedFiles = arguments.value("--deflated-files");
  if ((channel != "stable" && channel != "beta") || !launcher::parseSemanticVersion(minimum)) {
    std::cerr << "mq_update_feed_standin: --channel must be stable or beta, --minimum-launcher a version\n";
    return 2;
  }
  try {
    const platform::crypto::test_signing::TestSigningAuthority signingRoot;
    const auto signer = signingRoot.issue({std::string(platform::crypto::codeSigningUsage), "1.3.6.1.4.1.311.97.7.1"});
    // The foreign signer carries the same usages under a root of its own.
    const platform::crypto::test_signing::TestSigningAuthority foreignRoot;
    const auto foreignSigner =
        foreignRoot.issue({std::string(platform::crypto::codeSigningUsage), "1.3.6.1.4.1.311.97.7.1"});
    const auto foreignVersions = arguments.values("--foreign-signer");
    TestCertificateAuthority authority;
    UpdateFeedStandin::Options options;
    options.authority = &authority;
    options.hostNames = standinTlsHostNames();
    options.hostNames.push_back("updates.murmurquill.com");
    options.hostNames.push_back("downloads.murmurquill.com");
    UpdateFeedStandin standin(options);
    fs::create_directories(stateDir / "payloads");
    for (const auto& release : arguments.values("--release")) {
      const auto equals = release.find('=');
      const std::string version = release.substr(0, equals);
      if (equals == std::string::npos || !launcher::parseSemanticVersion(version)) {
        std::cerr << "mq_update_feed_standin: --release takes <version>=<folder>\n";
        return 2;
      }
      const fs::path tree = release.substr(equals + 1);
      if (!fs::is_regular_file(tree / "app" / "MurmurQuill.exe")) {
        std::cerr << "mq_update_feed_standin: " << tree << " holds no app/MurmurQuill.exe\n";
        return 2;
      }
      const fs::path archive = stateDir / "payloads" / (version + ".zip");
      const bool foreign = std::find(foreignVersions.begin(), foreignVersions.end(), version) != foreignVersions.end();
      const auto& key = foreign ? foreignSigner : signer;
      launcher::packPayload(launcher::payloadFilesOf(tree), archive, version, "stable", "x64",
                            {key.certificatePem, key.privateKeyPem},
                            deflatedFiles ? std::optional<fs::path>(*deflatedFiles) : std::nullopt);
      UpdateFeedStandin::Release r;
      r.version = version;
      r.releaseChannel = channel;
      r.minimumLauncherVersion = minimum;
      r.archive = readFile(archive);
      standin.publish(std::move(r));
      std::cout << "release " << version << " " << fs::file_size(archive) << " bytes"
                << (foreign ? " signed by a foreign key" : "") << std::endl;
    }
    if (const auto setup = arguments.value("--setup-program")) {
      if (!fs::is_regular_file(*setup)) {
        std::cerr << "mq_update_feed_standin: --setup-program names no file\n";
        return 2;
      }
      const std::string bytes = readFile(*setup);
      standin.server().handle(
          "GET", "/windows-launcher-prod-x64/MurmurQuill-Setup.exe",
          [bytes](const RecordedRequest&) { return ScriptedResponse::text(200, bytes, "application/octet-stream"); });
      std::cout << "setup program " << bytes.size() << " bytes" << std::endl;
    }
    writeFile(stateDir / "signing-root.pem", signingRoot.rootPem());
    writeFile(stateDir / "signer.pem", signer.certificatePem);
    publishStandin(stateDir, standin.server(), &authority);
    std::jthread reporter([&standin](std::stop_token stop) {
      std::size_t told = 0;
      while (!stop.stop_requested()) {
        if (!standin.server().waitForRequests(told + 1, std::chrono::milliseconds(200))) continue;
        const auto requests = standin.server().requests();
        for (; told < requests.size(); ++told) {
          std::cout << "request " << requests[told].method << " " << requests[told].target
                    << (requests[told].header("Range") ? " " + *requests[told].header("Range") : "") << std::endl;
        }
      }
    });
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "update feed stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
