#pragma once
// What the code-signature and certificate readers both take from a signer's certificate: its
// usages (code signing, our identity usages, sorted and once each) and its DER bytes.

#include "platform/crypto/CodeSignature.h"

struct x509_st;

namespace murmurquill::platform::crypto {

// Throws "Artifact signer usage is unavailable" when the usages cannot be read, "Unable to find
// the artifact signer certificate" when the certificate cannot be encoded.
ArtifactSigner artifactSignerOfCertificate(x509_st* certificate);

}  // namespace murmurquill::platform::crypto
