#pragma once
// The facts product code reports, the events the growth store hands to its delivery channels,
// and the interfaces that join them.
//
// Contract
// 1. Product code reports through `IGrowthEventSink::recordFact`; it never blocks on the network
//    and never throws. It answers whether the fact was stored (a duplicate or an invalid fact
//    answers false; so does a store that is switched off).
// 2. A channel (`IGrowthEventTransport`) turns a `GrowthEvent` into the request body once, when
//    the milestone is made; the store keeps that body and later passes it to `deliver`, so what
//    goes out is what was decided at the time of the fact. `encode` giving no body is an error
//    for the store, not a skipped channel.
// 3. `deliver` answers a `GrowthDeliveryOutcome`. The code is an integer on the wire between the
//    channel and the store; any value outside the six named ones counts as `unknown` (the request
//    may have reached the service), never as a reason to send again. Use
//    `growthDeliveryOutcomeFromCode` wherever a code is read back.
// 4. A channel that becomes ready calls `onTransportReady` of every observer still connected;
//    destroying or resetting the returned connection ends the subscription.
// 5. Account and installation ids only: no record here carries user content.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

enum class GrowthDeliveryOutcome : std::int32_t {
  accepted = 0,
  retry = 1,     // transient failure, try again later
  deferred = 2,  // the channel is not ready or is switched off now
  unknown = 3,   // the request may or may not have reached the service
  rejected = 4,
  installationChanged = 5,
};

// Reads an outcome code a channel answered; codes outside the named ones are `unknown`.
constexpr GrowthDeliveryOutcome growthDeliveryOutcomeFromCode(std::int32_t code) noexcept {
  return code >= 0 && code <= 5 ? static_cast<GrowthDeliveryOutcome>(code) : GrowthDeliveryOutcome::unknown;
}

// The same for an outcome value that may hold an unnamed code.
constexpr GrowthDeliveryOutcome normalizeGrowthDeliveryOutcome(GrowthDeliveryOutcome outcome) noexcept {
  return growthDeliveryOutcomeFromCode(static_cast<std::int32_t>(outcome));
}

std::string_view growthDeliveryOutcomeName(GrowthDeliveryOutcome outcome) noexcept;

enum class GrowthFactKind : std::int32_t {
  realDictation = 0,
  realEdit = 1,
  // Only the registration path makes this kind; `recordFact` refuses it.
  registration = 2,
  dictionarySaved = 3,
  dictionaryApplied = 4,
};

struct GrowthFact {
  std::string account;  // the user id
  std::string environment;
  std::string operationId;  // id of the product operation that produced the fact
  GrowthFactKind kind = GrowthFactKind::realDictation;
  // 0 verified; 1 unverified, the clipboard read was observed; 2 unverified, the clipboard could
  // not be observed.
  std::uint32_t confirmation = 0;
  std::int64_t occurredAtMs = 0;  // Unix-epoch milliseconds
};

struct RegistrationFact {
  std::string account;
  std::string authMethod;  // "email" or "google"
  std::int64_t occurredAtMs = 0;
  // Present when the account could be matched to the signed-in user; true when that user's
  // update channel is "beta".
  std::optional<bool> beta;
};

struct GrowthEvent {
  std::string account;
  std::string environment;
  std::string operationId;  // empty for registrations
  std::int32_t kind = 0;
  std::uint32_t confirmation = 0;
  std::int64_t occurredAtMs = 0;
  std::string eventId;  // random version-4 uuid, lower-case 8-4-4-4-12
  std::string name;     // the milestone name, or "user_registered"
  std::string installationId;
  std::string appVersion;
  std::int64_t firstVisitMs = 0;  // 0 when unknown
  std::optional<std::int64_t> registeredAtMs;
  std::string authMethod;  // empty for milestones
};

class IGrowthEventSink {
 public:
  virtual ~IGrowthEventSink() = default;
  virtual bool recordFact(const GrowthFact& fact) = 0;
};

class IGrowthTransportReadyObserver {
 public:
  virtual ~IGrowthTransportReadyObserver() = default;
  virtual void onTransportReady() = 0;
};

class IGrowthEventTransport {
 public:
  virtual ~IGrowthEventTransport() = default;
  // Configured to take growth events at all.
  virtual bool isEnabled() const = 0;
  // Can deliver now.
  virtual bool isReady() const = 0;
  virtual ObserverConnection addReadyObserver(std::weak_ptr<IGrowthTransportReadyObserver> observer) = 0;
  virtual std::optional<std::string> encode(const GrowthEvent& event) = 0;
  virtual GrowthDeliveryOutcome deliver(const std::string& body) = 0;
};

}  // namespace murmurquill
