#pragma once
// The install reporter's work: the seven command-line arguments the full setup passes, the
// identity file the online installer left beside the setup's result file, and the one analytics
// event of the run built from both.
//
// 1. Arguments: result (started | success | failure | cancelled, exactly), context path (no rule,
//    may be empty), stage, error code, installer version, launcher version (each a token: at most
//    64 of [A-Za-z0-9_.-], may be empty) and the duration in milliseconds (1 to 15 ASCII digits).
//    Anything else is refused and nothing is read or sent.
// 2. The identity file is "<context path>.identity", section "context". A missing, unreadable or
//    damaged file only leaves out what it would have given. An empty context path reads no file at
//    all: no path is made up from it.
// 3. The anonymous id is read with the analytics client's own limit and check, so the id the
//    installer stored reaches the event whole or not at all; never a shortened id that would
//    still look well-formed.
// 4. Web attribution values are lower-case hexadecimal of the value's bytes (2 to 400 digits, an
//    even count); the decoded value must pass the analytics client's launch-value check.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill::install_reporter {

struct InstallerReportArguments {
  std::string result;
  std::string contextPath;
  std::string stage;
  std::string errorCode;
  std::string installerVersion;
  std::string launcherVersion;
  std::int64_t durationMs = 0;
};

bool isReporterToken(std::string_view text);
bool isReporterDuration(std::string_view text);

// `items` are the arguments after the program path. nullopt when refused; `why` then says which
// rule failed (for the program's error line).
std::optional<InstallerReportArguments> parseInstallerReportArguments(const std::vector<std::string>& items,
                                                                      std::string* why = nullptr);

// Lower-case hexadecimal of 2 to 400 digits, an even count; nullopt otherwise.
std::optional<std::string> decodeLowercaseHex(std::string_view text);

struct ContextIdentity {
  std::optional<std::string> installFlowId;
  std::optional<std::string> attemptId;
  std::map<std::string, std::string> webAttribution;
  std::optional<std::string> anonymousId;
};

// `identityFile` is the whole identity file path (the context path with ".identity"), or empty.
ContextIdentity readContextIdentity(const std::filesystem::path& identityFile);

struct InstallerReport {
  MetricEvent event;
  std::string distinctId;
};

// `perUserDistinctId` is asked only when the identity file gives no usable anonymous id.
InstallerReport buildInstallerReport(const InstallerReportArguments& arguments, std::string_view serviceEnvironment,
                                     const std::function<std::string()>& perUserDistinctId,
                                     std::chrono::system_clock::time_point now);

using InstallerEventSink = std::function<void(MetricEvent event, const std::string& distinctId)>;

// Builds the run's event and hands it to `sink` once.
void reportInstallerEvent(const InstallerReportArguments& arguments, std::string_view serviceEnvironment,
                          const std::function<std::string()>& perUserDistinctId, const InstallerEventSink& sink);

std::string installReporterUsage();

}  // namespace murmurquill::install_reporter
