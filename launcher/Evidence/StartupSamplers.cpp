/*
 * Turns what the process inspector, the window probe and the job report into the JSON parts of a
 * start-up snapshot. Failures are written into the sample as error fields next to whatever was
 * gathered before them. `captureProcessThreads` serves each process sampled, and the window probe
 * adds a wait chain for threads that do not answer. The web-view collection fills the caller's
 * object in place and reports progress after each entry, so the caller can store a partial
 * document between two processes.
 */
#include "launcher/Evidence/StartupSamplers.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/core/Utf.h"
#include "platform/crash/ThreadStacks.h"
#include "platform/process/JobObject.h"
#include "platform/process/ProcessInfo.h"
#include "platform/winmsg/ProcessWindows.h"

namespace murmurquill::launcher {

namespace crash = platform::crash;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The value of a thread node in the Windows wait chain API; only such nodes get a "tid".
constexpr std::uint32_t wctThreadType = 8;

// The JSON library throws when it dumps malformed UTF-8, so one bad name would lose the whole
// document. In a malformed name every byte above ASCII becomes '?', including those of valid
// characters.
std::string utf8Name(const std::string& name) {
  if (platform::isWellFormedUtf8(name)) return name;
  std::string out = name;
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

std::string fileName(const std::string& path) { return utf8Name(std::filesystem::path(path).filename().string()); }

// The module's debug identity as the braced GUID text the service expects.
std::optional<std::string> debugGuid(const std::string& buildId) {
  if (buildId.empty()) return std::nullopt;
  // Longer ids are cut to 32 digits and shorter ones filled with zeros: "ab12" gives
  // {AB120000-0000-0000-0000-000000000000}. An id of zeros alone counts as none.
  std::string digits = buildId.substr(0, 32);
  digits.resize(32, '0');
  if (digits.find_first_not_of('0') == std::string::npos) return std::nullopt;
  std::transform(digits.begin(), digits.end(), digits.begin(),
                 [](char c) { return c >= 'a' && c <= 'f' ? c - 32 : c; });
  return "{" + digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" +
         digits.substr(16, 4) + "-" + digits.substr(20, 12) + "}";
}

json frameOf(std::uint64_t pc, const std::vector<crash::InspectedModule>& modules) {
  json frame = {{"pc", fmt::format("0x{:x}", pc)}};
  for (const auto& module : modules) {
    // The lower bound must be tested first, as the unsigned difference would wrap below the base.
    // Comparing the difference also avoids a sum of base and size that could overflow. With base
    // 0x1000 and size 0x200, 0x11ff is inside and 0x1200 is not. An address in no module keeps
    // just its "pc".
    if (pc < module.base || pc - module.base >= module.size) continue;
    frame["module"] = fileName(module.path);
    frame["rva"] = pc - module.base;
    frame["image_size"] = module.size;
    if (!module.debugFile.empty()) frame["debug_file"] = fileName(module.debugFile);
    if (auto guid = debugGuid(module.buildId)) {
      frame["pdb_guid"] = *guid;
      frame["pdb_age"] = 1;
    }
    break;
  }
  return frame;
}

bool isWebViewImage(const std::filesystem::path& image) {
  std::string name = image.filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return name == "msedgewebview2.exe";
}

}  // namespace

json captureProcessThreads(crash::IProcessInspector& inspector, std::uint32_t pid) {
  json sample = {{"pid", pid}, {"threads", json::array()}};
  const auto capture = inspector.inspect(pid, sampleThreadLimit, sampleFrameLimit);
  // A clone error does not end the sample. A capture or symbols error does, with "threads" left as
  // an empty array, while a walk error is added beside the threads already walked.
  if (capture.cloneError) sample["clone_error"] = *capture.cloneError;
  if (capture.captureError) {
    sample["capture_error"] = *capture.captureError;
    return sample;
  }
  sample["memory_source"] = capture.cloned ? "snapshot" : "live";
  if (capture.symbolsError) {
    sample["symbols_error"] = *capture.symbolsError;
    return sample;
  }
  for (const auto& thread : capture.threads) {
    // The limits passed to `inspect` are applied again here, so the size of a sample does not
    // depend on the inspector keeping to them.
    if (sample["threads"].size() >= sampleThreadLimit) break;
    json frames = json::array();
    for (const auto pc : thread.frames) {
      if (frames.size() >= sampleFrameLimit) break;
      frames.push_back(frameOf(pc, capture.modules));
    }
    sample["threads"].push_back({{"tid", thread.tid}, {"frames", std::move(frames)}});
  }
  if (capture.walkError) sample["walk_error"] = *capture.walkError;
  return sample;
}

json captureWaitChain(crash::IProcessInspector& inspector, std::uint32_t pid, std::uint32_t tid) {
  const auto chain = inspector.waitChain(pid, tid, waitChainNodeLimit);
  if (chain.error) return {{"error", *chain.error}};
  json nodes = json::array();
  for (const auto& node : chain.nodes) {
    if (nodes.size() >= waitChainNodeLimit) break;
    json entry = {{"type", node.type}, {"status", node.status}};
    if (node.type == wctThreadType && node.tid) entry["tid"] = *node.tid;
    nodes.push_back(std::move(entry));
  }
  return {{"cycle", chain.cycle}, {"nodes", std::move(nodes)}};
}

json probeWindowThreads(crash::IProcessInspector& inspector, std::uint32_t pid) {
  json probe = json::object();
  for (const auto& window : platform::winmsg::topLevelWindowsOf(pid, probedWindowLimit)) {
    if (window.processId != pid || window.threadId == 0) continue;
    const std::string key = std::to_string(window.threadId);
    // A thread owning several windows is probed once, through the first one listed, so a hung
    // thread costs one 250 ms timeout and not one for each window.
    if (probe.contains(key)) continue;
    const auto error = platform::winmsg::probeWindowThread(window, 250ms);
    if (error == platform::win32::success) {
      probe[key] = "responded";
    } else {
      // The wait chain is taken right after the failed probe, while the thread is likely to be
      // still blocked.
      probe[key] = {{"probe_error", error}, {"wait_chain", captureWaitChain(inspector, pid, window.threadId)}};
    }
  }
  return probe;
}

void collectWebViewProcesses(crash::IProcessInspector& inspector, const platform::process::JobObject& job,
                             std::uint32_t applicationPid, json& webview, const std::function<void()>& progress) {
  // Set before the enumeration, so readers find the array even when that fails.
  webview["processes"] = json::array();
  const auto members = job.members(jobMemberLimit);
  if (!members) {
    webview["enumeration_error"] = platform::win32::moreData;
    return;
  }
  webview["job_members"] = members->size();
  // The first call comes before any process is sampled, so the member count can be stored even if
  // sampling never finishes.
  progress();
  for (const auto pid : *members) {
    if (pid == applicationPid) continue;
    const auto image = platform::process::processImagePath(pid);
    if (!image) {
      // A member whose image path cannot be read, for example because it has ended, still gets an
      // entry.
      webview["processes"].push_back({{"pid", pid}, {"open_error", platform::win32::invalidParameter}});
      progress();
      continue;
    }
    // Membership is asked again because the pid may have passed to another process since the list
    // was taken.
    if (!job.contains(pid) || !isWebViewImage(*image)) continue;
    const std::string folder = image->parent_path().filename().string();
    if (!folder.empty() && folder.size() <= 32 && folder.find_first_not_of("0123456789.") == std::string::npos) {
      webview["runtime_version"] = folder;
    }
    webview["processes"].push_back(captureProcessThreads(inspector, pid));
    progress();
  }
  // Set after the last member only, so its absence marks a list that was cut short.
  webview["complete"] = true;
}

}  // namespace murmurquill::launcher
