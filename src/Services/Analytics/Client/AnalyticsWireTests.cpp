/*
 * Fixes the exact forms the analytics code reads and writes, without any network: endpoints,
 * status classes, batch JSON, timestamps, common properties and the launch context. Many tests
 * walk a table of cases, with a scoped trace to name the row that failed. Where the system version
 * matters, a scoped override replaces it so the result does not depend on the machine. The launch
 * context tests build their input with context(), whose fixed process id 4242 and run "job-1" are
 * what a matching caller has to present.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "Services/Analytics/Client/BatchBody.h"
#include "Services/Analytics/Client/CommonEventProperties.h"
#include "Services/Analytics/Client/LaunchContext.h"
#include "platform/sysinfo/SystemIdentity.h"

namespace murmurquill {
namespace {

using namespace std::chrono;

// Counts 100-ns ticks from the epoch, 10,000,000 to the second, and converts them to whatever
// duration the system clock uses.
system_clock::time_point at(std::int64_t ticks) {
  return system_clock::time_point(
      duration_cast<system_clock::duration>(duration<std::int64_t, std::ratio<1, 10000000>>(ticks)));
}

TEST(AnalyticsEndpoint, PathsAndSchemes) {
  struct Case {
    std::string_view name;
    std::string_view host;
    bool valid;
    std::u16string_view path;
    std::uint16_t port;
  };
  // A URL without a port gets 443, and all trailing slashes go, not just one. The byte ff cannot
  // occur in UTF-8, so that row already fails at the conversion to UTF-16.
  const Case cases[] = {
      {"bare host", "https://events.example", true, u"/batch/", 443},
      {"single slash", "https://events.example/", true, u"/batch/", 443},
      {"ingest path", "https://events.example/ingest/", true, u"/ingest/batch/", 443},
      {"many slashes", "https://events.example/ingest///", true, u"/ingest/batch/", 443},
      {"explicit port", "https://127.0.0.1:8443", true, u"/batch/", 8443},
      {"plain http disables", "http://events.example", false, u"", 0},
      {"empty", "", false, u"", 0},
      {"not a url", "events.example", false, u"", 0},
      {"invalid utf-8", "https://ev\xff.example", false, u"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto endpoint = parseAnalyticsEndpoint(c.host);
    EXPECT_EQ(endpoint.valid, c.valid);
    // The other fields mean nothing on an invalid endpoint, where secure still has its default of
    // true, so they are compared for valid rows alone.
    if (c.valid) {
      EXPECT_EQ(endpoint.path, c.path);
      EXPECT_EQ(endpoint.port, c.port);
      EXPECT_TRUE(endpoint.secure);
    }
  }
}

TEST(BatchStatus, ClassesOfEveryAnswer) {
  struct Case {
    long status;
    BatchSendResult result;
  };
  // 299 is the upper edge of the accepted range. 100 and 302 are neither success nor a listed
  // retry status, so they fall through to rejected.
  const Case cases[] = {
      {200, BatchSendResult::accepted}, {201, BatchSendResult::accepted}, {299, BatchSendResult::accepted},
      {408, BatchSendResult::retry},    {429, BatchSendResult::retry},    {500, BatchSendResult::retry},
      {503, BatchSendResult::retry},    {100, BatchSendResult::rejected}, {302, BatchSendResult::rejected},
      {400, BatchSendResult::rejected}, {403, BatchSendResult::rejected}, {404, BatchSendResult::rejected}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(classifyBatchStatus(c.status), c.result);
  }
}

TEST(BatchBody, ExactWireForm) {
  QueuedMetricEvent item;
  item.event.name = "app_opened";
  // The ticks give 1,773,000,000 whole seconds, which is 2026-03-08T20:00:00 UTC, and 890,000
  // further ticks are 89 ms.
  item.event.occurredAt = at(17'730'000'000'000'000 + 890'000);  // .089 s past a whole second
  // The property named distinct_id tries to replace the event's own id and must not appear in the
  // body.
  item.event.properties = {{"distinct_id", std::string("spoofed")},
                           {"b_double", 2.0},
                           {"c_small", 0.1234},
                           {"d_neg", std::int64_t{-7}},
                           {"e_flag", true},
                           {"f_text", std::string("a\"b\\c\x01\x1f\t\xc3\xa9")},
                           {"g_list", std::vector<std::string>{}},
                           {"h_list", std::vector<std::string>{"x", "y"}},
                           {"i_map", std::map<std::string, std::string>{{"z", "1"}, {"a", "2"}}}};
  item.distinctId = "anon_1";
  item.uuid = "u-1";
  const std::string body = buildBatchBody("key\"1", {item});
  EXPECT_EQ(body,
            "{\"api_key\":\"key\\\"1\",\"batch\":[{\"event\":\"app_opened\",\"uuid\":\"u-1\",\"properties\":{"
            "\"distinct_id\":\"anon_1\",\"b_double\":2.000,\"c_small\":0.123,\"d_neg\":-7,\"e_flag\":true,"
            "\"f_text\":\"a\\\"b\\\\c\\u0001\\u001f\\t\xc3\xa9\",\"g_list\":[],\"h_list\":[\"x\",\"y\"],"
            "\"i_map\":{\"a\":\"2\",\"z\":\"1\"}},\"timestamp\":\"2026-03-08T20:00:00.089Z\"}]}");
  EXPECT_TRUE(nlohmann::json::accept(body)) << "the hand-written body must be valid JSON";
}

TEST(BatchBody, NonFiniteDoubleStillGivesValidJson) {
  QueuedMetricEvent item;
  item.event.name = "x";
  item.event.properties = {{"nan", std::numeric_limits<double>::quiet_NaN()},
                           {"inf", std::numeric_limits<double>::infinity()}};
  // JSON has no form for NaN or infinity. The item is passed twice so that the comma between batch
  // elements is covered as well.
  EXPECT_TRUE(nlohmann::json::accept(buildBatchBody("k", {item, item})));
}

TEST(BatchBody, TimestampFormat) {
  EXPECT_EQ(formatEventTimestamp(at(0)), "1970-01-01T00:00:00.000Z");
  // 2026-03-04T05:06:07.089Z
  const std::int64_t seconds = 1772600767;
  // 890,000 ticks are 89 ms, which must be padded to .089 and not written as .89.
  EXPECT_EQ(formatEventTimestamp(at(seconds * 10000000 + 890000)), "2026-03-04T05:06:07.089Z");
}

TEST(CommonProperties, OverwritesAllButAppVersion) {
  platform::sysinfo::ScopedSystemIdentityOverride os({.osVersion = platform::sysinfo::OsVersion{10, 0, 22631}});
  // Every value here differs from the one the client would set, so a property that is left alone
  // shows up at once.
  MetricProperties props{{"app_version", std::string("9.9")},
                         {"app_name", std::string("other")},
                         {"platform", std::string("mac")},
                         {"app_platform", std::string("x")},
                         {"os_version", std::string("1")}};
  // With false, app_name is overwritten too; the next test passes true.
  addCommonProperties(props, false);
  EXPECT_EQ(std::get<std::string>(props.at("app_version")), "9.9");
  EXPECT_EQ(std::get<std::string>(props.at("app_name")), "MurmurQuill");
  EXPECT_EQ(std::get<std::string>(props.at("platform")), "windows");
  EXPECT_EQ(std::get<std::string>(props.at("app_platform")), "murmurquill_windows");
  EXPECT_EQ(std::get<std::string>(props.at("os_version")), "10.0.22631");
}

TEST(CommonProperties, SkipAppNameLeavesAnExistingOneAndAddsNone) {
  MetricProperties withName{{"app_name", std::string("pair")}};
  addCommonProperties(withName, true);
  EXPECT_EQ(std::get<std::string>(withName.at("app_name")), "pair");
  MetricProperties without;
  addCommonProperties(without, true);
  // Skipping means leaving the name untouched, so a missing one is not filled in, while the other
  // properties still are.
  EXPECT_FALSE(without.contains("app_name"));
  EXPECT_TRUE(without.contains("app_version"));
}

TEST(CommonProperties, UnknownOsVersion) {
  // The override carries an empty version, which has to give the word "unknown" rather than empty
  // text.
  platform::sysinfo::ScopedSystemIdentityOverride os({.osVersion = std::optional<platform::sysinfo::OsVersion>{}});
  EXPECT_EQ(osVersionText(), "unknown");
}

TEST(CommonProperties, LaunchTriggerWordsAreExact) {
  for (const auto word : {"installer", "user", "startup", "update", "unknown"}) EXPECT_TRUE(isLaunchTrigger(word));
  // Neither a different case nor a trailing space is forgiven: the words are matched without
  // trimming or folding.
  for (const auto word : {"Installer", "user ", "", "other"}) EXPECT_FALSE(isLaunchTrigger(word)) << word;
}

// The members are placed directly after app_run_id, so a non-empty argument must begin with a
// comma.
std::string context(std::string_view members) {
  return std::string("{\"schemaVersion\":1,\"launcherPid\":4242,\"app_run_id\":\"job-1\"") + std::string(members) + "}";
}

TEST(LaunchContext, AcceptanceOfTheProcessItIsMeantFor) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string pid;
    std::string job;
    bool accepted;
  };
  // The process id variable is compared as text, so "04242" fails although its number matches,
  // whereas a JSON pid of 4242.9 counts as 4242. Two empty run ids are equal, yet that row is
  // refused.
  const Case cases[] = {
      {"matching", context(""), "4242", "job-1", true},
      {"leading zero in variable", context(""), "04242", "job-1", false},
      {"fractional pid", "{\"schemaVersion\":1,\"launcherPid\":4242.9,\"app_run_id\":\"job-1\"}", "4242", "job-1",
       true},
      {"schema 2", "{\"schemaVersion\":2,\"launcherPid\":4242,\"app_run_id\":\"job-1\"}", "4242", "job-1", false},
      {"other run", context(""), "4242", "job-2", false},
      {"empty job variable", "{\"schemaVersion\":1,\"launcherPid\":4242,\"app_run_id\":\"\"}", "4242", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto props = readLaunchContextProperties(c.text, c.pid, c.job);
    // These contexts hold no launch_trigger of their own, but an accepted one yields the property
    // anyway, which makes its presence the sign of acceptance.
    EXPECT_EQ(props.contains("launch_trigger"), c.accepted);
  }
}

TEST(LaunchContext, MalformedContextsGiveNoLaunchProperties) {
  // A context must be a JSON object with a schema version, a numeric launcherPid and a run id; the
  // rows lack one or more of these.
  const std::string_view cases[] = {"not json",
                                    "[1]",
                                    "{\"launcherPid\":4242}",
                                    "{\"schemaVersion\":1,\"app_run_id\":\"job-1\"}",
                                    "{\"schemaVersion\":1,\"launcherPid\":\"4242\",\"app_run_id\":\"job-1\"}",
                                    "{\"schemaVersion\":1,\"launcherPid\":4242}"};
  for (const auto text : cases) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(readLaunchContextProperties(std::string(text), "4242", "job-1").empty());
  }
  // A launch_trigger of the wrong type voids the whole context, even though process and run match.
  EXPECT_TRUE(readLaunchContextProperties(context(",\"launch_trigger\":3"), "4242", "job-1").empty());
  EXPECT_TRUE(readLaunchContextProperties(std::nullopt, "4242", "job-1").empty());
  EXPECT_TRUE(readLaunchContextProperties(std::string(), "4242", "job-1").empty());
}

TEST(LaunchContext, ValuesAreKeptOrSkippedOneByOne) {
  const auto props = readLaunchContextProperties(
      context(",\"launch_trigger\":\"Installer\",\"install_flow_id\":\"" + std::string(129, 'a') +
              "\",\"attempt_id\":\"a\\\\b\",\"web_distinct_id\":\"a.b\",\"web_utm_source\":\"x. y\","
              "\"web_utm_medium\":\"a\\tb\",\"web_utm_term\":\"" +
              std::string(201, 'z') + "\",\"web_utm_content\":5"),
      "4242", "job-1");
  // The capital letter makes it no known word, so the value is replaced, not dropped.
  EXPECT_EQ(std::get<std::string>(props.at("launch_trigger")), "unknown");
  // At 129 characters the id is too long, although a web_utm_source may have 200.
  EXPECT_FALSE(props.contains("install_flow_id"));
  // The JSON text holds an escaped backslash, which decodes to one and is allowed here.
  EXPECT_EQ(std::get<std::string>(props.at("attempt_id")), "a\\b");
  EXPECT_EQ(std::get<std::string>(props.at("app_run_id")), "job-1");
  // The dot is refused in this id but accepted in web_utm_source below, so the permitted
  // characters depend on the key.
  EXPECT_FALSE(props.contains("web_distinct_id"));
  EXPECT_EQ(std::get<std::string>(props.at("web_utm_source")), "x. y");
  EXPECT_FALSE(props.contains("web_utm_medium"));
  EXPECT_FALSE(props.contains("web_utm_term"));
  // A number in place of text loses this one value, unlike the numeric launch_trigger in the test
  // above.
  EXPECT_FALSE(props.contains("web_utm_content"));
}

TEST(LaunchContext, ValueRules) {
  // 200 characters is the last length that passes and 201 the first that fails; empty text fails
  // as well.
  EXPECT_TRUE(isValidLaunchContextValue("web_utm_source", std::string(200, 'a')));
  EXPECT_FALSE(isValidLaunchContextValue("web_utm_source", std::string(201, 'a')));
  EXPECT_FALSE(isValidLaunchContextValue("web_utm_source", ""));
  EXPECT_FALSE(isValidLaunchContextValue("web_utm_source", "a\x7f"));
  // A lone c3 is an unfinished UTF-8 sequence. Followed by a9 it is é, which the next line
  // accepts.
  EXPECT_FALSE(isValidLaunchContextValue("web_utm_source", "\xc3"));
  EXPECT_TRUE(isValidLaunchContextValue("web_utm_source", "caf\xc3\xa9"));
  // The id is held to a narrower set than the source: é is refused, while ASCII letters, digits,
  // "-" and "_" pass.
  EXPECT_FALSE(isValidLaunchContextValue("web_distinct_id", "caf\xc3\xa9"));
  EXPECT_TRUE(isValidLaunchContextValue("web_distinct_id", "Ab-9_"));
}

}  // namespace
}  // namespace murmurquill
