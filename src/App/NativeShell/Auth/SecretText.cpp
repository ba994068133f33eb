#include "App/NativeShell/Auth/SecretText.h"

#include "platform/crypto/SecureZero.h"

namespace murmurquill {

void wipeSecret(std::string& text) noexcept {
  platform::crypto::secureZero(text.data(), text.size());
  text.clear();
}

void wipeSecret(std::u16string& text) noexcept {
  platform::crypto::secureZero(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace murmurquill
