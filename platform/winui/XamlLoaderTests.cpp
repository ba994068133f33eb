/*
 * Checks the markup loader from outside: each test hands it markup text and looks at the objects
 * built or the error thrown. One group reads back trees, typed values and resources, and a
 * parameterised suite runs one body over a table of faulty markups, matching error code, message
 * and line. The last test uses the loader's parse counter to tell reuse of a parsed text from a
 * fresh parse. The fixture's UI thread object has to exist before any load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {
namespace {

using testing::UiThread;
using testing::xaml;

// GoogleTest makes a new fixture for each test, so the UiThread member is built before the body
// runs and is destroyed after it. The parameterised suite below inherits it the same way.
class XamlLoaderTest : public ::testing::Test {
 protected:
  UiThread ui;
};

TEST_F(XamlLoaderTest, BuildsTreeWithPropertyElementsAttachedPropertiesAndTypedValues) {
  // The arguments of xaml() are the root's type name, its attributes and its inner markup. The raw
  // string spares the inner markup from escaped quotes.
  auto grid = XamlReader::load<Grid>(xaml(u"Grid", u"x:Name=\"Root\" RowSpacing=\"4\"",
                                          uR"(
    <Grid.RowDefinitions><RowDefinition Height="Auto"/><RowDefinition Height="2*"/><RowDefinition Height="48"/></Grid.RowDefinitions>
    <Grid.ColumnDefinitions><ColumnDefinition Width="*"/></Grid.ColumnDefinitions>
    <Border x:Name="Frame" Grid.Row="1" Grid.ColumnSpan="2" Margin="1,2,3,4" Padding="8" CornerRadius="4"
            Background="#80FF0000" HorizontalAlignment="Center">
      <TextBlock x:Name="Label" FontWeight="SemiBold" TextDecorations="Underline">Hello</TextBlock>
    </Border>
    <StackPanel Grid.Row="2" Orientation="Horizontal" Spacing="8">
      <Button x:Name="Ok" Content="OK" Width="Auto" AutomationProperties.Name="Confirm"/>
      <Canvas><Rectangle Canvas.Left="3" Canvas.ZIndex="2" RadiusX="2"/></Canvas>
    </StackPanel>)"));
  // ASSERT rather than EXPECT wherever the next lines dereference the result: a null would
  // otherwise crash the run instead of failing this one test.
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->name(), u"Root");
  ASSERT_EQ(grid->rowDefinitions().size(), 3u);
  // For Auto just the unit is compared, so the number stored beside it is left open. The next two
  // rows fix both parts: "2*" is 2 with unit Star, and a bare "48" is 48 with unit Pixel.
  EXPECT_EQ(grid->rowDefinitions().at(0)->height().unit, GridUnitType::Auto);
  EXPECT_EQ(grid->rowDefinitions().at(1)->height(), (GridLength{2, GridUnitType::Star}));
  EXPECT_EQ(grid->rowDefinitions().at(2)->height(), (GridLength{48, GridUnitType::Pixel}));

  auto frame = grid->findName<Border>(u"Frame");
  ASSERT_TRUE(frame);
  // Grid.Row and Grid.ColumnSpan are written on the Border but read back through Grid's static
  // getters, since Grid owns these attached properties.
  EXPECT_EQ(Grid::getRow(*frame), 1);
  EXPECT_EQ(Grid::getColumnSpan(*frame), 2);
  EXPECT_EQ(frame->margin(), (Thickness{1, 2, 3, 4}));
  EXPECT_EQ(frame->horizontalAlignment(), HorizontalAlignment::Center);
  // The colour is written alpha first: #80FF0000 is alpha 80, red FF, green 00 and blue 00, which
  // gives 0x80FF0000 as one number.
  EXPECT_EQ(testing::argbOf(frame->getValue(Border::BackgroundProperty())), 0x80FF0000u);

  auto label = grid->findName<TextBlock>(u"Label");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->text(), u"Hello");
  // A named weight is stored as its number, so SemiBold reads back as the integer 600.
  EXPECT_EQ(label->get<std::int32_t>(TextBlock::FontWeightProperty()), 600);
  EXPECT_EQ(label->textDecorations(), TextDecorations::Underline);

  auto ok = grid->findName<Button>(u"Ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->content().get<std::u16string>(), u"OK");
  // Width="Auto" is held as NaN. NaN compares unequal even to itself, so an equality check could
  // not pass here and isnan is needed.
  EXPECT_TRUE(std::isnan(ok->width()));
  EXPECT_EQ(AutomationProperties::getName(*ok), u"Confirm");
  // A name that is not in the tree gives null, not an exception, so callers of findName have to
  // test the result.
  EXPECT_EQ(grid->findName(u"Missing"), nullptr);
  // Typed lookup refuses a name of another kind.
  EXPECT_EQ(grid->findName<Button>(u"Frame"), nullptr);
}

TEST_F(XamlLoaderTest, TextBlockInlinesMakeItsText) {
  // The two runs cover both ways to give text, as the Text attribute and as element content. The
  // LineBreak counts as an inline of its own and adds the "\n", so three inlines make "One\nTwo".
  auto text = XamlReader::load<TextBlock>(xaml(u"TextBlock", u"", u"<Run Text=\"One\"/><LineBreak/><Run>Two</Run>"));
  EXPECT_EQ(text->inlines().size(), 3u);
  EXPECT_EQ(text->text(), u"One\nTwo");
}

// One row of the error table. The name becomes the last part of the test's name, so it must be
// unique in the table and hold letters, digits or underscores only.
struct ErrorCase {
  std::string_view name;
  std::u16string text;
  std::u16string expectedMessagePart;
  int line;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of ErrorCase. It prints the short case name for a parameter in place of a dump of its bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class XamlLoadErrors : public XamlLoaderTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(XamlLoadErrors, FailTheLoadSayingWhatAndWhere) {
  const auto& c = GetParam();
  // A try block instead of EXPECT_THROW, because the caught error's code, message and line are
  // checked too. If load returns, FAIL ends the test; an exception of another type is not caught
  // here and GoogleTest reports it as a failure.
  try {
    XamlReader::load(c.text);
    FAIL() << "the load should have failed";
  } catch (const xaml_parse_error& e) {
    EXPECT_EQ(e.code(), hr::xamlParseFailed);
    // A part of the message is enough, so its wording around that part can change without touching
    // the table.
    EXPECT_NE(e.message().find(c.expectedMessagePart), std::u16string::npos) << e.what();
    EXPECT_EQ(e.line(), c.line) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XamlLoadErrors,
    ::testing::Values(
        ErrorCase{"UnknownType", xaml(u"Grid", u"", u"\n<Buton/>"), u"unknown type Buton", 2},
        ErrorCase{"UnknownProperty", xaml(u"Grid", u"", u"\n\n<Button Colour=\"Red\"/>"),
                  u"unknown property Colour on Button", 3},
        ErrorCase{"UnknownAttachedOwner", xaml(u"Grid", u"", u"\n<Button Gird.Row=\"1\"/>"), u"unknown type Gird", 2},
        ErrorCase{"UnknownStaticResourceKey",
                  xaml(u"Grid", u"", u"\n<Border Background=\"{StaticResource NoSuchBrush}\"/>"),
                  u"unknown resource key NoSuchBrush", 2},
        ErrorCase{"UnknownThemeResourceKey",
                  xaml(u"Grid", u"", u"\n<Border Background=\"{ThemeResource NoSuchBrush}\"/>"),
                  u"unknown resource key NoSuchBrush", 2},
        ErrorCase{"ButtonWherePanelRequired", xaml(u"ItemsPanelTemplate", u"", u"\n<Button/>"),
                  u"a Button where a Panel was required", 2},
        ErrorCase{"StyleWhereElementRequired",
                  xaml(u"Border", u"", u"\n<Border.Child><Style TargetType=\"Button\"/></Border.Child>"),
                  u"a Style where a UIElement was required", 2},
        ErrorCase{"BorderTakesOneChild", xaml(u"Border", u"", u"\n<Button/>\n<Button/>"), u"takes one child only", 3},
        ErrorCase{"MalformedColour", xaml(u"Border", u"Background=\"#GG000000\"", u""), u"a colour as #AARRGGBB", 1},
        ErrorCase{"MalformedThickness", xaml(u"Border", u"Margin=\"1,2,3\"", u""), u"a thickness", 1},
        ErrorCase{"MalformedEnum", xaml(u"Border", u"HorizontalAlignment=\"Middle\"", u""), u"a HorizontalAlignment",
                  1},
        ErrorCase{"MalformedDuration", xaml(u"DoubleAnimation", u"Duration=\"0:0:75\"", u""), u"a duration", 1},
        ErrorCase{"MalformedGridLength", xaml(u"RowDefinition", u"Height=\"-2*\"", u""), u"a grid length", 1},
        ErrorCase{"MalformedMarkupExtension", xaml(u"Border", u"Background=\"{ThemeResource X\"", u""), u"expected '}'",
                  1},
        ErrorCase{"UnknownMarkupExtension", xaml(u"Border", u"Tag=\"{Frobnicate X}\"", u""),
                  u"unknown markup extension", 1},
        ErrorCase{"UnknownNamespace", u"<Grid xmlns=\"urn:other\"/>", u"presentation namespace", 1},
        ErrorCase{"UndeclaredPrefix", xaml(u"Grid", u"", u"\n<local:Thing/>"), u"undeclared namespace prefix", 2},
        ErrorCase{"NotWellFormed", xaml(u"Grid", u"", u"\n<Button>"), u"malformed markup", 2},
        ErrorCase{"SurrogateCharacterReference", xaml(u"Grid", u"", u"\n<Button Tag=\"a&#xD800;\"/>"),
                  u"not valid UTF-8", 2},
        ErrorCase{"SetterOfUnknownProperty",
                  xaml(u"Style", u"TargetType=\"Button\"", u"\n<Setter Property=\"Colour\" Value=\"1\"/>"),
                  u"unknown property Colour on Button", 2},
        ErrorCase{"ResourceWithoutKey", xaml(u"ResourceDictionary", u"", u"\n<SolidColorBrush Color=\"Red\"/>"),
                  u"needs an x:Key", 2},
        ErrorCase{"DuplicateResourceKey",
                  xaml(u"ResourceDictionary", u"", u"<SolidColorBrush x:Key=\"A\"/>\n<SolidColorBrush x:Key=\"A\"/>"),
                  u"duplicate resource key A", 2},
        ErrorCase{"TemplateBindingOutsideTemplate", xaml(u"Border", u"Padding=\"{TemplateBinding Padding}\"", u""),
                  u"only allowed inside a template", 1},
        ErrorCase{
            "TemplateBindingToUnknownProperty",
            xaml(u"ControlTemplate", u"TargetType=\"Button\"", u"\n<Border Padding=\"{TemplateBinding Paddin}\"/>"),
            u"unknown property Paddin on Button", 2},
        ErrorCase{"VisualStateNamesMissingPart",
                  xaml(u"ControlTemplate", u"TargetType=\"Button\"",
                       uR"(
<Grid><VisualStateManager.VisualStateGroups><VisualStateGroup x:Name="CommonStates">
<VisualState x:Name="PointerOver"><VisualState.Setters><Setter Target="Nope.Opacity" Value="0.5"/></VisualState.Setters></VisualState>
</VisualStateGroup></VisualStateManager.VisualStateGroups></Grid>)"),
                  u"missing part Nope", 2}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Resource entries need not be elements: the x: primitives are stored as plain double, string and
// bool values under their keys.
TEST_F(XamlLoaderTest, XamlPrimitivesAndNullAreValues) {
  auto dictionary = XamlReader::load<ResourceDictionary>(xaml(u"ResourceDictionary", u"",
                                                              uR"(
    <x:Double x:Key="MinWidth">320</x:Double>
    <x:String x:Key="Greeting">Hi</x:String>
    <x:Boolean x:Key="Flag">True</x:Boolean>)"));
  EXPECT_EQ(dictionary->lookup(u"MinWidth")->get<double>(), 320.0);
  EXPECT_EQ(dictionary->lookup(u"Greeting")->get<std::u16string>(), u"Hi");
  EXPECT_TRUE(dictionary->lookup(u"Flag")->get<bool>());

  // A leading "{}" escapes the braces: "{}{literal}" is kept as the string "{literal}" and is not
  // read as a markup extension. {x:Null} sets the property to null.
  auto border = XamlReader::load<Border>(xaml(u"Border", u"Background=\"{x:Null}\" Tag=\"{}{literal}\"", u""));
  EXPECT_EQ(border->background(), nullptr);
  EXPECT_EQ(border->tag().get<std::u16string>(), u"{literal}");
}

TEST_F(XamlLoaderTest, TypedLoadRefusesAnotherRootKind) {
  // The markup itself is valid, so the Grid is built first. The typed load then finds it is no
  // ResourceDictionary and throws hresult_error, which carries no line.
  EXPECT_THROW(XamlReader::load<ResourceDictionary>(xaml(u"Grid", u"", u"")), hresult_error);
}

// A short markup loaded again is not parsed again, yet every load builds objects of its own
// (templates too), as a first load would; a malformed one fails every time, and a long one
// (a dictionary) is parsed each time it is loaded.
TEST_F(XamlLoaderTest, AShortMarkupIsParsedOnceAndEachLoadBuildsItsOwnObjects) {
  const std::u16string row = xaml(u"Border", u"Margin=\"4\"", uR"(
    <Button Content="Copy" Width="32">
      <Button.Template>
        <ControlTemplate TargetType="Button"><TextBlock Text="{TemplateBinding Content}"/></ControlTemplate>
      </Button.Template>
    </Button>)");
  // The counter runs on for the whole thread and includes loads of earlier tests, so only
  // differences from a reading taken here mean anything.
  const auto parsed = XamlReader::documentsParsed();
  auto first = XamlReader::load<Border>(row);
  auto second = XamlReader::load<Border>(row);
  EXPECT_EQ(XamlReader::documentsParsed(), parsed + 1);
  // These compare pointers, not contents: the borders, their buttons and the buttons' templates
  // must all be separate objects.
  ASSERT_NE(first, second);
  auto firstButton = as<Button>(first->child());
  auto secondButton = as<Button>(second->child());
  ASSERT_TRUE(firstButton && secondButton);
  EXPECT_NE(firstButton, secondButton);
  EXPECT_NE(firstButton->controlTemplate(), nullptr);
  EXPECT_NE(firstButton->controlTemplate(), secondButton->controlTemplate());
  // Changing the first tree and then loading a third time shows that edits do not reach what later
  // loads are built from: margin 4 and content "Copy" come back, not 9 and "Paste".
  firstButton->setContent(Value(std::u16string(u"Paste")));
  first->setMargin({9, 9, 9, 9});
  auto third = XamlReader::load<Border>(row);
  EXPECT_EQ(third->margin(), (Thickness{4, 4, 4, 4}));
  EXPECT_EQ(as<Button>(third->child())->content().get<std::u16string>(), u"Copy");
  (void)secondButton->applyTemplate();
  // The template's text is bound to the Content of the button it is applied to. The second button
  // still shows "Copy" although the first was set to "Paste".
  const auto shown = as<TextBlock>(secondButton->templateRoot());
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text(), u"Copy");

  const std::u16string malformed = u"<Border xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\">";
  // The start tag is never closed. The second attempt must throw as well, so a failed parse may
  // not be remembered as a usable tree.
  for (int attempt = 0; attempt < 2; ++attempt) EXPECT_THROW(XamlReader::load(malformed), hresult_error) << attempt;

  std::u16string entries;
  // Keys must differ, since a duplicate fails the load. The letter cycles through A to Z and each
  // full cycle adds a "z": 0 gives SizeA, 26 gives SizeAz and 199 gives SizeRzzzzzzz.
  for (int i = 0; i < 200; ++i) entries += u"<x:Double x:Key=\"Size" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) + std::u16string(static_cast<std::size_t>(i / 26), u'z') + u"\">1</x:Double>";
  const std::u16string dictionary = xaml(u"ResourceDictionary", u"", entries);
  // Guards the premise of the count below, which holds for long texts. Each entry takes at least
  // 36 code units, so 200 of them pass 7200.
  ASSERT_GT(dictionary.size(), 4096u);
  const auto before = XamlReader::documentsParsed();
  for (int load = 0; load < 2; ++load) EXPECT_TRUE(XamlReader::load<ResourceDictionary>(dictionary)->lookup(u"SizeA"));
  // Two loads add two parses here, where two loads of the short markup added one.
  EXPECT_EQ(XamlReader::documentsParsed(), before + 2);
}

}  // namespace
}  // namespace murmurquill::platform::winui
