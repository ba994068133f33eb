/*
 * Renders kit controls in the fixture's window and compares single pixels, then runs the general
 * page checks on a row of buttons and on a dialog. Layout positions are in unscaled units while
 * image pixels are scaled, so the pixel tests multiply by the scale before they sample, and repeat
 * at 1 and 2.
 */
#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/ContentDialogs.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/Layout.h"
#include "platform/winui/PageCheckTestSupport.h"
#include "platform/winui/Renderer.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

using KitRenderingTest = KitFixture;

TEST_F(KitRenderingTest, AnAccentButtonIsDrawnInItsFillWithItsLabelInsideItsBounds) {
  window->appWindow().resize({300, 120});
  auto accent = button(u"Continue", {.kind = ButtonKind::accent, .size = ControlSize::extraLarge});
  accent->setMargin({20, 20, 0, 0});
  show(accent);
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    auto image = winui::renderToImage(*window->xamlRoot(), {scale});
    const auto at = winui::transformPoint(*accent, nullptr, {});
    // A left edge at 20 is pixel 20 at scale 1 and pixel 40 at scale 2.
    const int left = static_cast<int>(at.x * scale), top = static_cast<int>(at.y * scale);
    const int width = static_cast<int>(accent->actualWidth() * scale),
              height = static_cast<int>(accent->actualHeight() * scale);
    EXPECT_EQ(accent->actualHeight(), 40);
    // Sampled three units in from the left edge at half height, to miss both the corners and the
    // label.
    EXPECT_EQ(image.pixel(left + 3 * static_cast<int>(scale), top + height / 2), 0xFF1B1F24u) << "the accent fill";
    int label = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        // Pixels are ARGB: the low byte is blue and the high byte alpha. The fill's blue is 0x24,
        // far below 0xC0, so only opaque light pixels count.
        const bool light = (image.pixel(x, y) & 0xFF) > 0xC0 && (image.pixel(x, y) >> 24) == 0xFF;
        const bool inside = x >= left && x < left + width && y >= top && y < top + height;
        if (light && inside) ++label;
      }
    EXPECT_GT(label, 30) << "white label pixels inside the button";
  }
}

TEST_F(KitRenderingTest, AConfirmationDialogIsDrawn540PixelsWideOverTheSmoke) {
  window->appWindow().resize({800, 400});
  DialogOptions options;
  options.confirmationLayout = true;
  auto dialog = contentDialog(window->xamlRoot(), u"Delete?", u"This cannot be undone.", u"Delete", u"Cancel", options);
  dialog->showAsync();
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    auto image = winui::renderToImage(*window->xamlRoot(), {static_cast<double>(scale)});
    auto box = findTemplatePart<winui::Border>(dialog, u"BackgroundElement");
    const auto at = winui::transformPoint(*box, nullptr, {});
    // A dialog 540 wide centred in 800 starts at (800 - 540) / 2 = 130 and ends at 670.
    EXPECT_EQ(at.x, 130);
    const int y = static_cast<int>(at.y + 6) * scale;
    // The samples straddle both edges: 128 and 132 around 130, 667 and 672 around 670. The smoke
    // is black with alpha 0x4D, about 30 percent.
    EXPECT_EQ(image.pixel(128 * scale, y), 0x4D000000u) << "the smoke over the empty page";
    EXPECT_EQ(image.pixel(132 * scale, y), 0xFFFFFFFFu) << "the dialog's top area";
    EXPECT_EQ(image.pixel(667 * scale, y), 0xFFFFFFFFu);
    EXPECT_EQ(image.pixel(672 * scale, y), 0x4D000000u);
  }
}

TEST_F(KitRenderingTest, ButtonsOfEveryKindAndADestructiveConfirmationPassThePageChecks) {
  auto row = std::make_shared<winui::StackPanel>();
  row->setOrientation(winui::Orientation::Horizontal);
  row->setSpacing(12);
  row->setMargin({24, 24, 24, 0});
  const char16_t* names[] = {u"Standard", u"Accent",   u"Destructive", u"Text",
                             u"Link",     u"Selected", u"Icon",        u"Primary"};
  // The index picks the name and is also cast to the kind, so a further kind needs a name here and
  // a higher bound.
  for (int k = 0; k < 8; ++k) row->children().append(button(names[k], {.kind = static_cast<ButtonKind>(k)}));
  show(row);
  EXPECT_TRUE(winui::testing::pageHasNoDefects(ui.app(), ui.queue(), *window, {{800, 400}}));

  DialogOptions options;
  options.primaryKind = ButtonKind::destructive;
  options.defaultButton = winui::ContentDialogButton::Primary;
  options.confirmationLayout = true;
  auto dialog =
      contentDialog(window->xamlRoot(), u"Delete this note?", u"This cannot be undone.", u"Delete", u"Cancel", options);
  dialog->showAsync();
  // Showing the dialog only starts it; the queued work must finish before the page is checked.
  ui.queue().runUntilIdle();
  EXPECT_TRUE(winui::testing::pageHasNoDefects(ui.app(), ui.queue(), *window, {{800, 400}}));
}

}  // namespace
}  // namespace murmurquill::winUI
