#pragma once
// Clearing JSON that held a secret (a password, a code, a token) before its memory goes back to
// the heap: every string value anywhere in the tree is overwritten with zeros in a way the
// compiler may not remove, then emptied. Keys, numbers and the shape are kept, so a caller may
// still read what it needs before the clearing.

#include <memory>

#include <nlohmann/json_fwd.hpp>

namespace murmurquill {

void wipeJsonSecrets(nlohmann::json& value) noexcept;

// Clears `value` when the scope ends, whichever way it ends.
class JsonWipeGuard {
 public:
  explicit JsonWipeGuard(nlohmann::json& value) noexcept : value_(value) {}
  ~JsonWipeGuard() { wipeJsonSecrets(value_); }
  JsonWipeGuard(const JsonWipeGuard&) = delete;
  JsonWipeGuard& operator=(const JsonWipeGuard&) = delete;

 private:
  nlohmann::json& value_;
};

// A JSON value shared by the copies of a queued task: cleared when the last copy lets it go.
std::shared_ptr<const nlohmann::json> shareWipedJson(nlohmann::json value);

}  // namespace murmurquill
