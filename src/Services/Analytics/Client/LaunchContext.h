#pragma once
// The launch context the launcher leaves for the application (MURMURQUILL_INSTALL_CONTEXT, with
// MURMURQUILL_LAUNCHER_PID and MURMURQUILL_RUNTIME_JOB naming the process it is meant for), read
// into the string properties that launch and sign-in events carry.
//
// Contract
// 1. `readLaunchContextProperties` takes the three variable values (nullopt when unset). A context
//    meant for another process (schema other than 1, pid text or run id differing, empty run id) or
//    no context at all gives an empty map, and so does a malformed one (not JSON, not an object, a
//    required member missing or of the wrong kind): another process wrote it, and the run's
//    analytics go on without it. Never throws.
// 2. Single values that are too long, hold disallowed bytes or are not valid UTF-8 are skipped.
// 3. "launch_trigger" is always present in an accepted context, reduced to the five words.

#include <optional>
#include <string>
#include <string_view>

#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill {

MetricProperties readLaunchContextProperties(const std::optional<std::string>& installContext,
                                             const std::optional<std::string>& launcherPid,
                                             const std::optional<std::string>& runtimeJob);
// Reads the three variables from this process's environment.
MetricProperties readLaunchContextFromEnvironment();

bool isValidLaunchContextValue(std::string_view key, std::string_view value);

}  // namespace murmurquill
