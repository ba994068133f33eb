#include "Services/Notes/NoteDocument.h"

#include <nlohmann/json.hpp>

namespace murmurquill::notes {

using Json = nlohmann::json;

namespace {

const Json& memberOrEmptyArray(const Json& document, const char* key) {
  static const Json empty = Json::array();
  const auto it = document.find(key);
  return it == document.end() || it->is_null() ? empty : *it;
}

}  // namespace

Json normalizedDocument(const std::string& document) {
  if (document.empty()) return nullptr;
  Json value = Json::parse(document, nullptr, true, false);
  if (!value.is_object()) throw Json::type_error::create(302, "note document must be an object", &value);
  if (!value.contains("formatting")) value["formatting"] = Json::array();
  if (!value.contains("images")) value["images"] = Json::array();
  Json& runs = value["formatting"];
  for (Json& run : runs) {
    if (!run.is_object()) throw Json::type_error::create(302, "formatting run must be an object", &run);
    for (const char* flag : {"bold", "italic", "underline"}) {
      const auto it = run.find(flag);
      if (it == run.end()) continue;
      if (!it->get<bool>()) run.erase(it);
    }
    for (const char* key : {"link", "paragraphStyle"}) {
      const auto it = run.find(key);
      if (it != run.end() && it->is_null()) run.erase(it);
    }
  }
  if (runs.empty() && memberOrEmptyArray(value, "images").empty()) return nullptr;
  return value;
}

bool sameDocument(const std::string& a, const std::string& b) {
  if (a == b) return true;
  return normalizedDocument(a) == normalizedDocument(b);
}

bool isImageDigest(std::string_view text) noexcept {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace murmurquill::notes
