// The rich edit box over its text document: input into the document, the document drawn as one
// text block per paragraph; a paragraph holding pictures flows its text pieces and its pictures
// (each at its display size) in rows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Drawing.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichText.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/WrapPanel.h"
#include "platform/imaging/Image.h"

namespace murmurquill::platform::winui {

namespace {

// The inline of one stretch of cells in one format.
std::shared_ptr<Inline> inlineFor(const richtext::CharacterAttributes& format, std::u16string text) {
  auto run = std::make_shared<Run>(std::move(text));
  if (format.bold) run->setFontWeight(FontWeights::Bold);
  if (format.italic) run->setFontStyle(FontStyle::Italic);
  if (format.underline) run->setTextDecorations(TextDecorations::Underline);
  if (!format.name.empty()) run->setFontFamily(format.name);
  if (format.link.empty()) return run;
  auto link = std::make_shared<Hyperlink>();
  link->setNavigateUri(format.link);
  // Linked characters in the theme's link colour, resolved where the paragraph is shown.
  link->setLayerReference(Inline::ForegroundProperty(), ValueLayer::Local, u"HyperlinkForeground");
  link->inlines().append(run);
  return link;
}

std::shared_ptr<TextBlock> paragraphBlock(const std::vector<richtext::Cell>& cells, std::size_t begin, std::size_t end,
                                          ParagraphStyle style, TextWrapping wrapping,
                                          std::vector<std::size_t>& shownOffsets) {
  // Where each position of the paragraph (its end included) lies in the block's text.
  shownOffsets.clear();
  std::size_t shown = 0;
  for (std::size_t i = begin; i < end; ++i) {
    shownOffsets.push_back(shown);
    if (!cells[i].format.hidden) ++shown;
  }
  shownOffsets.push_back(shown);
  auto block = std::make_shared<TextBlock>();
  block->setIsHitTestVisible(false);
  block->setValue(TextBlock::TextWrappingProperty(), wrapping);
  if (style == ParagraphStyle::Heading1 || style == ParagraphStyle::Heading2) {
    block->setValue(TextBlock::FontSizeProperty(), style == ParagraphStyle::Heading1 ? 18.0 : 15.0);
    block->setValue(TextBlock::FontWeightProperty(), FontWeights::SemiBold);
  }
  bool allMonospace = end > begin;
  bool allBold = end > begin;
  std::size_t i = begin;
  while (i < end) {
    if (cells[i].format.hidden) {
      ++i;
      continue;
    }
    std::size_t j = i;
    std::u16string text;
    while (j < end && (cells[j].format == cells[i].format || cells[j].format.hidden)) {
      if (!cells[j].format.hidden) text += cells[j].ch;
      ++j;
    }
    allMonospace = allMonospace && cells[i].format.name == u"Consolas";
    allBold = allBold && cells[i].format.bold;
    block->inlines().append(inlineFor(cells[i].format, std::move(text)));
    i = j;
  }
  // A paragraph set wholly in one face or weight takes it as the block's own (one look: plain
  // lines); mixed formats are drawn run by run.
  if (allMonospace) block->setValue(TextBlock::FontFamilyProperty(), std::u16string(u"Consolas"));
  if (allBold && style != ParagraphStyle::Heading1 && style != ParagraphStyle::Heading2) {
    block->setValue(TextBlock::FontWeightProperty(), FontWeights::Bold);
  }
  block->inlinesChanged();
  return block;
}

constexpr double kPictureRim = 2;

// How a picture is shown: decoded once per embedded object (at twice its display width, sharp at
// scale 2), kept while the document holds the object.
struct ShownPicture {
  std::weak_ptr<const richtext::EmbeddedObject> object;
  std::shared_ptr<WriteableBitmap> bitmap;  // null when the bytes are no picture the imaging layer reads
  Size size;
};

ShownPicture showPicture(const std::shared_ptr<const richtext::EmbeddedObject>& object) {
  ShownPicture shown{object, nullptr, {static_cast<double>(object->width), static_cast<double>(object->height)}};
  const auto bytes = std::as_bytes(std::span(object->bytes));
  const std::span encoded(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  const auto width = object->width > 0 ? static_cast<std::uint32_t>(object->width) * 2 : 0U;
  if (auto image = imaging::decodeImageToWidth(encoded, width)) {
    auto bitmap = std::make_shared<WriteableBitmap>(static_cast<std::int32_t>(image->width),
                                                    static_cast<std::int32_t>(image->height));
    bitmap->pixelBuffer() = std::move(image->pixels);
    bitmap->invalidate();
    if (shown.size.width <= 0 || shown.size.height <= 0) {
      // No display size stored: the picture's own pixel size.
      shown.size = {static_cast<double>(image->width), static_cast<double>(image->height)};
    }
    shown.bitmap = std::move(bitmap);
  }
  if (shown.size.width <= 0 || shown.size.height <= 0) shown.size = {16, 16};
  return shown;
}

// The paragraphs stacked, with the selection's boxes under their text and pictures and the caret,
// all placed from the pieces' own layout.
class DocumentView : public StackPanel {
 public:
  // A stretch of one paragraph shown by one element: a text block, or one picture.
  struct Piece {
    std::size_t begin = 0;                  // first story position the piece shows
    std::size_t end = 0;                    // one past its last
    std::vector<std::size_t> shownOffsets;  // text pieces: each position's offset in the block's text
    std::shared_ptr<FrameworkElement> element;
    bool picture = false;
    bool endsParagraph = false;
  };

  explicit DocumentView(const RichEditBox& box)
      : box_(std::static_pointer_cast<const RichEditBox>(box.shared_from_this())) {}

  std::vector<Piece> pieces;

  // The element showing `object`: its picture at its display size, or a framed box of that size
  // when the bytes are no picture.
  std::shared_ptr<FrameworkElement> pictureElement(const std::shared_ptr<const richtext::EmbeddedObject>& object,
                                                   const std::shared_ptr<Brush>& frame) {
    std::erase_if(pictures_, [](const ShownPicture& p) { return p.object.expired(); });
    auto known = std::find_if(pictures_.begin(), pictures_.end(),
                              [&](const ShownPicture& p) { return p.object.lock() == object; });
    if (known == pictures_.end()) known = pictures_.insert(pictures_.end(), showPicture(object));
    std::shared_ptr<FrameworkElement> element;
    if (known->bitmap) {
      auto image = std::make_shared<Image>();
      image->setSource(known->bitmap);
      image->setValue(Image::StretchProperty(), Stretch::Fill);
      element = image;
    } else {
      auto border = std::make_shared<Border>();
      border->setValue(Border::BorderBrushProperty(), frame);
      border->setValue(Border::BorderThicknessProperty(), Thickness{1, 1, 1, 1});
      element = border;
    }
    element->setValue(FrameworkElement::WidthProperty(), known->size.width);
    element->setValue(FrameworkElement::HeightProperty(), known->size.height);
    element->setValue(FrameworkElement::VerticalAlignmentProperty(), VerticalAlignment::Bottom);
    element->setIsHitTestVisible(false);
    return element;
  }

  // The box of position `position` in the view's coordinates; none before a layout.
  std::optional<Rect> positionRect(std::size_t position, LogicalDirection direction) const {
    const Piece* piece = locate(position);
    if (!piece) return std::nullopt;
    const Point at = origin(*piece->element);
    if (piece->picture) {
      const Size size = piece->element->renderSize();
      // Beside the picture, not under it: the caret is drawn before the pieces.
      return Rect{position > piece->begin ? at.x + size.width : at.x - 1, at.y, 0, size.height};
    }
    const auto block = std::static_pointer_cast<TextBlock>(piece->element);
    const Rect r = block->characterRect(piece->shownOffsets[position - piece->begin], direction);
    if (std::isnan(r.x)) return std::nullopt;
    return Rect{r.x + at.x, r.y + at.y, r.width, r.height};
  }

  std::vector<Rect> selectionRects(std::size_t from, std::size_t to) const {
    std::vector<Rect> out;
    for (const auto& p : pieces) {
      if (to <= p.begin || from > p.end) continue;
      const Point at = origin(*p.element);
      if (p.picture) {
        const Size size = p.element->renderSize();
        // Drawn before the picture covers it: a selected picture shows a highlighted rim.
        if (from <= p.begin && to >= p.end)
          out.push_back(
              {at.x - kPictureRim, at.y - kPictureRim, size.width + 2 * kPictureRim, size.height + 2 * kPictureRim});
        continue;
      }
      const auto block = std::static_pointer_cast<TextBlock>(p.element);
      const auto& layout = block->textLayout();
      const std::size_t a = p.shownOffsets[std::max(from, p.begin) - p.begin];
      const std::size_t b = p.shownOffsets[std::min(to, p.end) - p.begin];
      for (std::size_t line = 0; line < layout.lines.size() && line < layout.lineStarts.size(); ++line) {
        const std::size_t lineStart = layout.lineStarts[line];
        const std::size_t lineEnd = lineStart + layout.lines[line].size();
        const std::size_t s = std::max(a, lineStart), e = std::min(b, lineEnd);
        // A selection running on past the paragraph's end covers its mark: a space's width.
        const bool throughMark = p.endsParagraph && to > p.end && line + 1 == layout.lines.size();
        if (s > e || (s == e && !throughMark)) continue;
        const Rect left = block->characterRect(s, LogicalDirection::Forward);
        const Rect right = block->characterRect(e, LogicalDirection::Backward);
        const double width = right.x - left.x + (throughMark ? layout.lineHeight / 4 : 0);
        out.push_back({left.x + at.x, left.y + at.y, std::max(0.0, width), layout.lineHeight});
      }
    }
    return out;
  }

  void draw(DrawingContext& context) const override {
    StackPanel::draw(context);
    auto box = box_.lock();
    if (!box || box->focusState() == FocusState::Unfocused) return;
    const auto& selection = box->document()->selection();
    const auto from = static_cast<std::size_t>(std::max(0, selection->startPosition()));
    const auto to = static_cast<std::size_t>(std::max(0, selection->endPosition()));
    if (from < to) {
      context.fillRectangles(selectionRects(from, to),
                             box->get<std::shared_ptr<Brush>>(RichEditBox::SelectionHighlightColorProperty()));
      return;
    }
    if (auto caret = positionRect(to, LogicalDirection::Forward)) {
      context.fillRectangles({{caret->x, caret->y, 1, caret->height}}, box->foreground());
    }
  }

 private:
  // The piece showing `position`: the one it lies inside, else the one it ends (a paragraph's
  // end, or the place just after a picture with nothing shown after it).
  const Piece* locate(std::size_t position) const {
    const Piece* ending = nullptr;
    for (const auto& p : pieces) {
      if (position >= p.begin && position < p.end) return &p;
      if (position == p.end && !ending) ending = &p;
    }
    return ending;
  }

  // Where `element` lies in the view: directly in it, or in a paragraph's flow of pieces.
  Point origin(const UIElement& element) const {
    Matrix m = localToParent(element);
    Point at{m.offsetX, m.offsetY};
    const auto parent = element.visualParent();
    if (parent && parent.get() != this) {
      m = localToParent(*parent);
      at.x += m.offsetX;
      at.y += m.offsetY;
    }
    return at;
  }

  std::weak_ptr<const RichEditBox> box_;
  std::vector<ShownPicture> pictures_;
};

}  // namespace

RichEditBox::RichEditBox() : document_(TextDocument::create()) {
  document_->changed = [this] { documentChanged(); };
}

RichEditBox::~RichEditBox() { document_->changed = nullptr; }

bool RichEditBox::takesEdits() const { return isEnabled() && !get<bool>(IsReadOnlyProperty()); }

Value::SharedText RichEditBox::editedText() const {
  return std::make_shared<const std::u16string>(document_->getText(TextGetOptions::None));
}

void RichEditBox::beginComposition() {
  if (composing_) return;
  composing_ = true;
  const auto selection = document_->selection();
  compositionStart_ = selection->startPosition();
  compositionLength_ = 0;
  TextCompositionEventArgs args;
  textCompositionStarted.invoke(shared_from_this(), args);
}

void RichEditBox::updateComposition(std::u16string_view preedit) {
  if (!composing_ || !takesEdits()) return;
  // The half-typed text takes the place of the last one (of the selection, the first time).
  const auto selection = document_->selection();
  if (compositionLength_ > 0) selection->setRange(compositionStart_, compositionStart_ + compositionLength_);
  selection->typeText(preedit);
  compositionLength_ = selection->startPosition() - compositionStart_;
  TextCompositionEventArgs args{std::u16string(preedit)};
  textCompositionChanged.invoke(shared_from_this(), args);
}

void RichEditBox::endComposition(std::u16string_view committed) {
  const bool shown = composing_ && compositionLength_ > 0;
  composing_ = false;
  if (takesEdits() && shown) {
    const auto selection = document_->selection();
    selection->setRange(compositionStart_, compositionStart_ + compositionLength_);
    selection->typeText(u"");
  }
  compositionLength_ = 0;
  // What was committed is typed, as the keys would type it.
  receiveCharacters(committed);
  TextCompositionEventArgs args{std::u16string(committed)};
  textCompositionEnded.invoke(shared_from_this(), args);
}

bool RichEditBox::receiveCharacters(std::u16string_view typed) {
  if (!takesEdits() || typed.empty()) return false;
  std::u16string text(typed);
  if (!get<bool>(AcceptsReturnProperty())) std::erase_if(text, [](char16_t c) { return c == u'\r' || c == u'\n'; });
  if (text.empty()) return false;
  document_->selection()->typeText(text);
  return true;
}

bool RichEditBox::editingKey(VirtualKey key, bool shift) {
  const auto& selection = document_->selection();
  switch (key) {
    case VirtualKey::Back:
      if (!takesEdits()) return false;
      selection->deleteBackward();
      return true;
    case VirtualKey::Delete:
      if (!takesEdits()) return false;
      selection->deleteForward();
      return true;
    case VirtualKey::Enter:
      if (!takesEdits() || !get<bool>(AcceptsReturnProperty())) return false;
      selection->typeText(u"\r");
      return true;
    case VirtualKey::Left:
      selection->moveLeft(shift);
      return true;
    case VirtualKey::Right:
      selection->moveRight(shift);
      return true;
    case VirtualKey::Home:
      selection->startOf(TextRangeUnit::Paragraph, shift);
      return true;
    case VirtualKey::End: {
      const auto before = selection->endPosition();
      selection->endOf(TextRangeUnit::Paragraph, shift);
      // End stays before the paragraph mark.
      const auto end = selection->endPosition();
      if (end > before && end > 0 && document_->story().cells[static_cast<std::size_t>(end - 1)].ch == u'\r') {
        if (shift) {
          selection->setEndPosition(end - 1);
        } else {
          selection->setRange(end - 1, end - 1);
        }
      }
      return true;
    }
    default:
      return false;
  }
}

bool RichEditBox::pasteFromClipboard() {
  if (!takesEdits()) return false;
  TextControlPasteEventArgs args;
  paste.invoke(shared_from_this(), args);
  if (args.handled) return true;
  const auto text = clipboardText();
  if (!text || text->empty()) return false;
  document_->selection()->typeText(*text);
  return true;
}

void RichEditBox::onApplyTemplate() { showDocument(); }

void RichEditBox::documentChanged() {
  showDocument();
  if (changePending_) return;
  auto queue = dispatcherQueue();
  if (!queue) return;
  changePending_ = true;
  std::weak_ptr<Object> weak = shared_from_this();
  queue.tryEnqueue([weak] {
    auto self = std::dynamic_pointer_cast<RichEditBox>(weak.lock());
    if (!self) return;
    self->changePending_ = false;
    TextChangedEventArgs args;
    args.originalSource = self;
    self->textChanged.invoke(self, args);
  });
}

void RichEditBox::showDocument() {
  auto host = as<ContentControl>(getTemplateChild(u"ContentElement"));
  if (!host) return;
  auto panel = std::dynamic_pointer_cast<DocumentView>(shown_);
  if (!panel || (host->content().object() != panel && panel->visualParent())) {
    panel = std::make_shared<DocumentView>(*this);
    panel->setIsHitTestVisible(false);
    shown_ = panel;
  }
  panel->children().clear();
  panel->pieces.clear();
  const auto& story = document_->story();
  const auto wrapping = get<TextWrapping>(TextWrappingProperty());
  const auto frame = foreground();
  std::size_t begin = 0;
  const auto textPiece = [&](std::size_t from, std::size_t to, ParagraphStyle style) {
    DocumentView::Piece piece{from, to, {}, nullptr, false, false};
    piece.element = paragraphBlock(story.cells, from, to, style, wrapping, piece.shownOffsets);
    return piece;
  };
  const auto add = [&](std::size_t end, ParagraphStyle style) {
    const auto isPicture = [&](std::size_t i) { return story.cells[i].object && !story.cells[i].format.hidden; };
    bool pictures = false;
    for (std::size_t i = begin; i < end && !pictures; ++i) pictures = isPicture(i);
    if (!pictures) {
      auto piece = textPiece(begin, end, style);
      piece.endsParagraph = true;
      panel->children().append(piece.element);
      panel->pieces.push_back(std::move(piece));
      return;
    }
    // Text pieces and pictures flow in rows, a piece that does not fit starting the next row.
    auto flow = std::make_shared<WrapPanel>();
    flow->setOrientation(Orientation::Horizontal);
    flow->setIsHitTestVisible(false);
    const std::size_t first = panel->pieces.size();
    std::size_t from = begin;
    for (std::size_t i = begin; i <= end; ++i) {
      if (i < end && !isPicture(i)) continue;
      if (i > from) {
        auto piece = textPiece(from, i, style);
        piece.element->setValue(FrameworkElement::VerticalAlignmentProperty(), VerticalAlignment::Bottom);
        panel->pieces.push_back(std::move(piece));
      }
      if (i == end) break;
      panel->pieces.push_back({i, i + 1, {}, panel->pictureElement(story.cells[i].object, frame), true, false});
      from = i + 1;
    }
    panel->pieces.back().endsParagraph = true;
    for (std::size_t k = first; k < panel->pieces.size(); ++k) flow->children().append(panel->pieces[k].element);
    panel->children().append(flow);
  };
  for (std::size_t i = 0; i < story.cells.size(); ++i) {
    if (story.cells[i].ch != u'\r') continue;
    add(i, story.cells[i].paragraph);
    begin = i + 1;
  }
  add(story.cells.size(), story.finalParagraph);
  if (host->content().object() != panel) host->setContent(panel);
  if (auto placeholder = as<UIElement>(getTemplateChild(u"PlaceholderTextContentPresenter"))) {
    placeholder->setVisibility(story.cells.empty() ? Visibility::Visible : Visibility::Collapsed);
  }
}

}  // namespace murmurquill::platform::winui
