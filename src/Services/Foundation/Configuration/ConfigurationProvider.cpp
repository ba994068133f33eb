#include "Services/Foundation/Configuration/ConfigurationProvider.h"

#include <mutex>
#include <stdexcept>

#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Environment.h"

namespace murmurquill {
namespace {

InstallAttributionConfiguration attributionFrom(const ServiceSettings& settings) {
  InstallAttributionConfiguration a;
  a.devKey = readBooleanEnvironment("MURMURQUILL_APPSFLYER_ENABLED", true) ? settings.attributionDevKey : std::string();
  a.appId = settings.attributionAppId;
  a.eventHost = settings.attributionHost;
  return a;
}

void fillFromSettings(ServiceConfiguration& c, std::string_view environmentName) {
  const auto settings = loadServiceSettings(environmentName);
  c.serviceEnvironment = std::string(environmentName);
  c.environment = std::string(environmentName);
  c.authPublishableKey = settings.authPublishableKey;
  c.sttWebSocketUrl = "wss://" + (settings.sttHost.empty() ? settings.apiHost : settings.sttHost) + "/stt-v2";
  c.auxiliaryUrl.clear();
  c.apiBaseUrl = "https://" + settings.apiHost;
  c.analyticsProjectKey = settings.analyticsProjectKey;
  c.analyticsHost = "https://" + settings.analyticsHost;
  c.installAttribution = attributionFrom(settings);
}

}  // namespace

void productionServiceConfiguration(ServiceConfiguration& configuration) {
  fillFromSettings(configuration, "production");
}

void testServiceConfiguration(ServiceConfiguration& configuration) { fillFromSettings(configuration, "test"); }

InstallAttributionConfiguration installAttributionConfiguration() {
  // The shipped developer key and app id are the same in both environments.
  return attributionFrom(loadServiceSettings("production"));
}

std::string readEnvironment(std::string_view name, std::string_view fallback) {
  try {
    auto value = platform::environmentVariable(name);
    if (!value) return std::string(fallback);
    return std::move(*value);
  } catch (...) {
    // A variable that cannot be read counts as unset, so the setting keeps its fallback.
    return std::string(fallback);
  }
}

bool readBooleanEnvironment(std::string_view name, bool fallback) {
  auto text = readEnvironment(name, fallback ? "true" : "false");
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (text == "1" || text == "true" || text == "yes" || text == "on") return true;
  if (text == "0" || text == "false" || text == "no" || text == "off") return false;
  return fallback;
}

std::vector<std::string> defaultSourcePageCollapseDomains() {
  return {"slack.com", "atlassian.net", "jira.com", "sharepoint.com", "notion.site"};
}

std::optional<std::vector<std::string>> parseSourcePageCollapseDomains(std::string_view text) {
  std::vector<std::string> domains;
  for (;;) {
    const auto comma = text.find(',');
    const std::string_view entry = text.substr(0, comma);
    bool sound = entry.size() >= 3 && entry.size() <= 253 && entry.find('.') != std::string_view::npos &&
                 entry.front() != '.' && entry.back() != '.' && entry.find("..") == std::string_view::npos;
    for (const char c : entry) {
      sound = sound && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    }
    if (!sound) return std::nullopt;
    domains.emplace_back(entry);
    if (comma == std::string_view::npos) return domains;
    text.remove_prefix(comma + 1);
  }
}

std::u16string_view applicationDisplayName() { return u"Murmur Quill"; }
std::string_view applicationVersion() { return "1.0.15"; }
std::u16string httpUserAgent() {
  std::u16string agent = u"MurmurQuill/";
  for (const char c : applicationVersion()) agent.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return agent;
}

struct DefaultConfigurationProvider::Impl {
  mutable std::mutex mutex;
  ServiceConfiguration configuration;
};

DefaultConfigurationProvider::DefaultConfigurationProvider() : DefaultConfigurationProvider("production") {}

DefaultConfigurationProvider::DefaultConfigurationProvider(std::string_view serviceEnvironment)
    : impl(std::make_unique<Impl>()) {
  auto& c = impl->configuration;
  if (serviceEnvironment == "production") {
    productionServiceConfiguration(c);
  } else if (serviceEnvironment == "test") {
    testServiceConfiguration(c);
  } else {
    throw std::invalid_argument("Unknown Murmur Quill service environment");
  }
  c.hotkeyHoldThresholdMs = 200;
  c.captureDeviceId.reset();
  c.asrMode = "remote";
  c.sttModel = readEnvironment("MURMURQUILL_STT_MODEL", "");
  c.language = readEnvironment("MURMURQUILL_LANGUAGE", "en");
  c.scenario = readEnvironment("MURMURQUILL_SCENARIO", "default");
  c.timeLimit1Ms = 5000;
  c.timeLimit2Ms = 30000;
  c.timeLimit3Ms = 8000;
  c.timeLimit4Ms = 4000;
  c.timeLimit5Ms = 3000;
  c.timeLimit6Ms = 30000;
  c.sourcePageCollapseDomains = defaultSourcePageCollapseDomains();
  if (const auto configured = readEnvironment("MURMURQUILL_SOURCE_PAGE_COLLAPSE_DOMAINS", ""); !configured.empty()) {
    if (auto parsed = parseSourcePageCollapseDomains(configured)) {
      c.sourcePageCollapseDomains = std::move(*parsed);
    } else {
      writeRecordingDiagnostic("stage=configuration_ignored setting=MURMURQUILL_SOURCE_PAGE_COLLAPSE_DOMAINS");
    }
  }
}

DefaultConfigurationProvider::~DefaultConfigurationProvider() = default;

ServiceConfiguration DefaultConfigurationProvider::configuration() const {
  std::lock_guard lock(impl->mutex);
  return impl->configuration;
}

void DefaultConfigurationProvider::setDictationLanguage(std::string language) {
  std::lock_guard lock(impl->mutex);
  impl->configuration.language = std::move(language);
}

void DefaultConfigurationProvider::setCaptureDeviceId(std::optional<std::string> deviceId) {
  std::lock_guard lock(impl->mutex);
  impl->configuration.captureDeviceId = std::move(deviceId);
}

}  // namespace murmurquill
