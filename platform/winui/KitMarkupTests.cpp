/*
 * Loads markup through XamlReader and checks that its styles, template parts, visual states,
 * bindings and theme resources take effect on the elements. The fixture merges one dictionary into
 * the application's resources before a test makes any element, so its keys can be found from code
 * and from markup alike. Theme tests then switch the application's theme and read the same
 * property again, without loading the markup anew.
 */
#include <gtest/gtest.h>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/VisualStateManager.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

// Markup in the shapes the control kit keeps as text constants: an editor style based on a
// platform style with a templated text box, one-element texts with bindings and theme
// resources.

namespace murmurquill::platform::winui {
namespace {

using testing::argbOf;
using testing::UiThread;
using testing::xaml;

// The brush has a different colour in each theme dictionary, so a test can tell from the colour
// which one was used. In the template, the setters of the Focused state name their targets by
// x:Name, and the tests look parts up by the same names: renaming a part means changing the part,
// the setters and the lookups together.
const std::u16string editorDictionary = xaml(u"ResourceDictionary", u"",
                                             uR"(
  <ResourceDictionary.ThemeDictionaries>
    <ResourceDictionary x:Key="Light"><SolidColorBrush x:Key="MqTextDisabled" Color="#FFC6C6C6"/></ResourceDictionary>
    <ResourceDictionary x:Key="Default"><SolidColorBrush x:Key="MqTextDisabled" Color="#FF5A5A5A"/></ResourceDictionary>
    <ResourceDictionary x:Key="HighContrast"><SolidColorBrush x:Key="MqTextDisabled" Color="{ThemeResource SystemColorGrayTextColor}"/></ResourceDictionary>
  </ResourceDictionary.ThemeDictionaries>
  <Style x:Key="MqComboBoxEditorStyle" TargetType="TextBox" BasedOn="{StaticResource ComboBoxTextBoxStyle}">
    <Setter Property="SelectionHighlightColor" Value="{ThemeResource TextControlSelectionHighlightColor}"/>
    <Setter Property="Template">
      <Setter.Value>
        <ControlTemplate TargetType="TextBox">
          <Grid>
            <VisualStateManager.VisualStateGroups>
              <VisualStateGroup x:Name="CommonStates">
                <VisualState x:Name="Normal"/>
                <VisualState x:Name="Focused">
                  <VisualState.Setters>
                    <Setter Target="BorderElement.Background" Value="{ThemeResource TextControlBackgroundFocused}"/>
                    <Setter Target="BorderElement.BorderBrush" Value="{ThemeResource TextControlBorderBrushFocused}"/>
                    <Setter Target="BorderElement.BorderThickness" Value="0,0,0,2"/>
                    <Setter Target="PlaceholderTextContentPresenter.Foreground" Value="{ThemeResource TextControlPlaceholderForegroundFocused}"/>
                  </VisualState.Setters>
                </VisualState>
              </VisualStateGroup>
            </VisualStateManager.VisualStateGroups>
            <Border x:Name="BorderElement" Background="{TemplateBinding Background}" BorderBrush="{TemplateBinding BorderBrush}"
                    BorderThickness="{TemplateBinding BorderThickness}" CornerRadius="{TemplateBinding CornerRadius}"
                    Control.IsTemplateFocusTarget="True"/>
            <ScrollViewer x:Name="ContentElement" Margin="{TemplateBinding BorderThickness}" Padding="{TemplateBinding Padding}"
                          HorizontalScrollMode="Auto" HorizontalScrollBarVisibility="Hidden" VerticalScrollMode="Disabled"
                          VerticalScrollBarVisibility="Hidden" IsTabStop="False" ZoomMode="Disabled"
                          AutomationProperties.AccessibilityView="Raw"/>
            <TextBlock x:Name="PlaceholderTextContentPresenter" Foreground="{ThemeResource TextControlPlaceholderForeground}"
                       Text="{TemplateBinding PlaceholderText}" IsHitTestVisible="False"/>
          </Grid>
        </ControlTemplate>
      </Setter.Value>
    </Setter>
  </Style>)");

class KitMarkupTest : public ::testing::Test {
 protected:
  KitMarkupTest() {
    // The application belongs to the UiThread member, which is already built when this body runs.
    // Merging comes before the window is made, so every element of a test finds the dictionary's
    // keys.
    ui.app().resources()->mergedDictionaries().push_back(XamlReader::load<ResourceDictionary>(editorDictionary));
    window = Window::create();
    panel = std::make_shared<StackPanel>();
    window->setContent(panel);
  }
  UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<StackPanel> panel;
};

TEST_F(KitMarkupTest, EditorStyleBuildsItsPartsAndFocusStateDrawsAnUnderlineOnly) {
  auto box = std::make_shared<TextBox>();
  box->setStyle(ui.app().resources()->find(u"MqComboBoxEditorStyle", ThemeKey::Light)->get<std::shared_ptr<Style>>());
  box->setValue(TextBox::PlaceholderTextProperty(), u"Type a language");
  // Differs from the 0,0,0,2 of the Focused state, so the two sources of the border's thickness
  // can be told apart. The template also binds the scroller's margin to this value, which is why
  // the margin is expected to be 1 on all sides.
  box->setBorderThickness(Thickness{1, 1, 1, 1});
  panel->children().append(box);

  // No layout pass is run in this test: the parts are expected as soon as the box has joined the
  // window's tree.
  auto border = as<Border>(box->getTemplateChild(u"BorderElement"));
  auto scroller = as<ScrollViewer>(box->getTemplateChild(u"ContentElement"));
  auto placeholder = as<TextBlock>(box->getTemplateChild(u"PlaceholderTextContentPresenter"));
  ASSERT_TRUE(border && scroller && placeholder);
  EXPECT_EQ(placeholder->text(), u"Type a language");
  EXPECT_EQ(scroller->margin(), (Thickness{1, 1, 1, 1}));
  EXPECT_TRUE(border->get<bool>(Control::IsTemplateFocusTargetProperty()));
  // The style's setters and the platform style it is based on both apply.
  EXPECT_NE(argbOf(box->getValue(TextBox::SelectionHighlightColorProperty())), 0u);
  // The style's own markup sets no corner radius, so the 4 cannot come from its setters.
  EXPECT_EQ(box->cornerRadius(), (CornerRadius{4, 4, 4, 4}));

  // The state's setter lies over the value bound from the box. Normal has no setters of its own,
  // so going back only takes the override away and the bound thickness of 1 shows again. Passing
  // false asks for no transitions, and the values are read right after the call.
  ASSERT_TRUE(VisualStateManager::goToState(*box, u"Focused", false));
  EXPECT_EQ(border->borderThickness(), (Thickness{0, 0, 0, 2}));
  ASSERT_TRUE(VisualStateManager::goToState(*box, u"Normal", false));
  EXPECT_EQ(border->borderThickness(), (Thickness{1, 1, 1, 1}));
}

TEST_F(KitMarkupTest, BindingTextShowsTheDataContextOfItsPanel) {
  // A binding without a path takes the data context itself as its value. The label has none of its
  // own and inherits the panel's, both when it is appended and when the context changes later; the
  // panel is in no window here.
  auto label = XamlReader::load<TextBlock>(xaml(u"TextBlock", u"Text=\"{Binding}\" VerticalAlignment=\"Center\"", u""));
  auto loading = std::make_shared<StackPanel>();
  loading->setDataContext(u"Saving");
  loading->children().append(label);
  EXPECT_EQ(label->text(), u"Saving");
  loading->setDataContext(u"Saved");
  EXPECT_EQ(label->text(), u"Saved");
}

TEST_F(KitMarkupTest, OneElementRingTakesItsThemeBrushAndFollowsTheTheme) {
  auto ring = XamlReader::load<ProgressRing>(xaml(
      u"ProgressRing",
      u"Width=\"16\" Height=\"16\" MinWidth=\"16\" MinHeight=\"16\" IsActive=\"True\" Foreground=\"{ThemeResource MqTextDisabled}\"",
      u""));
  panel->children().append(ring);
  EXPECT_EQ(argbOf(ring->getValue(Control::ForegroundProperty())), 0xFFC6C6C6u);
  // The markup has no dictionary named Dark, so the dark theme takes its colour from the one with
  // the key Default.
  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  EXPECT_EQ(argbOf(ring->getValue(Control::ForegroundProperty())), 0xFF5A5A5Au);
  ui.app().setHighContrast(true);
  // High contrast wins although the requested theme is still Dark. The colour is not in the markup
  // above: the HighContrast brush refers to SystemColorGrayTextColor, so it comes from the
  // platform's resources.
  EXPECT_EQ(argbOf(ring->getValue(Control::ForegroundProperty())), 0xFF3FF23Fu);
}

TEST_F(KitMarkupTest, BindingWithAResourceSourceTakesThePropertyOfTheResource) {
  // The resource is a whole brush, used as the source of the binding, and the path picks its
  // Color. The new brush stands in no tree, so the key has to be found through the application's
  // resources.
  auto brush = XamlReader::load<SolidColorBrush>(
      xaml(u"SolidColorBrush", u"Color=\"{Binding Color, Source={ThemeResource MqTextDisabled}}\"", u""));
  EXPECT_EQ(brush->color().argb(), 0xFFC6C6C6u);
}

}  // namespace
}  // namespace murmurquill::platform::winui
