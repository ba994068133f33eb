/*
 * Builds links inside text blocks, once from markup and once in code, and checks how they are
 * drawn and when they raise click. The first test shows its block in a window and lays it out
 * before tapping, because a tap is matched against the characters that the last layout pass
 * placed. The second test needs no window: it measures the block and reads the layout.
 */
#include "platform/winui/Hyperlink.h"

#include <gtest/gtest.h>

#include "platform/winui/Input.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

namespace winui = ::murmurquill::platform::winui;

TEST(HyperlinkTest, MarkupLinkInATextBlockIsUnderlinedAndATapRaisesItsClickUnlessDisabled) {
  testing::UiThread ui;
  auto root = XamlReader::load<Grid>(
      u"<Grid xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">"
      u"<TextBlock x:Name=\"Link\" xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\" "
      u"HorizontalAlignment=\"Left\" VerticalAlignment=\"Top\"><Hyperlink NavigateUri=\"https://example.test/\" "
      u"UnderlineStyle=\"Single\"><Run Text=\"Try again\"/></Hyperlink></TextBlock></Grid>");
  auto block = root->findName<TextBlock>(u"Link");
  ASSERT_TRUE(block);
  auto link = findHyperlink(*block);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->navigateUri(), u"https://example.test/");
  EXPECT_EQ(block->text(), u"Try again");
  connectHyperlinkClicks(block);

  int clicks = 0;
  link->click.add([&](const std::shared_ptr<Object>&, RoutedEventArgs&) { ++clicks; });
  auto window = Window::create();
  window->setContent(root);
  window->activate();
  window->xamlRoot()->updateLayout();
  EXPECT_TRUE(block->textLayout().underline) << "a block that is one underlined link is drawn underlined";
  // The block sits at the window's top left, so {4, 4} falls on the first character, which is 7 px
  // wide and 14 px high in the fixed metrics.
  tap(*window->xamlRoot(), {4, 4});
  EXPECT_EQ(clicks, 1);
  tap(*window->xamlRoot(), {300, 300});
  EXPECT_EQ(clicks, 1) << "a tap outside the text does not reach the link";
  link->setIsEnabled(false);
  // Both routes to click are tried while the link is disabled, so the count has to stay at 1.
  tap(*window->xamlRoot(), {4, 4});
  EXPECT_FALSE(link->invoke());
  EXPECT_EQ(clicks, 1);
}

TEST(HyperlinkTest, AnUnderlineOfNoneLeavesTheTextPlain) {
  testing::UiThread ui;
  auto block = std::make_shared<TextBlock>();
  auto link = std::make_shared<Hyperlink>();
  link->setUnderlineStyle(UnderlineStyle::None);
  link->inlines().append(std::make_shared<winui::Run>(u"More"));
  block->inlines().append(link);
  block->inlinesChanged();
  connectHyperlinkClicks(block);
  measureElement(*block, {200, 100});
  EXPECT_FALSE(block->textLayout().underline);
  // Spans hold text that differs from the block's look; without an underline or a colour this link
  // has no difference.
  EXPECT_TRUE(block->textLayout().spans.empty()) << "the link looks like the block: drawn as plain text";
  EXPECT_EQ(block->text(), u"More");
}

}  // namespace
}  // namespace murmurquill::platform::winui
