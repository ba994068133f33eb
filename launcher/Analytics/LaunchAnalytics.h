#pragma once
// Launch analytics of the launcher: the installation context the installer left (claimed once,
// state/installation-context.json), the launch context handed to each supervised start
// (MURMURQUILL_INSTALL_CONTEXT in the child's environment block) and one "app_launch_started"
// and one "app_launch_result" per launch.
//
// Contract:
// 1. `claimInstallationContext` moves the file to ".claimed" first (only one launcher takes it),
//    reads at most 8,192 bytes, accepts schema 1 written less than an hour ago (not in the
//    future) with two well-formed ids, copies the ids, "created" and the accepted web
//    attribution into the context, and deletes the claimed file whatever it held. Never throws.
// 2. `recordLaunchStarted` returns the launch context's text (compact, members by name, ASCII):
//    the installation fields only at the first start within the hour, or at a later start the
//    installer triggers within it. `recordLaunchResult` sends at most one result per launch.
//    Neither throws; without metrics no event is sent but the context is still given.
// 3. Destruction ends the client last, and only the client's own end waits, for at most 2,000 ms,
//    for its queued events to go out.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Services/Analytics/Metrics/Metrics.h"

namespace murmurquill::launcher {

inline constexpr std::size_t installationContextLimit = 8192;
inline constexpr std::int64_t installationContextLifetimeSeconds = 3600;

// The six web attribution members of `object` that pass the filter; throws when one is present
// but not a string.
std::map<std::string, std::string> collectWebAttribution(const nlohmann::json& object);

void claimInstallationContext(const std::filesystem::path& installationRoot, nlohmann::json& launchContext);

// The launcher's analytics client as the launch events need it.
class ILaunchMetrics {
 public:
  // Destroying the client delivers what it still holds, waiting at most 2,000 ms.
  virtual ~ILaunchMetrics() = default;
  virtual void capture(MetricEvent event, const std::string& distinctId) = 0;
};

// The shared client for the "production" configuration ("prod"), sending through the
// installation outbox; nullptr when it cannot be made.
std::unique_ptr<ILaunchMetrics> createLauncherMetrics();

struct LaunchAnalyticsParts {
  // Empty: the production client (createLauncherMetrics).
  std::function<std::unique_ptr<ILaunchMetrics>()> metrics;
  // Empty: the user's shared anonymous analytics id.
  std::function<std::string()> distinctId;
};

class LaunchAnalytics {
 public:
  LaunchAnalytics(const std::filesystem::path& installationRoot, LaunchAnalyticsParts parts = {});
  ~LaunchAnalytics();
  LaunchAnalytics(const LaunchAnalytics&) = delete;
  LaunchAnalytics& operator=(const LaunchAnalytics&) = delete;

  // The launch context text to hand the application of this start; nullopt when it could not be
  // built (the start goes on without one).
  std::optional<std::string> recordLaunchStarted(const std::string& runId, const std::string& version,
                                                 const std::string& trigger);
  void recordLaunchResult(const std::string& result, const std::string& errorCode,
                          std::optional<std::uint32_t> exitCode);

  const std::string& distinctId() const noexcept { return distinctId_; }
  bool hasMetrics() const noexcept { return metrics_ != nullptr; }

 private:
  std::unique_ptr<ILaunchMetrics> metrics_;
  std::string distinctId_;
  std::unique_ptr<nlohmann::json> launchContext_;
  std::chrono::steady_clock::time_point launchStartedSteady_{};
  bool resultReported_ = false;
  std::mutex mutex_;
};

}  // namespace murmurquill::launcher
