#pragma once
// The properties every analytics event carries: which application, platform, version and
// operating system sent it.
//
// Contract
// 1. Set in this order: "app_name" "MurmurQuill" (unless skipped; overwrites), "app_platform"
//    "murmurquill_windows" (overwrites), "platform" "windows" (overwrites), "app_version" (only when
//    absent), "os_version" (overwrites; read afresh on each call).
// 2. `osVersionText` is "major.minor.build", or "unknown" when the system cannot tell.

#include <string>
#include <string_view>

#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill {

void addCommonProperties(MetricProperties& properties, bool skipAppName);
std::string osVersionText();
// True exactly for "installer", "user", "startup", "update" and "unknown".
bool isLaunchTrigger(std::string_view text);

}  // namespace murmurquill
