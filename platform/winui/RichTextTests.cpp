/*
 * Drives TextDocument, its ranges and its selection through their public calls and checks text,
 * formats and positions. Positions count story cells, hidden link instructions and paragraph marks
 * included, so many expected numbers come from counting characters in the sample text. The RTF
 * cases format a document, reload it from its own RTF through reloadedFromRtf and compare both
 * stories cell by cell with expectSameRichStory. Each test builds its own documents, so no state
 * passes between them.
 */
#include "platform/winui/RichText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {
namespace {

// Paragraph marks are stored as \r; with this option they read back as \n.
constexpr auto kLf = TextGetOptions::UseLf;
constexpr auto kVisible = TextGetOptions::UseLf | TextGetOptions::NoHidden;

std::shared_ptr<TextDocument> richDocumentWith(std::u16string_view text) {
  auto document = TextDocument::create();
  document->setText(TextSetOptions::None, text);
  return document;
}

// Reloads the document from its own RTF and drops the one paragraph mark the reload adds.
std::shared_ptr<TextDocument> reloadedFromRtf(TextDocument& document) {
  auto copy = TextDocument::create();
  copy->setText(TextSetOptions::FormatRtf, document.getText(TextGetOptions::FormatRtf));
  // Checked before the mark is removed, so a reload that adds none or several fails here and not
  // in a later comparison.
  EXPECT_EQ(copy->getText(kLf), document.getText(kLf) + u"\n");
  copy->getRange(copy->length() - 1, copy->length())->setText(u"");
  return copy;
}

void expectSameRichStory(const TextDocument& a, const TextDocument& b) {
  // Stops the helper when the sizes differ, so the loop never indexes past the shorter story. It
  // returns only from this helper, not from the calling test.
  ASSERT_EQ(a.story().cells.size(), b.story().cells.size());
  for (std::size_t i = 0; i < a.story().cells.size(); ++i) {
    const auto& x = a.story().cells[i];
    const auto& y = b.story().cells[i];
    EXPECT_EQ(x.ch, y.ch) << i;
    EXPECT_EQ(x.format, y.format) << i;
    // Only marks carry a paragraph style, so the field is not compared on other cells.
    if (x.ch == u'\r') {
      EXPECT_EQ(x.paragraph, y.paragraph) << i;
    }
    EXPECT_EQ(static_cast<bool>(x.object), static_cast<bool>(y.object)) << i;
    if (x.object && y.object) {
      EXPECT_EQ(x.object->alternateText, y.object->alternateText);
      EXPECT_EQ(x.object->bytes, y.object->bytes);
    }
  }
  // The last paragraph has no mark of its own, so its style lives in the story and needs a
  // separate check.
  EXPECT_EQ(a.story().finalParagraph, b.story().finalParagraph);
}

TEST(RichTextTest, PlainTextKeepsOneMarkPerLineAndRangesClampToTheStory) {
  // A \r\n pair counts as one mark, which makes the story 13 cells long: 3 + 1 + 3 + 1 + 5.
  auto document = richDocumentWith(u"one\r\ntwo\nthree");
  EXPECT_EQ(document->getText(TextGetOptions::None), u"one\rtwo\rthree");
  EXPECT_EQ(document->getText(kLf), u"one\ntwo\nthree");
  auto range = document->getRange(-5, 400);
  EXPECT_EQ(range->startPosition(), 0);
  EXPECT_EQ(range->endPosition(), document->length());
  // The bounds are put in order: 7 and 4 select cells 4 to 6, the word "two".
  auto reversed = document->getRange(7, 4);
  EXPECT_EQ(reversed->text(), u"two");
}

TEST(RichTextTest, CharacterFormatsApplyToRangesAndReportMixedRangesAsUndefined) {
  auto document = richDocumentWith(u"plain bold");
  auto bold = document->getRange(6, 10);
  bold->characterFormat()->setBold(FormatEffect::On);
  EXPECT_EQ(document->getRange(0, 10)->characterFormat()->bold(), FormatEffect::Undefined);
  EXPECT_EQ(document->getRange(0, 5)->characterFormat()->bold(), FormatEffect::Off);
  EXPECT_EQ(bold->characterFormat()->bold(), FormatEffect::On);

  auto run = document->getRange(7, 8);
  // Returns how many characters the range grew by: from 7-8 to the whole bold run 6-10 is 4 - 1 =
  // 3.
  EXPECT_EQ(run->expand(TextRangeUnit::CharacterFormat), 3);
  EXPECT_EQ(run->startPosition(), 6);
  EXPECT_EQ(run->endPosition(), 10);

  // A toggle over a partly bold range makes it all bold; a second toggle takes it back.
  auto all = document->getRange(0, 10);
  all->characterFormat()->setBold(FormatEffect::Toggle);
  EXPECT_EQ(all->characterFormat()->bold(), FormatEffect::On);
  all->characterFormat()->setBold(FormatEffect::Toggle);
  EXPECT_EQ(all->characterFormat()->bold(), FormatEffect::Off);

  all->characterFormat()->setUnderline(UnderlineType::Single);
  document->getRange(0, 2)->characterFormat()->setName(u"Consolas");
  EXPECT_EQ(all->characterFormat()->underline(), UnderlineType::Single);
  // A mixed font name reads as an empty string, the counterpart of Undefined for effects.
  EXPECT_EQ(all->characterFormat()->name(), u"");
  EXPECT_EQ(document->getRange(0, 2)->characterFormat()->name(), u"Consolas");
}

TEST(RichTextTest, ParagraphStylesBelongToWholeParagraphsAndSurviveRemovingTheMarkAfterThem) {
  auto document = richDocumentWith(u"Agenda\nToday");
  // An empty range is enough: the style goes to the whole paragraph around position 2.
  document->getRange(2, 2)->paragraphFormat()->setStyle(ParagraphStyle::Heading1);
  EXPECT_EQ(document->paragraphStyleAt(0), ParagraphStyle::Heading1);
  EXPECT_EQ(document->paragraphStyleAt(7), ParagraphStyle::Normal);
  // The mark sits at 6, so 0-7 ends just after it and stays within the heading, while 0-8 takes in
  // the first letter of the next paragraph and is mixed.
  EXPECT_EQ(document->getRange(0, 7)->paragraphFormat()->style(), ParagraphStyle::Heading1);
  EXPECT_EQ(document->getRange(0, 8)->paragraphFormat()->style(), ParagraphStyle::Undefined);

  // Joining the two lines keeps the style of the line the removal starts in.
  document->getRange(6, 7)->setText(u"");
  EXPECT_EQ(document->getText(kLf), u"AgendaToday");
  EXPECT_EQ(document->paragraphStyleAt(0), ParagraphStyle::Heading1);
}

TEST(RichTextTest, ParagraphUnitsMoveToParagraphBounds) {
  auto document = richDocumentWith(u"ab\ncd\nef");
  struct Case {
    const char* name;
    std::int32_t start, end;
    std::function<std::int32_t(TextRange&)> act;
    // The unit of `moved` depends on the call: startOf, endOf and expand report characters,
    // moveStart reports paragraphs. Going from 3 back to 0 with moveStart is therefore -1, not -3.
    std::int32_t moved, newStart, newEnd;
  };
  // The marks are at 2 and 5, so paragraphs start at 0, 3 and 6 and the story ends at 8. The end
  // of a paragraph lies after its mark, hence 6 for the middle one.
  const std::vector<Case> cases = {
      {"startOf inside", 4, 5, [](TextRange& r) { return r.startOf(TextRangeUnit::Paragraph, false); }, -1, 3, 3},
      {"startOf at start", 3, 3, [](TextRange& r) { return r.startOf(TextRangeUnit::Paragraph, false); }, 0, 3, 3},
      {"endOf past the mark", 3, 3, [](TextRange& r) { return r.endOf(TextRangeUnit::Paragraph, false); }, 3, 6, 6},
      {"endOf last paragraph", 6, 6, [](TextRange& r) { return r.endOf(TextRangeUnit::Paragraph, false); }, 2, 8, 8},
      {"endOf at story end", 8, 8, [](TextRange& r) { return r.endOf(TextRangeUnit::Paragraph, false); }, 0, 8, 8},
      {"moveStart back a paragraph", 3, 3, [](TextRange& r) { return r.moveStart(TextRangeUnit::Paragraph, -1); }, -1,
       0, 3},
      {"moveStart on the first", 0, 0, [](TextRange& r) { return r.moveStart(TextRangeUnit::Paragraph, -1); }, 0, 0, 0},
      {"expand paragraph", 4, 4, [](TextRange& r) { return r.expand(TextRangeUnit::Paragraph); }, 3, 3, 6},
  };
  for (const auto& c : cases) {
    auto range = document->getRange(c.start, c.end);
    EXPECT_EQ(c.act(*range), c.moved) << c.name;
    EXPECT_EQ(range->startPosition(), c.newStart) << c.name;
    EXPECT_EQ(range->endPosition(), c.newEnd) << c.name;
  }
}

TEST(RichTextTest, LinksAddHiddenInstructionTextThatPlainReadsCanLeaveOut) {
  auto document = richDocumentWith(u"see docs now");
  auto word = document->getRange(4, 8);
  word->setLink(u"\"https://example.test/docs\"");
  // The instruction is inserted before the linked word, and the quotation marks given to setLink
  // are part of it.
  const std::u16string hidden = u"HYPERLINK \"https://example.test/docs\"";
  EXPECT_EQ(document->getText(kLf), u"see " + hidden + u"docs now");
  EXPECT_EQ(document->getText(kVisible), u"see docs now");
  // Positions count hidden text too: the instruction is 37 characters long, so "docs" now starts
  // at 41 instead of 4.
  const auto visibleStart = 4 + static_cast<std::int32_t>(hidden.size());
  EXPECT_EQ(document->getRange(visibleStart, visibleStart + 4)->link(), u"\"https://example.test/docs\"");
  EXPECT_EQ(document->getRange(0, 3)->link(), u"");
  // An empty range has no text to carry a link, so the call throws.
  EXPECT_THROW(document->getRange(1, 1)->setLink(u"\"https://example.test/\""), hresult_error);

  // Removing the linked text takes its instruction with it.
  document->getRange(visibleStart, visibleStart + 5)->setText(u"");
  EXPECT_EQ(document->getText(kLf), u"see now");
}

TEST(RichTextTest, PicturesTakeOnePositionAndReadAsTheirAlternateTextOnRequest) {
  auto document = richDocumentWith(u"a b");
  auto at = document->getRange(1, 2);
  // The explicit length keeps the zero byte and what follows it; built from the literal alone, the
  // string would end at the zero. The picture replaces the space, so the story keeps its three
  // cells.
  at->insertImage(32, 16, std::string("\x89PNG\0x", 6), u"mq-note-image:abc");
  EXPECT_EQ(document->getText(kLf), u"a\uFFFCb");
  EXPECT_EQ(document->getRange(1, 2)->getText(TextGetOptions::UseObjectText), u"mq-note-image:abc");
  // Ties the written property to the form the reader looks for when it restores the alternate
  // text.
  EXPECT_NE(document->getText(TextGetOptions::FormatRtf).find(u"{\\sn wzDescription}{\\sv mq-note-image:abc}"),
            std::u16string::npos);
}

TEST(RichTextTest, RtfReloadReproducesTheStoryWithOneMoreTrailingParagraphMark) {
  struct Case {
    const char* name;
    std::u16string text;
    std::function<void(TextDocument&)> format;
  };
  // The samples cover escaped braces and backslashes, a surrogate pair, a tab, an empty story and
  // a trailing mark, each of which takes its own path through the writer or reader.
  const std::vector<Case> cases = {
      {"empty", u"", [](TextDocument&) {}},
      {"plain with symbols", u"{braces} \\slash\\ \u00e9t\u00e9 \U0001F600\ttab", [](TextDocument&) {}},
      {"trailing line", u"line\n", [](TextDocument&) {}},
      {"heading and bold", u"Agenda\nToday",
       [](TextDocument& d) {
         d.getRange(0, 7)->paragraphFormat()->setStyle(ParagraphStyle::Heading1);
         d.getRange(7, 12)->characterFormat()->setBold(FormatEffect::On);
       }},
      {"heading on the last line", u"x\nTitle",
       [](TextDocument& d) { d.getRange(2, 2)->paragraphFormat()->setStyle(ParagraphStyle::Heading2); }},
      {"every character format", u"abcdefgh",
       [](TextDocument& d) {
         // Italic and underline overlap on "b", which splits the text into the runs a, b, cd and
         // efgh.
         d.getRange(0, 2)->characterFormat()->setItalic(FormatEffect::On);
         d.getRange(1, 4)->characterFormat()->setUnderline(UnderlineType::Single);
         d.getRange(4, 8)->characterFormat()->setName(u"Consolas");
       }},
      {"link with a bold part", u"go to docs.",
       [](TextDocument& d) {
         // Bold is set first because setLink inserts hidden text and would shift these positions.
         // The link then covers "docs" with only "cs" bold, so one field result holds two runs.
         d.getRange(8, 10)->characterFormat()->setBold(FormatEffect::On);
         d.getRange(6, 10)->setLink(u"\"mailto:a@example.test\"");
       }},
      {"picture", u"p q",
       [](TextDocument& d) {
         // The bytes include zero and one above 0x7f, which would show a string cut at the zero or
         // a sign error in the hex conversion.
         d.getRange(1, 2)->insertImage(10, 20, std::string("\x00\xff\x10", 3),
                                       u"mq-note-image:" + std::u16string(64, u'a'));
       }},
  };
  for (const auto& c : cases) {
    // Names the case in failures reported from inside the helpers as well.
    SCOPED_TRACE(c.name);
    auto document = richDocumentWith(c.text);
    c.format(*document);
    auto copy = reloadedFromRtf(*document);
    expectSameRichStory(*document, *copy);
  }
}

TEST(RichTextTest, TextThatIsNotRtfLoadsAsPlainText) {
  auto document = TextDocument::create();
  // Without an RTF header the braces are ordinary characters and stay in the text.
  document->setText(TextSetOptions::FormatRtf, u"just {text}");
  EXPECT_EQ(document->getText(kLf), u"just {text}");
  // A truncated RTF text loads what it holds.
  document->setText(TextSetOptions::FormatRtf, u"{\\rtf1{\\b bold");
  EXPECT_EQ(document->getText(kLf), u"bold");
  EXPECT_EQ(document->getRange(0, 4)->characterFormat()->bold(), FormatEffect::On);
}

TEST(RichTextTest, SelectionTypesInItsFormatAndDeletesAroundHiddenText) {
  auto document = TextDocument::create();
  int changes = 0;
  document->changed = [&] { ++changes; };
  auto selection = document->selection();
  // With nothing selected the format applies to what is typed next. It does not count as a change:
  // the two typeText calls alone account for the total of 2 below.
  selection->characterFormat()->setBold(FormatEffect::On);
  selection->typeText(u"Hi");
  selection->characterFormat()->setBold(FormatEffect::Off);
  selection->typeText(u" there");
  EXPECT_EQ(document->getText(kLf), u"Hi there");
  EXPECT_EQ(document->getRange(0, 2)->characterFormat()->bold(), FormatEffect::On);
  EXPECT_EQ(document->getRange(2, 8)->characterFormat()->bold(), FormatEffect::Off);
  EXPECT_EQ(changes, 2);

  // A range after the caret follows typing; one before it does not move.
  auto before = document->getRange(0, 2);
  auto after = document->getRange(3, 8);
  // Four characters go in exactly where `after` starts, so that range moves from 3-8 to 7-12
  // instead of growing.
  selection->setRange(3, 3);
  selection->typeText(u"you ");
  EXPECT_EQ(before->text(), u"Hi");
  EXPECT_EQ(after->text(), u"there");

  // Backspace right after a link's instruction removes the visible character before it.
  auto linked = TextDocument::create();
  linked->setText(TextSetOptions::None, u"ab");
  linked->getRange(1, 2)->setLink(u"\"https://x.test/\"");
  const auto instruction = static_cast<std::int32_t>(std::u16string(u"HYPERLINK \"https://x.test/\"").size());
  // Puts the caret between the hidden instruction and "b", where the cell directly before it is
  // not visible.
  linked->selection()->setRange(1 + instruction, 1 + instruction);
  linked->selection()->deleteBackward();
  EXPECT_EQ(linked->getText(kVisible), u"b");
  // Steps over "b" so that the next backspace removes the last linked character, and the
  // instruction goes with it.
  linked->selection()->moveRight(false);
  linked->selection()->deleteBackward();
  EXPECT_EQ(linked->getText(kLf), u"");
  // On an empty document both deletions do nothing.
  linked->selection()->deleteBackward();
  linked->selection()->deleteForward();
  EXPECT_EQ(linked->length(), 0);
}

TEST(RichTextTest, DefaultFormatsAreValuesThatNewTextTakes) {
  auto document = richDocumentWith(u"x");
  auto bold = document->getDefaultCharacterFormat();
  EXPECT_EQ(bold->bold(), FormatEffect::Off);
  // The returned format is a detached value: changing it leaves the document's default alone until
  // it is handed back.
  bold->setBold(FormatEffect::On);
  EXPECT_EQ(document->getDefaultCharacterFormat()->bold(), FormatEffect::Off);
  document->setDefaultCharacterFormat(*bold);
  // Text set after the new default is in place takes it, over all eight characters.
  document->setText(TextSetOptions::None, u"now bold");
  EXPECT_EQ(document->getRange(0, 8)->characterFormat()->bold(), FormatEffect::On);
  // The clone keeps the values from this moment, so clearing bold on the range afterwards does not
  // reach it.
  auto clone = document->getRange(0, 3)->characterFormat()->getClone();
  document->getRange(0, 8)->characterFormat()->setBold(FormatEffect::Off);
  EXPECT_EQ(clone->bold(), FormatEffect::On);
}

}  // namespace
}  // namespace murmurquill::platform::winui
