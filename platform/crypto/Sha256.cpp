/*
 * Computes SHA-256 through OpenSSL's EVP interface, over one buffer or over input fed in pieces.
 * Both ways get the algorithm from openSha256, which reports a failed fetch as unavailable;
 * failures after that are reported as failed. An incremental object goes from create through its
 * update calls to one finish, and flags in its Impl refuse further use after a failure or a
 * finish. Test control can force either kind of failure.
 */
#include "platform/crypto/Sha256.h"

#include "platform/crypto/CryptoTestControl.h"
#include "platform/crypto/OpenSslError.h"

#include <openssl/evp.h>

namespace murmurquill::platform::crypto {
namespace {

struct MdDeleter {
  void operator()(EVP_MD* md) const noexcept { EVP_MD_free(md); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using MdPtr = std::unique_ptr<EVP_MD, MdDeleter>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

CryptoError unavailableError(std::string reason) { return CryptoError{CryptoStatus::unavailable, std::move(reason)}; }
CryptoError failedError(std::string reason) { return CryptoError{CryptoStatus::failed, std::move(reason)}; }

CryptoResult<MdPtr> openSha256() {
  if (currentCryptoFault() == CryptoFault::unavailable) {
    return unavailableError("SHA-256 provider refused by test control");
  }
  MdPtr md(EVP_MD_fetch(nullptr, "SHA256", nullptr));
  if (!md) return unavailableError(detail::takeOpenSslError("SHA-256 provider unavailable"));
  return md;
}

std::span<const std::uint8_t> asBytes(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

struct Sha256::Impl {
  // Declared before ctx, so the context is freed first.
  MdPtr md;
  MdCtxPtr ctx;
  bool failed = false;
  bool finished = false;
};

CryptoResult<Sha256Digest> sha256(std::span<const std::uint8_t> data) {
  auto md = openSha256();
  if (!md) return md.error();
  if (currentCryptoFault() == CryptoFault::failed) return failedError("SHA-256 hash refused by test control");
  Sha256Digest digest{};
  unsigned int size = 0;
  // Success also requires that OpenSSL wrote exactly the array's 32 bytes.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, md.value().get(), nullptr) != 1 ||
      size != digest.size()) {
    return failedError(detail::takeOpenSslError("SHA-256 hash failed"));
  }
  return digest;
}

CryptoResult<Sha256Digest> sha256(std::string_view bytes) { return sha256(asBytes(bytes)); }

CryptoResult<Sha256> Sha256::create() {
  auto md = openSha256();
  if (!md) return md.error();
  auto impl = std::make_unique<Impl>();
  impl->md = std::move(md).value();
  impl->ctx.reset(EVP_MD_CTX_new());
  if (!impl->ctx || EVP_DigestInit_ex2(impl->ctx.get(), impl->md.get(), nullptr) != 1) {
    return failedError(detail::takeOpenSslError("SHA-256 initialisation failed"));
  }
  return Sha256(std::move(impl));
}

Sha256::Sha256(std::unique_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, where Impl is complete, because unique_ptr
// needs the full type to delete it.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

CryptoOutcome Sha256::update(std::span<const std::uint8_t> data) {
  // impl_ is null once the object has been moved from.
  if (!impl_ || impl_->failed || impl_->finished) return failedError("SHA-256 digest is no longer usable");
  if (currentCryptoFault() == CryptoFault::failed) {
    // Latched, because the digest now lacks this piece and finishing it would give the hash of
    // other input.
    impl_->failed = true;
    return failedError("SHA-256 hash refused by test control");
  }
  // An empty piece adds nothing, so OpenSSL is not called with a pointer that may be null.
  if (!data.empty() && EVP_DigestUpdate(impl_->ctx.get(), data.data(), data.size()) != 1) {
    impl_->failed = true;
    return failedError(detail::takeOpenSslError("SHA-256 hash failed"));
  }
  return std::monostate{};
}

CryptoOutcome Sha256::update(std::string_view bytes) { return update(asBytes(bytes)); }

CryptoResult<Sha256Digest> Sha256::finish() {
  if (!impl_ || impl_->failed || impl_->finished) return failedError("SHA-256 digest is no longer usable");
  // Set before the final step, so that a finish that fails also ends the object.
  impl_->finished = true;
  if (currentCryptoFault() == CryptoFault::failed) return failedError("SHA-256 hash refused by test control");
  Sha256Digest digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), digest.data(), &size) != 1 || size != digest.size()) {
    return failedError(detail::takeOpenSslError("SHA-256 hash failed"));
  }
  return digest;
}

}  // namespace murmurquill::platform::crypto
