#pragma once
// The requests and answers of the backend's notes API under "/v1/notes", built and read apart
// from sending them.
//
// Contract
// 1. Bodies are compact JSON with keys in ascending order and non-ASCII text as raw UTF-8.
// 2. Server data that goes into a URL is made harmless first: note ids and cursors are
//    percent-encoded (every byte but the unreserved ones), and only a 64-digit lower-case
//    hexadecimal text is used as an image digest.
// 3. `noteFromJson` reads a note resource strictly: missing keys, wrong types and texts that are
//    not UTF-8 throw; a note is never made from an unreadable answer.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "Services/Notes/NoteRecords.h"

namespace murmurquill::notes {

// 36 lower-case hexadecimal characters in 8-4-4-4-12 groups; a failing random source throws.
std::string newIdentifier();

std::string compactJson(const nlohmann::json& value);

StoredNote noteFromJson(const nlohmann::json& resource);

// "/" + the id, percent-encoded.
std::string notePath(std::string_view noteId);
// The pull's path: empty, or "?cursor=" + the percent-encoded cursor.
std::string pullPath(std::string_view cursor);
std::string percentEncoded(std::string_view text);

std::string createBody(const StoredNote& creation);
// Nothing when the note equals its server copy in title, body and document.
std::optional<std::string> updateBody(const StoredNote& note);
std::string deleteBody(const StoredNote& note);

// "image/png" for bytes that begin with the PNG signature's first four bytes, else "image/jpeg".
std::string_view imagePartType(std::string_view bytes) noexcept;
std::string multipartBody(std::string_view boundary, std::string_view bytes);

std::string organizeBody(const std::string& attemptId, const nlohmann::json& revision);

}  // namespace murmurquill::notes
