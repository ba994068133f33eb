/*
 * Turns a fact reported as JSON into a typed record, or rejects it in one of two ways: a throw for
 * a malformed call, an empty optional for a readable fact that breaks a rule. The string from
 * registrationMethodOf is meant to be the method that checkRegistrationFact compares with the
 * fact's own. Checks stop at the first failure, so a fact refused for its user id is not searched
 * for members absent further on.
 */
#include "App/NativeShell/Auth/RegistrationFacts.h"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string_view>

namespace murmurquill {
namespace {

constexpr std::int64_t futureToleranceMs = 60000;

// A member that must be there; its absence is a malformed call, not a refused fact.
const nlohmann::json& required(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) throw std::invalid_argument("Invalid registration fact");
  return *found;
}

bool validIdentifier(const nlohmann::json& value, std::string_view prefix, std::size_t longest) {
  if (!value.is_string()) throw std::invalid_argument("Invalid registration fact");
  const std::string& text = value.get_ref<const std::string&>();
  // The length must exceed the prefix, so "user_" alone (5 characters) is refused and "user_a"
  // passes.
  if (text.size() <= prefix.size() || text.size() > longest || !text.starts_with(prefix)) return false;
  for (const char c : text) {
    const bool allowed =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace

std::string registrationMethodOf(const std::string& operation, const nlohmann::json& params) {
  if (operation == "signInWithGoogle") return "google";
  if (operation == "signUpWithEmail") return "email";
  // The is_object() test comes first because value() throws on JSON that is not an object. A
  // missing purpose becomes null, which differs from "signUp".
  if (operation == "verifyEmailCode" && params.is_object() && params.value("purpose", nlohmann::json()) == "signUp") {
    return "email";
  }
  return {};
}

std::optional<RegistrationFact> checkRegistrationFact(const nlohmann::json& fact, const std::string& method,
                                                      std::int64_t nowMilliseconds) {
  if (!fact.is_object()) throw std::invalid_argument("Invalid registration fact");
  if (!validIdentifier(required(fact, "userId"), "user_", 64)) return std::nullopt;
  if (!validIdentifier(required(fact, "signUpId"), "sua_", 124)) return std::nullopt;
  if (!validIdentifier(required(fact, "sessionId"), "sess_", 125)) return std::nullopt;
  if (required(fact, "method") != nlohmann::json(method)) return std::nullopt;
  const nlohmann::json& occurred = required(fact, "occurredAtMilliseconds");
  if (!occurred.is_number_integer()) return std::nullopt;
  // Tested before the signed conversion, which would turn 2^63 into a negative number.
  if (occurred.is_number_unsigned() && occurred.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    return std::nullopt;
  const std::int64_t at = occurred.get<std::int64_t>();
  if (at < 1 || at > nowMilliseconds + futureToleranceMs) return std::nullopt;
  // Three outcomes stay apart: true, false, and empty for a null or absent member.
  std::optional<bool> beta;
  if (const auto found = fact.find("isBetaAccount"); found != fact.end() && !found->is_null()) {
    if (!found->is_boolean()) return std::nullopt;
    beta = found->get<bool>();
  }
  return RegistrationFact{fact.at("userId").get<std::string>(), method, at, beta};
}

}  // namespace murmurquill
