#pragma once
// The note document: the JSON beside a note's plain body that carries its formats, links and
// picture anchors, with positions in UTF-16 units of the body.
//
// Contract
// 1. `normalizedDocument` gives the comparison form: null for the empty text and for a document
//    without runs and anchors; false "bold"/"italic"/"underline" and null "link"/"paragraphStyle"
//    dropped. A missing "formatting" or "images" counts as empty (documents from the backend may
//    leave them out). Malformed JSON and wrongly typed attributes throw the JSON library's errors.
// 2. `sameDocument` is byte equality or equal comparison forms.
// 3. `isImageDigest` accepts exactly 64 lower-case hexadecimal digits, the only form a digest
//    takes in a URL or a store key.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace murmurquill::notes {

nlohmann::json normalizedDocument(const std::string& document);
bool sameDocument(const std::string& a, const std::string& b);
bool isImageDigest(std::string_view text) noexcept;

// Whether a document stays within what a note may hold: formatting runs, picture anchors, link
// lengths and the pictures' bytes, each distinct picture counted once at the size `imageBytes`
// gives (0 for one that is not stored). Malformed JSON throws the JSON library's errors.
bool noteDocumentWithinLimits(const std::string& document,
                              const std::function<std::uint64_t(const std::string& digest)>& imageBytes);

inline constexpr std::size_t kMaxFormattingRuns = 500;
inline constexpr std::size_t kMaxImageAnchors = 20;
inline constexpr std::size_t kMaxLinkCodePoints = 2048;
inline constexpr std::uint64_t kMaxImageBytes = 50331648;

}  // namespace murmurquill::notes
