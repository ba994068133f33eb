/*
 * Converts a note between a rich text editor, a stored form made of plain body text plus a JSON
 * document, and a read-only text block. documentFromEditor rewrites the editor's text into the
 * body and returns the JSON; applyDocument puts the JSON's formatting back on an editor, and
 * renderDocument builds inlines from body and JSON. JSON positions count UTF-16 units of the body,
 * not editor positions, and the two differ wherever the editor holds hidden text or an image
 * object. An empty document means plain text throughout.
 */
#include "Views/Notes/NoteEditorMapping.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "platform/core/Utf.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/RichText.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Values.h"

namespace murmurquill::notes {

namespace winui = platform::winui;
using Json = nlohmann::json;

namespace {

constexpr std::u16string_view kDescriptionMarker = u"{\\sn wzDescription}{\\sv mq-note-image:";
constexpr std::u16string_view kMonospaceFont = u"Consolas";

// A synced document may hold any number where a position belongs, and converting one that does not
// fit the target type is undefined: it is brought into the 64-bit range first (a fraction dropped,
// as the readers always did). Anything but a number throws as the reader's other type checks do.
std::int64_t documentNumber(const Json& value) {
  // The unsigned test must come first, because is_number_integer is also true for unsigned values
  // and the signed read would then turn a value above the signed maximum negative.
  if (value.is_number_unsigned()) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    // Every double inside (-2^63, 2^63) converts; 9e18 keeps a margin below the limit.
    constexpr double limit = 9e18;
    return static_cast<std::int64_t>(std::clamp(value.get<double>(), -limit, limit));
  }
  return value.get<std::int64_t>();
}

// Narrows a document number to the editor's 32-bit positions by clamping, so 5000000000 becomes
// 2147483647 instead of wrapping to an unrelated place in the text.
std::int32_t editorPosition(const Json& value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(documentNumber(value), INT32_MIN, INT32_MAX));
}

// Accepts exactly 64 lowercase hexadecimal digits; uppercase digits are refused, so a digest has
// one spelling.
bool isDigestText(std::u16string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

// Keeps only the low byte of each unit, so the caller must have checked that the text is ASCII;
// documentFromEditor does so with isDigestText.
std::string narrowAscii(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) out += static_cast<char>(c);
  return out;
}

// The UTF-8 twin of isAllowedLinkTarget, used when saving. The two lists must change together, or
// a link could be saved that loading then drops.
bool allowedUtf8Target(std::string_view target) noexcept {
  return target.starts_with("https://") || target.starts_with("http://") || target.starts_with("mailto:");
}

// The bounds are tested before substr, which throws when the offset lies past the end of the
// string.
bool placeholderAt(const std::u16string& output, std::int64_t offset) {
  return offset >= 0 && static_cast<std::size_t>(offset) + kImagePlaceholder.size() <= output.size() &&
         std::u16string_view(output).substr(static_cast<std::size_t>(offset), kImagePlaceholder.size()) ==
             kImagePlaceholder;
}

// A target that a card can open: an allowed scheme and nothing a URI cannot hold unescaped.
bool formsUri(std::u16string_view target) {
  if (!isAllowedLinkTarget(target)) return false;
  return std::none_of(target.begin(), target.end(), [](char16_t c) { return c <= 0x20 || c == 0x7f; });
}

// The end of the character-format run that starts at `start`, cut to the text length.
std::int32_t formatRunEnd(winui::TextDocument& editor, std::int32_t start, std::int32_t length) {
  auto range = editor.getRange(start, start + 1);
  range->expand(winui::TextRangeUnit::CharacterFormat);
  const auto end = range->endPosition();
  // The result is capped at the text length, since the editor's run can reach past it, and is
  // otherwise at least start + 1. With start below length, the loops that step by this value
  // therefore move forward each time and end.
  return length < end ? length : std::max(end, start + 1);
}

}  // namespace

bool isAllowedLinkTarget(std::u16string_view target) noexcept {
  return target.starts_with(u"https://") || target.starts_with(u"http://") || target.starts_with(u"mailto:");
}

// Lists the editor positions of the visible characters, followed by the text length as an end
// mark. For five characters with the third hidden the result is 0, 1, 3, 4, 5. An empty list means
// that nothing is hidden; text that is hidden entirely still yields the end mark, so the two cases
// stay distinct.
std::vector<std::uint32_t> visiblePositions(winui::TextDocument& editor, const std::u16string& text) {
  const auto visible = editor.getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden);
  std::vector<std::uint32_t> positions;
  if (visible == text) return positions;
  const auto n = static_cast<std::int32_t>(text.size());
  constexpr auto options = winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden;
  for (std::int32_t i = 0; i < n;) {
    const auto r = formatRunEnd(editor, i, n);
    const auto runText = editor.getRange(i, r)->getText(options);
    // A run whose visible text is as long as the run itself has nothing hidden, so its positions
    // are added without asking the editor about each character. Only a partly visible run needs
    // the slower check below.
    if (static_cast<std::int32_t>(runText.size()) == r - i) {
      for (auto k = i; k < r; ++k) positions.push_back(static_cast<std::uint32_t>(k));
    } else if (!runText.empty()) {
      for (auto k = i; k < r; ++k) {
        if (!editor.getRange(k, k + 1)->getText(options).empty()) positions.push_back(static_cast<std::uint32_t>(k));
      }
    }
    i = r;
  }
  positions.push_back(static_cast<std::uint32_t>(n));
  return positions;
}

// Turns a span counted in visible characters into an editor range, using the list from
// visiblePositions. Out-of-range ends are clamped to the list, and an end before the start
// collapses to the start.
std::pair<std::int32_t, std::int32_t> visibleSpanRange(const std::vector<std::uint32_t>& positions, std::int64_t start,
                                                       std::int64_t end) {
  if (positions.empty()) return {static_cast<std::int32_t>(start), static_cast<std::int32_t>(end)};
  const auto last = static_cast<std::int64_t>(positions.size()) - 1;
  const auto i = std::clamp<std::int64_t>(start, 0, last);
  const auto j = std::clamp<std::int64_t>(end, i, last);
  const auto from = static_cast<std::int32_t>(positions[static_cast<std::size_t>(i)]);
  if (i == j) return {from, from};
  // The end is one past the last visible character, not the position of the next one, so hidden
  // text after the span stays out. With positions 0, 1, 3, 4, 5 the span 0 to 2 gives 0 to 2,
  // while 1 to 3 gives 1 to 4 and takes in the hidden position 2.
  return {from, static_cast<std::int32_t>(positions[static_cast<std::size_t>(j - 1)] + 1)};
}

// On entry text holds the editor's text, and on return the body that the JSON positions refer to,
// so the caller must store the two together. Images are gathered from embedded objects, then
// pending ranges, then links; emplace keeps the first digest found for an offset.
std::string documentFromEditor(winui::TextDocument& editor, std::u16string& text, std::u16string_view rtf,
                               const std::vector<PendingImage>& pending) {
  const auto n = static_cast<std::int32_t>(text.size());
  // Maps each editor position to its offset in the output. The extra entry lets a range end
  // exactly at the text length.
  std::vector<std::int64_t> map(static_cast<std::size_t>(n) + 1, 0);
  std::u16string output;
  std::map<std::int64_t, std::string> images;
  Json runs = Json::array();

  const bool describesImages = rtf.find(kDescriptionMarker) != std::u16string_view::npos;
  const auto visible = visiblePositions(editor, text);
  std::size_t nextVisible = 0;

  for (std::int32_t i = 0; i < n; ++i) {
    // Recorded before the hidden test, so a hidden character gets an offset but adds no width; a
    // run of only hidden characters then has equal ends and is dropped later.
    map[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(output.size());
    if (!visible.empty()) {
      if (nextVisible >= visible.size() || visible[nextVisible] != static_cast<std::uint32_t>(i)) continue;
      ++nextVisible;
    }
    const char16_t ch = text[static_cast<std::size_t>(i)];
    // A space is examined as a possible image only when the RTF holds an image description, which
    // spares ordinary notes an editor query for each space.
    if (ch == winui::kObjectReplacementCharacter || (ch == u' ' && describesImages)) {
      auto at = editor.getRange(i, i + 1);
      std::u16string digest;
      bool found = false;
      const auto objectText = at->getText(winui::TextGetOptions::UseObjectText);
      if (objectText.starts_with(kImageReferencePrefix)) {
        digest = objectText.substr(kImageReferencePrefix.size());
        found = true;
      } else if (describesImages) {
        const auto pieceRtf = at->getText(winui::TextGetOptions::FormatRtf);
        const auto marker = pieceRtf.find(kDescriptionMarker);
        if (marker != std::u16string::npos) {
          const auto from = marker + kDescriptionMarker.size();
          const auto close = pieceRtf.find(u'}', from);
          digest = pieceRtf.substr(from, close == std::u16string::npos ? std::u16string::npos : close - from);
          found = true;
        }
      }
      // Without a valid digest the character falls through and is kept as ordinary text, so a
      // plain space or a foreign object is not lost.
      if (found && isDigestText(digest)) {
        images.emplace(static_cast<std::int64_t>(output.size()), narrowAscii(digest));
        output += kImagePlaceholder;
        continue;
      }
    }
    output += ch;
  }
  map[static_cast<std::size_t>(n)] = static_cast<std::int64_t>(output.size());

  for (const auto& image : pending) {
    if (!image.range) continue;
    const auto a = image.range->startPosition();
    const auto b = image.range->endPosition();
    // The user may have edited around the image since its range was made, so an empty or
    // out-of-bounds range is skipped; the check also keeps the map lookups below in bounds.
    if (!(0 <= a && a < b && b <= n)) continue;
    if (map[static_cast<std::size_t>(b)] - map[static_cast<std::size_t>(a)] != 7) continue;
    if (image.range->getText(winui::TextGetOptions::NoHidden) != kImagePlaceholder) continue;
    if (!placeholderAt(output, map[static_cast<std::size_t>(a)])) continue;
    images.emplace(map[static_cast<std::size_t>(a)], image.digest);
  }

  for (std::int32_t s = 0; s < n;) {
    auto r = formatRunEnd(editor, s, n);
    const auto lineFeed = text.find(u'\n', static_cast<std::size_t>(s));
    // A character run can span several paragraphs, but the style is read per paragraph, so the
    // piece is cut just after the first line feed. A run from 0 to 10 with a line feed at 3
    // becomes 0 to 4 and 4 to 10.
    if (lineFeed != std::u16string::npos && static_cast<std::int32_t>(lineFeed) + 1 < r) {
      r = static_cast<std::int32_t>(lineFeed) + 1;
    }
    const auto from = map[static_cast<std::size_t>(s)];
    const auto to = map[static_cast<std::size_t>(r)];
    if (to != from) {
      auto range = editor.getRange(s, r);
      const auto character = range->characterFormat();
      const auto paragraph = range->paragraphFormat()->style();
      Json run = Json::object();
      if (character->bold() == winui::FormatEffect::On) run["bold"] = true;
      if (character->italic() == winui::FormatEffect::On) run["italic"] = true;
      if (paragraph == winui::ParagraphStyle::Heading1) {
        run["paragraphStyle"] = "heading";
      } else if (paragraph == winui::ParagraphStyle::Heading2) {
        run["paragraphStyle"] = "subheading";
      } else if (character->name() == kMonospaceFont) {
        run["paragraphStyle"] = "monospaced";
      }
      const auto underline = character->underline();
      if (underline != winui::UnderlineType::None && underline != winui::UnderlineType::Undefined)
        run["underline"] = true;
      if (auto link = platform::utf16ToUtf8(range->link())) {
        // The editor's link carries the quotation marks that applyDocument puts round it; the
        // document stores the bare target.
        if (link->size() > 2 && link->front() == '"' && link->back() == '"') *link = link->substr(1, link->size() - 2);
        // 78 is the 14 characters of the prefix plus a 64-character digest. Such a link becomes an
        // image anchor and, lacking an allowed scheme, is not written as a link.
        if (link->size() == 78 && link->starts_with("mq-note-image:") && placeholderAt(output, from)) {
          images.emplace(from, link->substr(14));
        }
        if (allowedUtf8Target(*link)) run["link"] = *link;
      }
      // The position is added only after this test, so a piece with no formatting stays empty and
      // leaves no entry.
      if (!run.empty()) {
        run["start"] = from;
        run["length"] = to - from;
        runs.push_back(std::move(run));
      }
    }
    s = r;
  }

  // Must come after the loops above, which still index the editor's text.
  text = std::move(output);
  if (runs.empty() && images.empty()) return {};
  Json anchors = Json::array();
  for (const auto& [start, digest] : images) anchors.push_back(Json{{"digest", digest}, {"start", start}});
  const Json document{{"formatting", std::move(runs)}, {"images", std::move(anchors)}, {"version", 1}};
  // Strict handling makes dump throw on invalid UTF-8 rather than store altered text.
  return document.dump(-1, ' ', false, Json::error_handler_t::strict);
}

// Expects the editor to hold the body already, as positions are used unchanged. Formatting is only
// switched on, never cleared, and the images list is not read here.
void applyDocument(winui::TextDocument& editor, const std::string& document) {
  if (document.empty()) return;
  const Json value = Json::parse(document);
  struct PendingLink {
    std::int32_t start;
    std::int32_t end;
    std::u16string target;
  };
  std::vector<PendingLink> links;
  for (const Json& run : value.at("formatting")) {
    const auto start = editorPosition(run.at("start"));
    const auto length = editorPosition(run.at("length"));
    // A synced document may hold any numbers: the end is computed wide and clamped by the editor.
    const auto end = std::clamp<std::int64_t>(std::int64_t{start} + length, INT32_MIN, INT32_MAX);
    auto range = editor.getRange(start, static_cast<std::int32_t>(end));
    if (const auto style = run.find("paragraphStyle"); style != run.end() && style->is_string()) {
      const auto& name = style->get_ref<const std::string&>();
      if (name == "heading") range->paragraphFormat()->setStyle(winui::ParagraphStyle::Heading1);
      if (name == "subheading") range->paragraphFormat()->setStyle(winui::ParagraphStyle::Heading2);
      if (name == "monospaced") range->characterFormat()->setName(std::u16string(kMonospaceFont));
    }
    const auto flag = [&run](const char* key) {
      const auto it = run.find(key);
      return it != run.end() && it->get<bool>();
    };
    if (flag("bold")) range->characterFormat()->setBold(winui::FormatEffect::On);
    if (flag("italic")) range->characterFormat()->setItalic(winui::FormatEffect::On);
    if (flag("underline")) range->characterFormat()->setUnderline(winui::UnderlineType::Single);
    if (const auto link = run.find("link"); link != run.end() && link->is_string()) {
      // A synced note may carry any target; only the schemes a note can hold become links.
      auto target = platform::utf8ToUtf16(link->get_ref<const std::string&>());
      // The range's own positions are used because the editor may have cut it to the text; a range
      // left empty gets no link.
      if (target && isAllowedLinkTarget(*target) && range->startPosition() < range->endPosition()) {
        links.push_back({range->startPosition(), range->endPosition(), std::move(*target)});
      }
    }
  }
  // Setting a link adds hidden text to the editor and shifts everything after it. Links are
  // therefore collected first and set from the last to the first: with links at 5 and 20, setting
  // 20 first leaves the range at 5 valid.
  std::stable_sort(links.begin(), links.end(),
                   [](const PendingLink& a, const PendingLink& b) { return a.start > b.start; });
  for (const auto& link : links) editor.getRange(link.start, link.end)->setLink(u"\"" + link.target + u"\"");
}

void renderDocument(winui::TextBlock& block, const PageNote& note) {
  if (note.document.empty()) {
    block.setText(note.body);
    return;
  }
  // Parsing comes before the inlines are cleared, so malformed JSON throws with the block's
  // content still in place.
  const Json value = Json::parse(note.document);
  const auto& body = note.body;
  const std::uint64_t size = body.size();
  // The first body position not yet shown. With a body of 20 and one run at 5 of length 4, the
  // block gets 0 to 5 plain, 5 to 9 formatted, and 9 to 20 plain.
  std::uint64_t cursor = 0;
  auto& inlines = block.inlines();
  inlines.clear();
  const auto plainRun = [&](std::uint64_t from, std::uint64_t count) {
    auto run =
        std::make_shared<winui::Run>(body.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(count)));
    return run;
  };
  for (const Json& run : value.at("formatting")) {
    const std::int64_t signedStart = documentNumber(run.at("start"));
    const std::int64_t signedLength = documentNumber(run.at("length"));
    // Checked before the unsigned conversion, which would turn a negative number into a huge
    // position.
    if (signedStart < 0 || signedLength < 0) continue;
    const auto start = static_cast<std::uint64_t>(signedStart);
    const auto length = static_cast<std::uint64_t>(signedLength);
    const bool bold = run.contains("bold") && run.at("bold").get<bool>();
    const bool italic = run.contains("italic") && run.at("italic").get<bool>();
    const bool underline = run.contains("underline") && run.at("underline").get<bool>();
    // Runs must come in ascending order without overlap; others are skipped, and their text still
    // appears through the plain pieces. Comparing with size - start avoids an overflowing sum: in
    // a body of 10, start 4 with length 7 fails because 7 exceeds 6.
    if (start < cursor || start > size || length > size - start) continue;
    if (cursor < start) inlines.append(plainRun(cursor, start - cursor));
    auto text = plainRun(start, length);
    if (bold) text->setFontWeight(winui::FontWeights::Bold);
    if (const auto style = run.find("paragraphStyle"); style != run.end() && style->is_string()) {
      const auto& name = style->get_ref<const std::string&>();
      if (name == "monospaced") text->setFontFamily(std::u16string(kMonospaceFont));
      if (name == "heading" || name == "subheading") {
        text->setFontSize(name == "heading" ? 18.0 : 15.0);
        // Set after the bold weight above, so a heading is semi-bold even when its run is also
        // marked bold.
        text->setFontWeight(winui::FontWeights::SemiBold);
      }
    }
    if (italic) text->setFontStyle(winui::FontStyle::Italic);
    if (underline) text->setTextDecorations(winui::TextDecorations::Underline);
    std::optional<std::u16string> target;
    if (const auto link = run.find("link"); link != run.end() && link->is_string()) {
      target = platform::utf8ToUtf16(link->get_ref<const std::string&>());
    }
    if (target && isAllowedLinkTarget(*target)) {
      auto hyperlink = std::make_shared<winui::Hyperlink>();
      // A target with an allowed scheme but a space or control character still gets a hyperlink
      // element, only without an address to open.
      if (formsUri(*target)) hyperlink->setNavigateUri(*target);
      hyperlink->inlines().append(text);
      inlines.append(hyperlink);
    } else {
      inlines.append(text);
    }
    cursor = start + length;
  }
  if (cursor < size) inlines.append(plainRun(cursor, size - cursor));
  block.inlinesChanged();
}

}  // namespace murmurquill::notes
