/*
 * Checks the acceptance rules and the milestone names with tables of cases run against a fixed
 * clock. A fact case starts from one valid record and changes a single field, so a wrong result
 * points at the rule for that field. Limits are tested in pairs, the last accepted value beside
 * the first rejected one, such as 64 and 65 bytes or 60000 and 60001 ms ahead.
 */
#include "Services/Growth/Store/GrowthMilestoneRules.h"

#include <gtest/gtest.h>

namespace murmurquill {
namespace {

constexpr std::int64_t kNow = 1'766'000'000'000;

// The values go by position: two of the strings could trade places and the code would still
// compile.
GrowthFact validFact() { return {"user_1", "production", "op-1", GrowthFactKind::realDictation, 0, kNow}; }

TEST(GrowthMilestoneRules, FactChecks) {
  struct Case {
    std::string_view name;
    // A plain function pointer is enough because the lambdas capture nothing; kNow is a namespace
    // constant and needs no capture.
    void (*change)(GrowthFact&);
    bool accepted;
  };
  const Case cases[] = {
      {"valid", [](GrowthFact&) {}, true},
      {"account of 64 bytes", [](GrowthFact& f) { f.account = std::string(64, 'a'); }, true},
      {"account of 65 bytes", [](GrowthFact& f) { f.account = std::string(65, 'a'); }, false},
      {"empty account", [](GrowthFact& f) { f.account.clear(); }, false},
      {"account with a dot", [](GrowthFact& f) { f.account = "user.1"; }, true},
      {"account with an at sign", [](GrowthFact& f) { f.account = "a@b"; }, false},
      {"operation with a space", [](GrowthFact& f) { f.operationId = "op 1"; }, false},
      {"operation of 128 bytes", [](GrowthFact& f) { f.operationId = std::string(128, 'o'); }, true},
      {"operation of 129 bytes", [](GrowthFact& f) { f.operationId = std::string(129, 'o'); }, false},
      {"registration kind", [](GrowthFact& f) { f.kind = GrowthFactKind::registration; }, false},
      {"unknown kind", [](GrowthFact& f) { f.kind = static_cast<GrowthFactKind>(7); }, false},
      {"edit kind", [](GrowthFact& f) { f.kind = GrowthFactKind::realEdit; }, true},
      {"confirmation 2", [](GrowthFact& f) { f.confirmation = 2; }, true},
      {"confirmation 3", [](GrowthFact& f) { f.confirmation = 3; }, false},
      {"time zero", [](GrowthFact& f) { f.occurredAtMs = 0; }, false},
      {"60 s ahead", [](GrowthFact& f) { f.occurredAtMs = kNow + 60000; }, true},
      {"more than 60 s ahead", [](GrowthFact& f) { f.occurredAtMs = kNow + 60001; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so one row's change cannot reach the next.
    GrowthFact fact = validFact();
    c.change(fact);
    EXPECT_EQ(isAcceptableGrowthFact(fact, kNow), c.accepted);
  }
  // Subtracting nowMs from the fact's time would overflow with this clock; the check subtracts the
  // fixed tolerance instead and finds the time far ahead.
  EXPECT_FALSE(isAcceptableGrowthFact(validFact(), INT64_MIN)) << "a time far after a broken clock";
  GrowthFact late = validFact();
  late.occurredAtMs = INT64_MAX;
  // INT64_MAX - 60000 is compared with INT64_MAX; adding the tolerance to the clock would be
  // signed overflow, which is undefined behaviour.
  EXPECT_TRUE(isAcceptableGrowthFact(late, INT64_MAX)) << "no overflow at the end of time";
}

TEST(GrowthMilestoneRules, RegistrationChecks) {
  struct Case {
    std::string_view name;
    RegistrationFact fact;
    bool accepted;
  };
  // The fourth value is nullopt in one accepted row and false in the other: the check does not
  // read it.
  const Case cases[] = {
      {"email", {"user_1", "email", kNow, std::nullopt}, true},
      {"google", {"user_1", "google", kNow, false}, true},
      {"other method", {"user_1", "apple", kNow, std::nullopt}, false},
      {"method in capitals", {"user_1", "Email", kNow, std::nullopt}, false},
      {"account of 65 bytes", {std::string(65, 'a'), "email", kNow, std::nullopt}, false},
      {"time zero", {"user_1", "email", 0, std::nullopt}, false},
      {"far future", {"user_1", "email", kNow + 60001, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isAcceptableRegistration(c.fact, kNow), c.accepted);
  }
}

TEST(GrowthMilestoneRules, MilestonesByKindAndCount) {
  struct Case {
    GrowthFactKind kind;
    std::int64_t count;
    std::optional<std::string_view> name;
  };
  // Counts 4 and 6 show that 5 is matched exactly, and realEdit at 5 that this milestone belongs
  // to dictation alone. The registration row takes the default branch.
  const Case cases[] = {
      {GrowthFactKind::realDictation, 1, "mq_first_real_dictation"},
      {GrowthFactKind::realDictation, 2, std::nullopt},
      {GrowthFactKind::realDictation, 4, std::nullopt},
      {GrowthFactKind::realDictation, 5, "mq_real_dictation_5"},
      {GrowthFactKind::realDictation, 6, std::nullopt},
      {GrowthFactKind::realEdit, 1, "mq_first_real_edit"},
      {GrowthFactKind::realEdit, 5, std::nullopt},
      {GrowthFactKind::dictionarySaved, 1, "mq_first_dictionary_saved"},
      {GrowthFactKind::dictionaryApplied, 1, "mq_first_dictionary_applied"},
      {GrowthFactKind::registration, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    // These rows have no name, so the kind's number and the count identify the failing one.
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + "/" + std::to_string(c.count));
    EXPECT_EQ(growthMilestoneName(c.kind, c.count), c.name);
  }
}

}  // namespace
}  // namespace murmurquill
