/*
 * Runs the collector inside the test process against real child processes in a real job, while the
 * clock, the inspector and the wait are replaced, so five seconds pass without waiting. The
 * fixture lays out the records and starts the application; each test changes one part, calls
 * `collectStartupThreads` and judges the exit code and the JSON left in the spool. The replaced
 * wait moves the same manual clock that the ticks are read from, which lets ticks be compared
 * exactly. The writer tests at the end skip the fixture and hand documents straight to
 * `writeStartupSnapshot` and `trimThreadFrames`.
 */
#include <gtest/gtest.h>

#include "launcher/Evidence/EvidenceTestSupport.h"
#include "launcher/Evidence/SnapshotCollector.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/crash/ThreadStacks.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/JobObject.h"

namespace murmurquill::launcher {
namespace {

using namespace evidence_test;
using namespace std::chrono_literals;
namespace crash = platform::crash;

// A scratch installation whose application (a copy of sleep as version 1.0.0) runs in the
// run's job, with its recovery and activation records.
class SnapshotCollector : public ::testing::Test {
 protected:
  void SetUp() override {
    // The number added is 1000 to 9999, so it has four digits for every process id (8999 gives
    // 9999, 9000 gives 1000) and the id keeps its 32 characters. It also keeps the job names of
    // test programs running side by side apart, unless their ids differ by a multiple of 9000.
    runId = "c011ec7000000000000000000000" + std::to_string(1000 + platform::currentProcessId() % 9000);
    jobName = std::string(runtimeJobPrefix) + runId;
    application = startVersion("1.0.0");
    job = platform::process::JobObject::create(platform::utf8ToUtf16OrThrow(jobName));
    ASSERT_TRUE(job && job->assign(application->id()));
    // The record's "runId" holds the whole job name with its prefix, while the collector is called
    // with the bare id.
    writeRecovery({{"runId", jobName}, {"applicationReady", false}, {"applicationPid", application->id()}});
    writeAll(scratch.path() / "state" / "activation.json", R"({"activeVersion":"1.0.0","schemaVersion":2})");
    inspector = std::make_shared<crash::ScriptedProcessInspector>();
    // Two threads with two frames and one frame; the tests count these threads in both samples.
    inspector->processes[application->id()].capture.threads = {{1, {0x10, 0x20}}, {2, {0x30}}};
    settings.root = scratch.path();
    // Reads the member at call time, so a test switches consent by assigning `consent` after
    // SetUp.
    settings.consent = [this] { return consent; };
    settings.inspector = inspector;
    // Stands in for the real wait and notes each time asked for. When the application is to live
    // on, the clock moves by exactly that time; when it is to end, the clock stays where it was.
    settings.waitForEnd = [this](std::uint32_t, std::chrono::milliseconds left) {
      waited.push_back(left);
      if (applicationEndsBeforeSecondSample) return true;
      clock.advance(left);
      return false;
    };
  }

  // Puts the copy where the collector expects the image of that version, so the process's own
  // image path names the version. The child ends with the returned pointer, so a caller must hold
  // it as long as the process is needed.
  std::unique_ptr<platform::process::ChildProcess> startVersion(const std::string& version) {
    const fs::path image = scratch.path() / "versions" / version / "app" / "MurmurQuill.exe";
    fs::create_directories(image.parent_path());
    // A second start of the same version uses the copy already there: `copy_file` without options
    // fails on an existing target.
    if (!fs::exists(image)) fs::copy_file("/bin/sleep", image);
    platform::process::ChildProcessOptions options;
    options.program = image;
    options.arguments = {"60"};
    options.killOnDestroy = true;
    return platform::process::ChildProcess::start(options);
  }
  void writeRecovery(const json& record) { writeAll(scratch.path() / "state" / "recovery.json", record.dump()); }
  fs::path snapshotPath() const { return scratch.spool() / (runId + ".json"); }
  json snapshot() const { return json::parse(readAll(snapshotPath())); }

  // Declared first and so destroyed last, after the child whose image lies in it.
  ScratchRoot scratch;
  platform::ManualClock clock;
  // Must follow `clock`: members are destroyed in reverse order, so the override ends before the
  // clock it refers to.
  platform::ScopedClockOverride useClock{clock};
  std::string runId, jobName;
  std::unique_ptr<platform::process::ChildProcess> application;
  std::optional<platform::process::JobObject> job;
  std::shared_ptr<crash::ScriptedProcessInspector> inspector;
  CollectorSettings settings;
  bool consent = true;
  bool applicationEndsBeforeSecondSample = false;
  // The times passed to the replaced wait, in order; empty means the collector never waited.
  std::vector<std::chrono::milliseconds> waited;
};

TEST_F(SnapshotCollector, WritesTheFirstSampleThenTheSecondFiveSecondsLater) {
  // Nothing moves the manual clock before the wait, so the first sample must carry exactly this
  // tick and the second this tick plus 5000.
  const std::uint64_t firstTick = platform::tickCount64();
  EXPECT_EQ(collectStartupThreads(runId, settings), 0);
  const json document = snapshot();
  EXPECT_EQ(document["schema_version"], 1);
  EXPECT_EQ(document["app_run_id"], jobName);
  EXPECT_EQ(document["app_version"], "1.0.0");
  EXPECT_EQ(document["sample_tick_ms"], firstTick);
  EXPECT_EQ(document["process"]["threads"].size(), 2u);
  EXPECT_EQ(document["process"]["pid"], application->id());
  // The application is a copy of sleep, which stamps no milestones and owns no windows, so both
  // records are present but empty.
  EXPECT_EQ(document["stages"], json::object());
  EXPECT_EQ(document["window_threads"], json::object());
  // The count includes the application itself, although it is not sampled again as a web-view
  // process.
  EXPECT_EQ(document["webview"]["job_members"], 1);
  EXPECT_EQ(document["webview"]["complete"], true);
  EXPECT_EQ(document["second_sample_tick_ms"], firstTick + 5000);
  EXPECT_TRUE(document.contains("second_window_threads"));
  EXPECT_EQ(document["second_process"]["threads"].size(), 2u);
  // The whole delay is still left because no time passed between the first sample and the wait.
  EXPECT_EQ(waited, std::vector<std::chrono::milliseconds>{5000ms});
  EXPECT_EQ(inspector->inspections, 2u);
  EXPECT_FALSE(fs::exists(scratch.spool() / (runId + ".tmp")));
}

// The end of the application is no failure: the exit code stays 0 and the first sample remains the
// result.
TEST_F(SnapshotCollector, AnApplicationThatEndsFirstGetsNoSecondSample) {
  applicationEndsBeforeSecondSample = true;
  EXPECT_EQ(collectStartupThreads(runId, settings), 0);
  EXPECT_FALSE(snapshot().contains("second_process"));
  EXPECT_FALSE(snapshot().contains("second_sample_tick_ms"));
}

TEST_F(SnapshotCollector, ExitCodesProveTheRunBeforeAnythingIsSampled) {
  // Each of these two processes breaks one proof only: the first has the right image but is
  // outside the job, the second is in the job but runs the image of 2.0.0.
  const auto stranger = startVersion("1.0.0");
  const auto otherVersion = startVersion("2.0.0");
  ASSERT_TRUE(job->assign(otherVersion->id()));
  struct Case {
    const char* title;
    std::string runId;
    bool consent;
    // Without a value the record on disk stays as it is, so the leading cases run with the valid
    // one from SetUp and can fail only through their id or consent. Keep them ahead of the cases
    // that replace it.
    std::optional<json> recovery;
    int exitCode;
  };
  const std::string newer = std::string(runtimeJobPrefix) + "ffffffffffffffffffffffffffffffff";
  // Some rows also fix the order of the checks. With consent off a malformed id gives 6 and not 2,
  // so consent is asked first; a record of another run gives 3 although its pid 1 is not in the
  // job, so the run is compared before the process.
  const Case cases[] = {
      {"upper-case run id", "C011EC70000000000000000000000000", true, std::nullopt, 2},
      {"31 characters", runId.substr(1), true, std::nullopt, 2},
      {"consent off, malformed id too", "nope", false, std::nullopt, 6},
      {"consent off", runId, false, std::nullopt, 6},
      {"a newer run", runId, true, json{{"runId", newer}, {"applicationReady", false}, {"applicationPid", 1}}, 3},
      {"already ready", runId, true,
       json{{"runId", jobName}, {"applicationReady", true}, {"applicationPid", application->id()}}, 3},
      {"no readiness key", runId, true, json{{"runId", jobName}, {"applicationPid", application->id()}}, 1},
      {"a pid as text", runId, true,
       json{{"runId", jobName}, {"applicationReady", false}, {"applicationPid", std::to_string(application->id())}}, 1},
      {"not an object", runId, true, json::array(), 1},
      {"a reused pid outside the job", runId, true,
       json{{"runId", jobName}, {"applicationReady", false}, {"applicationPid", stranger->id()}}, 4},
      {"another version's image", runId, true,
       json{{"runId", jobName}, {"applicationReady", false}, {"applicationPid", otherVersion->id()}}, 4},
  };
  for (const auto& c : cases) {
    consent = c.consent;
    if (c.recovery) writeRecovery(*c.recovery);
    EXPECT_EQ(collectStartupThreads(c.runId, settings), c.exitCode) << c.title;
    // The spool folder must not even be created before all proofs hold. The cases share one
    // scratch root, so a folder left by one would fail the later ones too.
    EXPECT_FALSE(fs::exists(scratch.spool())) << c.title;
  }
  // With a valid id and consent given, a missing record ends as an exception, hence 1.
  fs::remove(scratch.path() / "state" / "recovery.json");
  consent = true;
  EXPECT_EQ(collectStartupThreads(runId, settings), 1);
}

TEST_F(SnapshotCollector, APidWrittenAsAFractionSelectsThatProcess) {
  // Built as text so that the number reaches the parser with its fraction, as in 4321.0; a pid in
  // quotes is refused with 1 in the table above.
  writeRecovery(json::parse("{\"runId\":" + json(jobName).dump() + ",\"applicationReady\":false,\"applicationPid\":" +
                            std::to_string(application->id()) + ".0}"));
  EXPECT_EQ(collectStartupThreads(runId, settings), 0);
  EXPECT_EQ(snapshot()["process"]["pid"], application->id());
}

// A file cannot be moved onto a folder, so the final move of the write fails after every proof has
// passed.
TEST_F(SnapshotCollector, AFirstWriteThatFailsGivesFive) {
  // The spool's place holds a folder the snapshot cannot be moved over.
  fs::create_directories(scratch.spool() / (runId + ".json") / "in-the-way");
  EXPECT_EQ(collectStartupThreads(runId, settings), 5);
}

// Sampling the first web-view process takes past the second sample's deadline; while the second
// one is sampled, the file on disk is what a launcher ending the collector then would keep.
class SlowWebViewInspector final : public crash::IProcessInspector {
 public:
  // Keeps a reference to the clock, which must outlive the inspector.
  SlowWebViewInspector(platform::ManualClock& clock, fs::path snapshot)
      : clock_(clock), snapshot_(std::move(snapshot)) {}
  crash::ProcessCapture inspect(std::uint32_t pid, std::size_t, std::size_t) override {
    // Six seconds take the clock past the 5,000 ms at which the second sample is due.
    if (pid == slowPid) clock_.advance(6s);
    // Reads the snapshot from disk in the middle of the run, before this process's own sample is
    // in it.
    if (pid == watchingPid) seenWhileSampling = json::parse(readAll(snapshot_));
    crash::ProcessCapture capture;
    capture.threads = {{pid, {0x10}}};
    return capture;
  }
  crash::WaitChain waitChain(std::uint32_t, std::uint32_t, std::size_t) override { return {}; }
  // 0 stands for no process until the test sets the ids, which exist only once the children have
  // started.
  std::uint32_t slowPid = 0, watchingPid = 0;
  json seenWhileSampling;

 private:
  platform::ManualClock& clock_;
  fs::path snapshot_;
};

// The first web-view sample moves the clock from T to T + 6000. The progress call after it finds
// the second sample due and writes it, so the file read during the next process already holds
// "second_process" but not yet "complete". This needs the job to list the first child before the
// second.
TEST_F(SnapshotCollector, ASecondSampleDueDuringTheWebViewEnumerationIsWrittenBeforeItEnds) {
  std::vector<std::unique_ptr<platform::process::ChildProcess>> webviews;
  // Digits and dots only, so each folder name passes as a runtime version; the one sampled last is
  // the one that stays in the document.
  for (const char* folder : {"120.0.1.1", "120.0.1.2"}) {
    const fs::path image = scratch.path() / "runtime" / folder / "msedgewebview2.exe";
    fs::create_directories(image.parent_path());
    fs::copy_file("/bin/sleep", image);
    platform::process::ChildProcessOptions options;
    options.program = image;
    options.arguments = {"60"};
    options.killOnDestroy = true;
    webviews.push_back(platform::process::ChildProcess::start(options));
    ASSERT_TRUE(webviews.back() && job->assign(webviews.back()->id()));
  }
  auto slow = std::make_shared<SlowWebViewInspector>(clock, snapshotPath());
  slow->slowPid = webviews[0]->id();
  slow->watchingPid = webviews[1]->id();
  settings.inspector = slow;
  EXPECT_EQ(collectStartupThreads(runId, settings), 0);
  EXPECT_TRUE(slow->seenWhileSampling.contains("second_process")) << slow->seenWhileSampling.dump();
  EXPECT_FALSE(slow->seenWhileSampling["webview"].contains("complete"));
  const json document = snapshot();
  // The application and two web views are members; only the latter two are listed as processes.
  EXPECT_EQ(document["webview"]["job_members"], 3);
  EXPECT_EQ(document["webview"]["processes"].size(), 2u);
  EXPECT_EQ(document["webview"]["runtime_version"], "120.0.1.2");
  EXPECT_EQ(document["webview"]["complete"], true);
  // No second wait: the second sample was taken already.
  EXPECT_TRUE(waited.empty());
}

TEST(SnapshotWriter, ADocumentJustOverTheLimitKeepsThirtyTwoFramesPerThread) {
  const ScratchRoot scratch;
  fs::create_directories(scratch.spool());
  // 2 x 128 threads x 40 frames of 205-byte texts: a little over 2 MiB.
  json frames = json::array();
  for (int i = 0; i < 40; ++i) frames.push_back(std::string(202, 'f'));
  json threads = json::array();
  for (int t = 0; t < 128; ++t) threads.push_back({{"tid", t}, {"frames", frames}});
  json document = {
      {"process", {{"pid", 1}, {"threads", threads}}},
      {"second_process", {{"pid", 1}, {"threads", threads}}},
      {"webview",
       {{"processes", json::array({{{"pid", 2}, {"threads", json::array({{{"tid", 1}, {"frames", frames}}})}}})}}}};
  // The frame texts alone take 257 threads x 40 x 205 = 2,107,400 bytes against a limit of
  // 2,097,152.
  ASSERT_GT(document.dump().size(), evidenceDocumentLimit);
  // Staying within a tenth of the limit makes the first cut enough: 32 of 40 frames leave about 80
  // percent of the size.
  ASSERT_LT(document.dump().size(), evidenceDocumentLimit * 11 / 10);
  ASSERT_TRUE(writeStartupSnapshot(scratch.spool(), runA, document));
  const json written = json::parse(readAll(scratch.spool() / (std::string(runA) + ".json")));
  EXPECT_LE(fs::file_size(scratch.spool() / (std::string(runA) + ".json")), evidenceDocumentLimit);
  for (const auto& thread : written["process"]["threads"]) EXPECT_EQ(thread["frames"].size(), 32u);
  // Eight of the 40 frames go from each of 128 threads; the count is kept per process, so the
  // single web-view thread gives 8.
  EXPECT_EQ(written["process"]["omitted_frames"], 128 * 8);
  EXPECT_EQ(written["second_process"]["omitted_frames"], 128 * 8);
  EXPECT_EQ(written["webview"]["processes"][0]["omitted_frames"], 8);
  // The trimmed document is what the next write starts from.
  EXPECT_EQ(document, written);

  // One frame as long as the limit cannot be cut further, since one frame per thread is the
  // smallest step. The write must then fail and leave the earlier file as it was.
  json hopeless = {
      {"process",
       {{"pid", 1},
        {"threads", json::array({{{"tid", 1}, {"frames", json::array({std::string(evidenceDocumentLimit, 'x')})}}})}}}};
  EXPECT_FALSE(writeStartupSnapshot(scratch.spool(), runA, hopeless));
  EXPECT_EQ(json::parse(readAll(scratch.spool() / (std::string(runA) + ".json"))), written);
}

TEST(SnapshotWriter, TrimmingNeedsThreadsWithFrames) {
  json sample = {{"threads", json::array({{{"tid", 1}}})}};
  EXPECT_THROW(trimThreadFrames(1, sample), std::runtime_error);
  // Cutting three frames to one adds 2 to the 4 already counted, so repeated cuts add up to the
  // true total.
  json fine = {{"threads", json::array({{{"tid", 1}, {"frames", json::array({1, 2, 3})}}})}, {"omitted_frames", 4}};
  trimThreadFrames(1, fine);
  EXPECT_EQ(fine["omitted_frames"], 6);
  // When nothing is cut, the key is not added at all.
  json untouched = {{"threads", json::array({{{"tid", 1}, {"frames", json::array({1})}}})}};
  trimThreadFrames(1, untouched);
  EXPECT_FALSE(untouched.contains("omitted_frames"));
}

}  // namespace
}  // namespace murmurquill::launcher
