/*
 * Decides, from the values passed in alone, whether a reported fact or a registration is
 * acceptable and which milestone name a count earns. Both acceptance checks share the identifier
 * and time helpers and stop at the first condition that fails. Nothing is stored or counted here:
 * the caller supplies the clock and the count.
 */
#include "Services/Growth/Store/GrowthMilestoneRules.h"

namespace murmurquill {
namespace {

constexpr std::int64_t kFutureToleranceMs = 60000;

// The limit is inclusive: with nowMs at 1000, a time of 61000 passes and 61001 does not. Old times
// have no limit.
bool isAcceptableTime(std::int64_t occurredAtMs, std::int64_t nowMs) noexcept {
  // Compared without forming now + 60 s, which could overflow for a clock at the end of time; the
  // time is at least 1, so subtracting the tolerance from it cannot.
  return occurredAtMs >= 1 && occurredAtMs - kFutureToleranceMs <= nowMs;
}

}  // namespace

bool isGrowthIdentifier(std::string_view text, std::size_t minBytes, std::size_t maxBytes) noexcept {
  if (text.size() < minBytes || text.size() > maxBytes) return false;
  for (const char c : text) {
    // Explicit ranges do not depend on the locale, and non-ASCII bytes fall outside them whether
    // char is signed or not.
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool isAcceptableGrowthFact(const GrowthFact& fact, std::int64_t nowMs) noexcept {
  if (!isGrowthIdentifier(fact.account, 1, 128) || fact.account.size() > 64) return false;
  if (!isGrowthIdentifier(fact.operationId, 1, 128)) return false;
  if (!isGrowthIdentifier(fact.environment, 1, 128)) return false;
  if (!isAcceptableTime(fact.occurredAtMs, nowMs)) return false;
  switch (fact.kind) {
    case GrowthFactKind::realDictation:
    case GrowthFactKind::realEdit:
    case GrowthFactKind::dictionarySaved:
    case GrowthFactKind::dictionaryApplied:
      break;
    // Also catches a number cast to the enum, and a new kind until it is listed above.
    default:
      return false;
  }
  return fact.confirmation <= 2;
}

bool isAcceptableRegistration(const RegistrationFact& fact, std::int64_t nowMs) noexcept {
  if (!isGrowthIdentifier(fact.account, 1, 128) || fact.account.size() > 64) return false;
  if (fact.authMethod != "email" && fact.authMethod != "google") return false;
  return isAcceptableTime(fact.occurredAtMs, nowMs);
}

// Matched by equality, so a caller that skips from 4 to 6 never gets the name for 5. The views
// point at string literals and stay valid after the call.
std::optional<std::string_view> growthMilestoneName(GrowthFactKind kind, std::int64_t count) noexcept {
  switch (kind) {
    case GrowthFactKind::realDictation:
      if (count == 1) return "mq_first_real_dictation";
      if (count == 5) return "mq_real_dictation_5";
      return std::nullopt;
    case GrowthFactKind::realEdit:
      return count == 1 ? std::optional<std::string_view>("mq_first_real_edit") : std::nullopt;
    case GrowthFactKind::dictionarySaved:
      return count == 1 ? std::optional<std::string_view>("mq_first_dictionary_saved") : std::nullopt;
    case GrowthFactKind::dictionaryApplied:
      return count == 1 ? std::optional<std::string_view>("mq_first_dictionary_applied") : std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace murmurquill
