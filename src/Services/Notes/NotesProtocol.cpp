/*
 * Translates between stored notes and the JSON, paths and multipart data of the notes API, without
 * sending anything. `noteFromJson` keeps the whole resource beside the fields it reads; the update
 * and delete bodies later take the base revision from that copy. An update is the difference
 * between the note and its server copy.
 */
#include "Services/Notes/NotesProtocol.h"

#include <nlohmann/json.hpp>

#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Notes/NoteDocument.h"
#include "platform/core/Utf.h"

namespace murmurquill::notes {

using Json = nlohmann::json;

std::string newIdentifier() { return formatUuid(randomUuid()); }

std::string compactJson(const Json& value) { return value.dump(); }

// `at` throws for a missing key and the typed getters throw for a wrong type, so no half-filled
// note is returned. `op` stays empty, which marks the note as in step with the server.
StoredNote noteFromJson(const Json& resource) {
  StoredNote note;
  note.id = resource.at("note_id").get<std::string>();
  note.title = platform::utf8ToUtf16OrThrow(resource.at("title").get_ref<const std::string&>());
  note.body = platform::utf8ToUtf16OrThrow(resource.at("body").get_ref<const std::string&>());
  // A missing and a null document both leave the text empty, which means a plain note.
  if (const auto document = resource.find("rich_document"); document != resource.end() && !document->is_null()) {
    if (!document->is_object()) throw Json::type_error::create(302, "rich_document must be an object", &*document);
    note.document = compactJson(*document);
  }
  note.server = compactJson(resource);
  note.created = resource.at("created_at").get<std::string>();
  const Json& edited = resource.at("last_edited_at");
  if (!edited.is_null()) note.edited = edited.get<std::string>();
  note.tz = resource.at("capture_timezone").get<std::string>();
  return note;
}

std::string percentEncoded(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    // Without the cast a byte above 0x7F could be negative and index outside `hex`. The bytes C3
    // A9 become %C3%A9.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

std::string notePath(std::string_view noteId) { return "/" + percentEncoded(noteId); }

std::string pullPath(std::string_view cursor) {
  if (cursor.empty()) return {};
  return "?cursor=" + percentEncoded(cursor);
}

std::string createBody(const StoredNote& creation) {
  Json body{{"body", platform::utf16ToUtf8OrThrow(creation.body)},
            {"capture_timezone", creation.tz},
            {"captured_at", creation.created},
            {"is_edit_copy", creation.copy},
            {"note_id", creation.id},
            {"origin_platform", "windows"}};
  if (!creation.document.empty()) body["rich_document"] = Json::parse(creation.document);
  if (!creation.title.empty()) body["title"] = platform::utf16ToUtf8OrThrow(creation.title);
  return compactJson(body);
}

std::optional<std::string> updateBody(const StoredNote& note) {
  const Json server = Json::parse(note.server);
  const StoredNote base = noteFromJson(server);
  Json body{{"base_revision", server.at("revision")}, {"operation_id", note.op}};
  if (note.title != base.title) body["title"] = platform::utf16ToUtf8OrThrow(note.title);
  if (note.body != base.body) body["body"] = platform::utf16ToUtf8OrThrow(note.body);
  if (!sameDocument(note.document, base.document)) {
    // An emptied document is sent as null, because leaving the key out would read as unchanged.
    body["rich_document"] = note.document.empty() ? Json(nullptr) : Json::parse(note.document);
  }
  // The two keys set at the start are always there, so a size of 2 means that nothing differs.
  if (body.size() == 2) return std::nullopt;
  return compactJson(body);
}

std::string deleteBody(const StoredNote& note) {
  // A note without a server copy has no revision to read and uses 1.
  const Json revision = note.server.empty() ? Json(1) : Json::parse(note.server).at("revision");
  return compactJson(Json{{"base_revision", revision}, {"operation_id", note.op}});
}

std::string_view imagePartType(std::string_view bytes) noexcept {
  return bytes.starts_with("\x89PNG") ? "image/png" : "image/jpeg";
}

// `boundary` must not occur in `bytes`, since a reader would end the part there. The 200 octets
// reserved beyond the picture only spare reallocations; the string still grows when needed.
std::string multipartBody(std::string_view boundary, std::string_view bytes) {
  std::string body;
  body.reserve(bytes.size() + 200);
  body.append("--").append(boundary).append("\r\n");
  body.append("Content-Disposition: form-data; name=\"image\"; filename=\"original\"\r\n");
  body.append("Content-Type: ").append(imagePartType(bytes)).append("\r\n\r\n");
  body.append(bytes);
  body.append("\r\n--").append(boundary).append("--\r\n");
  return body;
}

std::string organizeBody(const std::string& attemptId, const Json& revision) {
  return compactJson(Json{{"attempt_id", attemptId}, {"base_revision", revision}});
}

}  // namespace murmurquill::notes
