// The rich edit box over its text document: input into the document, the document drawn as one
// text block per paragraph.
#include "platform/winui/ContentControls.h"
#include "platform/winui/ElementSupport.h"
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
                                          ParagraphStyle style, TextWrapping wrapping) {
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
  auto panel = std::dynamic_pointer_cast<StackPanel>(shown_);
  if (!panel || (host->content().object() != panel && panel->visualParent())) {
    panel = std::make_shared<StackPanel>();
    panel->setIsHitTestVisible(false);
    shown_ = panel;
  }
  panel->children().clear();
  const auto& story = document_->story();
  const auto wrapping = get<TextWrapping>(TextWrappingProperty());
  std::size_t begin = 0;
  for (std::size_t i = 0; i < story.cells.size(); ++i) {
    if (story.cells[i].ch != u'\r') continue;
    panel->children().append(paragraphBlock(story.cells, begin, i, story.cells[i].paragraph, wrapping));
    begin = i + 1;
  }
  panel->children().append(paragraphBlock(story.cells, begin, story.cells.size(), story.finalParagraph, wrapping));
  if (host->content().object() != panel) host->setContent(panel);
  if (auto placeholder = as<UIElement>(getTemplateChild(u"PlaceholderTextContentPresenter"))) {
    placeholder->setVisibility(story.cells.empty() ? Visibility::Visible : Visibility::Collapsed);
  }
}

}  // namespace murmurquill::platform::winui
