/*
 * Parses note documents to compare them and to hold them to their limits. Two documents are
 * compared through a normalized form in which entries without effect are gone. The limit check
 * looks at the counts and link lengths first and asks the caller for picture sizes last. Nothing
 * is kept between calls except constant empty arrays.
 */
#include "Services/Notes/NoteDocument.h"

#include <nlohmann/json.hpp>

#include <set>

namespace murmurquill::notes {

using Json = nlohmann::json;

namespace {

// The result refers into `document` or to the static array, so it must not outlive `document`.
const Json& memberOrEmptyArray(const Json& document, const char* key) {
  static const Json empty = Json::array();
  const auto it = document.find(key);
  return it == document.end() || it->is_null() ? empty : *it;
}

// Counts every byte that is not a continuation byte (0x80 to 0xBF): the two bytes C3 A9 count as
// one.
std::size_t codePointsOfUtf8(const std::string& text) {
  std::size_t count = 0;
  for (const unsigned char c : text) {
    if (c < 0x80 || c > 0xBF) ++count;
  }
  return count;
}

}  // namespace

bool noteDocumentWithinLimits(const std::string& document,
                              const std::function<std::uint64_t(const std::string& digest)>& imageBytes) {
  if (document.empty()) return true;
  const Json value = Json::parse(document);
  static const Json none = Json::array();
  const auto member = [&](const char* key) -> const Json& {
    const auto it = value.find(key);
    return it == value.end() ? none : *it;
  };
  const Json& runs = member("formatting");
  const Json& anchors = member("images");
  if (runs.size() > kMaxFormattingRuns) return false;
  if (anchors.size() > kMaxImageAnchors) return false;
  if (runs.is_array()) {
    for (const Json& run : runs) {
      if (!run.is_object()) continue;
      const auto link = run.find("link");
      if (link == run.end() || !link->is_string()) continue;
      const auto& text = link->get_ref<const std::string&>();
      // Bytes are never fewer than code points, so the count runs only for long texts. A link of
      // 1500 two-byte letters has 3000 bytes and still passes.
      if (text.size() > kMaxLinkCodePoints && codePointsOfUtf8(text) > kMaxLinkCodePoints) return false;
    }
  }
  std::set<std::string> seen;
  std::uint64_t total = 0;
  if (anchors.is_array()) {
    for (const Json& anchor : anchors) {
      const std::string digest = anchor.at("digest").get<std::string>();
      // A picture used twice adds its bytes once.
      if (!seen.insert(digest).second) continue;
      total += imageBytes(digest);
    }
  }
  return total <= kMaxImageBytes;
}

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
      // `get<bool>` throws for a value that is no boolean. A run left without attributes stays in
      // the array.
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
  // Identical texts are equal without parsing, so malformed JSON does not throw here when both
  // sides match.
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
