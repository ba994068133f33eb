// RTF of the rich-text story: the writer and a reader for what it writes.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/winui/RichText.h"

namespace murmurquill::platform::winui::richtext {

namespace {

// Picture property that carries an object's alternate text. The reader keeps no other property, so
// the name spelled out in appendPicture has to stay equal to this one.
constexpr std::u16string_view kDescription = u"wzDescription";

void appendAscii(std::u16string& out, std::string_view text) {
  for (const char c : text) out += static_cast<char16_t>(c);
}

void appendNumber(std::u16string& out, long long value) { appendAscii(out, std::to_string(value)); }

void appendEscaped(std::u16string& out, std::u16string_view text) {
  for (const char16_t ch : text) {
    if (ch == u'\\' || ch == u'{' || ch == u'}') {
      out += u'\\';
      out += ch;
    } else if (ch == u'\t') {
      // The trailing space ends the control word and is swallowed by the reader; without it a
      // following letter would become part of the word.
      out += u"\\tab ";
    } else if (ch < 0x20 || ch > 0x7e) {
      out += u"\\u";
      appendNumber(out, static_cast<std::int16_t>(ch));
      out += u'?';
    } else {
      out += ch;
    }
  }
}

// Numbers the fonts in order of first use. An index stays valid because names are only appended.
struct FontTable {
  std::vector<std::u16string> names;
  std::size_t index(const std::u16string& name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
    names.push_back(name);
    return names.size() - 1;
  }
};

// Opens a group that the caller must close with a brace. The link is not written here, since the
// surrounding field carries it, and hidden text is decided by the caller for the same reason. The
// final space keeps text that starts with a digit from being read as the last word's number.
void appendRunStart(std::u16string& out, const CharacterAttributes& format, FontTable& fonts, bool hidden) {
  out += u"{\\f";
  appendNumber(out, static_cast<long long>(fonts.index(format.name)));
  if (format.bold) out += u"\\b";
  if (format.italic) out += u"\\i";
  if (format.underline) out += u"\\ul";
  if (hidden) out += u"\\v";
  out += u' ';
}

void appendPicture(std::u16string& out, const EmbeddedObject& object) {
  // Three braces stay open for the property value here: the picprop, sp and sv groups. The next
  // literal closes them, leaving only the pict group open.
  out += u"{\\pict{\\*\\picprop{\\sp{\\sn wzDescription}{\\sv ";
  appendEscaped(out, object.alternateText);
  out += u"}}}\\picwgoal";
  appendNumber(out, object.width);
  out += u"\\pichgoal";
  appendNumber(out, object.height);
  out += u"\\pngblip ";
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char byte : object.bytes) {
    // Going through unsigned char keeps the shift from giving a negative index: byte 0xff becomes
    // "ff" where char is signed too.
    const auto value = static_cast<unsigned char>(byte);
    out += static_cast<char16_t>(kHex[value >> 4]);
    out += static_cast<char16_t>(kHex[value & 0xf]);
  }
  out += u'}';
}

void appendParagraphStart(std::u16string& out, ParagraphStyle style) {
  // \pard resets the style to Normal, so a Normal paragraph after a heading needs no style word of
  // its own.
  out += u"\\pard";
  if (style == ParagraphStyle::Heading1) out += u"\\s1";
  if (style == ParagraphStyle::Heading2) out += u"\\s2";
  out += u' ';
}

}  // namespace

// Writes cells [begin, end); end must not exceed the number of cells. The body is built first
// because the font table, which precedes it in the output, is complete only once each run has
// asked for its font.
std::u16string writeRtf(const Story& story, std::size_t begin, std::size_t end, const CharacterAttributes& defaults) {
  FontTable fonts;
  // Registering the default font first gives it index 0, the one \deff0 names.
  fonts.index(defaults.name);
  std::u16string body;
  const auto& cells = story.cells;

  // Paragraph style of the paragraph holding cell `i` (the final paragraph's after the last mark).
  const auto styleFrom = [&](std::size_t i) {
    // A paragraph's style is stored on the mark that ends it, so the search runs forward, past
    // `end` if need be.
    for (; i < cells.size(); ++i) {
      if (cells[i].ch == u'\r') return cells[i].paragraph;
    }
    return story.finalParagraph;
  };

  std::u16string fieldTarget;  // the link whose field is open
  bool inResult = false;
  // Three groups are open in either state. In the result they are the run wrapper, fldrslt and
  // field; in the instruction, the wrapper and fldinst are closed first and an empty result is
  // added before the field ends.
  const auto closeField = [&] {
    if (fieldTarget.empty()) return;
    body += inResult ? u"}}}" : u"}}{\\fldrslt{}}}";
    fieldTarget.clear();
    inResult = false;
  };

  bool paragraphOpen = false;
  std::size_t i = begin;
  while (i < end) {
    if (!paragraphOpen) {
      appendParagraphStart(body, styleFrom(i));
      paragraphOpen = true;
    }
    const Cell& cell = cells[i];
    const auto& link = cell.format.link;
    // Must run before the tests that open a field. Besides a change of link, hidden text after a
    // result closes the field, because it starts another instruction even when the target is the
    // same. A paragraph mark closes it too, so no field spans two paragraphs.
    if (!fieldTarget.empty() && (link != fieldTarget || (cell.format.hidden && inResult) || cell.ch == u'\r')) {
      closeField();
    }
    // A field opens on hidden linked text, its instruction, and moves on to its result at the
    // first visible cell with the same link.
    if (cell.format.hidden && !link.empty() && fieldTarget.empty()) {
      body += u"{\\field{\\*\\fldinst{";
      fieldTarget = link;
      inResult = false;
    } else if (!cell.format.hidden && !link.empty() && link == fieldTarget && !inResult) {
      body += u"}}{\\fldrslt{";
      inResult = true;
    }
    // A picture is one cell and gets its own run group, from which the reader takes the format of
    // that cell.
    if (cell.object) {
      appendRunStart(body, cell.format, fonts, false);
      appendPicture(body, *cell.object);
      body += u'}';
      ++i;
      continue;
    }
    // One group for the longest stretch of cells in this format (a paragraph mark ends it).
    std::size_t j = i;
    while (j < end && !cells[j].object && cells[j].format == cell.format && cells[j].ch != u'\r') ++j;
    // Inside a field the fldinst word already makes the text hidden on reading, so \v is written
    // only for hidden text outside one.
    const bool hiddenText = cell.format.hidden && fieldTarget.empty();
    // The stretch is empty only when the cell at `i` is a paragraph mark, as objects were handled
    // above; that case falls through to the code below.
    if (j > i) {
      appendRunStart(body, cell.format, fonts, hiddenText);
      std::u16string text;
      for (std::size_t k = i; k < j; ++k) text += cells[k].ch;
      appendEscaped(body, text);
      body += u'}';
      i = j;
      continue;
    }
    // A paragraph mark, in its own format.
    closeField();
    appendRunStart(body, cell.format, fonts, false);
    // The line feed only breaks up the output; the reader ignores raw line breaks.
    body += u"\\par}\n";
    paragraphOpen = false;
    ++i;
  }
  closeField();
  // The last paragraph is closed with \par even though the range may hold no mark for it. Reading
  // the result back therefore gives one mark more than was written: "a" returns as "a" and a mark,
  // and an empty range as a single mark.
  if (!paragraphOpen) appendParagraphStart(body, end >= cells.size() ? story.finalParagraph : styleFrom(end));
  // The added mark takes the format of the last cell, or the defaults for an empty range. Link and
  // hidden are cleared because its field has been closed by now.
  CharacterAttributes last = end > begin ? cells[end - 1].format : defaults;
  last.hidden = false;
  last.link.clear();
  appendRunStart(body, last, fonts, false);
  body += u"\\par}\n";

  std::u16string out = u"{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl";
  for (std::size_t f = 0; f < fonts.names.size(); ++f) {
    out += u"{\\f";
    appendNumber(out, static_cast<long long>(f));
    out += u"\\fnil ";
    appendEscaped(out, fonts.names[f]);
    out += u";}";
  }
  out += u"}\n";
  out += body;
  out += u'}';
  return out;
}

namespace {

// Where plain characters go while a group is being read. Nested groups inherit it until a control
// word changes it.
enum class Destination { Text, Skip, FontTable, FieldInstruction, Picture, PropertyName, PropertyValue };

// Copied at each opening brace and dropped at the closing one, which is how formatting ends with
// its group.
struct GroupState {
  CharacterAttributes format;
  Destination destination = Destination::Text;
  int skipAfterUnicode = 1;
  int field = -1;  // index of the field this group belongs to
};

// Instruction characters enter the story before the target is known, so their positions are kept
// and the link is filled in later. Indexes are used because the cell vector may reallocate as it
// grows.
struct Field {
  std::u16string instruction;
  std::vector<std::size_t> cells;
  std::u16string target;
  bool resolved = false;
};

struct Picture {
  std::string hex;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::u16string alternateText;
  std::u16string propertyName;
};

// Single-pass reader driven by a stack of group states. Input that is cut short is no error: cells
// read so far stay in the story, though a picture whose group never closes is not added.
class Reader {
 public:
  Reader(std::u16string_view rtf, const CharacterAttributes& defaults) : rtf_(rtf), defaults_(defaults) {}

  Story read() {
    GroupState state;
    state.format = defaults_;
    stack_.push_back(state);
    while (at_ < rtf_.size()) {
      const char16_t ch = rtf_[at_++];
      if (ch == u'{') {
        stack_.push_back(stack_.back());
      } else if (ch == u'}') {
        // A closing brace with only the base state left has no partner and ends the reading; the
        // base state is never popped, so state() has an element to return.
        if (stack_.size() == 1) break;
        closeGroup();
        if (stack_.size() == 1) break;  // the outer group has ended
      } else if (ch == u'\\') {
        controlWord();
      } else if (ch == u'\r' || ch == u'\n') {
        continue;
      } else {
        text(ch);
      }
    }
    // Catches fields that had no fldrslt word; those already resolved are passed over.
    for (auto& field : fields_) resolve(field);
    story_.finalParagraph = paragraph_;
    // The story is moved out, so a Reader serves for one call.
    return std::move(story_);
  }

 private:
  // Refers into the stack's vector, so the reference must not be kept across a push or pop.
  GroupState& state() { return stack_.back(); }

  void closeGroup() {
    if (stack_.empty()) return;
    const GroupState closing = stack_.back();
    stack_.pop_back();
    // Nested groups share their parent's destination. Acting only where it changes means a picture
    // is finished when its outermost group closes, not at each inner brace.
    const bool parentSame = !stack_.empty() && stack_.back().destination == closing.destination;
    if (closing.destination == Destination::Picture && !parentSame && picture_) {
      emitPicture(closing);
    }
    // Relies on the name group coming before the value group, as appendPicture writes them.
    if (closing.destination == Destination::PropertyValue && !parentSame && picture_ &&
        picture_->propertyName == kDescription) {
      picture_->alternateText = propertyValue_;
    }
  }

  void controlWord() {
    if (at_ >= rtf_.size()) return;
    const char16_t first = rtf_[at_];
    if (!((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z'))) {
      ++at_;
      if (first == u'\'') {
        // Up to two hex digits become one code unit directly: \'e9 is 14 * 16 + 9 = 233. With no
        // digit nothing is added.
        int value = 0;
        int digits = 0;
        while (digits < 2 && at_ < rtf_.size()) {
          const char16_t c = rtf_[at_];
          const int v = c >= u'0' && c <= u'9'   ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                 : -1;
          if (v < 0) break;
          value = value * 16 + v;
          ++digits;
          ++at_;
        }
        if (digits > 0) text(static_cast<char16_t>(value));
      } else if (first == u'*') {
        // Remembered until the next control word, which decides whether the group is known or
        // skipped.
        ignorable_ = true;
      } else if (first == u'~') {
        text(u'\u00a0');
      } else {
        text(first);
      }
      return;
    }
    std::string word;
    while (at_ < rtf_.size() &&
           ((rtf_[at_] >= u'a' && rtf_[at_] <= u'z') || (rtf_[at_] >= u'A' && rtf_[at_] <= u'Z'))) {
      word += static_cast<char>(rtf_[at_++]);
    }
    bool hasNumber = false;
    long long number = 0;
    bool negative = false;
    if (at_ < rtf_.size() && rtf_[at_] == u'-') {
      negative = true;
      ++at_;
    }
    while (at_ < rtf_.size() && rtf_[at_] >= u'0' && rtf_[at_] <= u'9') {
      hasNumber = true;
      // The cap keeps a long run of digits from overflowing: at most 2^40 is multiplied by ten,
      // which fits easily in 64 bits.
      number = std::min<long long>(number * 10 + (rtf_[at_++] - u'0'), 1LL << 40);
    }
    if (negative) number = -number;
    // One space belongs to the control word as its delimiter; further spaces are text.
    if (at_ < rtf_.size() && rtf_[at_] == u' ') ++at_;
    const bool ignorable = ignorable_;
    ignorable_ = false;
    apply(word, hasNumber, number, ignorable);
  }

  void apply(const std::string& word, bool hasNumber, long long number, bool ignorable) {
    GroupState& s = state();
    // A toggle word without a number or with a nonzero one switches on: \b and \b1 set bold, \b0
    // clears it.
    const bool on = !hasNumber || number != 0;
    if (word == "fonttbl") {
      s.destination = Destination::FontTable;
    } else if (word == "colortbl" || word == "stylesheet" || word == "info" || word == "generator") {
      s.destination = Destination::Skip;
    } else if (word == "field") {
      fields_.emplace_back();
      // Stored as an index and inherited by nested groups, so the instruction and result groups
      // find the same field.
      s.field = static_cast<int>(fields_.size()) - 1;
    } else if (word == "fldinst") {
      s.destination = s.field >= 0 ? Destination::FieldInstruction : Destination::Skip;
      s.format.hidden = true;
    } else if (word == "fldrslt") {
      s.destination = Destination::Text;
      s.format.hidden = false;
      if (s.field >= 0) {
        // The target must be known before the first result character is stored, since that cell
        // copies its link from the group's format.
        resolve(fields_[static_cast<std::size_t>(s.field)]);
        s.format.link = fields_[static_cast<std::size_t>(s.field)].target;
      }
    } else if (word == "pict") {
      s.destination = Destination::Picture;
      picture_ = Picture{};
    } else if (word == "picprop" || word == "sp") {
      // Shape properties of the picture: their names and values follow.
    } else if (word == "sn") {
      s.destination = Destination::PropertyName;
      if (picture_) picture_->propertyName.clear();
    } else if (word == "sv") {
      s.destination = Destination::PropertyValue;
      propertyValue_.clear();
    } else if (word == "picwgoal") {
      if (picture_) picture_->width = static_cast<std::int32_t>(number);
    } else if (word == "pichgoal") {
      if (picture_) picture_->height = static_cast<std::int32_t>(number);
    } else if (s.destination == Destination::FontTable && word == "f") {
      // Inside the font table \f declares the number of the name that follows; elsewhere it
      // selects a font. This test therefore has to come before the general one.
      fontIndex_ = static_cast<int>(number);
      fontName_.clear();
    } else if (word == "f") {
      const auto it = fonts_.find(static_cast<int>(number));
      s.format.name = it == fonts_.end() ? defaults_.name : it->second;
    } else if (word == "b") {
      s.format.bold = on;
    } else if (word == "i") {
      s.format.italic = on;
    } else if (word == "ul") {
      s.format.underline = on;
    } else if (word == "ulnone") {
      s.format.underline = false;
    } else if (word == "v") {
      s.format.hidden = on;
    } else if (word == "plain") {
      // \plain resets character formatting but keeps the link, which comes from the field, and
      // keeps instruction text hidden.
      const auto link = s.format.link;
      const auto hidden = s.format.hidden && s.destination == Destination::FieldInstruction;
      s.format = defaults_;
      s.format.link = link;
      s.format.hidden = hidden;
    } else if (word == "pard") {
      paragraph_ = ParagraphStyle::Normal;
    } else if (word == "s") {
      paragraph_ = number == 1   ? ParagraphStyle::Heading1
                   : number == 2 ? ParagraphStyle::Heading2
                                 : ParagraphStyle::Normal;
    } else if (word == "par") {
      if (s.destination == Destination::Text) {
        auto format = s.format;
        format.hidden = false;
        format.link.clear();
        // The mark records the style in force now; the other cells are stored as Normal, since
        // only marks carry a paragraph style.
        story_.cells.push_back(Cell{u'\r', format, paragraph_, nullptr});
      }
    } else if (word == "tab") {
      text(u'\t');
    } else if (word == "uc") {
      s.skipAfterUnicode = static_cast<int>(std::clamp<long long>(number, 0, 8));
    } else if (word == "u") {
      // Narrowing to 16 bits undoes the writer's signed form: -4 becomes 0xFFFC again.
      text(static_cast<char16_t>(static_cast<std::int16_t>(number)));
      for (int k = 0; k < s.skipAfterUnicode && at_ < rtf_.size(); ++k) {
        // A control word or brace ends the skipping early, so a short fallback never eats the
        // structure after it.
        if (rtf_[at_] == u'\\' || rtf_[at_] == u'{' || rtf_[at_] == u'}') break;
        ++at_;
      }
    } else if (ignorable) {
      // Reached only for words that no branch above knows. \*\fldinst and \*\picprop are thus
      // read, while an unknown starred group is dropped; an unknown word without the star is
      // ignored and its text kept.
      s.destination = Destination::Skip;
    }
  }

  void text(char16_t ch) {
    GroupState& s = state();
    switch (s.destination) {
      case Destination::Skip:
        return;
      case Destination::FontTable:
        if (ch == u';') {
          // A semicolon ends each font name, and the name is stored under the number last
          // declared. Names that come before a number are discarded.
          if (fontIndex_ >= 0) fonts_[fontIndex_] = fontName_;
          fontName_.clear();
        } else {
          fontName_ += ch;
        }
        return;
      case Destination::Picture:
        if (picture_ && ((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F'))) {
          picture_->hex += static_cast<char>(ch);
        }
        return;
      case Destination::PropertyName:
        if (picture_) picture_->propertyName += ch;
        return;
      case Destination::PropertyValue:
        propertyValue_ += ch;
        return;
      case Destination::FieldInstruction: {
        // The index is valid because this destination is set only in a group that has a field.
        Field& field = fields_[static_cast<std::size_t>(s.field)];
        field.instruction += ch;
        // Taken before the push, so it is the position of the cell about to be added.
        field.cells.push_back(story_.cells.size());
        auto format = s.format;
        format.hidden = true;
        story_.cells.push_back(Cell{ch, format, ParagraphStyle::Normal, nullptr});
        return;
      }
      case Destination::Text:
        story_.cells.push_back(Cell{ch, s.format, ParagraphStyle::Normal, nullptr});
        return;
    }
  }

  // Takes the text between the first two quotation marks, so HYPERLINK "x" gives x. Without both
  // marks the target stays empty and the instruction cells get an empty link.
  void resolve(Field& field) {
    if (field.resolved) return;
    field.resolved = true;
    const auto open = field.instruction.find(u'"');
    const auto close = open == std::u16string::npos ? open : field.instruction.find(u'"', open + 1);
    if (close != std::u16string::npos) field.target = field.instruction.substr(open + 1, close - open - 1);
    for (const auto index : field.cells) story_.cells[index].format.link = field.target;
  }

  void emitPicture(const GroupState& closing) {
    auto object = std::make_shared<EmbeddedObject>();
    object->alternateText = picture_->alternateText;
    object->width = picture_->width;
    object->height = picture_->height;
    const auto& hex = picture_->hex;
    // Needs no range check because text() lets only hex digits in; the OR folds upper case to
    // lower, so A and a both give 10.
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    // Digits are taken in pairs, so "00ff10" gives three bytes and a leftover odd digit is
    // dropped.
    for (std::size_t k = 0; k + 1 < hex.size(); k += 2) {
      object->bytes += static_cast<char>(nibble(hex[k]) * 16 + nibble(hex[k + 1]));
    }
    picture_.reset();
    // The closing group has already been popped, so this looks at the parent: a picture inside a
    // skipped group or a field instruction leaves no cell.
    if (stack_.empty() || stack_.back().destination != Destination::Text) return;
    auto format = closing.format;
    format.hidden = false;
    story_.cells.push_back(Cell{kObjectReplacementCharacter, format, ParagraphStyle::Normal, std::move(object)});
  }

  std::u16string_view rtf_;
  CharacterAttributes defaults_;
  std::size_t at_ = 0;
  std::vector<GroupState> stack_;
  Story story_;
  // Kept outside the group stack, so a style set inside a group lasts after its closing brace,
  // until the next \pard or \s.
  ParagraphStyle paragraph_ = ParagraphStyle::Normal;
  std::vector<Field> fields_;
  std::map<int, std::u16string> fonts_;
  int fontIndex_ = -1;
  std::u16string fontName_;
  std::optional<Picture> picture_;
  std::u16string propertyValue_;
  bool ignorable_ = false;
};

}  // namespace

Story readRtf(std::u16string_view rtf, const CharacterAttributes& defaults) { return Reader(rtf, defaults).read(); }

}  // namespace murmurquill::platform::winui::richtext
