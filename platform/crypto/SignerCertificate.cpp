/*
 * Parses the first certificate in PEM text and leaves judging it to artifactSignerOfCertificate.
 */
#include "platform/crypto/SignerCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>

#include "platform/crypto/OpenSslOwners.h"
#include "platform/crypto/SignerUsages.h"

namespace murmurquill::platform::crypto {

ArtifactSigner signerOfCertificatePem(const std::string& pem) {
  detail::BioOwner bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) throw std::runtime_error("Out of memory");
  detail::X509Owner cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves entries in the thread's OpenSSL error queue; dropping them keeps later
  // calls from reporting them.
  ERR_clear_error();
  if (!cert) throw std::runtime_error("Unable to find the artifact signer certificate");
  return artifactSignerOfCertificate(cert.get());
}

}  // namespace murmurquill::platform::crypto
