#pragma once
// The application's analytics member: the analytics client when analytics are wanted and it could
// be made, `NullMetrics` otherwise, so every service that reports events gets one `IMetrics`; and
// the growth services made over it: the install attribution client and the growth store (in
// production over both channels, elsewhere registrations only over the analytics channel).
//
// Where it lives: made by the composition root during construction and released at shutdown,
// on the UI thread. The client's own sender thread runs between the two.
//
// Contract
// 1. Never throws: a client that cannot be made (outbox unopenable, thread refused) leaves
//    `NullMetrics` in its place.
// 2. The first-launch candidate is noted right after the client is made; `recordAppLaunch` sends
//    the first launch once per outbox and belongs after the main window is up.
// 3. `release` flushes for at most 2000 ms, then destroys the member; afterwards `metrics` is null.
//    Services still holding it must be gone by then.
// 4. The growth store and the attribution client are optional: any failure to make them leaves
//    them out with a diagnostic line, and every operation below then does what it can without them.
//    `releaseGrowth` destroys the growth store before the attribution client it borrows.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill {

class IMetrics;
class IGrowthEventTransport;
class IPairEventTransport;
class IGrowthEventSink;
class IAuthenticationStateSource;
class IPrivacySettingsService;
struct RegistrationFact;

struct ApplicationAnalyticsSettings {
  bool enabled = true;
  std::string projectKey;  // secret: never logged
  std::string host;
  std::string serviceEnvironment;  // "production" or "test"
  std::string attributionAppId;    // as configured; may be empty
  bool existingApplicationData = true;
  // Empty: the outbox's default location.
  std::filesystem::path outboxPath;
  // The install attribution settings (the developer key is a secret: never logged).
  std::string attributionDeveloperKey;
  std::string attributionEventHost;
  // Where the growth and registration databases live ("Preferences/Attribution" below it).
  std::filesystem::path dataDirectory;
  IAuthenticationStateSource* authentication = nullptr;
  // The configuration's collapse list of page-address sanitising; unset: the shipped list.
  std::optional<std::vector<std::string>> sourcePageCollapseDomains = std::nullopt;
};

class ApplicationAnalytics {
 public:
  // `given`, when set, is used as it is (tests supply a recorder) and no client is made.
  ApplicationAnalytics(const ApplicationAnalyticsSettings& settings, std::shared_ptr<IMetrics> given);
  ~ApplicationAnalytics();
  ApplicationAnalytics(const ApplicationAnalytics&) = delete;
  ApplicationAnalytics& operator=(const ApplicationAnalytics&) = delete;

  // Null after `release`.
  const std::shared_ptr<IMetrics>& metrics() const;
  // True when the member is the analytics client (enabled or not).
  bool isClient() const;
  // True when the member is an analytics client that sends.
  bool isSending() const;
  // The client as a growth channel; null for anything else.
  IGrowthEventTransport* growthTransport() const;
  // Where pair capture delivers its events: the client, or a transport that answers "unavailable"
  // when there is no client. Valid until `release`.
  IPairEventTransport& pairEventTransport() const;
  void recordAppLaunch();
  void release();

  // The growth store as the sink of product facts; null without one.
  IGrowthEventSink* growthSink() const;
  bool hasGrowthStore() const;
  bool hasAttribution() const;
  // Once the main window is up: the attribution and growth workers, then the launch record.
  void startBackground();
  // Each start of an account's signed-in runtime: its registration time and baseline, and the
  // release of its waiting sign-ups when its update channel is known.
  void accountRuntimeStarted(const std::string& account, std::optional<bool> beta);
  // A completed sign-up: true when everything that records sign-ups took it.
  bool recordRegistration(const RegistrationFact& fact);
  void releaseGrowth();
  // The signed-in account's privacy settings, which decide whether user content may leave in
  // analytics events; null while no account's runtime runs (privacy mode then counts as unknown
  // and user content stays in). Cleared before the source is destroyed; a call in flight on another
  // thread finishes first.
  void setPrivacySource(IPrivacySettingsService* source);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
