#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Renderer.h"

// Fontconfig and Pango keep process-wide caches of fonts until exit; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libglib\nleak:libgobject\n";
}

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

using KitRenderingTest = KitFixture;

TEST_F(KitRenderingTest, AnAccentButtonIsDrawnInItsFillWithItsLabelInsideItsBounds) {
  window->appWindow().resize({300, 120});
  auto accent = button(u"Continue", {ButtonKind::accent, ControlSize::extraLarge, true, false, false});
  accent->setMargin({20, 20, 0, 0});
  show(accent);
  for (double scale : {1.0, 2.0}) {
    SCOPED_TRACE(scale);
    auto image = winui::renderToImage(*window->xamlRoot(), {scale});
    const auto at = winui::transformPoint(*accent, nullptr, {});
    const int left = static_cast<int>(at.x * scale), top = static_cast<int>(at.y * scale);
    const int width = static_cast<int>(accent->actualWidth() * scale), height = static_cast<int>(accent->actualHeight() * scale);
    EXPECT_EQ(accent->actualHeight(), 40);
    EXPECT_EQ(image.pixel(left + 3 * static_cast<int>(scale), top + height / 2), 0xFF1B1F24u) << "the accent fill";
    int label = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) {
        const bool light = (image.pixel(x, y) & 0xFF) > 0xC0 && (image.pixel(x, y) >> 24) == 0xFF;
        const bool inside = x >= left && x < left + width && y >= top && y < top + height;
        if (light && inside) ++label;
      }
    EXPECT_GT(label, 30) << "white label pixels inside the button";
  }
}

}  // namespace
}  // namespace murmurquill::winUI
