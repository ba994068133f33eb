/*
 * Drives the selection controls, inline text buttons, navigation buttons and a menu item through
 * the fixture's window, and reads back names, sizes, states and resolved colours. Tests that tap,
 * hover or look inside a template first show the control and update the layout, since positions
 * and template parts depend on it. Tests that switch the theme or high contrast switch it back
 * afterwards, so later checks start from the light theme.
 */
#include <gtest/gtest.h>

#include <string>

#include "Views/Shared/Controls/WinUI/InlineButtons.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/SelectionControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
using winui::testing::argbOf;

using SelectionControlsTest = KitFixture;

TEST_F(SelectionControlsTest, LabelsAreShownAndNamedTheSame) {
  // The empty label is a case of its own: it must come back as an empty string in both content and
  // name, not as a missing value.
  for (std::u16string_view label : {std::u16string_view(u"Show timestamps"), std::u16string_view(u"")}) {
    auto box = checkBox(label);
    EXPECT_EQ(box->content().get<std::u16string>(), label);
    EXPECT_EQ(winui::AutomationProperties::getName(*box), label);
    auto radio = radioButton(label, u"tone");
    EXPECT_EQ(radio->content().get<std::u16string>(), label);
    EXPECT_EQ(radio->groupName(), u"tone");
    EXPECT_EQ(winui::AutomationProperties::getName(*radio), label);
  }
  auto toggle = toggleSwitch(u"Sync clipboard", u"", u"");
  EXPECT_EQ(winui::AutomationProperties::getName(*toggle), u"Sync clipboard");
  // `get` needs a stored string, so this shows that an empty text is set as such.
  EXPECT_EQ(toggle->getValue(winui::ToggleSwitch::OnContentProperty()).get<std::u16string>(), u"");
  // The accessible name must not turn up as a visible header.
  EXPECT_TRUE(toggle->getValue(winui::ToggleSwitch::HeaderProperty()).empty());
}

TEST_F(SelectionControlsTest, RadioButtonsOfOneGroupExcludeEachOtherAndTapsCheckThem) {
  auto panel = std::make_shared<winui::StackPanel>();
  auto a = radioButton(u"Formal", u"tone");
  auto b = radioButton(u"Casual", u"tone");
  auto c = radioButton(u"Other group", u"length");
  // All three share one parent, because buttons of a group exclude each other only within a common
  // tree. With separate parents the checks on `a` and `b` would not hold.
  for (const auto& r : {a, b, c}) panel->children().append(r);
  show(panel);
  // Gives the buttons the sizes and positions from which the tap points below are worked out.
  window->xamlRoot()->updateLayout();
  // Taps 10 in from the left edge at half the height, turned into the root's coordinates, so the
  // press goes through hit testing like real input instead of calling the button.
  auto tapOn = [&](const winui::FrameworkElement& e) {
    winui::tap(*window->xamlRoot(), winui::transformPoint(e, nullptr, {10, e.actualHeight() / 2}));
  };
  // Checked first, so that the taps in the other group have something they could wrongly clear.
  c->setIsChecked(true);
  tapOn(*a);
  EXPECT_TRUE(a->isChecked());
  tapOn(*b);
  EXPECT_TRUE(b->isChecked());
  EXPECT_FALSE(a->isChecked());
  EXPECT_TRUE(c->isChecked()) << "another group is left alone";
  tapOn(*b);
  EXPECT_TRUE(b->isChecked()) << "a tap never unchecks a radio button";

  auto box = checkBox(u"Show timestamps");
  show(box);
  window->xamlRoot()->updateLayout();
  tapOn(*box);
  EXPECT_TRUE(box->isChecked());
  // The glyph belongs to the control's template, so it can be found only once the template has
  // been applied.
  auto glyph = std::dynamic_pointer_cast<winui::UIElement>(box->getTemplateChild(u"Glyph"));
  ASSERT_TRUE(glyph);
  EXPECT_EQ(glyph->visibility(), winui::Visibility::Visible);
  // Unlike a radio button, a check box is cleared by a second tap, and its glyph collapses with
  // it.
  tapOn(*box);
  EXPECT_FALSE(box->isChecked());
  EXPECT_EQ(glyph->visibility(), winui::Visibility::Collapsed);
}

TEST_F(SelectionControlsTest, ProgressIndicatorsGetTheirSizeStateAndName) {
  for (bool themed : {true, false}) {
    auto bar = progressBar(u"Downloading", {.themed = themed});
    show(bar);
    window->xamlRoot()->updateLayout();
    EXPECT_EQ(bar->width(), 320);
    EXPECT_EQ(bar->value(), 60);
    EXPECT_EQ(winui::AutomationProperties::getName(*bar), u"Downloading");
    auto fill = std::dynamic_pointer_cast<winui::Border>(bar->getTemplateChild(u"DeterminateProgressBarIndicator"));
    ASSERT_TRUE(fill);
    // 60 of 100 on a bar 320 wide is 320 × 0.6 = 192. The half unit of tolerance allows for layout
    // rounding.
    EXPECT_NEAR(fill->actualWidth(), 192, 0.5);
    // Both colours are read under the light theme, before the switch below, so `filled` is the
    // value that the dark one must differ from.
    const auto track = argbOf(bar->getValue(winui::Control::BackgroundProperty()));
    const auto filled = argbOf(bar->getValue(winui::Control::ForegroundProperty()));
    if (themed) {
      ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
      EXPECT_NE(argbOf(bar->getValue(winui::Control::ForegroundProperty())), filled) << "follows the theme";
      ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
    } else {
      // Without the application's brushes the bar must still be readable: a track that is not
      // fully transparent and a fill of another colour.
      EXPECT_NE(track, 0u);
      EXPECT_NE(filled, track);
    }
  }
  // Holds the size as a plain integer so that the table can include values the enumeration may not
  // name.
  struct Case {
    std::int32_t size;
    double side;
  };
  // The last two rows show the fallback: 9 and -1 both give 32, the same side as size 2.
  for (const auto& c : {Case{1, 36}, Case{2, 32}, Case{3, 40}, Case{4, 24}, Case{5, 30}, Case{9, 32}, Case{-1, 32}}) {
    auto ring = progressRing(u"Loading", static_cast<ControlSize>(c.size));
    EXPECT_EQ(ring->width(), c.side);
    EXPECT_EQ(ring->height(), c.side);
    EXPECT_TRUE(ring->isActive());
  }
  auto list = singleSelectList(u"Language");
  EXPECT_EQ(list->selectionMode(), winui::ListViewSelectionMode::Single);
  EXPECT_EQ(list->width(), 320);
  EXPECT_EQ(winui::AutomationProperties::getName(*list), u"Language");
}

TEST_F(SelectionControlsTest, InlineTextButtonsUnderlineOnHoverOnlyWhenEnabledAndNotAlreadyUnderlined) {
  auto link = inlineTextButton(u"Forgot password?", {.tone = InlineTextTone::link, .small = true});
  auto plain = inlineTextButton(u"Skip", {.tone = InlineTextTone::plain});
  auto underlined = inlineTextButton(u"Terms", {.tone = InlineTextTone::secondary, .underlined = true});
  for (const auto& b : {link, plain, underlined}) show(b);
  window->xamlRoot()->updateLayout();
  EXPECT_EQ(link->fontSize(), 12);
  EXPECT_EQ(link->minHeight(), 0);
  EXPECT_EQ(link->padding(), winui::Thickness{});
  // Gives null when the content is not a text block. The underline is set on a text block, so a
  // button that never gets one can keep a plain string.
  auto textOf = [](const winui::Button& b) { return b.content().get<std::shared_ptr<winui::TextBlock>>(); };
  // A point 2 in from the top left corner lies inside the button even without padding or a minimum
  // height, as with the small link.
  auto hover = [&](const winui::Button& b) {
    winui::pointerMoved(*window->xamlRoot(), winui::transformPoint(b, nullptr, {2, 2}));
  };
  auto away = [&] { winui::pointerLeftWindow(*window->xamlRoot()); };

  ASSERT_TRUE(textOf(*link));
  hover(*link);
  EXPECT_EQ(textOf(*link)->textDecorations(), winui::TextDecorations::Underline);
  // Disabled while the pointer is still over it, so no leave event is there to clear the
  // underline.
  link->setIsEnabled(false);
  EXPECT_EQ(textOf(*link)->textDecorations(), winui::TextDecorations::None) << "disabling removes it at once";
  // Leaving and coming back makes a new enter event; staying put would not test hovering over a
  // disabled button.
  away();
  hover(*link);
  EXPECT_EQ(textOf(*link)->textDecorations(), winui::TextDecorations::None) << "never while disabled";
  away();

  hover(*plain);
  EXPECT_FALSE(textOf(*plain)) << "a plain button keeps its text content";
  away();
  ASSERT_TRUE(textOf(*underlined));
  hover(*underlined);
  // The check comes after the pointer has left, because leaving is the step that could strip an
  // underline meant to stay.
  away();
  EXPECT_EQ(textOf(*underlined)->textDecorations(), winui::TextDecorations::Underline) << "permanent";
}

TEST_F(SelectionControlsTest, ToneBrushesFollowTheThemeAndNavigationSelectionIsAppliedOnChange) {
  auto secondary = inlineTextButton(u"Later", {.tone = InlineTextTone::secondary});
  auto strong = inlineTextButton(u"Sign in", {.tone = InlineTextTone::strong});
  show(secondary);
  show(strong);
  EXPECT_EQ(strong->get<std::int32_t>(winui::Control::FontWeightProperty()), winui::FontWeights::SemiBold);
  // The tone's colour under the three state keys in every theme; the disabled one stays the kind's.
  struct ToneCase {
    std::shared_ptr<winui::Button> button;
    winui::ThemeKey theme;
    std::uint32_t colour;
  };
  // Each theme is passed to `find`, so dark colours are checked while the application stays light.
  for (const auto& c :
       {ToneCase{secondary, winui::ThemeKey::Light, 0xFF515154u},
        ToneCase{secondary, winui::ThemeKey::Dark, 0xFFA1A1A6u}, ToneCase{strong, winui::ThemeKey::Light, 0xFF1E1E1Eu},
        ToneCase{strong, winui::ThemeKey::Dark, 0xFFFFFFFFu}}) {
    // Rest, hover and press share the tone's colour, so the text does not change colour under the
    // pointer.
    for (const char16_t* key : {u"ButtonForeground", u"ButtonForegroundPointerOver", u"ButtonForegroundPressed"}) {
      const auto brush = c.button->resources()->find(key, c.theme);
      ASSERT_TRUE(brush);
      EXPECT_EQ(argbOf(*brush), c.colour);
    }
    EXPECT_NE(argbOf(*c.button->resources()->find(u"ButtonForegroundDisabled", c.theme)), c.colour);
  }
  // Drawn: the label follows a theme change without a rebuild.
  window->xamlRoot()->updateLayout();
  auto label = strong->content().get<std::shared_ptr<winui::TextBlock>>();
  ASSERT_TRUE(label);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  // Lets queued work finish before the colour is read, here and after each later switch.
  ui.queue().runUntilIdle();
  EXPECT_EQ(argbOf(label->getValue(winui::TextBlock::ForegroundProperty())), 0xFFFFFFFFu);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
  ui.queue().runUntilIdle();
  EXPECT_EQ(argbOf(label->getValue(winui::TextBlock::ForegroundProperty())), 0xFF1E1E1Eu);

  auto nav = navigationButton(u"Home", u"Icons/Navigation/home.svg", {});
  EXPECT_EQ(nav.button->height(), 36);
  EXPECT_EQ(nav.label->text(), u"Home");
  // Kept for comparing pointers: a new button starts unselected, so setting false must leave this
  // same style in place, and setting true must replace it.
  const auto style = nav.button->style();
  setNavigationButtonSelected(nav, false);
  EXPECT_EQ(nav.button->style(), style) << "the same state sets nothing";
  setNavigationButtonSelected(nav, true);
  EXPECT_TRUE(nav.selected);
  EXPECT_NE(nav.button->style(), style);
  // In high contrast the selected page stands out from the window as a system selection does,
  // its label in the selection's text colour; unselected rows keep the window's look.
  auto other = navigationButton(u"Tone", u"Icons/Navigation/home.svg", {});
  // Both rows are shown unchanged in selection before high contrast comes on, so the colours below
  // come from the switch alone, with `nav` selected and `other` not.
  show(nav.button);
  show(other.button);
  ui.app().setHighContrast(true);
  ui.queue().runUntilIdle();
  window->xamlRoot()->updateLayout();
  const auto system = ui.app().systemResources();
  // Reads the expected colours from the system's resources instead of fixing numbers, as high
  // contrast colours are the system's to choose.
  const auto colour = [&](const char16_t* key) {
    return system->find(key, winui::ThemeKey::HighContrast)->get<winui::Color>().argb();
  };
  EXPECT_EQ(argbOf(nav.button->getValue(winui::Control::BackgroundProperty())), colour(u"SystemColorHighlightColor"));
  EXPECT_EQ(argbOf(nav.label->getValue(winui::TextBlock::ForegroundProperty())),
            colour(u"SystemColorHighlightTextColor"));
  EXPECT_EQ(argbOf(other.label->getValue(winui::TextBlock::ForegroundProperty())),
            colour(u"SystemColorWindowTextColor"));
  ui.app().setHighContrast(false);
  ui.queue().runUntilIdle();

  // An empty label is accepted here too and gives an empty accessible name.
  auto menu = menuItem(u"");
  EXPECT_EQ(winui::AutomationProperties::getName(*menu), u"");
  EXPECT_EQ(menu->cornerRadius().topLeft, 12);
}

}  // namespace
}  // namespace murmurquill::winUI
