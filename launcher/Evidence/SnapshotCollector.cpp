/*
 * Samples the threads of a run's application that has not become ready, along with its web-view
 * processes, and saves them as the run's snapshot. collectStartupThreads first proves that the
 * recorded pid belongs to the run, then writes a first snapshot before the further probes. From
 * there Collection::refresh rewrites the whole document as web-view results arrive and adds a
 * second application sample once the deadline has passed. Each write goes through
 * writeStartupSnapshot, which shortens stacks until the document fits.
 */
#include "launcher/Evidence/SnapshotCollector.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "launcher/Evidence/EvidenceSpool.h"
#include "launcher/Evidence/StartupMilestoneView.h"
#include "launcher/Evidence/StartupSamplers.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/crash/ThreadStacks.h"
#include "platform/fs/FileReplace.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/JobObject.h"
#include "platform/process/ProcessInfo.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Throws when the file cannot be opened or parsed, which collectStartupThreads turns into exit
// code 1.
json readJsonFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("Unable to read " + path.filename().string());
  std::ostringstream text;
  text << in.rdbuf();
  return json::parse(text.str());
}

struct Collection {
  std::uint64_t deadline = 0;
  json document;
  std::uint32_t pid = 0;
  StartupMilestoneView view;
  fs::path spool;
  std::string runId;
  // Borrowed: collectStartupThreads holds the owning pointer for the whole collection.
  platform::crash::IProcessInspector* inspector = nullptr;

  // The second sample is taken at most once, by the first refresh at or after the deadline. The
  // deadline must therefore be set before the first call, since its initial 0 would trigger the
  // sample at once.
  void refresh() {
    if (platform::tickCount64() >= deadline && !document.contains("second_process")) {
      document["second_sample_tick_ms"] = platform::tickCount64();
      document["second_window_threads"] = probeWindowThreads(*inspector, pid);
      document["second_process"] = captureProcessThreads(*inspector, pid);
    }
    document["stages"] = readStartupMilestones(view);
    if (!writeStartupSnapshot(spool, runId, document)) throw std::runtime_error("startup snapshot write failed");
  }
};

void trimSamples(std::size_t limit, json& document) {
  if (document.contains("process")) trimThreadFrames(limit, document["process"]);
  if (document.contains("second_process")) trimThreadFrames(limit, document["second_process"]);
  if (document.contains("webview") && document["webview"].is_object() && document["webview"].contains("processes")) {
    // Entries without threads, such as processes that could not be opened, pass through
    // trimThreadFrames unchanged.
    for (auto& process : document["webview"]["processes"]) trimThreadFrames(limit, process);
  }
}

}  // namespace

// Keeps the first frames of each thread and adds the number cut to any earlier count. A single
// stack of 40 frames loses 8 at limit 32 and 16 more at limit 16, leaving omitted_frames at 24.
void trimThreadFrames(std::size_t limit, json& sample) {
  if (!sample.is_object() || !sample.contains("threads")) return;
  std::uint64_t removed = 0;
  for (auto& thread : sample["threads"]) {
    if (!thread.is_object() || !thread.contains("frames")) throw std::runtime_error("Malformed thread sample");
    auto& frames = thread["frames"];
    if (frames.is_array() && frames.size() > limit) {
      removed += frames.size() - limit;
      frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(limit), frames.end());
    }
  }
  if (removed > 0) sample["omitted_frames"] = sample.value("omitted_frames", std::uint64_t{0}) + removed;
}

bool writeStartupSnapshot(const fs::path& spool, const std::string& runId, json& document) {
  std::string text = document.dump();
  // Tries the limits 32, 16, 8, 4, 2 and 1, and gives up when halving reaches 0. The cuts are made
  // in the caller's document, so samples kept there stay shortened for later writes.
  for (std::size_t limit = 32; text.size() > evidenceDocumentLimit; limit /= 2) {
    if (limit == 0) return false;
    trimSamples(limit, document);
    text = document.dump();
  }
  // The text goes to a temporary name first, so a failed or partial write never touches the .json
  // file that readers open.
  const fs::path temporary = spool / (runId + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so the check below also catches late write errors, and the file
    // is no longer open when it is moved.
    out.close();
    if (!out) return false;
  }
  return platform::fs::moveFileReplaceWriteThrough(temporary, spool / (runId + ".json")) == platform::win32::success;
}

// Returns 0 when done, 1 on any exception, 2 for a malformed run id, 3 when the recovery record
// names another run or a ready one, 4 when the process cannot be tied to the run, 5 when the first
// snapshot cannot be written and 6 without consent. Consent is checked before anything is read
// from disk.
int collectStartupThreads(std::string_view runId, const CollectorSettings& settings) {
  try {
    EvidenceSettings consent;
    consent.consent = settings.consent;
    if (!consentGiven(consent)) return 6;
    if (!isRunId(runId)) return 2;
    const fs::path root =
        settings.root.empty() ? platform::process::currentExecutablePath().parent_path() : settings.root;
    if (root.empty()) throw std::runtime_error("Unable to resolve launcher path");
    const std::string jobName = std::string(runtimeJobPrefix) + std::string(runId);

    const json record = readJsonFile(root / "state" / "recovery.json");
    if (!record.is_object()) throw std::runtime_error("Malformed recovery record");
    if (record.at("runId").get<std::string>() != jobName) return 3;
    if (record.at("applicationReady").get<bool>()) return 3;
    const json& pidValue = record.at("applicationPid");
    std::uint32_t pid = 0;
    if (pidValue.is_boolean()) {
      pid = pidValue.get<bool>() ? 1 : 0;
    } else if (pidValue.is_number_integer()) {
      pid = static_cast<std::uint32_t>(pidValue.get<std::int64_t>());
    } else if (pidValue.is_number_float()) {
      // A fraction is cut to its whole part; one outside the 32-bit range names no process.
      const double value = pidValue.get<double>();
      // The range test must come before the cast, because converting an out-of-range double to an
      // integer is undefined in C++. The resulting 0 ends in code 4 below.
      pid = value >= 0 && value < 4294967296.0 ? static_cast<std::uint32_t>(value) : 0;
    } else {
      throw std::runtime_error("Malformed recovery record");
    }

    auto job = platform::process::JobObject::openForQuery(platform::utf8ToUtf16OrThrow(jobName));
    // A pid can be reused after its process ends, so the number alone proves nothing; membership
    // in the run's job ties it to this run.
    if (!job || pid == 0 || !job->contains(pid)) return 4;
    const auto image = platform::process::processImagePath(pid);
    if (!image) return 4;
    const json activation = readJsonFile(root / "state" / "activation.json");
    const std::string version = activation.at("activeVersion").get<std::string>();
    const fs::path expected =
        root / "versions" / fs::path(platform::utf8ToUtf16OrThrow(version)) / "app" / "MurmurQuill.exe";
    // Job membership would also admit other processes of the run, so the image must be the active
    // version's executable. equivalent compares the files themselves, so different spellings of
    // one path still match.
    if (!fs::equivalent(*image, expected)) return 4;

    Collection collection;
    collection.pid = pid;
    collection.runId = std::string(runId);
    collection.spool = spoolDirectory(root);
    const auto inspector = settings.inspector ? settings.inspector : platform::crash::systemProcessInspector();
    collection.inspector = inspector.get();
    fs::create_directories(collection.spool);

    json& document = collection.document;
    document["schema_version"] = 1;
    document["app_run_id"] = jobName;
    document["app_version"] = version;
    document["sample_tick_ms"] = platform::tickCount64();
    document["process"] = captureProcessThreads(*inspector, pid);
    collection.view.open(jobName, pid, settings.consent);
    document["stages"] = readStartupMilestones(collection.view);
    // Written before the window and web-view probes, so the first stacks are already on disk if a
    // later step fails.
    if (!writeStartupSnapshot(collection.spool, collection.runId, document)) return 5;

    document["window_threads"] = probeWindowThreads(*inspector, pid);
    // The delay counts from here, after the first write, and not from sample_tick_ms.
    collection.deadline = platform::tickCount64() + static_cast<std::uint64_t>(secondSampleDelay.count());
    document["webview"] = json::object();
    // The enumeration fills its own value; the document takes it at every refresh.
    json webview = json::object();
    collectWebViewProcesses(*inspector, *job, pid, webview, [&] {
      // A fresh copy replaces entries that an earlier write may have shortened, together with
      // their omitted_frames, so those cuts are not counted twice.
      document["webview"] = webview;
      collection.refresh();
    });
    document["webview"] = webview;
    collection.refresh();
    // A long enumeration may already have passed the deadline and taken the second sample, and
    // then there is nothing to wait for.
    if (!document.contains("second_process")) {
      const std::uint64_t now = platform::tickCount64();
      // The comparison prevents unsigned wrap-around: with the deadline at 5000 and now at 5003
      // the wait is 0, not a huge number.
      const auto left = std::chrono::milliseconds(collection.deadline > now ? collection.deadline - now : 0);
      const bool ended =
          settings.waitForEnd ? settings.waitForEnd(pid, left) : platform::process::waitForProcessEnd(pid, left);
      // If the process ended during the wait there is nothing left to sample; the snapshot stays
      // as last written and the result is still 0.
      if (!ended) collection.refresh();
    }
    return 0;
  } catch (...) {
    // The exit code is this collector's only report: the launcher reads a failed collection from it.
    return 1;
  }
}

}  // namespace murmurquill::launcher
