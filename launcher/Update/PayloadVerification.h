#pragma once
// Proof that an extracted payload is exactly what the maker signed for a release.
//
// 1. "payload.manifest.json" {"schemaVersion":1, "version", "channel", "architecture", "files":
//    [{"path", "size", "sha256"}]} names the release and every file; "payload.manifest.cat" is
//    the signed catalogue: the file format of our code signatures (content + detached CMS +
//    trailer) whose content is the catalogue header line and one member tag per line, the
//    manifest's tag being the upper-case hex SHA-256 of its bytes. Both are read within 4 MiB
//    before anything is parsed or trusted.
// 2. The catalogue must verify and chain to the configured signing roots, list the manifest's
//    tag, and its signer must be the expected signer (`PayloadTrust`) by the same-signer rule.
// 3. The manifest must name the release byte for byte; every listed path is safe and listed
//    once (either separator counts as the same path); each listed file exists with its size and
//    lower-case SHA-256; no other regular file is present; "app/MurmurQuill.exe" exists.
//    A link anywhere in the tree is refused ("Payload contains a link"), never followed.
// 4. The stop token is polled before the catalogue, before each entry, between 128 KiB digest
//    chunks and before each walked entry ("Update cancelled").
// 5. `extractVerifiedPayload` is the only way an archive becomes a tree: it reads the manifest and
//    catalogue entries within their limits and checks them before anything is written, then
//    unpacks only the listed files, each held to its listed size and all to the archive budget,
//    and verifies the result as in 3. Whatever it refuses, the destination is removed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/Update/UpdateFeed.h"
#include "platform/crypto/CodeSignature.h"

namespace murmurquill::launcher {

inline constexpr std::uint64_t signedMetadataLimit = 4194304;
inline constexpr std::string_view payloadManifestName = "payload.manifest.json";
inline constexpr std::string_view payloadCatalogName = "payload.manifest.cat";
inline constexpr std::string_view payloadCatalogHeader = "MurmurQuill payload catalog 1";

// Whose signature a payload's catalogue must carry.
struct PayloadTrust {
  platform::crypto::ArtifactSigner signer;
  // The running launcher's own signer, or, when MURMURQUILL_UPDATE_SIGNER names a certificate
  // file (the public half of the signing key: a setting, as for a local run or a test build), the
  // signer that certificate stands for. Throws what reading the signer throws.
  static PayloadTrust fromEnvironment();
};

std::string sha256File(const std::filesystem::path& file, std::stop_token stop);
std::string readSignedMetadataFile(const std::filesystem::path& file, std::uint64_t limit);
// Upper-case hex SHA-256 of the bytes.
std::string catalogMemberTag(std::string_view bytes);
void verifyManifestCatalog(const std::filesystem::path& manifest, const std::filesystem::path& catalog,
                           const PayloadTrust& trust);
void verifyManifestCatalogBytes(std::string_view manifestBytes, std::string_view catalogBytes,
                                const PayloadTrust& trust);
void extractVerifiedPayload(const std::filesystem::path& archive, const std::filesystem::path& destination,
                            const UpdateDescriptor& release, std::stop_token stop, const PayloadTrust& trust);
void verifyPayload(const std::filesystem::path& directory, const UpdateDescriptor& release, std::stop_token stop,
                   const PayloadTrust& trust);

// The "--verify-payload <zip> <descriptor>" mode: 0 verified, 2 bad arguments or unreadable
// descriptor, 3 archive digest differs; other failures throw (the entry makes them 1) and leave
// no scratch tree behind.
int verifyPayloadCommand(const std::vector<std::string>& arguments, const PayloadTrust& trust);

// The signing step of a payload (the build's packing and tests): the catalogue bytes for
// manifests by the signer's certificate and key (PEM; the key is used, never stored).
std::vector<std::uint8_t> signPayloadCatalog(const std::vector<std::string>& manifests,
                                             const std::string& certificatePem, const std::string& privateKeyPem);

}  // namespace murmurquill::launcher
