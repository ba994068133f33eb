/*
 * Shows a list of blocks through the inherited TextBlock by flattening their paragraphs into its
 * single inline list. The block collection is the source and the inline list is derived from it,
 * so inlines put there directly are replaced at the next sync. That sync runs when a block is
 * added as content and again at the start of each measure.
 */
#include "platform/winui/RichTextBlock.h"

#include <vector>

#include "platform/winui/ElementSupport.h"

namespace murmurquill::platform::winui {

const TypeInfo& Block::staticType() noexcept {
  static const TypeInfo t(u"Block", &DependencyObject::staticType(), nullptr, {});
  return t;
}
Block::Block() = default;

const TypeInfo& Paragraph::staticType() noexcept {
  static const TypeInfo t(u"Paragraph", &Block::staticType(), &makeObject<Paragraph>, {});
  return t;
}
Paragraph::Paragraph() = default;

MQ_WINUI_COLLECTION_TYPE(BlockCollection)

MQ_WINUI_PROPERTY(RichTextBlock, IsTextSelectionEnabled, dpOptions(ValueKind::Bool, true))

const TypeInfo& RichTextBlock::staticType() noexcept {
  static const TypeInfo t(u"RichTextBlock", &TextBlock::staticType(), &makeObject<RichTextBlock>,
                          {&IsTextSelectionEnabledProperty()});
  return t;
}

RichTextBlock::RichTextBlock() { setValue(TextWrappingProperty(), TextWrapping::Wrap); }

void RichTextBlock::addContentItem(const std::shared_ptr<Object>& item) {
  blocks_->addContentItem(item);
  blocksChanged();
}

namespace {
// The paragraphs' inlines in order, a line break between two paragraphs.
std::vector<std::shared_ptr<Inline>> flattened(const BlockCollection& blocks,
                                               const std::vector<std::shared_ptr<Inline>>& current) {
  std::vector<std::shared_ptr<Inline>> out;
  std::size_t paragraphs = 0;
  for (const auto& block : blocks) {
    auto* paragraph = dynamic_cast<const Paragraph*>(block.get());
    // A block that is not a Paragraph adds neither inlines nor a break; an empty Paragraph still
    // counts and gets its break.
    if (!paragraph) continue;
    if (paragraphs++ > 0) {
      // The break already there is kept, so an unchanged block compares equal.
      auto existing = out.size() < current.size() ? as<LineBreak>(current[out.size()]) : nullptr;
      out.push_back(existing ? existing : std::make_shared<LineBreak>());
    }
    for (const auto& item : paragraph->inlines()) out.push_back(item);
  }
  return out;
}
}  // namespace

void RichTextBlock::blocksChanged() {
  const std::vector<std::shared_ptr<Inline>> current(inlines().begin(), inlines().end());
  auto wanted = flattened(*blocks_, current);
  // Compares pointers, not content, so edits inside an inline leave the list alone; inlinesChanged
  // runs either way.
  if (wanted != current) {
    inlines().clear();
    for (auto& item : wanted) inlines().append(std::move(item));
  }
  inlinesChanged();
}

Size RichTextBlock::measureOverride(Size available) {
  // Picks up paragraphs edited since the last sync, before the base class measures the inlines.
  blocksChanged();
  return TextBlock::measureOverride(available);
}

}  // namespace murmurquill::platform::winui
