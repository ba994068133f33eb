#pragma once
// Where the service endpoints and client keys come from. They used to be built in; they are
// settings now, with the shipped values as defaults, so a deployment (or a test run against the
// loopback stand-ins) can point the product elsewhere without a rebuild.
//
// Order, later wins:
// 1. the shipped defaults of the environment;
// 2. the JSON settings file named by MURMURQUILL_SERVICE_SETTINGS, if set: an object with one
//    member per environment ("production", "test"), each an object of the string members below;
// 3. environment variables:
//      MURMURQUILL_API_HOST                 apiHost
//      MURMURQUILL_AUTH_PUBLISHABLE_KEY     authPublishableKey
//      MURMURQUILL_ANALYTICS_PROJECT_KEY    analyticsProjectKey
//      MURMURQUILL_ANALYTICS_HOST           analyticsHost
//      MURMURQUILL_ATTRIBUTION_DEV_KEY      attributionDevKey   (a secret)
//      MURMURQUILL_ATTRIBUTION_APP_ID       attributionAppId
//      MURMURQUILL_ATTRIBUTION_HOST         attributionHost     (empty: nothing is sent)
//      MURMURQUILL_STT_HOST                 sttHost
//      MURMURQUILL_AUTH_FRONTEND_HOST       authFrontendHost    (a host name only: no port)
//      MURMURQUILL_GOOGLE_ACCOUNTS_HOST     googleAccountsHost  (a host name only: no port)
//      MURMURQUILL_DOWNLOAD_HOST            downloadHost        (a host name only: no port)
// A host is a host name or address with an optional port, nothing else: the schemes ("https",
// "wss") and the path "/stt-v2" are fixed. A value that breaks these rules, or a settings file
// that cannot be read as described, is ignored with a diagnostic line naming the setting (never
// its value), and the value of the earlier step stays.

#include <string>
#include <string_view>

namespace murmurquill {

struct ServiceSettings {
  std::string apiHost;
  std::string authPublishableKey;
  std::string analyticsProjectKey;
  std::string analyticsHost;
  std::string attributionDevKey;
  std::string attributionAppId;
  // The install attribution service's event host. No value ships: attribution requests go out
  // only where a deployment names the host.
  std::string attributionHost;
  // The speech-to-text service's host; empty (the shipped value) means the API host, so moving the
  // API host moves speech-to-text with it.
  std::string sttHost;
  // The hosted sign-in service's frontend host of the environment: the only host whose requests
  // the sign-in page may make (through the application), always https on port 443, and the
  // issuer of the environment's business tokens.
  std::string authFrontendHost;
  // The Google account sign-in host, the same in both environments: with the frontend host, the
  // only place the Google sign-in may send the user's browser.
  std::string googleAccountsHost;
  // The host the setup program is downloaded from, the same in both environments: the only host
  // whose installer address the application opens in the user's browser (https on port 443).
  std::string downloadHost;
};

// The shipped values of "production" or "test" (any other name gives the production values).
ServiceSettings defaultServiceSettings(std::string_view environmentName);
// Defaults with the settings file and the environment applied.
ServiceSettings loadServiceSettings(std::string_view environmentName);
// Whether `host` is a plain host name, IPv4 address or bracketed IPv6 address, with an optional port.
bool isValidServiceHost(std::string_view host);

}  // namespace murmurquill
