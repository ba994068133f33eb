#pragma once
// Fixtures of the update tests: a scratch folder, and a signing root with a payload signer made
// at run time (the root configured as the process's signing root while the fixture lives).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/Core/LauncherNames.h"
#include "launcher/Update/PayloadPacking.h"
#include "launcher/Update/PayloadVerification.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/crypto/SignerCertificate.h"

namespace murmurquill::launcher::test {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class ScratchFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("mq-update-" + randomHexToken());
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;
};

inline const std::string payloadIdentity = "1.3.6.1.4.1.311.97.7.1";

struct TestSigners {
  platform::crypto::test_signing::TestSigningAuthority authority;
  PayloadSigningKey payload;
  PayloadSigningKey stranger;  // chains to the same root, another identity
  PayloadTrust trust;

  TestSigners() {
    const auto ours = authority.issue({std::string(platform::crypto::codeSigningUsage), payloadIdentity});
    const auto other = authority.issue({std::string(platform::crypto::codeSigningUsage), "1.3.6.1.4.1.311.97.9.9"});
    payload = {ours.certificatePem, ours.privateKeyPem};
    stranger = {other.certificatePem, other.privateKeyPem};
    trust = PayloadTrust{platform::crypto::signerOfCertificatePem(ours.certificatePem)};
    platform::crypto::configureSigningRoots(authority.rootPem());
  }
  ~TestSigners() { platform::crypto::clearSigningRoots(); }
};

// The smallest valid payload tree's files for a release.
inline std::vector<PayloadFile> minimalPayloadFiles() {
  return {{"app/MurmurQuill.exe", "program bytes"}, {"app/resources/strings.json", "{}"}};
}

}  // namespace murmurquill::launcher::test
