#pragma once
// Registration facts the hidden sign-in page reports when a sign-in or sign-up created an
// account: checked strictly before the shell passes them on to the application's growth and
// install-attribution records.
//
// Contract
// 1. `checkRegistrationFact` answers the fact to pass on, or nothing when a rule fails: the
//    identifiers look like the authentication service's ("user_" up to 64, "sua_" up to 124,
//    "sess_" up to 125 characters, longer than their prefix, only A-Z a-z 0-9 "_" "-"), the method
//    equals the pending request's, the time is an integer from 1 to now + 60 s, "isBetaAccount" is
//    a boolean, null or absent. The sign-up and session ids are checked, not passed on.
// 2. A missing member ("userId", "signUpId", "sessionId", "method", "occurredAtMilliseconds"), or an
//    identifier that is not a string, throws: the page gets a failure reply, not false.
// 3. No identifier is logged.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill {

// The shell's receiver of checked facts; answers whether the fact was recorded.
class IRegistrationFactSink {
 public:
  virtual ~IRegistrationFactSink() = default;
  virtual bool recordRegistrationFact(const RegistrationFact& fact) = 0;
};

// The method a pending request can register an account with: "google" for signInWithGoogle,
// "email" for signUpWithEmail and for verifyEmailCode with purpose "signUp", else empty.
std::string registrationMethodOf(const std::string& operation, const nlohmann::json& params);

std::optional<RegistrationFact> checkRegistrationFact(const nlohmann::json& fact, const std::string& method,
                                                      std::int64_t nowMilliseconds);

}  // namespace murmurquill
