#pragma once
// Internal to the cryptography module: owners of the library objects more than one file holds.

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>

namespace murmurquill::platform::crypto::detail {

struct BioFree {
  void operator()(BIO* b) const noexcept { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const noexcept { X509_free(x); }
};
using BioOwner = std::unique_ptr<BIO, BioFree>;
using X509Owner = std::unique_ptr<X509, X509Free>;

}  // namespace murmurquill::platform::crypto::detail
