#include "platform/winui/TextElements.h"

#include "platform/winui/ElementSupport.h"

namespace murmurquill::platform::winui {

namespace {
const EnumInfo decorationsEnum{u"TextDecorations", {{u"None", 0}, {u"Underline", 1}, {u"Strikethrough", 2}}};
const EnumInfo trimmingEnum{u"TextTrimming",
                            {{u"None", 0}, {u"CharacterEllipsis", 1}, {u"WordEllipsis", 2}, {u"Clip", 3}}};
const EnumInfo stackingEnum{u"LineStackingStrategy",
                            {{u"MaxHeight", 0}, {u"BlockLineHeight", 1}, {u"BaselineToBaseline", 2}}};
}  // namespace

MQ_WINUI_PROPERTY(Inline, Foreground, brushOptions())
MQ_WINUI_PROPERTY(Inline, TextDecorations, dpOptions(ValueKind::Enum, TextDecorations::None).withEnum(&decorationsEnum))
MQ_WINUI_PROPERTY(Run, Text, dpOptions(ValueKind::String, std::u16string()))

const TypeInfo& Inline::staticType() noexcept {
  static const TypeInfo t(u"Inline", &DependencyObject::staticType(), nullptr,
                          {&ForegroundProperty(), &TextDecorationsProperty()});
  return t;
}
Inline::Inline() = default;

const TypeInfo& Run::staticType() noexcept {
  static const TypeInfo t(u"Run", &Inline::staticType(), &makeObject<Run>, {&TextProperty()}, &TextProperty());
  return t;
}
Run::Run() = default;
Run::Run(std::u16string text) { setText(std::move(text)); }

const TypeInfo& LineBreak::staticType() noexcept {
  static const TypeInfo t(u"LineBreak", &Inline::staticType(), &makeObject<LineBreak>, {});
  return t;
}
LineBreak::LineBreak() = default;

MQ_WINUI_COLLECTION_TYPE(InlineCollection)

const TypeInfo& Span::staticType() noexcept {
  static const TypeInfo t(u"Span", &Inline::staticType(), &makeObject<Span>, {});
  return t;
}
Span::Span() = default;
std::u16string Span::plainText() const {
  std::u16string out;
  for (const auto& i : *inlines_) out += i->plainText();
  return out;
}

MQ_WINUI_PROPERTY(TextBlock, Text, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(TextBlock, Foreground, brushOptions().asInherited())
MQ_WINUI_PROPERTY(TextBlock, FontSize, dpOptions(ValueKind::Double, 14.0).asInherited())
MQ_WINUI_PROPERTY(TextBlock, FontWeight,
                  dpOptions(ValueKind::Int, std::int32_t{400}).withEnum(&fontWeightNames()).asInherited())
MQ_WINUI_PROPERTY(TextBlock, FontFamily, dpOptions(ValueKind::String, std::u16string(u"Segoe UI")).asInherited())
MQ_WINUI_PROPERTY(TextBlock, TextWrapping,
                  dpOptions(ValueKind::Enum, TextWrapping::NoWrap).withEnum(&textWrappingNames()))
MQ_WINUI_PROPERTY(TextBlock, TextTrimming, dpOptions(ValueKind::Enum, TextTrimming::None).withEnum(&trimmingEnum))
MQ_WINUI_PROPERTY(TextBlock, TextAlignment,
                  dpOptions(ValueKind::Enum, TextAlignment::Left).withEnum(&textAlignmentNames()))
MQ_WINUI_PROPERTY(TextBlock, TextDecorations,
                  dpOptions(ValueKind::Enum, TextDecorations::None).withEnum(&decorationsEnum))
MQ_WINUI_PROPERTY(TextBlock, LineHeight, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(TextBlock, LineStackingStrategy,
                  dpOptions(ValueKind::Enum, LineStackingStrategy::MaxHeight).withEnum(&stackingEnum))
MQ_WINUI_PROPERTY(TextBlock, IsTextScaleFactorEnabled, dpOptions(ValueKind::Bool, true))
MQ_WINUI_PROPERTY(TextBlock, Padding, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(TextBlock, MaxLines, dpOptions(ValueKind::Int, std::int32_t{0}))

const TypeInfo& TextBlock::staticType() noexcept {
  static const TypeInfo t(
      u"TextBlock", &FrameworkElement::staticType(), &makeObject<TextBlock>,
      {&TextProperty(), &ForegroundProperty(), &FontSizeProperty(), &FontWeightProperty(), &FontFamilyProperty(),
       &TextWrappingProperty(), &TextTrimmingProperty(), &TextAlignmentProperty(), &TextDecorationsProperty(),
       &LineHeightProperty(), &LineStackingStrategyProperty(), &IsTextScaleFactorEnabledProperty(), &PaddingProperty(),
       &MaxLinesProperty()});
  return t;
}

TextBlock::TextBlock() = default;
TextBlock::TextBlock(std::u16string text) { setText(std::move(text)); }

void TextBlock::setText(std::u16string t) {
  inlines_->clear();
  if (!t.empty()) inlines_->append(std::make_shared<Run>(t));
  setValue(TextProperty(), std::move(t));
}

void TextBlock::addContentItem(const std::shared_ptr<Object>& item) {
  inlines_->addContentItem(item);
  inlinesChanged();
}

void TextBlock::inlinesChanged() {
  std::u16string text;
  for (const auto& i : *inlines_) text += i->plainText();
  setValue(TextProperty(), std::move(text));
}

}  // namespace murmurquill::platform::winui
