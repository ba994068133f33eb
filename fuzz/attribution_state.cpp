// What the install attribution client reads from outside: the launcher's activation state file,
// its own registry state as an earlier run (or a damaged hive) left it, the service's answers, a
// milestone body from the growth store's database, and the configured event host. The input is
// five parts separated by lines "@@":
//   1. the activation state file ("-" alone: no file);
//   2. registry values, one "Name=value" a line: digits make a number, anything else a text;
//   3. the service's answers in order, one "<status> <definite 0|1>" a line (when they run out,
//      requests never reached the service);
//   4. a stored milestone body;
//   5. the event host text.
// One client runs its installation step, the eligibility check and the milestone delivery; then a
// second client on the same state runs its installation step, as the next start would.
//
// Besides memory and undefined-behaviour faults, a finding is: an installation event sent again by
// the next start after its outcome was unknown (sent, no usable answer: it may have been counted);
// an installation event sent while an earlier one's outcome is unsettled; a milestone sent for
// another installation's device id; a request whose body holds the developer key or whose
// signature is not 64 lower-case hexadecimal digits; an endpoint read with an empty host.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "fuzz/FuzzScratch.h"
#include "Services/Growth/Attribution/ActivationState.h"
#include "Services/Growth/Attribution/AppsFlyerAttributionService.h"
#include "Services/Growth/Attribution/AttributionRequests.h"
#include "platform/core/Clock.h"
#include "platform/registry/Registry.h"

namespace {

using namespace murmurquill;
namespace fs = std::filesystem;
namespace reg = platform::registry;

constexpr std::string_view developerKey = "Fuzz0Key1Only2For3Runs";
constexpr std::string_view appId = "murmurquill-windows";
const std::string registryKey = "Software\\MurmurQuill\\Attribution\\AppsFlyer\\murmurquill-windows";

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "attribution_state: %s: %s\n", what, detail.c_str());
  std::abort();
}

struct Rig {
  Rig() {
    fuzz::discardDiagnosticLines();
    root = fuzz::makeScratchFolder("attribution");
    fs::create_directories(root / "state");
    activation = root / "state" / "activation.json";
    registry = root / "registry";
  }
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  fs::path root;
  fs::path activation;
  fs::path registry;
};

std::vector<std::string_view> splitParts(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find("\n@@\n");
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + 4);
  }
  parts.push_back(text);
  while (parts.size() < 5) parts.push_back({});
  return parts;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool allDigits(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct Sent {
  std::u16string path;
  AttributionResultClass kind;
};

// Answers requests from the script and keeps what was sent.
struct Service {
  std::deque<AttributionSendResult>& answers;
  std::vector<Sent> sent;
  std::unique_ptr<AppsFlyerAttributionService> client;
  int uuids = 0;

  Service(std::deque<AttributionSendResult>& scripted, reg::RegistryHive hive, const fs::path& activation,
          std::shared_ptr<ActivationStateReader> activationReader = nullptr)
      : answers(scripted) {
    AttributionServiceOptions options;
    options.hive = std::move(hive);
    options.activationStatePath = activation;
    options.activationStateReader = std::move(activationReader);
    options.osVersionSource = [] { return std::string("10.0.22631"); };
    options.uuidSource = [this] {
      char text[40];
      std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", static_cast<unsigned>(++uuids));
      return std::string(text);
    };
    options.sender = [this](const AttributionRequest& request) {
      if (request.body.find(developerKey) != std::string::npos) finding("the developer key in a body", request.body);
      if (request.signature.size() != 64 ||
          request.signature.find_first_not_of("0123456789abcdef") != std::string::npos) {
        finding("a signature that is not 64 lower-case hexadecimal digits", request.signature);
      }
      AttributionSendResult result{0, true};
      if (!answers.empty()) {
        result = answers.front();
        answers.pop_front();
      }
      sent.push_back({request.path, classifyAttributionResult(result)});
      return result;
    };
    client = std::make_unique<AppsFlyerAttributionService>(
        InstallAttributionConfiguration{std::string(developerKey), std::string(appId), "127.0.0.1:9"},
        std::move(options));
  }

  std::vector<Sent> installationEvents() const {
    static const auto firstOpen = attributionInstallationPath(AttributionInstallationEvent::firstOpen, appId);
    static const auto session = attributionInstallationPath(AttributionInstallationEvent::session, appId);
    std::vector<Sent> out;
    for (const Sent& s : sent) {
      if (s.path == firstOpen || s.path == session) out.push_back(s);
    }
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  const auto parts = splitParts(std::string_view(reinterpret_cast<const char*>(data), size));

  // The target's own view of the registry the clients use, made anew for each input: a hive kept
  // across inputs would carry the last input's parses and key places into this one, so an input
  // would not run as it runs alone, and libFuzzer would take the memory it keeps for a leak and run
  // the input again to see.
  reg::RegistryHive hive(rig.registry);
  // What the last input left goes: the key (its file, lock and subkeys) and the activation file.
  // The folders above them stay; the clients only read and write the key's values, and a write
  // makes missing folders as it needs them.
  std::error_code ec;
  hive.deleteTree(registryKey);
  const fs::path& activation = rig.activation;
  fs::remove(activation, ec);
  if (parts[0] != "-") {
    std::ofstream out(activation, std::ios::binary | std::ios::trunc);
    out.write(parts[0].data(), static_cast<std::streamsize>(parts[0].size()));
  }
  // Every input's activation file (when it has one) is parsed, whether or not a client comes to read
  // it; the first client reads it through the same reader, as it reads the key through the target's
  // hive.
  const auto activationReader = std::make_shared<ActivationStateReader>();
  (void)activationReader->readExistingInstall(activation);

  // One write of the key for all the lines, which leaves it as a write of each would.
  std::vector<reg::RegistryHive::NamedValue> values;
  for (const std::string_view line : lines(parts[1])) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    const std::string_view name = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (allDigits(value) && std::stoull(std::string(value)) <= 0xFFFFFFFFull) {
      values.push_back({std::string(name),
                        reg::RegistryValue::fromDword(static_cast<std::uint32_t>(std::stoull(std::string(value))))});
    } else {
      values.push_back({std::string(name), reg::RegistryValue::fromString(std::string(value))});
    }
  }
  std::vector<platform::win32Error> written;
  hive.setValues(registryKey, values, written);

  std::deque<AttributionSendResult> answers;
  for (const std::string_view line : lines(parts[2])) {
    const auto space = line.find(' ');
    const std::string_view status = line.substr(0, space);
    if (!allDigits(status)) continue;
    const unsigned long long number = std::stoull(std::string(status));
    const bool definite = space != std::string_view::npos && line.substr(space + 1) == "1";
    answers.push_back({static_cast<std::uint32_t>(number & 0xFFFFFFFFull), definite});
  }

  // What the key holds before the first client runs, from one read of it.
  reg::RegistryHive::ValueRead before[3];
  before[0].name = "Initialized";
  before[1].name = "PendingInitialization";
  before[2].name = "DeviceId";
  for (auto& read : before) read.restrictFlags = reg::restrictType::dword;
  before[2].restrictFlags = reg::restrictType::string | reg::restrictType::expandString;
  hive.getValues(registryKey, before);
  const auto dwordBefore = [&](const reg::RegistryHive::ValueRead& read) -> std::optional<std::uint32_t> {
    if (read.result != platform::win32::success) return std::nullopt;
    return static_cast<std::uint32_t>(read.value.number);
  };
  const bool initializedBefore = dwordBefore(before[0]) == 1u;
  const auto pendingBefore = dwordBefore(before[1]);
  const std::string deviceBefore = before[2].result == platform::win32::success ? before[2].value.text : std::string();

  // The first client reads the key through the hive that just wrote it (a hive answers every read
  // from the file as it is now, whatever it read or wrote before), and the activation file through
  // the target's reader (which reads it anew each time too); the next start gets its own of both.
  Service first(answers, hive, activation, activationReader);
  first.client->reconcileInstallation();
  const auto firstEvents = first.installationEvents();
  if (firstEvents.size() > 1)
    finding("more than one installation event in one step", std::to_string(firstEvents.size()));
  if (!initializedBefore && pendingBefore.value_or(0) != 0 && !firstEvents.empty()) {
    finding("an installation event sent while an earlier one is unsettled", std::to_string(*pendingBefore));
  }
  (void)first.client->classifyGrowthEligibility();

  std::string device;
  hive.getString(registryKey, "DeviceId", device);
  const std::string body(parts[3]);
  const std::size_t sentBefore = first.sent.size();
  const GrowthDeliveryOutcome delivered = first.client->deliverGrowthEvent(body);
  if (first.sent.size() > sentBefore) {
    const auto parsed = nlohmann::json::parse(body, nullptr, false);
    const nlohmann::json* value = nullptr;
    if (parsed.is_object() && parsed.contains("device_ids") && parsed["device_ids"].is_array() &&
        !parsed["device_ids"].empty() && parsed["device_ids"][0].is_object() &&
        parsed["device_ids"][0].contains("value")) {
      value = &parsed["device_ids"][0]["value"];
    }
    if (value == nullptr || *value != nlohmann::json(device))
      finding("a milestone sent for another installation", body);
  } else if (delivered == GrowthDeliveryOutcome::accepted) {
    finding("a milestone reported accepted that was never sent", body);
  }

  // The next start, on what this one left.
  const bool unknownInstallation =
      !initializedBefore && !firstEvents.empty() && firstEvents.back().kind == AttributionResultClass::unknown;
  Service next(answers, reg::RegistryHive(rig.registry), activation);
  next.client->reconcileInstallation();
  if (unknownInstallation && !next.installationEvents().empty()) {
    finding("an installation event of unknown outcome sent again by the next start", deviceBefore);
  }

  if (const auto endpoint = parseAttributionEndpoint(parts[4]); endpoint && endpoint->host.empty()) {
    finding("an endpoint with an empty host", std::string(parts[4]));
  }
  return 0;
}
