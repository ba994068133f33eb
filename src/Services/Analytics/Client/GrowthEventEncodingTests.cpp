/*
 * Pins the wire format of growth events: accepted names, member order, confirmation codes, elapsed
 * times and the refusal of bad text. Two fixtures build a complete milestone and a registration,
 * and each test changes just the fields it is about. Body tests encode and parse back through
 * bodyOf, while the confirmation and elapsed tests read growthEventProperties directly. Key order
 * is part of what is checked, so reordering assignments in the encoder fails here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Services/Analytics/Client/CommonEventProperties.h"
#include "Services/Analytics/Client/GrowthEventEncoding.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"

namespace murmurquill {
namespace {

using Ordered = nlohmann::ordered_json;

// registeredAtMs and firstVisitMs are left at their defaults; the member order test relies on
// those giving no elapsed milliseconds.
GrowthEvent milestone(std::string name = "mq_first_real_dictation") {
  GrowthEvent e;
  e.account = "user_1";
  e.environment = "production";
  e.operationId = "op-1";
  e.kind = 0;
  e.confirmation = 0;
  e.occurredAtMs = 1'767'225'600'123;  // 2026-01-01T00:00:00.123Z
  e.eventId = "0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e";
  e.name = std::move(name);
  e.installationId = "6f1c2d3e-4a5b-4c6d-8e7f-0a1b2c3d4e5f";
  e.appVersion = "1.0.15";
  return e;
}

// Shares the milestone's account, ids, version and time, so differences between the two bodies
// come from the name that selects the property set and from the fields changed here.
GrowthEvent registration() {
  GrowthEvent e = milestone("user_registered");
  e.kind = 2;
  e.operationId.clear();
  e.authMethod = "google";
  return e;
}

// An ordered JSON object iterates in insertion order, and parsing into one keeps the order of the
// text, so this list shows the order on the wire. The default nlohmann::json type would sort the
// keys and hide a change.
std::vector<std::string> keysOf(const Ordered& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A refused name becomes a JSON null, whose key list is empty, so an order check fails with a
// readable difference instead of reading an empty optional.
Ordered bodyOf(const GrowthEvent& event) {
  const auto body = encodeGrowthEventBody("project-key", event);
  if (!body) return Ordered();
  return Ordered::parse(*body);
}

TEST(GrowthEventEncoding, TakesTheFiveMilestonesAndRegistrationsOnly) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> wire;
  };
  // The last four are near misses: a wire name used as input, a trailing space, another letter
  // case and the empty string. They hold the lookup to an exact match.
  const Case cases[] = {
      {"mq_first_real_dictation", "first_real_dictation"},
      {"mq_real_dictation_5", "mq_real_dictation_5"},
      {"mq_first_real_edit", "mq_first_real_edit"},
      {"mq_first_dictionary_saved", "mq_first_dictionary_saved"},
      {"mq_first_dictionary_applied", "mq_first_dictionary_applied"},
      {"user_registered", "user_registered"},
      {"first_real_dictation", std::nullopt},
      {"mq_first_real_dictation ", std::nullopt},
      {"MQ_FIRST_REAL_EDIT", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(growthEventWireName(c.name), c.wire);
    // The fixture stays a milestone in its other fields even for "user_registered", as the encoder
    // goes by the name and does not look at kind.
    const auto body = encodeGrowthEventBody("project-key", milestone(std::string(c.name)));
    // Stops the test at the first disagreement between the lookup and the encoder, which must
    // accept the same names.
    ASSERT_EQ(body.has_value(), c.wire.has_value());
    if (body) {
      EXPECT_EQ(Ordered::parse(*body)["batch"][0]["event"], std::string(*c.wire));
    }
  }
}

TEST(GrowthEventEncoding, MilestoneBodyMembersAndPropertiesInOrder) {
  const Ordered body = bodyOf(milestone());
  EXPECT_EQ(keysOf(body), (std::vector<std::string>{"api_key", "batch"}));
  EXPECT_EQ(body["api_key"], "project-key");
  ASSERT_EQ(body["batch"].size(), 1u);
  const Ordered& item = body["batch"][0];
  EXPECT_EQ(keysOf(item), (std::vector<std::string>{"event", "uuid", "timestamp", "properties"}));
  EXPECT_EQ(item["uuid"], "0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e");
  // The last three digits of the fixture's 1767225600123 ms must survive as .123, so a conversion
  // through whole seconds would fail here.
  EXPECT_EQ(item["timestamp"], "2026-01-01T00:00:00.123Z");
  const Ordered& p = item["properties"];
  // platform and app_version keep their early places although the common properties assign or
  // check them again later. app_name, app_platform and os_version are new keys and so are
  // appended, and distinct_id comes last because the encoder adds it after them.
  EXPECT_EQ(keysOf(p), (std::vector<std::string>{"platform", "environment", "app_version", "operation_id",
                                                 "occurred_at_ms", "counting_scope", "rule_version", "history_status",
                                                 "confirmation", "clipboard_read", "installation_id",
                                                 "registration_elapsed_status", "first_visit_elapsed_status",
                                                 "app_name", "app_platform", "os_version", "distinct_id"}));
  EXPECT_EQ(p["platform"], "windows");
  EXPECT_EQ(p["environment"], "production");
  EXPECT_EQ(p["app_version"], "1.0.15");
  EXPECT_EQ(p["occurred_at_ms"], 1'767'225'600'123);
  EXPECT_EQ(p["counting_scope"], "account_windows_installation");
  EXPECT_EQ(p["rule_version"], 1);
  EXPECT_EQ(p["history_status"], "complete");
  EXPECT_EQ(p["app_name"], "MurmurQuill");
  EXPECT_EQ(p["app_platform"], "murmurquill_windows");
  EXPECT_EQ(p["os_version"], osVersionText());
  EXPECT_EQ(p["distinct_id"], "user_1");
}

TEST(GrowthEventEncoding, RegistrationPropertiesInOrder) {
  const Ordered p = bodyOf(registration())["batch"][0]["properties"];
  // No operation_id, confirmation or elapsed members appear: registrations have their own set,
  // followed by the same appended tail as milestones.
  EXPECT_EQ(keysOf(p), (std::vector<std::string>{"platform", "environment", "app_version", "installation_id",
                                                 "occurred_at_ms", "auth_method", "status", "app_name", "app_platform",
                                                 "os_version", "distinct_id"}));
  EXPECT_EQ(p["auth_method"], "google");
  EXPECT_EQ(p["status"], "success");
}

TEST(GrowthEventEncoding, TheEventsAppVersionWinsOverTheRunning) {
  GrowthEvent e = milestone();
  e.appVersion = "0.9.1";  // made by an earlier version, sent by this one
  EXPECT_EQ(bodyOf(e)["batch"][0]["properties"]["app_version"], "0.9.1");
}

TEST(GrowthEventEncoding, ConfirmationCodes) {
  struct Case {
    std::uint32_t confirmation;
    std::string_view confirmationText;
    std::string_view clipboardRead;
  };
  // Code 3 has no meaning of its own in the encoder. Its row pins the fallback, where the
  // clipboard text matches code 0 but the confirmation does not.
  const Case cases[] = {{0, "verified", "not_required"},
                        {1, "unverified", "observed"},
                        {2, "unverified", "unobservable"},
                        {3, "unverified", "not_required"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.confirmation);
    GrowthEvent e = milestone();
    e.confirmation = c.confirmation;
    const Ordered p = growthEventProperties(e);
    EXPECT_EQ(p["confirmation"], std::string(c.confirmationText));
    EXPECT_EQ(p["clipboard_read"], std::string(c.clipboardRead));
  }
}

TEST(GrowthEventEncoding, ElapsedStatuses) {
  // A small round time keeps the sums easy to follow: "both known" uses references 999300 and
  // 991000 and expects 700 and 9000.
  constexpr std::int64_t occurred = 1'000'000;
  struct Case {
    std::string_view name;
    // Registration is optional while the first visit is a plain number, so 0 stands for an absent
    // first visit in the cases below.
    std::optional<std::int64_t> registeredAt;
    std::int64_t firstVisit;
    std::string_view registrationStatus;
    std::optional<std::int64_t> registrationMs;
    std::string_view firstVisitStatus;
    std::optional<std::int64_t> firstVisitMs;
  };
  // The rows walk the edges of the rule: absent, zero and negative references stay "unknown", one
  // millisecond after the event is an anomaly, and an equal time is "known" with 0.
  const Case cases[] = {
      {"both absent", std::nullopt, 0, "unknown", std::nullopt, "unknown", std::nullopt},
      {"registration zero", 0, 0, "unknown", std::nullopt, "unknown", std::nullopt},
      {"registration negative", -5, 0, "unknown", std::nullopt, "unknown", std::nullopt},
      {"registration later", occurred + 1, 0, "clock_anomaly", std::nullopt, "unknown", std::nullopt},
      {"registration equal", occurred, 0, "known", 0, "unknown", std::nullopt},
      {"both known", occurred - 700, occurred - 9000, "known", 700, "known", 9000},
      {"first visit later", std::nullopt, occurred + 5, "unknown", std::nullopt, "clock_anomaly", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GrowthEvent e = milestone();
    e.occurredAtMs = occurred;
    e.registeredAtMs = c.registeredAt;
    e.firstVisitMs = c.firstVisit;
    const Ordered p = growthEventProperties(e);
    EXPECT_EQ(p["registration_elapsed_status"], std::string(c.registrationStatus));
    EXPECT_EQ(p["first_visit_elapsed_status"], std::string(c.firstVisitStatus));
    // Presence is compared on its own because an "unknown" or "clock_anomaly" status must come
    // without a milliseconds member, not with a zero one.
    EXPECT_EQ(p.contains("registration_elapsed_ms"), c.registrationMs.has_value());
    EXPECT_EQ(p.contains("first_visit_elapsed_ms"), c.firstVisitMs.has_value());
    // The read is guarded because p is const, and the const operator[] of the JSON library
    // requires the key to exist.
    if (c.registrationMs) {
      EXPECT_EQ(p["registration_elapsed_ms"], *c.registrationMs);
    }
    if (c.firstVisitMs) {
      EXPECT_EQ(p["first_visit_elapsed_ms"], *c.firstVisitMs);
    }
  }
  // Known milliseconds come after both statuses, registration first.
  GrowthEvent e = milestone();
  // Distances of 1 and 2 ms make both references known, so both milliseconds members are present
  // for the order check on the last four keys.
  e.registeredAtMs = e.occurredAtMs - 1;
  e.firstVisitMs = e.occurredAtMs - 2;
  const auto keys = keysOf(growthEventProperties(e));
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"registration_elapsed_status", "first_visit_elapsed_status",
                                      "registration_elapsed_ms", "first_visit_elapsed_ms"}));
}

TEST(GrowthEventEncoding, EmptyInstallationIdIsLeftOutOfBothSets) {
  // Taken by value because the elements of an initializer list are const and the id has to be
  // cleared.
  for (GrowthEvent e : {milestone(), registration()}) {
    SCOPED_TRACE(e.name);
    e.installationId.clear();
    EXPECT_FALSE(bodyOf(e)["batch"][0]["properties"].contains("installation_id"));
  }
}

TEST(GrowthEventEncoding, InvalidUtf8IsRefusedNotStored) {
  GrowthEvent e = milestone();
  // The byte 0xFF cannot occur in valid UTF-8. It sits in operationId, which the milestone set
  // copies into the body, so the failure arises when the JSON is written out as text.
  e.operationId = "op\xff";
  EXPECT_ANY_THROW(encodeGrowthEventBody("project-key", e));
}

}  // namespace
}  // namespace murmurquill
