#pragma once
// A run that ended before it reported readiness, as crash-service events in the spool: one
// incident event ("Murmur Quill startup: <reason>") with the stages record, the exit code and
// what the run's snapshot holds (the application's stacks as "threads" and "debug_meta"), and
// one related sample event per sampled web-view process and for the application's second
// sample. Smoke runs, and a launcher without a DSN, keep them as "<run id>.fixture".
//
// `recordStartupIncident` reports nothing and never throws: consent off, a job name without a
// run id or any failure while building leaves nothing behind. A document too large for the
// spool falls back to the incident event alone with "omitted_related_events".

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/Evidence/EvidenceSpool.h"

namespace murmurquill::launcher {

struct StartupIncident {
  std::string jobName;
  std::string release;
  std::string reason;  // "exited_before_ready", "startup_timeout" or "health_check"
  std::optional<std::uint32_t> exitCode;
  const nlohmann::json* stages = nullptr;
  bool smoke = false;
};

void recordStartupIncident(const EvidenceSettings& settings, const StartupIncident& incident) noexcept;
nlohmann::json buildSampleEvent(const nlohmann::json& incident, const nlohmann::json& sample, const std::string& label,
                                std::uint32_t kind);
void appendThreadStacks(nlohmann::json& event, const nlohmann::json& sample);
// The id of a related event: the run id's first half, then its second half xor (kind << 32) xor pid.
std::string derivedEventId(const std::string& runId, std::uint32_t kind, std::uint32_t pid);

}  // namespace murmurquill::launcher
