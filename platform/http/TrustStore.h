#pragma once
// Internal: the trust the TLS peers of the HTTP layer are verified against, the transfers' and
// the web sockets' alike. Verification itself (peer chain, host name) stays with each: this only
// says whom they trust.

#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

namespace murmurquill::platform::http {

// Where the system keeps the certificates it trusts: one bundle file, a folder of single
// certificates, either may be empty.
struct SystemTrust {
  std::string bundle;
  std::string folder;
};

// Whether `folder` holds certificates under their subject-hash names ("5ad8a5d6.0"), the form in
// which a store finds one by its subject as a chain needs it.
bool holdsHashedCertificates(const std::string& folder);

// A new store that trusts the system's certificates and `extraPem` (null when one cannot be
// read). From a folder of hashed names only the certificates a handshake's chain asks for are
// read, and then kept: the whole bundle parsed is most of a megabyte held for the process's life.
// Without such a folder the bundle is read whole.
X509_STORE* newTrustStore(const SystemTrust& system, const std::vector<std::string>& extraPem);

// The process's one trust store under a list of extra certificates: the system's certificates
// with them (null when it cannot be read). Made on first use and kept for the process; every
// TLS context of the transfers and of the web sockets takes a reference to it, so the system's
// trust is held once. Any thread: the store locks itself for lookups and the certificates it
// reads from the system's folder as chains need them.
X509_STORE* sharedTrustStore(const std::vector<std::string>& extraPem);

}  // namespace murmurquill::platform::http
