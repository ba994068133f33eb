// The launcher's start-up evidence files as other processes (or a damaged disk) leave them: the
// sample budget, a spooled ".event" file with the service's answer, a run's snapshot as the
// incident reads it, and the recovery record as the snapshot collector reads it. The first byte
// picks the file (and the service's status); the rest is its content.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "launcher/Evidence/EvidenceSpool.h"
#include "launcher/Evidence/IncidentEvents.h"
#include "launcher/Evidence/SnapshotCollector.h"
#include "launcher/Evidence/StartupSampling.h"
#include "platform/crash/ThreadStacks.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
namespace launcher = murmurquill::launcher;

constexpr const char* runId = "f0220f0220f0220f0220f0220f0220f0";

const fs::path& root() {
  static const fs::path folder = murmurquill::fuzz::makeScratchFolder("startup-evidence");
  return folder;
}

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string get(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::error_code ec;
  fs::remove_all(root() / "state", ec);
  const fs::path spool = launcher::spoolDirectory(root());
  switch (data[0] % 4) {
    case 0: {
      const fs::path file = root() / "state" / "startup-sample-budget.json";
      put(file, text);
      if (launcher::reserveStartupSample(root())) {
        const json kept = json::parse(get(file), nullptr, false);
        if (!kept.is_array() || kept.empty() || kept.size() > 3) std::abort();
      }
      break;
    }
    case 1: {
      const fs::path file = spool / (std::string(runId) + ".event");
      put(file, text);
      launcher::EvidenceSettings settings;
      settings.root = root();
      settings.dsn = "https://0123456789abcdef0123456789abcdef@crash.example.invalid/7";
      settings.consent = [] { return true; };
      settings.startDelivery = [] {};
      // The first retry stops the process as a pending self-upgrade would.
      settings.waitOneSecond = [&] { put(root() / "state" / "launcher-maintenance.json", "{}"); };
      static constexpr unsigned statuses[] = {200, 400, 503, 429, 0, 201};
      const unsigned status = statuses[(data[0] / 4) % 6];
      settings.send = [&](const std::string&, const std::string& body, unsigned&) {
        if (json::parse(body, nullptr, false).is_discarded()) std::abort();
        return status;
      };
      if (launcher::deliverStartupEvidence(settings) != 0) std::abort();
      if (fs::exists(file) && !json::parse(get(file), nullptr, false).is_array() && get(file) != text) {
        std::abort();
      }
      break;
    }
    case 2: {
      put(spool / (std::string(runId) + ".json"), text);
      launcher::EvidenceSettings settings;
      settings.root = root();
      settings.consent = [] { return true; };
      launcher::StartupIncident incident;
      incident.jobName = std::string(launcher::runtimeJobPrefix) + runId;
      incident.reason = "startup_timeout";
      launcher::recordStartupIncident(settings, incident);
      const fs::path fixture = spool / (std::string(runId) + ".fixture");
      if (fs::exists(fixture)) {
        const json events = json::parse(get(fixture), nullptr, false);
        if (!events.is_array() || events.empty() || fs::file_size(fixture) > launcher::evidenceDocumentLimit)
          std::abort();
      }
      break;
    }
    default: {
      put(root() / "state" / "recovery.json", text);
      put(root() / "state" / "activation.json", R"({"activeVersion":"1.0.0"})");
      launcher::CollectorSettings settings;
      settings.root = root();
      settings.consent = [] { return true; };
      settings.inspector = std::make_shared<murmurquill::platform::crash::ScriptedProcessInspector>();
      // There is no job of the run: nothing is ever sampled or written.
      const int code = launcher::collectStartupThreads(runId, settings);
      if (code == 0 || code == 5 || fs::exists(spool)) std::abort();
      break;
    }
  }
  return 0;
}
