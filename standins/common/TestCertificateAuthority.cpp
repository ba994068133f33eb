/*
 * Builds a throwaway certificate authority in memory and issues TLS server certificates under it,
 * using OpenSSL. The constructor makes a self-signed root, and `issue` makes a fresh key and a
 * certificate signed by that root for the given hosts. Both follow the same order: fill in the
 * certificate, add the extensions, then sign, since the signature covers everything before it.
 * Failures that are detected leave as std::runtime_error through `fail`.
 */
#include "standins/common/TestCertificateAuthority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <stdexcept>

namespace murmurquill::standins {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("Test certificate authority: ") + what);
}

// The deleters let `fail` throw at any step without leaking the OpenSSL objects held so far.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key makeKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation failed");
  return key;
}

// Adds one extension written in OpenSSL's configuration syntax, where a leading "critical," sets
// the critical flag. `issuer` is the certificate itself for a self-signed root. The subject's
// public key must already be set, because "hash" is computed from it.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("extension refused");
  // The certificate stores its own copy, so the local extension is freed afterwards; -1 appends it
  // at the end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate, which the caller extends and signs. A null `issuer` makes it
// name itself as issuer.
Cert makeCertificate(EVP_PKEY* subjectKey, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  if (!cert) fail("certificate allocation failed");
  // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) fail("no random serial");
  // Clears the top bit, so 0x9C becomes 0x1C. The DER integer then needs no leading zero byte and
  // stays within 16 bytes.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  // Valid from one hour ago, which tolerates a client clock running slightly behind, until 24
  // hours from now. This applies to the root as well as to issued certificates.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), subjectKey);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("MurmurQuill test"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
  (void)issuerKey;
  return cert;
}

std::string pemOf(X509* cert) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) fail("PEM encoding failed");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so it is copied before the BIO is freed on return.
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given, so the private key is written unencrypted.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    fail("PEM encoding failed");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

bool isIpLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

// Key, certificate and PEM text are set in the constructor and not replaced afterwards. The mutex
// lets threads share one authority, as `issue` holds it while using the root.
struct TestCertificateAuthority::Impl {
  Key key;
  Cert cert;
  std::string pem;
  mutable std::mutex mutex;
};

TestCertificateAuthority::TestCertificateAuthority() : TestCertificateAuthority("MurmurQuill loopback test CA") {}

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) : impl_(std::make_unique<Impl>()) {
  impl_->key = makeKey();
  impl_->cert = makeCertificate(impl_->key.get(), commonName, nullptr, nullptr);
  addExtension(impl_->cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(impl_->cert.get(), impl_->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // The issued certificates' "keyid" extension is taken from this identifier, so the root must
  // carry it.
  addExtension(impl_->cert.get(), impl_->cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(impl_->cert.get(), impl_->key.get(), EVP_sha256()) == 0) fail("CA signing failed");
  impl_->pem = pemOf(impl_->cert.get());
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

const std::string& TestCertificateAuthority::certificatePem() const noexcept { return impl_->pem; }

IssuedCertificate TestCertificateAuthority::issue(const std::vector<std::string>& hostNames) const {
  if (hostNames.empty()) fail("no host names");
  std::lock_guard lock(impl_->mutex);
  Key key = makeKey();
  Cert cert = makeCertificate(key.get(), hostNames.front(), impl_->cert.get(), impl_->key.get());
  std::string names;
  for (const auto& host : hostNames) {
    // A comma separates entries in the extension value, so a host such as "a,DNS:b" would
    // otherwise turn into two names.
    if (host.find_first_of(",\r\n") != std::string::npos) fail("bad host name");
    if (!names.empty()) names += ',';
    names += (isIpLiteral(host) ? "IP:" : "DNS:") + host;
  }
  addExtension(cert.get(), impl_->cert.get(), NID_subject_alt_name, names);
  addExtension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid");
  if (X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) == 0) fail("server certificate signing failed");
  return {pemOf(cert.get()), pemOf(key.get())};
}

}  // namespace murmurquill::standins
