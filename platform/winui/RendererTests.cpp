#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

// Fontconfig and Pango keep process-wide caches of fonts until exit; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libglib\nleak:libgobject\n";
}

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;

std::shared_ptr<SolidColorBrush> solid(std::uint32_t argb) {
  return std::make_shared<SolidColorBrush>(Color::fromArgb(argb));
}

TEST(RendererTest, DrawsBackgroundsBordersTextAndPopupsAtTheirLaidOutPlacesAndScale) {
  UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({200, 100});
  window->activate();
  auto root = std::make_shared<Grid>();
  root->setBackground(solid(0xFFFFFFFF));
  auto card = std::make_shared<Border>();
  card->setBackground(solid(0xFF2040C0));
  card->setValue(Border::BorderBrushProperty(), solid(0xFFFF0000));
  card->setValue(Border::BorderThicknessProperty(), Thickness{2, 2, 2, 2});
  card->setWidth(100);
  card->setHeight(40);
  card->setHorizontalAlignment(HorizontalAlignment::Left);
  card->setVerticalAlignment(VerticalAlignment::Top);
  card->setMargin({10, 10, 0, 0});
  auto text = std::make_shared<TextBlock>(u"Hello");
  text->setForeground(solid(0xFF000000));
  text->setVerticalAlignment(VerticalAlignment::Bottom);
  text->setHorizontalAlignment(HorizontalAlignment::Left);
  auto popup = std::make_shared<Popup>();
  auto popupBody = std::make_shared<Border>();
  popupBody->setBackground(solid(0xFF00FF00));
  popupBody->setWidth(20);
  popupBody->setHeight(20);
  popup->setChild(popupBody);
  popup->setValue(Popup::HorizontalOffsetProperty(), 150.0);
  popup->setValue(Popup::VerticalOffsetProperty(), 5.0);
  root->children().append(card);
  root->children().append(text);
  root->children().append(popup);
  window->setContent(root);
  popup->setIsOpen(true);

  auto image = renderToImage(*window->xamlRoot(), {2.0});
  ASSERT_EQ(image.width, 400);
  ASSERT_EQ(image.height, 200);
  EXPECT_EQ(image.pixel(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(image.pixel(21, 21), 0xFFFF0000u) << "the border";
  EXPECT_EQ(image.pixel(100, 50), 0xFF2040C0u) << "the background inside it";
  EXPECT_EQ(image.pixel(320, 30), 0xFF00FF00u) << "the open popup on top";
  int dark = 0;
  for (int y = 150; y < 200; ++y)
    for (int x = 0; x < 100; ++x) dark += (image.pixel(x, y) & 0xFF) < 0x80;
  EXPECT_GT(dark, 20) << "the text is drawn at the bottom left";
  EXPECT_GT(text->actualWidth(), 10) << "laid out with the font's own metrics";
}

// Every character advances 3 pixels: a metrics object of the test's own, told apart by address.
class ThreePixelTextMetrics : public TextMetrics {
 public:
  double width(std::u16string_view text, const TextStyle&) const override { return 3.0 * text.size(); }
  double lineHeight(const TextStyle&) const override { return 9; }
};

TEST(RendererTest, GivesTheThreadItsOwnTextMetricsBackAfterDrawingAndWhenAScopeEndsInAnError) {
  UiThread ui;
  auto window = Window::create();
  window->appWindow().resize({60, 40});
  window->activate();
  auto text = std::make_shared<TextBlock>(u"abc");
  window->setContent(text);
  const auto own = std::make_shared<ThreePixelTextMetrics>();
  {
    const ScopedTextMetrics scoped(own);
    ASSERT_EQ(&currentTextMetrics(), own.get());
    renderToImage(*window->xamlRoot(), {2.0});
    EXPECT_EQ(&currentTextMetrics(), own.get());  // the renderer's Pango metrics ended with the picture
    window->xamlRoot()->updateLayout();
    EXPECT_EQ(text->desiredSize().width, 9);
    try {
      const ScopedTextMetrics inner(std::make_shared<FixedTextMetrics>());
      throw std::runtime_error("a pass that fails");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(&currentTextMetrics(), own.get());
  }
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(text->desiredSize().width, 3 * 14 / 2.0);  // the fixed metrics again: half the font size
}

}  // namespace
}  // namespace murmurquill::platform::winui
