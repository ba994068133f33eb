/*
 * Exercises the icons through the kit fixture and checks their image sources, decoded pixels and
 * the text of recoloured assets. Decodes wait on the UI queue, so a test that reads an image after
 * a change first runs the queue until idle, unless it expects a cached image. The read and decode
 * counters are running totals, which is why tests compare differences. Switches on the image
 * source make decodes fail or throw, and errors raised in handlers are collected and taken by the
 * test instead of reaching it as exceptions.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/SvgIcon.h"
#include "platform/winui/DebugOutput.h"
#include "platform/winui/Event.h"
#include "platform/winui/Media.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

using SvgIconTest = KitFixture;

std::shared_ptr<winui::SvgImageSource> sourceOf(const std::shared_ptr<winui::ImageIcon>& icon) {
  return winui::as<winui::SvgImageSource>(icon->source());
}

// The colour of the decoded picture's centre pixel (premultiplied, opaque strokes there).
std::uint32_t centrePixel(const std::shared_ptr<winui::ImageIcon>& icon) {
  // Zero stands for "no picture yet". The colours expected by the tests are opaque, so a missing
  // image shows up as a failed comparison and not as a crash.
  auto source = sourceOf(icon);
  if (!source || !source->decoded()) return 0;
  const auto& image = *source->decoded();
  return image.pixel(image.width / 2, image.height / 2);
}

// Both icons are made before either is shown, so the second one's request can meet the first one's
// decode still in flight and has to join it without starting another.
TEST_F(SvgIconTest, IconsOfOneAssetColourAndSizeShareOneReadAndOneDecode) {
  const auto reads = svgAssetReadsForTesting();
  const auto decodes = winui::SvgImageSource::Testing::decodeCount();
  auto a = svgIcon(u"Icons/Actions/plus-bold.svg", 16, 16, u"MqTextPrimary");
  auto b = svgIcon(u"Icons/Actions/plus-bold.svg", 16, 16, u"MqTextPrimary");
  show(a);
  show(b);
  EXPECT_EQ(svgAssetReadsForTesting() - reads, 1u);
  EXPECT_EQ(winui::SvgImageSource::Testing::decodeCount() - decodes, 1);
  ASSERT_TRUE(sourceOf(a));
  EXPECT_EQ(sourceOf(a), sourceOf(b));
  // 16 wide × 4 = 64 raster pixels.
  EXPECT_EQ(sourceOf(a)->rasterizePixelWidth(), 64);
  EXPECT_EQ(centrePixel(a), 0xFF1E1E1Eu) << "the plus is drawn in the brush's colour";
}

TEST_F(SvgIconTest, RecolouringReplacesQuotedFillsAndStrokesAndAddsTheOpacity) {
  // The first three paths hold what is replaced: currentColor, a three-digit colour, and an
  // eight-digit one with blanks around the equals sign. The other four must come through
  // untouched: none, a single-quoted value, a named colour and a url reference.
  const std::string svg =
      R"svg(<svg viewBox="0 0 4 4"><path fill="currentColor"/><path stroke="#000"/><path fill = "#12345678"/>)svg"
      R"svg(<path fill="none"/><path fill='#000'/><path fill="red"/><path stroke="url(#g)"/></svg>)svg";
  // The alpha of the colour never enters the six hex digits; it goes into the opacity attribute of
  // the svg element, multiplied by the brush's opacity. Here that is 255 / 255 × 1.0 = 1.000000.
  const auto out = recolourSvg(svg, winui::Color{255, 0x2D, 0x66, 0xD9}, 1.0);
  EXPECT_EQ(
      out,
      R"svg(<svg opacity="1.000000" viewBox="0 0 4 4"><path fill="#2D66D9"/><path stroke="#2D66D9"/><path fill = "#2D66D9"/>)svg"
      R"svg(<path fill="none"/><path fill='#000'/><path fill="red"/><path stroke="url(#g)"/></svg>)svg");
  // 128 / 255 × 1.0 = 0.501961, while the next line has 255 / 255 × 0.5 = 0.500000, so both
  // factors are covered.
  EXPECT_NE(recolourSvg(svg, winui::Color{128, 0, 0, 0}, 1.0).find(R"svg(opacity="0.501961")svg"), std::string::npos);
  EXPECT_NE(recolourSvg(svg, winui::Color{255, 0, 0, 0}, 0.5).find(R"svg(opacity="0.500000")svg"), std::string::npos);
}

TEST_F(SvgIconTest, RecolouringTakesOnlyWholeColourAttributesAndAnyTextInOnePass) {
  const winui::Color blue{255, 0x2D, 0x66, 0xD9};
  struct Case {
    const char* name;
    std::string svg;
    std::string recoloured;  // without the opacity the svg element gains
  };
  // These fragments have no svg element, so no opacity is added and each expected string is the
  // complete output.
  const Case cases[] = {
      {"blanks of every kind around the equals sign", "<p fill\t\n= \r\"#abc\"/>", "<p fill\t\n= \r\"#2D66D9\"/>"},
      {"two digits are no colour", "<p fill=\"#ab\"/>", "<p fill=\"#ab\"/>"},
      {"nine digits are no colour", "<p fill=\"#123456789\"/>", "<p fill=\"#123456789\"/>"},
      {"eight digits are", "<p stroke=\"#12345678\"/>", "<p stroke=\"#2D66D9\"/>"},
      {"a colour without its closing quote", "<p fill=\"#abc", "<p fill=\"#abc"},
      {"a name that ends in fill", "<p data-fill=\"#abc\"/>", "<p data-fill=\"#2D66D9\"/>"},
      {"two attributes back to back", "fill=\"#abc\"stroke=\"currentColor\"", "fill=\"#2D66D9\"stroke=\"#2D66D9\""},
      {"a name cut short at the end", "<p fil", "<p fil"},
      // A backtracking matcher followed this one frame per blank and ran out of stack.
      {"a long run of blanks", "<p fill" + std::string(200000, ' ') + "=\"#fff\"/>",
       "<p fill" + std::string(200000, ' ') + "=\"#2D66D9\"/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recolourSvg(c.svg, blue, 1.0), c.recoloured);
  }
}

// Image sources are keyed by colour as well as by asset and size, so a theme that changes the
// brush's colour needs one new decode, and the old colour's image stays available.
TEST_F(SvgIconTest, ThemeSwitchRendersAnewAndSwitchingBackIsServedFromTheCache) {
  auto icon = svgIcon(u"Icons/Actions/search.svg", 16, 20, u"MqTextPrimary");
  show(icon);
  auto light = sourceOf(icon);
  ASSERT_TRUE(light);
  // The height is scaled on its own: 20 × 4 = 80.
  EXPECT_EQ(light->rasterizePixelHeight(), 80);
  const auto decodes = winui::SvgImageSource::Testing::decodeCount();
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  EXPECT_EQ(winui::SvgImageSource::Testing::decodeCount() - decodes, 1);
  EXPECT_NE(sourceOf(icon), light);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
  ui.queue().runUntilIdle();
  // The count is still one, the dark decode: going back to light started none, and the icon gets
  // the very same source object again.
  EXPECT_EQ(winui::SvgImageSource::Testing::decodeCount() - decodes, 1);
  EXPECT_EQ(sourceOf(icon), light);
}

TEST_F(SvgIconTest, AnOlderDecodeIsNeverAppliedOverANewerOne) {
  auto brush = std::make_shared<winui::SolidColorBrush>(winui::Color{255, 255, 0, 0});
  // With no brush key the Foreground starts unset, so the brushes set below are the only ones the
  // icon has had.
  auto icon = svgIcon(u"Icons/Actions/plus-bold.svg", 16, 16, u"");
  icon->setForeground(brush);         // decode 1 (red) queued
  // This changes the brush object and not the icon's property, so the new render depends on the
  // subscription to the brush's Color.
  brush->setColor({255, 0, 0, 255});  // decode 2 (blue) queued behind it
  // One entry for each colour: red stays in flight although blue has already replaced it, and the
  // icon added none while it had no Foreground.
  EXPECT_EQ(svgImageCache().pending.size(), 2u);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(svgImageCache().pending.empty());
  EXPECT_EQ(centrePixel(icon), 0xFF0000FFu);
  // The queue is not run before the next check, so the red image must come straight from the
  // cache. It was kept there although its decode had been overtaken when it finished.
  brush->setColor({255, 255, 0, 0});  // back to red: cached, applied at once
  EXPECT_EQ(centrePixel(icon), 0xFFFF0000u);
}

TEST_F(SvgIconTest, AMissingAssetFailsInsideTheHandlerAndLeavesTheIconEmpty) {
  std::shared_ptr<winui::ImageIcon> icon;
  EXPECT_NO_THROW(icon = svgIcon(u"Icons/Actions/none.svg", 16, 16, u"MqTextPrimary"));
  show(icon);
  EXPECT_FALSE(icon->source());
  // Only the first failure is checked, because showing the icon may render it again and report the
  // same error once more.
  auto failures = winui::takeHandlerFailures();
  ASSERT_FALSE(failures.empty());
  EXPECT_EQ(failures.front(), u"Shared SVG icon asset is missing");
  // The file exists but holds no svg element, which separates "invalid" from "missing".
  std::ofstream(package.path() / "assets" / "Icons" / "Actions" / "broken.svg") << "<html/>";
  setTextTag(*icon, u"Icons/Actions/broken.svg");
  failures = winui::takeHandlerFailures();
  // Taking the failures empties the list, so exactly one is left for the single render that the
  // new Tag caused.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures.front(), u"Shared SVG icon asset is invalid");
  setTextTag(*icon, u"Icons/Actions/search.svg");
  ui.queue().runUntilIdle();
  EXPECT_TRUE(icon->source()) << "a valid asset renders after the failures";
}

TEST_F(SvgIconTest, FailedAndThrowingDecodesLeaveNoPendingEntryAndTheNextRenderSucceeds) {
  // Drops text left from earlier, so that the exact comparison below sees only this test's
  // message.
  winui::takeDebugOutput();
  auto icon = svgIcon(u"Icons/Navigation/arrow-down.svg", 16, 16, u"");
  // The switch has to stay on until the queue has run, because the decode fails there and not
  // inside setForeground.
  winui::SvgImageSource::Testing::failDecodes(true);
  icon->setForeground(std::make_shared<winui::SolidColorBrush>(winui::Color{255, 10, 20, 30}));
  ui.queue().runUntilIdle();
  winui::SvgImageSource::Testing::failDecodes(false);
  EXPECT_FALSE(icon->source());
  EXPECT_TRUE(svgImageCache().pending.empty());
  EXPECT_EQ(winui::takeDebugOutput(), u"Shared SVG icon could not be decoded.\n");

  // Here the switch can go off right after setForeground: the load is requested inside that call,
  // so the throw has already happened and the pending entry must be gone without the queue
  // running.
  winui::SvgImageSource::Testing::throwOnLoad(true);
  // A new brush object makes the property change and so renders again, while the equal colour
  // keeps the image key the same. A pending entry left under that key would have the next render
  // wait for a decode that never ends.
  icon->setForeground(std::make_shared<winui::SolidColorBrush>(winui::Color{255, 10, 20, 30}));
  winui::SvgImageSource::Testing::throwOnLoad(false);
  EXPECT_TRUE(svgImageCache().pending.empty());
  EXPECT_FALSE(icon->source());
  icon->setForeground(std::make_shared<winui::SolidColorBrush>(winui::Color{255, 10, 20, 30}));
  ui.queue().runUntilIdle();
  EXPECT_TRUE(icon->source()) << "the same key renders once the decoder works again";
}

TEST_F(SvgIconTest, ChangingTheTagShowsTheOtherAssetAndTheSameTagDoesNothing) {
  auto icon = svgIcon(u"Icons/Actions/plus-bold.svg", 16, 16, u"MqTextPrimary");
  show(icon);
  auto plus = sourceOf(icon);
  const auto decodes = winui::SvgImageSource::Testing::decodeCount();
  setTextTag(*icon, u"Icons/Actions/plus-bold.svg");
  // Setting the same path again must cost no decode; the different path below must end in another
  // source.
  EXPECT_EQ(winui::SvgImageSource::Testing::decodeCount(), decodes);
  setTextTag(*icon, u"Icons/Actions/search.svg");
  ui.queue().runUntilIdle();
  EXPECT_NE(sourceOf(icon), plus);
}

TEST_F(SvgIconTest, AssetsUnderAPathLongerThan260CharactersStillServe) {
  testing::KitTempFolder deep("deep");
  // Each pass adds 41 characters, a separator and 40 letters, until the folder alone is longer
  // than 300. That puts every asset in it beyond the classic Windows limit of 260.
  auto folder = deep.path();
  while (folder.string().size() <= 300) folder /= std::string(40, 'd');
  testing::copyKitAssets(folder);
  // Declared after the temporary folder and therefore destroyed before it, so the package folder
  // is switched back first.
  winui::ScopedPackageFolder scope(folder);
  auto icon = svgIcon(u"Icons/Status/loader-circle.svg", 16, 16, u"MqTextSecondary");
  show(icon);
  EXPECT_TRUE(icon->source());
  EXPECT_TRUE(winui::takeHandlerFailures().empty());
}

}  // namespace
}  // namespace murmurquill::winUI
