/*
 * Makes and reads signed sign-in tickets, and creates, stores and loads the key they are signed
 * with. A ticket is a prefix and a base64url JSON payload, then a dot and an HMAC-SHA256 over all
 * that precedes the dot. Minting and reading share one signature function and need the same key.
 * Reading proves origin and form only: expiry and single use are left to the caller.
 */
#include "standins/signin/SignInTicket.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/crypto/Base64.h"
#include "platform/crypto/HmacSha256.h"

namespace murmurquill::standins {
namespace {

constexpr std::string_view ticketPrefix = "dtk_";

std::string signature(std::string_view key, std::string_view signedPart) {
  // The key goes in as its 64 hex characters, not as the 32 bytes they stand for. Another signer
  // must do the same.
  const auto mac = platform::crypto::hmacSha256(key, signedPart);
  if (!mac) throw std::runtime_error("ticket signing failed");
  return platform::crypto::encodeBase64Url(
      std::string_view(reinterpret_cast<const char*>(mac.value().data()), mac.value().size()));
}

// A missing member and one that is not a string both become empty, which readSignInTicket then
// refuses for the user and ticket ids.
std::string text(const nlohmann::json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string newSignInTicketKey() {
  std::vector<unsigned char> raw(32);
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) throw std::runtime_error("no random bytes");
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (const unsigned char b : raw) {
    // High half first: 0xa7 gives 'a', then '7'. 32 bytes make the 64 lower-case digits that
    // isSignInTicketKey asks for.
    key.push_back(digits[b >> 4]);
    key.push_back(digits[b & 15]);
  }
  return key;
}

bool isSignInTicketKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string mintSignInTicket(std::string_view key, const SignInTicketClaims& claims) {
  const nlohmann::json payload = {{"sub", claims.userId},
                                  {"aid", claims.attemptId},
                                  {"jti", claims.ticketId},
                                  {"exp", claims.expiresAtUnixSeconds}};
  const std::string signedPart = std::string(ticketPrefix) + platform::crypto::encodeBase64Url(payload.dump());
  return signedPart + "." + signature(key, signedPart);
}

std::optional<SignInTicketClaims> readSignInTicket(std::string_view key, std::string_view ticket) {
  // Cheap checks come first, so an oversized ticket is turned away before any hashing.
  if (!isSignInTicketKey(key) || ticket.size() > 4096 || !ticket.starts_with(ticketPrefix)) return std::nullopt;
  const auto dot = ticket.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string expected = signature(key, ticket.substr(0, dot));
  const std::string_view given = ticket.substr(dot + 1);
  // CRYPTO_memcmp reads the same count from both sides, so the sizes must match first. Its time
  // does not depend on where the bytes differ.
  if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  const auto decoded = platform::crypto::decodeBase64Url(ticket.substr(ticketPrefix.size(), dot - ticketPrefix.size()));
  if (!decoded) return std::nullopt;
  const nlohmann::json payload = nlohmann::json::parse(decoded.value().view(), nullptr, false);
  if (!payload.is_object() || !payload.contains("exp") || !payload["exp"].is_number_integer()) return std::nullopt;
  SignInTicketClaims claims{text(payload, "sub"), text(payload, "aid"), text(payload, "jti"),
                            payload["exp"].get<std::int64_t>()};
  // An empty attempt id is let through.
  if (claims.userId.empty() || claims.ticketId.empty()) return std::nullopt;
  return claims;
}

void writeSignInTicketKey(const std::filesystem::path& file, std::string_view key) {
  {
    // Creates the file empty and closes it, so its mode can be narrowed before it holds the key.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + file.filename().string());
  }
  // Only its owner may read the key; then it is written.
  if (::chmod(file.c_str(), S_IRUSR | S_IWUSR) != 0) throw std::runtime_error("cannot protect " + file.string());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << key << "\n";
  // Flushing here brings out a write error that the destructor would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.filename().string());
}

std::string readSignInTicketKey(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  std::string key = content.str();
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' ')) key.pop_back();
  // A file that could not be opened and one with other content fail alike.
  if (!in || !isSignInTicketKey(key)) throw std::runtime_error("no sign-in ticket key in " + file.string());
  return key;
}

}  // namespace murmurquill::standins
