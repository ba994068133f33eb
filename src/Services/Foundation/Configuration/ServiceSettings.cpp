#include "Services/Foundation/Configuration/ServiceSettings.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <fstream>
#include <string>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Environment.h"

namespace murmurquill {
namespace {

struct Field {
  const char* key;       // member name in the settings file
  const char* variable;  // environment variable
  std::string ServiceSettings::*member;
  bool host;
  bool portAllowed = true;
};

constexpr Field fields[] = {
    {"apiHost", "MURMURQUILL_API_HOST", &ServiceSettings::apiHost, true},
    {"authPublishableKey", "MURMURQUILL_AUTH_PUBLISHABLE_KEY", &ServiceSettings::authPublishableKey, false},
    {"analyticsProjectKey", "MURMURQUILL_ANALYTICS_PROJECT_KEY", &ServiceSettings::analyticsProjectKey, false},
    {"analyticsHost", "MURMURQUILL_ANALYTICS_HOST", &ServiceSettings::analyticsHost, true},
    {"attributionDevKey", "MURMURQUILL_ATTRIBUTION_DEV_KEY", &ServiceSettings::attributionDevKey, false},
    {"attributionAppId", "MURMURQUILL_ATTRIBUTION_APP_ID", &ServiceSettings::attributionAppId, false},
    {"attributionHost", "MURMURQUILL_ATTRIBUTION_HOST", &ServiceSettings::attributionHost, true},
    {"sttHost", "MURMURQUILL_STT_HOST", &ServiceSettings::sttHost, true},
    {"authFrontendHost", "MURMURQUILL_AUTH_FRONTEND_HOST", &ServiceSettings::authFrontendHost, true, false},
    {"googleAccountsHost", "MURMURQUILL_GOOGLE_ACCOUNTS_HOST", &ServiceSettings::googleAccountsHost, true, false},
    {"downloadHost", "MURMURQUILL_DOWNLOAD_HOST", &ServiceSettings::downloadHost, true, false},
};

// Keys are printable ASCII without blanks; anything else would end up in headers or pages.
bool isValidKey(std::string_view value) {
  if (value.empty() || value.size() > 512) return false;
  for (const char c : value) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

bool accept(const Field& field, const std::string& value) {
  if (!field.host) return isValidKey(value);
  // The sign-in service is reached on https's own port only; a port would make every request fail.
  if (!field.portAllowed && (value.find(':') != std::string::npos || value.find('[') != std::string::npos))
    return false;
  return isValidServiceHost(value);
}

void applyFile(ServiceSettings& settings, std::string_view environmentName) {
  const auto path = platform::environmentVariable("MURMURQUILL_SERVICE_SETTINGS");
  if (!path) return;
  nlohmann::json document;
  try {
    std::ifstream in(*path, std::ios::binary);
    if (!in) {
      writeRecordingDiagnostic("stage=service_settings_ignored reason=file_unreadable");
      return;
    }
    document = nlohmann::json::parse(in);
  } catch (const std::exception&) {
    writeRecordingDiagnostic("stage=service_settings_ignored reason=file_malformed");
    return;
  }
  if (!document.is_object()) {
    writeRecordingDiagnostic("stage=service_settings_ignored reason=file_not_object");
    return;
  }
  const auto section = document.find(std::string(environmentName));
  if (section == document.end()) return;
  if (!section->is_object()) {
    writeRecordingDiagnostic("stage=service_settings_ignored reason=environment_not_object");
    return;
  }
  for (const auto& field : fields) {
    const auto member = section->find(field.key);
    if (member == section->end()) continue;
    if (!member->is_string() || !accept(field, member->get<std::string>())) {
      writeRecordingDiagnostic("stage=service_settings_ignored reason=invalid_value setting=", field.key);
      continue;
    }
    settings.*field.member = member->get<std::string>();
  }
}

void applyEnvironment(ServiceSettings& settings) {
  for (const auto& field : fields) {
    const auto value = platform::environmentVariable(field.variable);
    if (!value) continue;
    if (!accept(field, *value)) {
      writeRecordingDiagnostic("stage=service_settings_ignored reason=invalid_value setting=", field.variable);
      continue;
    }
    settings.*field.member = *value;
  }
}

}  // namespace

ServiceSettings defaultServiceSettings(std::string_view environmentName) {
  ServiceSettings s;
  const bool test = environmentName == "test";
  s.apiHost = test ? "api.test.murmurquill.com" : "api.murmurquill.com";
  s.authPublishableKey =
      test ? "pk_test_Hq4TzPw9RkLm2XsVb7NcJd5GfYa8Ue3WiKo6Er1QtZy0MnB" : "pk_live_Tn8rWq3ZpLk0HsVd7MbXe2JfUa5G";
  s.analyticsProjectKey =
      test ? "phc_Wk2PxRf7LnTb4QzVh9MsCd6JyGa3Ne8UoEi5Kt1XrBqS" : "phc_Gb5LqTz8VmNc3RwXp9KsYd2HjFa6Ue4WtBo7Ei1ZrQgM";
  s.analyticsHost = "us.i.posthog.com";
  s.attributionDevKey = "Lm4Xc8Vq2Rt6Zp9Ns3Hw7K";
  s.attributionAppId = "murmurquill-windows";
  s.authFrontendHost = test ? "clerk.test.murmurquill.com" : "clerk.murmurquill.com";
  s.googleAccountsHost = "accounts.google.com";
  s.downloadHost = "downloads.murmurquill.com";
  return s;
}

ServiceSettings loadServiceSettings(std::string_view environmentName) {
  auto settings = defaultServiceSettings(environmentName);
  applyFile(settings, environmentName);
  applyEnvironment(settings);
  return settings;
}

bool isValidServiceHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::string_view name = host;
  std::string_view port;
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (const char c : host.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    }
    const auto rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      if (port.empty()) return false;
    }
    name = {};
  } else if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    if (port.empty()) return false;
  }
  for (const char c : port) {
    if (c < '0' || c > '9') return false;
  }
  if (!port.empty() &&
      (port.size() > 5 || std::stoul(std::string(port)) > 65535 || std::stoul(std::string(port)) == 0)) {
    return false;
  }
  if (host.front() == '[') return true;
  if (name.empty() || name.front() == '.' || name.front() == '-' || name.back() == '-') return false;
  for (const char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-')) return false;
  }
  return name.find("..") == std::string_view::npos;
}

}  // namespace murmurquill
