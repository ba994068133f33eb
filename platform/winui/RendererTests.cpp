#include <gtest/gtest.h>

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

}  // namespace
}  // namespace murmurquill::platform::winui
