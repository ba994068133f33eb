/*
 * Turns a failed start into one JSON array in the spool and, except for smoke runs, asks for its
 * delivery. recordStartupIncident builds the incident event first, then merges the snapshot if its
 * app_run_id names the same run. buildSampleEvent copies shared fields from that event, so they
 * must be set before it is called, and appendThreadStacks shapes the stacks for both kinds of
 * event. The file is written only at the end, so an exception before that spools no event.
 */
#include "launcher/Evidence/IncidentEvents.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/core/Clock.h"
#include "platform/sysinfo/SystemIdentity.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Expects a run id of 32 hex digits. With the second half 0123456789abcdef, kind 1 and pid 4660
// (0x1234), the result ends in 0123456689abdfdb. The kind sits above the 32 pid bits, so two
// samples of a run that differ in kind or pid cannot share an id, and the same input gives the
// same id again.
std::string derivedEventId(const std::string& runId, std::uint32_t kind, std::uint32_t pid) {
  const std::uint64_t low = std::stoull(runId.substr(16, 16), nullptr, 16);
  const std::uint64_t value = low ^ (std::uint64_t{kind} << 32) ^ std::uint64_t{pid};
  return runId.substr(0, 16) + fmt::format("{:016x}", value);
}

void appendThreadStacks(json& event, const json& sample) {
  std::map<std::string, json> images;
  json threads = json::array();
  for (const auto& thread : sample.at("threads")) {
    json frames = json::array();
    for (const auto& frame : thread.at("frames")) {
      const std::string pc = frame.at("pc").get<std::string>();
      frames.push_back({{"instruction_addr", pc}});
      // A frame without module data still keeps its address in the stack; it just adds no image.
      if (!frame.contains("pdb_guid") || !frame.contains("image_size")) continue;
      // A pc of 0x401234 at rva 0x1234 gives the base 0x400000. Frames of one loaded module agree
      // on this value, which makes it the key that removes duplicate images across all threads of
      // the sample.
      const std::uint64_t base = std::stoull(pc, nullptr, 16) - frame.at("rva").get<std::uint64_t>();
      const std::string address = fmt::format("0x{:x}", base);
      const std::string guid = frame.at("pdb_guid").get<std::string>();
      // 38 characters is a GUID with its braces. The substr below drops them and the age follows
      // in hex, so an age of 10 ends the id with "-a".
      if (images.contains(address) || guid.size() != 38) continue;
      json image = {
          {"type", "pe"},
          {"code_file", frame.at("module")},
          {"image_addr", address},
          {"image_size", frame.at("image_size")},
          {"debug_id", guid.substr(1, 36) + "-" + fmt::format("{:x}", frame.at("pdb_age").get<std::uint64_t>())}};
      if (frame.contains("debug_file")) image["debug_file"] = frame["debug_file"];
      images.emplace(address, std::move(image));
    }
    // The event carries the outermost frame first, the reverse of the sample's order.
    std::reverse(frames.begin(), frames.end());
    threads.push_back({{"id", thread.at("tid")}, {"stacktrace", {{"frames", std::move(frames)}}}});
  }
  json list = json::array();
  for (auto& [address, image] : images) list.push_back(std::move(image));
  event["threads"]["values"] = std::move(threads);
  event["debug_meta"]["images"] = std::move(list);
}

json buildSampleEvent(const json& incident, const json& sample, const std::string& label, std::uint32_t kind) {
  const auto pid = static_cast<std::uint32_t>(sample.at("pid").get<std::uint64_t>());
  json event = {{"event_id", derivedEventId(incident.at("event_id").get<std::string>(), kind, pid)},
                {"tags", incident.at("tags")},
                {"message", "Murmur Quill startup sample: " + label}};
  for (const char* key : {"release", "environment", "platform", "level", "timestamp"}) event[key] = incident.at(key);
  // The tags are a copy, so the role marks this sample alone while the copied startup_incident
  // still ties it to the incident.
  event["tags"]["process_role"] = label;
  event["extra"]["pid"] = sample.at("pid");
  for (const char* key : {"omitted_frames", "memory_source"}) {
    if (sample.contains(key)) event["extra"][key] = sample[key];
  }
  appendThreadStacks(event, sample);
  return event;
}

void recordStartupIncident(const EvidenceSettings& settings, const StartupIncident& incident) noexcept {
  try {
    const auto runId = runIdOfJobName(incident.jobName);
    if (!runId) return;
    if (!consentGiven(settings)) return;
    const fs::path spool = spoolDirectory(settings.root);
    fs::create_directories(spool);

    json event = {
        {"event_id", *runId},
        {"platform", "native"},
        {"level", "error"},
        {"timestamp", platform::systemTimeMs() / 1000},
        {"release", incident.release},
        {"environment", incident.smoke ? "internal-validation" : "prod"},
        {"message", "Murmur Quill startup: " + incident.reason},
        {"tags", {{"startup_reason", incident.reason}}},
        {"extra", {{"app_run_id", incident.jobName}, {"stages", incident.stages ? *incident.stages : json::object()}}}};
    // Set before any sample is built, because buildSampleEvent copies the tags as they stand at
    // that moment.
    event["tags"]["startup_incident"] = *runId;
    if (const auto os = platform::sysinfo::operatingSystemVersion()) {
      event["contexts"]["os"] = {{"name", "Windows"}, {"build", std::to_string(os->build)}};
    }
    json related = json::array();
    if (incident.exitCode) event["extra"]["exit_code"] = *incident.exitCode;

    const fs::path snapshotPath = spool / (*runId + ".json");
    std::error_code ec;
    // A missing or oversized snapshot is passed over and the incident goes out without stacks. One
    // that does not parse throws and drops the incident as well.
    if (fs::is_regular_file(snapshotPath, ec) && fs::file_size(snapshotPath, ec) <= evidenceDocumentLimit && !ec) {
      std::ifstream in(snapshotPath, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      const json snapshot = json::parse(text.str());
      if (snapshot.is_object() && snapshot.value("app_run_id", std::string()) == incident.jobName) {
        const json& process = snapshot.at("process");
        if (process.contains("threads")) appendThreadStacks(event, process);
        for (const char* key : {"capture_error", "clone_error", "symbols_error", "walk_error", "omitted_frames"}) {
          if (process.contains(key)) event["extra"][key] = process[key];
        }
        if (snapshot.contains("webview")) {
          json webview = snapshot["webview"];
          if (webview.is_object() && webview.contains("processes")) {
            for (auto& entry : webview["processes"]) {
              if (!entry.is_object() || !entry.contains("threads")) continue;
              // The stacks move into a related event, and the entry keeps that event's id and a
              // thread count in their place. The sample must be built and the threads counted
              // before the erase below.
              json sampleEvent = buildSampleEvent(event, entry, "webview2", 1);
              entry["event_id"] = sampleEvent["event_id"];
              entry["thread_count"] = entry["threads"].size();
              entry.erase("threads");
              related.push_back(std::move(sampleEvent));
            }
          }
          event["extra"]["webview"] = std::move(webview);
        }
        if (snapshot.contains("second_process")) {
          related.push_back(buildSampleEvent(event, snapshot["second_process"], "application_second_sample", 2));
        }
        for (const char* key : {"sample_tick_ms", "window_threads", "second_sample_tick_ms", "second_window_threads"}) {
          if (snapshot.contains(key)) event["extra"][key] = snapshot[key];
        }
      }
    }

    const bool fixture = incident.smoke || settings.dsn.empty();
    const fs::path target = spool / (*runId + (fixture ? ".fixture" : ".event"));
    json document = json::array({event});
    // Moving the elements out leaves the array's length alone, so related.size() below still
    // counts the samples.
    for (auto& sampleEvent : related) document.push_back(std::move(sampleEvent));
    if (!writeEvidenceFile(target, document)) {
      // With no samples to leave out, a second try would write the same document.
      if (related.empty()) return;
      event["extra"]["omitted_related_events"] = related.size();
      if (!writeEvidenceFile(target, json::array({event}))) return;
    }
    // Only smoke is tested here. A run with an empty DSN makes this call too, and the tests expect
    // no delivery to start for it.
    if (!incident.smoke) startStartupEvidenceDelivery(settings);
  } catch (...) {
    // Evidence is best effort: writing it must never disturb the supervision that reports the incident.
  }
}

}  // namespace murmurquill::launcher
