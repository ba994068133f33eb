// Executables and installers found on disk: the embedded signature's trailer, the CMS it frames
// and the signer's usages. No root is configured, so nothing may verify.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "platform/crypto/CodeSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace crypto = murmurquill::platform::crypto;
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto parts = crypto::splitEmbeddedSignature(bytes)) {
    if (parts->content.size() + parts->cms.size() + 12 != size) std::abort();
  }
  try {
    const auto signer = crypto::readArtifactSigner(bytes);
    for (std::size_t i = 1; i < signer.identities.size(); ++i) {
      if (!(signer.identities[i - 1] < signer.identities[i])) std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  try {
    crypto::verifyAuthenticodeTrust(bytes);
    std::abort();
  } catch (const crypto::InstallationDiagnosticError&) {
  }
  return 0;
}
