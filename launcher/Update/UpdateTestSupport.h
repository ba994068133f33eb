#pragma once
// Fixtures of the update tests: a scratch folder, and a signing root with a payload signer made
// at run time (the root configured as the process's signing root while the fixture lives).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "launcher/Core/LauncherNames.h"
#include "launcher/Update/PayloadPacking.h"
#include "launcher/Update/PayloadVerification.h"
#include "launcher/Update/UpdateArchive.h"
#include "platform/crypto/CodeSigningTestSupport.h"
#include "platform/crypto/SignerCertificate.h"

namespace murmurquill::launcher::test {

namespace fs = std::filesystem;
using json = nlohmann::json;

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

// The entries of a payload archive: the manifest, its catalogue by `key`, then the files.
inline std::vector<ArchiveEntry> signedPayloadEntries(const std::vector<PayloadFile>& files, const std::string& manifest,
                                                      const PayloadSigningKey& key) {
  const auto catalog = signPayloadCatalog({manifest}, key.certificatePem, key.privateKeyPem);
  std::vector<ArchiveEntry> entries{{std::string(payloadManifestName), manifest},
                                    {std::string(payloadCatalogName), std::string(catalog.begin(), catalog.end())}};
  for (const auto& file : files) entries.push_back({file.path, file.data, 0100644u << 16});
  return entries;
}

struct TamperedPayload {
  std::string name;
  std::vector<ArchiveEntry> entries;
  std::string reason;  // the refusal's text
};

// Archives offered as release 2.0.0 (stable, x64) that whoever controls the feed or the download
// host could send, each with the reason it must be refused for, before it becomes a version.
inline std::vector<TamperedPayload> tamperedPayloads(const TestSigners& signers) {
  const auto files = minimalPayloadFiles();
  const std::string manifest = payloadManifestFor("2.0.0", "stable", "x64", files);
  auto signedWith = [&](std::vector<PayloadFile> list, const PayloadSigningKey& key,
                        const std::string& version = "2.0.0") {
    return signedPayloadEntries(list, payloadManifestFor(version, "stable", "x64", list), key);
  };
  std::vector<TamperedPayload> cases;

  auto flipped = signedWith(files, signers.payload);
  auto& catalog = flipped[1].data;
  catalog[catalog.size() / 2] = static_cast<char>(catalog[catalog.size() / 2] ^ 0x01);
  cases.push_back({"a flipped signature byte", flipped, "Payload manifest catalog signature is invalid"});

  // The attacker's file, the manifest's digest recomputed for it, the old catalogue kept.
  auto changed = files;
  changed[1].data = "{\"evil\":1}";
  auto recomputed = signedPayloadEntries(changed, payloadManifestFor("2.0.0", "stable", "x64", changed), signers.payload);
  recomputed[1] = signedWith(files, signers.payload)[1];
  cases.push_back({"a changed file with its digest recomputed", recomputed,
                   "Payload manifest catalog signature is invalid"});

  auto extra = signedWith(files, signers.payload);
  extra.push_back({"app/extra.so", "extra"});
  cases.push_back({"an extra file", extra, "Payload contains a file outside its manifest"});

  auto missing = signedWith(files, signers.payload);
  missing.pop_back();
  cases.push_back({"a missing file", missing, "Payload file verification failed"});

  auto parent = signedWith(files, signers.payload);
  parent.push_back({"../outside.txt", "x"});
  cases.push_back({"a ../ entry", parent, "Unsafe path in update archive"});

  auto absolute = signedWith(files, signers.payload);
  absolute.insert(absolute.begin() + 2, ArchiveEntry{"/tmp/mq-absolute-entry.txt", "x"});
  cases.push_back({"an absolute entry", absolute, "Unsafe path in update archive"});

  auto link = signedWith(files, signers.payload);
  link.back().externalAttributes = 0120777u << 16;
  link.back().data = "/etc/passwd";
  cases.push_back({"a link entry under a listed name", link, "Links are not allowed in update archives"});

  platform::crypto::test_signing::TestSigningAuthority elsewhere;
  const auto foreign = elsewhere.issue({std::string(platform::crypto::codeSigningUsage), payloadIdentity});
  cases.push_back({"a signer of a foreign root", signedWith(files, {foreign.certificatePem, foreign.privateKeyPem}),
                   "Payload manifest catalog signature is invalid"});
  cases.push_back({"another signer of the same root", signedWith(files, signers.stranger),
                   "The artifact signer does not match Murmur Quill"});

  // A 2 GiB entry declared under a listed name (stored, so the archive itself stays small).
  auto inflating = signedWith(files, signers.payload);
  inflating.back().declaredSize = archiveExpansionLimit;
  cases.push_back({"an entry that unpacks past its listed size", inflating, "Payload file verification failed"});
  // Sizes whose sum wraps a 64-bit count, listed by the right signer.
  json wrapping = json::parse(manifest);
  wrapping["files"][0]["size"] = std::numeric_limits<std::uint64_t>::max();
  wrapping["files"][1]["size"] = 2;
  cases.push_back({"listed sizes that wrap the budget", signedPayloadEntries(files, wrapping.dump(), signers.payload),
                   "Update archive expands beyond the safety limit"});

  json wrongDigest = json::parse(manifest);
  wrongDigest["files"][1]["sha256"] = std::string(64, '0');
  cases.push_back({"a wrong digest, correctly signed", signedPayloadEntries(files, wrongDigest.dump(), signers.payload),
                   "Payload file verification failed"});

  cases.push_back({"an older release, correctly signed", signedWith(files, signers.payload, "1.5.0"),
                   "Payload manifest does not match the update feed"});

  auto twice = signedWith(files, signers.payload);
  twice.push_back({files[1].path, "{}"});
  cases.push_back({"a listed file packed twice", twice, "Update archive lists an entry twice"});

  auto unsigned_ = signedWith(files, signers.payload);
  unsigned_.erase(unsigned_.begin() + 1);
  cases.push_back({"no catalogue", unsigned_, "Unable to read file"});
  return cases;
}

}  // namespace murmurquill::launcher::test
