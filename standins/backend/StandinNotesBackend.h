#pragma once
// The notes API of the backend stand-in under "/api/v1/notes", one notes collection per account
// (the "sub" of a JWT-shaped bearer token; other tokens share the account "").
//
// 1. Notes carry integer revisions starting at 1; every change raises the revision and appends to
//    the account's change log. GET answers {"notes","deleted_ids","next_cursor","has_more"} from
//    the log after the cursor, `pageSize` changes a page; a cursor of an earlier generation
//    (`expireCursors`) answers 410. Unknown query parameters are ignored.
// 2. POST creates ({"note_id","body","capture_timezone","captured_at","is_edit_copy",
//    "origin_platform":"windows", "title"?, "rich_document"?}; 201 with the note); an existing id
//    answers 409 {"note"}. PATCH /{id} applies "title", "body", "rich_document" and "items" at
//    "base_revision"; DELETE /{id} removes at "base_revision". A stale revision answers 409
//    {"code":"revision_conflict","note"}, a deleted note 410 {"note"}, an unknown one 404
//    {"code":"note_not_found"}.
// 3. POST /{id}/images takes one multipart part "image" (filename "original", image/png or
//    image/jpeg) under a boundary "MurmurQuill" + 36 characters and answers {"digest"} (SHA-256);
//    a deleted note answers 410 {"code":"note_deleted"}, a malformed body 400. GET
//    /{id}/images/{digest} answers the bytes or 404. POST /{id}/organize answers 200
//    {"ok":true}; PATCH /{id}/addition records the addition at "base_revision", its "item" replacing the
//    note's item of that "item_id" (409
//    "revision_conflict" when stale).
// 4. Thread-safe.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standins/common/LoopbackHttpServer.h"

namespace murmurquill::standins {

class StandinNotesBackend {
 public:
  StandinNotesBackend();
  ~StandinNotesBackend();
  StandinNotesBackend(const StandinNotesBackend&) = delete;
  StandinNotesBackend& operator=(const StandinNotesBackend&) = delete;

  // The answer for a request under "/api/v1/notes"; nothing for other paths.
  std::optional<ScriptedResponse> answer(const RecordedRequest& request, const std::string& account);

  // A change made on the server: `fieldsJson` (an object) is merged into the note (created when
  // new, with the defaults of a created note), its revision raised.
  void editOnServer(const std::string& noteId, const std::string& fieldsJson, const std::string& account = {});
  void deleteOnServer(const std::string& noteId, const std::string& account = {});
  // The note as the service holds it (a JSON text), deleted ones included.
  std::optional<std::string> note(const std::string& noteId, const std::string& account = {}) const;
  std::optional<std::string> image(const std::string& digest, const std::string& account = {}) const;
  void putImage(const std::string& digest, std::string bytes, const std::string& account = {});
  // Bodies of accepted calendar additions, in arrival order.
  std::vector<std::string> additions(const std::string& account = {}) const;
  void setPageSize(std::size_t changes);
  void expireCursors();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
