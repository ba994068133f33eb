/*
 * Checks the conversions between a note's body and document, the rich editor and the inlines of a
 * card. Tests build an editor, style it through ranges and call `readOut`, which hands the plain
 * text and the RTF to `documentFromEditor`; others run `applyDocument` on an editor or
 * `renderDocument` on a text block and inspect the outcome. Where a document is compared as a
 * string, the JSON library's sorted keys are part of the expected value. Editor ranges count
 * hidden link text too, while positions in a document count characters of the visible body.
 */
#include "Views/Notes/NoteEditorMapping.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/winui/Hyperlink.h"
#include "platform/winui/RichText.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Values.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::notes {
namespace {

namespace winui = platform::winui;
using winui::TextGetOptions;

// Both have the accepted form, 64 lower-case hex digits, and they differ in every place, so a
// mixed-up digest shows in a comparison.
const std::string kDigestA(64, 'a');
const std::string kDigestB = std::string(63, '0') + "f";

// Widens one byte to one UTF-16 unit, which is right for ASCII only; longer UTF-8 sequences would
// come out as several wrong units.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::shared_ptr<winui::TextDocument> editorWith(std::u16string_view text) {
  auto editor = winui::TextDocument::create();
  editor->setText(winui::TextSetOptions::None, text);
  return editor;
}

// Reads the editor out the way the page does.
std::pair<std::u16string, std::string> readOut(winui::TextDocument& editor,
                                               const std::vector<PendingImage>& pending = {}) {
  // `documentFromEditor` rewrites `text` from the raw editor text to the visible body, so the
  // result pair has to be built after that call. Text and RTF must also come from the same state
  // of the editor, with no edit in between.
  auto text = editor.getText(TextGetOptions::UseLf);
  const auto rtf = editor.getText(TextGetOptions::FormatRtf);
  auto document = documentFromEditor(editor, text, rtf, pending);
  return {text, document};
}

// The empty range makes this an insertion that replaces nothing. A picture takes one editor
// position, although it becomes the seven characters of "[Image]" in the body.
void insertPicture(winui::TextDocument& editor, std::int32_t at, const std::u16string& alternateText) {
  editor.getRange(at, at)->insertImage(16, 16, "png", alternateText);
}

// The worked example: a heading "Agenda", a bold "Today", a space and one picture.
std::shared_ptr<winui::TextDocument> agendaEditor() {
  // The text has 13 characters: seven with the line feed, five for "Today" and a space. Position
  // 13 is therefore its end, where the picture goes. The heading range includes the line feed,
  // which is why its run has length 7 and not 6.
  auto editor = editorWith(u"Agenda\nToday ");
  editor->getRange(0, 7)->paragraphFormat()->setStyle(winui::ParagraphStyle::Heading1);
  editor->getRange(7, 12)->characterFormat()->setBold(winui::FormatEffect::On);
  insertPicture(*editor, 13, u"mq-note-image:" + wide(kDigestA));
  return editor;
}

// The keys stand in alphabetical order, because the JSON library sorts them when it writes an
// object and the tests compare text, not parsed values.
const std::string kAgendaDocument =
    R"({"formatting":[{"length":7,"paragraphStyle":"heading","start":0},{"bold":true,"length":5,"start":7}],)"
    R"("images":[{"digest":")" +
    std::string(64, 'a') + R"(","start":13}],"version":1})";

TEST(NoteEditorMappingTest, TheAgendaNoteMapsToItsBodyRunsAndAnchorAndBack) {
  auto editor = agendaEditor();
  const auto [body, document] = readOut(*editor);
  EXPECT_EQ(body, u"Agenda\nToday [Image]");
  // 13 characters of text plus 7 for the placeholder.
  EXPECT_EQ(body.size(), 20U);
  EXPECT_EQ(document, kAgendaDocument);

  // Back into an editor loaded with the body: the picture is pending on its placeholder.
  auto loaded = editorWith(body);
  applyDocument(*loaded, document);
  // The loaded editor holds "[Image]" as ordinary text from 13 to 20. Only this pending entry ties
  // that span to a digest, so the document gets its anchor back even though no picture object is
  // there yet.
  const std::vector<PendingImage> pending{{loaded->getRange(13, 20), kDigestA}};
  const auto [again, againDocument] = readOut(*loaded, pending);
  EXPECT_EQ(again, body);
  EXPECT_EQ(againDocument, kAgendaDocument);

  // Literal "[Image]" typed by the user is no picture.
  const auto [typed, typedDocument] = readOut(*loaded);
  EXPECT_EQ(typed, body);
  // The same editor read without pending entries: having applied a document with an anchor does
  // not make the placeholder a picture. The heading and bold runs keep the document from being "",
  // which could not be parsed.
  EXPECT_EQ(nlohmann::json::parse(typedDocument).at("images").size(), 0U);
}

TEST(NoteEditorMappingTest, ANoteWrittenAsRtfReadsBackToTheSameBodyAndDocument) {
  auto editor = agendaEditor();
  editor->getRange(0, 0)->setText(u"see docs\n");
  // The nine inserted characters put "docs" at 4 to 8. The link is set last because it adds hidden
  // text, which would move the positions behind it.
  editor->getRange(4, 8)->setLink(u"\"https://example.test/docs\"");
  const auto first = readOut(*editor);
  auto reloaded = winui::TextDocument::create();
  reloaded->setText(winui::TextSetOptions::FormatRtf, editor->getText(TextGetOptions::FormatRtf));
  // The editor drops the one line feed that a reload adds.
  reloaded->getRange(reloaded->length() - 1, reloaded->length())->setText(u"");
  // Compares body and document together, so the link, heading, bold run and picture all have to
  // survive the trip through RTF.
  EXPECT_EQ(readOut(*reloaded), first);
  EXPECT_EQ(first.first, u"see docs\nAgenda\nToday [Image]");
}

TEST(NoteEditorMappingTest, PlainAndEmptyEditorsGiveNoDocument) {
  for (const std::u16string text : {u"", u"just words\nand a line"}) {
    auto editor = editorWith(text);
    const auto [body, document] = readOut(*editor);
    EXPECT_EQ(body, text);
    // With no run, link or picture to keep, the result is the empty string and not a document with
    // two empty lists.
    EXPECT_EQ(document, "");
  }
}

TEST(NoteEditorMappingTest, OnlyPicturesWithAWellFormedReferenceBecomeAnchors) {
  struct Case {
    const char* name;
    std::vector<std::string> digests;
    std::u16string body;
    std::vector<std::int64_t> anchors;
  };
  // Anchors count body characters: the first picture starts at 1 and its placeholder is seven
  // long, so the second starts at 8. A picture whose reference is refused stays in the body as
  // U+FFFC and gets no anchor.
  const std::vector<Case> cases = {
      {"two side by side", {kDigestA, kDigestB}, u"x[Image][Image]", {1, 8}},
      {"upper-case digits", {std::string(64, 'A')}, u"x\uFFFC", {}},
      {"63 digits", {std::string(63, 'a')}, u"x\uFFFC", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto editor = editorWith(u"x");
    for (std::size_t k = 0; k < c.digests.size(); ++k) {
      // Here the positions are editor positions, so the second picture goes to 2, directly behind
      // the first, and not to 8.
      insertPicture(*editor, static_cast<std::int32_t>(1 + k), u"mq-note-image:" + wide(c.digests[k]));
    }
    const auto [body, document] = readOut(*editor);
    EXPECT_EQ(body, c.body);
    std::vector<std::int64_t> anchors;
    // An empty string is not valid JSON, so it is not parsed and counts as having no anchors.
    if (!document.empty()) {
      const auto parsed = nlohmann::json::parse(document);
      for (const auto& anchor : parsed.at("images")) anchors.push_back(anchor.at("start"));
    }
    EXPECT_EQ(anchors, c.anchors);
  }
}

TEST(NoteEditorMappingTest, LinksKeepOnlyTheirVisibleTextAndTheAllowedSchemes) {
  struct Case {
    std::u16string target;
    std::string expected;
  };
  // The two refused targets leave nothing worth keeping, hence "". "HTTPS" is refused because the
  // scheme is compared case-sensitively.
  const std::vector<Case> cases = {
      {u"https://example.test/docs",
       R"({"formatting":[{"length":4,"link":"https://example.test/docs","start":4}],"images":[],"version":1})"},
      {u"mailto:a@example.test",
       R"({"formatting":[{"length":4,"link":"mailto:a@example.test","start":4}],"images":[],"version":1})"},
      {u"ftp://example.test/", ""},
      {u"HTTPS://example.test/", ""},
  };
  for (const auto& c : cases) {
    auto editor = editorWith(u"see docs");
    // The target is passed in quotation marks. The body check below proves that neither they nor
    // the hidden address reach the visible text.
    editor->getRange(4, 8)->setLink(u"\"" + c.target + u"\"");
    const auto [body, document] = readOut(*editor);
    EXPECT_EQ(body, u"see docs");
    EXPECT_EQ(document, c.expected);
  }
}

TEST(NoteEditorMappingTest, RunsEndAtLineFeedsAndCarryEveryAttribute) {
  // Line feeds sit at 4 and 9. The bold stretch from 0 to 9 is cut after the first one, giving a
  // heading run of length 5 and a plain bold run of length 4 from 5.
  auto editor = editorWith(u"bold\nmore\ncode");
  editor->getRange(0, 9)->characterFormat()->setBold(winui::FormatEffect::On);
  editor->getRange(0, 5)->paragraphFormat()->setStyle(winui::ParagraphStyle::Heading1);
  // A font name is a character format, yet it comes out as the paragraph style "monospaced".
  // Italic and underline then split "code" into two runs that both carry it.
  editor->getRange(10, 14)->characterFormat()->setName(u"Consolas");
  editor->getRange(10, 12)->characterFormat()->setItalic(winui::FormatEffect::On);
  editor->getRange(12, 14)->characterFormat()->setUnderline(winui::UnderlineType::Single);
  const auto [body, document] = readOut(*editor);
  EXPECT_EQ(document,
            R"({"formatting":[{"bold":true,"length":5,"paragraphStyle":"heading","start":0},)"
            R"({"bold":true,"length":4,"start":5},)"
            R"({"italic":true,"length":2,"paragraphStyle":"monospaced","start":10},)"
            R"({"length":2,"paragraphStyle":"monospaced","start":12,"underline":true}],"images":[],"version":1})");
}

TEST(NoteEditorMappingTest, AnImageLinkOnAPlaceholderKeepsItsAnchor) {
  auto editor = editorWith(u"a [Image]");
  // The link covers exactly the placeholder, 2 to 9. Its target becomes an image anchor and not a
  // link run, so `formatting` stays empty, and no pending entry is needed.
  editor->getRange(2, 9)->setLink(u"\"mq-note-image:" + wide(kDigestB) + u"\"");
  const auto [body, document] = readOut(*editor);
  EXPECT_EQ(body, u"a [Image]");
  EXPECT_EQ(document, R"({"formatting":[],"images":[{"digest":")" + kDigestB + R"(","start":2}],"version":1})");
}

TEST(NoteEditorMappingTest, ApplyingLinksFromTheEndKeepsEarlierPositionsAndDropsOtherSchemes) {
  auto editor = editorWith(u"one two three");
  // Each link puts hidden text before its word. Setting the one at 0 first would push "three" away
  // from 8, so the order of application matters.
  applyDocument(*editor,
                R"({"formatting":[{"start":0,"length":3,"link":"https://one.test/"},)"
                R"({"start":4,"length":3,"link":"file:///etc/passwd"},)"
                R"({"start":8,"length":5,"link":"http://three.test/","italic":true}],"images":[],"version":1})");
  EXPECT_EQ(editor->getText(TextGetOptions::UseLf | TextGetOptions::NoHidden), u"one two three");
  const auto [body, document] = readOut(*editor);
  EXPECT_EQ(body, u"one two three");
  // The second run carried nothing but its refused link, so no trace of it is left.
  EXPECT_EQ(document, R"({"formatting":[{"length":3,"link":"https://one.test/","start":0},)"
                      R"({"italic":true,"length":5,"link":"http://three.test/","start":8}],"images":[],"version":1})");
  // Positions from a synced note may be anything: far past the end or overflowing, they are clamped.
  applyDocument(*editor, R"({"formatting":[{"start":2147483647,"length":2147483647,"bold":true}]})");
  // Start plus length would overflow 32 bits here. Clamped to the end of the text, the range is
  // empty and nothing turns bold.
  EXPECT_EQ(editor->getRange(0, editor->length())->characterFormat()->bold(), winui::FormatEffect::Off);
  // Numbers no position type holds (fractions, beyond 64 bits either way) are clamped too.
  applyDocument(*editor, R"({"formatting":[{"start":3.3e70,"length":1,"bold":true},)"
                         R"({"start":-1e300,"length":18446744073709551615,"italic":true},)"
                         R"({"start":4.5,"length":3.9,"underline":true}]})");
  EXPECT_EQ(editor->getRange(0, editor->length())->characterFormat()->bold(), winui::FormatEffect::Off);
  // The fractions are cut off: start 4.5 and length 3.9 act as 4 and 3, which gives the range 4 to
  // 7.
  EXPECT_EQ(editor->getRange(4, 7)->characterFormat()->underline(), winui::UnderlineType::Single);
  // The first input fails while parsing, the second on the type of a value; both errors derive
  // from the library's common exception class.
  EXPECT_THROW(applyDocument(*editor, "not json"), nlohmann::json::exception);
  EXPECT_THROW(applyDocument(*editor, R"({"formatting":[{"start":0,"length":1,"bold":"yes"}]})"),
               nlohmann::json::exception);
}

TEST(NoteEditorMappingTest, VisiblePositionsSkipHiddenLinkTextAndMapVisibleSpans) {
  auto plain = editorWith(u"abc");
  EXPECT_TRUE(visiblePositions(*plain, plain->getText(TextGetOptions::UseLf)).empty());
  // An empty position list means nothing is hidden, so the span is returned unchanged.
  EXPECT_EQ(visibleSpanRange({}, 1, 2), std::make_pair(1, 2));

  auto editor = editorWith(u"ab");
  editor->getRange(1, 2)->setLink(u"\"https://x.test/\"");
  const auto text = editor->getText(TextGetOptions::UseLf);
  const auto hidden = static_cast<std::uint32_t>(text.size() - 2);
  const auto positions = visiblePositions(*editor, text);
  // The hidden text stands between "a" and "b". Were it 27 characters long, the list would read 0,
  // 28, 29, the last entry being the text length.
  EXPECT_EQ(positions, (std::vector<std::uint32_t>{0, 1 + hidden, 2 + hidden}));
  EXPECT_EQ(visibleSpanRange(positions, 1, 2),
            std::make_pair(static_cast<std::int32_t>(1 + hidden), static_cast<std::int32_t>(2 + hidden)));
  EXPECT_EQ(visibleSpanRange(positions, 0, 0), std::make_pair(0, 0));
  // A span beyond the visible text collapses to an empty range at the end, so callers need no
  // bounds check of their own.
  EXPECT_EQ(visibleSpanRange(positions, 5, 9),
            std::make_pair(static_cast<std::int32_t>(2 + hidden), static_cast<std::int32_t>(2 + hidden)));
}

TEST(NoteEditorMappingTest, CardsDrawTheRunsTheyCanAndTheRestOfTheBodyAsPlainText) {
  // Declared before the text blocks, so it is destroyed after them.
  winui::testing::UiThread ui;
  PageNote note;
  note.body = u"Head\nbold link file tail";
  // The body has 24 characters. The italic run at 6 overlaps the bold one at 5 to 9 and is passed
  // over; the underlined run would end at 119 and is passed over as a whole, not shortened.
  note.document = R"({"formatting":[{"start":0,"length":5,"paragraphStyle":"heading","bold":true},)"
                  R"({"start":5,"length":4,"bold":true},{"start":6,"length":2,"italic":true},)"
                  R"({"start":10,"length":4,"link":"https://x.test/a"},{"start":15,"length":4,"link":"file:///etc"},)"
                  R"({"start":20,"length":99,"underline":true}],"images":[],"version":1})";
  winui::TextBlock block;
  renderDocument(block, note);
  EXPECT_EQ(block.text(), note.body);
  auto& inlines = block.inlines();
  // In order: "Head" with its line feed, "bold", a space, the link, a space, "file" and " tail".
  ASSERT_EQ(inlines.size(), 7U);
  auto heading = std::dynamic_pointer_cast<winui::Run>(inlines.at(0));
  ASSERT_TRUE(heading);
  EXPECT_EQ(heading->fontSize(), 18.0);
  // The heading run is also marked bold, and the heading's weight wins.
  EXPECT_EQ(heading->fontWeight(), winui::FontWeights::SemiBold);
  EXPECT_EQ(std::dynamic_pointer_cast<winui::Run>(inlines.at(1))->fontWeight(), winui::FontWeights::Bold);
  auto link = std::dynamic_pointer_cast<winui::Hyperlink>(inlines.at(3));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->navigateUri(), u"https://x.test/a");
  EXPECT_EQ(link->plainText(), u"link");
  // A target with another scheme shows as plain text; the run past the body's end is passed over.
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::Run>(inlines.at(5)));
  EXPECT_EQ(inlines.at(5)->plainText(), u"file");
  EXPECT_EQ(inlines.at(6)->plainText(), u" tail");

  // Runs at positions no card can hold are passed over, not converted out of range.
  winui::TextBlock outOfRange;
  note.document = R"({"formatting":[{"start":3.3e70,"length":1,"bold":true},{"start":-1,"length":2},)"
                  R"({"start":1e300,"length":-1e300},{"start":0,"length":4,"italic":true}],"images":[],"version":1})";
  renderDocument(outOfRange, note);
  EXPECT_EQ(outOfRange.text(), note.body);
  // Only the italic run from 0 to 4 fits, so the card holds "Head" and one plain run with the
  // rest. Unlike `applyDocument`, the card drops bad positions instead of clamping them.
  ASSERT_EQ(outOfRange.inlines().size(), 2U);
  EXPECT_EQ(outOfRange.inlines().at(0)->plainText(), u"Head");

  winui::TextBlock plain;
  // An empty document is the normal case of an unformatted note and must not reach the JSON parser
  // as an error.
  note.document.clear();
  renderDocument(plain, note);
  EXPECT_EQ(plain.text(), note.body);
}

}  // namespace
}  // namespace murmurquill::notes
