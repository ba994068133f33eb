/*
 * Pins down the filter through its public entry points, from events refused whole, through single
 * properties and their values, to page addresses that are judged in pairs. Most checks are rows of
 * a table run in a loop, with SCOPED_TRACE naming the row so that a failure can be found. The page
 * test crosses each address case with each kind of event, because whether an address stays depends
 * on both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "Services/Analytics/Client/EventPropertyFilter.h"

namespace murmurquill {
namespace {

// Sets just the name and the properties; the event's time is left to MetricEvent's own
// initialisation.
MetricEvent event(std::string name, MetricProperties properties) {
  return MetricEvent{std::move(name), std::move(properties)};
}

// The events carry no properties, so a refusal can come from the name alone. The list mixes names
// found in no table, pair telemetry names, and one that has a lifecycle prefix but no catalogue
// entry.
TEST(EventPropertyFilter, UnknownAndPairEventsAreDroppedWhole) {
  for (const auto name : {"made_up", "installer_unlisted", "pair_closed", "pair_flagged", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(filterAnalyticsEvent(event(name, {})));
  }
  EXPECT_TRUE(isLifecycleEvent("installer_unlisted")) << "lifecycle by prefix, yet without a set of its own";
}

// Each row sends one property in one known event, so a lost property cannot be blamed on its
// neighbours. The event itself must survive even where the property does not.
TEST(EventPropertyFilter, PropertyTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The value is held as a MetricValue, so rows can differ in type as well as content; several
  // pairs of rows change nothing but the type.
  struct Case {
    std::string_view name;
    std::string event;
    std::string property;
    MetricValue value;
    bool kept;
  };
  // Numbers and text are built with their exact types because the filter matches the stored
  // alternative without converting. Rows sit at the edges of the rules: 99 against 0 and 404 for a
  // status, and 9007199254740992, one above the largest accepted count. When a rule changes, its
  // accepted and refused rows should change together.
  const Case cases[] = {
      {"unlisted property", "app_opened", "secret_text", std::string("x"), false},
      {"listed property", "app_opened", "fn_hotkey_bound", true, true},
      {"listed property wrong kind", "app_opened", "fn_hotkey_bound", std::string("yes"), false},
      {"launch property on lifecycle", "app_opened", "cpu_arch", std::string("x64"), true},
      {"launch property bad value", "app_opened", "cpu_arch", std::string("mips"), false},
      {"launch property off lifecycle", "history", "cpu_arch", std::string("x64"), false},
      {"first launch flag", "app_first_launch", "is_new_installation", true, true},
      {"first launch flag elsewhere", "app_ready", "is_new_installation", true, false},
      {"trigger word", "app_first_launch", "launch_trigger", std::string("user"), true},
      {"trigger not a word", "app_first_launch", "launch_trigger", std::string("User"), false},
      {"negative duration", "dictation", "audio_duration_seconds", -1.0, false},
      {"nan duration", "dictation", "audio_duration_seconds", nan, false},
      {"duration", "dictation", "audio_duration_seconds", 1.5, true},
      {"infinite free double", "dictation", "asr_seconds", inf, false},
      {"negative held", "dictation", "hotkey_held_ms", std::int64_t{-5}, false},
      {"unsafe integer", "dictation", "hotkey_held_ms", std::int64_t{9007199254740992}, false},
      {"languages list", "dictation", "languages", std::vector<std::string>{"en", "de"}, true},
      {"languages text", "dictation", "languages", std::string("en"), false},
      {"stage name", "dictation", "audio_start_first_stage", std::string("audio_client_start"), true},
      {"stage unknown", "dictation", "audio_start_first_stage", std::string("audio_anything"), false},
      {"busy id upper case", "dictation", "audio_start_busy_dictation_id",
       std::string("ABCDEF01-2345-6789-abcd-ef0123456789"), true},
      {"busy id misplaced dash", "dictation", "audio_start_busy_dictation_id",
       std::string("ABCDEF012-345-6789-abcd-ef0123456789"), false},
      {"http 99", "auth_diagnostic", "http_status", std::int64_t{99}, false},
      {"http 0", "auth_diagnostic", "http_status", std::int64_t{0}, true},
      {"http 404", "auth_diagnostic", "http_status", std::int64_t{404}, true},
      {"auth attempt upper case", "auth_diagnostic", "desktop_auth_attempt_id",
       std::string("ABCDEF01-2345-6789-abcd-ef0123456789"), false},
      {"auth token with blank", "auth_diagnostic", "failure_reason", std::string("bad value"), false},
      {"auth token", "auth_diagnostic", "failure_reason", std::string("net.timeout-1"), true},
      {"set as map", "$set", "$set", std::map<std::string, std::string>{{"k", "v"}}, true},
      {"set as text", "$set", "$set", std::string("k=v"), false},
      {"dictionary other integer", "dictionary_operation", "http_status", std::int64_t{500}, true},
      {"dictionary other text", "dictionary_operation", "error_cause", std::string("x"), false},
      {"fallback action", "dictation_fallback", "action", std::string("copy_clicked"), true},
      {"fallback action unknown", "dictation_fallback", "action", std::string("other"), false},
      {"onboarding step", "onboarding_exit", "step_index", std::int64_t{3}, true},
      {"web id with dot", "app_opened", "web_distinct_id", std::string("a.b"), false},
      {"notes opened from the sidebar", "notes_opened", "entry_point", std::string("sidebar"), true},
      {"notes opened from elsewhere", "notes_opened", "entry_point", std::string("tray"), false},
      {"notes opened on windows", "notes_opened", "platform", std::string("windows"), true},
      {"notes schema version", "notes_opened", "event_schema_version", std::int64_t{1}, true},
      {"notes schema version as text", "notes_opened", "event_schema_version", std::string("1"), false},
      {"notes unlisted property", "notes_opened", "note_title", std::string("x"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto filtered = filterAnalyticsEvent(event(c.event, {{c.property, c.value}}));
    // An assertion rather than an expectation, since the next line dereferences the optional. A
    // refused event ends the whole test at this row, while a wrong property lets the remaining
    // rows run.
    ASSERT_TRUE(filtered);
    EXPECT_EQ(filtered->properties.contains(c.property), c.kept);
  }
}

TEST(EventPropertyFilter, PageAddressesLeaveOnlyAsTheSanitiserWritesThem) {
  // "kept" names what survives in a dictation event that asked for its page. The loop below
  // reduces it for events that did not ask and for fallbacks, so a row is written once and serves
  // all kinds.
  struct Case {
    std::string_view name;
    MetricProperties in;
    std::vector<std::string> kept;
  };
  // The rows separate faults in the address from faults in its company: a host without a route is
  // dropped, and so is a status that contradicts its failure reason. The failure row has no
  // address at all and still keeps both of its properties.
  const Case cases[] = {
      {"sanitised addresses and their status stay",
       {{"source_page_host", std::string("example.com")},
        {"source_page_route", std::string("/x")},
        {"source_page_status", std::string("captured")},
        {"target_page_host", std::string("mail.example.org")},
        {"target_page_route", std::string("/inbox/")}},
       {"source_page_host", "source_page_route", "source_page_status", "target_page_host", "target_page_route"}},
      {"a query, upper case or www. never passes",
       {{"source_page_host", std::string("Example.com")},
        {"source_page_route", std::string("/x")},
        {"source_page_status", std::string("captured")},
        {"target_page_host", std::string("www.example.com")},
        {"target_page_route", std::string("/private?id=1")}},
       {}},
      {"a workspace subdomain is not what the sanitiser writes",
       {{"source_page_host", std::string("acme.slack.com")}, {"source_page_route", std::string("/messages")}},
       {}},
      {"route without its leading slash",
       {{"target_page_host", std::string("example.com")}, {"target_page_route", std::string("x")}},
       {}},
      {"half an address", {{"source_page_host", std::string("example.com")}}, {}},
      {"a failure reason with its status",
       {{"source_page_status", std::string("unavailable")},
        {"source_page_failure_reason", std::string("url_credentials")}},
       {"source_page_failure_reason", "source_page_status"}},
      {"an unknown failure reason and a status that disagrees",
       {{"source_page_status", std::string("captured")}, {"source_page_failure_reason", std::string("made_up")}},
       {}},
  };
  // A page address is asked for by a finished dictation and by what the user was shown; an attempt, a
  // refused start or a fallback the user acted on ("copy_clicked") keeps none of it.
  struct Kind {
    const char* name;
    const char* action;  // nullptr: no action property
    bool captureRequested;
  };
  // "dictation_attempt" appears with and without "shown" to prove that the action alone can turn
  // capture on. The two "copy_clicked" rows show that being a fallback event is not enough.
  const Kind kinds[] = {
      {"dictation", nullptr, true},
      {"dictation_attempt_completed", nullptr, true},
      {"dictation_attempt", nullptr, false},
      {"dictation_attempt", "shown", true},
      {"dictation_start_rejected", nullptr, false},
      {"dictation_fallback", "shown", true},
      {"dictation_fallback", "copy_clicked", false},
      {"dictation_attempt_fallback", "copy_clicked", false},
  };
  // Eight kinds times seven cases make 56 filtered events.
  for (const Kind& kind : kinds) {
    const std::string_view name = kind.name;
    const bool fallback = name.ends_with("fallback");
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + (kind.action ? kind.action : "-") + ": " + std::string(c.name));
      // A fresh copy for each kind, because the action is added to it and the case's own map is
      // used again in the next round.
      auto properties = c.in;
      if (kind.action) properties["action"] = std::string(kind.action);
      const auto filtered = filterAnalyticsEvent(event(kind.name, properties));
      ASSERT_TRUE(filtered);
      // All six address keys are checked in each round, including those the case never sent, so a
      // property the filter added by itself would fail the test too.
      for (const auto key : {"target_page_host", "target_page_route", "source_page_host", "source_page_route",
                             "source_page_status", "source_page_failure_reason"}) {
        // Three conditions must agree: the event asked for its page, the case keeps the key, and a
        // fallback does not keep target keys, which its catalogue set does not list. For the first
        // case, "dictation" keeps five keys, "dictation_fallback" with "shown" keeps the three
        // source keys, and with "copy_clicked" it keeps none.
        const bool expected = kind.captureRequested && std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end() &&
                              (!fallback || !std::string_view(key).starts_with("target"));
        EXPECT_EQ(filtered->properties.contains(key), expected) << key;
      }
    }
  }
}

// Runs one subdomain with and without the configured list, so the difference can come only from
// the list that was passed in.
TEST(EventPropertyFilter, PageAddressesFollowTheConfiguredCollapseList) {
  const std::vector<std::string> collapse = {"tenantcloud.io"};
  // The listed domain itself is already in its collapsed form, so the address stays.
  const MetricProperties in = {{"source_page_host", std::string("tenantcloud.io")},
                               {"source_page_route", std::string("/")}};
  EXPECT_TRUE(filterAnalyticsEvent(event("dictation", in), SourcePageCollapseList(collapse))
                  ->properties.contains("source_page_host"));
  // With the list in force, the sanitiser would not write this subdomain as it stands, so the host
  // is dropped rather than shortened to "tenantcloud.io".
  const MetricProperties sub = {{"source_page_host", std::string("acme.tenantcloud.io")},
                                {"source_page_route", std::string("/")}};
  EXPECT_FALSE(filterAnalyticsEvent(event("dictation", sub), SourcePageCollapseList(collapse))
                   ->properties.contains("source_page_host"));
  // The overload without a list falls back to the shipped one, under which the same address passes
  // unchanged.
  EXPECT_TRUE(filterAnalyticsEvent(event("dictation", sub))->properties.contains("source_page_host"))
      << "the shipped list does not know the test's domain";
}

// Guards against a filter that damages good events: name and time must come through as they were,
// and both properties must stay.
TEST(EventPropertyFilter, KeepsNameAndTimeAndEveryGoodProperty) {
  MetricEvent in = event("history", {{"action", std::string("cleared")}, {"days", std::int64_t{7}}});
  // The event is passed as an lvalue, so the filter works on a copy and the original is still
  // there to compare the time with.
  const auto out = filterAnalyticsEvent(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->name, "history");
  EXPECT_EQ(out->occurredAt, in.occurredAt);
  // Exactly two means that nothing was dropped and that the filter added nothing, such as the
  // common properties, which are set elsewhere.
  EXPECT_EQ(out->properties.size(), 2u);
}

}  // namespace
}  // namespace murmurquill
