#include "platform/crypto/SignerCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

#include "platform/crypto/SignerUsages.h"

namespace murmurquill::platform::crypto {

namespace {

struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct CertFree {
  void operator()(X509* c) const noexcept { X509_free(c); }
};
}  // namespace

ArtifactSigner signerOfCertificatePem(const std::string& pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("Out of memory");
  std::unique_ptr<X509, CertFree> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!cert) throw std::runtime_error("Unable to find the artifact signer certificate");
  return artifactSignerOfCertificate(cert.get());
}

}  // namespace murmurquill::platform::crypto
