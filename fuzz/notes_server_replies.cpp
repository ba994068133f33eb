// The notes API's answers: a pull page's notes and their documents read into notes, compared
// with local documents, and used as the base of an update, as the synchronisation does with
// whatever the server sends.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "Services/Notes/NoteDocument.h"
#include "Services/Notes/NotesProtocol.h"

namespace {

using murmurquill::notes::StoredNote;

void readNote(const nlohmann::json& resource) {
  StoredNote note = murmurquill::notes::noteFromJson(resource);
  (void)murmurquill::notes::sameDocument(note.document, "");
  (void)murmurquill::notes::sameDocument(note.document, R"({"formatting":[],"images":[],"version":1})");
  note.op = "0123456789abcdef0123456789abcdef";
  note.title += u"!";
  (void)murmurquill::notes::updateBody(note);
  (void)murmurquill::notes::deleteBody(note);
  (void)murmurquill::notes::notePath(note.id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json answer = nlohmann::json::parse(text, nullptr, false);
  if (answer.is_discarded()) return 0;
  try {
    readNote(answer);
  } catch (const std::exception&) {
  }
  if (answer.is_object() && answer.contains("notes") && answer["notes"].is_array()) {
    for (const auto& resource : answer["notes"]) {
      try {
        readNote(resource);
      } catch (const std::exception&) {
      }
    }
  }
  if (answer.is_object() && answer.contains("next_cursor") && answer["next_cursor"].is_string()) {
    (void)murmurquill::notes::pullPath(answer["next_cursor"].get<std::string>());
  }
  try {
    (void)murmurquill::notes::normalizedDocument(text);
  } catch (const std::exception&) {
  }
  return 0;
}
