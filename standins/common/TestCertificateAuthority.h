#pragma once
// A certificate authority made at run time for loopback stand-ins: a fresh P-256 key and a
// self-signed CA certificate per instance, never written to the repository. It issues server
// certificates for the host names a stand-in answers for (production names included), so that
// clients that trust `certificatePem()` verify https exactly as they would in production.
//
// Thread-safe: `issue` may be called from any thread.

#include <memory>
#include <string>
#include <vector>

namespace murmurquill::standins {

struct IssuedCertificate {
  std::string certificatePem;  // leaf certificate
  std::string privateKeyPem;   // its key (PKCS#8)
};

class TestCertificateAuthority {
 public:
  // Throws std::runtime_error when OpenSSL cannot make the key or the certificate.
  TestCertificateAuthority();
  // One whose certificate's subject has this common name (authorities of one name are one
  // subject to a trust store, which looks certificates up by subject).
  explicit TestCertificateAuthority(const std::string& commonName);
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The CA certificate in PEM form, for the client's extra trusted certificates.
  const std::string& certificatePem() const noexcept;

  // A server certificate valid for a day whose subject alternative names are `hostNames` (IP
  // literals become IP entries). Throws std::runtime_error on failure.
  IssuedCertificate issue(const std::vector<std::string>& hostNames) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
