/*
 * Appends CMS signatures to files and checks files signed that way against configured root
 * certificates. A trust check splits the file into content and signature, verifies the signature
 * over the content and then judges each signer's chain. The launcher check runs this on both the
 * launcher and the running host and then requires matching signers. The configured roots are the
 * shared state, guarded by a mutex; until they are set, no chain can be accepted. Trust failures
 * carry a numeric result code, while other failures are plain runtime errors.
 */
#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/SignerUsages.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/crypto/OpenSslError.h"
#include "platform/crypto/OpenSslOwners.h"

namespace murmurquill::platform::crypto {
namespace {

using detail::BioFree;
using detail::X509Free;

constexpr std::array<std::uint8_t, 8> signatureMagic{'M', 'Q', 'C', 'M', 'S', 'I', 'G', '1'};
// Four length bytes and the magic, 12 bytes in all, at the very end of a signed file. Before them
// come the content and then the CMS data.
constexpr std::size_t trailerSize = 4 + signatureMagic.size();

struct CmsFree {
  void operator()(CMS_ContentInfo* c) const noexcept { CMS_ContentInfo_free(c); }
};
struct StoreFree {
  void operator()(X509_STORE* s) const noexcept { X509_STORE_free(s); }
};
struct StoreCtxFree {
  void operator()(X509_STORE_CTX* s) const noexcept { X509_STORE_CTX_free(s); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
// Releases the certificates along with the stack, for stacks that hold their own references, such
// as those from CMS_get1_certs.
struct CertStackFree {
  void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_pop_free(s, X509_free); }
};
// Releases the stack alone: the certificates from CMS_get0_signers still belong to the CMS
// structure, and freeing them here would release them twice.
struct SignerStackFree {
  void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
struct EkuFree {
  void operator()(EXTENDED_KEY_USAGE* e) const noexcept { EXTENDED_KEY_USAGE_free(e); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using CertStackPtr = std::unique_ptr<STACK_OF(X509), CertStackFree>;

// The configured roots as PEM; parsed anew per check so that no OpenSSL object is shared between
// threads.
std::mutex& rootsMutex() {
  // A local static is built on first use, and the language makes that safe when several threads
  // arrive at once.
  static std::mutex m;
  return m;
}
// The reference may be used only while rootsMutex is held.
std::string& rootsPem() {
  static std::string pem;
  return pem;
}

// Reads certificates until no further one can be read; text without any gives an empty stack, not
// an error. The stack takes over each certificate pushed. Reaching the end leaves an entry in
// OpenSSL's error queue, which is cleared so that a later failure does not report it.
CertStackPtr certificatesFromPem(const std::string& pem) {
  CertStackPtr certs(sk_X509_new_null());
  if (!certs) throw std::runtime_error("Out of memory");
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("Out of memory");
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) sk_X509_push(certs.get(), cert);
  ERR_clear_error();
  return certs;
}

// Returns null for empty, oversized or undecodable data and for CMS content other than signed
// data. Callers turn that into their own error.
CmsPtr parseCms(std::span<const std::uint8_t> der) {
  if (der.empty() || der.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
  BioPtr bio(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
  if (!bio) return nullptr;
  CmsPtr cms(d2i_CMS_bio(bio.get(), nullptr));
  ERR_clear_error();
  if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return nullptr;
  return cms;
}

// Turns a missing result into an exception, which the callers catch and replace with an error that
// fits their task.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& file) {
  auto bytes = readArtifactBytes(file);
  if (!bytes) throw std::runtime_error("unreadable");
  return std::move(*bytes);
}

[[noreturn]] void throwTrust(std::int32_t code) { throw InstallationDiagnosticError("signature_trust", code); }

// The last argument asks for the dotted number instead of a name, the form the usage comparison
// works with. OBJ_obj2txt returns the full length needed, so 128 or more means the text was cut
// off; that gives an empty string rather than a shortened identifier.
std::string objectText(const ASN1_OBJECT* object) {
  char buffer[128] = {};
  const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (n <= 0 || n >= static_cast<int>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

// Identifies the first signer by matching its signer info with the certificates carried in the
// CMS. Nothing is verified here: the result says who the signature names, and becomes meaningful
// only after the trust check has passed on the same bytes.
ArtifactSigner signerOf(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  if (!infos || sk_CMS_SignerInfo_num(infos) < 1) throw std::runtime_error("Unable to read the artifact signer");
  CMS_SignerInfo* info = sk_CMS_SignerInfo_value(infos, 0);
  if (!info) throw std::runtime_error("Unable to read the artifact signer");
  STACK_OF(X509)* certs = CMS_get1_certs(cms);
  // Keeps the certificates alive until the details of the match have been copied out below. A CMS
  // without certificates gives null, so the loop is skipped and the search ends in the error.
  CertStackPtr owned(certs);
  X509* signer = nullptr;
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    if (CMS_SignerInfo_cert_cmp(info, sk_X509_value(certs, i)) == 0) {
      signer = sk_X509_value(certs, i);
      break;
    }
  }
  if (!signer) throw std::runtime_error("Unable to find the artifact signer certificate");

  return artifactSignerOfCertificate(signer);
}

// Reduces OpenSSL's many chain errors to two results: a certificate outside its validity period,
// whether too late or too early, and everything else.
std::int32_t chainResult(int verifyError) {
  switch (verifyError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return trust_result::expired;
    default:
      return trust_result::untrustedRoot;
  }
}

// Returns normally only when the signature matches and every signer's chain is accepted. A missing
// or unparsable signature is reported before a bad digest, and a bad digest before a chain
// problem.
void verifyTrustOf(std::span<const std::uint8_t> fileBytes) {
  const auto parts = splitEmbeddedSignature(fileBytes);
  if (!parts) throwTrust(trust_result::noSignature);
  CmsPtr cms = parseCms(parts->cms);
  if (!cms) throwTrust(trust_result::noSignature);

  std::string roots;
  {
    // The text is copied under the lock and parsed after it, so other threads wait briefly and a
    // change of roots during the check does not affect it.
    std::lock_guard lock(rootsMutex());
    roots = rootsPem();
  }
  const CertStackPtr rootCerts = certificatesFromPem(roots);

  // The signature over the content first; the signer's chain is judged below, against our roots
  // and without usage rules.
  BioPtr content(BIO_new_mem_buf(parts->content.data(), static_cast<int>(parts->content.size())));
  if (!content) throw std::runtime_error("Out of memory");
  // A signature whose content digests cannot be set up (an unknown digest algorithm, say) fails
  // verification either way, but CMS_verify of OpenSSL 3.0 leaks its copy of the content's memory
  // BIO on that path, once per file checked: such a signature is refused here before it gets there.
  if (BIO* digests = CMS_dataInit(cms.get(), content.get())) {
    // Frees just the digest filters in front of `content`. The loop must stop there, because
    // `content` has its own owner and CMS_verify still has to read it.
    while (digests != nullptr && digests != content.get()) {
      BIO* next = BIO_pop(digests);
      BIO_free(digests);
      digests = next;
    }
  } else {
    ERR_clear_error();
    throwTrust(trust_result::badDigest);
  }
  // The content is passed separately since the signature is detached. CMS_BINARY prevents
  // line-ending conversion, which would change the digest of a binary file.
  if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    ERR_clear_error();
    throwTrust(trust_result::badDigest);
  }
  // Asked for after CMS_verify, which is the step that links each signer info to its certificate.
  std::unique_ptr<STACK_OF(X509), SignerStackFree> signers(CMS_get0_signers(cms.get()));
  if (!signers || sk_X509_num(signers.get()) < 1) throwTrust(trust_result::noSignature);

  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  if (!store) throw std::runtime_error("Out of memory");
  for (int i = 0; i < sk_X509_num(rootCerts.get()); ++i)
    X509_STORE_add_cert(store.get(), sk_X509_value(rootCerts.get(), i));
  // These come from the file being checked, so they serve only as links; the chain must still end
  // at a certificate in the store.
  CertStackPtr intermediates(CMS_get1_certs(cms.get()));
  // One signer with a bad chain fails the whole file, even if the others are good.
  for (int i = 0; i < sk_X509_num(signers.get()); ++i) {
    std::unique_ptr<X509_STORE_CTX, StoreCtxFree> ctx(X509_STORE_CTX_new());
    if (!ctx ||
        X509_STORE_CTX_init(ctx.get(), store.get(), sk_X509_value(signers.get(), i), intermediates.get()) != 1) {
      throw std::runtime_error("Out of memory");
    }
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // A purpose rule here would reject chains by usage. The code-signing usage is instead required
    // when two signers are compared.
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_ANY);
    // The program's own clock decides validity, in place of OpenSSL's default. It counts
    // milliseconds and time_t seconds, so 5999 becomes 5.
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(platform::systemTimeMs() / 1000));
    if (X509_verify_cert(ctx.get()) != 1) {
      const int error = X509_STORE_CTX_get_error(ctx.get());
      ERR_clear_error();
      throwTrust(chainResult(error));
    }
  }
  ERR_clear_error();
}

// Produces the DER form of a detached signature: the content is digested but not stored in it. The
// extra certificates are included so that a verifier can build a chain through them; empty text
// adds none.
std::vector<std::uint8_t> signCms(std::span<const std::uint8_t> content, const std::string& certificatePem,
                                  const std::string& privateKeyPem, const std::string& extraCertificatesPem) {
  BioPtr certBio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  BioPtr keyBio(BIO_new_mem_buf(privateKeyPem.data(), static_cast<int>(privateKeyPem.size())));
  if (!certBio || !keyBio) throw std::runtime_error("Out of memory");
  X509Ptr cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!cert || !key) throw std::runtime_error(detail::takeOpenSslError("Signing certificate or key unreadable"));
  const CertStackPtr extra = certificatesFromPem(extraCertificatesPem);
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!data) throw std::runtime_error("Out of memory");
  // CMS_BINARY has to agree with the flag used in verification, or content with line breaks could
  // be digested differently on the two sides.
  CmsPtr cms(CMS_sign(cert.get(), key.get(), extra.get(), data.get(), CMS_BINARY | CMS_DETACHED));
  if (!cms) throw std::runtime_error(detail::takeOpenSslError("Signing failed"));
  unsigned char* der = nullptr;
  // With a null pointer passed in, OpenSSL allocates the buffer itself; it is copied and then
  // released with OPENSSL_free.
  const int size = i2d_CMS_ContentInfo(cms.get(), &der);
  if (size <= 0) throw std::runtime_error(detail::takeOpenSslError("Signing failed"));
  std::vector<std::uint8_t> out(der, der + size);
  OPENSSL_free(der);
  return out;
}

}  // namespace

// Collects what requireSameSigner compares: the code-signing usage, the identity usages and the
// certificate's bytes. The certificate is only read and stays with the caller.
ArtifactSigner artifactSignerOfCertificate(x509_st* certificate) {
  ArtifactSigner result;
  int critical = 0;
  std::unique_ptr<EXTENDED_KEY_USAGE, EkuFree> eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, &critical, nullptr)));
  // X509_get_ext_d2i sets `critical` to -1 when the extension is absent, which is allowed and
  // leaves the usages empty. Another value with a null result means a repeated or undecodable
  // extension, and that is an error.
  if (!eku && critical != -1) throw std::runtime_error("Artifact signer usage is unavailable");
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    const std::string oid = objectText(sk_ASN1_OBJECT_value(eku.get(), i));
    if (oid.empty()) throw std::runtime_error("Artifact signer usage is unavailable");
    if (oid == codeSigningUsage) result.codeSigning = true;
    if (oid.starts_with(identityUsagePrefix) && oid != excludedIdentityUsage) result.identities.push_back(oid);
  }
  // std::unique removes only neighbouring duplicates, and requireSameSigner uses a binary search
  // on the list, so both depend on this sort.
  std::sort(result.identities.begin(), result.identities.end());
  result.identities.erase(std::unique(result.identities.begin(), result.identities.end()), result.identities.end());

  unsigned char* der = nullptr;
  const int size = i2d_X509(certificate, &der);
  if (size <= 0) throw std::runtime_error("Unable to find the artifact signer certificate");
  // The complete DER encoding is kept, so comparing two signers by certificate means byte-for-byte
  // equality.
  result.certificate.assign(der, der + size);
  OPENSSL_free(der);
  ERR_clear_error();
  return result;
}

// Gives no value for a missing path, a directory, or a file that cannot be opened or read in full.
// An empty regular file is a success with zero bytes.
std::optional<std::vector<std::uint8_t>> readArtifactBytes(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error) || error) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size < 0) return std::nullopt;
  in.seekg(0);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
  return bytes;
}

InstallationDiagnosticError::InstallationDiagnosticError(std::string stage, std::optional<std::int32_t> firstCode,
                                                         std::optional<std::int32_t> secondCode,
                                                         std::optional<std::int64_t> firstValue,
                                                         std::optional<std::int64_t> secondValue,
                                                         std::optional<std::int64_t> thirdValue)
    : stage_(std::move(stage)),
      firstCode_(firstCode),
      secondCode_(secondCode),
      firstValue_(firstValue),
      secondValue_(secondValue),
      thirdValue_(thirdValue) {}

void configureSigningRoots(const std::string& pem) {
  // Checked before the stored text is touched, so a rejected PEM leaves the earlier roots in
  // force. An accepted one replaces them and does not add to them.
  if (sk_X509_num(certificatesFromPem(pem).get()) < 1) {
    throw std::invalid_argument("No signing root certificate");
  }
  std::lock_guard lock(rootsMutex());
  rootsPem() = pem;
}

// False means that the roots are unchanged: the variable is unset or empty, the file is
// unreadable, or it holds no certificate.
bool configureSigningRootsFromEnvironment() {
  const auto path = platform::environmentVariable("MURMURQUILL_SIGNING_ROOTS");
  if (!path || path->empty()) return false;
  try {
    const auto bytes = readWholeFile(*path);
    configureSigningRoots(std::string(bytes.begin(), bytes.end()));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Later checks find an empty store and reject every chain until roots are configured again; a
// check that has already copied the text goes on with it.
void clearSigningRoots() {
  std::lock_guard lock(rootsMutex());
  rootsPem().clear();
}

std::filesystem::path resolveNativeHostExecutable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  // The system's answer is bounded the same way as a 32768-unit module-name buffer.
  if (error || path.empty() || path.native().size() >= 32768) {
    throw std::runtime_error("Unable to resolve the NativeHost executable");
  }
  return path;
}

// Works from the end of the file. With 100 bytes and a stored length of 30, 88 bytes precede the
// trailer: the first 58 are the content and the next 30 the CMS data. No value means that the file
// has no well-formed trailer; the CMS data itself is not examined.
std::optional<EmbeddedSignature> splitEmbeddedSignature(std::span<const std::uint8_t> fileBytes) {
  if (fileBytes.size() < trailerSize) return std::nullopt;
  const auto trailer = fileBytes.subspan(fileBytes.size() - trailerSize);
  if (!std::equal(signatureMagic.begin(), signatureMagic.end(), trailer.begin() + 4)) return std::nullopt;
  // Assembled byte by byte, lowest first, so the result does not depend on the machine's byte
  // order or on alignment.
  const std::uint32_t length = static_cast<std::uint32_t>(trailer[0]) | static_cast<std::uint32_t>(trailer[1]) << 8 |
                               static_cast<std::uint32_t>(trailer[2]) << 16 |
                               static_cast<std::uint32_t>(trailer[3]) << 24;
  const std::size_t available = fileBytes.size() - trailerSize;
  // Has to come before the subtraction below, which would wrap around for a length beyond the
  // available bytes. A length equal to them is accepted and gives empty content.
  if (length == 0 || length > available) return std::nullopt;
  return EmbeddedSignature{fileBytes.first(available - length), fileBytes.subspan(available - length, length)};
}

void verifyAuthenticodeTrust(std::span<const std::uint8_t> fileBytes) { verifyTrustOf(fileBytes); }

void verifyAuthenticodeTrust(const std::filesystem::path& file) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = readWholeFile(file);
  } catch (const std::runtime_error&) {
    // An unreadable file is reported as a trust result too, so callers get the same kind of error
    // as for a bad signature.
    throwTrust(trust_result::subjectUnreadable);
  }
  verifyTrustOf(bytes);
}

// Reads the signer without checking the signature, so trust has to be verified separately.
ArtifactSigner readArtifactSigner(std::span<const std::uint8_t> fileBytes) {
  const auto parts = splitEmbeddedSignature(fileBytes);
  CmsPtr cms = parts ? parseCms(parts->cms) : nullptr;
  if (!cms) throw std::runtime_error("The signed artifact does not contain a supported signature");
  return signerOf(cms.get());
}

ArtifactSigner readArtifactSigner(const std::filesystem::path& file, bool detachedSignature) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = readWholeFile(file);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("The signed artifact does not contain a supported signature");
  }
  // With a detached signature the whole file is the CMS data, so there is no trailer to split off.
  if (!detachedSignature) return readArtifactSigner(bytes);
  CmsPtr cms = parseCms(bytes);
  if (!cms) throw std::runtime_error("The signed artifact does not contain a supported signature");
  return signerOf(cms.get());
}

// Both signers must have the code-signing usage. If neither has identities, the certificates must
// be identical; if both have some, one in common is enough, so {A, B} matches {B, C} even after a
// certificate was renewed. Identities on one side only never match.
void requireSameSigner(const ArtifactSigner& a, const ArtifactSigner& b) {
  bool same = false;
  if (a.codeSigning && b.codeSigning) {
    if (a.identities.empty() && b.identities.empty()) {
      same = a.certificate == b.certificate;
    } else if (!a.identities.empty() && !b.identities.empty()) {
      for (const auto& identity : a.identities) {
        same = same || std::binary_search(b.identities.begin(), b.identities.end(), identity);
      }
    }
  }
  if (!same) throw std::runtime_error("The artifact signer does not match Murmur Quill");
}

// Both files must pass the trust check before their signers are compared, since reading a signer
// verifies nothing. Each file's bytes are used for both steps, so what was verified is also what
// is compared.
void verifyLauncherSignature(std::span<const std::uint8_t> fileBytes, const std::filesystem::path& hostExecutable) {
  verifyAuthenticodeTrust(fileBytes);
  std::vector<std::uint8_t> host;
  try {
    host = readWholeFile(hostExecutable);
  } catch (const std::runtime_error&) {
    throwTrust(trust_result::subjectUnreadable);
  }
  verifyAuthenticodeTrust(host);
  requireSameSigner(readArtifactSigner(fileBytes), readArtifactSigner(host));
}

// Compares with the executable of the running process. The file is read once and passed on as
// bytes, so a change on disk during the check has no effect on it.
void verifyLauncherSignature(const std::filesystem::path& file) {
  const auto host = resolveNativeHostExecutable();
  std::vector<std::uint8_t> bytes;
  try {
    bytes = readWholeFile(file);
  } catch (const std::runtime_error&) {
    throwTrust(trust_result::subjectUnreadable);
  }
  verifyLauncherSignature(bytes, host);
}

// Returns the CMS data alone, without trailer or extra certificates; readArtifactSigner reads it
// when told that the signature is detached.
std::vector<std::uint8_t> signDetached(std::span<const std::uint8_t> content, const std::string& certificatePem,
                                       const std::string& privateKeyPem) {
  return signCms(content, certificatePem, privateKeyPem, {});
}

// Writes the layout that splitEmbeddedSignature takes apart: content, CMS data, length, magic. The
// signature covers the content alone, as the rest does not exist yet when it is made.
std::vector<std::uint8_t> signEmbedded(std::span<const std::uint8_t> content, const std::string& certificatePem,
                                       const std::string& privateKeyPem, const std::string& extraCertificatesPem) {
  const auto cms = signCms(content, certificatePem, privateKeyPem, extraCertificatesPem);
  std::vector<std::uint8_t> out(content.begin(), content.end());
  out.insert(out.end(), cms.begin(), cms.end());
  const auto length = static_cast<std::uint32_t>(cms.size());
  // Lowest byte first, matching the reader: a length of 300 is written as 44, 1, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(length >> shift));
  out.insert(out.end(), signatureMagic.begin(), signatureMagic.end());
  return out;
}

}  // namespace murmurquill::platform::crypto
