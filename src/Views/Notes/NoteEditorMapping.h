#pragma once
// The three text forms of a note and the conversions between them: the body and note document
// of the store, the content of the rich editor, and the inlines of a note card.
//
// Contract
// 1. `documentFromEditor` reads the editor (its plain text, read with UseLf, and its RTF) into a
//    body (returned through `text`) and a canonical note document ("" when there is nothing to
//    keep). Hidden characters never reach the body; recognised pictures become "[Image]".
// 2. Link targets are kept, put into the editor and shown on a card only when they begin with
//    "https://", "http://" or "mailto:" (case-sensitive); any other link is plain text there.
// 3. `applyDocument` and `renderDocument` throw the JSON library's errors for a document that is
//    not a note document; nothing done before the error is undone.
// 4. UI thread only: all of them touch the editor's document or a text block.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ViewModels/RootWindow/Main/Notes/NotesPageModel.h"

namespace murmurquill::platform::winui {
class TextBlock;
class TextDocument;
class TextRange;
}  // namespace murmurquill::platform::winui

namespace murmurquill::notes {

inline constexpr std::u16string_view kImagePlaceholder = u"[Image]";
inline constexpr std::u16string_view kImageReferencePrefix = u"mq-note-image:";

// A picture the page is still placing: the editor range over its "[Image]" and its digest.
struct PendingImage {
  std::shared_ptr<platform::winui::TextRange> range;
  std::string digest;
};

bool isAllowedLinkTarget(std::u16string_view target) noexcept;

std::string documentFromEditor(platform::winui::TextDocument& editor, std::u16string& text, std::u16string_view rtf,
                               const std::vector<PendingImage>& pending);
void applyDocument(platform::winui::TextDocument& editor, const std::string& document);
void renderDocument(platform::winui::TextBlock& block, const PageNote& note);
// The editor positions of the visible characters followed by the text length; empty when the
// editor holds no hidden text.
std::vector<std::uint32_t> visiblePositions(platform::winui::TextDocument& editor, const std::u16string& text);
// The editor range [start, end) of the visible span [start, end).
std::pair<std::int32_t, std::int32_t> visibleSpanRange(const std::vector<std::uint32_t>& positions, std::int64_t start,
                                                       std::int64_t end);

}  // namespace murmurquill::notes
