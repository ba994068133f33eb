/*
 * Checks resource lookup from both ends: some tests query a dictionary directly, the others load
 * markup and read the colour that finally reaches an element's Background. The fixture merges one
 * palette into the application's resources, so a reference not answered by an element or its
 * ancestors ends there. Tests that switch theme or high contrast read the same property again
 * without assigning it, which shows that the reference itself was resolved anew.
 */
#include <gtest/gtest.h>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::argbOf;
using testing::UiThread;
using testing::xaml;

// A palette in the three-theme form the application's dictionaries use.
const std::u16string palette = xaml(u"ResourceDictionary", u"",
                                    uR"(
  <ResourceDictionary.ThemeDictionaries>
    <ResourceDictionary x:Key="Light">
      <SolidColorBrush x:Key="MqTextPrimary" Color="#FF1E1E1E"/>
      <SolidColorBrush x:Key="MqSurface" Color="#FFFFFFFF"/>
    </ResourceDictionary>
    <ResourceDictionary x:Key="Default">
      <SolidColorBrush x:Key="MqTextPrimary" Color="#FFFFFFFF"/>
      <SolidColorBrush x:Key="MqSurface" Color="#FF232323"/>
    </ResourceDictionary>
    <ResourceDictionary x:Key="HighContrast">
      <SolidColorBrush x:Key="MqTextPrimary" Color="{ThemeResource SystemColorWindowTextColor}"/>
      <SolidColorBrush x:Key="MqSurface" Color="{ThemeResource SystemColorWindowColor}"/>
    </ResourceDictionary>
  </ResourceDictionary.ThemeDictionaries>
  <x:Double x:Key="MqRootOnly">4</x:Double>)");

class ResourceTest : public ::testing::Test {
 protected:
  ResourceTest() {
    // Each test loads its own dictionary from the shared markup, so nothing a test changes carries
    // over to the next. Being merged, the palette is reached only after the application's own
    // keys.
    ui.app().resources()->mergedDictionaries().push_back(XamlReader::load<ResourceDictionary>(palette));
    window = Window::create();
  }
  // Declared before the window so that it is destroyed after it: members go in reverse order, and
  // the window is released while the application still exists.
  UiThread ui;
  std::shared_ptr<Window> window;
};

TEST_F(ResourceTest, ThemeResourceFollowsThemeAndHighContrastSwitches) {
  auto border = XamlReader::load<Border>(xaml(u"Border", u"Background=\"{ThemeResource MqTextPrimary}\"", u""));
  window->setContent(border);
  window->activate();
  EXPECT_EQ(argbOf(border->getValue(Border::BackgroundProperty())), 0xFF1E1E1Eu);

  int themeChanges = 0;
  // Attached after activation, so the count covers only the switch below, which has to raise the
  // event exactly once.
  border->actualThemeChanged.add([&](const auto&) { ++themeChanges; });
  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  // The palette has no "Dark" dictionary, so the dark theme takes its colours from "Default":
  // white text here.
  EXPECT_EQ(argbOf(border->getValue(Border::BackgroundProperty())), 0xFFFFFFFFu);
  EXPECT_EQ(themeChanges, 1);

  ui.app().setHighContrast(true);
  EXPECT_EQ(argbOf(border->getValue(Border::BackgroundProperty())), 0xFFFFFFFFu);  // the system's window text
  ui.app().setHighContrast(false);
  ui.app().setRequestedTheme(ApplicationTheme::Light);
  // Both switches are undone before this check, so the reference has to find its way back to the
  // "Light" entry it started from.
  EXPECT_EQ(argbOf(border->getValue(Border::BackgroundProperty())), 0xFF1E1E1Eu);
}

TEST_F(ResourceTest, APopupShownOnTheWindowFollowsThemeSwitchesWhileOpen) {
  // A dialog or tooltip is hosted on the window outside its tree; one left open while the user
  // switches theme or turns high contrast on must take the new colours too.
  window->setContent(std::make_shared<Grid>());
  window->activate();
  auto surface = XamlReader::load<Border>(xaml(u"Border", u"Background=\"{ThemeResource MqSurface}\"", u""));
  auto popup = std::make_shared<Popup>();
  popup->setChild(surface);
  // The popup is never added to the window's content; this root is what ties it to the window, and
  // it is given before opening.
  popup->setXamlRoot(window->xamlRoot());
  popup->setIsOpen(true);
  EXPECT_EQ(argbOf(surface->getValue(Border::BackgroundProperty())), 0xFFFFFFFFu);
  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  EXPECT_EQ(argbOf(surface->getValue(Border::BackgroundProperty())), 0xFF232323u);
  ui.app().setHighContrast(true);
  // High contrast takes precedence over the dark theme still requested: the surface goes from
  // 0xFF232323 to black.
  EXPECT_EQ(argbOf(surface->getValue(Border::BackgroundProperty())), 0xFF000000u);  // the system's window
  // Closed here, before the fixture lets go of the window.
  popup->setIsOpen(false);
}

TEST_F(ResourceTest, ElementRequestedThemeOverridesTheApplicationForItsSubtree) {
  auto grid = XamlReader::load<Grid>(xaml(u"Grid", u"",
                                          uR"(
    <Border x:Name="Dark" RequestedTheme="Dark"><Border x:Name="Inner" Background="{ThemeResource MqSurface}"/></Border>
    <Border x:Name="Plain" Background="{ThemeResource MqSurface}"/>)"));
  window->setContent(grid);
  auto inner = grid->findName<Border>(u"Inner");
  auto plain = grid->findName<Border>(u"Plain");
  EXPECT_EQ(inner->actualTheme(), ElementTheme::Dark);
  // Inner sets no theme itself and takes Dark from its parent, so it gets the "Default" surface,
  // while Plain beside it keeps the application's light one.
  EXPECT_EQ(argbOf(inner->getValue(Border::BackgroundProperty())), 0xFF232323u);
  EXPECT_EQ(argbOf(plain->getValue(Border::BackgroundProperty())), 0xFFFFFFFFu);
  grid->findName<Border>(u"Dark")->setRequestedTheme(ElementTheme::Light);
  // The theme was changed on the parent only, yet the child's reference is resolved again:
  // 0xFF232323 becomes white.
  EXPECT_EQ(argbOf(inner->getValue(Border::BackgroundProperty())), 0xFFFFFFFFu);
}

TEST_F(ResourceTest, LookupGoesElementThenAncestorsThenApplication) {
  auto grid = XamlReader::load<Grid>(xaml(u"Grid", u"",
                                          uR"(
    <Grid.Resources><SolidColorBrush x:Key="MqTextPrimary" Color="#FF00FF00"/></Grid.Resources>
    <Border x:Name="Child" Background="{ThemeResource MqTextPrimary}">
      <Border.Resources><SolidColorBrush x:Key="Own" Color="#FF0000FF"/></Border.Resources>
    </Border>)"));
  window->setContent(grid);
  auto child = grid->findName<Border>(u"Child");
  // The child's own dictionary holds just "Own", so the search moves up to the grid, whose green
  // hides the palette's 0xFF1E1E1E.
  EXPECT_EQ(argbOf(child->getValue(Border::BackgroundProperty())), 0xFF00FF00u);  // the ancestor's wins
  EXPECT_EQ(argbOf(*child->findResource(u"Own")), 0xFF0000FFu);
  // This key sits beside the palette's theme dictionaries, not in one, so it is found whatever the
  // theme.
  EXPECT_EQ(child->findResource(u"MqRootOnly")->get<double>(), 4.0);  // from the application
  EXPECT_FALSE(child->findResource(u"Nowhere"));

  // Replacing the ancestor's dictionary re-resolves the reference.
  auto replacement = std::make_shared<ResourceDictionary>();
  replacement->insert(u"MqTextPrimary", std::make_shared<SolidColorBrush>(Color::fromArgb(0xFF123456)));
  // The whole dictionary is swapped, not one entry; the child's Background goes from green to
  // 0xFF123456 although nobody sets it.
  grid->setResources(replacement);
  EXPECT_EQ(argbOf(child->getValue(Border::BackgroundProperty())), 0xFF123456u);
}

TEST_F(ResourceTest, LaterMergedDictionaryWinsAndOwnKeysWinOverMerged) {
  auto first = std::make_shared<ResourceDictionary>();
  first->insert(u"K", 1.0);
  first->insert(u"OnlyFirst", 1.0);
  auto second = std::make_shared<ResourceDictionary>();
  second->insert(u"K", 2.0);
  ResourceDictionary d;
  d.mergedDictionaries() = {first, second};
  // The merged list is walked from the back: second answers "K" with 2 before first is asked,
  // while "OnlyFirst" is missing in second and so comes from first.
  EXPECT_EQ(d.find(u"K", ThemeKey::Light)->get<double>(), 2.0);
  EXPECT_EQ(d.find(u"OnlyFirst", ThemeKey::Light)->get<double>(), 1.0);
  d.insert(u"K", 3.0);
  EXPECT_EQ(d.find(u"K", ThemeKey::Light)->get<double>(), 3.0);
}

TEST_F(ResourceTest, ThemeDictionaryFallsBackToDefault) {
  auto d = XamlReader::load<ResourceDictionary>(xaml(u"ResourceDictionary", u"",
                                                     uR"(
    <ResourceDictionary.ThemeDictionaries>
      <ResourceDictionary x:Key="Default"><x:Double x:Key="V">1</x:Double></ResourceDictionary>
      <ResourceDictionary x:Key="Light"><x:Double x:Key="V">2</x:Double></ResourceDictionary>
    </ResourceDictionary.ThemeDictionaries>)"));
  EXPECT_EQ(d->find(u"V", ThemeKey::Light)->get<double>(), 2.0);
  // Neither "Dark" nor "HighContrast" is present, so both get 1 from "Default"; only Light has a
  // dictionary of its own, giving 2.
  EXPECT_EQ(d->find(u"V", ThemeKey::Dark)->get<double>(), 1.0);
  EXPECT_EQ(d->find(u"V", ThemeKey::HighContrast)->get<double>(), 1.0);
}

TEST_F(ResourceTest, StaticResourceSeesEarlierKeysOfTheSameMarkup) {
  auto grid = XamlReader::load<Grid>(xaml(u"Grid", u"",
                                          uR"(
    <Grid.Resources>
      <SolidColorBrush x:Key="Accent" Color="#FFAA0000"/>
      <Style x:Key="AccentBorder" TargetType="Border"><Setter Property="Background" Value="{StaticResource Accent}"/></Style>
    </Grid.Resources>
    <Border x:Name="B" Style="{StaticResource AccentBorder}"/>)"));
  // The grid is never put into a window, so the colour comes from the markup alone: the brush is
  // declared before the style that names it, and the style before the border that uses it.
  EXPECT_EQ(argbOf(grid->findName<Border>(u"B")->getValue(Border::BackgroundProperty())), 0xFFAA0000u);
}

}  // namespace
}  // namespace murmurquill::platform::winui
