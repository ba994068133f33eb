#include "launcher/Analytics/LaunchAnalytics.h"

#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "Services/Analytics/Client/AnalyticsIdentity.h"
#include "Services/Analytics/Client/LaunchContext.h"
#include "Services/Analytics/Client/PostHogMetrics.h"
#include "Services/Analytics/Client/ServiceAnalyticsConfiguration.h"
#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "platform/core/Clock.h"
#include "platform/core/Thread.h"
#include "platform/registry/Registry.h"

namespace murmurquill::launcher {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr std::array<std::string_view, 6> webAttributionKeys = {
    "web_distinct_id", "web_utm_source", "web_utm_medium", "web_utm_campaign", "web_utm_term", "web_utm_content"};
constexpr std::array<std::string_view, 5> triggers = {"installer", "user", "startup", "update", "unknown"};

bool isContextId(const json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() != 36) return false;
  for (const char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::int64_t nowUnixSeconds() { return platform::systemTimeUnixTicks() / 10'000'000; }

// "created" as a signed 64-bit second count, a fraction dropped. The file is outside input: a
// value no 64-bit count can hold, or anything but a number, throws and the file is dropped.
std::int64_t createdSeconds(const json& value) { return truncatedInt64(value); }

// Written so no subtraction can overflow whatever "created" holds: fresh means
// now - lifetime < created <= now.
bool withinLifetime(std::int64_t now, std::int64_t created) {
  if (created > now) return false;
  return created > now - installationContextLifetimeSeconds;
}

void removeInstallationFields(json& context) {
  context.erase("install_flow_id");
  context.erase("attempt_id");
  context.erase("created");
  for (const auto key : webAttributionKeys) context.erase(std::string(key));
}

class PostHogLaunchMetrics final : public ILaunchMetrics {
 public:
  explicit PostHogLaunchMetrics(std::unique_ptr<PostHogMetrics> client) : client_(std::move(client)) {}
  ~PostHogLaunchMetrics() override = default;
  void capture(MetricEvent event, const std::string& distinctId) override {
    client_->trackViaOutbox(std::move(event), distinctId);
  }

 private:
  std::unique_ptr<PostHogMetrics> client_;
};

}  // namespace

std::map<std::string, std::string> collectWebAttribution(const json& object) {
  std::map<std::string, std::string> out;
  if (!object.is_object()) return out;
  for (const auto key : webAttributionKeys) {
    const auto found = object.find(std::string(key));
    if (found == object.end()) continue;
    if (!found->is_string()) throw std::runtime_error("web_attribution_not_text");
    const auto& text = found->get_ref<const std::string&>();
    if (isValidLaunchContextValue(key, text)) out.emplace(std::string(key), text);
  }
  return out;
}

void claimInstallationContext(const fs::path& installationRoot, json& launchContext) {
  const fs::path file = installationRoot / "state" / "installation-context.json";
  fs::path claimed = file;
  claimed += ".claimed";
  std::error_code error;
  // The rename decides which launcher takes the file; only that one reads it.
  fs::rename(file, claimed, error);
  if (error) return;
  try {
    const auto size = fs::file_size(claimed);
    if (size <= installationContextLimit) {
      std::ifstream in(claimed, std::ios::binary);
      std::string text(static_cast<std::size_t>(size), '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      if (in.gcount() == static_cast<std::streamsize>(text.size()) && in.peek() == std::char_traits<char>::eof()) {
        const json document = json::parse(text, nullptr, true, false);
        const std::int64_t now = nowUnixSeconds();
        const std::int64_t created = createdSeconds(document.at("created"));
        const json& schema = document.at("schemaVersion");
        if (schema.is_number() && schema == 1 && withinLifetime(now, created) &&
            isContextId(document.value("install_flow_id", json())) &&
            isContextId(document.value("attempt_id", json()))) {
          launchContext["install_flow_id"] = document["install_flow_id"];
          launchContext["attempt_id"] = document["attempt_id"];
          launchContext["created"] = document["created"];
          for (auto& [key, value] : collectWebAttribution(document)) launchContext[key] = value;
        }
      }
    }
  } catch (const std::exception&) {
    // A file that is not what the installer writes is dropped like a stale one.
  }
  fs::remove(claimed, error);
}

std::unique_ptr<ILaunchMetrics> createLauncherMetrics() {
  const auto configuration = DefaultConfigurationProvider("production").configuration();
  PostHogMetricsConfiguration analytics = analyticsConfigurationFor(configuration);
  return std::make_unique<PostHogLaunchMetrics>(
      std::make_unique<PostHogMetrics>(std::move(analytics), PostHogMetricsOptions{}));
}

LaunchAnalytics::LaunchAnalytics(const fs::path& installationRoot, LaunchAnalyticsParts parts) {
  try {
    metrics_ = parts.metrics ? parts.metrics() : createLauncherMetrics();
  } catch (const std::exception&) {
    // Without a client the launch context is still handed on; only the events are missing.
  }
  try {
    if (parts.distinctId) {
      distinctId_ = parts.distinctId();
    } else {
      auto hive = platform::registry::currentUserHive();
      distinctId_ = loadAnalyticsDistinctId(hive);
    }
    launchContext_ = std::make_unique<json>(json{{"schemaVersion", 1}});
    claimInstallationContext(installationRoot, *launchContext_);
  } catch (const std::exception&) {
    // Analytics never stop a launch: what was set up stays, the rest is left out.
  }
}

// The client is the first member, so it ends last; its own end is the one flush, of at most
// 2,000 ms (a flush here as well waited twice as long when the events could not go out). Events
// not delivered by then stay in the outbox for the next run.
LaunchAnalytics::~LaunchAnalytics() = default;

std::optional<std::string> LaunchAnalytics::recordLaunchStarted(const std::string& runId, const std::string& version,
                                                                const std::string& trigger) {
  std::lock_guard lock(mutex_);
  try {
    resultReported_ = false;
    launchStartedSteady_ = platform::steadyNow();
    if (!launchContext_ || !launchContext_->is_object()) launchContext_ = std::make_unique<json>(json::object());
    json& context = *launchContext_;
    context["app_run_id"] = runId;
    context["launcherPid"] = platform::currentProcessId();
    context["app_version"] = version;
    const std::int64_t now = nowUnixSeconds();
    const bool stale = context.contains("created") && !withinLifetime(now, createdSeconds(context["created"]));
    const bool usedBefore = context.contains("launch_trigger") && trigger != "installer";
    if (stale || usedBefore) removeInstallationFields(context);
    bool known = false;
    for (const auto t : triggers) known = known || trigger == t;
    context["launch_trigger"] = known ? trigger : "unknown";
    std::string text = context.dump(-1, ' ', true);

    if (metrics_) {
      MetricEvent event;
      event.name = "app_launch_started";
      event.properties["source"] = std::string("launcher");
      event.properties["app_run_id"] = runId;
      event.properties["app_version"] = version;
      for (const char* key : {"install_flow_id", "attempt_id", "launch_trigger"}) {
        if (context.contains(key)) event.properties[key] = context[key].get<std::string>();
      }
      for (auto& [key, value] : collectWebAttribution(context)) event.properties[key] = value;
      try {
        metrics_->capture(std::move(event), distinctId_);
      } catch (const std::exception&) {
        // The context is given even when the event cannot be queued.
      }
    }
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void LaunchAnalytics::recordLaunchResult(const std::string& result, const std::string& errorCode,
                                         std::optional<std::uint32_t> exitCode) {
  std::lock_guard lock(mutex_);
  try {
    if (!metrics_ || resultReported_ || !launchContext_ || !launchContext_->is_object() ||
        !launchContext_->contains("app_run_id")) {
      return;
    }
    resultReported_ = true;
    const json& context = *launchContext_;
    MetricEvent event;
    event.name = "app_launch_result";
    event.properties["source"] = std::string("launcher");
    event.properties["result"] = result;
    event.properties["stage"] = std::string("launch");
    event.properties["duration_ms"] = static_cast<std::int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - launchStartedSteady_).count());
    if (exitCode) event.properties["exit_code"] = static_cast<std::int64_t>(*exitCode);
    for (const char* key : {"install_flow_id", "attempt_id", "app_run_id", "app_version", "launch_trigger"}) {
      if (context.contains(key)) event.properties[key] = context.at(key).get<std::string>();
    }
    for (auto& [key, value] : collectWebAttribution(context)) event.properties[key] = value;
    if (!errorCode.empty()) event.properties["error_code"] = errorCode;
    metrics_->capture(std::move(event), distinctId_);
  } catch (const std::exception&) {
    // A result that cannot be built is not sent, and not tried again for this launch.
  }
}

}  // namespace murmurquill::launcher
