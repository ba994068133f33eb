/*
 * Builds a small certificate hierarchy with OpenSSL and signs test files with it. An authority
 * creates a self-signed root in its constructor, and `issue` then uses the root's key to sign leaf
 * certificates, both going through `makeCertificate`. A test passes `rootPem` to
 * `configureSigningRoots` to make the leaves trusted, and hands an issued identity to
 * `writeSigned`, which signs the content and stores the result.
 */
#pragma once
// Code-signing certificates made at run time for tests: a root per instance and leaf certificates
// with the extended key usages a case needs. Keys live in memory only.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/crypto/CodeSignature.h"
#include "platform/crypto/OpenSslOwners.h"
#include "platform/fs/File.h"

namespace murmurquill::platform::crypto::test_signing {

// Plain PEM text, with the key unencrypted, so an identity stays usable after its authority is
// gone.
struct SigningIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
};

class TestSigningAuthority {
 public:
  // Every root and certificate carries key identifiers, so that roots of the same name (two
  // authorities trusted side by side) are told apart by the key that signed.
  explicit TestSigningAuthority(const std::string& rootName = "MurmurQuill Test Signing Root")
      : key_(newKey()),
        cert_(makeCertificate(rootName.c_str(), key_.get(), nullptr, nullptr, {}, true, 0)) {}

  std::string rootPem() const { return pemOf(cert_.get()); }

  // A leaf certificate whose extended key usages are `usages` (dotted identifiers; none: no
  // extension). `validFromSeconds` shifts its validity start relative to now.
  SigningIdentity issue(const std::vector<std::string>& usages, long validFromSeconds = -3600,
                        long validForSeconds = 86400) const {
    auto key = newKey();
    // By default valid from an hour ago until 23 hours from now: -3600 + 86400 = 82800 seconds.
    auto cert = makeCertificate("MurmurQuill Test Signer", key.get(), cert_.get(), key_.get(), usages, false,
                                validFromSeconds, validForSeconds);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    SigningIdentity out{pemOf(cert.get()), bioText(bio)};
    BIO_free(bio);
    return out;
  }

 private:
  struct KeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
  };
  using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
  using Cert = detail::X509Owner;

  static Key newKey() {
    Key key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("test key generation failed");
    return key;
  }
  // The pointer refers to the BIO's own buffer, so the text is copied here and the caller frees
  // the BIO only afterwards.
  static std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
  }
  static std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    std::string out = bioText(bio);
    BIO_free(bio);
    return out;
  }
  // A null `issuer` and `issuerKey` make the certificate self-signed, as for the root. Extensions
  // are built from fields already set, so the public key and names must come before them and the
  // signature last.
  static Cert makeCertificate(const char* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey,
                              const std::vector<std::string>& usages, bool ca, long validFrom, long validFor = 86400) {
    // Shared by all authorities in the process: their roots may have the same name, so issuer name
    // and serial would not single out a certificate if each authority counted for itself. The
    // first serial used is 2.
    static long serial = 1;
    Cert cert(X509_new());
    // Version numbers start at zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
    // A root ignores `validFrom` and `validFor` and runs from a day ago to two days ahead, which
    // covers a leaf with the default dates.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), ca ? -86400 : validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), ca ? 86400 * 2 : validFrom + validFor);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // For a root the certificate is its own issuer, so its authority key identifier is read from
    // the certificate being built.
    X509V3_set_ctx(&ctx, issuer ? issuer : cert.get(), cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const std::string& value) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
      if (!ext) throw std::runtime_error("test certificate extension failed");
      // Adds a copy, so the extension is still ours to free.
      X509_add_ext(cert.get(), ext, -1);
      X509_EXTENSION_free(ext);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    // Must precede the authority key identifier: "keyid:always" fails when the issuer has no
    // subject key identifier, and a root is its own issuer.
    add(NID_subject_key_identifier, "hash");
    add(NID_authority_key_identifier, "keyid:always");
    if (ca) add(NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!usages.empty()) {
      std::string list;
      // Two usages "a" and "b" become "a,b".
      for (const auto& u : usages) list += (list.empty() ? "" : ",") + u;
      add(NID_ext_key_usage, list);
    }
    // The signature covers everything set above, so a later change to the certificate would
    // invalidate it.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) {
      throw std::runtime_error("test certificate signing failed");
    }
    return cert;
  }

  // Declared before `cert_` because members are initialised in this order and the root certificate
  // is made from this key.
  Key key_;
  Cert cert_;
};

inline std::vector<std::uint8_t> readTestFile(const std::filesystem::path& file) {
  // A file that cannot be read gives the same empty result as an empty file.
  const std::string bytes = platform::fs::readWholeFile(file).value_or("");
  return {bytes.begin(), bytes.end()};
}

inline void writeTestFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  // Binary mode keeps the bytes exact, which the signed digest depends on. The stream closes on
  // return, so a following read sees the whole file.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes `content` signed by `signer` to `file`.
inline void writeSigned(const std::filesystem::path& file, const std::vector<std::uint8_t>& content,
                        const SigningIdentity& signer) {
  // The root is not passed along for the CMS, so trust depends on the roots the test has
  // configured.
  writeTestFile(file, signEmbedded(content, signer.certificatePem, signer.privateKeyPem));
}

}  // namespace murmurquill::platform::crypto::test_signing
