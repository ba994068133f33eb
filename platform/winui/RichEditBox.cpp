// The rich edit box over its text document: input into the document, the document drawn as one
// text block per paragraph.
#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Drawing.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichText.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::platform::winui {

namespace {

constexpr std::u16string_view kPictureShown = u"[Image]";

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
    if (!cells[i].format.hidden) shown += cells[i].object ? kPictureShown.size() : 1;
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
      if (!cells[j].format.hidden) {
        if (cells[j].object) {
          text += kPictureShown;
        } else {
          text += cells[j].ch;
        }
      }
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

// The paragraphs stacked, with the selection's line boxes under their text and the caret, both
// placed from the paragraphs' own laid-out lines.
class DocumentView : public StackPanel {
 public:
  struct Paragraph {
    std::size_t begin = 0;  // first position of the paragraph in the story
    std::vector<std::size_t> shownOffsets;
  };

  explicit DocumentView(const RichEditBox& box)
      : box_(std::static_pointer_cast<const RichEditBox>(box.shared_from_this())) {}

  std::vector<Paragraph> paragraphs;

  // The box of position `position` in the view's coordinates; none before a layout.
  std::optional<Rect> positionRect(std::size_t position, LogicalDirection direction) const {
    const auto at = locate(position);
    if (!at) return std::nullopt;
    const auto block = blockAt(at->first);
    if (!block) return std::nullopt;
    const Rect r = block->characterRect(at->second, direction);
    if (std::isnan(r.x)) return std::nullopt;
    const Matrix m = localToParent(*block);
    return Rect{r.x + m.offsetX, r.y + m.offsetY, r.width, r.height};
  }

  std::vector<Rect> selectionRects(std::size_t from, std::size_t to) const {
    std::vector<Rect> out;
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
      const auto& p = paragraphs[k];
      const std::size_t first = p.begin, last = p.begin + p.shownOffsets.size() - 1;
      if (to <= first || from > last) continue;
      const auto block = blockAt(k);
      if (!block) continue;
      const auto& layout = block->textLayout();
      const std::size_t a = p.shownOffsets[std::max(from, first) - first];
      const std::size_t b = p.shownOffsets[std::min(to, last) - first];
      const Matrix m = localToParent(*block);
      for (std::size_t line = 0; line < layout.lines.size() && line < layout.lineStarts.size(); ++line) {
        const std::size_t lineStart = layout.lineStarts[line];
        const std::size_t lineEnd = lineStart + layout.lines[line].size();
        const std::size_t s = std::max(a, lineStart), e = std::min(b, lineEnd);
        // A selection running on past the paragraph's end covers its mark: a space's width.
        const bool throughMark = to > last && line + 1 == layout.lines.size();
        if (s > e || (s == e && !throughMark)) continue;
        const Rect left = block->characterRect(s, LogicalDirection::Forward);
        const Rect right = block->characterRect(e, LogicalDirection::Backward);
        const double width = right.x - left.x + (throughMark ? layout.lineHeight / 4 : 0);
        out.push_back({left.x + m.offsetX, left.y + m.offsetY, std::max(0.0, width), layout.lineHeight});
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
  // The paragraph holding `position` and the offset in its block's text.
  std::optional<std::pair<std::size_t, std::size_t>> locate(std::size_t position) const {
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
      const auto& p = paragraphs[k];
      if (position >= p.begin && position - p.begin < p.shownOffsets.size())
        return std::pair{k, p.shownOffsets[position - p.begin]};
    }
    return std::nullopt;
  }

  std::shared_ptr<TextBlock> blockAt(std::size_t k) const {
    return k < children().size() ? std::dynamic_pointer_cast<TextBlock>(children().at(k)) : nullptr;
  }

  std::weak_ptr<const RichEditBox> box_;
};

}  // namespace

RichEditBox::RichEditBox() : document_(TextDocument::create()) {
  document_->changed = [this] { documentChanged(); };
}

RichEditBox::~RichEditBox() { document_->changed = nullptr; }

bool RichEditBox::takesEdits() const { return isEnabled() && !get<bool>(IsReadOnlyProperty()); }

std::u16string RichEditBox::editedText() const { return document_->getText(TextGetOptions::None); }

void RichEditBox::beginComposition() {
  TextCompositionEventArgs args;
  textCompositionStarted.invoke(shared_from_this(), args);
}

void RichEditBox::endComposition(std::u16string_view committed) {
  if (!committed.empty() && takesEdits()) document_->selection()->typeText(committed);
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
  panel->paragraphs.clear();
  const auto& story = document_->story();
  const auto wrapping = get<TextWrapping>(TextWrappingProperty());
  std::size_t begin = 0;
  const auto add = [&](std::size_t end, ParagraphStyle style) {
    DocumentView::Paragraph paragraph{begin, {}};
    panel->children().append(paragraphBlock(story.cells, begin, end, style, wrapping, paragraph.shownOffsets));
    panel->paragraphs.push_back(std::move(paragraph));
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
