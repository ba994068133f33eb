/*
 * Holds rich text as a flat row of cells, one per position, and lets ranges, formats and a
 * selection read and edit it. A paragraph's style sits on the \r that ends it, and the last
 * paragraph's in finalParagraph. Edits inside a story go through TextDocument::replace(), which
 * moves the live ranges and the selection and then reports the change; TextDocument::setText()
 * swaps the whole story and puts them at 0. A link is a run of hidden instruction cells followed
 * by visible cells with the same target. Format objects hold values of their own or, when tied to
 * a range, act on its text.
 */
#include "platform/winui/RichText.h"

#include <algorithm>

#include "platform/winui/HresultError.h"

namespace murmurquill::platform::winui {

using richtext::Cell;
using richtext::CharacterAttributes;

namespace {

constexpr std::u16string_view kFieldPrefix = u"HYPERLINK ";

// Strips what makes a cell part of a link. Text that takes its format from a linked or hidden
// neighbour would otherwise join the link or be hidden itself.
CharacterAttributes typingFormat(CharacterAttributes format) {
  format.hidden = false;
  format.link.clear();
  return format;
}

// Toggle turns the current state over; other requests pass through unchanged. Callers report a
// mixed range as not current, so toggling it turns the effect on throughout.
FormatEffect applyEffect(FormatEffect requested, bool current) {
  if (requested == FormatEffect::Toggle) return current ? FormatEffect::Off : FormatEffect::On;
  return requested;
}

}  // namespace

// ---- document --------------------------------------------------------------------------------

std::shared_ptr<TextDocument> TextDocument::create() {
  std::shared_ptr<TextDocument> document(new TextDocument());
  // The selection is not put in ranges_, so code that walks the ranges has to handle it
  // separately.
  document->selection_ = std::shared_ptr<TextSelection>(new TextSelection(*document, 0, 0));
  document->selection_->insertion_ = document->defaultCharacter_;
  return document;
}

std::int32_t TextDocument::clamp(std::int32_t position) const noexcept { return std::clamp(position, 0, length()); }

// Walks back until the cell before position is a \r, so a position right after a mark is itself a
// start. In "ab\rcd", 4 gives 3 and 2 gives 0.
std::int32_t TextDocument::paragraphStart(std::int32_t position) const noexcept {
  position = clamp(position);
  while (position > 0 && story_.cells[static_cast<std::size_t>(position - 1)].ch != u'\r') --position;
  return position;
}

// Returns the position after the mark: in "ab\rcd", 0 and 2 both give 3. The last paragraph has no
// mark and gives the length, so a caller stepping through paragraphs must also stop when the
// result equals what it passed in.
std::int32_t TextDocument::paragraphEnd(std::int32_t position) const noexcept {
  position = clamp(position);
  while (position < length()) {
    if (story_.cells[static_cast<std::size_t>(position)].ch == u'\r') return position + 1;
    ++position;
  }
  return position;
}

ParagraphStyle TextDocument::paragraphStyleAt(std::int32_t position) const {
  for (auto i = static_cast<std::size_t>(clamp(position)); i < story_.cells.size(); ++i) {
    if (story_.cells[i].ch == u'\r') return story_.cells[i].paragraph;
  }
  return story_.finalParagraph;
}

// FormatRtf wins over the other options. Otherwise each cell adds one character, except hidden
// cells dropped by NoHidden and objects spelled out by UseObjectText, so offsets in the result
// need not match document positions.
std::u16string TextDocument::textOf(std::int32_t begin, std::int32_t end, TextGetOptions options) const {
  begin = clamp(begin);
  end = std::max(begin, clamp(end));
  if (hasOption(options, TextGetOptions::FormatRtf)) {
    return richtext::writeRtf(story_, static_cast<std::size_t>(begin), static_cast<std::size_t>(end),
                              defaultCharacter_);
  }
  std::u16string text;
  for (auto i = begin; i < end; ++i) {
    const Cell& cell = story_.cells[static_cast<std::size_t>(i)];
    if (cell.format.hidden && hasOption(options, TextGetOptions::NoHidden)) continue;
    if (cell.object && hasOption(options, TextGetOptions::UseObjectText)) {
      text += cell.object->alternateText;
    } else if (cell.ch == u'\r' && hasOption(options, TextGetOptions::UseLf)) {
      text += u'\n';
    } else {
      text += cell.ch;
    }
  }
  return text;
}

std::u16string TextDocument::getText(TextGetOptions options) const { return textOf(0, length(), options); }

// \r\n, \n and \r each become a single \r cell, so the five characters "a\r\nb\n" give four cells.
std::vector<Cell> TextDocument::cellsFromPlainText(std::u16string_view text, const CharacterAttributes& format,
                                                   ParagraphStyle paragraph) const {
  std::vector<Cell> cells;
  cells.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t ch = text[i];
    if (ch == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    if (ch == u'\n') ch = u'\r';
    cells.push_back(Cell{ch, format, paragraph, nullptr});
  }
  return cells;
}

// Text is parsed as RTF only when the option asks for it and the text starts with the RTF header;
// anything else goes in as plain text with the default formats.
void TextDocument::setText(TextSetOptions options, std::u16string_view text) {
  richtext::Story story;
  if (options == TextSetOptions::FormatRtf && text.starts_with(u"{\\rtf")) {
    story = richtext::readRtf(text, defaultCharacter_);
  } else {
    story.cells = cellsFromPlainText(text, defaultCharacter_, defaultParagraph_);
    story.finalParagraph = defaultParagraph_;
  }
  story_ = std::move(story);
  // Old positions mean nothing in the new story, so live ranges collapse to 0, and entries for
  // dead ranges are removed on the way.
  for (auto it = ranges_.begin(); it != ranges_.end();) {
    if (auto range = it->lock()) {
      range->start_ = range->end_ = 0;
      ++it;
    } else {
      it = ranges_.erase(it);
    }
  }
  selection_->start_ = selection_->end_ = selection_->anchor_ = 0;
  selection_->insertion_ = defaultCharacter_;
  notify();
}

// The list holds weak pointers, so tracking does not keep a range alive. Expired entries are
// cleared on each call, or the list would grow with every temporary range.
void TextDocument::track(const std::shared_ptr<TextRange>& range) {
  std::erase_if(ranges_, [](const std::weak_ptr<TextRange>& r) { return r.expired(); });
  ranges_.push_back(range);
}

std::shared_ptr<TextRange> TextDocument::getRange(std::int32_t start, std::int32_t end) {
  std::shared_ptr<TextRange> range(new TextRange(*this, 0, 0));
  // document_ is a plain pointer, so the range is also given a shared one. The selection from
  // create() gets none: the document already holds it, and owning each other would be a cycle.
  range->keep_ = shared_from_this();
  range->setRange(start, end);
  track(range);
  return range;
}

// With begin equal to end this inserts; with no cells it deletes. The owner is the range doing the
// edit and ends up spanning the new cells; with null, no range is treated specially.
void TextDocument::replace(std::int32_t begin, std::int32_t end, std::vector<Cell> cells, TextRange* owner) {
  begin = clamp(begin);
  end = std::max(begin, clamp(end));
  const auto removedMark = std::any_of(story_.cells.begin() + begin, story_.cells.begin() + end,
                                       [](const Cell& c) { return c.ch == u'\r'; });
  // Read before the erase, while begin's own mark is still there. When marks are removed and none
  // comes in, the joined paragraph keeps the style of its first part.
  const ParagraphStyle keptStyle = paragraphStyleAt(begin);
  const auto inserted = static_cast<std::int32_t>(cells.size());
  const bool insertsMark = std::any_of(cells.begin(), cells.end(), [](const Cell& c) { return c.ch == u'\r'; });
  story_.cells.erase(story_.cells.begin() + begin, story_.cells.begin() + end);
  story_.cells.insert(story_.cells.begin() + begin, std::make_move_iterator(cells.begin()),
                      std::make_move_iterator(cells.end()));
  if (removedMark && !insertsMark) setParagraphStyles(begin, begin, keptStyle);

  // Replacing 2 to 5 by one cell gives a delta of -2: a position at 10 moves to 8, a range start
  // at 3 falls back to 2, and a range end at 4 goes to 3, behind the new cell.
  const std::int32_t delta = inserted - (end - begin);
  const auto movePosition = [&](std::int32_t position, bool isStart) {
    if (position < begin) return position;
    if (begin == end) {
      // Text typed at a range's start goes before it; text typed at its end stays outside it.
      if (position > begin || isStart) return position + delta;
      return position;
    }
    if (position >= end) return position + delta;
    return isStart ? begin : begin + inserted;
  };
  const auto moveRange = [&](TextRange& range) {
    if (&range == owner) {
      range.start_ = begin;
      range.end_ = begin + inserted;
      return;
    }
    // A caret has to stay a caret. Inside replaced text its start would go before the new cells
    // and its end behind them, so only the start is moved and then copied.
    const bool collapsed = range.start_ == range.end_;
    range.start_ = movePosition(range.start_, true);
    range.end_ = collapsed ? range.start_ : std::max(range.start_, movePosition(range.end_, false));
  };
  for (const auto& weak : ranges_) {
    if (auto range = weak.lock()) moveRange(*range);
  }
  moveRange(*selection_);
  selection_->anchor_ = selection_->start_;
  notify();
}

// Styles each paragraph that the span touches, or the one holding begin if the span is empty, and
// leaves notifying to the caller. In "ab\rcd", 0 to 3 styles only the first paragraph, as last is
// 2, the mark itself; 0 to 4 also reaches the second, whose style is finalParagraph.
void TextDocument::setParagraphStyles(std::int32_t begin, std::int32_t end, ParagraphStyle style) {
  begin = clamp(begin);
  end = std::max(begin, clamp(end));
  const auto last = end > begin ? end - 1 : begin;
  auto position = paragraphStart(begin);
  while (true) {
    const auto next = paragraphEnd(position);
    // The first test catches an empty last paragraph, where next - 1 would name the previous
    // paragraph's mark or, in an empty story, lie before the first cell.
    if (next == position || story_.cells[static_cast<std::size_t>(next - 1)].ch != u'\r') {
      story_.finalParagraph = style;
      return;
    }
    story_.cells[static_cast<std::size_t>(next - 1)].paragraph = style;
    if (next > last) return;
    position = next;
  }
}

void TextDocument::dropOrphanFields() {
  // A field whose visible text was removed leaves its instruction behind; drop it so it neither
  // shows up in the text read out nor keeps moving positions.
  for (std::size_t i = 0; i < story_.cells.size();) {
    const Cell& cell = story_.cells[i];
    if (!cell.format.hidden || cell.format.link.empty()) {
      ++i;
      continue;
    }
    // A run of hidden cells with one target is one instruction. It is still in use if the cell
    // right after it is visible and has the same target.
    std::size_t j = i;
    while (j < story_.cells.size() && story_.cells[j].format.hidden &&
           story_.cells[j].format.link == cell.format.link) {
      ++j;
    }
    const bool hasText =
        j < story_.cells.size() && !story_.cells[j].format.hidden && story_.cells[j].format.link == cell.format.link;
    if (hasText) {
      i = j;
      continue;
    }
    // Going through replace() moves ranges and selection along. The index stays, since the next
    // cell has slid into its place, and cell must not be used after this because it refers into
    // the changed row.
    replace(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j), {}, nullptr);
  }
}

void TextDocument::notify() {
  if (changed) changed();
}

std::shared_ptr<TextCharacterFormat> TextDocument::getDefaultCharacterFormat() const {
  auto format = std::make_shared<TextCharacterFormat>();
  format->values_ = defaultCharacter_;
  return format;
}

void TextDocument::setDefaultCharacterFormat(const TextCharacterFormat& format) {
  auto values = format.range_ ? format.getClone()->values_ : format.values_;
  defaultCharacter_ = typingFormat(values);
}

std::shared_ptr<TextParagraphFormat> TextDocument::getDefaultParagraphFormat() const {
  auto format = std::make_shared<TextParagraphFormat>();
  format->style_ = defaultParagraph_;
  return format;
}

// A range with mixed paragraph styles reports Undefined, which cannot serve as a default and
// becomes Normal.
void TextDocument::setDefaultParagraphFormat(const TextParagraphFormat& format) {
  const auto style = format.style();
  defaultParagraph_ = style == ParagraphStyle::Undefined ? ParagraphStyle::Normal : style;
}

// ---- formats ---------------------------------------------------------------------------------

namespace {

// Sums up one attribute over a range: On when all characters have it, Off when none has, Undefined
// when mixed. A collapsed range answers from empty, its insertion format.
template <class Get>
FormatEffect effectOver(const TextRange& range, const TextDocument& document, const CharacterAttributes& empty,
                        Get get) {
  const auto begin = range.startPosition();
  const auto end = range.endPosition();
  if (begin == end) return get(empty) ? FormatEffect::On : FormatEffect::Off;
  bool any = false;
  bool all = true;
  for (auto i = begin; i < end; ++i) {
    const bool value = get(document.story().cells[static_cast<std::size_t>(i)].format);
    any = any || value;
    all = all && value;
  }
  if (all) return FormatEffect::On;
  return any ? FormatEffect::Undefined : FormatEffect::Off;
}

}  // namespace

FormatEffect TextCharacterFormat::bold() const {
  if (!range_) return values_.bold ? FormatEffect::On : FormatEffect::Off;
  return effectOver(*range_, *range_->document_, range_->insertionFormat(),
                    [](const CharacterAttributes& f) { return f.bold; });
}

FormatEffect TextCharacterFormat::italic() const {
  if (!range_) return values_.italic ? FormatEffect::On : FormatEffect::Off;
  return effectOver(*range_, *range_->document_, range_->insertionFormat(),
                    [](const CharacterAttributes& f) { return f.italic; });
}

UnderlineType TextCharacterFormat::underline() const {
  if (!range_) return values_.underline ? UnderlineType::Single : UnderlineType::None;
  const auto effect = effectOver(*range_, *range_->document_, range_->insertionFormat(),
                                 [](const CharacterAttributes& f) { return f.underline; });
  if (effect == FormatEffect::Undefined) return UnderlineType::Undefined;
  return effect == FormatEffect::On ? UnderlineType::Single : UnderlineType::None;
}

std::u16string TextCharacterFormat::name() const {
  if (!range_) return values_.name;
  const auto begin = range_->startPosition();
  const auto end = range_->endPosition();
  if (begin == end) return range_->insertionFormat().name;
  const auto& cells = range_->document_->story().cells;
  const std::u16string& first = cells[static_cast<std::size_t>(begin)].format.name;
  // A range with more than one font gives an empty name.
  for (auto i = begin + 1; i < end; ++i) {
    if (cells[static_cast<std::size_t>(i)].format.name != first) return {};
  }
  return first;
}

// The range classes' protected members are reached through this helper.
struct RangeAccess {
  // Applies `change` to the characters of `range`, or to its insertion format when it has one.
  template <class Change>
  static void apply(TextRange& range, Change change) {
    // Changing an insertion format edits no text, so there is no notification. On characters, the
    // whole range is reported once.
    if (range.holdsInsertionFormat()) {
      auto format = range.insertionFormat();
      change(format);
      range.setInsertionFormat(format);
      return;
    }
    auto& document = *range.document_;
    for (auto i = range.start_; i < range.end_; ++i) change(document.story_.cells[static_cast<std::size_t>(i)].format);
    if (range.start_ != range.end_) document.notify();
  }
};

void TextCharacterFormat::setBold(FormatEffect effect) {
  if (!range_) {
    values_.bold = applyEffect(effect, values_.bold) == FormatEffect::On;
    return;
  }
  // On a mixed range bold() is Undefined, not On, so Toggle makes the whole range bold and a
  // second Toggle clears it.
  const bool on = applyEffect(effect, bold() == FormatEffect::On) == FormatEffect::On;
  if (effect == FormatEffect::Undefined) return;
  RangeAccess::apply(*range_, [on](CharacterAttributes& f) { f.bold = on; });
}

void TextCharacterFormat::setItalic(FormatEffect effect) {
  if (!range_) {
    values_.italic = applyEffect(effect, values_.italic) == FormatEffect::On;
    return;
  }
  const bool on = applyEffect(effect, italic() == FormatEffect::On) == FormatEffect::On;
  if (effect == FormatEffect::Undefined) return;
  RangeAccess::apply(*range_, [on](CharacterAttributes& f) { f.italic = on; });
}

void TextCharacterFormat::setUnderline(UnderlineType type) {
  if (type == UnderlineType::Undefined) return;
  const bool on = type == UnderlineType::Single;
  if (!range_) {
    values_.underline = on;
    return;
  }
  RangeAccess::apply(*range_, [on](CharacterAttributes& f) { f.underline = on; });
}

void TextCharacterFormat::setName(std::u16string name) {
  if (!range_) {
    values_.name = std::move(name);
    return;
  }
  RangeAccess::apply(*range_, [&name](CharacterAttributes& f) { f.name = name; });
}

// The copy is cut loose from the range and has no mixed state: bold, italic and underline are set
// only if the whole range has them, while the name is the first character's.
std::shared_ptr<TextCharacterFormat> TextCharacterFormat::getClone() const {
  auto clone = std::make_shared<TextCharacterFormat>();
  if (!range_) {
    clone->values_ = values_;
    return clone;
  }
  const auto begin = range_->startPosition();
  clone->values_ = begin == range_->endPosition()
                       ? range_->insertionFormat()
                       : range_->document_->story().cells[static_cast<std::size_t>(begin)].format;
  clone->values_.bold = bold() == FormatEffect::On;
  clone->values_.italic = italic() == FormatEffect::On;
  clone->values_.underline = underline() == UnderlineType::Single;
  clone->values_ = typingFormat(clone->values_);
  return clone;
}

// Gives Undefined at the first paragraph whose style differs. The last position looked at is end -
// 1, so a range that ends right after a mark does not count the paragraph that follows.
ParagraphStyle TextParagraphFormat::style() const {
  if (!range_) return style_;
  const auto& document = *range_->document_;
  const auto start = range_->startPosition();
  const auto last = range_->endPosition() > start ? range_->endPosition() - 1 : start;
  auto position = document.paragraphStart(start);
  const ParagraphStyle first = document.paragraphStyleAt(position);
  while (true) {
    const auto next = document.paragraphEnd(position);
    if (next > last || next == position) break;
    if (document.paragraphStyleAt(next) != first) return ParagraphStyle::Undefined;
    position = next;
  }
  return first;
}

void TextParagraphFormat::setStyle(ParagraphStyle style) {
  if (style == ParagraphStyle::Undefined) return;
  if (!range_) {
    style_ = style;
    return;
  }
  auto& document = *range_->document_;
  document.setParagraphStyles(range_->startPosition(), range_->endPosition(), style);
  document.notify();
}

std::shared_ptr<TextParagraphFormat> TextParagraphFormat::getClone() const {
  auto clone = std::make_shared<TextParagraphFormat>();
  const auto s = style();
  clone->style_ = s == ParagraphStyle::Undefined ? ParagraphStyle::Normal : s;
  return clone;
}

// ---- ranges ----------------------------------------------------------------------------------

TextRange::TextRange(TextDocument& document, std::int32_t start, std::int32_t end)
    : document_(&document), start_(start), end_(end) {}

std::shared_ptr<TextDocument> TextRange::document() const { return document_->shared_from_this(); }

void TextRange::setRange(std::int32_t a, std::int32_t b) {
  a = document_->clamp(a);
  b = document_->clamp(b);
  start_ = std::min(a, b);
  end_ = std::max(a, b);
}

// A start set past the end takes the end along, which keeps start_ <= end_; setEndPosition() does
// the same the other way round.
void TextRange::setStartPosition(std::int32_t position) {
  start_ = document_->clamp(position);
  end_ = std::max(end_, start_);
}

void TextRange::setEndPosition(std::int32_t position) {
  end_ = document_->clamp(position);
  start_ = std::min(start_, end_);
}

std::u16string TextRange::getText(TextGetOptions options) const { return document_->textOf(start_, end_, options); }

// Takes the first character's format if the range has text, else that of the nearest visible
// character before it, else the default.
CharacterAttributes TextRange::insertionFormat() const {
  const auto& cells = document_->story().cells;
  if (start_ < end_) return typingFormat(cells[static_cast<std::size_t>(start_)].format);
  for (auto i = start_; i > 0; --i) {
    const Cell& before = cells[static_cast<std::size_t>(i - 1)];
    if (!before.format.hidden) return typingFormat(before.format);
  }
  return document_->defaultCharacter_;
}

// As the owner in replace(), the range spans the new text afterwards. Plain text takes the format
// and paragraph style found at the start; RTF brings its own.
void TextRange::setText(TextSetOptions options, std::u16string_view text) {
  std::vector<Cell> cells;
  if (options == TextSetOptions::FormatRtf && text.starts_with(u"{\\rtf")) {
    auto story = richtext::readRtf(text, document_->defaultCharacter_);
    cells = std::move(story.cells);
  } else {
    cells = document_->cellsFromPlainText(text, insertionFormat(), document_->paragraphStyleAt(start_));
  }
  document_->replace(start_, end_, std::move(cells), this);
  if (text.empty()) document_->dropOrphanFields();
}

std::int32_t TextRange::expand(TextRangeUnit unit) {
  const auto before = end_ - start_;
  switch (unit) {
    case TextRangeUnit::Character:
      if (start_ == end_ && end_ < document_->length()) ++end_;
      break;
    case TextRangeUnit::Paragraph:
      // Looking from end_ - 1 keeps a range that ends just after a mark from taking in the next
      // paragraph.
      end_ = document_->paragraphEnd(end_ > start_ ? end_ - 1 : end_);
      start_ = document_->paragraphStart(start_);
      break;
    case TextRangeUnit::Story:
      start_ = 0;
      end_ = document_->length();
      break;
    case TextRangeUnit::CharacterFormat: {
      const auto& cells = document_->story().cells;
      if (cells.empty()) break;
      // At the end of the story there is no character at start_, so the last one decides. With
      // bold at 6 to 10 in "plain bold", a caret at 7 grows to 6 to 10 and the call returns 4.
      const auto at = static_cast<std::size_t>(std::min(start_, document_->length() - 1));
      const CharacterAttributes& format = cells[at].format;
      auto begin = static_cast<std::int32_t>(at);
      while (begin > 0 && cells[static_cast<std::size_t>(begin - 1)].format == format) --begin;
      auto end = std::max(end_, static_cast<std::int32_t>(at) + 1);
      while (end < document_->length() && cells[static_cast<std::size_t>(end)].format == format) ++end;
      start_ = std::min(start_, begin);
      end_ = end;
      break;
    }
  }
  return (end_ - start_) - before;
}

std::int32_t TextRange::startOf(TextRangeUnit unit, bool extend) {
  const auto target = unit == TextRangeUnit::Story       ? 0
                      : unit == TextRangeUnit::Paragraph ? document_->paragraphStart(start_)
                                                         : start_;
  const auto moved = target - start_;
  start_ = target;
  if (!extend) end_ = target;
  return moved;
}

// A range that ends right after a mark is already at its paragraph's end, so the call returns 0
// and does not go on to the next.
std::int32_t TextRange::endOf(TextRangeUnit unit, bool extend) {
  std::int32_t target = end_;
  if (unit == TextRangeUnit::Story) {
    target = document_->length();
  } else if (unit == TextRangeUnit::Paragraph) {
    target = document_->paragraphEnd(end_ > start_ ? end_ - 1 : end_);
  }
  const auto moved = target - end_;
  end_ = target;
  if (!extend) start_ = target;
  return moved;
}

// Returns the steps taken, with the sign of count; there are fewer when an end of the story is
// reached. In "ab\rcd" from 4, a count of -5 paragraphs goes to 3, then 0, and returns -2.
std::int32_t TextRange::moveStart(TextRangeUnit unit, std::int32_t count) {
  std::int32_t moved = 0;
  while (count < 0) {
    std::int32_t target = start_;
    if (unit == TextRangeUnit::Paragraph) {
      const auto here = document_->paragraphStart(start_);
      // From inside a paragraph the first step goes to its own start, the next to the paragraph
      // before.
      target = here < start_ ? here : (start_ > 0 ? document_->paragraphStart(start_ - 1) : 0);
    } else if (start_ > 0) {
      target = start_ - 1;
    }
    if (target == start_) break;
    start_ = target;
    --moved;
    ++count;
  }
  while (count > 0) {
    std::int32_t target = start_;
    if (unit == TextRangeUnit::Paragraph) {
      target = document_->paragraphEnd(start_);
    } else if (start_ < document_->length()) {
      target = start_ + 1;
    }
    if (target == start_) break;
    start_ = target;
    end_ = std::max(end_, start_);
    ++moved;
    --count;
  }
  return moved;
}

std::shared_ptr<TextRange> TextRange::getClone() const { return document_->getRange(start_, end_); }

// The format is a live view: it holds the range and works on the text each time it is read or set.
// The range must be owned by a shared pointer, as getRange() and create() see to.
std::shared_ptr<TextCharacterFormat> TextRange::characterFormat() {
  auto format = std::make_shared<TextCharacterFormat>();
  format->range_ = shared_from_this();
  return format;
}

void TextRange::setCharacterFormat(const TextCharacterFormat& format) {
  const auto values = typingFormat(format.range_ ? format.getClone()->values_ : format.values_);
  RangeAccess::apply(*this, [&values](CharacterAttributes& f) {
    // Each cell keeps its own hidden flag and link. Overwriting them would show instructions as
    // text and cut links off.
    const bool hidden = f.hidden;
    const auto link = f.link;
    f = values;
    f.hidden = hidden;
    f.link = link;
  });
}

std::shared_ptr<TextParagraphFormat> TextRange::paragraphFormat() {
  auto format = std::make_shared<TextParagraphFormat>();
  format->range_ = shared_from_this();
  return format;
}

void TextRange::setParagraphFormat(const TextParagraphFormat& format) { paragraphFormat()->setStyle(format.style()); }

std::u16string TextRange::link() const {
  const auto& cells = document_->story().cells;
  // A caret counts as in a link only if the cells on both sides have the same target, so at the
  // outer edges the result is empty.
  if (start_ == end_) {
    if (start_ == 0 || start_ >= document_->length()) return {};
    const auto& before = cells[static_cast<std::size_t>(start_ - 1)].format.link;
    if (before.empty() || cells[static_cast<std::size_t>(start_)].format.link != before) return {};
    return u"\"" + before + u"\"";
  }
  const auto& first = cells[static_cast<std::size_t>(start_)].format.link;
  if (first.empty()) return {};
  for (auto i = start_ + 1; i < end_; ++i) {
    if (cells[static_cast<std::size_t>(i)].format.link != first) return {};
  }
  return u"\"" + first + u"\"";
}

// Quotes around the target are optional, and an empty target only removes links. A 21-character
// target gives 33 hidden cells, with 10 for the prefix and 2 for the quotes, so a range from 16 to
// 20 ends up as 16 to 53.
void TextRange::setLink(std::u16string_view quotedTarget) {
  auto& document = *document_;
  auto& cells = document.story_.cells;
  std::u16string target(quotedTarget);
  if (target.size() >= 2 && target.front() == u'"' && target.back() == u'"')
    target = target.substr(1, target.size() - 2);
  // Unlink first: the visible characters lose their link, and instructions left without text go.
  for (auto i = start_; i < end_; ++i) {
    auto& format = cells[static_cast<std::size_t>(i)].format;
    if (!format.hidden && !format.link.empty()) format.link.clear();
  }
  document.dropOrphanFields();
  if (target.empty()) {
    // Clearing the links above did not go through replace(), so the change is reported here.
    document.notify();
    return;
  }
  if (start_ == end_) throw hresult_invalid_argument(u"A link needs text to link");
  std::u16string instruction(kFieldPrefix);
  instruction += u"\"" + target + u"\"";
  CharacterAttributes hidden = cells[static_cast<std::size_t>(start_)].format;
  hidden.hidden = true;
  hidden.link = target;
  std::vector<Cell> field;
  for (const char16_t ch : instruction) field.push_back(Cell{ch, hidden, ParagraphStyle::Normal, nullptr});
  // Read after dropOrphanFields(), which may have moved the range. The visible cells are linked
  // while these positions still hold, before the insertion pushes them back, so replace() reports
  // a finished link.
  const auto begin = start_;
  const auto end = end_;
  const auto added = static_cast<std::int32_t>(field.size());
  for (auto i = begin; i < end; ++i) cells[static_cast<std::size_t>(i)].format.link = target;
  document.replace(begin, begin, std::move(field), nullptr);
  // replace() moved the start past the instruction; it is set back so that the range includes it.
  start_ = begin;
  end_ = end + added;
}

// A picture is one cell, however long its alternate text. It takes the place of the range's
// content, and the range ends up collapsed behind it.
void TextRange::insertImage(std::int32_t width, std::int32_t height, std::string bytes, std::u16string alternateText) {
  auto object = std::make_shared<richtext::EmbeddedObject>();
  object->alternateText = std::move(alternateText);
  object->bytes = std::move(bytes);
  object->width = width;
  object->height = height;
  Cell cell{kObjectReplacementCharacter, insertionFormat(), ParagraphStyle::Normal, std::move(object)};
  document_->replace(start_, end_, {std::move(cell)}, this);
  start_ = end_;
}

// ---- selection -------------------------------------------------------------------------------

CharacterAttributes TextSelection::insertionFormat() const {
  if (start_ == end_) return insertion_;
  return TextRange::insertionFormat();
}

// Used after caret moves and deletions, so that typing goes on in the format of the text now
// around the caret.
void TextSelection::followCaret() {
  insertion_ = TextRange::insertionFormat();
  if (start_ < end_) insertion_ = typingFormat(document_->story().cells[static_cast<std::size_t>(start_)].format);
}

// The format is read before the edit, while a selection's first character still exists, and stored
// again afterwards so that the next typed text continues in it.
void TextSelection::typeText(std::u16string_view text) {
  const auto format = insertionFormat();
  auto cells = document_->cellsFromPlainText(text, format, document_->paragraphStyleAt(start_));
  document_->replace(start_, end_, std::move(cells), this);
  start_ = anchor_ = end_;
  insertion_ = format;
}

// At a caret, hidden cells are passed over to find a visible character before it; if there is
// none, nothing happens.
void TextSelection::deleteBackward() {
  if (start_ == end_) {
    auto begin = start_;
    const auto& cells = document_->story().cells;
    while (begin > 0 && cells[static_cast<std::size_t>(begin - 1)].format.hidden) --begin;
    if (begin == 0) return;
    --begin;
    start_ = begin;
  }
  document_->replace(start_, end_, {}, this);
  // This can remove cells before the caret and shift it, so the anchor and typing format are set
  // afterwards. If a link's only letter sat at 49 behind 33 hidden cells, the caret goes to 49 and
  // then to 16.
  document_->dropOrphanFields();
  anchor_ = start_;
  followCaret();
}

void TextSelection::deleteForward() {
  if (start_ == end_) {
    auto end = end_;
    const auto& cells = document_->story().cells;
    while (end < document_->length() && cells[static_cast<std::size_t>(end)].format.hidden) ++end;
    // With nothing but hidden cells ahead there is no visible character to delete, and the text
    // stays as it is.
    if (end == document_->length()) return;
    end_ = end + 1;
  }
  document_->replace(start_, end_, {}, this);
  document_->dropOrphanFields();
  anchor_ = start_;
  followCaret();
}

void TextSelection::moveLeft(bool extend) {
  const auto& cells = document_->story().cells;
  // When extending, the end opposite the anchor moves. It may cross the anchor, as setRange()
  // sorts the two.
  auto caret = extend && anchor_ == start_ ? end_ : start_;
  if (!extend && start_ != end_) {
    end_ = anchor_ = start_;
    followCaret();
    return;
  }
  while (caret > 0 && cells[static_cast<std::size_t>(caret - 1)].format.hidden) --caret;
  // Hidden cells are skipped before the step here but after it in moveRight(), so both rest on the
  // same side of an instruction: with one at 16 to 49, right from 15 gives 49 and left from 49
  // gives 15.
  if (caret > 0) --caret;
  if (!extend) anchor_ = caret;
  setRange(anchor_, caret);
  followCaret();
}

void TextSelection::moveRight(bool extend) {
  const auto& cells = document_->story().cells;
  auto caret = extend && anchor_ == end_ ? start_ : end_;
  // Without extending, an arrow closes a selection at the edge it points to and goes no further.
  if (!extend && start_ != end_) {
    start_ = anchor_ = end_;
    followCaret();
    return;
  }
  if (caret < document_->length()) ++caret;
  while (caret < document_->length() && cells[static_cast<std::size_t>(caret)].format.hidden) ++caret;
  if (!extend) anchor_ = caret;
  setRange(anchor_, caret);
  followCaret();
}

void TextSelection::selectAll() {
  // With the anchor at 0 the end is the moving side, so extending to the left afterwards gives up
  // characters from the end.
  anchor_ = 0;
  setRange(0, document_->length());
  followCaret();
}

}  // namespace murmurquill::platform::winui
