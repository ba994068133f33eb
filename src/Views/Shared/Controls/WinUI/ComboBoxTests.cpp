#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/KitComboBox.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winui/Layout.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;

class ComboBoxTest : public KitFixture {
 protected:
  std::shared_ptr<winui::ComboBox> make(ComboBoxItemsLayout layout, double width, bool editable, int items = 5) {
    auto box = comboBox(u"Language", ControlSize::regular, layout, width);
    for (int i = 0; i < items; ++i) box->appendItem(std::u16string(u"Item ") + static_cast<char16_t>(u'A' + i));
    box->setIsEditable(editable);
    return box;
  }
  std::shared_ptr<winui::Popup> popupOf(const std::shared_ptr<winui::ComboBox>& box) {
    return findTemplatePart<winui::Popup>(box, u"Popup");
  }
  double offsetOf(const std::shared_ptr<winui::ComboBox>& box) {
    return popupOf(box)->get<double>(winui::Popup::VerticalOffsetProperty());
  }
  // Places the box `top` pixels down a window `height` high.
  void place(const std::shared_ptr<winui::ComboBox>& box, double top, int height) {
    window->appWindow().resize({800, height});
    box->setMargin({0, top, 0, 0});
    if (!box->visualParent()) show(box);
    window->xamlRoot()->updateLayout();
  }
};

TEST_F(ComboBoxTest, SizesFollowTheTextBoxRule) {
  struct Case {
    ControlSize size;
    winui::Thickness padding, editable;
  };
  for (const auto& c : {Case{ControlSize::small, {12, 1, 0, 3}, {11, 1, 38, 2}},
                        Case{ControlSize::extraLarge, {12, 9, 0, 11}, {11, 9, 38, 10}},
                        Case{ControlSize::regular, {12, 5, 0, 7}, {11, 5, 38, 6}}}) {
    auto box = comboBox(u"Choice", c.size, ComboBoxItemsLayout::Default, 0);
    EXPECT_EQ(box->padding(), c.padding);
    EXPECT_EQ(box->resources()->lookup(u"ComboBoxEditableTextPadding")->get<winui::Thickness>(), c.editable);
    EXPECT_EQ(box->width(), 320);
    EXPECT_EQ(box->height(), controlHeight(c.size));
    EXPECT_EQ(winui::AutomationProperties::getName(*box), u"Choice");
  }
}

TEST_F(ComboBoxTest, APlainBoxQueuesNothingAndAStackBoxOnlyLosesTheInset) {
  auto plain = make(ComboBoxItemsLayout::Default, 0, false);
  place(plain, 10, 600);
  plain->setIsDropDownOpen(true);
  const double platformOffset = offsetOf(plain);
  EXPECT_EQ(ui.queue().runUntilIdle(), 0u);
  EXPECT_EQ(offsetOf(plain), platformOffset);
  plain->setIsDropDownOpen(false);

  auto stack = make(ComboBoxItemsLayout::Stack, 0, false);
  place(stack, 10, 600);
  stack->setIsDropDownOpen(true);
  const double stackOffset = offsetOf(stack);
  ui.queue().runUntilIdle();
  auto panel = stack->itemsPanelRoot();
  ASSERT_TRUE(panel);
  auto host = std::dynamic_pointer_cast<winui::FrameworkElement>(panel->visualParent());
  EXPECT_EQ(panel->margin(), (winui::Thickness{0, -host->margin().top, 0, -host->margin().bottom}));
  EXPECT_NE(host->margin().top, 0);
  EXPECT_EQ(offsetOf(stack), stackOffset);
  EXPECT_EQ(findTemplatePart<winui::Border>(stack, u"PopupBorder")
                ->get<winui::Thickness>(winui::Border::BorderThicknessProperty()),
            (winui::Thickness{1, 0, 1, 0}));
}

TEST_F(ComboBoxTest, AFixedDropDownWidthSizesThePopupBorder) {
  auto box = make(ComboBoxItemsLayout::Stack, 172, false);
  place(box, 10, 600);
  box->setIsDropDownOpen(true);
  ui.queue().runUntilIdle();
  auto border = findTemplatePart<winui::Border>(box, u"PopupBorder");
  EXPECT_EQ(border->width(), 172);
  box->updateLayout();
  EXPECT_EQ(border->actualWidth(), 172);
}

TEST_F(ComboBoxTest, AnEditableBoxCentresTheSelectedItemWithinTheWindow) {
  auto box = make(ComboBoxItemsLayout::Default, 0, true);
  place(box, 300, 800);
  box->setIsDropDownOpen(true);
  const double before = offsetOf(box);
  ui.queue().runUntilIdle();
  box->updateLayout();
  auto item = std::dynamic_pointer_cast<winui::FrameworkElement>(box->containerFromIndex(0));
  const auto centre = item->transformToVisual(box).transformPoint({0, item->actualHeight() / 2});
  EXPECT_NEAR(centre.y, box->actualHeight() / 2, 0.5) << "with no selection, item 0 sits over the box";
  EXPECT_LT(offsetOf(box), before);
  box->setIsDropDownOpen(false);

  box->setSelectedIndex(4);
  place(box, 20, 800);
  box->setIsDropDownOpen(true);
  ui.queue().runUntilIdle();
  box->updateLayout();
  auto child = std::dynamic_pointer_cast<winui::FrameworkElement>(popupOf(box)->child());
  EXPECT_NEAR(child->transformToVisual(nullptr).transformPoint({0, 0}).y, 0, 0.5) << "cut at the window's top edge";
}

TEST_F(ComboBoxTest, AnEditableBoxNearTheBottomKeepsItsDropDownInsideTheWindow) {
  auto box = make(ComboBoxItemsLayout::Default, 0, true);
  box->setSelectedIndex(0);
  place(box, 300, 400);
  box->setIsDropDownOpen(true);
  ui.queue().runUntilIdle();
  box->updateLayout();
  auto child = std::dynamic_pointer_cast<winui::FrameworkElement>(popupOf(box)->child());
  const double top = child->transformToVisual(nullptr).transformPoint({0, 0}).y;
  EXPECT_NEAR(top + child->actualHeight(), 400, 0.5) << "never below the window's bottom edge";
}

TEST_F(ComboBoxTest, ADropDownClosedBeforeTheCorrectionRunsIsLeftAlone) {
  auto box = make(ComboBoxItemsLayout::Stack, 172, true);
  place(box, 300, 800);
  box->setIsDropDownOpen(true);
  const double offset = offsetOf(box);
  box->setIsDropDownOpen(false);
  ui.queue().runUntilIdle();
  EXPECT_EQ(offsetOf(box), offset);
  EXPECT_TRUE(std::isnan(findTemplatePart<winui::Border>(box, u"PopupBorder")->width()));
}

}  // namespace
}  // namespace murmurquill::winUI
