#include "Services/Pairs/Capture/PairCaptureTelemetry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

#include "Services/Analytics/Client/PostHogMetrics.h"
#include "Services/Pairs/Vocabulary/PairEventFilter.h"
#include "platform/http/HttpClient.h"
#include "standins/analytics/AnalyticsServiceStandin.h"
#include "standins/common/TestCertificateAuthority.h"

namespace murmurquill::pairs {
namespace {

using namespace std::chrono_literals;

class RecordingTransport final : public IPairEventTransport {
 public:
  PairDeliveryOutcome deliverPairEvent(PairEvent event) override {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    return answer;
  }
  std::mutex mutex;
  std::vector<PairEvent> events;
  PairDeliveryOutcome answer = PairDeliveryOutcome::queued;
};

PairCaptureContext context() { return {"user", "test", "account-1", "0b0e9d4a-3c1f-4e2a-9b7d-5f6a7b8c9d0e", 0}; }

PairRecord closedPair() {
  PairRecord pair;
  pair.pair_id = "pair-1";
  pair.dictation_id = "11111111-2222-4333-8444-555555555555";
  pair.app_bundle = "notepad.exe";
  pair.field_role = "document";
  pair.t0 = u"hello there";
  pair.t0_len = 11;
  pair.word_count_t0 = 2;
  pair.t1 = u"hello";
  pair.t1_len = 5;
  pair.word_count_t1 = 1;
  pair.char_distance = 6;
  pair.outcome = "edited";
  pair.final_source = "send";
  pair.close_reason = "sent";
  pair.anchor_method = "content";
  pair.match_ratio = 0.5;
  pair.read_status = "ok";
  pair.opened_at_ms = 1767225600000;  // 2026-01-01T00:00:00Z
  pair.closed_at_ms = 1767225601045;
  pair.event_uuid = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  return pair;
}

const MetricValue* property(const PairEvent& event, const std::string& key) {
  const auto it = event.event.properties.find(key);
  return it == event.event.properties.end() ? nullptr : &it->second;
}

std::u16string graphemes(std::size_t n) {
  std::u16string text;
  for (std::size_t i = 0; i < n; ++i) text += u"e\u0301";
  return text;
}

TEST(PairCaptureTelemetry, ClosedPairPropertiesTable) {
  struct Case {
    std::string_view name;
    std::function<void(PairRecord&)> change;
    std::map<std::string, std::optional<MetricValue>> expected;  // nullopt: absent
    bool passesFilter = true;
  };
  const Case cases[] = {
      {"times, counters and the mapped verification",
       [](PairRecord& p) {
         p.counters["poll_ticks"] = 7;
         p.counters["extra_counter"] = 2;
         p.insert_verification_status = "rejected";
       },
       {{"opened_at", std::string("2026-01-01T00:00:00.000Z")},
        {"closed_at", std::string("2026-01-01T00:00:01.045Z")},
        {"open_duration_ms", std::int64_t{1045}},
        {"poll_ticks", std::int64_t{7}},
        {"deletion_key_count", std::int64_t{0}},
        {"collapse_ignored", std::int64_t{0}},
        {"extra_counter", std::int64_t{2}},
        {"insert_verification_status", std::string("not_found")},
        {"t0_truncated", false},
        {"t1_truncated", false},
        {"t1_window", std::nullopt},
        {"t1_window_truncated", std::nullopt}}},
      {"no closing time",
       [](PairRecord& p) { p.closed_at_ms.reset(); },
       {{"closed_at", std::nullopt}, {"open_duration_ms", std::nullopt}},
       false},
      {"closed before it opened",
       [](PairRecord& p) { p.closed_at_ms = p.opened_at_ms - 5; },
       {{"open_duration_ms", std::int64_t{0}}}},
      {"t0 of 2001 clusters is cut",
       [](PairRecord& p) { p.t0 = graphemes(2001); },
       {{"t0", std::string([] {
           std::string s;
           for (int i = 0; i < 2000; ++i) s += "e\xCC\x81";
           return s;
         }())},
        {"t0_truncated", true}}},
      {"t0 of exactly 2000 clusters is whole",
       [](PairRecord& p) {
         p.t0 = graphemes(2000);
         p.t0_len = 4000;
       },
       {{"t0_truncated", false}}},
      {"absent t1", [](PairRecord& p) { p.t1.reset(); }, {{"t1", std::nullopt}, {"t1_truncated", std::nullopt}}},
      {"empty t1",
       [](PairRecord& p) {
         p.t1 = u"";
         p.t1_len = 0;
       },
       {{"t1", std::string()}, {"t1_truncated", false}}},
      {"an unpaired surrogate is written empty, which the filter then refuses for its length",
       [](PairRecord& p) {
         p.t1 = std::u16string(1, char16_t(0xD800));
         p.t1_len = 1;
       },
       {{"t1", std::string()}},
       false},
      {"unknown recording application",
       [](PairRecord& p) { p.recording_app_bundle = "unknown"; },
       {{"recording_app_bundle", std::nullopt}, {"paste_target_mismatch", std::nullopt}}},
      {"two known applications",
       [](PairRecord& p) { p.recording_app_bundle = "slack.exe"; },
       {{"recording_app_bundle", std::string("slack.exe")}, {"paste_target_mismatch", true}}},
      {"unknown target application",
       [](PairRecord& p) {
         p.app_bundle = "unknown";
         p.recording_app_bundle = "slack.exe";
       },
       {{"recording_app_bundle", std::string("slack.exe")}, {"paste_target_mismatch", std::nullopt}}},
      {"contexts are cut to 40 clusters",
       [](PairRecord& p) { p.pre_context = graphemes(41); },
       {{"context_trimmed", std::nullopt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingTransport transport;
    PairCaptureTelemetry telemetry(transport, context());
    PairRecord pair = closedPair();
    c.change(pair);
    EXPECT_EQ(telemetry.reportPairClosed(pair), PairDeliveryOutcome::queued);
    ASSERT_EQ(transport.events.size(), 1u);
    const auto& event = transport.events[0];
    EXPECT_EQ(event.event.name, "pair_closed");
    EXPECT_EQ(event.eventId, pair.event_uuid);
    EXPECT_EQ(event.distinctId, "user");
    EXPECT_EQ(event.environment, "test");
    for (const auto& [key, value] : c.expected) {
      SCOPED_TRACE(key);
      const auto* actual = property(event, key);
      ASSERT_EQ(actual != nullptr, value.has_value());
      if (value) {
        EXPECT_EQ(*actual, *value);
      }
    }
    EXPECT_EQ(filterPairEventProperties(event.event).has_value(), c.passesFilter);
  }
}

TEST(PairCaptureTelemetry, EventTimeIsTheClosingTimeOrTheOpening) {
  RecordingTransport transport;
  PairCaptureTelemetry telemetry(transport, context());
  PairRecord pair = closedPair();
  telemetry.reportPairClosed(pair);
  pair.closed_at_ms.reset();
  telemetry.reportPairClosed(pair);
  ASSERT_EQ(transport.events.size(), 2u);
  using std::chrono::milliseconds;
  EXPECT_EQ(transport.events[0].event.occurredAt.time_since_epoch(), milliseconds(1767225601045));
  EXPECT_EQ(transport.events[1].event.occurredAt.time_since_epoch(), milliseconds(1767225600000));
}

TEST(PairCaptureTelemetry, FlaggedSkippedDiagnosticAndReturnEvents) {
  RecordingTransport transport;
  PairCaptureTelemetry telemetry(transport, context());
  PairRecord pair = closedPair();
  EXPECT_EQ(telemetry.reportPairFlagged(pair), PairDeliveryOutcome::invalid) << "no flag event UUID";
  EXPECT_TRUE(transport.events.empty()) << "nothing reaches the transport";
  pair.flag_event_uuid = "ffffffff-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  pair.flagged_at_ms = 1767225600045;
  pair.flag_note = graphemes(501);
  EXPECT_EQ(telemetry.reportPairFlagged(pair), PairDeliveryOutcome::queued);

  DictationObservationContext request;
  request.sessionId = randomUuid();
  PairSkipDetails timeout;
  timeout.sourcePageState = "timeout";
  telemetry.reportCaptureSkipped(request, "chrome.exe", "browser_text", "field_excluded", timeout);
  PairSkipDetails pending;
  pending.sourcePageState = "pending";
  telemetry.reportCaptureSkipped(request, "chrome.exe", "", "field_excluded", pending);
  PairSkipDetails captured;
  captured.sourcePage = BrowserPage{"example.org", "/a"};
  telemetry.reportCaptureSkipped(request, "chrome.exe", "browser_text", "field_excluded", captured);

  PairCaptureDiagnostic diagnostic{"runtime", "failed", "component_init", 1, 5, "", std::nullopt, "", std::nullopt};
  diagnostic.operationFault = PairOperationFault{"read", "c:\\bad.exe", 40, 2, true};
  telemetry.reportDiagnostic(diagnostic);
  telemetry.reportLeftAppReturn(pair, 12);

  ASSERT_EQ(transport.events.size(), 6u);
  const auto& flagged = transport.events[0];
  EXPECT_EQ(flagged.event.name, "pair_flagged");
  EXPECT_EQ(flagged.eventId, *pair.flag_event_uuid);
  EXPECT_EQ(*property(flagged, "flagged_at"), MetricValue(std::string("2026-01-01T00:00:00.045Z")));
  EXPECT_EQ(std::get<std::string>(*property(flagged, "note")).size(), 500u * 3) << "500 clusters of 3 bytes";
  EXPECT_TRUE(filterPairEventProperties(flagged.event));

  EXPECT_EQ(*property(transport.events[1], "source_page_status"), MetricValue(std::string("unavailable")));
  EXPECT_EQ(*property(transport.events[1], "source_page_failure_reason"), MetricValue(std::string("timeout")));
  EXPECT_EQ(*property(transport.events[1], "dictation_id"), MetricValue(formatUuid(request.sessionId)));
  EXPECT_EQ(*property(transport.events[2], "source_page_status"), MetricValue(std::string("pending")));
  EXPECT_EQ(*property(transport.events[2], "source_page_failure_reason"), MetricValue(std::string("pending")));
  EXPECT_EQ(property(transport.events[2], "field_role"), nullptr);
  EXPECT_EQ(*property(transport.events[3], "source_page_host"), MetricValue(std::string("example.org")));
  EXPECT_EQ(property(transport.events[3], "source_page_failure_reason"), nullptr);

  const auto& diag = transport.events[4];
  EXPECT_EQ(*property(diag, "fault_kind"), MetricValue(std::string("timeout")));
  EXPECT_EQ(property(diag, "app_bundle"), nullptr) << "an application key with separators is left out";
  EXPECT_EQ(*property(diag, "capture_version"), MetricValue(std::int64_t{3}));
  EXPECT_EQ(*property(diag, "process_run_id"), MetricValue(context().processRunId));
  EXPECT_EQ(*property(transport.events[5], "seconds_away"), MetricValue(std::int64_t{12}));
  for (const auto& event : transport.events) EXPECT_TRUE(filterPairEventProperties(event.event)) << event.event.name;
  EXPECT_NE(transport.events[1].eventId, transport.events[2].eventId) << "each skipped capture is its own event";
}

TEST(PairCaptureTelemetry, TimesAndVerificationNames) {
  EXPECT_EQ(formatIsoTimestamp(1767225600045), "2026-01-01T00:00:00.045Z");
  EXPECT_EQ(formatIsoTimestamp(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(formatIsoTimestamp(-1), "");
  for (const auto* status : {"mismatch", "rejected"}) EXPECT_EQ(insertVerificationStatusName(status), "not_found");
  for (const auto* status : {"unverifiable", "unverified", "not_attempted"}) {
    EXPECT_EQ(insertVerificationStatusName(status), "unavailable");
  }
  EXPECT_EQ(insertVerificationStatusName("verified"), "verified");
}

TEST(PairCaptureTelemetry, TransportOutcomeAndFailuresReachTheCaller) {
  RecordingTransport transport;
  transport.answer = PairDeliveryOutcome::queueFull;
  PairCaptureTelemetry telemetry(transport, context());
  EXPECT_EQ(telemetry.reportPairClosed(closedPair()), PairDeliveryOutcome::queueFull);
  DisabledPairTransport disabled;
  PairCaptureTelemetry off(disabled, context());
  EXPECT_EQ(off.reportPairClosed(closedPair()), PairDeliveryOutcome::unavailable);
}

// The application's analytics client between the telemetry and the analytics stand-in.
class PairEventsReachTheService : public ::testing::Test {
 protected:
  PairEventsReachTheService() : standin_(serverOptions()) {
    platform::http::NetworkOverrides overrides;
    overrides.extraTrustedCaPem.push_back(authority_.certificatePem());
    platform::http::setNetworkOverrides(overrides);
    standin_.acceptApiKey("project-key");
    dir_ = std::filesystem::temp_directory_path() /
           ("mq-pairs-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
  }
  ~PairEventsReachTheService() override {
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(10s));
    platform::http::setNetworkOverrides({});
    std::filesystem::remove_all(dir_);
  }
  standins::LoopbackHttpServer::Options serverOptions() {
    standins::LoopbackHttpServer::Options o;
    o.authority = &authority_;
    return o;
  }
  std::unique_ptr<PostHogMetrics> client() {
    PostHogMetricsConfiguration configuration{"project-key", standin_.server().origin(), "dev", "test", true, ""};
    PostHogMetricsOptions options;
    options.loadDistinctId = [] { return std::string("anon_fixed"); };
    options.storeDistinctId = [](const std::string&) {};
    options.outboxPath = dir_ / "outbox.db";
    options.privacyMode = [] { return std::optional<bool>(false); };
    return std::make_unique<PostHogMetrics>(std::move(configuration), std::move(options));
  }
  std::vector<nlohmann::json> deliveredEvents() {
    std::vector<nlohmann::json> events;
    for (const auto& batch : standin_.batches()) {
      const auto body = nlohmann::json::parse(batch.body);
      for (const auto& event : body["batch"]) {
        if (event["event"] != "$identify") events.push_back(event);
      }
    }
    return events;
  }

  standins::TestCertificateAuthority authority_;
  standins::AnalyticsServiceStandin standin_;
  std::filesystem::path dir_;
};

TEST_F(PairEventsReachTheService, FiveEventsWithTheirUuidsAndARepeatKeepsItsUuid) {
  auto metrics = client();
  metrics->identify("user");
  PairCaptureTelemetry telemetry(*metrics, context());
  PairRecord pair = closedPair();
  pair.flag_event_uuid = "ffffffff-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  pair.flagged_at_ms = 1767225600045;
  EXPECT_EQ(telemetry.reportPairClosed(pair), PairDeliveryOutcome::queued);
  EXPECT_EQ(telemetry.reportPairClosed(pair), PairDeliveryOutcome::queued) << "offered again";
  EXPECT_EQ(telemetry.reportPairFlagged(pair), PairDeliveryOutcome::queued);
  DictationObservationContext request;
  request.sessionId = randomUuid();
  PairSkipDetails details;
  details.sourcePage = BrowserPage{"acme.slack.com", "/x"};  // not what the sanitiser writes
  telemetry.reportCaptureSkipped(request, "chrome.exe", "browser_text", "field_excluded", details);
  telemetry.reportDiagnostic({"runtime", "failed", "component_init", 0, 0, "", std::nullopt, "", std::nullopt});
  telemetry.reportLeftAppReturn(pair, 3);
  metrics->flushAndWait(10'000);
  metrics.reset();

  const auto events = deliveredEvents();
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e["event"]);
  EXPECT_EQ(names, (std::vector<std::string>{"pair_closed", "pair_closed", "pair_flagged", "pair_capture_skipped",
                                             "pair_capture_diagnostic", "pair_left_app_return"}));
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0]["uuid"], pair.event_uuid);
  EXPECT_EQ(events[1]["uuid"], pair.event_uuid);
  EXPECT_EQ(events[2]["uuid"], *pair.flag_event_uuid);
  EXPECT_EQ(events[0]["properties"]["distinct_id"], "user");
  EXPECT_EQ(events[0]["properties"]["t1"], "hello");
  EXPECT_FALSE(events[3]["properties"].contains("source_page_host")) << "refused by the filter's sanitiser";
  EXPECT_FALSE(events[3]["properties"].contains("source_page_status"));
}

TEST_F(PairEventsReachTheService, DictationPageAddressesArriveOnlyWhenTheSanitiserAcceptsThem) {
  auto metrics = client();
  metrics->track(MetricEvent{"dictation",
                             {{"source_page_host", std::string("example.org")},
                              {"source_page_route", std::string("/mail/")},
                              {"source_page_status", std::string("captured")}}});
  metrics->track(MetricEvent{"dictation",
                             {{"source_page_host", std::string("www.example.org")},
                              {"source_page_route", std::string("/mail?id=7")},
                              {"source_page_status", std::string("captured")}}});
  metrics->flushAndWait(10'000);
  metrics.reset();
  const auto events = deliveredEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["properties"]["source_page_host"], "example.org");
  EXPECT_EQ(events[0]["properties"]["source_page_route"], "/mail/");
  EXPECT_FALSE(events[1]["properties"].contains("source_page_host"));
  EXPECT_FALSE(events[1]["properties"].contains("source_page_route"));
  EXPECT_FALSE(events[1]["properties"].contains("source_page_status"));
}

}  // namespace
}  // namespace murmurquill::pairs
