/*
 * Drives the page checker against small XAML pages whose faults are known beforehand and compares
 * its findings with what was planted. The first test holds the types that elements report against
 * dynamic_cast. The remaining tests share a fixture that loads markup into a live window, settles
 * the dispatcher queue and the layout, then hands the XAML root to checkPage. Tests that attach a
 * picture, clip or popup do so once the markup is loaded, so they lay out and check again
 * themselves. The last two take the drawing path: the page test helper, and the picture report
 * with its files on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DateTimePickers.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Geometry.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Media.h"
#include "platform/winui/PageCheck.h"
#include "platform/winui/PageCheckTestSupport.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/ToolTip.h"
#include "platform/winui/Window.h"
#include "platform/winui/WrapPanel.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;

// The checker asks an element what it is through the type the element reports (its TypeInfo and
// the bases that names) rather than through the language's casts: for every element type the
// checks read, and the kinds of element pages are made of, the two answers agree.
template <typename... Asked>
struct AskedTypes {
  // Puts the same element to each type in Asked, in the order listed, through a fold over the
  // comma operator. An empty result means both ways of asking agreed on all of them.
  static std::vector<std::string> disagreements(const UIElement& e) {
    std::vector<std::string> out;
    (check<Asked>(e, out), ...);
    return out;
  }
  template <typename T>
  static void check(const UIElement& e, std::vector<std::string>& out) {
    // The pointer form of the cast yields null for an unrelated type, where the reference form
    // would throw, so a "no" is an ordinary answer here.
    const bool isByLanguage = dynamic_cast<const T*>(&e) != nullptr;
    // Agreement counts in both directions: a type wrongly reported is caught as well as one left
    // out. A Button asked about ButtonBase should get true from both sides, and asked about Panel
    // false from both.
    if (isByLanguage == e.type().isA(T::staticType())) return;
    std::string name;
    // Narrowing one code unit at a time is enough for type names in plain ASCII; any other
    // character would come out garbled in the message.
    for (const char16_t c : T::staticType().name()) name += static_cast<char>(c);
    // The wording leads with the language's answer, so "is a Control" means the cast succeeded
    // while the reported type denied it.
    out.push_back((isByLanguage ? "is a " : "is not a ") + name + ", but its type says otherwise");
  }
};
using CheckedTypes = AskedTypes<Popup, TextBlock, TextBox, PasswordBox, RichEditBox, ComboBox, ToggleSwitch, ButtonBase,
                                ScrollViewer, ContentDialog, ToolTip, ContentControl, Control, Border, ContentPresenter,
                                Panel, Rectangle, Shape, Image, IconElement, FrameworkElement>;

// Builds one element of each kind and asks it about every type in CheckedTypes: 31 elements by 21
// types.
TEST(PageCheckElementTypes, EveryElementReportsTheTypesItIsAsTheLanguageKnowsThem) {
  // Declared ahead of the elements so that it exists when they are made and, locals being
  // destroyed in reverse order, outlives them.
  UiThread ui;
  struct Case {
    const char* name;
    std::shared_ptr<UIElement> element;
  };
  // Several entries, such as ToggleButton, Expander, Grid and Ellipse, are not asked about by
  // name. They are here because they can only agree if the bases they report lead up to the asked
  // types, as Grid must lead to Panel.
  const std::vector<Case> cases = {
      {"Popup", std::make_shared<Popup>()},
      {"TextBlock", std::make_shared<TextBlock>()},
      {"TextBox", std::make_shared<TextBox>()},
      {"PasswordBox", std::make_shared<PasswordBox>()},
      {"RichEditBox", std::make_shared<RichEditBox>()},
      {"ComboBox", std::make_shared<ComboBox>()},
      {"ToggleSwitch", std::make_shared<ToggleSwitch>()},
      {"Button", std::make_shared<Button>()},
      {"ToggleButton", std::make_shared<ToggleButton>()},
      {"CheckBox", std::make_shared<CheckBox>()},
      {"RadioButton", std::make_shared<RadioButton>()},
      {"ScrollViewer", std::make_shared<ScrollViewer>()},
      {"ContentDialog", std::make_shared<ContentDialog>()},
      {"ToolTip", std::make_shared<ToolTip>()},
      {"ContentControl", std::make_shared<ContentControl>()},
      {"Expander", std::make_shared<Expander>()},
      {"ListViewItem", std::make_shared<ListViewItem>()},
      {"ListView", std::make_shared<ListView>()},
      {"Border", std::make_shared<Border>()},
      {"ContentPresenter", std::make_shared<ContentPresenter>()},
      {"Viewbox", std::make_shared<Viewbox>()},
      {"Grid", std::make_shared<Grid>()},
      {"StackPanel", std::make_shared<StackPanel>()},
      {"Canvas", std::make_shared<Canvas>()},
      {"WrapPanel", std::make_shared<WrapPanel>()},
      {"Rectangle", std::make_shared<Rectangle>()},
      {"Ellipse", std::make_shared<Ellipse>()},
      {"Path", std::make_shared<Path>()},
      {"Image", std::make_shared<Image>()},
      {"ImageIcon", std::make_shared<ImageIcon>()},
      {"ProgressRing", std::make_shared<ProgressRing>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // disagreeing types.
    EXPECT_EQ(CheckedTypes::disagreements(*c.element), std::vector<std::string>{});
  }
}

// A 400 x 300 window showing a Grid of the given markup, laid out with the fixed text metrics
// (7 px per character and 14 px per line at the default size).
class PageCheckTest : public ::testing::Test {
 protected:
  // The window is made in the body, by which time the member ui has already been constructed. Its
  // size is part of what the cases rely on: text 14 px high at a top margin of 295 ends at 309,
  // past the 300 px edge, while at 280 it ends at 294.
  PageCheckTest() {
    window = Window::create();
    window->appWindow().resize({400, 300});
    window->activate();
  }
  // Closes the window while ui still exists, as members are destroyed only after this body has
  // run.
  ~PageCheckTest() override { window->close(); }

  // Replaces the whole page with a fresh Grid around the body, so nothing a test attached to the
  // previous page carries over. Queued work runs first and layout is forced after it, because the
  // checker reads positions from the last layout. The window's theme and scale stay as the test
  // left them.
  std::vector<PageDefect> check(std::u16string_view body) {
    window->setContent(XamlReader::load<Grid>(testing::xaml(u"Grid", u"", body)));
    ui.queue().runUntilIdle();
    window->xamlRoot()->updateLayout();
    return checkPage(*window->xamlRoot());
  }

  // Joins the full description of each defect, not just its kind, for use in failure messages. An
  // empty list gives "none" so the message never ends in a blank.
  static std::string kinds(const std::vector<PageDefect>& defects) {
    std::string out;
    for (const auto& d : defects) out += (out.empty() ? "" : ", ") + describePageDefect(d);
    return out.empty() ? "none" : out;
  }

  // Must stay declared before window: members are built in this order and destroyed in reverse, so
  // the window is released first.
  UiThread ui;
  std::shared_ptr<Window> window;
};

// A pair of pages that differ only in the planted fault, which pins the checker's limit from both
// sides. In the squeezed heading the longest word, "recordings", takes 10 x 7 = 70 px: a width of
// 40 breaks it and 80 holds it. On the translucent card, half-transparent white over #202020
// blends to about #909090, where white text reaches only about 3.2:1 and black about 6.6:1.
struct PlantedCase {
  const char* name;
  PageDefectKind kind;
  const char16_t* defective;
  const char16_t* sound;  // the same page without the defect
};

// Each check with its defect planted, and the same page mended.
const PlantedCase plantedCases[] = {
    {"a long label in a fixed-width button", PageDefectKind::clippedText,
     uR"(<Button Width="60" Content="A long label for a small button" VerticalAlignment="Top"/>)",
     uR"(<Button Width="60" Content="Save" VerticalAlignment="Top"/>)"},
    {"text taller than its box", PageDefectKind::clippedText,
     uR"(<TextBlock Text="Tall" FontSize="20" Height="12" VerticalAlignment="Top"/>)",
     uR"(<TextBlock Text="Tall" FontSize="20" Height="20" VerticalAlignment="Top"/>)"},
    {"text cut by a scroll viewer that does not scroll across", PageDefectKind::clippedText,
     uR"(<ScrollViewer Width="100" HorizontalAlignment="Left" HorizontalScrollMode="Disabled"
                       HorizontalScrollBarVisibility="Disabled">
           <TextBlock Width="200" Text="Wider than its viewer"/></ScrollViewer>)",
     uR"(<ScrollViewer Width="100" HorizontalAlignment="Left" HorizontalScrollMode="Disabled"
                       HorizontalScrollBarVisibility="Disabled">
           <TextBlock Width="200" Text="Fits"/></ScrollViewer>)"},
    {"a wrapping heading squeezed until its words break", PageDefectKind::clippedText,
     uR"(<TextBlock Width="40" TextWrapping="Wrap" Text="Recent recordings" VerticalAlignment="Top"/>)",
     uR"(<TextBlock Width="80" TextWrapping="Wrap" Text="Recent recordings" VerticalAlignment="Top"/>)"},
    {"two overlapping buttons", PageDefectKind::overlap,
     uR"(<Button Content="One" HorizontalAlignment="Left" VerticalAlignment="Top"/>
         <Button Content="Two" Margin="20,8,0,0" HorizontalAlignment="Left" VerticalAlignment="Top"/>)",
     uR"(<Button Content="One" HorizontalAlignment="Left" VerticalAlignment="Top"/>
         <Button Content="Two" Margin="120,0,0,0" HorizontalAlignment="Left" VerticalAlignment="Top"/>)"},
    {"a label laid over a button", PageDefectKind::overlap,
     uR"(<Button Content="Send" HorizontalAlignment="Left" VerticalAlignment="Top"/>
         <TextBlock Text="Draft" Margin="10,6,0,0" HorizontalAlignment="Left" VerticalAlignment="Top"/>)",
     uR"(<Button Content="Send" HorizontalAlignment="Left" VerticalAlignment="Top"/>
         <TextBlock Text="Draft" Margin="10,60,0,0" HorizontalAlignment="Left" VerticalAlignment="Top"/>)"},
    {"a control outside the window", PageDefectKind::outsideWindow,
     uR"(<Canvas><Button Canvas.Left="360" Content="Far"/></Canvas>)",
     uR"(<Canvas><Button Canvas.Left="300" Content="Far"/></Canvas>)"},
    {"text below the window's bottom edge", PageDefectKind::outsideWindow,
     uR"(<TextBlock Text="Footer" Margin="0,295,0,0" VerticalAlignment="Top"/>)",
     uR"(<TextBlock Text="Footer" Margin="0,280,0,0" VerticalAlignment="Top"/>)"},
    {"grey text on a grey card", PageDefectKind::contrast,
     uR"(<Border Background="#FFBBBBBB" Padding="8"><TextBlock Text="Grey on grey" Foreground="#FF888888"/></Border>)",
     uR"(<Border Background="#FFBBBBBB" Padding="8"><TextBlock Text="Grey on grey" Foreground="#FF1E1E1E"/></Border>)"},
    {"grey just under 4.5:1 on white", PageDefectKind::contrast,
     uR"(<Border Background="White"><TextBlock Text="Caption" Foreground="#FF777777"/></Border>)",
     uR"(<Border Background="White"><TextBlock Text="Caption" Foreground="#FF767676"/></Border>)"},
    {"small text at 3.5:1 (large text may be)", PageDefectKind::contrast,
     uR"(<Border Background="White"><TextBlock Text="Note" FontSize="14" Foreground="#FF888888"/></Border>)",
     uR"(<Border Background="White"><TextBlock Text="Note" FontSize="24" Foreground="#FF888888"/></Border>)"},
    {"text on a translucent card over a dark fill", PageDefectKind::contrast,
     uR"(<Border Background="#FF202020"><Border Background="#80FFFFFF">
           <TextBlock Text="Muted" Foreground="#FFFFFFFF"/></Border></Border>)",
     uR"(<Border Background="#FF202020"><Border Background="#80FFFFFF">
           <TextBlock Text="Muted" Foreground="#FF000000"/></Border></Border>)"},
    {"text over a template-style background border behind it", PageDefectKind::contrast,
     uR"(<Grid Width="120" Height="40"><Border Background="#FF333333"/>
           <TextBlock Text="Label" Foreground="#FF555555" Margin="8"/></Grid>)",
     uR"(<Grid Width="120" Height="40"><Border Background="#FF333333"/>
           <TextBlock Text="Label" Foreground="#FFEEEEEE" Margin="8"/></Grid>)"},
    {"an icon button without a name", PageDefectKind::unnamed,
     uR"(<Button Width="32" Height="32"><Rectangle Width="16" Height="16" Fill="#FF1E1E1E"/></Button>)",
     uR"(<Button Width="32" Height="32" AutomationProperties.Name="Add">
           <Rectangle Width="16" Height="16" Fill="#FF1E1E1E"/></Button>)"},
    {"a text box without a name", PageDefectKind::unnamed, uR"(<TextBox Width="200" VerticalAlignment="Top"/>)",
     uR"(<TextBox Width="200" VerticalAlignment="Top" Header="Email"/>)"},
    {"a button Tab skips", PageDefectKind::unreachable,
     uR"(<Button Content="Skip" IsTabStop="False" VerticalAlignment="Top"/>)",
     uR"(<Button Content="Skip" VerticalAlignment="Top"/>)"},
    {"a text link alone on its line, not marked as an inline link", PageDefectKind::smallTarget,
     uR"(<Button Content="terms" Padding="0" MinHeight="0" Height="16" Background="Transparent"
                 BorderBrush="Transparent" VerticalAlignment="Top"/>)",
     uR"(<Button Content="terms" Padding="0" MinHeight="0" Height="16" Background="Transparent"
                 BorderBrush="Transparent" VerticalAlignment="Top" PageLayer.IsInlineLink="True"/>)"},
    {"a 16 x 16 button", PageDefectKind::smallTarget,
     uR"(<Button Width="16" Height="16" AutomationProperties.Name="Close" VerticalAlignment="Top"/>)",
     uR"(<Button Width="24" Height="24" AutomationProperties.Name="Close" VerticalAlignment="Top"/>)"},
};

// Runs both pages of each pair through the same fixture window, the defective one first.
TEST_F(PageCheckTest, EachPlantedDefectIsReportedAndTheSamePageWithoutItPasses) {
  for (const auto& c : plantedCases) {
    SCOPED_TRACE(c.name);
    const auto found = check(c.defective);
    // Only the planted kind has to be present, since one fault may well set off a second check.
    // The mended page is held to more: it must yield nothing at all.
    EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const PageDefect& d) { return d.kind == c.kind; }))
        << pageDefectKindName(c.kind) << " expected; found: " << kinds(found);
    // The streamed part is evaluated only when the expectation fails, so the second check, which
    // loads the page anew to describe it, costs nothing on a pass.
    EXPECT_TRUE(check(c.sound).empty()) << kinds(check(c.sound));
  }
}

// Needs no expected kind, unlike PlantedCase, because a defect of any sort fails the case.
struct ExemptCase {
  const char* name;
  const char16_t* body;
};

// Pages that look like a defect to a careless check but that the rules allow.
const ExemptCase exemptCases[] = {
    {"a badge the page marks as an overlay",
     uR"(<Button Content="Inbox" HorizontalAlignment="Left" VerticalAlignment="Top"/>
         <TextBlock Text="3" PageLayer.IsOverlay="True" Margin="40,0,0,0" HorizontalAlignment="Left"
                    VerticalAlignment="Top"/>)"},
    {"a popup lying over a button",
     uR"(<Button Content="Below" HorizontalAlignment="Left" VerticalAlignment="Top"/>
         <Popup IsOpen="True" HorizontalOffset="10" VerticalOffset="4">
           <Border Background="White"><Button Content="Above"/></Border></Popup>)"},
    {"a background box behind a label",
     uR"(<Border Background="White" Width="100" Height="30" HorizontalAlignment="Left" VerticalAlignment="Top"/>
         <TextBlock Text="Label" Margin="8" HorizontalAlignment="Left" VerticalAlignment="Top"/>)"},
    {"stretched rows whose content sits apart",
     uR"(<StackPanel VerticalAlignment="Top"><TextBlock Text="Title"/></StackPanel>
         <StackPanel VerticalAlignment="Top" HorizontalAlignment="Stretch">
           <Button Content="Go" HorizontalAlignment="Right"/></StackPanel>)"},
    {"a long row inside a scroll viewer",
     uR"(<ScrollViewer HorizontalScrollMode="Enabled" HorizontalScrollBarVisibility="Auto">
           <StackPanel Orientation="Horizontal"><Button Content="One"/><Button Content="Two" Margin="500,0,0,0"/>
           </StackPanel></ScrollViewer>)"},
    {"a one-line text box holding a line longer than itself (it scrolls to its caret)",
     uR"(<TextBox Width="120" Header="Note" VerticalAlignment="Top"
                  Text="A long line of dictated text that runs on past the box"/>)"},
    {"wrapping text in a narrow box",
     uR"(<Border Width="60" HorizontalAlignment="Left" VerticalAlignment="Top">
           <TextBlock TextWrapping="Wrap" Text="A long label that wraps"/></Border>)"},
    {"trimmed text in a narrow box",
     uR"(<TextBlock Width="60" TextTrimming="CharacterEllipsis" Text="A long label that trims"
                    HorizontalAlignment="Left" VerticalAlignment="Top"/>)"},
    {"bold 19 px text at 3.5:1",
     uR"(<Border Background="White"><TextBlock Text="Heading" FontSize="19" FontWeight="Bold" Foreground="#FF888888"/>
         </Border>)"},
    {"faint text of a disabled button",
     uR"(<Button Content="Off" IsEnabled="False" VerticalAlignment="Top"/>
         <Border Background="White" IsHitTestVisible="False" Margin="0,60,0,0">
           <Button Content="Later" IsEnabled="False" Foreground="#FFDDDDDD"/></Border>)"},
    {"a small link inside a line of text",
     uR"(<StackPanel Orientation="Horizontal" VerticalAlignment="Top"><TextBlock Text="Read the"/>
           <Button Content="terms" Padding="0" MinHeight="0" Height="16" Background="Transparent"
                   BorderBrush="Transparent"/></StackPanel>)"},
};

// Guards against false alarms. Some pages are close relatives of planted ones: the 16 px high
// "terms" button is a small target when alone on its line, but passes here without the inline link
// mark because "Read the" stands beside it in the row.
TEST_F(PageCheckTest, LayersMeantToOverlapScrolledContentTrimmedTextAndInlineLinksPass) {
  for (const auto& c : exemptCases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(check(c.body).empty()) << kinds(check(c.body));
  }
}

// Fixes the exact text and fields of a defect, which readers of a failure use to find the element.
TEST_F(PageCheckTest, ADefectNamesTheElementItsPathTheThemeAndTheScale) {
  // Set before the check so that the recorded scale can be told apart from the ordinary 1.
  window->xamlRoot()->setRasterizationScale(2);
  const auto found = check(
      uR"(<StackPanel><TextBlock Text="Title"/>
      <Button x:Name="AddButton" Width="32" Height="32"><Rectangle Width="16" Height="16" Fill="Black"/></Button>
      </StackPanel>)");
  // Asserting the count stops the test before found[0] is read from an empty list. It also shows
  // that the 32 x 32 button trips no other check, target size included.
  ASSERT_EQ(found.size(), 1u) << kinds(found);
  EXPECT_EQ(found[0].kind, PageDefectKind::unnamed);
  // With neither a name nor text to quote, the element is identified by its type alone.
  EXPECT_EQ(found[0].element, "Button");
  // Each step below the root gives the type, then # and the x:Name if there is one, then the
  // position among the parent's children. The title is child 0 of the StackPanel, so the button is
  // child 1.
  EXPECT_EQ(found[0].path, "Grid/StackPanel[0]/Button#AddButton[1]");
  EXPECT_EQ(found[0].theme, "light");
  EXPECT_EQ(found[0].scale, 2);
  EXPECT_EQ(describePageDefect(found[0]),
            "unnamed: Button at Grid/StackPanel[0]/Button#AddButton[1] (light, scale 2): an interactive control "
            "without an automation name");

  const auto clipped = check(uR"(<Button Width="60" Content="A long label for a small button"/>)");
  ASSERT_FALSE(clipped.empty());
  // An element with text is identified by that text in single quotes, in place of its type.
  EXPECT_EQ(clipped[0].element, "'A long label for a small button'");
}

TEST_F(PageCheckTest, ContrastIsCheckedInTheThemeThePageIsShownIn) {
  // One page with two inks under the same key. #1E1E1E is readable on a light page, while #3A3A3A
  // is too dark for a dark one, so the verdict depends wholly on which dictionary is in force.
  const char16_t* page =
      uR"(<Grid.Resources><ResourceDictionary><ResourceDictionary.ThemeDictionaries>
        <ResourceDictionary x:Key="Light"><SolidColorBrush x:Key="Ink" Color="#FF1E1E1E"/></ResourceDictionary>
        <ResourceDictionary x:Key="Dark"><SolidColorBrush x:Key="Ink" Color="#FF3A3A3A"/></ResourceDictionary>
      </ResourceDictionary.ThemeDictionaries></ResourceDictionary></Grid.Resources>
      <TextBlock Text="Ink" Foreground="{ThemeResource Ink}"/>)";
  EXPECT_TRUE(check(page).empty()) << kinds(check(page));
  // The queue is run after the switch so that work the theme change has queued is done before the
  // next page is built.
  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  // The markup is unchanged, so a defect now can come only from the theme.
  const auto found = check(page);
  ASSERT_EQ(found.size(), 1u) << kinds(found);
  EXPECT_EQ(found[0].kind, PageDefectKind::contrast);
  EXPECT_EQ(found[0].theme, "dark");
}

// A surface that ignores the theme: a side panel given the light page colour keeps it in the
// dark theme, and an avatar's circle filled with the colour of the bar it lies on does not show.
// The same surfaces built on the page's theme resources pass in both themes.
TEST_F(PageCheckTest, ASurfaceThatIgnoresTheThemeIsReported) {
  // Both dictionaries define the same four keys, which lets one page body serve either theme.
  // Panel and Bar are surfaces, Plate is the avatar's circle and Ink its letters.
  const char16_t* resources =
      uR"(<Grid.Resources><ResourceDictionary><ResourceDictionary.ThemeDictionaries>
        <ResourceDictionary x:Key="Light"><SolidColorBrush x:Key="Panel" Color="#FFF8F8F6"/>
          <SolidColorBrush x:Key="Bar" Color="#FFEFEFF0"/><SolidColorBrush x:Key="Plate" Color="#FFD5DCE3"/>
          <SolidColorBrush x:Key="Ink" Color="#FF1E1E1E"/></ResourceDictionary>
        <ResourceDictionary x:Key="Dark"><SolidColorBrush x:Key="Panel" Color="#FF181818"/>
          <SolidColorBrush x:Key="Bar" Color="#FF1F1F1F"/><SolidColorBrush x:Key="Plate" Color="#FF4A4A4A"/>
          <SolidColorBrush x:Key="Ink" Color="#FFFFFFFF"/></ResourceDictionary>
      </ResourceDictionary.ThemeDictionaries></ResourceDictionary></Grid.Resources>)";
  // Builds the page with the two colours under test spliced in as attribute values, so each can be
  // a fixed colour or a ThemeResource reference. The bar spans 0 to 200 px and the panel 210 to
  // 390, so they neither touch nor leave the 400 px window.
  auto page = [&](std::u16string_view panel, std::u16string_view plate) {
    std::u16string body = resources;
    body += u"<Border Background=\"{ThemeResource Bar}\" Width=\"200\" HorizontalAlignment=\"Left\">";
    body += u"<Border Width=\"28\" Height=\"28\" CornerRadius=\"14\" Margin=\"8\" VerticalAlignment=\"Bottom\" "
            u"HorizontalAlignment=\"Left\" Background=\"";
    body += plate;
    body += u"\"><TextBlock Text=\"AL\" FontSize=\"11\" Foreground=\"{ThemeResource Ink}\" "
            u"HorizontalAlignment=\"Center\" VerticalAlignment=\"Center\"/></Border></Border>";
    body += u"<Border Width=\"180\" Margin=\"210,0,0,0\" HorizontalAlignment=\"Left\" Background=\"";
    body += panel;
    body += u"\"/>";
    return body;
  };
  struct Case {
    const char* name;
    ApplicationTheme theme;
    const char16_t* panel;
    const char16_t* plate;
    std::vector<std::string> unthemed;  // the defects' element paths
  };
  // Positions count the Grid's visual children only; the resources written first in the markup
  // take no index. The bar is therefore Border[0], with the plate as its first child, and the
  // panel is Border[1].
  const std::string plate = "Grid/Border[0]/Border[0]";
  const std::string panel = "Grid/Border[1]";
  // The failing plates are near matches for the bar, not equal to it: #F0F2F5 differs from #EFEFF0
  // by 1, 3 and 5, and #222222 from #1F1F1F by 3 in each channel. The themed dark plate, #4A4A4A,
  // is 43 away. Ink stays readable on all of them, so no contrast defect mixes in.
  const Case cases[] = {
      {"themed, light", ApplicationTheme::Light, u"{ThemeResource Panel}", u"{ThemeResource Plate}", {}},
      {"themed, dark", ApplicationTheme::Dark, u"{ThemeResource Panel}", u"{ThemeResource Plate}", {}},
      {"the light page colour kept in the dark theme", ApplicationTheme::Dark, u"#FFF8F8F6",
       u"{ThemeResource Plate}", {panel}},
      {"a plate of the bar's own colour", ApplicationTheme::Light, u"{ThemeResource Panel}", u"#FFF0F2F5", {plate}},
      {"a plate of the bar's own colour, dark", ApplicationTheme::Dark, u"{ThemeResource Panel}", u"#FF222222",
       {plate}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The theme goes first, so that the page is loaded and checked wholly under it.
    ui.app().setRequestedTheme(c.theme);
    ui.queue().runUntilIdle();
    std::vector<std::string> unthemed;
    std::string other;
    for (const auto& d : check(page(c.panel, c.plate))) {
      // Defects of the kind under test are compared by path; the rest are collected as text, so
      // that an unexpected one shows up in full when the test fails.
      if (d.kind == PageDefectKind::unthemed)
        unthemed.push_back(d.path);
      else
        other += describePageDefect(d) + "; ";
    }
    // Compares the whole list, so a missing path, an extra one or the same surface reported twice
    // would all fail.
    EXPECT_EQ(unthemed, c.unthemed);
    EXPECT_EQ(other, "");
  }
}

// A bitmap of one colour (straight BGRA), as a page's artwork would be.
std::shared_ptr<WriteableBitmap> solidBitmap(std::uint32_t rgb) {
  // 8 x 4 pixels of four bytes make 128 bytes. The size hardly matters for a single colour, as the
  // pages stretch the picture.
  auto bitmap = std::make_shared<WriteableBitmap>(8, 4);
  // Steps one pixel at a time and writes blue first, the low byte of rgb. For 0xF4F1FB the four
  // bytes are FB, F1, F4, FF.
  for (std::size_t n = 0; n < bitmap->pixelBuffer().size(); n += 4) {
    bitmap->pixelBuffer()[n] = static_cast<std::uint8_t>(rgb & 0xFF);
    bitmap->pixelBuffer()[n + 1] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
    bitmap->pixelBuffer()[n + 2] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
    // Full opacity means nothing behind the picture shines through, so the text is judged against
    // exactly this colour.
    bitmap->pixelBuffer()[n + 3] = 0xFF;
  }
  // Comes after the last write: the pixels were changed directly in the buffer, and this call is
  // what tells the bitmap so.
  bitmap->invalidate();
  return bitmap;
}

// Text laid on a page's own artwork is read against the artwork, not against the page behind it:
// the banner's light picture kept in the dark theme turns its white heading unreadable.
TEST_F(PageCheckTest, TextOnABitmapIsCheckedAgainstThePicture) {
  ui.app().setRequestedTheme(ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  struct Case {
    const char* what;
    const char16_t* ink;
    std::uint32_t artwork;
    bool brush;  // an image brush behind the text, else an Image in an earlier sibling
    bool defect;
  };
  // Covers both ways of placing a picture, each with one readable and one unreadable pairing, so
  // neither an Image nor a brush can pass by being ignored.
  const Case cases[] = {
      {"white on a light picture", u"#FFFFFFFF", 0xF4F1FB, false, true},
      {"white on a dark picture", u"#FFFFFFFF", 0x1C1B22, false, false},
      {"dark on a light brush", u"#FF1E1E1E", 0xF4F1FB, true, false},
      {"dark on a dark brush", u"#FF1E1E1E", 0x1C1B22, true, true},
  };
  for (const auto& c : cases) {
    std::u16string body =
        uR"(<Grid Width="300" Height="100" Margin="20" HorizontalAlignment="Left" VerticalAlignment="Top">)";
    // The Image is larger than its 300 x 100 Grid and shifted, reaching from -8 to 308 across and
    // from -6 to 110 down, so it lies behind the whole heading. With the Grid's margin of 20 it
    // still ends at 328 x 130, inside the window. The Border variant instead holds the text as its
    // child, hence the extra closing tag below.
    body += c.brush ? u"<Border x:Name=\"Frame\">"
                    : u"<Canvas IsHitTestVisible=\"False\"><Image x:Name=\"Art\" Width=\"316\" Height=\"116\" "
                      u"Canvas.Left=\"-8\" Canvas.Top=\"-6\" Stretch=\"Fill\"/></Canvas>";
    body += u"<TextBlock Text=\"Banner heading\" Margin=\"24\" Foreground=\"";
    body += c.ink;
    body += u"\"/>";
    body += c.brush ? u"</Border></Grid>" : u"</Grid>";
    // Called for its loading and layout only. The result is dropped because the picture is not
    // attached yet.
    check(body);
    auto page = std::dynamic_pointer_cast<Grid>(window->content());
    if (c.brush) {
      auto brush = std::make_shared<ImageBrush>();
      // Fills the Border without distortion: the 8 x 4 bitmap is scaled by 37.5 to 300 x 150 and
      // the surplus height is cropped, leaving no uncovered strip beside the text.
      brush->setStretch(Stretch::UniformToFill);
      brush->setImageSource(solidBitmap(c.artwork));
      page->findName<Border>(u"Frame")->setBackground(brush);
    } else {
      page->findName<Image>(u"Art")->setSource(solidBitmap(c.artwork));
    }
    // Brings the layout up to date with the picture just attached, before the page is read again.
    window->xamlRoot()->updateLayout();
    // Calls checkPage directly, since the fixture's check would load the markup afresh and lose
    // the picture.
    const auto found = checkPage(*window->xamlRoot());
    ASSERT_EQ(found.size(), c.defect ? 1u : 0u) << c.what << ": " << kinds(found);
    if (c.defect) {
      EXPECT_EQ(found[0].kind, PageDefectKind::contrast) << c.what;
    }
  }
}

// A picture painted by a later sibling (drawn above) over an earlier one's text hides it, as a
// page's artwork panel does when a narrow window pushes it over the form beside it; the same
// picture behind the text, or beside it, is sound.
TEST_F(PageCheckTest, ASiblingsPictureDrawnOverTextHidesIt) {
  // The bodies leave the Border named Art without a background; the loop gives it the picture.
  struct Case {
    const char* what;
    const char16_t* body;
    bool defect;
  };
  // "Welcome back" is 12 x 7 = 84 px wide and starts at 20, so it ends at 104. A panel starting at
  // 60 covers its tail, and one starting at 180 is clear of it. The last case keeps the overlap
  // but puts the panel first in the markup, which draws it below the text; the dark ink keeps the
  // words readable on the light picture.
  const Case cases[] = {
      {"the picture panel over the form", uR"(<TextBlock Text="Welcome back" Margin="20" VerticalAlignment="Top"
           HorizontalAlignment="Left"/><Border x:Name="Art" Width="200" Height="120" Margin="60,0,0,0"
           HorizontalAlignment="Left" VerticalAlignment="Top"/>)",
       true},
      {"the picture panel beside the form", uR"(<TextBlock Text="Welcome back" Margin="20" VerticalAlignment="Top"
           HorizontalAlignment="Left"/><Border x:Name="Art" Width="200" Height="120" Margin="180,0,0,0"
           HorizontalAlignment="Left" VerticalAlignment="Top"/>)",
       false},
      {"the picture behind the form", uR"(<Border x:Name="Art" Width="200" Height="120" Margin="60,0,0,0"
           HorizontalAlignment="Left" VerticalAlignment="Top"/><TextBlock Text="Welcome back" Margin="20"
           VerticalAlignment="Top" HorizontalAlignment="Left" Foreground="#FF1E1E1E"/>)",
       false},
  };
  for (const auto& c : cases) {
    check(c.body);
    auto page = std::dynamic_pointer_cast<Grid>(window->content());
    auto brush = std::make_shared<ImageBrush>();
    // The same light picture serves all three cases, so only position and drawing order decide the
    // outcome.
    brush->setImageSource(solidBitmap(0xF4F1FB));
    page->findName<Border>(u"Art")->setBackground(brush);
    window->xamlRoot()->updateLayout();
    const auto found = checkPage(*window->xamlRoot());
    ASSERT_EQ(found.size(), c.defect ? 1u : 0u) << c.what << ": " << kinds(found);
    if (c.defect) {
      EXPECT_EQ(found[0].kind, PageDefectKind::overlap) << c.what;
      // The detail has to name the text that is hidden, not merely say that two elements overlap.
      EXPECT_NE(found[0].detail.find("covers 'Welcome back'"), std::string::npos) << found[0].detail;
    }
  }
}

TEST_F(PageCheckTest, PartOfAPictureAClipCutsAwayIsNotOutsideTheWindow) {
  // A Canvas neither limits nor clips its children, so the rectangle runs to 900 px although the
  // Grid around it is 40 high. That is far below the window's 300 px edge.
  const char16_t* page =
      uR"(<Grid x:Name="Frame" Height="40" VerticalAlignment="Top"><Canvas><Rectangle Width="100" Height="900" Fill="Red"/>
      </Canvas></Grid>)";
  // The page is first shown to fail without a clip; otherwise the pass at the end would prove
  // nothing.
  const auto unclipped = check(page);
  ASSERT_EQ(unclipped.size(), 1u) << kinds(unclipped);
  EXPECT_EQ(unclipped[0].kind, PageDefectKind::outsideWindow);
  auto frame = std::dynamic_pointer_cast<Grid>(window->content())->findName<Grid>(u"Frame");
  auto clip = std::make_shared<RectangleGeometry>();
  // The rectangle is in the frame's own coordinates and matches its height of 40, so the visible
  // part ends well inside the window.
  clip->setRect({0, 0, 100, 40});
  // Ends the test here if the name was not found, before frame is dereferenced.
  ASSERT_TRUE(frame);
  frame->setValue(UIElement::ClipProperty(), std::static_pointer_cast<Object>(clip));
  window->xamlRoot()->updateLayout();
  // Checks the page already loaded, because loading it again would drop the clip.
  EXPECT_TRUE(checkPage(*window->xamlRoot()).empty()) << kinds(checkPage(*window->xamlRoot()));
}

TEST_F(PageCheckTest, DecorativeTextHiddenFromAssistiveTechnologyNeedsNoContrast) {
  // Both texts have the same faint colour, so the setting on the Grid is the only difference
  // between them. It is placed on the parent, which shows that it reaches the text inside.
  const auto found = check(
      uR"(<StackPanel><TextBlock Text="Faint" Foreground="#FFC6C6C6"/>
      <Grid AutomationProperties.AccessibilityView="Raw"><TextBlock Text="Struck" Foreground="#FFC6C6C6"/></Grid>
      </StackPanel>)");
  ASSERT_EQ(found.size(), 1u) << kinds(found);
  EXPECT_EQ(found[0].kind, PageDefectKind::contrast);
  EXPECT_EQ(found[0].element, "'Faint'");
}

TEST_F(PageCheckTest, InHighContrastTextAndBackgroundMustBeSystemColours) {
  // Switched on before either page is loaded, so both are built under high contrast.
  ui.app().setHighContrast(true);
  ui.queue().runUntilIdle();
  // Near-black on near-white passes any ratio, but ignores the user's palette.
  const auto fixed =
      check(uR"(<Border Background="#FFF8F8F6"><TextBlock Text="Fixed" Foreground="#FF1E1E1E"/></Border>)");
  // Text and background are both fixed colours here, yet the page is expected to give a single
  // defect.
  ASSERT_EQ(fixed.size(), 1u) << kinds(fixed);
  EXPECT_EQ(fixed[0].kind, PageDefectKind::contrast);
  // High contrast is recorded under a theme name of its own, neither "light" nor "dark".
  EXPECT_EQ(fixed[0].theme, "contrast");
  // Has the same shape as the page above, but takes both colours from the system's resources, so
  // only their origin differs.
  const auto system = check(
      uR"(<Border>
      <Border.Background><SolidColorBrush Color="{ThemeResource SystemColorWindowColor}"/></Border.Background>
      <TextBlock Text="System"><TextBlock.Foreground>
        <SolidColorBrush Color="{ThemeResource SystemColorWindowTextColor}"/></TextBlock.Foreground></TextBlock>
      </Border>)");
  EXPECT_TRUE(system.empty()) << kinds(system);
}

TEST_F(PageCheckTest, TabReachIsCheckedInsideAnOpenDialogOnly) {
  // Under a dialog only the dialog's controls take focus: the page's skipped button is not
  // reported while the dialog's is.
  check(uR"(<Button Content="Page" IsTabStop="False" VerticalAlignment="Top"/>)");
  // A plain ContentControl plays the dialog. Its button has the same fault as the page's, so which
  // of the two is reported shows where the checker looked.
  auto dialog = XamlReader::load<ContentControl>(testing::xaml(
      u"ContentControl", u"", uR"(<StackPanel><Button Content="Inside" IsTabStop="False"/></StackPanel>)"));
  auto popup = std::make_shared<Popup>();
  // Sets this popup apart from one that merely floats over the page, like the popup among the
  // exempt pages.
  popup->setCoversRoot(true);
  popup->setChild(dialog);
  // The popup is not part of the page's tree, so it has to be told which root it belongs to before
  // it is opened.
  popup->setXamlRoot(window->xamlRoot());
  popup->setIsOpen(true);
  window->xamlRoot()->updateLayout();
  const auto found = checkPage(*window->xamlRoot());
  // Other kinds of defect are left out of the comparison, as only Tab reach matters here; the full
  // list is still printed on failure.
  std::vector<std::string> unreachable;
  for (const auto& d : found)
    if (d.kind == PageDefectKind::unreachable) unreachable.push_back(d.element);
  // An exact match proves two things at once: the dialog's button is found and the page's button
  // is not.
  EXPECT_EQ(unreachable, std::vector<std::string>{"'Inside'"}) << kinds(found);
  // Closed by hand so that the popup is not still open when the fixture closes the window.
  popup->setIsOpen(false);
}

TEST_F(PageCheckTest, ThePageTestHelperChecksEveryThemeAndScaleAsDrawn) {
  // Sets the content without using check, leaving the resizing, layout and drawing to the helper.
  window->setContent(XamlReader::load<Grid>(testing::xaml(u"Grid", u"",
                                                          uR"(<StackPanel Margin="20">
      <TextBlock Text="Settings" FontSize="20"/><Button Content="Save"/></StackPanel>)")));
  // The run's 320 x 200 replaces the fixture's 400 x 300, and each theme is drawn at scale 1 and
  // again at 2.
  EXPECT_TRUE(testing::pageHasNoDefects(ui.app(), ui.queue(), *window, {{320, 200}, {1.0, 2.0}}));

  window->setContent(XamlReader::load<Grid>(testing::xaml(
      u"Grid", u"", uR"(<Button Width="60" Content="A long label for a small button" VerticalAlignment="Top"/>)")));
  // Keeps the result rather than expecting it in place, because the failure is wanted and its
  // message is examined below. The label needs 31 x 7 = 217 px in a button 60 wide, so it is cut
  // in every picture.
  const auto result = testing::pageHasNoDefects(ui.app(), ui.queue(), *window, {{320, 200}, {1.0, 2.0}});
  EXPECT_FALSE(result);
  const std::string message = result.message();
  // The samples take in each of the three themes and both scales, so a loop that stopped early or
  // skipped a theme would leave one of them missing.
  for (const char* expected : {"clipped-text", "(light, scale 1)", "(dark, scale 2)", "(contrast, scale 1)"})
    EXPECT_NE(message.find(expected), std::string::npos) << expected << " in: " << message;
  // Light was in force before the runs, as this test never sets a theme itself.
  EXPECT_EQ(ui.app().requestedTheme(), ApplicationTheme::Light) << "the theme is put back";
  EXPECT_FALSE(ui.app().highContrast());
}

TEST_F(PageCheckTest, APictureReportPrintsEachDefectAndWritesTheProgramsPart) {
  // The process id keeps test programs running at the same time out of each other's folder.
  const auto folder = std::filesystem::temp_directory_path() / ("mq-page-check-" + std::to_string(::getpid()));
  // Clears what an earlier process with the same id may have left, so the files found later can
  // only come from this run. A folder that does not exist is no error.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  window->appWindow().resize({200, 120});
  window->setContent(XamlReader::load<Grid>(testing::xaml(
      u"Grid", u"", uR"(<Button Width="32" Height="32"><Rectangle Width="16" Height="16" Fill="Black"/></Button>)")));
  // Stands in for the console, so the printed lines can be compared.
  std::ostringstream printed;
  PictureReport report(folder, "page_check_tests", printed);
  report.draw(*window->xamlRoot(), "unnamed", 2.0);
  // Has to come before the JSON part is opened below.
  report.write();
  EXPECT_EQ(report.defectCount(), 1u);
  EXPECT_TRUE(std::filesystem::exists(folder / "unnamed-light@2x.png"));
  const std::string text = printed.str();
  EXPECT_NE(text.find("  unnamed: Button at Grid/Button[0] (light, scale 2)"), std::string::npos) << text;
  // Includes the line end, so that "1 defect" cannot match the start of a plural.
  EXPECT_NE(text.find("  unnamed-light@2x.png: 1 defect\n"), std::string::npos) << text;

  // The part is named after the program given to the constructor, which lets several programs
  // report into one folder.
  std::ifstream in(folder / "page_check_tests.report.json");
  // Throws if the file is absent or is not valid JSON, which the test framework reports as a
  // failure.
  const auto part = nlohmann::json::parse(in);
  EXPECT_EQ(part["program"], "page_check_tests");
  // Asserted, not just expected, because the next line reads the first entry. The same holds for
  // the list of defects further down.
  ASSERT_EQ(part["pictures"].size(), 1u);
  const auto& picture = part["pictures"][0];
  EXPECT_EQ(picture["picture"], "unnamed-light@2x.png");
  EXPECT_EQ(picture["theme"], "light");
  EXPECT_EQ(picture["scale"], 2.0);
  ASSERT_EQ(picture["defects"].size(), 1u);
  // Carries the same short kind name that begins the printed line, so the two outputs can be
  // matched.
  EXPECT_EQ(picture["defects"][0]["check"], "unnamed");
  EXPECT_EQ(picture["defects"][0]["path"], "Grid/Button[0]");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace murmurquill::platform::winui
