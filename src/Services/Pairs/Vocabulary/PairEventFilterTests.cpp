#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "Services/Pairs/Vocabulary/PairEventFilter.h"

namespace murmurquill {
namespace {

using P = MetricProperties;

P common() {
  return {{"app_platform", std::string("murmurquill_windows")},
          {"capture_version", std::int64_t{2}},
          {"flag_source", std::string("default")}};
}

MetricEvent closedEvent() {
  P p = common();
  p["pair_id"] = std::string("p1");
  p["app_bundle"] = std::string("notepad.exe");
  p["outcome"] = std::string("edited");
  p["final_source"] = std::string("send");
  p["anchor_method"] = std::string("content");
  p["opened_at"] = std::string("2026-01-01T00:00:00.000Z");
  p["closed_at"] = std::string("2026-01-01T00:00:01.000Z");
  p["close_reason"] = std::string("sent");
  p["read_status"] = std::string("ok");
  p["observe_mode"] = std::string("polling");
  p["anchor_context_source"] = std::string("unknown");
  p["t1_read_timing"] = std::string("pre_key_snapshot");
  p["empty_shape"] = std::string("none");
  p["field_role"] = std::string("chat");
  p["t0"] = std::string("hello there");
  p["t0_truncated"] = false;
  p["t0_len"] = std::int64_t{11};
  p["t1"] = std::string("hello");
  p["t1_truncated"] = false;
  p["t1_len"] = std::int64_t{5};
  p["match_ratio"] = 0.75;
  return MetricEvent{"pair_closed", std::move(p)};
}

MetricEvent skippedEvent() {
  P p = common();
  p["capture_version"] = std::int64_t{3};
  p["reason"] = std::string("field_excluded");
  p["dictation_id"] = std::string("d1");
  return MetricEvent{"pair_capture_skipped", std::move(p)};
}

MetricEvent diagnosticEvent() {
  P p = common();
  p["capture_version"] = std::int64_t{3};
  p["stage"] = std::string("runtime");
  p["status"] = std::string("failed");
  p["reason"] = std::string("component_init");
  p["attempt"] = std::int64_t{0};
  p["error_code"] = std::int64_t{0};
  return MetricEvent{"pair_capture_diagnostic", std::move(p)};
}

MetricEvent flaggedEvent() {
  P p = common();
  p["pair_id"] = std::string("p1");
  p["app_bundle"] = std::string("notepad.exe");
  p["outcome"] = std::string("accepted");
  p["final_source"] = std::string("none");
  p["anchor_method"] = std::string("none");
  p["flagged_at"] = std::string("2026-01-01T00:00:00.000Z");
  return MetricEvent{"pair_flagged", std::move(p)};
}

MetricEvent leftAppEvent() {
  P p = common();
  p["pair_id"] = std::string("p1");
  p["app_bundle"] = std::string("notepad.exe");
  p["seconds_away"] = std::int64_t{4};
  return MetricEvent{"pair_left_app_return", std::move(p)};
}

std::string graphemes(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "e\xCC\x81";  // e and a combining acute: one cluster, two units
  return text;
}

TEST(PairEventFilter, NamesAreExactAndAllowListsFollowTheEvent) {
  for (const auto name :
       {"pair_capture_diagnostic", "pair_closed", "pair_capture_skipped", "pair_left_app_return", "pair_flagged"}) {
    EXPECT_TRUE(isPairEventName(name)) << name;
  }
  for (const auto name : {"Pair_closed", "pair_closed ", "dictation", ""}) EXPECT_FALSE(isPairEventName(name)) << name;
  EXPECT_FALSE(filterPairEventProperties(MetricEvent{"dictation", common()}));
  EXPECT_TRUE(isAllowedPairEventProperty("pair_left_app_return", "seconds_away"));
  EXPECT_FALSE(isAllowedPairEventProperty("pair_closed", "seconds_away"));
  EXPECT_TRUE(isAllowedPairEventProperty("made_up", "t0")) << "another name gets pair_closed's list";
  EXPECT_TRUE(isAllowedPairEventProperty("pair_flagged", "capture_version"));
}

TEST(PairEventFilter, EachEventPassesInItsPlainForm) {
  for (const auto& e : {closedEvent(), skippedEvent(), diagnosticEvent(), flaggedEvent(), leftAppEvent()}) {
    SCOPED_TRACE(e.name);
    const auto out = filterPairEventProperties(e);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->properties, e.properties);
    EXPECT_EQ(out->occurredAt, e.occurredAt);
  }
}

TEST(PairEventFilter, RulesTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string_view name;
    std::function<MetricEvent()> make;
    std::function<void(P&)> change;
    bool accepted;
    std::string_view removedKey = "";
  };
  auto set = [](std::string key, MetricValue value) { return [=](P& p) { p[key] = value; }; };
  auto drop = [](std::string key) { return [=](P& p) { p.erase(key); }; };
  const Case cases[] = {
      {"key outside the allow-list is removed", closedEvent, set("made_up", std::string("x")), true, "made_up"},
      {"seconds_away is removed from a closed pair", closedEvent, set("seconds_away", std::int64_t{3}), true,
       "seconds_away"},
      {"unknown reason detail is removed", skippedEvent, set("reason_detail", std::string("made_up")), true,
       "reason_detail"},
      {"control type 49999 is removed", skippedEvent, set("control_type", std::int64_t{49999}), true, "control_type"},
      {"control type 50050 is removed", skippedEvent, set("control_type", std::int64_t{50050}), true, "control_type"},
      {"control type 50049 stays", skippedEvent, set("control_type", std::int64_t{50049}), true},
      {"keyboard_focusable as text is removed", skippedEvent, set("keyboard_focusable", std::string("yes")), true,
       "keyboard_focusable"},
      {"error_code -1", diagnosticEvent, set("error_code", std::int64_t{-1}), false},
      {"attempt 0", diagnosticEvent, set("attempt", std::int64_t{0}), true},
      {"diagnostic stage outside its list", diagnosticEvent, set("stage", std::string("none")), false},
      {"diagnostic reason none", diagnosticEvent, set("reason", std::string("none")), true},
      {"diagnostic without status", diagnosticEvent, drop("status"), false},
      {"match_ratio 1.0", closedEvent, set("match_ratio", 1.0), true},
      {"match_ratio 0.0", closedEvent, set("match_ratio", 0.0), true},
      {"match_ratio 1.0001", closedEvent, set("match_ratio", 1.0001), false},
      {"match_ratio -0.1", closedEvent, set("match_ratio", -0.1), false},
      {"match_ratio NaN", closedEvent, set("match_ratio", nan), false},
      {"match_ratio as text", closedEvent, set("match_ratio", std::string("0.5")), false},
      {"note of 500 clusters", flaggedEvent, set("note", graphemes(500)), true},
      {"note of 501 clusters", flaggedEvent, set("note", graphemes(501)), false},
      {"pre_context of 40 clusters", closedEvent, set("pre_context", graphemes(40)), true},
      {"pre_context of 41 clusters", closedEvent, set("pre_context", graphemes(41)), false},
      {"other text of 513 clusters", closedEvent, set("language", graphemes(513)), false},
      {"app_bundle with a colon", closedEvent, set("app_bundle", std::string("c:app.exe")), false},
      {"app_bundle with a slash", closedEvent, set("app_bundle", std::string("a/b.exe")), false},
      {"app_bundle with a backslash", closedEvent, set("app_bundle", std::string("a\\b.exe")), false},
      {"empty app_bundle", closedEvent, set("app_bundle", std::string()), false},
      {"recording_app_bundle with a colon", closedEvent, set("recording_app_bundle", std::string("a:b")), false},
      {"invalid UTF-8", closedEvent, set("language", std::string("en\xC3")), false},
      {"an encoded surrogate", closedEvent, set("language", std::string("\xED\xA0\x80")), false},
      {"capture_version 1", closedEvent, set("capture_version", std::int64_t{1}), false},
      {"capture_version 4", closedEvent, set("capture_version", std::int64_t{4}), false},
      {"capture_version as text", leftAppEvent, set("capture_version", std::string("2")), false},
      {"tracked with capture_version 2", closedEvent, set("anchor_method", std::string("tracked")), false},
      {"tracked with capture_version 3", closedEvent,
       [](P& p) {
         p["anchor_method"] = std::string("tracked");
         p["capture_version"] = std::int64_t{3};
       },
       true},
      {"app_platform of another product", closedEvent, set("app_platform", std::string("other")), false},
      {"flag_source missing", closedEvent, drop("flag_source"), false},
      {"outcome none", closedEvent, set("outcome", std::string("none")), false},
      {"read_path none", closedEvent, set("read_path", std::string("none")), false},
      {"final_source none", closedEvent, set("final_source", std::string("none")), true},
      {"no_final with a t1_len", closedEvent,
       [](P& p) {
         p["outcome"] = std::string("no_final");
         p.erase("t1");
         p.erase("t1_truncated");
       },
       false},
      {"accepted without t1_len", closedEvent,
       [](P& p) {
         p["outcome"] = std::string("accepted");
         p.erase("t1");
         p.erase("t1_truncated");
         p.erase("t1_len");
       },
       false},
      {"unanchored with anchor content", closedEvent,
       [](P& p) {
         p["outcome"] = std::string("unanchored");
         for (const auto* k : {"t1", "t1_truncated", "t1_len"}) p.erase(k);
       },
       false},
      {"unanchored with anchor none", closedEvent,
       [](P& p) {
         p["outcome"] = std::string("unanchored");
         p["anchor_method"] = std::string("none");
         for (const auto* k : {"t1", "t1_truncated", "t1_len"}) p.erase(k);
       },
       true},
      {"edited with anchor none", closedEvent, set("anchor_method", std::string("none")), false},
      {"t0_len one more than the text", closedEvent, set("t0_len", std::int64_t{12}), false},
      {"t0_len differs but t0 was truncated", closedEvent,
       [](P& p) {
         p["t0_len"] = std::int64_t{12};
         p["t0_truncated"] = true;
       },
       true},
      {"t0_len counts UTF-16 units", closedEvent,
       [](P& p) {
         p["t0"] = std::string("\xF0\x9F\x98\x80");
         p["t0_len"] = std::int64_t{2};
       },
       true},
      {"t1 without t1_truncated", closedEvent, drop("t1_truncated"), false},
      {"t1_window_truncated without t1_window", closedEvent, set("t1_window_truncated", false), false},
      {"no closed_at", closedEvent, drop("closed_at"), false},
      {"close_reason outside its list", closedEvent, set("close_reason", std::string("left_app")), false},
      {"send_confirmed_by optional but named", closedEvent, set("send_confirmed_by", std::string("x")), false},
      {"field_role required on a closed pair", closedEvent, drop("field_role"), false},
      {"flagged without pair_id", flaggedEvent, drop("pair_id"), false},
      {"left-app return without seconds_away", leftAppEvent, drop("seconds_away"), false},
      {"flagged with an empty flagged_at", flaggedEvent, set("flagged_at", std::string()), false},
      {"skipped with a reason outside the skip reasons", skippedEvent, set("reason", std::string("sent")), false},
      {"skipped without pair_id is fine", skippedEvent, drop("pair_id"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MetricEvent e = c.make();
    c.change(e.properties);
    const auto out = filterPairEventProperties(e);
    ASSERT_EQ(out.has_value(), c.accepted);
    if (out && !c.removedKey.empty()) {
      EXPECT_FALSE(out->properties.contains(std::string(c.removedKey)));
      EXPECT_EQ(out->properties.size(), e.properties.size() - 1);
    }
  }
}

TEST(PairEventFilter, SkippedCapturePageAddressesAreSanitised) {
  MetricEvent e = skippedEvent();
  e.properties["source_page_host"] = std::string("acme.slack.com");
  e.properties["source_page_route"] = std::string("/x");
  e.properties["source_page_status"] = std::string("captured");
  auto out = filterPairEventProperties(e);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->properties.contains("source_page_host"));
  EXPECT_FALSE(out->properties.contains("source_page_status"));
  e.properties["source_page_host"] = std::string("slack.com");
  out = filterPairEventProperties(e);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->properties.at("source_page_host"), MetricValue(std::string("slack.com")));
  const std::vector<std::string> collapse = {"tenantcloud.io"};
  e.properties["source_page_host"] = std::string("acme.tenantcloud.io");
  out = filterPairEventProperties(e, collapse);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->properties.contains("source_page_host")) << "the configured list applies";
}

}  // namespace
}  // namespace murmurquill
