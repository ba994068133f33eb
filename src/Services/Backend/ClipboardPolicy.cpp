// The clipboard policy pass and the history list: how the device and the backend agree on the
// history switch and data sync, and how cloud clips, pinned phrases and local entries become one
// snapshot.

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/ClipboardCommon.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "Services/Backend/AuthorizedGet.h"
#include "Services/Backend/BackendConventions.h"
#include "Services/Backend/ClipboardSide.h"
#include "Services/Backend/HistoryEntryFormat.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using clipboard::dayTicks;
using clipboard::fail;
using clipboard::policyPath;

using json = nlohmann::json;

constexpr std::size_t policyLimit = 4194304;
constexpr std::size_t clipTextLimit = 65536;

bool hasPinnedDeletion(const json& document, const std::string& id) {
  const auto deletions = document.find("deletions");
  if (deletions == document.end() || !deletions->is_object()) return false;
  const auto record = deletions->find(id);
  return record != deletions->end() && record->value("pinned", false);
}

bool hasDeletion(const json& document, const std::string& id) {
  const auto deletions = document.find("deletions");
  return deletions != document.end() && deletions->is_object() && deletions->contains(id);
}

void setAsideAll(ClipboardHistorySnapshot& snapshot) {
  for (auto& entry : snapshot.entries) snapshot.setAsideEntries.push_back(std::move(entry));
  snapshot.entries.clear();
}

}  // namespace

bool clipboardPolicyEnabled(const json& server) {
  if (const auto clipboard = server.find("clipboard_enabled"); clipboard != server.end()) {
    return clipboard->is_boolean() && clipboard->get<bool>();
  }
  return server.at("enabled").get<bool>();
}

bool ClipboardSide::policyMayWrite(std::uint64_t g0) const {
  const auto& policy = settings_.policy;
  return policy && policy->generation.load() == g0 && !policy->sessionEnded.load();
}

ClipboardHistorySnapshot ClipboardSide::refreshClipboardHistory(const ClipboardPolicyChange& change, bool background,
                                                                const ClipboardPollReads* reads) {
  passFacts_ = PassFacts{};
  requireSession();
  const std::uint64_t g0 = generation();
  store_.load();
  store_.expireDeletions(clipboardNowMilliseconds());
  json& document = store_.document();

  if (!change.userChange) {
    if (std::optional<json> held = store_.takePendingPolicy()) document["pending_policy"] = std::move(*held);
  } else {
    document["pending_policy"] = {{"enabled", change.enabled}, {"revision", change.basedOnRevision}};
    document.erase("pending_disable");
    store_.save();
  }
  if (document.value("pending_disable", false) && !document.contains("pending_policy")) {
    const auto recent = document.find("recent_revision");
    const std::int64_t r = recent != document.end() && recent->is_number_integer() ? recent->get<std::int64_t>() : -1;
    document["pending_policy"] = {{"enabled", false}, {"revision", r >= 1 ? r : -1}};
    document.erase("pending_disable");
    store_.save();
  }
  const json pending = document.contains("pending_policy") ? document["pending_policy"] : json();

  // A background pass sends its pinned-list read beside the policy's, for the revision the last
  // pass confirmed, so that the transfer thread serves both at once; like every background read,
  // its answer counts at the next pass, and only while the revision stays.
  // Reads sent ahead of the pass (contract 6) stand for both; a policy read that did not answer
  // 200 is sent again here, with the token recovery of an ordinary read.
  std::optional<PinRead> pinRead;
  if (reads && reads->pinsTaken) {
    pinRead = PinRead{reads->pinRevision, reads->pinBody};
  } else if (background && confirmed_ && confirmedGeneration_ == g0 && confirmed_->enabled &&
             confirmed_->dataSyncEnabled) {
    pinRead = PinRead{confirmed_->revision, pollPinList(confirmed_->revision, g0)};
  }

  const RequestOutcome outcome =
      reads && reads->policy.hasStatus(200)
          ? reads->policy
          : authorizedGet(tokens_, settings_.restBase + policyPath, policyLimit, settings_.stop, settings_.exchange);
  if ((outcome.response && outcome.response->status >= 500) || (!outcome.response && outcome.networkFailure)) {
    return offlineSnapshot(pending, g0);
  }
  if (!outcome.hasStatus(200)) fail("Clipboard policy unavailable");
  json server = json::parse(outcome.response->body);
  if (background && !pending.is_object()) {
    passFacts_.policy = server;
    passFacts_.policy.erase("server_time");
    passFacts_.readable = true;
  }

  bool awaitingServerDisable = false;
  if (pending.is_object()) {
    const std::int64_t requested = jsonInt64(pending.at("revision"));
    const bool wanted = pending.at("enabled").get<bool>();
    const bool superseded = requested >= 0 && requested != jsonInt64(server.at("revision"));
    if (requested == jsonInt64(server.at("revision")) && (wanted != clipboardPolicyEnabled(server) || requested == 0)) {
      invalidatePinPoll();
      const json body = {{"allow_local_only", true}, {"enabled", wanted}, {"revision", requested}};
      if (putJson(policyPath, body.dump())) server = json::parse(readResource(policyPath, false, policyLimit));
    }
    const std::int64_t reversal = pending.value("reversal_revision", std::int64_t{-1});
    const std::int64_t revision = jsonInt64(server.at("revision"));
    if (superseded || (revision != reversal && wanted == clipboardPolicyEnabled(server) && revision > 0)) {
      document.erase("pending_policy");
      document.erase("pending_disable");
      if (settings_.policy && generation() == g0) settings_.policy->localDisablePending = false;
      store_.save();
    } else {
      awaitingServerDisable = requested < 0 && !wanted && clipboardPolicyEnabled(server);
      // The snapshot shows the change still waiting.
      server["clipboard_enabled"] = wanted;
      server["enabled"] = false;
      server["data_sync_enabled"] = false;
    }
  } else {
    const bool localDisable = settings_.policy && settings_.policy->localDisablePending.load();
    const auto clipboard = server.find("clipboard_enabled");
    if (!localDisable && !server.at("enabled").get<bool>() && server.at("data_sync_enabled").get<bool>() &&
        (clipboard == server.end() || clipboard->is_null()) && server.value("can_enable_by_default", false)) {
      passFacts_.readable = false;  // the policy read is not the policy the pass went on with
      putJson(std::string(policyPath) + "/default", std::nullopt);
      server = json::parse(readResource(policyPath, false, policyLimit));
    }
  }

  ClipboardHistorySnapshot snapshot;
  snapshot.sequence = ++snapshotCounter_;
  if (const auto resumed = server.find("data_sync_resumed_at"); resumed != server.end()) {
    store_.setDataSyncResumedAt(parseClipboardTimestamp(resumed->get<std::string>()));
  }
  snapshot.awaitingServerDisable = awaitingServerDisable;
  snapshot.policyPending = document.contains("pending_policy");
  snapshot.enabled = clipboardPolicyEnabled(server);
  snapshot.dataSyncEnabled = server.at("data_sync_enabled").get<bool>();
  snapshot.revision = jsonInt64(server.at("revision"));
  snapshot.serverTime = server.value("server_time", std::string());
  const std::int64_t reference =
      snapshot.serverTime.empty() ? platform::systemTimeUnixTicks() : parseHistoryTimestamp(snapshot.serverTime);
  const bool synchronised = snapshot.enabled && snapshot.dataSyncEnabled;
  store_.pruneOutbox(synchronised ? snapshot.revision : -1, reference, 20);

  // A switch flipped on this device during the pass makes this answer stale.
  if (store_.holdsPendingPolicy()) {
    passFacts_.readable = false;
    return snapshot;
  }
  if (policyMayWrite(g0)) {
    ClipboardRuntimePolicy& policy = *settings_.policy;
    if (!snapshot.enabled && snapshot.revision > 0 && !document.contains("pending_policy")) {
      policy.localDisablePending = false;
    }
    const bool localDisable = policy.localDisablePending.load();
    policy.enabled = snapshot.enabled && !localDisable;
    policy.syncActive = policy.enabled.load() && snapshot.dataSyncEnabled && server.at("enabled").get<bool>();
    if (localDisable) snapshot.enabled = false;
  }

  const json before = document;
  if (!document.contains("pending_policy")) {
    document["confirmed_policy"] = {
        {"data_sync", snapshot.dataSyncEnabled}, {"enabled", snapshot.enabled}, {"revision", snapshot.revision}};
  }
  snapshot.deviceId = document.at("device_id").get<std::string>();
  snapshot.introSeen = document.value("intro_seen", false);
  snapshot.notificationsMuted = document.value("notifications_muted", false);
  if (!document["local_recent"].is_object()) document["local_recent"] = json::object();

  if (!synchronised || document.value("recent_revision", snapshot.revision) != snapshot.revision) {
    store_.mergeLastRecent();
  }
  if (synchronised) return listPhase(std::move(snapshot), server, g0, background, reference, before, pinRead);

  invalidatePinPoll();
  document["last_recent"] = json::object();
  store_.appendLocalEntries(snapshot, false, reference);
  if (!snapshot.enabled) setAsideAll(snapshot);
  if (document != before) {
    store_.save();
    store_.sweepOrphanImages();
  }
  store_.textCache().clear();
  return snapshot;
}

ClipboardHistorySnapshot ClipboardSide::offlineSnapshot(const json& pending, std::uint64_t g0) {
  requireSession();
  json& document = store_.document();
  if (!document.contains("confirmed_policy")) fail("Clipboard policy unavailable");
  const json confirmedPolicy = document["confirmed_policy"];
  ClipboardHistorySnapshot snapshot;
  snapshot.offline = true;
  snapshot.policyPending = pending.is_object();
  snapshot.sequence = ++snapshotCounter_;
  snapshot.enabled =
      pending.is_object() ? pending.at("enabled").get<bool>() : confirmedPolicy.at("enabled").get<bool>();
  snapshot.revision = jsonInt64(confirmedPolicy.at("revision"));
  snapshot.deviceId = document.at("device_id").get<std::string>();
  snapshot.introSeen = document.value("intro_seen", false);
  snapshot.notificationsMuted = document.value("notifications_muted", false);
  if (store_.holdsPendingPolicy()) return snapshot;
  if (policyMayWrite(g0)) {
    ClipboardRuntimePolicy& policy = *settings_.policy;
    snapshot.enabled = snapshot.enabled && !policy.localDisablePending.load();
    policy.enabled = snapshot.enabled;
    policy.syncActive = snapshot.enabled && !pending.is_object() && confirmedPolicy.value("data_sync", false);
  }
  store_.mergeLastRecent();
  store_.appendLocalEntries(snapshot, false, platform::systemTimeUnixTicks());
  if (!snapshot.enabled) setAsideAll(snapshot);
  return snapshot;
}

void ClipboardSide::commitDueDeletions(std::int64_t revision) {
  json& document = store_.document();
  if (!document.contains("deletions") || !document["deletions"].is_object()) return;
  const std::int64_t now = clipboardNowMilliseconds();
  std::vector<std::string> settledPins;
  for (auto& [id, record] : document["deletions"].items()) {
    const std::int64_t due = jsonInt64(record.at("due"));
    if (now < due || record.value("committed", false)) continue;
    const std::int64_t recordRevision = jsonInt64(record.at("revision"));
    if (store_.restoreQueued(id, recordRevision, due)) continue;
    const bool pinned = record.at("pinned").get<bool>();
    if (recordRevision == revision) {
      // An id that is not one never becomes part of a request path.
      if (!isClipboardId(id)) continue;
      const std::string path = pinned ? "/pinned-phrases/" + id
                                      : "/clipboard-sync/clips/" + id + "?revision=" + std::to_string(recordRevision);
      try {
        sendWrite(path, u"DELETE", std::nullopt, u"application/json", nullptr);
      } catch (...) {
        continue;  // sent again by the next refresh
      }
    }
    if (pinned) {
      settledPins.push_back(id);
    } else {
      record["committed"] = true;
    }
  }
  for (const std::string& id : settledPins) document["deletions"].erase(id);
}

ClipboardHistorySnapshot ClipboardSide::listPhase(ClipboardHistorySnapshot snapshot, const json& server,
                                                  std::uint64_t g0, bool background, std::int64_t referenceTicks,
                                                  const json& before, const std::optional<PinRead>& pinRead) {
  json& document = store_.document();
  std::unordered_map<std::string, std::string> texts;
  commitDueDeletions(snapshot.revision);
  requireSync();

  std::string pinBody;
  if (!background) {
    pinBody = readPinnedList();
  } else if (!pinRead) {
    pinBody = pollPinList(snapshot.revision, g0);
  } else if (pinRead->revision == snapshot.revision) {
    pinBody = pinRead->body;
  }
  snapshot.pinListFresh = !pinBody.empty();
  // Only a pass whose pinned list came from a read can be repeated by comparing reads; cached
  // pins wait for the next read to come back.
  passFacts_.pinsRead = background && !pinBody.empty();
  if (passFacts_.pinsRead) {
    if (auto digest = platform::crypto::sha256(pinBody)) passFacts_.pinDigest = digest.value();
  }
  if (!passFacts_.pinsRead || !passFacts_.pinDigest) passFacts_.readable = false;
  const json pinItems = pinBody.empty() ? json::array() : json::parse(pinBody).at("items");
  if (pinBody.empty()) {
    if (const auto cached = document.find("cached_pins"); cached != document.end() && cached->is_array()) {
      for (const json& pin : *cached) {
        const std::string id = pin.at("id").get<std::string>();
        if (hasPinnedDeletion(document, id)) continue;
        ClipboardHistoryEntry entry;
        entry.id = id;
        entry.text = platform::utf8ToUtf16OrThrow(pin.at("text").get<std::string>());
        entry.at = pin.at("at").get<std::string>();
        entry.image = pin.at("image").get<bool>();
        entry.pinned = true;
        entry.version = jsonInt64(pin.at("version"));
        snapshot.entries.push_back(std::move(entry));
      }
    }
  }
  for (const json& item : pinItems) {
    const std::string id = item.at("item_id").get<std::string>();
    if (hasPinnedDeletion(document, id)) continue;
    ClipboardHistoryEntry entry;
    entry.id = id;
    const auto imageMime = item.find("image_mime");
    entry.image = imageMime != item.end() && imageMime->is_string();
    entry.pinned = true;
    entry.version = jsonInt64(item.at("version"));
    entry.at = item.at("created_at").get<std::string>();
    if (!entry.image) entry.text = platform::utf8ToUtf16OrThrow(item.at("text").get<std::string>());
    snapshot.entries.push_back(std::move(entry));
  }

  const bool hasEdits = document.contains("edits") && document["edits"].is_object();
  for (const json& item : server.at("items")) {
    const std::string id = item.at("clip_id").get<std::string>();
    if (hasDeletion(document, id) || !isClipboardId(id)) continue;
    ClipboardHistoryEntry entry;
    entry.id = id;
    entry.platform = item.at("platform").get<std::string>();
    entry.deviceId = item.at("device_id").get<std::string>();
    entry.receivedAt = item.at("received_at").get<std::string>();
    entry.mime = item.at("mime").get<std::string>();
    entry.cloudId = jsonInt64(item.at("id"));
    entry.replay = item.at("replay").get<bool>();
    entry.at = item.at("captured_at").get<std::string>();
    entry.image = item.at("kind").get<std::string>() == "image";
    if (!entry.image) {
      const auto cached = store_.textCache().find(id);
      std::string content = cached != store_.textCache().end()
                                ? cached->second
                                : readResource("/clipboard-sync/clips/" + id, true, policyLimit);
      const std::uint64_t byteCount = jsonUint64(item.at("byte_count"));
      if (content.empty() || content.size() != byteCount || content.size() > clipTextLimit) {
        passFacts_.textsMissing = true;  // read again by the next full pass
        continue;
      }
      const std::string shown =
          hasEdits && document["edits"].contains(id) ? document["edits"][id].at("value").get<std::string>() : content;
      entry.text = platform::utf8ToUtf16OrThrow(shown);
      texts[id] = std::move(content);
    }
    snapshot.entries.push_back(std::move(entry));
  }

  json& localRecent = document["local_recent"];
  document["last_recent"] = json::object();
  for (const ClipboardHistoryEntry& entry : snapshot.entries) {
    if (entry.pinned) continue;
    localRecent.erase(entry.id);
    json summary = {{"at", entry.at},
                    {"image", entry.image},
                    {"platform", entry.platform},
                    {"text", platform::utf16ToUtf8OrThrow(entry.text)}};
    if (entry.image) summary["device"] = entry.deviceId;
    document["last_recent"][entry.id] = std::move(summary);
  }
  if (const auto deleted = server.find("deleted_clip_ids");
      deleted != server.end() && deleted->is_array() &&
      document.value("recent_revision", snapshot.revision) == snapshot.revision) {
    for (const json& id : *deleted) {
      if (!id.is_string()) continue;
      store_.markCloudActionApplied(id.get<std::string>());
      localRecent.erase(id.get<std::string>());
    }
  }
  document["recent_revision"] = snapshot.revision;
  store_.appendLocalEntries(snapshot, true, referenceTicks);
  if (document != before) {
    store_.save();
    store_.sweepOrphanImages();
  }
  store_.textCache() = std::move(texts);

  if (const auto edits = document.find("edits"); edits != document.end() && edits->is_object()) {
    const std::int64_t editReference = server.contains("server_time")
                                           ? parseHistoryTimestamp(server["server_time"].get<std::string>())
                                           : platform::systemTimeUnixTicks();
    std::vector<std::string> expired;
    for (const auto& [id, edit] : edits->items()) {
      if (parseHistoryTimestamp(edit.at("captured_at").get<std::string>()) + dayTicks <= editReference) {
        expired.push_back(id);
      }
    }
    for (const std::string& id : expired) edits->erase(id);
    if (!expired.empty()) store_.save();
  }
  return snapshot;
}

void ClipboardSide::trackSettingChanged(bool enabled, const char* result) noexcept {
  if (!settings_.metrics) return;
  try {
    MetricEvent event;
    event.name = "clipboard_setting_changed";
    event.occurredAt = platform::systemTimePoint();
    event.properties["setting"] = std::string("enabled");
    event.properties["enabled"] = enabled;
    event.properties["result"] = std::string(result);
    settings_.metrics->track(std::move(event));
  } catch (...) {
    // Analytics never stands in the way of the setting it reports.
  }
}

void ClipboardSide::applyPolicy(ClipboardPolicyRequest request) {
  ClipboardPolicyChange change = request.change;
  if (change.userChange && !store_.dropPendingPolicyUnlessChangedSince(request.changeCounter)) {
    change.userChange = false;  // a switch on this device came after the request was queued
  }
  if (request.background && !request.reads && startQuietPass(request)) return;  // completed by its read
  const std::uint64_t g = generation();
  if (!request.background) invalidatePinPoll();
  std::optional<ClipboardHistorySnapshot> result;
  try {
    ClipboardHistorySnapshot snapshot = refreshClipboardHistory(change, request.background, request.reads.get());
    if (generation() != g) fail("Clipboard policy changed");
    snapshot.generation = g;
    confirmed_ = snapshot;
    confirmedGeneration_ = g;
    if (request.background) recordQuietPass(snapshot, g);
    result = std::move(snapshot);
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_policy_change_failed reason=", platform::currentExceptionKind());
    result.reset();
  }
  if (!result || !request.background) forgetQuietPass();
  if (change.userChange && !settings_.stop.stop_requested()) {
    const bool stillPending = store_.document().is_object() && store_.document().contains("pending_policy");
    const char* outcome = result && result->enabled == change.enabled && !stillPending ? "success"
                          : stillPending                                               ? "pending"
                                                                                       : "failure";
    trackSettingChanged(change.enabled, outcome);
  }
  completeClipboardCallback(request.callback, std::move(result));
}

}  // namespace murmurquill
