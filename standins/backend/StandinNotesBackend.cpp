/*
 * Keeps notes, images and a change log for each account in memory and answers requests on them as
 * a server would. A request passes the path check, takes the one mutex and is then routed by its
 * method and by what follows the root path. Edits made by request and edits made by a direct call
 * end in the same step, which raises the note's revision and logs the change. A pull reads that
 * log from the cursor's position and reports the notes as they stand now. Page size and cursor
 * generation are shared by the accounts.
 */
#include "standins/backend/StandinNotesBackend.h"

#include <map>
#include <mutex>
#include <variant>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace murmurquill::standins {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kRoot = "/api/v1/notes";

ScriptedResponse code(unsigned status, const char* text) {
  return ScriptedResponse::json(status, Json{{"code", text}}.dump());
}

// Each digest byte becomes two lowercase hex digits, high half first: 0xAF gives "af", and the 32
// bytes of a SHA-256 give 64 characters. Uploaded images are stored and fetched under this text,
// so its case matters.
std::string sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Gives -1 for a character that is no hex digit. Since 0 is a valid digit, callers have to test
// for >= 0.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent sign counts as an escape only when two hex digits follow: "a%2Fb" becomes "a/b", while
// "50%" and "%zz" pass through unchanged. A plus sign stays a plus sign.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The query value of `key`, percent-decoded.
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  std::size_t start = 0;
  while (start <= query.size()) {
    // The last pair has no "&" after it, so the end is clamped to the query's size; start then
    // becomes size + 1 and ends the loop. Without the clamp, npos + 1 would wrap to 0 and the loop
    // would start over.
    const auto end = std::min(query.find('&', start), query.size());
    const std::string_view pair = query.substr(start, end - start);
    // The key is compared as it stands in the query, undecoded, and the first match wins. A bare
    // "cursor" is skipped, while "cursor=" yields an empty value.
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      return percentDecoded(pair.substr(key.size() + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Accepts the 8-4-4-4-12 layout of a UUID in lowercase hex; uppercase digits are refused.
bool isBoundarySuffix(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The image bytes of an upload, or nothing when its form is not the one the client sends.
std::optional<std::string> uploadedImage(std::string_view contentType, std::string_view body) {
  constexpr std::string_view prefix = "multipart/form-data; boundary=MurmurQuill";
  if (!contentType.starts_with(prefix) || !isBoundarySuffix(contentType.substr(prefix.size()))) return std::nullopt;
  // Stepping back 11 characters keeps "MurmurQuill" as part of the boundary, which is therefore 11
  // + 36 = 47 characters long.
  const std::string boundary(contentType.substr(prefix.size() - 11));
  for (const std::string_view type : {"image/png", "image/jpeg"}) {
    // The part's header is compared byte for byte, so another header order, an extra header or
    // another file name makes the upload malformed.
    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"original\"\r\n"
                             "Content-Type: " +
                             std::string(type) + "\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    // The size test keeps head and tail from overlapping in a short body and the subtraction below
    // from wrapping. A body exactly as long as both is an upload of zero bytes, which is still a
    // result.
    if (body.size() >= head.size() + tail.size() && body.starts_with(head) && body.ends_with(tail)) {
      return std::string(body.substr(head.size(), body.size() - head.size() - tail.size()));
    }
  }
  return std::nullopt;
}

}  // namespace

// The methods in here take no lock; callers hold `mutex` for as long as they use an account or a
// note in it.
struct StandinNotesBackend::Impl {
  struct Change {
    std::int64_t sequence = 0;
    std::string id;
  };
  struct Account {
    // Deleted notes stay in this map with "deleted" set, because the log still names them and
    // later requests must tell a deleted note from an unknown one.
    std::map<std::string, Json> notes;
    std::map<std::string, std::string> images;
    std::vector<Change> log;
    std::vector<std::string> additions;
    std::int64_t sequence = 0;
  };

  mutable std::mutex mutex;
  std::map<std::string, Account> accounts;
  std::size_t pageSize = 100;
  // Part of every cursor handed out; raising it makes the earlier cursors unusable for all
  // accounts at once.
  std::int64_t generation = 1;

  // Revision 0 is never what a client sees from a creation: `changed` raises it to 1 first.
  static Json freshNote(const std::string& id) {
    return Json{{"note_id", id},
                {"title", ""},
                {"body", ""},
                {"rich_document", nullptr},
                {"created_at", "2024-01-01T00:00:00.000Z"},
                {"capture_timezone", "UTC"},
                {"last_edited_at", nullptr},
                {"revision", 0},
                {"deleted", false},
                {"items", Json::array()}};
  }

  // Has to run once for each edit and before the note is dumped for an answer, or the client would
  // get a revision that is already stale. The sequence grows by one per account, so the log is
  // sorted by it.
  void changed(Account& account, Json& note) {
    note["revision"] = note["revision"].get<std::int64_t>() + 1;
    account.log.push_back({++account.sequence, note["note_id"].get<std::string>()});
  }

  ScriptedResponse pull(Account& account, const RecordedRequest& request) {
    std::int64_t after = 0;
    if (const auto cursor = queryValue(request.query, "cursor")) {
      const auto dash = cursor->find('-');
      // A cursor reads "g<generation>-<sequence>". With generation 2, "g1-5" is refused as
      // expired, and so is a text without a dash.
      if (dash == std::string::npos || cursor->substr(0, dash) != "g" + std::to_string(generation)) {
        return code(410, "cursor_expired");
      }
      after = std::stoll(cursor->substr(dash + 1));
    }
    Json notes = Json::array();
    Json deleted = Json::array();
    std::map<std::string, bool> seen;
    // Starts at the cursor's own position, so a pull that finds nothing new hands the same
    // position back.
    std::int64_t last = after;
    std::size_t taken = 0;
    bool more = false;
    for (const Change& change : account.log) {
      if (change.sequence <= after) continue;
      // Reaching this test with a full page proves that another change exists. With five changes,
      // a page size of 2 and cursor "g1-2", changes 3 and 4 are taken, change 5 sets `more`, and
      // the next cursor is "g1-4".
      if (taken == pageSize) {
        more = true;
        break;
      }
      ++taken;
      last = change.sequence;
      seen[change.id] = true;
    }
    // A page counts changes, not notes: two edits of one note fill two places but yield one entry.
    // The entry shows the note's present state, so it can turn up again on a later page.
    for (const auto& [id, _] : seen) {
      const Json& note = account.notes.at(id);
      if (note.value("deleted", false)) {
        deleted.push_back(id);
      } else {
        notes.push_back(note);
      }
    }
    return ScriptedResponse::json(200,
                                  Json{{"notes", notes},
                                       {"deleted_ids", deleted},
                                       {"next_cursor", "g" + std::to_string(generation) + "-" + std::to_string(last)},
                                       {"has_more", more}}
                                      .dump());
  }

  ScriptedResponse create(Account& account, const Json& body) {
    // Each `contains` must stand before the lookup of the same member, since `[]` on a const Json
    // requires the key to exist.
    if (!body.is_object() || !body.contains("note_id") || !body["note_id"].is_string() || !body.contains("body") ||
        !body["body"].is_string() || !body.contains("capture_timezone") || !body.contains("captured_at") ||
        !body.contains("is_edit_copy") || body.value("origin_platform", "") != "windows") {
      return code(400, "invalid_note");
    }
    const std::string id = body["note_id"];
    // A deleted note still occupies its id, so creating it again is a conflict too.
    if (const auto existing = account.notes.find(id); existing != account.notes.end()) {
      return ScriptedResponse::json(409, Json{{"note", existing->second}}.dump());
    }
    Json note = freshNote(id);
    note["title"] = body.value("title", "");
    note["body"] = body["body"];
    if (body.contains("rich_document")) note["rich_document"] = body["rich_document"];
    note["created_at"] = body["captured_at"];
    note["capture_timezone"] = body["capture_timezone"];
    // Raised before the copy is stored, so that the map and the answer both hold revision 1.
    changed(account, note);
    account.notes[id] = note;
    return ScriptedResponse::json(201, note.dump());
  }

  // The note a request under "/{id}" addresses, or the answer that refuses it.
  std::variant<Json*, ScriptedResponse> current(Account& account, const std::string& id, const Json& body,
                                                bool checkRevision) {
    // The checks run from unknown to deleted to stale, so a deleted note answers 410 whatever
    // revision the body names. The pointer handed back refers into the account's map.
    const auto found = account.notes.find(id);
    if (found == account.notes.end()) return code(404, "note_not_found");
    Json& note = found->second;
    if (note.value("deleted", false)) return ScriptedResponse::json(410, Json{{"note", note}}.dump());
    // A body that is missing, unparsable or without "base_revision" counts as stale, since null
    // never equals the stored number. Callers that pass this check may treat the body as an
    // object.
    if (checkRevision && (!body.is_object() || body.value("base_revision", Json()) != note["revision"])) {
      return ScriptedResponse::json(409, Json{{"code", "revision_conflict"}, {"note", note}}.dump());
    }
    return &note;
  }

  ScriptedResponse answer(const RecordedRequest& request, const std::string& name) {
    Account& account = accounts[name];
    const std::string rest = request.path.substr(kRoot.size());
    // Parsing is told not to throw, because image uploads with binary bodies come through here as
    // well; they yield a discarded value that is no object.
    const Json body = request.body.empty() ? Json() : Json::parse(request.body, nullptr, false);
    if (rest.empty()) {
      if (request.method == "GET") return pull(account, request);
      if (request.method == "POST") return create(account, body);
      return code(405, "method_not_allowed");
    }
    // "/{id}" or "/{id}/{action}[/{digest}]"
    const std::string tail = rest.substr(1);
    const auto slash = tail.find('/');
    // The path is split before it is decoded, so an escaped slash stays within the id:
    // "a%2Fb/images" gives id "a/b" and action "images".
    const std::string id = percentDecoded(tail.substr(0, slash));
    const std::string action = slash == std::string::npos ? std::string() : tail.substr(slash + 1);
    if (id.empty()) return code(404, "note_not_found");

    if (action == "images" && request.method == "POST") {
      // Only a deleted note refuses an upload; an id not yet known is accepted, so images may
      // arrive before their note.
      if (const auto known = account.notes.find(id);
          known != account.notes.end() && known->second.value("deleted", false)) {
        return code(410, "note_deleted");
      }
      const auto bytes = uploadedImage(request.header("Content-Type").value_or(""), request.body);
      if (!bytes) return code(400, "invalid_image");
      const std::string digest = sha256Hex(*bytes);
      // Images belong to the account, not to the note in the path. Sending the same bytes twice
      // gives the same digest and keeps the first copy.
      account.images.emplace(digest, *bytes);
      return ScriptedResponse::json(200, Json{{"digest", digest}}.dump());
    }
    if (action.starts_with("images/") && request.method == "GET") {
      const auto image = account.images.find(action.substr(7));
      if (image == account.images.end()) return code(404, "image_not_found");
      return ScriptedResponse::text(200, image->second, "image/png");
    }
    if (action == "organize" && request.method == "POST") return ScriptedResponse::json(200, R"({"ok":true})");
    if (action == "addition" && request.method == "PATCH") {
      auto target = current(account, id, body, true);
      if (auto* refused = std::get_if<ScriptedResponse>(&target)) return std::move(*refused);
      Json& note = *std::get<Json*>(target);
      account.additions.push_back(request.body);
      // The reported item, with its addition, replaces the note's item of the same id.
      if (const auto item = body.find("item"); item != body.end() && item->is_object() && item->contains("item_id")) {
        // An item whose id matches none of the note's items is not appended, yet the addition is
        // recorded and the revision still rises.
        for (Json& existing : note["items"]) {
          if (existing.is_object() && existing.value("item_id", Json()) == (*item)["item_id"]) existing = *item;
        }
      }
      changed(account, note);
      return ScriptedResponse::json(200, note.dump());
    }
    if (!action.empty()) return code(404, "not_found");

    if (request.method == "PATCH") {
      auto target = current(account, id, body, true);
      if (auto* refused = std::get_if<ScriptedResponse>(&target)) return std::move(*refused);
      Json& note = *std::get<Json*>(target);
      // Fields the body leaves out keep their value, while one sent as null is stored as null.
      for (const char* field : {"title", "body", "rich_document", "items"}) {
        if (body.contains(field)) note[field] = body[field];
      }
      note["last_edited_at"] = "2024-06-01T12:00:00.000Z";
      changed(account, note);
      return ScriptedResponse::json(200, note.dump());
    }
    if (request.method == "DELETE") {
      auto target = current(account, id, body, true);
      if (auto* refused = std::get_if<ScriptedResponse>(&target)) return std::move(*refused);
      Json& note = *std::get<Json*>(target);
      // The note is only flagged, so that the next pull can list its id under "deleted_ids".
      note["deleted"] = true;
      changed(account, note);
      return ScriptedResponse::json(200, R"({"ok":true})");
    }
    return code(405, "method_not_allowed");
  }
};

StandinNotesBackend::StandinNotesBackend() : impl_(std::make_unique<Impl>()) {}
StandinNotesBackend::~StandinNotesBackend() = default;

std::optional<ScriptedResponse> StandinNotesBackend::answer(const RecordedRequest& request,
                                                            const std::string& account) {
  // The slash is part of the prefix so that a path such as "/api/v1/notesX" is left to others. The
  // routing below relies on it when it cuts off the first character.
  if (request.path != kRoot && !request.path.starts_with(std::string(kRoot) + "/")) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  return impl_->answer(request, account);
}

void StandinNotesBackend::editOnServer(const std::string& noteId, const std::string& fieldsJson,
                                       const std::string& account) {
  std::lock_guard lock(impl_->mutex);
  auto& holder = impl_->accounts[account];
  // An existing note is left as it is here; the defaults serve only a new id.
  auto [it, inserted] = holder.notes.try_emplace(noteId, Impl::freshNote(noteId));
  const Json fields = Json::parse(fieldsJson);
  // No revision is checked and any member can be set, "deleted" included, so an edit can also
  // bring a deleted note back.
  for (const auto& [key, value] : fields.items()) it->second[key] = value;
  impl_->changed(holder, it->second);
}

void StandinNotesBackend::deleteOnServer(const std::string& noteId, const std::string& account) {
  // Takes no lock itself, since `editOnServer` does and the mutex is not recursive. An unknown id
  // becomes a note that is deleted from the start.
  editOnServer(noteId, R"({"deleted":true})", account);
}

std::optional<std::string> StandinNotesBackend::note(const std::string& noteId, const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  const auto holder = impl_->accounts.find(account);
  if (holder == impl_->accounts.end()) return std::nullopt;
  const auto found = holder->second.notes.find(noteId);
  if (found == holder->second.notes.end()) return std::nullopt;
  return found->second.dump();
}

std::optional<std::string> StandinNotesBackend::image(const std::string& digest, const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  const auto holder = impl_->accounts.find(account);
  if (holder == impl_->accounts.end()) return std::nullopt;
  const auto found = holder->second.images.find(digest);
  if (found == holder->second.images.end()) return std::nullopt;
  return found->second;
}

void StandinNotesBackend::putImage(const std::string& digest, std::string bytes, const std::string& account) {
  std::lock_guard lock(impl_->mutex);
  // The digest is taken as given, not computed from the bytes, and an image already stored under
  // it is replaced.
  impl_->accounts[account].images[digest] = std::move(bytes);
}

std::vector<std::string> StandinNotesBackend::additions(const std::string& account) const {
  std::lock_guard lock(impl_->mutex);
  const auto holder = impl_->accounts.find(account);
  return holder == impl_->accounts.end() ? std::vector<std::string>{} : holder->second.additions;
}

void StandinNotesBackend::setPageSize(std::size_t changes) {
  std::lock_guard lock(impl_->mutex);
  // A page of 0 changes would report more to come without moving the cursor, and a client would
  // pull forever.
  impl_->pageSize = changes == 0 ? 1 : changes;
}

void StandinNotesBackend::expireCursors() {
  std::lock_guard lock(impl_->mutex);
  // The log stays, so a client that starts again without a cursor gets the account's changes from
  // the first one on.
  ++impl_->generation;
}

}  // namespace murmurquill::standins
