// Clipboard actions and entry images: edits, pins, unpins, deletions with an undo period and
// restores, and images read from the local cache or the backend.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <date/date.h>

#include "Services/Backend/AuthorizedGet.h"
#include "Services/Backend/BackendConventions.h"
#include "Services/Backend/ClipboardCommon.h"
#include "Services/Backend/ClipboardSide.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using clipboard::fail;
using clipboard::imageLimit;
using clipboard::isClipId;
using clipboard::nowText;

using json = nlohmann::json;

constexpr std::size_t textLimit = 65536;
constexpr std::int64_t undoPeriodMs = 3000;

bool startsWith(const std::string& bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::string_view(bytes).substr(0, prefix.size()) == prefix;
}

// A pin upload is PNG by its first four bytes, anything else is sent as JPEG.
const char16_t* pinUploadType(const std::string& bytes) {
  return bytes.size() > 3 && startsWith(bytes, "\x89PNG") ? u"image/png" : u"image/jpeg";
}

// An unpinned image must carry a PNG or JPEG signature.
std::optional<std::string> unpinnedImageType(const std::string& bytes) {
  if (startsWith(bytes, std::string_view("\x89PNG\r\n\x1A\n", 8))) return "image/png";
  if (startsWith(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  return std::nullopt;
}

}  // namespace

std::string ClipboardSide::readEntryImage(const ClipboardHistoryEntry& entry) {
  requireEnabled();
  if (!entry.image || !isClipboardId(entry.id)) return {};
  if (store_.active()) {
    const std::filesystem::path path = store_.directory() / (entry.id + ".image");
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
      throw std::filesystem::filesystem_error("status", path, error);
    if (regular) {
      const std::uintmax_t size = std::filesystem::file_size(path, error);
      if (error) throw std::filesystem::filesystem_error("file_size", path, error);
      if (size <= imageLimit) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!bytes.empty()) return bytes;
      }
    }
  }
  requireSync();
  const std::string path =
      entry.pinned ? "/pinned-phrases/" + entry.id + "/image" : "/clipboard-sync/clips/" + entry.id;
  RequestOutcome outcome =
      authorizedGet(tokens_, settings_.restBase + path, imageLimit, settings_.stop, settings_.exchange);
  if (!outcome.hasStatus(200)) return {};
  store_.writeImage(entry.id, outcome.response->body);
  return std::move(outcome.response->body);
}

void ClipboardSide::fetchPinnedImage(PinnedImageRequest request) {
  std::string bytes;
  try {
    bytes = readEntryImage(request.entry);
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_pinned_image_failed reason=", platform::currentExceptionKind());
    bytes.clear();
  }
  completeClipboardCallback(request.callback, std::move(bytes));
}

ClipboardHistorySnapshot ClipboardSide::currentSnapshot(std::uint64_t generation, std::int64_t expectedRevision) {
  ClipboardHistorySnapshot snapshot = ensureConfirmedSnapshot(generation);
  if (snapshot.revision != expectedRevision) fail("Clipboard policy changed");
  return snapshot;
}

ClipboardHistorySnapshot ClipboardSide::deleteOrRestore(const ClipboardActionRequest& request) {
  const ClipboardHistoryEntry& entry = request.entry;
  const bool generationHolds = !settings_.policy || settings_.policy->generation.load() == request.generation;
  if (entry.pinned || !confirmed_ || confirmedGeneration_ != request.generation || !confirmed_->enabled ||
      confirmed_->revision != request.expectedRevision || !generationHolds) {
    fail("Clipboard selection unavailable");
  }
  ClipboardHistorySnapshot snapshot = *confirmed_;
  const std::int64_t ticks = platform::systemTimeUnixTicks();
  const std::int64_t nowMs = clipboardNowMilliseconds();
  json& document = store_.document();
  json& recent = document["local_recent"];
  if (!recent.is_object()) recent = json::object();
  std::int64_t undoDeadline = 0;
  if (request.action == ClipboardHistoryAction::Delete) {
    const auto found = std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                                    [&](const ClipboardHistoryEntry& e) { return e.id == entry.id; });
    const bool alreadyDeleted =
        document.contains("deletions") && document["deletions"].is_object() && document["deletions"].contains(entry.id);
    if (found == snapshot.entries.end() || alreadyDeleted) fail("Clipboard entry unavailable");
    bool fromCloud = false;
    if (found->image) {
      fromCloud = found->cloudId != 0 ||
                  (document.contains("last_recent") && document["last_recent"].is_object() &&
                   document["last_recent"].contains(entry.id)) ||
                  (recent.contains(entry.id) && recent[entry.id].value("from_cloud", false));
    }
    json record = {{"at", found->at},
                   {"image", found->image},
                   {"platform", found->platform},
                   {"text", platform::utf16ToUtf8OrThrow(found->text)}};
    if (fromCloud) record["from_cloud"] = true;
    recent[entry.id] = std::move(record);
    undoDeadline = nowMs + undoPeriodMs;
    document["deletions"][entry.id] = {
        {"due", undoDeadline}, {"pinned", false}, {"revision", request.expectedRevision}};
    snapshot.entries.erase(found);
  } else {
    const auto deletions = document.find("deletions");
    const bool inTime = deletions != document.end() && deletions->is_object() && deletions->contains(entry.id) &&
                        !(*deletions)[entry.id].value("pinned", false) &&
                        (*deletions)[entry.id].value("revision", std::int64_t{-1}) == request.expectedRevision &&
                        (*deletions)[entry.id].value("due", std::int64_t{0}) > request.requestedAtMs &&
                        recent.contains(entry.id);
    if (!inTime) fail("Clipboard undo expired");
    if (store_.pruneRecent(recent, ticks).contains(entry.id)) fail("Clipboard entry expired");
    (*deletions).erase(entry.id);
  }
  store_.appendLocalEntries(snapshot, true, ticks);
  store_.save();
  ClipboardHistorySnapshot answer = confirmSnapshot(std::move(snapshot), request.generation);
  answer.undoDeadline = undoDeadline;
  return answer;
}

std::optional<ClipboardHistorySnapshot> ClipboardSide::act(ClipboardActionRequest& request, bool& sent) {
  invalidatePinPoll();
  requireEnabled();
  store_.load();
  const ClipboardHistoryEntry& entry = request.entry;
  const auto action = request.action;
  if (entry.pinned || action == ClipboardHistoryAction::Pin || action == ClipboardHistoryAction::Unpin) {
    requireEnabled();
    if (settings_.policy && !settings_.policy->syncActive.load()) fail("Clipboard sync paused");
  }
  if (!isClipId(entry.id)) throw std::invalid_argument("Invalid clipboard ID");
  json& document = store_.document();
  const std::uint64_t g = request.generation;

  switch (action) {
    case ClipboardHistoryAction::Edit: {
      const std::string text = entry.pinned || entry.image ? std::string() : platform::utf16ToUtf8OrThrow(entry.text);
      if (text.empty() || text.size() > textLimit) throw std::invalid_argument("Invalid local edit");
      document["edits"][entry.id] = {{"captured_at", entry.at}, {"value", text}};
      for (const char* list : {"local_recent", "last_recent"}) {
        if (document.contains(list) && document[list].is_object() && document[list].contains(entry.id)) {
          document[list][entry.id]["text"] = text;
        }
      }
      store_.save();
      break;  // the answer is the refreshed history
    }
    case ClipboardHistoryAction::Pin: {
      if (!entry.image) {
        // A text pin is a new pinned phrase; the clip stays in the history.
        savePin(PinnedPhraseRequest{ClipboardHistoryEntry{}, entry.text, std::move(request.callback), g});
        return std::nullopt;
      }
      ClipboardHistorySnapshot snapshot = currentSnapshot(g, request.expectedRevision);
      const std::string bytes = readEntryImage(entry);
      if (bytes.empty()) fail("Clipboard image unavailable");
      requireGeneration(g);
      const std::string receipt =
          sendWrite("/pinned-phrases/" + entry.id + "/image", u"PUT", bytes, pinUploadType(bytes), &sent);
      return applyPinReceipt(std::move(snapshot), entry.id, receipt, true, g);
    }
    case ClipboardHistoryAction::Unpin: {
      ClipboardHistorySnapshot snapshot = currentSnapshot(g, request.expectedRevision);
      const json body = {
          {"device_id", document.at("device_id")}, {"platform", "windows"}, {"revision", request.expectedRevision}};
      const std::string receipt =
          sendWrite("/pinned-phrases/" + entry.id + "/unpin", u"POST", body.dump(), u"application/json", &sent);
      requireGeneration(g);
      const json answer = json::parse(receipt);
      const std::string clipId = answer.at("clip_id").get<std::string>();
      if (!isClipboardId(clipId) || clipId == entry.id) fail("Invalid unpin receipt");
      RequestOutcome content = authorizedGet(tokens_, settings_.restBase + "/clipboard-sync/clips/" + clipId,
                                             entry.image ? imageLimit : textLimit, settings_.stop, settings_.exchange);
      requireGeneration(g);
      if (!content.hasStatus(200) || content.response->body.empty()) fail("Unpinned clipboard content unavailable");
      ClipboardHistoryEntry unpinned;
      unpinned.id = clipId;
      unpinned.image = entry.image;
      unpinned.replay = true;
      unpinned.deviceId = snapshot.deviceId;
      unpinned.platform = "windows";
      unpinned.at = nowText();
      if (entry.image) {
        const std::optional<std::string> type = unpinnedImageType(content.response->body);
        if (!type) fail("Invalid unpinned clipboard image");
        unpinned.mime = *type;
        store_.writeImage(clipId, content.response->body);
      } else {
        unpinned.text = platform::utf8ToUtf16OrThrow(content.response->body);
        unpinned.mime = "text/plain";
      }
      document["last_recent"][clipId] = {{"at", unpinned.at},
                                         {"image", unpinned.image},
                                         {"platform", "windows"},
                                         {"text", platform::utf16ToUtf8OrThrow(unpinned.text)}};
      std::erase_if(snapshot.entries,
                    [&](const ClipboardHistoryEntry& e) { return e.id == entry.id || e.id == clipId; });
      snapshot.entries.push_back(std::move(unpinned));
      return publishResult(std::move(snapshot), g);
    }
    case ClipboardHistoryAction::Delete:
      if (entry.pinned) {
        ClipboardHistorySnapshot snapshot = currentSnapshot(g, request.expectedRevision);
        const std::string receipt =
            sendWrite("/pinned-phrases/" + entry.id, u"DELETE", std::nullopt, u"application/json", nullptr);
        const json answer = json::parse(receipt);
        if (!answer.is_object() || answer.value("item_id", std::string()) != entry.id ||
            answer.value("deleted", false) != true) {
          fail("Invalid pin deletion receipt");
        }
        requireGeneration(g);
        std::erase_if(snapshot.entries, [&](const ClipboardHistoryEntry& e) { return e.id == entry.id; });
        return publishResult(std::move(snapshot), g);
      }
      return deleteOrRestore(request);
    case ClipboardHistoryAction::Restore:
      return deleteOrRestore(request);
    default:
      break;
  }
  const std::uint64_t before = generation();
  invalidatePinPoll();
  ClipboardHistorySnapshot refreshed = refreshClipboardHistory({}, false);
  if (generation() != before) fail("Clipboard policy changed");
  confirmed_ = refreshed;
  confirmedGeneration_ = before;
  return refreshed;
}

void ClipboardSide::runAction(ClipboardActionRequest request) {
  bool sent = false;
  std::optional<ClipboardHistorySnapshot> answer;
  try {
    answer = act(request, sent);
    if (!request.callback) return;  // handed on with the pin of a text
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_action_failed sent=", sent, " reason=", platform::currentExceptionKind());
    answer = sent ? cachedSnapshot(request.generation) : std::nullopt;
  }
  completeClipboardCallback(request.callback, std::move(answer));
}

}  // namespace murmurquill
