/*
 * Empties the calling thread's OpenSSL error queue, oldest first, so the last code read is the
 * newest, and appends its text to the caller's words.
 */
#include "platform/crypto/OpenSslError.h"

#include <openssl/err.h>

namespace murmurquill::platform::crypto::detail {

std::string takeOpenSslError(std::string_view what) {
  unsigned long last = 0;
  while (const unsigned long code = ERR_get_error()) last = code;
  std::string reason(what);
  if (last != 0) {
    char buffer[256] = {};
    ERR_error_string_n(last, buffer, sizeof buffer);
    reason += ": ";
    reason += buffer;
  }
  return reason;
}

}  // namespace murmurquill::platform::crypto::detail
