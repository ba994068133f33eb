#pragma once
// The start-up evidence spool ("state/startup-evidence" under the installation root) and the
// delivery of its events to the crash-report service.
//
// 1. Files are named by run id (32 lower-case hex digits) and extension: ".event" (events to
//    deliver), ".fixture" (events of smoke runs, never sent), ".json"/".tmp" (the start-up
//    snapshot), ".writing" (a document being written), ".rejected" (refused events). A file whose
//    base name is no run id is never read, moved or deleted here ("delivery.lock" is one).
// 2. Every document is published by writing ".writing" and moving it over its name with
//    write-through, so a reader sees the old or the new file, never a part; none exceeds 2 MiB.
// 3. Clean-up keeps the 7 runs whose newest file is newest and nothing older than 7 days; with
//    the consent off it deletes every run. The consent is read afresh at every decision.
// 4. Delivery runs in a process of its own ("--deliver-startup-evidence"), one at a time per
//    installation (the exclusive, delete-on-close "delivery.lock"): events are posted one by one
//    as envelopes; 200 delivers, 0/408/429/5xx keep the event for a later pass (back-off 5 s,
//    doubling to 3,600 s, raised for one pass by Retry-After up to 86,400 s), anything else
//    refuses it (its status appended to ".rejected").
// 5. Only `sendStartupEvidenceEvent` throws (the HTTP layer's failure); the rest report nothing.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::launcher {

inline constexpr std::size_t evidenceDocumentLimit = 2097152;
inline constexpr std::size_t evidenceRunsKept = 7;
inline constexpr std::chrono::seconds evidenceRetention{604800};
inline constexpr std::string_view runtimeJobPrefix = "Local\\MurmurQuill.Runtime.";

struct EvidenceSettings {
  std::filesystem::path root;  // the installation root
  std::string dsn;             // empty: nothing is sent, events stay fixtures
  // The start-up report consent, read at every decision; empty: the current user's.
  std::function<bool()> consent;
  // Starts a delivery process; empty: root/MurmurQuill.exe "--deliver-startup-evidence".
  std::function<void()> startDelivery;
  // One second of a delivery pass's wait; empty: a real second.
  std::function<void()> waitOneSecond;
  // The spool delivery posts to; empty: the envelope upload of `sendStartupEvidenceEvent`.
  std::function<unsigned(const std::string& eventId, const std::string& body, unsigned& waitSeconds)> send;
};

// The settings of this launcher at `root`: the DSN from MURMURQUILL_CRASH_DSN, else the build's.
EvidenceSettings evidenceSettingsFor(std::filesystem::path root);

bool consentGiven(const EvidenceSettings& settings) noexcept;
std::filesystem::path spoolDirectory(const std::filesystem::path& root);
bool isRunId(std::string_view text) noexcept;
// The text after the job name's last "." (all of it without one), when that is a run id.
std::optional<std::string> runIdOfJobName(std::string_view jobName);

bool writeEvidenceFile(const std::filesystem::path& target, const nlohmann::json& document) noexcept;
void pruneStartupEvidence(const EvidenceSettings& settings) noexcept;
void discardStartupSnapshot(const std::filesystem::path& root, std::string_view jobName) noexcept;
void startStartupEvidenceDelivery(const EvidenceSettings& settings) noexcept;
// The delivery mode's body: 0 done (or nothing to do), 1 the lock is held elsewhere, 3 failure.
int deliverStartupEvidence(const EvidenceSettings& settings);
// Posts one event as an envelope to the DSN's intake; the HTTP status (0 when none was read).
// Raises `waitSeconds` to a 429/503 answer's Retry-After (at most 86,400).
unsigned sendStartupEvidenceEvent(const std::string& dsn, const std::string& eventId, const std::string& body,
                                  unsigned& waitSeconds);
// The envelope text `sendStartupEvidenceEvent` posts.
std::string startupEvidenceEnvelope(const std::string& dsn, const std::string& eventId, const std::string& body);

}  // namespace murmurquill::launcher
