#include "platform/crypto/SignerCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace murmurquill::platform::crypto {

namespace {

struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct CertFree {
  void operator()(X509* c) const noexcept { X509_free(c); }
};
struct EkuFree {
  void operator()(EXTENDED_KEY_USAGE* e) const noexcept { EXTENDED_KEY_USAGE_free(e); }
};

std::string objectText(const ASN1_OBJECT* object) {
  char buffer[128] = {};
  const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
  if (n <= 0 || n >= static_cast<int>(sizeof buffer)) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace

ArtifactSigner signerOfCertificatePem(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("Out of memory");
  std::unique_ptr<X509, CertFree> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!cert) throw std::runtime_error("Unable to find the artifact signer certificate");
  ArtifactSigner result;
  int critical = 0;
  std::unique_ptr<EXTENDED_KEY_USAGE, EkuFree> eku(
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert.get(), NID_ext_key_usage, &critical, nullptr)));
  if (!eku && critical != -1) throw std::runtime_error("Artifact signer usage is unavailable");
  for (int i = 0; eku && i < sk_ASN1_OBJECT_num(eku.get()); ++i) {
    const std::string oid = objectText(sk_ASN1_OBJECT_value(eku.get(), i));
    if (oid.empty()) throw std::runtime_error("Artifact signer usage is unavailable");
    if (oid == codeSigningUsage) result.codeSigning = true;
    if (oid.starts_with(identityUsagePrefix) && oid != excludedIdentityUsage) result.identities.push_back(oid);
  }
  std::sort(result.identities.begin(), result.identities.end());
  result.identities.erase(std::unique(result.identities.begin(), result.identities.end()), result.identities.end());
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert.get(), &der);
  if (size <= 0) throw std::runtime_error("Unable to find the artifact signer certificate");
  result.certificate.assign(der, der + size);
  OPENSSL_free(der);
  return result;
}

}  // namespace murmurquill::platform::crypto
