#pragma once
// The service configuration: endpoints, client keys and per-dictation service settings of the
// "production" or "test" service environment.
//
// Contract:
// 1. `DefaultConfigurationProvider` reads everything it needs (service settings and environment
//    variables) in its constructor; later changes have no effect on it.
// 2. `configuration`, `setDictationLanguage` and `setCaptureDeviceId` may be called from any
//    thread; `configuration` returns a consistent copy taken under one mutex.
// 3. The endpoints and keys come from the service settings (see ServiceSettings.h), whose defaults
//    are the values this product ships with.
// 4. Nothing here logs a key. `InstallAttributionConfiguration::devKey` is a secret: keep it out
//    of diagnostics, analytics and files.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill {

struct InstallAttributionConfiguration {
  std::string devKey;  // empty switches install attribution off
  std::string appId;
  std::string eventHost;  // host[:port] of the attribution service; empty switches it off
};

// The shipped collapse list of page-address sanitising.
std::vector<std::string> defaultSourcePageCollapseDomains();
// `text` split at commas, each entry a lower-case host name of at least two labels (a-z, 0-9, "-");
// nothing when an entry breaks that (an empty text included), so a bad value never narrows privacy.
std::optional<std::vector<std::string>> parseSourcePageCollapseDomains(std::string_view text);

struct ServiceConfiguration {
  std::string serviceEnvironment;
  std::string environment;
  std::string authPublishableKey;
  std::string sttWebSocketUrl;
  std::string auxiliaryUrl;
  std::string apiBaseUrl;
  std::string analyticsProjectKey;
  std::string analyticsHost;
  InstallAttributionConfiguration installAttribution;
  std::uint64_t hotkeyHoldThresholdMs = 200;
  std::optional<std::string> captureDeviceId;
  std::string asrMode = "remote";
  std::string sttModel;
  std::string language;
  std::string scenario;
  std::uint64_t timeLimit1Ms = 5000;
  std::uint64_t timeLimit2Ms = 30000;
  std::uint64_t timeLimit3Ms = 8000;
  std::uint64_t timeLimit4Ms = 4000;
  std::uint64_t timeLimit5Ms = 3000;
  std::uint64_t timeLimit6Ms = 30000;
  // Base domains of hosted workspace services that give every customer a subdomain of its own: a
  // page address below one of them is recorded as the base domain, so the customer part never
  // leaves the machine. MURMURQUILL_SOURCE_PAGE_COLLAPSE_DOMAINS (comma-separated host names)
  // replaces the shipped list.
  std::vector<std::string> sourcePageCollapseDomains = defaultSourcePageCollapseDomains();
  // The product's community chat invitation and feedback form: with the system's start-up
  // settings page, the only links the application hands to the desktop.
  std::string communityInviteLink = "https://discord.gg/murmurquill";
  std::string feedbackFormLink = "https://murmurquill.com/feedback";
  // Where the contact form tells users they may also write.
  std::string supportEmailAddress = "support@murmurquill.com";
};

class IConfigurationProvider {
 public:
  virtual ~IConfigurationProvider() = default;
  virtual ServiceConfiguration configuration() const = 0;
};

class DefaultConfigurationProvider final : public IConfigurationProvider {
 public:
  // "production" or "test", compared byte for byte; anything else throws
  // std::invalid_argument("Unknown Murmur Quill service environment").
  DefaultConfigurationProvider();
  explicit DefaultConfigurationProvider(std::string_view serviceEnvironment);
  ~DefaultConfigurationProvider() override;

  ServiceConfiguration configuration() const override;
  void setDictationLanguage(std::string language);
  void setCaptureDeviceId(std::optional<std::string> deviceId);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Fields 1 to 9 of each environment (the endpoints, keys and attribution settings).
void productionServiceConfiguration(ServiceConfiguration& configuration);
void testServiceConfiguration(ServiceConfiguration& configuration);
InstallAttributionConfiguration installAttributionConfiguration();

// The variable's value; `fallback` when it is missing, empty or unreadable. No trimming.
std::string readEnvironment(std::string_view name, std::string_view fallback);
// "1", "true", "yes", "on" → true; "0", "false", "no", "off" → false (ASCII case-insensitive);
// anything else, blanks included, → `fallback`.
bool readBooleanEnvironment(std::string_view name, bool fallback);

std::u16string_view applicationDisplayName();
std::string_view applicationVersion();
std::u16string httpUserAgent();

}  // namespace murmurquill
