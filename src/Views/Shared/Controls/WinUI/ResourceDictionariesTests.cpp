/*
 * Checks the dictionary catalogue from its text to the colours drawn from it. A name yields a
 * text, the text parses into three theme dictionaries, and the parse is shared until the
 * application's theme or high contrast changes. Tests of identity go through
 * `sharedResourceDictionary` or `button` and compare pointers, while tests of values read a key
 * under an explicit theme and compare ARGB numbers. Where a parse has to see high contrast, the
 * setting is switched on first, because static references are resolved during the parse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "Views/Shared/Controls/WinUI/Buttons.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"
#include "platform/winui/Style.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {
namespace {

using testing::KitFixture;
using winui::testing::argbOf;

// Puts the dictionary's own keys in a sorted set, so two themes compare equal whatever order they
// list their keys in. The local keeps both iterators on one container, which matters if `keys()`
// returns by value.
std::set<std::u16string> keysOf(const winui::ResourceDictionary& d) {
  auto keys = d.keys();
  return {keys.begin(), keys.end()};
}

using DictionaryTest = KitFixture;

TEST_F(DictionaryTest, EveryCatalogueNameParsesIntoThreeThemeDictionariesWithEqualKeys) {
  std::size_t count = 0;
  auto names = resourceDictionaryNames(count);
  // Pins the size of the catalogue: adding or removing a name means changing this number too.
  ASSERT_EQ(count, 39u);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(std::string(names[i].begin(), names[i].end()));
    const auto text = resourceDictionary(names[i]);
    // The 19 characters are `<` plus the 18 of `ResourceDictionary`, so a text may not begin with
    // white space or an XML declaration.
    EXPECT_EQ(text.substr(0, 19), u"<ResourceDictionary");
    // Compares addresses, not contents: an equal copy made for each call would fail here.
    EXPECT_EQ(resourceDictionary(names[i]).data(), text.data()) << "a lookup hands out the same text";
    auto d = sharedResourceDictionary(names[i]);
    auto& themes = d->themeDictionaries();
    // An assertion, as the iterators found next are dereferenced and must not be end iterators.
    ASSERT_EQ(themes.size(), 3u);
    auto light = themes.find(u"Light");
    auto dark = themes.find(u"Default");
    auto contrast = themes.find(u"HighContrast");
    ASSERT_TRUE(light != themes.end() && dark != themes.end() && contrast != themes.end());
    // Light is compared with each of the other two, which also proves those two equal. A key
    // present in only one theme would fail to resolve under the others.
    EXPECT_EQ(keysOf(*light->second), keysOf(*dark->second));
    EXPECT_EQ(keysOf(*light->second), keysOf(*contrast->second));
  }
}

TEST_F(DictionaryTest, NamesAreMatchedExactly) {
  // Near misses of real names: wrong case, empty, a bare prefix, and a space on either side. The
  // last gives its length as 7, the six letters of "shared" plus the NUL, so a comparison that
  // stops at the terminator would wrongly accept it.
  const std::u16string names[] = {u"Shared",  u"",        u"dialog-default-",
                                  u" shared", u"shared ", std::u16string(u"shared\0", 7)};
  for (const auto& name : names) {
    // Caught by hand instead of with EXPECT_THROW so that the message can be checked as well as
    // the type.
    try {
      resourceDictionary(name);
      ADD_FAILURE() << "accepted a name of length " << name.size();
    } catch (const winui::hresult_invalid_argument& e) {
      EXPECT_EQ(e.message(), u"Unknown WinUI resource dictionary");
    }
  }
}

TEST_F(DictionaryTest, StandardIsEmptyAndDialogStandardHoldsOnlyTheDefaultButtonStyle) {
  auto standard = sharedResourceDictionary(u"standard");
  for (const auto& [key, theme] : standard->themeDictionaries()) EXPECT_TRUE(theme->keys().empty());
  EXPECT_TRUE(standard->keys().empty());
  auto dialog = sharedResourceDictionary(u"dialog-standard");
  for (const auto& [key, theme] : dialog->themeDictionaries()) EXPECT_TRUE(theme->keys().empty());
  // `lookup` reads own keys only, so finding the style this way shows that it sits on the
  // dictionary itself and not in a theme or a merged dictionary.
  auto style = dialog->lookup(u"MqDialogButtonStyle");
  ASSERT_TRUE(style);
  auto s = style->get<std::shared_ptr<winui::Style>>();
  ASSERT_TRUE(s);
  // A base style that is set shows that the reference to it was resolved during the parse.
  EXPECT_TRUE(s->basedOn());
}

TEST_F(DictionaryTest, GeneratedDialogKeysCarryTheKindNameAndIconsHighContrastDiffers) {
  auto accent = loadResourceDictionary(u"dialog-accent");
  // The kind's name stands in the key unchanged, in lower case, between "MqDialog" and "Button".
  // Passing the theme to `find` lets the dark value be read while the application is still light.
  // In 0x14FFFFFF the first byte is the alpha: white at 20/255, about 8 % opaque.
  EXPECT_EQ(argbOf(*accent->find(u"MqDialogaccentButtonBackground", winui::ThemeKey::Light)), 0xFF1B1F24u);
  EXPECT_EQ(argbOf(*accent->find(u"MqDialogaccentButtonBorderBrushPointerOver", winui::ThemeKey::Dark)), 0x14FFFFFFu);
  // Must come before the system colours are read and the texts below are parsed, as both are taken
  // under the setting in force at that moment.
  ui.app().setHighContrast(true);
  const auto system = ui.app().systemResources();
  const auto window =
      system->find(u"SystemColorWindowColor", winui::ThemeKey::HighContrast)->get<winui::Color>().argb();
  const auto highlight =
      system->find(u"SystemColorHighlightColor", winui::ThemeKey::HighContrast)->get<winui::Color>().argb();
  // Parsed directly from the text, past the shared store, so each of these dictionaries is a new
  // one made under high contrast.
  auto dialogIcon = winui::XamlReader::load<winui::ResourceDictionary>(resourceDictionary(u"dialog-icon"));
  auto icon = winui::XamlReader::load<winui::ResourceDictionary>(resourceDictionary(u"icon"));
  // The same hover state differs by kind: the dialog's icon button takes the window colour, the
  // plain icon button the highlight colour.
  EXPECT_EQ(argbOf(*dialogIcon->find(u"MqDialogiconButtonBackgroundPointerOver", winui::ThemeKey::HighContrast)),
            window);
  EXPECT_EQ(argbOf(*icon->find(u"ButtonBackgroundPointerOver", winui::ThemeKey::HighContrast)), highlight);
  auto defaultIcon = winui::XamlReader::load<winui::ResourceDictionary>(resourceDictionary(u"dialog-default-icon"));
  EXPECT_EQ(argbOf(*defaultIcon->find(u"AccentButtonBackgroundPointerOver", winui::ThemeKey::HighContrast)), window);
}

TEST_F(DictionaryTest, SharedTextPrimaryFollowsTheThemeAndHighContrast) {
  auto text = winui::XamlReader::load<winui::TextBlock>(
      u"<TextBlock xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\" "
      u"Foreground=\"{ThemeResource MqTextPrimary}\" Text=\"x\"/>");
  show(text);
  // Reads the property anew on each call, so every check below sees the value after the latest
  // theme change on the same element, which is never rebuilt.
  auto colour = [&] { return argbOf(text->getValue(winui::TextBlock::ForegroundProperty())); };
  EXPECT_EQ(colour(), 0xFF1E1E1Eu);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  EXPECT_EQ(colour(), 0xFFFFFFFFu);
  // The application is still dark here, so this also shows that high contrast overrides the
  // requested theme.
  ui.app().setHighContrast(true);
  const auto windowText =
      ui.app().systemResources()->find(u"SystemColorWindowTextColor", winui::ThemeKey::HighContrast);
  ASSERT_TRUE(windowText);
  EXPECT_EQ(colour(), windowText->get<winui::Color>().argb());
  ui.app().setHighContrast(false);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
  EXPECT_EQ(colour(), 0xFF1E1E1Eu);
}

TEST_F(DictionaryTest, SharedComesLastSoItsKeysWinAndHomeKeepsItsTypedValues) {
  auto& merged = ui.app().resources()->mergedDictionaries();
  ASSERT_GE(merged.size(), 2u);
  // Merged dictionaries are searched from last to first, so the one at the back wins. The front
  // one must lack the key, or the order would not be proved.
  EXPECT_TRUE(merged.back()->find(u"MqSurface", winui::ThemeKey::Light));
  EXPECT_FALSE(merged.front()->find(u"MqSurface", winui::ThemeKey::Light));
  auto home = loadResourceDictionary(u"home");
  EXPECT_EQ(home->find(u"MqCarouselRadius", winui::ThemeKey::Dark)->get<winui::CornerRadius>(),
            (winui::CornerRadius{18, 18, 18, 18}));
  // Thickness runs left, top, right, bottom: high contrast draws a 6-wide bottom edge, and light
  // draws none.
  EXPECT_EQ(home->find(u"MqHeatmapStroke3", winui::ThemeKey::HighContrast)->get<winui::Thickness>(),
            (winui::Thickness{0, 0, 0, 6}));
  EXPECT_EQ(home->find(u"MqHeatmapStroke3", winui::ThemeKey::Light)->get<winui::Thickness>(), winui::Thickness{});
  auto artwork =
      home->find(u"MqHotkeyArtwork", winui::ThemeKey::HighContrast)->get<std::shared_ptr<winui::BitmapImage>>();
  // The image object exists and only its source is empty, so code that takes the key's value as an
  // image does not meet a null pointer.
  ASSERT_TRUE(artwork);
  EXPECT_TRUE(artwork->uriSource().empty());
}

// A page of a few hundred rows holds two icon buttons a row: each kind's dictionary is parsed
// once and held by every button of the kind (one style, one brush of a key), while what one
// element adds to its own resources stays its own.
TEST_F(DictionaryTest, ButtonsOfAKindHoldOneParsedDictionaryAndKeepTheirOwnKeys) {
  // Returns the object held under the key, or null if there is none. Comparing these pointers
  // tells one shared brush from two brushes of equal colour.
  const auto objectOf = [](const std::shared_ptr<winui::Button>& b, std::u16string_view key, winui::ThemeKey theme) {
    auto found = b->resources()->find(key, theme);
    return found ? found->object() : nullptr;
  };
  for (const auto kind : {ButtonKind::icon, ButtonKind::accent, ButtonKind::text, ButtonKind::destructive,
                          ButtonKind::primary}) {
    SCOPED_TRACE(std::string(buttonKindName(kind).begin(), buttonKindName(kind).end()));
    auto first = button(u"First", {.kind = kind});
    auto second = button(u"Second", {.kind = kind});
    for (const auto theme : {winui::ThemeKey::Light, winui::ThemeKey::Dark, winui::ThemeKey::HighContrast}) {
      const auto held = objectOf(first, u"ButtonBackgroundPointerOver", theme);
      ASSERT_TRUE(held);
      EXPECT_EQ(held, objectOf(second, u"ButtonBackgroundPointerOver", theme)) << "one parse for both buttons";
    }
    if (kind == ButtonKind::icon) EXPECT_EQ(first->style(), second->style());

    auto own = std::make_shared<winui::SolidColorBrush>(winui::Color{0xFF, 0x12, 0x34, 0x56});
    // Taken before the insertion, so the later checks compare with the brush from the shared
    // dictionary.
    const auto before = objectOf(second, u"ButtonBackgroundPointerOver", winui::ThemeKey::Light);
    first->resources()->insert(u"ButtonBackgroundPointerOver", winui::Value(std::static_pointer_cast<winui::Object>(own)));
    // A button's own key is found before the same key in a dictionary it merges, so the new brush
    // hides the shared one for this button alone.
    EXPECT_EQ(objectOf(first, u"ButtonBackgroundPointerOver", winui::ThemeKey::Light), own);
    EXPECT_EQ(objectOf(second, u"ButtonBackgroundPointerOver", winui::ThemeKey::Light), before)
        << "a key one button adds is not seen by the others";
    // Built after the insertion, this button would show the new brush if the key had reached the
    // shared dictionary.
    EXPECT_EQ(objectOf(button(u"Third", {.kind = kind}), u"ButtonBackgroundPointerOver", winui::ThemeKey::Light), before)
        << "nor by one made later";
  }
}

// A parse resolves its static references under the application's theme: made after the theme
// changes, a dictionary is parsed again, and an element made before keeps the one it had.
TEST_F(DictionaryTest, ASharedDictionaryIsParsedAgainUnderAnotherThemeAndTheEarlierOneStays) {
  const auto light = sharedResourceDictionary(u"icon");
  EXPECT_EQ(sharedResourceDictionary(u"icon"), light);
  auto earlier = button(u"Earlier", {.kind = ButtonKind::icon});
  const auto earlierStyle = earlier->style();
  // The changes add up: the second turns high contrast on while the application is already dark,
  // so its `before` is the dark parse and not the light one.
  for (const auto& [what, change] :
       std::vector<std::pair<const char*, std::function<void()>>>{
           {"dark", [&] { ui.app().setRequestedTheme(winui::ApplicationTheme::Dark); }},
           {"high contrast", [&] { ui.app().setHighContrast(true); }}}) {
    SCOPED_TRACE(what);
    // Holding the earlier dictionary keeps its address in use, so the new one cannot land there
    // and compare equal by chance.
    const auto before = sharedResourceDictionary(u"icon");
    change();
    const auto after = sharedResourceDictionary(u"icon");
    EXPECT_NE(after, before);
    EXPECT_EQ(sharedResourceDictionary(u"icon"), after) << "and kept for the next element";
    EXPECT_EQ(earlier->style(), earlierStyle);
  }
  ui.app().setHighContrast(false);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
}

}  // namespace
}  // namespace murmurquill::winUI
