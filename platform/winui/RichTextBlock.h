#pragma once
// A block of rich text: paragraphs of inlines (runs, spans, links, InlineUIContainers) laid out
// and drawn the way a TextBlock lays out its inlines, each paragraph starting a new line.

#include <memory>

#include "platform/winui/TextElements.h"

namespace murmurquill::platform::winui {

class Block : public DependencyObject {
 public:
  MQ_WINUI_TYPE()

 protected:
  Block();
};

class Paragraph : public Block {
 public:
  MQ_WINUI_TYPE()
  Paragraph();
  InlineCollection& inlines() noexcept { return *inlines_; }
  const InlineCollection& inlines() const noexcept { return *inlines_; }
  const TypeInfo* contentItemType() const noexcept override { return &Inline::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override { inlines_->addContentItem(item); }

 private:
  std::shared_ptr<InlineCollection> inlines_ = std::make_shared<InlineCollection>();
};

MQ_WINUI_COLLECTION(BlockCollection, Block)

// The block's own inlines are its paragraphs' inlines in order, a line break between two
// paragraphs; they follow the paragraphs at every layout pass (call `blocksChanged` to have Text
// follow at once). Foreground, font and wrapping are the TextBlock's properties.
class RichTextBlock : public TextBlock {
 public:
  MQ_WINUI_TYPE()
  RichTextBlock();
  static const DependencyProperty& IsTextSelectionEnabledProperty();
  bool isTextSelectionEnabled() const { return get<bool>(IsTextSelectionEnabledProperty()); }
  void setIsTextSelectionEnabled(bool on) { setValue(IsTextSelectionEnabledProperty(), on); }

  BlockCollection& blocks() noexcept { return *blocks_; }
  const BlockCollection& blocks() const noexcept { return *blocks_; }
  void blocksChanged();

  const TypeInfo* contentItemType() const noexcept override { return &Block::staticType(); }
  void addContentItem(const std::shared_ptr<Object>& item) override;

 protected:
  Size measureOverride(Size available) override;

 private:
  std::shared_ptr<BlockCollection> blocks_ = std::make_shared<BlockCollection>();
};

}  // namespace murmurquill::platform::winui
