#pragma once
// What makes a growth fact or a registration acceptable, and which count of facts makes which
// milestone. Pure functions; the store applies them inside its transactions.

#include <cstdint>
#include <optional>
#include <string_view>

#include "Services/Growth/Records/GrowthRecords.h"

namespace murmurquill {

// Every byte an ASCII letter or digit, '-', '.' or '_', and the length within the bounds.
bool isGrowthIdentifier(std::string_view text, std::size_t minBytes, std::size_t maxBytes) noexcept;

// The checks of a reported fact other than its environment and account match: account of 1 to 64
// identifier bytes, operation id of 1 to 128, environment of identifier bytes, a kind other than
// registration, confirmation 0 to 2, and a time after the epoch and not more than 60 s ahead.
bool isAcceptableGrowthFact(const GrowthFact& fact, std::int64_t nowMs) noexcept;

// Account of 1 to 64 identifier bytes, "email" or "google", a time after the epoch and not more
// than 60 s ahead.
bool isAcceptableRegistration(const RegistrationFact& fact, std::int64_t nowMs) noexcept;

// The milestone the count-th eligible fact of a kind makes for an account; none for every other
// count.
std::optional<std::string_view> growthMilestoneName(GrowthFactKind kind, std::int64_t count) noexcept;

inline constexpr std::string_view registrationEventName = "user_registered";

}  // namespace murmurquill
