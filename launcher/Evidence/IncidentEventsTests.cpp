/*
 * Runs the event builders on hand-made samples and recordStartupIncident on a scratch
 * installation, then compares the resulting JSON. Where a snapshot matters, the test writes it to
 * the spool under the run id before recording, since the recorder looks for it there.
 * IncidentFixture supplies settings with a working DSN and consent, an incident for runA, and a
 * count of delivery starts. Tests adjust those defaults, record, and read the spooled array back,
 * where the incident comes first and related samples follow.
 */
#include <gtest/gtest.h>

#include "launcher/Evidence/EvidenceTestSupport.h"
#include "launcher/Evidence/IncidentEvents.h"

namespace murmurquill::launcher {
namespace {

using namespace evidence_test;

const std::string guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";

// Callers choose pc and rva as a pair, because their difference is the module base: 0x401234 with
// 0x1234 and 0x402000 with 0x2000 both mean 0x400000.
json frameAt(const std::string& pc, std::uint64_t rva, const std::string& module = "MurmurQuill.exe") {
  return {{"pc", pc}, {"module", module}, {"rva", rva}, {"image_size", 0x10000}, {"pdb_guid", guid}, {"pdb_age", 10}};
}

json sampleOf(std::uint32_t pid, json threads) {
  return {{"pid", pid}, {"threads", std::move(threads)}, {"memory_source", "live"}};
}

// The callbacks capture this and incident.stages points at a member, so a copied or moved fixture
// would still refer to the old object. Tests may change consent after construction, because the
// callback reads the member when it is called.
struct IncidentFixture {
  explicit IncidentFixture(const ScratchRoot& scratch) {
    settings.root = scratch.path();
    settings.dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/7";
    settings.consent = [this] { return consent; };
    settings.startDelivery = [this] { ++deliveriesStarted; };
    incident.jobName = std::string(runtimeJobPrefix) + runA;
    incident.release = "1.2.3";
    incident.reason = "exited_before_ready";
    incident.stages = &stages;
  }
  json spooled(const ScratchRoot& scratch, const char* extension = ".event") const {
    // A missing file reads as empty text, which json::parse rejects by throwing, so the test fails
    // here instead of comparing nothing.
    return json::parse(readAll(scratch.spool() / (std::string(runA) + extension)));
  }
  EvidenceSettings settings;
  StartupIncident incident;
  json stages = {{"native.started", {{"tick_ms", 5}, {"detail", 0}, {"revision", -1}}}, {"sample_status", "completed"}};
  bool consent = true;
  int deliveriesStarted = 0;
};

TEST(StartupIncidentEvents, DerivedIdsDifferPerSampleAndStayTheSame) {
  // 4660 is 0x1234, which turns the last digits cdef into dfdb. Kind 1 turns 01234567 into
  // 01234566, and kind 2 turns it into 01234565.
  EXPECT_EQ(derivedEventId(runA, 1, 4660), "0123456789abcdef0123456689abdfdb");
  EXPECT_EQ(derivedEventId(runA, 2, 4660), "0123456789abcdef0123456589abdfdb");
}

TEST(StartupIncidentEvents, StacksBecomeOutermostFirstFramesAndOneImagePerModule) {
  json event = json::object();
  // Two frames share the base 0x400000 and must yield one image. The third has only a pc, so it
  // appears in the stack without adding an image.
  appendThreadStacks(
      event, sampleOf(7, json::array({{{"tid", 11},
                                       {"frames", json::array({frameAt("0x401234", 0x1234), frameAt("0x402000", 0x2000),
                                                               json{{"pc", "0x7000"}}})}}})));
  const json frames = event["threads"]["values"][0]["stacktrace"]["frames"];
  EXPECT_EQ(event["threads"]["values"][0]["id"], 11);
  EXPECT_EQ(frames, json::parse(R"([{"instruction_addr":"0x7000"},{"instruction_addr":"0x402000"},
                                    {"instruction_addr":"0x401234"}])"));
  const json images = event["debug_meta"]["images"];
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0], json({{"type", "pe"},
                             {"code_file", "MurmurQuill.exe"},
                             {"image_addr", "0x400000"},
                             {"image_size", 0x10000},
                             {"debug_id", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9-a"}}));
  // A GUID of another length adds no image; its address stays.
  json other = json::object();
  json odd = frameAt("0x401234", 0x1234);
  // Seven characters instead of 38, so the length check skips the image after the frame has
  // already been added.
  odd["pdb_guid"] = "{short}";
  appendThreadStacks(other, sampleOf(7, json::array({{{"tid", 1}, {"frames", json::array({odd})}}})));
  EXPECT_EQ(other["debug_meta"]["images"], json::array());
  EXPECT_EQ(other["threads"]["values"][0]["stacktrace"]["frames"].size(), 1u);
}

TEST(StartupIncidentEvents, AnIncidentWithoutSnapshotCarriesTheStagesAndExitCode) {
  const ScratchRoot scratch;
  IncidentFixture f(scratch);
  // The value is above 2147483647, so a signed 32-bit step anywhere on the way would turn it
  // negative. The checks below want it back unchanged and unsigned.
  f.incident.exitCode = 3221225477u;
  recordStartupIncident(f.settings, f.incident);
  const json spooled = f.spooled(scratch);
  ASSERT_EQ(spooled.size(), 1u);
  const json& event = spooled[0];
  EXPECT_EQ(event["event_id"], runA);
  EXPECT_EQ(event["platform"], "native");
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["release"], "1.2.3");
  EXPECT_EQ(event["environment"], "prod");
  EXPECT_EQ(event["message"], "Murmur Quill startup: exited_before_ready");
  EXPECT_EQ(event["tags"], json({{"startup_reason", "exited_before_ready"}, {"startup_incident", runA}}));
  EXPECT_EQ(event["extra"]["app_run_id"], f.incident.jobName);
  EXPECT_EQ(event["extra"]["stages"], f.stages);
  EXPECT_EQ(event["extra"]["exit_code"].get<std::uint64_t>(), 3221225477u);
  EXPECT_TRUE(event["extra"]["exit_code"].is_number_unsigned());
  EXPECT_TRUE(event["timestamp"].is_number_integer());
  // The recorder adds these keys only from a snapshot, so neither may appear as an empty
  // placeholder.
  for (const char* absent : {"threads", "debug_meta"}) EXPECT_FALSE(event.contains(absent)) << absent;
  EXPECT_FALSE(event["extra"].contains("webview"));
  EXPECT_EQ(f.deliveriesStarted, 1);
}

TEST(StartupIncidentEvents, ASnapshotOfTheRunAddsItsStacksAndRelatedSamples) {
  const ScratchRoot scratch;
  IncidentFixture f(scratch);
  // This process and the second application sample below share pid 4660, so their event ids can
  // differ only through the kind.
  json webviewProcess =
      sampleOf(4660, json::array({{{"tid", 21}, {"frames", json::array({frameAt("0x401234", 0x1234)})}},
                                  {{"tid", 22}, {"frames", json::array()}}}));
  json snapshot = {
      {"schema_version", 1},
      {"app_run_id", f.incident.jobName},
      {"sample_tick_ms", 100},
      {"process", sampleOf(4000, json::array({{{"tid", 1}, {"frames", json::array({frameAt("0x401234", 0x1234)})}}}))},
      {"window_threads", {{"1", "responded"}}},
      {"webview",
       {{"processes", json::array({webviewProcess, {{"pid", 9}, {"open_error", 5}}})},
        {"job_members", 3},
        {"complete", true}}},
      {"second_sample_tick_ms", 5100},
      {"second_window_threads", {{"1", "responded"}}},
      {"second_process", sampleOf(4660, json::array({{{"tid", 1}, {"frames", json::array()}}}))}};
  // Errors recorded beside the application's stacks must reach the incident's extra without
  // displacing the stacks.
  snapshot["process"]["clone_error"] = 50;
  writeAll(scratch.spool() / (std::string(runA) + ".json"), snapshot.dump());
  recordStartupIncident(f.settings, f.incident);
  const json spooled = f.spooled(scratch);
  // The incident, the web-view process with threads and the second application sample make three.
  // The entry for pid 9 has no threads, so it adds no event and stays unchanged in the web-view
  // list.
  ASSERT_EQ(spooled.size(), 3u);
  const json& event = spooled[0];
  EXPECT_EQ(event["threads"]["values"].size(), 1u);
  EXPECT_EQ(event["extra"]["clone_error"], 50);
  for (const char* key : {"sample_tick_ms", "window_threads", "second_sample_tick_ms", "second_window_threads"}) {
    EXPECT_EQ(event["extra"][key], snapshot[key]) << key;
  }
  const json& entry = event["extra"]["webview"]["processes"][0];
  EXPECT_FALSE(entry.contains("threads"));
  EXPECT_EQ(entry["thread_count"], 2);
  // The same id as spooled[1], which lets a reader go from the shortened entry to the event that
  // holds its stacks.
  EXPECT_EQ(entry["event_id"], "0123456789abcdef0123456689abdfdb");
  EXPECT_EQ(event["extra"]["webview"]["processes"][1], json({{"pid", 9}, {"open_error", 5}}));
  EXPECT_EQ(spooled[1]["event_id"], "0123456789abcdef0123456689abdfdb");
  EXPECT_EQ(spooled[1]["tags"]["process_role"], "webview2");
  EXPECT_EQ(spooled[1]["message"], "Murmur Quill startup sample: webview2");
  // Compared as a whole, so the test also fails if the incident's own extra, such as the stages,
  // leaks into a sample.
  EXPECT_EQ(spooled[1]["extra"], json({{"pid", 4660}, {"memory_source", "live"}}));
  EXPECT_EQ(spooled[2]["event_id"], "0123456789abcdef0123456589abdfdb");
  EXPECT_EQ(spooled[2]["tags"]["process_role"], "application_second_sample");
  for (const char* key : {"release", "environment", "platform", "level", "timestamp"}) {
    EXPECT_EQ(spooled[2][key], event[key]) << key;
  }
}

TEST(StartupIncidentEvents, SnapshotsOfOtherRunsAreIgnoredAndDamagedOnesAbandonTheIncident) {
  struct Case {
    const char* title;
    std::string snapshot;
    bool spooled;
  };
  // The first snapshot fails the app_run_id comparison and is passed over, so the plain incident
  // is still spooled. The other two throw, one in json::parse and one at the lookup of "process",
  // and no event is written.
  const Case cases[] = {
      {"another run", json({{"app_run_id", "Local\\MurmurQuill.Runtime.x"}, {"process", {{"pid", 1}}}}).dump(), true},
      {"not JSON", "{\"app_run_id\":", false},
      {"the run without a process sample", json({{"app_run_id", std::string(runtimeJobPrefix) + runA}}).dump(), false},
  };
  for (const auto& c : cases) {
    // Every pass gets the same folder name, so the loop relies on the previous ScratchRoot being
    // destroyed at the end of its pass.
    const ScratchRoot scratch;
    IncidentFixture f(scratch);
    writeAll(scratch.spool() / (std::string(runA) + ".json"), c.snapshot);
    recordStartupIncident(f.settings, f.incident);
    EXPECT_EQ(fs::exists(scratch.spool() / (std::string(runA) + ".event")), c.spooled) << c.title;
    if (c.spooled) {
      EXPECT_FALSE(f.spooled(scratch)[0].contains("threads")) << c.title;
    }
  }
}

// Smoke and an empty DSN both select the .fixture file, but only smoke changes the environment,
// which is why the second case still expects "prod". The last two cases return before the spool
// folder is created.
TEST(StartupIncidentEvents, SmokeRunsAndMissingDsnKeepFixturesAndConsentOffKeepsNothing) {
  struct Case {
    const char* title;
    bool smoke;
    std::string dsn;
    bool consent;
    std::string jobName;
    const char* file;  // null: nothing spooled
    const char* environment;
    int deliveries;
  };
  const std::string dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/7";
  const std::string job = std::string(runtimeJobPrefix) + runA;
  const Case cases[] = {
      {"smoke run", true, dsn, true, job, ".fixture", "internal-validation", 0},
      {"no DSN", false, "", true, job, ".fixture", "prod", 0},
      {"consent off", false, dsn, false, job, nullptr, nullptr, 0},
      {"no run id", false, dsn, true, std::string(runtimeJobPrefix) + "ABC", nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    const ScratchRoot scratch;
    IncidentFixture f(scratch);
    f.incident.smoke = c.smoke;
    f.settings.dsn = c.dsn;
    f.consent = c.consent;
    f.incident.jobName = c.jobName;
    recordStartupIncident(f.settings, f.incident);
    if (c.file) {
      EXPECT_EQ(f.spooled(scratch, c.file)[0]["environment"], c.environment) << c.title;
      // Checks that the fixture replaces the event file and is not written beside it.
      EXPECT_FALSE(fs::exists(scratch.spool() / (std::string(runA) + ".event"))) << c.title;
    } else {
      // Accepts an absent spool folder as well as an empty one; what counts is that no file was
      // left.
      EXPECT_FALSE(fs::exists(scratch.spool()) && !fs::is_empty(scratch.spool())) << c.title;
    }
    EXPECT_EQ(f.deliveriesStarted, c.deliveries) << c.title;
  }
}

TEST(StartupIncidentEvents, OversizedRelatedEventsFallBackToTheIncidentAlone) {
  const ScratchRoot scratch;
  IncidentFixture f(scratch);
  // Three web-view samples of about 0.7 MiB each: the snapshot fits, the four events do not.
  json processes = json::array();
  for (std::uint32_t pid = 10; pid < 13; ++pid) {
    json frames = json::array();
    // Converting a frame renames "pc" to "instruction_addr", 14 characters more. Over 3 x 500 x 40
    // = 60,000 frames that adds 840,000 bytes, which is how a snapshot within the limit grows into
    // events beyond it.
    for (int i = 0; i < 40; ++i) frames.push_back(json{{"pc", "0x" + std::string(14, 'a')}});
    json threads = json::array();
    for (int t = 0; t < 500; ++t) threads.push_back({{"tid", t}, {"frames", frames}});
    processes.push_back(sampleOf(pid, threads));
  }
  const json snapshot = {{"app_run_id", f.incident.jobName},
                         {"process", sampleOf(1, json::array())},
                         {"webview", {{"processes", processes}}}};
  // The recorder passes over a snapshot above the limit, so without this check an oversized one
  // would look like a failure of the fallback.
  ASSERT_LE(snapshot.dump().size(), evidenceDocumentLimit);
  writeAll(scratch.spool() / (std::string(runA) + ".json"), snapshot.dump());
  recordStartupIncident(f.settings, f.incident);
  const json spooled = f.spooled(scratch);
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_EQ(spooled[0]["extra"]["omitted_related_events"], 3);
  // The shortened web-view entries belong to the incident event, so their thread counts survive
  // when the samples are dropped.
  EXPECT_EQ(spooled[0]["extra"]["webview"]["processes"][2]["thread_count"], 500);
}

}  // namespace
}  // namespace murmurquill::launcher
