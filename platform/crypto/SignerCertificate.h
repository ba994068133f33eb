#pragma once
// The signer identity a certificate stands for, judged as `readArtifactSigner` judges the signer
// of a signature: for a setting that names the expected signer by its public certificate alone.

#include <string>

#include "platform/crypto/CodeSignature.h"

namespace murmurquill::platform::crypto {

// The first certificate of `pem`. Throws "Unable to find the artifact signer certificate" when
// there is none and "Artifact signer usage is unavailable" when its usages cannot be read.
ArtifactSigner signerOfCertificatePem(const std::string& pem);

}  // namespace murmurquill::platform::crypto
