#pragma once
// The install attribution client: reports this installation's first open or session once per
// start, completed sign-ups, and the growth milestones the growth store relays (its channel 1), to
// the install attribution service; and decides once per installation whether milestones may be
// counted at all.
//
// Where it lives: made by the composition root while it builds its services, started once the main
// window is up, destroyed at shutdown after the growth store. One worker thread of its own.
//
// Contract
// 1. Configured only with a developer key, a valid app id (ASCII letters, digits, '-', '.') and an
//    event host. Unconfigured: nothing is sent, no thread runs, milestones are deferred and
//    registrations are accepted without effect; eligibility, enrolment and registration records
//    still work with a valid app id.
// 2. At most once: an installation event or registration whose outcome is unknown (sent, no usable
//    answer) is never sent again, across crashes and restarts; the registry and the registrations
//    database record every claim before the request goes out.
// 3. Milestones wait ("deferred") until the service acknowledged the installation; the ready
//    observers are told once it did. A milestone whose device id is no longer this installation's
//    answers installationChanged and is not sent.
// 4. The developer key signs every request and goes nowhere else: no log line, file or body.
// 5. Every operation may be called from any thread; requests never go out under the service lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Foundation/Configuration/ConfigurationProvider.h"
#include "Services/Growth/Attribution/ActivationState.h"
#include "Services/Growth/Attribution/AttributionRequests.h"
#include "Services/Growth/Records/GrowthRecords.h"
#include "platform/registry/Registry.h"

namespace murmurquill {

struct AttributionServiceOptions {
  // Replaces `sendAttributionRequest` for every request.
  std::function<AttributionSendResult(const AttributionRequest&)> sender;
  // Replaces the random uuid of new device ids and request ids.
  std::function<std::string()> uuidSource;
  // Replaces the running system's version text.
  std::function<std::string()> osVersionSource;
  // The launcher's activation state file, used as given.
  std::filesystem::path activationStatePath;
  // Reads that file instead of a reader of the client's own (which keeps the answer for the bytes
  // it read last).
  std::shared_ptr<ActivationStateReader> activationStateReader;
  // Key under the current user instead of "Software\MurmurQuill\Attribution\AppsFlyer\<app id>".
  std::string registryKey;
  // Where the search for the activation state file starts instead of the running executable.
  std::filesystem::path searchStart;
  // The registrations database.
  std::filesystem::path databasePath;
  // The registry to use instead of the current user's.
  std::optional<platform::registry::RegistryHive> hive;
};

struct GrowthEligibility {
  std::string deviceId;
  bool eligible = false;
  bool enrolled = false;
  std::string reason;  // "pre_counter_upgrade", "fresh_capable_install", "enrolled", "unknown",
                       // "eligibility_write_failed"
};

class IInstallAttributionService {
 public:
  virtual ~IInstallAttributionService() = default;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual bool recordRegistration(const RegistrationFact& fact) = 0;
};

class AppsFlyerAttributionService final : public IInstallAttributionService, public IGrowthEventTransport {
 public:
  AppsFlyerAttributionService(InstallAttributionConfiguration configuration, AttributionServiceOptions options);
  ~AppsFlyerAttributionService() override;
  AppsFlyerAttributionService(const AppsFlyerAttributionService&) = delete;
  AppsFlyerAttributionService& operator=(const AppsFlyerAttributionService&) = delete;

  // Starts the worker once (never again after stop).
  void start() override;
  // Stops and joins the worker; blocks for at most the request in progress.
  void stop() override;
  bool recordRegistration(const RegistrationFact& fact) override;

  bool isEnabled() const override;
  bool isReady() const override;
  ObserverConnection addReadyObserver(std::weak_ptr<IGrowthTransportReadyObserver> observer) override;
  std::optional<std::string> encode(const GrowthEvent& event) override { return encodeGrowthEvent(event); }
  GrowthDeliveryOutcome deliver(const std::string& body) override { return deliverGrowthEvent(body); }
  std::optional<std::string> encodeGrowthEvent(const GrowthEvent& event);
  GrowthDeliveryOutcome deliverGrowthEvent(const std::string& body);

  std::optional<GrowthEligibility> classifyGrowthEligibility();
  bool commitGrowthEnrollment();
  std::optional<std::int64_t> readRegistrationRecord(const std::string& account);
  void classifyRegistrationAccount(const std::string& account, bool beta);

  // One installation step / one registration step on the calling thread: what the worker runs
  // (tests drive them directly). True from the installation step when it asked to run again.
  bool reconcileInstallation();
  void deliverPendingRegistrations();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill
