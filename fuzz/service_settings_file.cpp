// The service-settings JSON file MURMURQUILL_SERVICE_SETTINGS names: it moves the endpoints and
// client keys of a deployment, so a value it gets through ends up in URLs, headers and pages.
// Input: the file's bytes, loaded for both environments with no variable overriding it.
//
// Besides memory and undefined-behaviour faults (the loader may throw nothing), a finding is a
// loaded host that the host check refuses, a port on the sign-in hosts (reached on https's port
// only), or a key with a blank, a control or a non-ASCII byte.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Configuration/ServiceSettings.h"
#include "fuzz/FuzzScratch.h"
#include "platform/core/Environment.h"

namespace {

using namespace murmurquill;

[[noreturn]] void finding(const char* what, const std::string& value) {
  std::fprintf(stderr, "service_settings_file: %s: %s\n", what, value.c_str());
  std::abort();
}

struct Rig {
  Rig() {
    fuzz::discardDiagnosticLines();
    file = (fuzz::makeScratchFolder("service-settings") / "settings.json").string();
    variables.push_back(std::make_unique<platform::ScopedEnvironmentVariable>("MURMURQUILL_SERVICE_SETTINGS", file));
    for (const char* name :
         {"MURMURQUILL_API_HOST", "MURMURQUILL_AUTH_PUBLISHABLE_KEY", "MURMURQUILL_ANALYTICS_PROJECT_KEY",
          "MURMURQUILL_ANALYTICS_HOST", "MURMURQUILL_ATTRIBUTION_DEV_KEY", "MURMURQUILL_ATTRIBUTION_APP_ID",
          "MURMURQUILL_ATTRIBUTION_HOST", "MURMURQUILL_STT_HOST", "MURMURQUILL_AUTH_FRONTEND_HOST",
          "MURMURQUILL_GOOGLE_ACCOUNTS_HOST"}) {
      variables.push_back(std::make_unique<platform::ScopedEnvironmentVariable>(name, std::nullopt));
    }
  }
  std::string file;
  std::vector<std::unique_ptr<platform::ScopedEnvironmentVariable>> variables;
};

void checkHost(const std::string& host, bool mayBeEmpty, bool portAllowed) {
  if (host.empty() && mayBeEmpty) return;
  if (!isValidServiceHost(host)) finding("a host the check refuses", host);
  if (!portAllowed && (host.find(':') != std::string::npos || host.find('[') != std::string::npos)) {
    finding("a port on a sign-in host", host);
  }
}

void checkKey(const std::string& key) {
  for (const char c : key) {
    if (c <= 0x20 || c >= 0x7F) finding("a key with a blank, control or non-ASCII byte", key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig& rig = *new Rig;
  {
    std::ofstream out(rig.file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  for (const char* environment : {"production", "test"}) {
    const ServiceSettings s = loadServiceSettings(environment);
    checkHost(s.apiHost, false, true);
    checkHost(s.analyticsHost, false, true);
    checkHost(s.attributionHost, true, true);
    checkHost(s.sttHost, true, true);
    checkHost(s.authFrontendHost, false, false);
    checkHost(s.googleAccountsHost, false, false);
    for (const std::string* key :
         {&s.authPublishableKey, &s.analyticsProjectKey, &s.attributionDevKey, &s.attributionAppId}) {
      checkKey(*key);
    }
  }
  return 0;
}
