/*
 * Seals and opens AES-256-GCM messages through OpenSSL's EVP interface. Both directions take the
 * same path: an injected fault and the buffer sizes are checked first, a context is keyed for one
 * direction, the data goes through in a single update, and the final step completes the tag or
 * compares it. The context lives for one call and nothing is kept here between calls. A failure
 * from the update onwards zeroes the data output before the error is returned.
 */
#include "platform/crypto/AesGcm.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <memory>

#include "platform/crypto/CryptoTestControl.h"
#include "platform/crypto/OpenSslError.h"
#include "platform/crypto/SecureZero.h"

namespace murmurquill::platform::crypto {
namespace {

// Lets a Context be released on the early error returns as well as on success.
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Runs before OpenSSL is touched, so a refused call leaves the output buffers as they were. An
// injected fault is looked at before the sizes and therefore wins over a size error.
std::optional<CryptoError> checkArguments(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                          std::size_t inputSize, std::size_t outputSize, std::size_t tagSize) {
  switch (currentCryptoFault()) {
    case CryptoFault::unavailable:
      return CryptoError{CryptoStatus::unavailable, "AES-GCM unavailable (injected)"};
    case CryptoFault::failed:
      return CryptoError{CryptoStatus::failed, "AES-GCM failed (injected)"};
    default:
      break;
  }
  // The INT_MAX bound keeps the later casts of the input size to int lossless, as EVP takes
  // lengths as int.
  if (key.size() != kAesGcmKeySize || nonce.size() != kAesGcmNonceSize || tagSize != kAesGcmTagSize ||
      outputSize != inputSize || inputSize > static_cast<std::size_t>(INT_MAX)) {
    return CryptoError{CryptoStatus::invalidArgument, "AES-GCM buffer sizes"};
  }
  return std::nullopt;
}

// Opens the cipher with key and nonce for one direction.
CryptoResult<Context> openCipher(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, bool encrypt) {
  Context context(EVP_CIPHER_CTX_new());
  if (!context) return CryptoError{CryptoStatus::unavailable, detail::takeOpenSslError("EVP_CIPHER_CTX_new")};
  const EVP_CIPHER* cipher = EVP_aes_256_gcm();
  // The cipher goes in alone here: the nonce length can be set only once the context knows its
  // cipher, and it has to be set before the nonce itself is handed over.
  const int init = encrypt ? EVP_EncryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr)
                           : EVP_DecryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr);
  if (init != 1) return CryptoError{CryptoStatus::unavailable, detail::takeOpenSslError("AES-256-GCM")};
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kAesGcmNonceSize), nullptr) != 1) {
    return CryptoError{CryptoStatus::failed, detail::takeOpenSslError("GCM nonce length")};
  }
  // A null cipher keeps the one chosen above, so this second call adds just the key and the nonce.
  const int keyed = encrypt ? EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data())
                            : EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data());
  if (keyed != 1) return CryptoError{CryptoStatus::failed, detail::takeOpenSslError("GCM key")};
  return context;
}

}  // namespace

// The caller must bring a fresh nonce for each message under one key, as GCM's secrecy and
// authenticity both depend on that.
CryptoOutcome aesGcmSeal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                         std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext,
                         std::span<std::uint8_t> tag) {
  if (auto error = checkArguments(key, nonce, plaintext.size(), ciphertext.size(), tag.size())) return *error;
  auto context = openCipher(key, nonce, true);
  if (!context) return context.error();
  int written = 0;
  // Empty plaintext skips the update; `written` stays 0 and the final call still yields a tag.
  if (!plaintext.empty() && EVP_EncryptUpdate(context.value().get(), ciphertext.data(), &written, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) {
    secureZero(ciphertext.data(), ciphertext.size());
    return CryptoError{CryptoStatus::failed, detail::takeOpenSslError("GCM encrypt")};
  }
  int tail = 0;
  // The tag exists only after the final call, hence the order within this condition. GCM adds no
  // padding: for 5 bytes of input `written` is 5 and `tail` 0, which must add up to the input
  // size.
  if (EVP_EncryptFinal_ex(context.value().get(), ciphertext.data() + written, &tail) != 1 ||
      static_cast<std::size_t>(written + tail) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(context.value().get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAesGcmTagSize), tag.data()) !=
          1) {
    secureZero(ciphertext.data(), ciphertext.size());
    return CryptoError{CryptoStatus::failed, detail::takeOpenSslError("GCM finish")};
  }
  return std::monostate{};
}

// From the update until the final call `plaintext` holds bytes that are not yet authenticated, so
// a caller may use the buffer only after a success.
CryptoOutcome aesGcmOpen(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                         std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> tag,
                         std::span<std::uint8_t> plaintext) {
  if (auto error = checkArguments(key, nonce, ciphertext.size(), plaintext.size(), tag.size())) return *error;
  auto context = openCipher(key, nonce, false);
  if (!context) return context.error();
  int written = 0;
  if (!ciphertext.empty() && EVP_DecryptUpdate(context.value().get(), plaintext.data(), &written, ciphertext.data(),
                                               static_cast<int>(ciphertext.size())) != 1) {
    secureZero(plaintext.data(), plaintext.size());
    return CryptoError{CryptoStatus::failed, detail::takeOpenSslError("GCM decrypt")};
  }
  // The library only reads the expected tag, but its signature is not const.
  std::uint8_t expected[kAesGcmTagSize];
  std::copy(tag.begin(), tag.end(), expected);
  // The expected tag has to be in the context before the final call, which compares it with the
  // computed one.
  if (EVP_CIPHER_CTX_ctrl(context.value().get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAesGcmTagSize), expected) !=
      1) {
    secureZero(plaintext.data(), plaintext.size());
    return CryptoError{CryptoStatus::failed, detail::takeOpenSslError("GCM tag")};
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(context.value().get(), plaintext.data() + written, &tail) != 1 ||
      static_cast<std::size_t>(written + tail) != ciphertext.size()) {
    secureZero(plaintext.data(), plaintext.size());
    // The library's text is dropped for one fixed reason, so a wrong key, nonce, ciphertext or tag
    // looks the same to the caller.
    detail::takeOpenSslError("GCM verify");
    return CryptoError{CryptoStatus::failed, "authentication failed"};
  }
  return std::monostate{};
}

}  // namespace murmurquill::platform::crypto
