#include "App/NativeShell/Auth/CredentialStorageCalls.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "App/NativeShell/Auth/ClerkCredentialStore.h"
#include "Services/Foundation/Text/SensitiveString.h"
#include "platform/core/Clock.h"

namespace murmurquill {

using nlohmann::json;

namespace {

void beginRecovery(ClerkCredentialStore& store, const json& params) {
  const json& sessions = params.at("sessions");
  if (!sessions.is_array() || sessions.size() > maxRecoverySessions)
    throw std::invalid_argument("Invalid recovery state");
  for (const auto& session : sessions) {
    if (!session.is_string() || session.get_ref<const std::string&>().size() < 5 ||
        !session.get_ref<const std::string&>().starts_with("sess_")) {
      throw std::invalid_argument("Invalid recovery session");
    }
  }
  const json record = {{"sessions", sessions},
                       {"notBefore", platform::systemTimeMs() + recoveryWindowMs},
                       {"startedUptimeMs", platform::tickCount64()}};
  store.saveRecoveryState(record.dump());
}

json recover(ClerkCredentialStore& store, const json& params, std::chrono::steady_clock::time_point hostConstructed) {
  const auto text = store.loadRecoveryState();
  if (!text) return nullptr;
  const json record = json::parse(text->view());
  // The times are whole milliseconds as `beginRecovery` writes them; a fraction, a number beyond
  // 64 bits or another type has no meaning here (and would not convert).
  const auto wholeTime = [&](const char* member, bool unsignedOnly) -> const json& {
    const json& value = record.at(member);
    if (!value.is_number_unsigned() && (unsignedOnly || !value.is_number_integer())) {
      throw std::runtime_error("Invalid recovery state");
    }
    return value;
  };
  std::int64_t remaining = 0;
  if (record.is_object() && record.contains("startedUptimeMs")) {
    const std::uint64_t started = wholeTime("startedUptimeMs", true).get<std::uint64_t>();
    const std::uint64_t now = platform::tickCount64();
    const std::uint64_t elapsed = started > now ? now : now - started;
    if (elapsed >= static_cast<std::uint64_t>(recoveryWindowMs)) return record.at("sessions");
    remaining = recoveryWindowMs - static_cast<std::int64_t>(elapsed);
  } else {
    const json& stored = wholeTime("notBefore", false);
    // An end beyond the 64-bit range is as good as never.
    const std::int64_t notBefore =
        stored.is_number_unsigned() &&
                stored.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
            ? std::numeric_limits<std::int64_t>::max()
            : stored.get<std::int64_t>();
    const std::int64_t now = platform::systemTimeMs();
    if (now >= notBefore) return record.at("sessions");
    const auto age =
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - hostConstructed).count();
    remaining = std::min<std::int64_t>(recoveryWindowMs - age, notBefore - now);
  }
  if (remaining <= 0) return record.at("sessions");
  if (params.is_object() && params.contains("browserRequestId")) return remaining;
  throw std::runtime_error("Desktop recovery pending");
}

}  // namespace

json runCredentialStorageCall(ClerkCredentialStore& store, std::string_view method, json& params,
                              std::chrono::steady_clock::time_point hostConstructed) {
  if (method.starts_with("desktop.storage.")) {
    if (method == "desktop.storage.begin") {
      beginRecovery(store, params);
      return nullptr;
    }
    if (method == "desktop.storage.recover") return recover(store, params, hostConstructed);
    if (method == "desktop.storage.rollback") {
      store.clearRecoveryState();
      return nullptr;
    }
    throw std::invalid_argument("Unknown recovery operation");
  }
  const json key = params.is_object() ? params.value("key", json("")) : json("");
  if (!key.is_string() || key.get_ref<const std::string&>() != clientTokenKey) {
    throw std::invalid_argument("Unknown credential key");
  }
  if (method == "cache.get") {
    const auto token = store.loadClientToken();
    return token ? json(std::string(token->view())) : json(nullptr);
  }
  if (method == "cache.save") {
    json& value = params.at("value");
    SensitiveString token(std::move(value.get_ref<std::string&>()));  // type error for a non-string
    value = nullptr;
    store.saveClientToken(token.view());
    return nullptr;
  }
  if (method == "cache.clear") {
    store.clearClientToken();
    return nullptr;
  }
  throw std::invalid_argument("Unknown credential operation");
}

}  // namespace murmurquill
