#pragma once
// Code signatures of our executables and installers, and the checks that decide whether a file
// found on disk may be run on the application's behalf.
//
// Signature format (shared with the launcher, the online installer and the self-upgrade): the
// signed file's own bytes, then a DER CMS SignedData that signs those bytes detached (no embedded
// content, binary mode), then a 12-byte trailer: the CMS length as a little-endian 32-bit number
// and the eight bytes "MQCMSIG1". The signed content is exactly the bytes before the CMS, so an
// executable keeps running unchanged with its signature appended. A bare detached signature
// (".p7s" beside a file) is the same CMS on its own.
//
// Trust: the CMS signature must verify over the content, and the signer's certificate must chain
// to one of the configured signing roots (`configureSigningRoots`; none configured trusts nothing),
// valid at the platform clock's system time. Usages are not judged by the trust step:
// `requireSameSigner` does that, on the signer's extended-key-usage list.
//
// Every check either returns or throws; nothing is cached between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace murmurquill::platform::crypto {

// A failure of the installation checks that carries a stage word and optional codes; its message
// is the stage.
class InstallationDiagnosticError : public std::exception {
 public:
  explicit InstallationDiagnosticError(std::string stage, std::optional<std::int32_t> firstCode = std::nullopt,
                                       std::optional<std::int32_t> secondCode = std::nullopt,
                                       std::optional<std::int64_t> firstValue = std::nullopt,
                                       std::optional<std::int64_t> secondValue = std::nullopt,
                                       std::optional<std::int64_t> thirdValue = std::nullopt);
  const char* what() const noexcept override { return stage_.c_str(); }
  const std::string& stage() const noexcept { return stage_; }
  std::optional<std::int32_t> firstCode() const noexcept { return firstCode_; }
  std::optional<std::int32_t> secondCode() const noexcept { return secondCode_; }
  std::optional<std::int64_t> firstValue() const noexcept { return firstValue_; }
  std::optional<std::int64_t> secondValue() const noexcept { return secondValue_; }
  std::optional<std::int64_t> thirdValue() const noexcept { return thirdValue_; }

 private:
  std::string stage_;
  std::optional<std::int32_t> firstCode_, secondCode_;
  std::optional<std::int64_t> firstValue_, secondValue_, thirdValue_;
};

// Trust results, as the first code of a "signature_trust" failure.
namespace trust_result {
inline constexpr std::int32_t noSignature = static_cast<std::int32_t>(0x800B0100u);
inline constexpr std::int32_t subjectUnreadable = static_cast<std::int32_t>(0x800B0003u);
inline constexpr std::int32_t badDigest = static_cast<std::int32_t>(0x80096010u);
inline constexpr std::int32_t untrustedRoot = static_cast<std::int32_t>(0x800B0109u);
inline constexpr std::int32_t expired = static_cast<std::int32_t>(0x800B0101u);
}  // namespace trust_result

inline constexpr std::string_view codeSigningUsage = "1.3.6.1.5.5.7.3.3";
inline constexpr std::string_view identityUsagePrefix = "1.3.6.1.4.1.311.97.";
inline constexpr std::string_view excludedIdentityUsage = "1.3.6.1.4.1.311.97.1.0";

struct ArtifactSigner {
  std::vector<std::uint8_t> certificate;  // DER
  std::vector<std::string> identities;    // sorted, unique
  bool codeSigning = false;
};

// Replaces the process's signing roots with the certificates of `pem` (one or more). Throws
// std::invalid_argument when `pem` holds no certificate. Thread-safe.
void configureSigningRoots(const std::string& pem);
// Loads the roots from the file named by MURMURQUILL_SIGNING_ROOTS when it is set; the machine's
// trust store stands in for the system's. Returns whether roots were loaded.
bool configureSigningRootsFromEnvironment();
void clearSigningRoots();

// The whole file, read once; nullopt when it cannot be read (a directory, a missing file).
std::optional<std::vector<std::uint8_t>> readArtifactBytes(const std::filesystem::path& file);

// The running program's executable. Throws "Unable to resolve the NativeHost executable".
std::filesystem::path resolveNativeHostExecutable();

// Throws InstallationDiagnosticError("signature_trust", result) unless the file's embedded
// signature verifies and chains to a configured root.
void verifyAuthenticodeTrust(const std::filesystem::path& file);
// The same check on bytes already read (the caller keeps the file it checked).
void verifyAuthenticodeTrust(std::span<const std::uint8_t> fileBytes);

// The signer of the file's embedded signature, or of a bare detached signature file.
ArtifactSigner readArtifactSigner(const std::filesystem::path& file, bool detachedSignature);
ArtifactSigner readArtifactSigner(std::span<const std::uint8_t> fileBytes);

// Throws "The artifact signer does not match Murmur Quill" unless both have code signing and
// either share an identity or, both without identities, have the same certificate.
void requireSameSigner(const ArtifactSigner& a, const ArtifactSigner& b);

// Trust of `file` and of the running program, then the same signer for both.
void verifyLauncherSignature(const std::filesystem::path& file);
// The same with the file's bytes already read and the running program given.
void verifyLauncherSignature(std::span<const std::uint8_t> fileBytes, const std::filesystem::path& hostExecutable);

// Signing, for the build's signing step and for tests: returns `content` with an embedded
// signature by `certificatePem`/`privateKeyPem` (PEM; the key is used, never stored). Extra
// certificates (intermediates) go into the CMS. Throws std::runtime_error on failure.
std::vector<std::uint8_t> signEmbedded(std::span<const std::uint8_t> content, const std::string& certificatePem,
                                       const std::string& privateKeyPem, const std::string& extraCertificatesPem = {});
std::vector<std::uint8_t> signDetached(std::span<const std::uint8_t> content, const std::string& certificatePem,
                                       const std::string& privateKeyPem);

// The parts of a file with an embedded signature; nullopt when the trailer is missing or its length
// does not fit the file.
struct EmbeddedSignature {
  std::span<const std::uint8_t> content;
  std::span<const std::uint8_t> cms;
};
std::optional<EmbeddedSignature> splitEmbeddedSignature(std::span<const std::uint8_t> fileBytes);

}  // namespace murmurquill::platform::crypto
