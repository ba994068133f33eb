/*
 * Checks the helpers that build text blocks, images, the brand lockup and the page's root grid
 * against exact sizes, URIs and colours. Each test builds elements through the helpers and reads
 * their properties back. The two theme tests also put texts in a shown page, compare brush colours
 * in the light theme, switch the application to dark, run the queue and compare again, so they
 * depend on that order and on the colours in the shared dictionary.
 */
#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "platform/core/Utf.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
using PageTextTest = KitFixture;

// The extension has to include its dot and be in lower case: logo.SVG and the bare name svg both
// get a BitmapImage. In both cases the path is kept as given behind the assets prefix.
TEST_F(PageTextTest, ImagesTakeAnSvgSourceOnlyForALowerCaseSvgExtension) {
  struct Case {
    std::u16string_view path;
    bool svg;
  };
  for (const auto& c : {Case{u"Icons/Brands/murmurquill.svg", true}, Case{u"Illustrations/Welcome/hero.png", false},
                        Case{u"Icons/Old/logo.SVG", false}, Case{u"svg", false}}) {
    auto image = svgImage(c.path, 40, 30);
    EXPECT_EQ(image->width(), 40);
    EXPECT_EQ(image->height(), 30);
    EXPECT_EQ(image->get<winui::Stretch>(winui::Image::StretchProperty()), winui::Stretch::UniformToFill);
    const auto uri = u"ms-appx:///assets/" + std::u16string(c.path);
    if (c.svg) {
      auto source = winui::as<winui::SvgImageSource>(image->source());
      ASSERT_TRUE(source) << platform::utf16ToUtf8OrThrow(c.path);
      EXPECT_EQ(source->uriSource(), uri);
    } else {
      auto source = winui::as<winui::BitmapImage>(image->source());
      ASSERT_TRUE(source) << platform::utf16ToUtf8OrThrow(c.path);
      EXPECT_EQ(source->uriSource(), uri);
    }
  }
}

TEST_F(PageTextTest, TextBlocksTakeTheirLineHeightFromTheFontSize) {
  struct Case {
    double size, lineHeight;
  };
  // Size 32 gets 20, less than the font size itself, so the height is no fixed multiple of the
  // size, and a larger heading has to set its own, as the lockup below does with 40.
  for (const auto& c : {Case{28, 36}, Case{18, 24}, Case{12, 16}, Case{14, 20}, Case{32, 20}}) {
    auto t = themedTextBlock(u"Hello", {.fontSize = c.size, .semibold = c.size == 18, .brushKey = u"MqTextPrimary"});
    EXPECT_EQ(t->get<double>(winui::TextBlock::LineHeightProperty()), c.lineHeight) << c.size;
    EXPECT_EQ(t->get<double>(winui::TextBlock::FontSizeProperty()), c.size);
    EXPECT_EQ(t->get<std::int32_t>(winui::TextBlock::FontWeightProperty()), c.size == 18 ? 600 : 400);
    EXPECT_EQ(t->get<winui::TextWrapping>(winui::TextBlock::TextWrappingProperty()), winui::TextWrapping::Wrap);
    EXPECT_EQ(t->get<winui::LineStackingStrategy>(winui::TextBlock::LineStackingStrategyProperty()),
              winui::LineStackingStrategy::BlockLineHeight);
  }
  // A key that names no brush fails while the block is being made, not later when it is shown.
  EXPECT_THROW(themedTextBlock(u"x", {.fontSize = 14, .brushKey = u"MqNoSuchBrush"}), winui::hresult_error);
}

TEST_F(PageTextTest, TheBrandLockupSetsItsWordApart) {
  for (double size : {32.0, 20.0}) {
    auto lockup = createBrandLockup(u"MurmurQuill", 32, size, 8);
    EXPECT_EQ(lockup->orientation(), winui::Orientation::Horizontal);
    EXPECT_EQ(lockup->spacing(), 8);
    // Children are read by position: the logo has to come first and the word second.
    auto logo = std::dynamic_pointer_cast<winui::Image>(lockup->children().at(0));
    ASSERT_TRUE(logo);
    EXPECT_EQ(winui::as<winui::SvgImageSource>(logo->source())->uriSource(),
              u"ms-appx:///assets/Icons/Brands/murmurquill.svg");
    auto word = std::dynamic_pointer_cast<winui::TextBlock>(lockup->children().at(1));
    EXPECT_EQ(word->get<double>(winui::TextBlock::LineHeightProperty()), size == 32 ? 40 : 28);
    EXPECT_EQ(word->get<std::int32_t>(winui::TextBlock::FontWeightProperty()), 500);
    EXPECT_EQ(word->verticalAlignment(), winui::VerticalAlignment::Center);
  }
}

TEST_F(PageTextTest, RootGridPlacementAndForegroundFollowTheTheme) {
  auto page = createPageRootGrid();
  auto text = std::make_shared<winui::TextBlock>(u"Wrong password");
  // A local value outranks a style's setter, so setTextForeground has to clear this brush for the
  // style's colour to show.
  text->setForeground(std::make_shared<winui::SolidColorBrush>(winui::Color{0xFF, 1, 2, 3}));
  positionElement(*text, 60, 64);
  EXPECT_EQ(text->horizontalAlignment(), winui::HorizontalAlignment::Left);
  EXPECT_EQ(text->verticalAlignment(), winui::VerticalAlignment::Top);
  EXPECT_EQ(text->margin(), (winui::Thickness{60, 64, 0, 0}));
  page->children().append(text);
  show(page);
  EXPECT_EQ(winui::testing::argbOf(page->getValue(winui::Panel::BackgroundProperty())), 0xFFF8F8F6u);
  setTextForeground(*text, u"MqError");
  EXPECT_EQ(winui::testing::argbOf(text->getValue(winui::TextBlock::ForegroundProperty())), 0xFFB85040u)
      << "the local colour went";
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  // The queue has to run dry before the colours are read again, so that any work the theme change
  // has queued is done.
  ui.queue().runUntilIdle();
  EXPECT_EQ(winui::testing::argbOf(text->getValue(winui::TextBlock::ForegroundProperty())), 0xFFE07560u);
  EXPECT_EQ(winui::testing::argbOf(page->getValue(winui::Panel::BackgroundProperty())), 0xFF181818u);
}

TEST_F(PageTextTest, TextsOfOneColourShareOneStyleAndEachStillFollowsTheTheme) {
  auto page = createPageRootGrid();
  auto first = std::make_shared<winui::TextBlock>(u"One");
  auto second = std::make_shared<winui::TextBlock>(u"Two");
  auto other = std::make_shared<winui::TextBlock>(u"Three");
  setTextForeground(*first, u"MqError");
  setTextForeground(*second, u"MqError");
  setTextForeground(*other, u"MqTextSecondary");
  // Without this check two null styles would compare equal below and the sharing test would pass
  // for nothing.
  ASSERT_TRUE(first->style());
  EXPECT_EQ(first->style(), second->style()) << "one parsed style per colour";
  EXPECT_NE(first->style(), other->style());
  // The third text is left out of the page, since only its style pointer is compared.
  for (const auto& text : {first, second}) page->children().append(text);
  show(page);
  for (const auto& text : {first, second})
    EXPECT_EQ(winui::testing::argbOf(text->getValue(winui::TextBlock::ForegroundProperty())), 0xFFB85040u);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  for (const auto& text : {first, second})
    EXPECT_EQ(winui::testing::argbOf(text->getValue(winui::TextBlock::ForegroundProperty())), 0xFFE07560u);
}

}  // namespace
}  // namespace murmurquill::winUI
