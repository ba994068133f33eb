// Clip uploads and pinned phrases: the outbox clips sent to the backend with a three-valued
// answer, and pinned phrases saved with their receipts merged into the snapshot.

#include <stdexcept>
#include <string>
#include <utility>

#include "Services/Authentication/AccessTokenProvider.h"
#include "Services/Backend/ClipboardCommon.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "Services/Backend/BackendConventions.h"
#include "Services/Backend/ClipboardSide.h"
#include "Services/Backend/HistoryEntryFormat.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

#include <date/date.h>

namespace murmurquill {
namespace {

using clipboard::isClipId;
using clipboard::nowText;
using clipboard::writeResponseLimit;

using json = nlohmann::json;

constexpr std::size_t pinnedTextLimit = 65536;

bool refusedForGood(std::uint32_t status) {
  return status == 400 || (status >= 402 && status <= 407) || (status >= 409 && status <= 428) ||
         (status >= 430 && status <= 499);
}

}  // namespace

ClipboardUploadResult ClipboardSide::upload(const ClipUploadRequest& request) {
  const ClipboardTransfer& clip = request.transfer;
  store_.load();
  json& document = store_.document();
  std::optional<AccessToken> token;
  try {
    token = tokens_.getToken();
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_token_failed reason=", platform::currentExceptionKind());
    token.reset();
  }
  if (const auto deletions = document.find("deletions");
      deletions != document.end() && deletions->is_object() && deletions->contains(clip.transferId)) {
    const json& record = (*deletions)[clip.transferId];
    if (!record.value("pinned", false)) {
      const std::int64_t due = jsonInt64(record.at("due"));
      if (clipboardNowMilliseconds() < due) return ClipboardUploadResult::RetryLater;  // the undo period runs
      if (store_.restoreQueued(clip.transferId, jsonInt64(record.at("revision")), due)) {
        return ClipboardUploadResult::RetryLater;
      }
      return ClipboardUploadResult::Discarded;  // the user deleted it; the deletion takes the outbox item
    }
  }
  if (const std::optional<std::int64_t> resumedAt = store_.dataSyncResumedAt();
      resumedAt && parseClipboardTimestamp(clip.capturedAt) < *resumedAt) {
    store_.removeOutboxEntry(clip.transferId);
    return ClipboardUploadResult::Discarded;
  }
  if (!token || settings_.stop.stop_requested() || !request.stillWanted || !request.stillWanted()) {
    return ClipboardUploadResult::RetryLater;
  }
  // The id is part of the request path; our captures always pass, anything else is never sent.
  if (!isClipboardId(clip.transferId)) return ClipboardUploadResult::RetryLater;
  BackendRequest put;
  put.url = settings_.restBase + "/clipboard-sync/clips/" + clip.transferId +
            "?device_id=" + document.at("device_id").get<std::string>() + "&platform=windows&kind=" + clip.kind +
            "&revision=" + std::to_string(clip.revision) + "&captured_at=" + clip.capturedAt +
            "&replay=" + (clip.replay ? "true" : "false");
  put.method = u"PUT";
  put.body = clip.content;
  put.contentType = platform::utf8ToUtf16OrThrow(clip.mimeType);
  put.responseLimit = writeResponseLimit;
  const std::uint64_t tokenGeneration = token->generation;
  const RequestOutcome outcome = execute(put, std::move(token->token), settings_.stop, settings_.exchange);
  if (!outcome.response) return ClipboardUploadResult::RetryLater;
  const std::uint32_t status = outcome.response->status;
  if (status == 401) {
    rejectToken(tokenGeneration);
    return ClipboardUploadResult::RetryLater;
  }
  if (status == 200) {
    store_.removeOutboxEntry(clip.transferId);
    return ClipboardUploadResult::Uploaded;
  }
  if (refusedForGood(status)) {
    store_.removeOutboxEntry(clip.transferId);
    return ClipboardUploadResult::Discarded;
  }
  return ClipboardUploadResult::RetryLater;
}

void ClipboardSide::uploadClip(ClipUploadRequest request) {
  ClipboardUploadResult result = ClipboardUploadResult::RetryLater;
  try {
    result = upload(request);
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_upload_failed kept=clip reason=", platform::currentExceptionKind());
    result = ClipboardUploadResult::RetryLater;
  }
  completeClipboardCallback(request.callback, result);
}

ClipboardHistorySnapshot ClipboardSide::applyPinReceipt(ClipboardHistorySnapshot snapshot, const std::string& id,
                                                        const std::string& body, bool image, std::uint64_t generation) {
  requireGeneration(generation);
  const json receipt = json::parse(body);
  const json& item = receipt.at("item");
  if (!item.contains("item_id") || item["item_id"] != id || item.contains("image_mime") != image) {
    throw std::runtime_error("Invalid pin receipt");
  }
  ClipboardHistoryEntry pinned;
  pinned.id = id;
  pinned.at = item.at("created_at").get<std::string>();
  pinned.pinned = true;
  pinned.image = image;
  pinned.version = jsonInt64(item.at("version"));
  if (pinned.version < 1) throw std::runtime_error("Invalid pin version");
  parseHistoryTimestamp(pinned.at);
  json& document = store_.document();
  if (image) {
    pinned.mime = item.at("image_mime").get<std::string>();
    for (const char* list : {"local_recent", "last_recent"}) {
      if (document.contains(list) && document[list].is_object()) document[list].erase(id);
    }
    store_.removeOutboxEntry(id);
  } else {
    pinned.text = platform::utf8ToUtf16OrThrow(item.at("text").get<std::string>());
  }
  std::erase_if(snapshot.entries, [&](const ClipboardHistoryEntry& e) { return e.id == id; });
  auto place = snapshot.entries.begin();
  while (place != snapshot.entries.end() && place->pinned &&
         !(place->at < pinned.at || (place->at == pinned.at && place->id > id))) {
    ++place;
  }
  snapshot.entries.insert(place, std::move(pinned));
  return publishResult(std::move(snapshot), generation);
}

void ClipboardSide::savePin(PinnedPhraseRequest request) {
  std::optional<ClipboardHistorySnapshot> result;
  bool sent = false;
  try {
    invalidatePinPoll();
    ClipboardHistorySnapshot snapshot = ensureConfirmedSnapshot(request.generation);
    const std::string text = platform::utf16ToUtf8OrThrow(request.text);
    if (text.empty() || text.size() > pinnedTextLimit) throw std::invalid_argument("Invalid pinned text length");
    ClipboardHistoryEntry& entry = request.entry;
    if (entry.id.empty()) entry.id = formatUuid(randomUuid());
    if (!isClipId(entry.id)) throw std::invalid_argument("Invalid pinned clipboard ID");
    if (entry.at.empty()) entry.at = nowText();
    // Members in this order, as the backend documents them.
    const std::string body = "{\"base_version\":" + std::to_string(entry.version) +
                             ",\"created_at\":" + json(entry.at).dump() + ",\"text\":" + json(text).dump() + "}";
    const std::string receipt = sendWrite("/pinned-phrases/" + entry.id, u"PUT", body, u"application/json", &sent);
    result = applyPinReceipt(std::move(snapshot), entry.id, receipt, false, request.generation);
  } catch (...) {
    // A write that may have reached the backend shows the last known state until the next refresh.
    result = sent ? cachedSnapshot(request.generation) : std::nullopt;
  }
  completeClipboardCallback(request.callback, std::move(result));
}

}  // namespace murmurquill
