#pragma once
// One-time sign-in tickets between the stand-ins: the backend stand-in hands one out when the
// page exchanges a completed desktop sign-in attempt, and the sign-in stand-in signs the ticket's
// account in once ("ticket" strategy of its sign-ins). Both hold the same key of the run, so a
// ticket that one of them did not mint, or that was altered, is refused.
//
//   ticket = "dtk_" + base64url(payload JSON) + "." + base64url(HMAC-SHA256(key, the part before "."))
//   payload = {"sub": user id, "aid": attempt id, "jti": ticket id, "exp": Unix seconds}
//
// The key is 64 lower-case hexadecimal digits (32 random bytes); `newSignInTicketKey` makes one.
// A program shares it through a file readable by its owner only ("desktop-ticket-key" in the
// sign-in stand-in's state folder).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::standins {

struct SignInTicketClaims {
  std::string userId;
  std::string attemptId;
  std::string ticketId;
  std::int64_t expiresAtUnixSeconds = 0;
};

std::string newSignInTicketKey();
// True for 64 lower-case hexadecimal digits.
bool isSignInTicketKey(std::string_view key);
std::string mintSignInTicket(std::string_view key, const SignInTicketClaims& claims);
// The claims of a ticket signed with `key`, whatever its expiry; nothing for anything else.
std::optional<SignInTicketClaims> readSignInTicket(std::string_view key, std::string_view ticket);

// Writes the key to `file` (created or replaced, mode 0600); throws std::runtime_error when it cannot.
void writeSignInTicketKey(const std::filesystem::path& file, std::string_view key);
// The key a file holds (surrounding white space ignored); throws std::runtime_error when the file
// cannot be read or holds no key.
std::string readSignInTicketKey(const std::filesystem::path& file);

}  // namespace murmurquill::standins
