/*
 * Builds pages, hosts and inline messages in the fixture's window and checks the sizes and texts
 * they end up with. The scrolling tests start from `hostScrolledColumn`, which hands a scroller to
 * a shown host; they then resize the window and run a layout before reading widths, because the
 * column's width follows the viewport. Other tests call `fitPageContent` or `addPage` directly on
 * elements that are never shown, where the cap can be read at once. The message tests look inside
 * the built content and compare its text with the accessible name, which must stay in step.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/Menus.h"
#include "Views/Shared/Controls/WinUI/PageContentHost.h"
#include "platform/winui/Media.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

class PageContentHostTest : public KitFixture {
 protected:
  // A standard host filling a window of `width`, showing a scroller around a column with margins.
  std::shared_ptr<winui::StackPanel> hostScrolledColumn(double width, winui::Thickness margin) {
    window->appWindow().resize({static_cast<std::int32_t>(width), 600});
    host = pageContentHost(PageLayout::Standard);
    show(host);
    scroller = std::make_shared<winui::ScrollViewer>();
    auto column = std::make_shared<winui::StackPanel>();
    column->setMargin(margin);
    scroller->setContent(std::static_pointer_cast<winui::Object>(column));
    // The column has its margin before the host receives the scroller, so a cap read straight
    // afterwards already accounts for it. `column` is returned rather than `scroller` because its
    // width is what the tests measure.
    host->setContent(std::static_pointer_cast<winui::Object>(scroller));
    return column;
  }
  std::shared_ptr<winui::ContentControl> host;
  std::shared_ptr<winui::ScrollViewer> scroller;
};

TEST_F(PageContentHostTest, ScrolledContentIsCappedCentredAndFollowsTheViewport) {
  auto column = hostScrolledColumn(1200, {24, 0, 24, 0});
  // 852 less the two side margins: 852 - 24 - 24 = 804.
  EXPECT_EQ(column->maxWidth(), 804);
  EXPECT_EQ(column->horizontalAlignment(), winui::HorizontalAlignment::Center);
  EXPECT_EQ(column->width(), 804) << "before the first layout: the cap";
  struct Case {
    std::int32_t window;
    double width;
  };
  // Each width is the viewport less 48 of margins, held between 0 and the cap. 1200 gives 1152,
  // cut to 804; 600 gives 552; 40 gives -8, raised to 0; 900 gives 852, cut to 804. Going from 40
  // back up to 900 shows that a column squeezed to nothing recovers.
  for (const auto& c : {Case{1200, 804}, Case{600, 552}, Case{40, 0}, Case{900, 804}}) {
    SCOPED_TRACE(c.window);
    window->appWindow().resize({c.window, 600});
    // The resize alone is not enough: the viewport has its new size only once a layout has run.
    window->xamlRoot()->updateLayout();
    EXPECT_EQ(column->width(), c.width);
  }
  EXPECT_TRUE(scroller->background()) << "MqTransparent";
}

TEST_F(PageContentHostTest, WidthsMarginsAndCapsThePageAlreadyHadAreKept) {
  struct Case {
    const char* name;
    double width;
    double maxWidth;
    double margin;
    double expectedCap;
  };
  // NAN is the "auto" width and INFINITY the absence of a cap. The second row has 852 - 1000 =
  // -148, which becomes a cap of 0 rather than a negative one. In the third the computed 804 loses
  // to the 600 already there.
  const Case cases[] = {{"an explicit width is kept", 500, INFINITY, 24, 804},
                        {"margins beyond the cap", NAN, INFINITY, 500, 0},
                        {"a tighter cap stays", NAN, 600, 24, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window->appWindow().resize({1200, 600});
    auto page = std::make_shared<winui::ScrollViewer>();
    auto column = std::make_shared<winui::StackPanel>();
    column->setMargin({c.margin, 0, c.margin, 0});
    if (!std::isnan(c.width)) column->setWidth(c.width);
    column->setMaxWidth(c.maxWidth);
    page->setContent(std::static_pointer_cast<winui::Object>(column));
    fitPageContent(page);
    EXPECT_EQ(column->maxWidth(), c.expectedCap);
    // With an automatic width only the cap is checked here; how such a width follows the viewport
    // is covered by the scrolling test.
    if (!std::isnan(c.width)) {
      EXPECT_EQ(column->width(), c.width);
    }
  }
}

TEST_F(PageContentHostTest, APageThatIsNoScrollerOnlyGetsItsCap) {
  auto page = std::make_shared<winui::Grid>();
  page->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  auto panel = std::make_shared<winui::StackPanel>();
  addPage(*panel, page);
  // The grid has no margins, so it gets the whole 852. Its left alignment and NaN width show that
  // the centring and width tracking meant for a scroller's content were not applied.
  EXPECT_EQ(page->maxWidth(), 852);
  EXPECT_EQ(page->horizontalAlignment(), winui::HorizontalAlignment::Left);
  EXPECT_TRUE(std::isnan(page->width()));
  EXPECT_EQ(panel->children().size(), 1u);
}

TEST_F(PageContentHostTest, AScrollerKeepsItsOwnBackground) {
  auto page = std::make_shared<winui::ScrollViewer>();
  auto own = std::make_shared<winui::SolidColorBrush>();
  page->setBackground(own);
  page->setContent(std::static_pointer_cast<winui::Object>(std::make_shared<winui::Grid>()));
  fitPageContent(page);
  // Compares the brush pointers, so even an equal brush put in its place would fail.
  EXPECT_EQ(page->background(), own);
}

TEST_F(PageContentHostTest, ReplacedContentIsLeftAloneByTheEarlierCallback) {
  auto first = hostScrolledColumn(1000, {24, 0, 24, 0});
  window->xamlRoot()->updateLayout();
  auto second = std::make_shared<winui::StackPanel>();
  // The explicit 300 is a marker: a callback still writing to whatever the scroller holds would
  // replace it with a width taken from the 700 viewport.
  second->setWidth(300);
  scroller->setContent(std::static_pointer_cast<winui::Object>(second));
  window->appWindow().resize({700, 600});
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(second->width(), 300);
  // 804 comes from the first layout, where 1000 - 48 = 952 was cut to the cap. Were the old column
  // still followed, the 700 window would have brought it to 652.
  EXPECT_EQ(first->width(), 804) << "the old content is no longer tracked";
}

TEST_F(PageContentHostTest, ABoundedHostIsCappedAndLeavesItsContentAlone) {
  auto bounded = pageContentHost(PageLayout::Bounded);
  EXPECT_EQ(bounded->maxWidth(), 1080);
  EXPECT_EQ(bounded->maxHeight(), 720);
  // The host is a mere container; as a tab stop it would give keyboard users a stop with nothing
  // to act on.
  EXPECT_FALSE(bounded->get<bool>(winui::Control::IsTabStopProperty()));
  auto page = std::make_shared<winui::Grid>();
  bounded->setContent(std::static_pointer_cast<winui::Object>(page));
  // Infinity is the default, so no cap was written.
  EXPECT_TRUE(std::isinf(page->maxWidth()));
  // The enum has a fixed underlying type, so 5 is a valid value although no enumerator has it.
  auto other = pageContentHost(static_cast<PageLayout>(5));
  auto fitted = std::make_shared<winui::Grid>();
  other->setContent(std::static_pointer_cast<winui::Object>(fitted));
  EXPECT_EQ(fitted->maxWidth(), 852) << "any other value is the standard layout";
}

TEST_F(PageContentHostTest, InlineMessagesCarryTheirIconTextAndLiveSetting) {
  struct Case {
    bool warning;
    const char16_t* text;
    std::int32_t live;
  };
  // The live setting is 1 for polite and 2 for assertive. The last row shows that an empty text
  // still yields both the icon and the text block.
  for (const auto& c : {Case{true, u"Already used", 1}, Case{false, u"Expired", 2}, Case{true, u"", 1}}) {
    auto message = inlineMessage(c.text, c.warning ? InlineMessageKind::warning : InlineMessageKind::error);
    auto grid = std::dynamic_pointer_cast<winui::Grid>(message->content().object());
    ASSERT_TRUE(grid);
    ASSERT_EQ(grid->children().size(), 2u);
    auto icon = std::dynamic_pointer_cast<winui::ImageIcon>(grid->children().at(0));
    ASSERT_TRUE(icon);
    // Both kinds carry the same icon path, so the loop expects it whatever `c.warning` is.
    EXPECT_EQ(icon->tag().get<std::u16string>(), u"Icons/Status/warning.svg");
    EXPECT_EQ(icon->width(), 16);
    EXPECT_EQ(icon->verticalAlignment(), winui::VerticalAlignment::Top);
    auto text = findNamed<winui::TextBlock>(message, u"MqInlineMessageText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), c.text);
    EXPECT_EQ(winui::Grid::getColumn(*text), 1);
    EXPECT_EQ(winui::AutomationProperties::getName(*message), c.text);
    EXPECT_EQ(message->get<std::int32_t>(winui::AutomationProperties::LiveSettingProperty()), c.live);
    EXPECT_FALSE(message->get<bool>(winui::Control::IsTabStopProperty()));
  }
}

TEST_F(PageContentHostTest, AnInlineMessageTakesANewTextWithItsName) {
  auto message = inlineMessage(u"Waiting", InlineMessageKind::warning);
  auto text = findNamed<winui::TextBlock>(message, u"MqInlineMessageText");
  ASSERT_TRUE(text);
  setInlineMessageText(*message, u"The host stopped");
  EXPECT_EQ(text->text(), u"The host stopped");
  EXPECT_EQ(winui::AutomationProperties::getName(*message), u"The host stopped");
  // A name that differs from the text makes a write visible: had the second call not stopped at
  // the equal text, it would have overwritten this one.
  winui::AutomationProperties::setName(*message, u"planted");
  setInlineMessageText(*message, u"The host stopped");
  EXPECT_EQ(winui::AutomationProperties::getName(*message), u"planted") << "the same text sets nothing";
  auto plain = std::make_shared<winui::ContentControl>();
  setInlineMessageText(*plain, u"ignored");
  // A control without the message's text block is passed over, and no content is created for it.
  EXPECT_TRUE(plain->content().empty());
}

}  // namespace
}  // namespace murmurquill::winUI
