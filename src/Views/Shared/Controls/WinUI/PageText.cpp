/*
 * Builds images, text blocks and page roots, using markup wherever a colour must be a
 * `ThemeResource` reference and property setters for the rest. `createBrandLockup` composes
 * `svgImage` and `themedTextBlock`, then overrides the line height and font the latter chose.
 * `setTextForeground` recolours an existing block through a style cached per thread, so the first
 * use of a brush key parses markup and later ones reuse the result.
 */
#include "Views/Shared/Controls/WinUI/PageText.h"

#include <map>

#include "Views/Shared/Controls/WinUI/KitMarkup.h"
#include "platform/winui/Media.h"
#include "platform/winui/Style.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {
// Sizes are matched exactly, so one between the listed values, such as 18.5, gets 20. A larger
// unlisted size also gets 20, less than its own height at 32, so such a caller must set the line
// height itself.
double lineHeightFor(double fontSize) {
  if (fontSize == 28) return 36;
  if (fontSize == 18) return 24;
  if (fontSize == 12) return 16;
  return 20;
}
}  // namespace

std::shared_ptr<winui::Image> svgImage(std::u16string_view assetPath, double width, double height) {
  auto image = std::make_shared<winui::Image>();
  image->setWidth(width);
  image->setHeight(height);
  const auto uri = u"ms-appx:///assets/" + std::u16string(assetPath);
  // The suffix test is case-sensitive: "logo.SVG" would be loaded as a bitmap.
  if (assetPath.size() > 3 && assetPath.ends_with(u".svg")) {
    auto source = std::make_shared<winui::SvgImageSource>();
    source->setUriSource(uri);
    image->setSource(source);
  } else {
    auto source = std::make_shared<winui::BitmapImage>();
    source->setUriSource(uri);
    image->setSource(source);
  }
  // Keeps the aspect ratio while filling both dimensions, so artwork of another shape is cropped
  // rather than distorted.
  image->setValue(winui::Image::StretchProperty(), winui::Stretch::UniformToFill);
  return image;
}

std::shared_ptr<winui::TextBlock> themedTextBlock(std::u16string_view text, ThemedTextOptions options) {
  const double fontSize = options.fontSize;
  const std::u16string_view brushKey = options.brushKey;
  // The foreground comes from markup so that it stays a theme reference instead of a fixed brush.
  // The key is pasted in unescaped and must be a plain resource key; the text is set as a property
  // afterwards, so quotes or braces in it are harmless to the parser.
  auto block =
      winui::XamlReader::load<winui::TextBlock>(u"<TextBlock " + std::u16string(presentationXmlns) +
                                                u" Foreground=\"{ThemeResource " + std::u16string(brushKey) + u"}\"/>");
  block->setValue(winui::TextBlock::TextProperty(), std::u16string(text));
  block->setValue(winui::TextBlock::FontSizeProperty(), fontSize);
  block->setValue(winui::TextBlock::TextWrappingProperty(), winui::TextWrapping::Wrap);
  block->setValue(winui::TextBlock::FontFamilyProperty(), std::u16string(u"Segoe UI Variable"));
  block->setValue(winui::TextBlock::LineHeightProperty(), lineHeightFor(fontSize));
  // Makes every line exactly `LineHeight` tall; otherwise a tall glyph or fallback font could
  // stretch its line.
  block->setValue(winui::TextBlock::LineStackingStrategyProperty(), winui::LineStackingStrategy::BlockLineHeight);
  if (options.semibold) block->setValue(winui::TextBlock::FontWeightProperty(), winui::FontWeights::SemiBold);
  return block;
}

std::shared_ptr<winui::StackPanel> createBrandLockup(std::u16string_view productWord, double logoSize, double fontSize,
                                                     double spacing) {
  auto panel = std::make_shared<winui::StackPanel>();
  panel->setOrientation(winui::Orientation::Horizontal);
  panel->setSpacing(spacing);
  panel->children().append(svgImage(u"Icons/Brands/murmurquill.svg", logoSize, logoSize));
  auto word = themedTextBlock(productWord, {.fontSize = fontSize});
  // Replaces the height `themedTextBlock` picked, which would be 20 for a size of 32. Any size
  // other than 32 gets 28 here.
  word->setValue(winui::TextBlock::LineHeightProperty(), fontSize == 32 ? 40.0 : 28.0);
  // The part after '#' is the family name inside the font file and must match it for the font to
  // be found.
  word->setValue(winui::TextBlock::FontFamilyProperty(),
                 std::u16string(u"ms-appx:///assets/Fonts/Outfit/Outfit-VariableFont_wght.ttf#Outfit"));
  // 500 is the medium weight, between normal (400) and semibold (600).
  word->setValue(winui::TextBlock::FontWeightProperty(), std::int32_t{500});
  word->setVerticalAlignment(winui::VerticalAlignment::Center);
  panel->children().append(word);
  return panel;
}

std::shared_ptr<winui::Grid> createPageRootGrid() {
  return winui::XamlReader::load<winui::Grid>(u"<Grid " + std::u16string(presentationXmlns) +
                                              u" Background=\"{ThemeResource MqPageBackground}\"/>");
}

void positionElement(winui::FrameworkElement& element, double left, double top) {
  element.setHorizontalAlignment(winui::HorizontalAlignment::Left);
  element.setVerticalAlignment(winui::VerticalAlignment::Top);
  // The margin acts as a position only because of the left and top alignment set above. It
  // replaces any margin the element had.
  element.setMargin({left, top, 0, 0});
}

void setTextForeground(winui::TextBlock& text, std::u16string_view brushKey) {
  // One style per brush for the thread: its setter refers to the brush by key and is resolved on
  // each styled text, so every row's texts of one colour share it instead of parsing their own.
  thread_local std::map<std::u16string, std::shared_ptr<winui::Style>, std::less<>> styles;
  // `std::less<>` allows a lookup by `string_view`, so a key already cached costs no string
  // allocation.
  auto found = styles.find(brushKey);
  if (found == styles.end()) {
    auto style = winui::XamlReader::load<winui::Style>(u"<Style " + std::u16string(presentationXmlns) +
                                                       u" TargetType=\"TextBlock\"><Setter Property=\"Foreground\" "
                                                       u"Value=\"{ThemeResource " +
                                                       std::u16string(brushKey) + u"}\"/></Style>");
    found = styles.emplace(std::u16string(brushKey), std::move(style)).first;
  }
  // A local value outranks a style's setter, so a block from `themedTextBlock`, whose markup set
  // Foreground locally, would keep its old colour without this.
  text.clearValue(winui::TextBlock::ForegroundProperty());
  // The cache hands out one object per key, so comparing pointers is enough to skip a text that
  // already has this style.
  if (text.style() != found->second) text.setStyle(found->second);
}

}  // namespace murmurquill::winUI
