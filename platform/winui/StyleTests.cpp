/*
 * Checks how competing sources of a property value are ranked and when they are looked up again.
 * The tests build elements in code or load them from markup, change one source at a time, and read
 * the property back after each change. They cover explicit, based-on and implicit styles, the
 * refusal of styles for the wrong type, and theme resources that a setter refers to. The order of
 * steps inside a test matters, because later expectations build on the sources left in place by
 * earlier ones.
 */
#include <gtest/gtest.h>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;
using testing::xaml;

class StyleTest : public ::testing::Test {
 protected:
  UiThread ui;
};

TEST_F(StyleTest, LocalBeatsStyleBeatsDefaultStyleBeatsPropertyDefault) {
  auto panel = std::make_shared<StackPanel>();
  auto button = std::make_shared<Button>();
  panel->children().append(button);                               // entering a tree brings the platform's default style
  EXPECT_EQ(button->cornerRadius(), (CornerRadius{4, 4, 4, 4}));  // default style
  EXPECT_EQ(button->fontSize(), 14.0);

  auto style = std::make_shared<Style>(Button::staticType());
  style->setters().push_back(std::make_shared<Setter>(Control::CornerRadiusProperty(), CornerRadius{8, 8, 8, 8}));
  style->setters().push_back(std::make_shared<Setter>(Control::FontSizeProperty(), 20.0));
  button->setStyle(style);
  // 8 differs from the default style's 4, so this read can only pass if the explicit style
  // outranks the default one.
  EXPECT_EQ(button->cornerRadius(), (CornerRadius{8, 8, 8, 8}));

  button->setFontSize(12);
  EXPECT_EQ(button->fontSize(), 12.0);  // local wins over the style
  button->clearValue(Control::FontSizeProperty());
  EXPECT_EQ(button->fontSize(), 20.0);  // the style shows again

  button->setStyle(nullptr);
  // Without an explicit style the implicit platform style (same values as the default) applies.
  EXPECT_EQ(button->cornerRadius(), (CornerRadius{4, 4, 4, 4}));
  EXPECT_EQ(button->get<double>(FrameworkElement::MinWidthProperty()), 0.0);  // property default
}

// Padding is set only in Base and FontSize in both, so one button shows inheritance (1) and
// overriding (18, not 10). Base targets Control, which setBasedOn accepts because a Button is a
// Control.
TEST_F(StyleTest, BasedOnChainAppliesBaseFirstAndDerivedOverrides) {
  auto d = XamlReader::load<ResourceDictionary>(xaml(u"ResourceDictionary", u"",
                                                     uR"(
    <Style x:Key="Base" TargetType="Control">
      <Setter Property="Padding" Value="1"/>
      <Setter Property="FontSize" Value="10"/>
    </Style>
    <Style x:Key="Derived" TargetType="Button" BasedOn="{StaticResource Base}">
      <Setter Property="FontSize" Value="18"/>
    </Style>)"));
  auto button = std::make_shared<Button>();
  button->setStyle(d->lookup(u"Derived")->get<std::shared_ptr<Style>>());
  EXPECT_EQ(button->padding(), (Thickness{1, 1, 1, 1}));
  EXPECT_EQ(button->fontSize(), 18.0);
}

// setBasedOn refuses this pair because Button does not derive from TextBlock; a caller of the
// loader sees that as a parse error.
TEST_F(StyleTest, BasedOnStyleForAnUnrelatedTypeFailsTheLoad) {
  EXPECT_THROW(XamlReader::load(xaml(u"ResourceDictionary", u"",
                                     uR"(
    <Style x:Key="Base" TargetType="TextBlock"/>
    <Style x:Key="Derived" TargetType="Button" BasedOn="{StaticResource Base}"/>)")),
               xaml_parse_error);
}

TEST_F(StyleTest, StyleForAnotherTypeIsRefused) {
  auto border = std::make_shared<Border>();
  auto kept = std::make_shared<Style>(Border::staticType());
  border->setStyle(kept);
  // The refusal has to come before the old style is let go, which is why the next check expects
  // the first style to be still set.
  EXPECT_THROW(border->setStyle(std::make_shared<Style>(Button::staticType())), hresult_invalid_argument);
  EXPECT_EQ(border->style(), kept);
}

TEST_F(StyleTest, ImplicitStyleAppliesToItsExactTypeInScope) {
  auto grid = XamlReader::load<Grid>(xaml(u"Grid", u"",
                                          uR"(
    <Grid.Resources>
      <Style TargetType="Border"><Setter Property="Padding" Value="7"/></Style>
    </Grid.Resources>
    <Border x:Name="Inside"/>)"));
  EXPECT_EQ(grid->findName<Border>(u"Inside")->get<Thickness>(Border::PaddingProperty()), (Thickness{7, 7, 7, 7}));
  auto outside = std::make_shared<Border>();
  // Reading the empty padding first proves that the 7 seen below comes from joining the grid and
  // not from the border's own defaults.
  EXPECT_EQ(outside->get<Thickness>(Border::PaddingProperty()), Thickness{});
  grid->children().append(outside);  // comes into scope
  EXPECT_EQ(outside->get<Thickness>(Border::PaddingProperty()), (Thickness{7, 7, 7, 7}));
}

TEST_F(StyleTest, SetterThemeResourceResolvesAgainstTheStyledElement) {
  // The platform style reads ButtonBackground; a dictionary in the button's own resources
  // (the way the control kit gives a button its look) wins over the platform brushes.
  auto window = Window::create();
  auto panel = std::make_shared<StackPanel>();
  window->setContent(panel);
  auto button = std::make_shared<Button>();
  button->setResources(XamlReader::load<ResourceDictionary>(xaml(u"ResourceDictionary", u"",
                                                                 uR"(
    <ResourceDictionary.ThemeDictionaries>
      <ResourceDictionary x:Key="Light"><SolidColorBrush x:Key="ButtonBackground" Color="#FF1B1F24"/></ResourceDictionary>
      <ResourceDictionary x:Key="Default"><SolidColorBrush x:Key="ButtonBackground" Color="#FFFFFFFF"/></ResourceDictionary>
      <ResourceDictionary x:Key="HighContrast"><SolidColorBrush x:Key="ButtonBackground" Color="{ThemeResource SystemColorHighlightColor}"/></ResourceDictionary>
    </ResourceDictionary.ThemeDictionaries>)")));
  // Appending the button brings in the platform style, whose background setter names a resource
  // key. The lookup starts from the button, so its own dictionary answers first.
  panel->children().append(button);
  EXPECT_EQ(testing::argbOf(button->getValue(Control::BackgroundProperty())), 0xFF1B1F24u);
  // There is no dictionary keyed Dark, so the dark theme falls back to Default and its white
  // brush. Nothing is set on the button between the reads: the reference itself must be resolved
  // again.
  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  EXPECT_EQ(testing::argbOf(button->getValue(Control::BackgroundProperty())), 0xFFFFFFFFu);
  // High contrast outranks the dark theme still requested above. The colour now comes through a
  // second reference, from the HighContrast dictionary to a system colour.
  ui.app().setHighContrast(true);
  EXPECT_EQ(testing::argbOf(button->getValue(Control::BackgroundProperty())), 0xFF1AEBFFu);
}

}  // namespace
}  // namespace murmurquill::platform::winui
