#pragma once
// The text object model behind RichEditBox: a story of characters, each with a character format,
// split into paragraphs by paragraph marks ('\r') that carry the paragraph style. Links are
// fields: hidden instruction characters (HYPERLINK "target") followed by the visible linked text.
// Embedded pictures occupy one position (U+FFFC) and carry their alternate text and bytes.
//
// Contract
// 1. Positions count UTF-16 units of the story, hidden characters included; every position a
//    caller passes is clamped to [0, length].
// 2. The story has no implicit final paragraph mark: `getText` returns exactly what was set.
//    The RTF writer ends every paragraph, the last one included, with a paragraph mark, so text
//    read back from RTF holds one more trailing paragraph mark than the text that was written.
//    The RTF reader reads what the writer writes; other RTF is read as far as it uses the same
//    control words, and text that does not start with "{\rtf" is taken as plain text.
// 3. Ranges follow edits: a range's positions move with the text around them. A range that is
//    given new text covers that text afterwards.
// 4. A format taken from a range reads and writes that range's characters (for an empty
//    selection: the format that typing will use); a clone or a default format holds values only.
// 5. Removing text keeps the paragraph style of the paragraph where the removal starts.
// 6. Every change of the story raises `changed` once; UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::winui {

enum class FormatEffect : std::int32_t { Off = 0, On = 1, Toggle = 2, Undefined = 3 };
enum class UnderlineType : std::int32_t { Undefined = 0, None = 1, Single = 2 };
enum class ParagraphStyle : std::int32_t { Undefined = 0, None = 1, Normal = 2, Heading1 = 3, Heading2 = 4 };
enum class TextRangeUnit : std::int32_t { Character = 0, Paragraph = 4, Story = 6, CharacterFormat = 14 };

enum class TextGetOptions : std::uint32_t {
  None = 0,
  UseObjectText = 0x4,
  NoHidden = 0x20,
  FormatRtf = 0x2000,
  UseLf = 0x1000000,
};
constexpr TextGetOptions operator|(TextGetOptions a, TextGetOptions b) noexcept {
  return static_cast<TextGetOptions>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr bool hasOption(TextGetOptions set, TextGetOptions option) noexcept {
  return (static_cast<std::uint32_t>(set) & static_cast<std::uint32_t>(option)) != 0;
}

enum class TextSetOptions : std::uint32_t { None = 0, FormatRtf = 0x2000 };

inline constexpr char16_t kObjectReplacementCharacter = u'\uFFFC';

namespace richtext {
// The format of one character.
struct CharacterAttributes {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool hidden = false;
  std::u16string name = u"Segoe UI";
  std::u16string link;  // the target of the field the character belongs to, unquoted
  friend bool operator==(const CharacterAttributes&, const CharacterAttributes&) = default;
};

struct EmbeddedObject {
  std::u16string alternateText;
  std::string bytes;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct Cell {
  char16_t ch = 0;
  CharacterAttributes format;
  ParagraphStyle paragraph = ParagraphStyle::Normal;  // meaningful on paragraph marks only
  std::shared_ptr<const EmbeddedObject> object;
};

struct Story {
  std::vector<Cell> cells;
  ParagraphStyle finalParagraph = ParagraphStyle::Normal;  // the paragraph after the last mark
};

// RTF of cells [begin, end) of `story` (the final paragraph style applies when end is the end).
std::u16string writeRtf(const Story& story, std::size_t begin, std::size_t end, const CharacterAttributes& defaults);
// Cells from RTF; `defaults` is the format of text the RTF does not format.
Story readRtf(std::u16string_view rtf, const CharacterAttributes& defaults);
}  // namespace richtext

class TextDocument;
class TextRange;
struct RangeAccess;

class TextCharacterFormat {
 public:
  TextCharacterFormat() = default;
  FormatEffect bold() const;
  void setBold(FormatEffect effect);
  FormatEffect italic() const;
  void setItalic(FormatEffect effect);
  UnderlineType underline() const;
  void setUnderline(UnderlineType type);
  // The font name, empty when the characters use more than one.
  std::u16string name() const;
  void setName(std::u16string name);
  std::shared_ptr<TextCharacterFormat> getClone() const;

 private:
  friend class TextRange;
  friend class TextDocument;
  std::shared_ptr<TextRange> range_;  // null for a clone or default format
  richtext::CharacterAttributes values_;
};

class TextParagraphFormat {
 public:
  TextParagraphFormat() = default;
  // Undefined when the range spans paragraphs of different styles.
  ParagraphStyle style() const;
  void setStyle(ParagraphStyle style);
  std::shared_ptr<TextParagraphFormat> getClone() const;

 private:
  friend class TextRange;
  friend class TextDocument;
  std::shared_ptr<TextRange> range_;
  ParagraphStyle style_ = ParagraphStyle::Normal;
};

class TextRange : public std::enable_shared_from_this<TextRange> {
 public:
  virtual ~TextRange() = default;
  std::int32_t startPosition() const noexcept { return start_; }
  std::int32_t endPosition() const noexcept { return end_; }
  void setStartPosition(std::int32_t position);
  void setEndPosition(std::int32_t position);
  // Clamped; the smaller position becomes the start.
  void setRange(std::int32_t a, std::int32_t b);
  std::u16string text() const { return getText(TextGetOptions::None); }
  void setText(std::u16string_view text) { setText(TextSetOptions::None, text); }
  std::u16string getText(TextGetOptions options) const;
  void setText(TextSetOptions options, std::u16string_view text);
  // Grows the range to whole units; returns how many positions it gained.
  std::int32_t expand(TextRangeUnit unit);
  // Moves to the start (end) of the unit; without `extend` the range collapses there. Returns the
  // number of positions the moved end travelled (0 when it stayed).
  std::int32_t startOf(TextRangeUnit unit, bool extend);
  std::int32_t endOf(TextRangeUnit unit, bool extend);
  // Moves the start by `count` units (paragraphs or characters); returns the units moved.
  std::int32_t moveStart(TextRangeUnit unit, std::int32_t count);
  std::shared_ptr<TextRange> getClone() const;

  std::shared_ptr<TextCharacterFormat> characterFormat();
  void setCharacterFormat(const TextCharacterFormat& format);
  std::shared_ptr<TextParagraphFormat> paragraphFormat();
  void setParagraphFormat(const TextParagraphFormat& format);
  // The quoted target of the link the whole range lies in, else empty.
  std::u16string link() const;
  // A quoted target links the range (its hidden instruction goes before it); empty removes links.
  void setLink(std::u16string_view quotedTarget);
  // Replaces the range with one picture and collapses after it.
  void insertImage(std::int32_t width, std::int32_t height, std::string bytes, std::u16string alternateText);

  std::shared_ptr<TextDocument> document() const;

 protected:
  friend class TextDocument;
  friend struct RangeAccess;
  friend class TextCharacterFormat;
  friend class TextParagraphFormat;
  TextRange(TextDocument& document, std::int32_t start, std::int32_t end);
  // The format new text takes when it replaces this range.
  virtual richtext::CharacterAttributes insertionFormat() const;
  virtual bool holdsInsertionFormat() const noexcept { return false; }
  virtual void setInsertionFormat(const richtext::CharacterAttributes&) {}

  TextDocument* document_;
  std::shared_ptr<TextDocument> keep_;  // every range but the document's own selection keeps it alive
  std::int32_t start_ = 0;
  std::int32_t end_ = 0;
};

// The document's selection: what the user's typing, Backspace and Delete act on.
class TextSelection final : public TextRange {
 public:
  // Replaces the selection with `text` in the insertion format and collapses after it.
  void typeText(std::u16string_view text);
  // Backspace and Delete: remove the selection, else the visible character before (after) it.
  void deleteBackward();
  void deleteForward();
  // Moves the caret by one visible character, extending the selection when asked.
  void moveLeft(bool extend);
  void moveRight(bool extend);
  void selectAll();

 protected:
  friend class TextDocument;
  using TextRange::TextRange;
  richtext::CharacterAttributes insertionFormat() const override;
  bool holdsInsertionFormat() const noexcept override { return start_ == end_; }
  void setInsertionFormat(const richtext::CharacterAttributes& format) override { insertion_ = format; }

 private:
  void followCaret();
  richtext::CharacterAttributes insertion_;
  std::int32_t anchor_ = 0;
};

class TextDocument : public std::enable_shared_from_this<TextDocument> {
 public:
  static std::shared_ptr<TextDocument> create();
  TextDocument(const TextDocument&) = delete;
  TextDocument& operator=(const TextDocument&) = delete;

  std::u16string getText(TextGetOptions options) const;
  // Replaces the whole story; the selection collapses at its start.
  void setText(TextSetOptions options, std::u16string_view text);
  const std::shared_ptr<TextSelection>& selection() const noexcept { return selection_; }
  std::shared_ptr<TextRange> getRange(std::int32_t start, std::int32_t end);
  std::shared_ptr<TextCharacterFormat> getDefaultCharacterFormat() const;
  void setDefaultCharacterFormat(const TextCharacterFormat& format);
  std::shared_ptr<TextParagraphFormat> getDefaultParagraphFormat() const;
  void setDefaultParagraphFormat(const TextParagraphFormat& format);
  std::int32_t length() const noexcept { return static_cast<std::int32_t>(story_.cells.size()); }
  const richtext::Story& story() const noexcept { return story_; }
  // The paragraph style of the paragraph that holds `position`.
  ParagraphStyle paragraphStyleAt(std::int32_t position) const;

  // Raised after every change of the story.
  std::function<void()> changed;

 private:
  friend class TextRange;
  friend struct RangeAccess;
  friend class TextSelection;
  friend class TextCharacterFormat;
  friend class TextParagraphFormat;
  TextDocument() = default;
  std::int32_t clamp(std::int32_t position) const noexcept;
  std::int32_t paragraphStart(std::int32_t position) const noexcept;
  std::int32_t paragraphEnd(std::int32_t position) const noexcept;
  std::u16string textOf(std::int32_t begin, std::int32_t end, TextGetOptions options) const;
  // Replaces cells [begin, end) and moves the live ranges; `owner` then covers the new cells.
  void replace(std::int32_t begin, std::int32_t end, std::vector<richtext::Cell> cells, TextRange* owner);
  void setParagraphStyles(std::int32_t begin, std::int32_t end, ParagraphStyle style);
  void dropOrphanFields();
  void track(const std::shared_ptr<TextRange>& range);
  void notify();
  std::vector<richtext::Cell> cellsFromPlainText(std::u16string_view text, const richtext::CharacterAttributes& format,
                                                 ParagraphStyle paragraph) const;

  richtext::Story story_;
  richtext::CharacterAttributes defaultCharacter_;
  ParagraphStyle defaultParagraph_ = ParagraphStyle::Normal;
  std::shared_ptr<TextSelection> selection_;
  std::vector<std::weak_ptr<TextRange>> ranges_;
};

}  // namespace murmurquill::platform::winui
