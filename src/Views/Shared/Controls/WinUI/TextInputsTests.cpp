/*
 * Checks the property values the factories leave on the boxes, and for some of them the look once
 * the box is shown. Local values are read where it matters whether a property was set at all or
 * merely has its default or template value. The focus test looks inside the template, since the
 * control's own properties do not tell what its visual states draw.
 */
#include <gtest/gtest.h>

#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/winui/VisualStateManager.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
using winui::testing::argbOf;

using TextInputTest = KitFixture;

// The size is a plain number so that a row can also hold a value with no meaning as a size, such
// as 42.
struct PaddingCase {
  std::int32_t size;
  double height;
  winui::Thickness padding;
};

TEST_F(TextInputTest, SingleLineBoxesTakeHeightAndPaddingFromTheirSize) {
  // Size 5 is 30 high: d = (30 − 32) / 2 = −1, so top 5 − 1 = 4 and bottom 6 − 1 = 5. Sizes 7 and
  // 42 must give the same 32 as size 2.
  const PaddingCase cases[] = {
      {2, 32, {11, 5, 7, 6}}, {3, 40, {11, 9, 7, 10}}, {4, 24, {11, 1, 7, 2}},
      {5, 30, {11, 4, 7, 5}}, {7, 32, {11, 5, 7, 6}},  {42, 32, {11, 5, 7, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const TextBoxOptions options{.size = static_cast<ControlSize>(c.size)};
    auto box = textBox(u"Email", u"you@example.com", options);
    auto password = passwordBox(u"Password", u"", options);
    // Text and password boxes must agree in all of these values, so both are checked through their
    // common base class.
    for (winui::Control* control :
         {static_cast<winui::Control*>(box.get()), static_cast<winui::Control*>(password.get())}) {
      EXPECT_EQ(control->height(), c.height);
      EXPECT_EQ(control->minHeight(), c.height);
      EXPECT_EQ(control->padding(), c.padding);
      EXPECT_EQ(control->width(), 320);
      EXPECT_EQ(control->horizontalAlignment(), winui::HorizontalAlignment::Left);
      EXPECT_EQ(control->fontSize(), c.size == 4 ? 12 : 14);
    }
  }
}

TEST_F(TextInputTest, MultiLineBoxKeepsTheTemplatePaddingAndGrowsTo120) {
  auto box = textBox(u"Notes", u"", {.size = ControlSize::extraLarge, .multiline = true});
  show(box);
  EXPECT_EQ(box->height(), 120);
  // The minimum height still comes from the size, while the height is the fixed 120.
  EXPECT_EQ(box->minHeight(), 40);
  EXPECT_TRUE(box->get<bool>(winui::TextBox::AcceptsReturnProperty()));
  EXPECT_EQ(box->get<winui::TextWrapping>(winui::TextBox::TextWrappingProperty()), winui::TextWrapping::Wrap);
  // No local padding may be set; the value on the next line then comes from the template and not
  // from applyTextBoxPadding, which would give (11, 9, 7, 10).
  EXPECT_TRUE(box->readLocalValue(winui::Control::PaddingProperty()).empty());
  EXPECT_EQ(box->padding(), (winui::Thickness{10, 5, 6, 6}));
}

TEST_F(TextInputTest, TextsAndTheErrorLookChangeOnlyWhatTheyName) {
  // The two boxes differ only in showError and helpText, so a difference between them comes from
  // those options.
  auto plain = textBox(u"", u"Name", {.enabled = false, .readOnly = true});
  auto error = textBox(u"", u"Name", {.enabled = false, .readOnly = true, .showError = true, .helpText = u"Required"});
  show(plain);
  show(error);
  EXPECT_EQ(plain->getValue(winui::AutomationProperties::NameProperty()).get<std::u16string>(), u"");
  // The value alone cannot tell an empty name that was set from one never set, as both read as an
  // empty text; the local value can.
  EXPECT_FALSE(plain->readLocalValue(winui::AutomationProperties::NameProperty()).empty())
      << "an empty name is still set";
  EXPECT_TRUE(plain->readLocalValue(winui::AutomationProperties::HelpTextProperty()).empty());
  EXPECT_EQ(error->getValue(winui::AutomationProperties::HelpTextProperty()).get<std::u16string>(), u"Required");
  // The colour MqError resolves to here; the plain box below must not have it.
  EXPECT_EQ(argbOf(error->getValue(winui::Control::BorderBrushProperty())), 0xFFB85040u);
  EXPECT_NE(argbOf(plain->getValue(winui::Control::BorderBrushProperty())), 0xFFB85040u);
  EXPECT_EQ(plain->padding(), error->padding());
  EXPECT_FALSE(plain->isEnabled());
  EXPECT_TRUE(plain->get<bool>(winui::TextBox::IsReadOnlyProperty()));
}

// Both boxes take the same options type, so a caller can pass these two flags here; height and
// padding must stay those of a single-line box.
TEST_F(TextInputTest, PasswordBoxIgnoresReadOnlyAndMultiLineAndPeeks) {
  auto box = passwordBox(u"Password", u"", {.size = ControlSize::extraLarge, .readOnly = true, .multiline = true});
  EXPECT_EQ(box->height(), 40);
  EXPECT_EQ(box->padding(), (winui::Thickness{11, 9, 7, 10}));
  EXPECT_EQ(box->get<winui::PasswordRevealMode>(winui::PasswordBox::PasswordRevealModeProperty()),
            winui::PasswordRevealMode::Peek);
}

TEST_F(TextInputTest, SearchBoxMakesRoomForItsMagnifier) {
  auto box = textBox(u"Search", u"Search", {.size = ControlSize::extraLarge});
  auto grid = searchBox(box);
  show(grid);
  // Only the left side changes to 44; 9 and 10 are the extra-large size's own top and bottom.
  EXPECT_EQ(box->padding(), (winui::Thickness{44, 9, 7, 10}));
  ASSERT_EQ(grid->children().size(), 2u);
  // The second child lies over the first, so the magnifier must be at index 1.
  auto icon = winui::as<winui::ImageIcon>(grid->children().at(1));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->margin(), (winui::Thickness{16, 0, 0, 0}));
  EXPECT_FALSE(icon->isHitTestVisible());
  EXPECT_EQ(icon->width(), 16);
  EXPECT_EQ(argbOf(icon->getValue(winui::IconElement::ForegroundProperty())), 0xFF515154u);
  // The image is decoded on the queue, so the source is only certain once the queue is idle.
  ui.queue().runUntilIdle();
  EXPECT_TRUE(icon->source());
}

TEST_F(TextInputTest, RichEditBoxDrawsNoBorderEvenWhenFocused) {
  auto rich = richEditBox(u"Note");
  auto box = textBox(u"Title", u"", {});
  show(rich);
  show(box);
  EXPECT_EQ(rich->minHeight(), 120);
  EXPECT_EQ(rich->borderThickness(), winui::Thickness{});
  // Reads the thickness from the template part that draws the border, because a visual state can
  // change it there while the control's own BorderThickness stays the same.
  auto border = [](winui::Control& c) {
    return c.getTemplateChild(u"BorderElement")->get<winui::Thickness>(winui::Border::BorderThicknessProperty());
  };
  ASSERT_TRUE(rich->focus(winui::FocusState::Keyboard));
  EXPECT_EQ(border(*rich), winui::Thickness{});
  ASSERT_TRUE(box->focus(winui::FocusState::Keyboard));
  // The ordinary box is the control case: it does get the thicker lower edge on focus, which shows
  // that the focused state is really applied and that the rich box's zero is due to its override.
  EXPECT_EQ(border(*box), (winui::Thickness{1, 1, 1, 2}));
  EXPECT_EQ(border(*rich), winui::Thickness{});
}

}  // namespace
}  // namespace murmurquill::winUI
