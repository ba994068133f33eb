#pragma once
// The clipboard endpoints of the backend stand-in: one clipboard policy per account (the "sub"
// claim of a JWT-shaped bearer token; every other token shares the account ""), its cloud clips
// and pinned phrases.
//
// 1. GET /api/clipboard-sync answers the policy object: "revision", "enabled", "clipboard_enabled"
//    (when set, possibly null), "data_sync_enabled", "can_enable_by_default",
//    "data_sync_resumed_at" and "server_time" (when set), "items" (the clips without their
//    content) and "deleted_clip_ids" (when set).
// 2. PUT /api/clipboard-sync {"allow_local_only","enabled","revision"}: at the current revision the
//    switch takes the value and the revision moves on (200 with the policy); at another revision
//    409. PUT /api/clipboard-sync/default enables history when "can_enable_by_default" is true
//    (the revision moves on) and answers 200.
// 3. PUT /api/clipboard-sync/clips/{id} with the query of an upload stores the clip when its
//    "revision" is the current one (409 otherwise) and lists it; a clip already stored answers 200
//    unchanged. GET /api/clipboard-sync/clips/{id} answers the clip's content, 404 when unknown; DELETE
//    (with "?revision=") removes it and answers 200, 404 when unknown.
// 4. GET /api/pinned-phrases answers {"items":[...]}; PUT /api/pinned-phrases/{id}
//    {"base_version","created_at","text"} creates the phrase (version 1) or, at its current
//    version, changes its text (the version moves on), answering the receipt {"item":{...}}; a
//    base version that moved answers 409. DELETE /api/pinned-phrases/{id} removes a
//    phrase and answers {"item_id","deleted":true} (404 with the same body when unknown).
//    PUT /api/pinned-phrases/{id}/image stores an image phrase (its "image_mime" is the content
//    type) and answers its receipt; GET answers the bytes. POST /api/pinned-phrases/{id}/unpin turns
//    the phrase into a new clip ("feed0000-0000-4000-8000-<n>") and answers {"clip_id"}.
// 5. A change of the policy made by "another device" is `changePolicy`: the revision moves on.
// 6. Thread-safe: called from the stand-in's server thread and from tests at once.

#include <memory>
#include <optional>
#include <string>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

class StandinClipboardBackend {
 public:
  StandinClipboardBackend();
  ~StandinClipboardBackend();
  StandinClipboardBackend(const StandinClipboardBackend&) = delete;
  StandinClipboardBackend& operator=(const StandinClipboardBackend&) = delete;

  // The answer for a request under "/api" of `account`, or nothing when the path is not a
  // clipboard path.
  std::optional<ScriptedResponse> answer(const RecordedRequest& request, const std::string& account);

  // The policy object of `account` as GET answers it (a JSON text), without "items".
  std::string policy(const std::string& account = {}) const;
  // Merges the members of `changesJson` (a JSON object text) into the policy and moves the
  // revision on unless the changes set "revision" themselves.
  void changePolicy(const std::string& changesJson, const std::string& account = {});
  // Adds a cloud clip: `itemJson` is the listed item (a JSON object text with "clip_id"),
  // `content` what GET of the clip answers.
  void putClip(const std::string& itemJson, const std::string& content, const std::string& account = {});
  bool hasClip(const std::string& clipId, const std::string& account = {}) const;
  // Adds a pinned phrase (a JSON object text with "item_id").
  void putPinnedPhrase(const std::string& itemJson, const std::string& account = {});
  bool hasPinnedPhrase(const std::string& itemId, const std::string& account = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
