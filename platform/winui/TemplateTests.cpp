/*
 * Checks control templates on a live button: a per-button resource dictionary supplies theme
 * brushes and a style, the style's template makes the parts, and bindings, visual states and theme
 * changes then act on those parts. The fixture builds the window, panel and button; a test drives
 * the button by raising routed events or setting properties, then reads the result from the part.
 * Order matters at setup, since the dictionary must be on the button before its style is looked up
 * there. Colours are compared as ARGB numbers, and the starting theme is the light one, so hover
 * reads 0xFFE7E7E7.
 */
#include <gtest/gtest.h>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/VisualStateManager.h"
#include "platform/winui/VisualTreeHelper.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::argbOf;
using testing::UiThread;
using testing::xaml;

// A per-button dictionary in the form the control kit installs on icon buttons: the state
// brushes per theme and a style whose template is one named presenter with visual states.
const std::u16string iconDictionary = xaml(u"ResourceDictionary", u"",
                                           uR"(
  <ResourceDictionary.ThemeDictionaries>
    <ResourceDictionary x:Key="Light">
      <SolidColorBrush x:Key="ButtonBackground" Color="#00000000"/>
      <SolidColorBrush x:Key="ButtonBackgroundPointerOver" Color="#FFE7E7E7"/>
      <SolidColorBrush x:Key="ButtonBackgroundPressed" Color="#FFF0F2F5"/>
      <SolidColorBrush x:Key="ButtonBackgroundDisabled" Color="#00000000"/>
    </ResourceDictionary>
    <ResourceDictionary x:Key="Default">
      <SolidColorBrush x:Key="ButtonBackground" Color="#00000000"/>
      <SolidColorBrush x:Key="ButtonBackgroundPointerOver" Color="#FF393939"/>
      <SolidColorBrush x:Key="ButtonBackgroundPressed" Color="#FF2E2E2E"/>
      <SolidColorBrush x:Key="ButtonBackgroundDisabled" Color="#00000000"/>
    </ResourceDictionary>
    <ResourceDictionary x:Key="HighContrast">
      <SolidColorBrush x:Key="ButtonBackground" Color="#00000000"/>
      <SolidColorBrush x:Key="ButtonBackgroundPointerOver" Color="{ThemeResource SystemColorHighlightColor}"/>
      <SolidColorBrush x:Key="ButtonBackgroundPressed" Color="{ThemeResource SystemColorHighlightColor}"/>
      <SolidColorBrush x:Key="ButtonBackgroundDisabled" Color="#00000000"/>
    </ResourceDictionary>
  </ResourceDictionary.ThemeDictionaries>
  <Style x:Key="MqIconButtonStyle" TargetType="Button" BasedOn="{StaticResource DefaultButtonStyle}">
    <Setter Property="Background" Value="{ThemeResource ButtonBackground}"/>
    <Setter Property="Template">
      <Setter.Value>
        <ControlTemplate TargetType="Button">
          <ContentPresenter x:Name="Presenter" Background="{TemplateBinding Background}" Content="{TemplateBinding Content}"
                            Padding="{TemplateBinding Padding}" AutomationProperties.AccessibilityView="Raw">
            <VisualStateManager.VisualStateGroups>
              <VisualStateGroup x:Name="CommonStates">
                <VisualState x:Name="Normal"/>
                <VisualState x:Name="PointerOver">
                  <VisualState.Setters><Setter Target="Presenter.Background" Value="{ThemeResource ButtonBackgroundPointerOver}"/></VisualState.Setters>
                </VisualState>
                <VisualState x:Name="Pressed">
                  <VisualState.Setters><Setter Target="Presenter.Background" Value="{ThemeResource ButtonBackgroundPressed}"/></VisualState.Setters>
                </VisualState>
                <VisualState x:Name="Disabled">
                  <VisualState.Setters>
                    <Setter Target="Presenter.Background" Value="{ThemeResource ButtonBackgroundDisabled}"/>
                    <Setter Target="Presenter.Opacity" Value="0.4"/>
                  </VisualState.Setters>
                </VisualState>
              </VisualStateGroup>
            </VisualStateManager.VisualStateGroups>
          </ContentPresenter>
        </ControlTemplate>
      </Setter.Value>
    </Setter>
  </Style>)");

// Gives each test its own activated window with one styled button in a stack panel. The button's
// template is already applied when the test body starts, so tests can ask for parts at once.
class TemplateTest : public ::testing::Test {
 protected:
  TemplateTest() {
    window = Window::create();
    panel = std::make_shared<StackPanel>();
    window->setContent(panel);
    window->activate();
    button = std::make_shared<Button>();
    button->setResources(XamlReader::load<ResourceDictionary>(iconDictionary));
    // The style lives in the button's own dictionary, next to the brushes its template refers to,
    // so it is looked up there and not in the application's resources.
    button->setStyle(button->resources()->lookup(u"MqIconButtonStyle")->get<std::shared_ptr<Style>>());
    button->setContent(u"+");
    panel->children().append(button);
  }
  // Looks the part up again on each call, so it follows the template now in place. A test that
  // needs the part of an earlier template has to keep the pointer it got before the change.
  std::shared_ptr<ContentPresenter> presenter() { return as<ContentPresenter>(button->getTemplateChild(u"Presenter")); }
  // Raises the event straight on the button, with no hit testing or pointer position involved. A
  // press has to pass true for `left`, because the flag reaches the handlers through the event's
  // properties, not through the kind of event.
  void pointer(const RoutedEvent& e, bool left = false) {
    PointerRoutedEventArgs args;
    args.properties.isLeftButtonPressed = left;
    button->raiseEvent(e, args);
  }
  // Declared first so that it is constructed before the window and elements and destroyed after
  // them; members go in reverse order.
  UiThread ui;
  std::shared_ptr<Window> window;
  std::shared_ptr<StackPanel> panel;
  std::shared_ptr<Button> button;
};

// The part is reachable from the button in three ways (by name, as its visual child, and back
// through its templated parent), while a search by name from the page misses it. An unknown part
// name gives null, not an exception.
TEST_F(TemplateTest, NamedPartsAreFoundInTheTemplateScopeOnly) {
  auto p = presenter();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->templatedParent(), button);
  EXPECT_EQ(VisualTreeHelper::getChild(*button, 0), p);
  EXPECT_EQ(VisualTreeHelper::getParent(*p), button);
  EXPECT_EQ(panel->findName(u"Presenter"), nullptr);  // template parts are not in the page's scope
  EXPECT_EQ(button->getTemplateChild(u"Nope"), nullptr);
  // Text content is shown by a text block the presenter makes.
  ASSERT_EQ(VisualTreeHelper::getChildrenCount(*p), 1u);
  EXPECT_EQ(as<TextBlock>(VisualTreeHelper::getChild(*p, 0))->text(), u"+");
}

// The padding is set after the template was applied, so the equality shows a live binding and not
// a value copied once. Content that is an element becomes the presenter's visual child itself,
// where text gets a text block.
TEST_F(TemplateTest, TemplateBindingFollowsTheControl) {
  button->setPadding(Thickness{3, 3, 3, 3});
  EXPECT_EQ(presenter()->get<Thickness>(ContentPresenter::PaddingProperty()), (Thickness{3, 3, 3, 3}));
  auto icon = std::make_shared<Ellipse>();
  button->setContent(icon);
  EXPECT_EQ(icon->visualParent(), presenter());
}

// Walks Normal, PointerOver, Pressed and back, reading the presenter's background each time:
// 00000000, FFE7E7E7, FFF0F2F5, 00000000. The last value is the style's transparent background
// showing again through the template binding once the state's setter is withdrawn.
TEST_F(TemplateTest, VisualStatesFollowPointerAndEnabledStateAndUndoOnLeave) {
  auto p = presenter();
  EXPECT_EQ(argbOf(p->getValue(ContentPresenter::BackgroundProperty())), 0x00000000u);
  pointer(UIElement::PointerEnteredEvent());
  EXPECT_EQ(argbOf(p->getValue(ContentPresenter::BackgroundProperty())), 0xFFE7E7E7u);
  pointer(UIElement::PointerPressedEvent(), true);
  EXPECT_EQ(argbOf(p->getValue(ContentPresenter::BackgroundProperty())), 0xFFF0F2F5u);
  pointer(UIElement::PointerReleasedEvent());
  pointer(UIElement::PointerExitedEvent());
  EXPECT_EQ(argbOf(p->getValue(ContentPresenter::BackgroundProperty())), 0x00000000u);

  // Normal and Disabled both have a background of 00000000, so the colour can't tell them apart.
  // Opacity can: 0.4 when disabled, 1.0 otherwise.
  button->setIsEnabled(false);
  EXPECT_EQ(p->opacity(), 0.4);
  button->setIsEnabled(true);
  EXPECT_EQ(p->opacity(), 1.0);  // the Disabled state's setters are undone
}

// Whether the element holds its visual state groups themselves (not their recipe).
bool holdsStateGroups(const FrameworkElement& element) {
  // Reads the stored value and does not call getVisualStateGroups, because asking for the groups
  // makes them and the check would then change what it measures.
  return !element.readLocalValue(VisualStateManager::VisualStateGroupsProperty()).empty();
}

// State groups are made late: Normal has no setters, so entering it needs no objects. goToState
// still answers truthfully before that, with true for a state the template has and false for an
// unknown name, and neither answer makes the groups.
TEST_F(TemplateTest, AControlThatOnlyEnteredItsEmptyStateHasNoStatesMadeUntilOneChangesSomething) {
  auto root = std::dynamic_pointer_cast<FrameworkElement>(button->templateRoot());
  ASSERT_TRUE(root);
  EXPECT_FALSE(holdsStateGroups(*root)) << "Normal, entered when the template applied";
  EXPECT_TRUE(VisualStateManager::goToState(*button, u"Normal", false)) << "a state it has, though not made";
  EXPECT_FALSE(VisualStateManager::goToState(*button, u"Nope", false));
  EXPECT_FALSE(holdsStateGroups(*root));
  // A second button of the same template makes its own states, and only when it needs them.
  auto other = std::make_shared<Button>();
  // Sharing the dictionary and the style gives both buttons the same template, so any difference
  // between their roots comes from what each button went through.
  other->setResources(button->resources());
  other->setStyle(button->style());
  panel->children().append(other);
  auto otherRoot = std::dynamic_pointer_cast<FrameworkElement>(other->templateRoot());
  ASSERT_TRUE(otherRoot);

  // Hover changes a background, which forces the first button's groups into being. The second
  // button got no event and must still be without them.
  pointer(UIElement::PointerEnteredEvent());
  ASSERT_TRUE(holdsStateGroups(*root));
  EXPECT_FALSE(holdsStateGroups(*otherRoot));
  // The reference is kept across the exit event below, so the later check for Normal also shows
  // that the groups stay the same objects once made.
  auto& groups = VisualStateManager::getVisualStateGroups(*root);
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_TRUE(groups.at(0)->currentState());
  EXPECT_EQ(groups.at(0)->currentState()->name, u"PointerOver");
  EXPECT_EQ(argbOf(presenter()->getValue(ContentPresenter::BackgroundProperty())), 0xFFE7E7E7u);
  pointer(UIElement::PointerExitedEvent());
  EXPECT_EQ(groups.at(0)->currentState()->name, u"Normal");
  EXPECT_EQ(argbOf(presenter()->getValue(ContentPresenter::BackgroundProperty())), 0x00000000u);

  // Asked for, the groups are made with the state entered before as the current one.
  auto& otherGroups = VisualStateManager::getVisualStateGroups(*otherRoot);
  ASSERT_EQ(otherGroups.size(), 1u);
  ASSERT_TRUE(otherGroups.at(0)->currentState());
  EXPECT_EQ(otherGroups.at(0)->currentState()->name, u"Normal");
  // Normal, PointerOver, Pressed and Disabled: asking for the groups makes the whole set, not just
  // the state that is current.
  EXPECT_EQ(otherGroups.at(0)->states().size(), 4u);
  // Groups made by asking, not by a state change, must still be wired to the parts, so the
  // Disabled setter has to reach this button's own presenter.
  other->setIsEnabled(false);
  auto otherPresenter = as<ContentPresenter>(other->getTemplateChild(u"Presenter"));
  ASSERT_TRUE(otherPresenter);
  EXPECT_EQ(otherPresenter->opacity(), 0.4);
}

// The pointer stays over the button throughout and no state is entered again, so the new colours
// come from the setter's theme reference being resolved anew. Dark gives FF393939 from the Default
// dictionary; high contrast then takes precedence over Dark and gives the system highlight colour,
// FF1AEBFF.
TEST_F(TemplateTest, StateBrushesResolveAgainInEveryTheme) {
  pointer(UIElement::PointerEnteredEvent());
  auto p = presenter();
  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  EXPECT_EQ(argbOf(p->getValue(ContentPresenter::BackgroundProperty())), 0xFF393939u);
  ui.app().setHighContrast(true);
  EXPECT_EQ(argbOf(p->getValue(ContentPresenter::BackgroundProperty())), 0xFF1AEBFFu);
}

TEST_F(TemplateTest, ReplacingTheTemplateDropsTheOldPartsAndTheirBindings) {
  // Holding the old presenter keeps it alive after the template is replaced, so its padding and
  // parent can still be read below.
  auto old = presenter();
  auto t =
      XamlReader::load<ControlTemplate>(xaml(u"ControlTemplate", u"TargetType=\"Button\"",
                                             u"<Border x:Name=\"RootBorder\" Padding=\"{TemplateBinding Padding}\"/>"));
  button->setTemplate(t);
  EXPECT_EQ(button->getTemplateChild(u"Presenter"), nullptr);
  auto border = as<Border>(button->getTemplateChild(u"RootBorder"));
  ASSERT_TRUE(border);
  button->setPadding(Thickness{9, 9, 9, 9});
  EXPECT_EQ(border->get<Thickness>(Border::PaddingProperty()), (Thickness{9, 9, 9, 9}));
  // A binding left on the old part would have carried the 9s over to it as well. The old part must
  // also have left the visual tree, or it would have a parent.
  EXPECT_NE(old->get<Thickness>(ContentPresenter::PaddingProperty()), (Thickness{9, 9, 9, 9}));
  EXPECT_EQ(old->visualParent(), nullptr);
}

// An element can have one visual parent at a time, so the same icon has to be released by the old
// presenter before the next one takes it. Its parent goes from the first presenter to the one
// named Other, then to the button.
TEST_F(TemplateTest, ElementContentMovesToTheNextTemplateAndBackToTheControl) {
  auto icon = std::make_shared<Ellipse>();
  button->setContent(icon);
  ASSERT_EQ(icon->visualParent(), presenter());
  button->setTemplate(XamlReader::load<ControlTemplate>(
      xaml(u"ControlTemplate", u"TargetType=\"Button\"",
           u"<Border><ContentPresenter x:Name=\"Other\" Content=\"{TemplateBinding Content}\"/></Border>")));
  EXPECT_EQ(icon->visualParent(), button->getTemplateChild(u"Other"));
  // Clearing removes the local template, but the style has a Template setter of its own. A local
  // null outranks that setter and leaves the button with no template, so the button parents its
  // content directly.
  button->clearValue(Control::TemplateProperty());
  button->setTemplate(nullptr);
  EXPECT_EQ(icon->visualParent(), button);
}

// The attempt is made from PointerOver, not Normal, so a failed change that first undid the
// current state would show as a transparent background.
TEST_F(TemplateTest, UnknownStateLeavesTheCurrentOneInPlace) {
  pointer(UIElement::PointerEnteredEvent());
  EXPECT_FALSE(VisualStateManager::goToState(*button, u"NoSuchState", false));
  EXPECT_EQ(argbOf(presenter()->getValue(ContentPresenter::BackgroundProperty())), 0xFFE7E7E7u);
}

TEST_F(TemplateTest, PlatformDefaultTemplateHasTheContentPresenterPart) {
  // This button gets neither the dictionary nor the style of the fixture's button, so its template
  // comes from the platform's defaults. Its part has a different name, and its resting background
  // is not transparent black as in the kit's style.
  auto plain = std::make_shared<Button>();
  plain->setContent(u"OK");
  panel->children().append(plain);
  auto part = as<ContentPresenter>(plain->getTemplateChild(u"ContentPresenter"));
  ASSERT_TRUE(part);
  EXPECT_NE(argbOf(part->getValue(ContentPresenter::BackgroundProperty())), 0u);
}

TEST_F(TemplateTest, StateStoryboardWithThemeResourceKeyFrameResolvesOnThePart) {
  auto t = XamlReader::load<ControlTemplate>(xaml(u"ControlTemplate", u"TargetType=\"Button\"",
                                                  uR"(
    <Grid x:Name="RootGrid">
      <VisualStateManager.VisualStateGroups>
        <VisualStateGroup x:Name="CommonStates">
          <VisualState x:Name="Normal"/>
          <VisualState x:Name="PointerOver">
            <Storyboard>
              <ObjectAnimationUsingKeyFrames Storyboard.TargetName="RootGrid" Storyboard.TargetProperty="Background">
                <DiscreteObjectKeyFrame KeyTime="0" Value="{ThemeResource ButtonBackgroundPointerOver}"/>
              </ObjectAnimationUsingKeyFrames>
            </Storyboard>
          </VisualState>
        </VisualStateGroup>
      </VisualStateManager.VisualStateGroups>
    </Grid>)"));
  // The template is loaded on its own, without the brush key it refers to. The key is found once
  // the template is applied, through the button's resources.
  button->setTemplate(t);
  auto root = as<Grid>(button->getTemplateChild(u"RootGrid"));
  ASSERT_TRUE(root);
  pointer(UIElement::PointerEnteredEvent());
  // The key frame is at time 0, so the value is there without advancing any clock.
  EXPECT_EQ(argbOf(root->getValue(Panel::BackgroundProperty())), 0xFFE7E7E7u);
  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  EXPECT_EQ(argbOf(root->getValue(Panel::BackgroundProperty())), 0xFF393939u);
  pointer(UIElement::PointerExitedEvent());
  // The grid sets no background itself, so ending the storyboard has to uncover null, not leave
  // the last animated brush behind.
  EXPECT_EQ(root->background(), nullptr);
}

}  // namespace
}  // namespace murmurquill::platform::winui
