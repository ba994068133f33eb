/*
 * Writes XAML resource dictionaries as text, one per catalogue name, and parses them for WinUI.
 * Colour triples for light, dark and high contrast go through Builder, which collects one part per
 * theme plus a root part for styles, and buildEntry makes the calls for the wanted name.
 * resourceDictionary keeps finished texts for the whole process under a mutex, while
 * sharedResourceDictionary keeps parsed objects per thread and parse context. Styles refer to
 * brushes by key, so a prefix given to Builder::kind has to match the one given to the style
 * helpers.
 */
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/winui/HresultError.h"
#include "platform/winui/XamlControlsResources.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

namespace {

using winui::hresult_invalid_argument;

// One value per theme: Light, Default (dark), HighContrast. A high-contrast value without '#'
// names a system colour by its middle word ("WindowText" → SystemColorWindowTextColor).
struct Tri {
  // Colours are #AARRGGBB text, alpha first: #80FFFFFF is white at 128/255, about half. The
  // pointers refer to string literals here, so a Tri can be copied freely; a value-initialised one
  // holds nulls and must not reach colourText, which builds a string from the pointer.
  const char16_t* light;
  const char16_t* dark;
  const char16_t* contrast;
};

// The contrast value starts with '#', so colourText takes it as a literal transparent colour and
// not as a system colour's name.
constexpr Tri clear{u"#00000000", u"#00000000", u"#00000000"};

struct States {
  Tri normal, pointerOver, pressed, disabled;
};

struct KindBrushes {
  States background, foreground, border;
};

States all(Tri t) { return {t, t, t, t}; }

// The values double as indexes: Builder casts 0, 1 and 2 to Theme, and the same numbers pick the
// slot in themes_ and the key in text(). Reordering them would put colours under the wrong theme.
enum class Theme { light, dark, contrast };

// For the contrast theme, a value of WindowText gives a ThemeResource reference to
// SystemColorWindowTextColor, so the brush follows the contrast palette the user has picked. The
// '#' test applies to the light and dark values too, and an empty string would fall through to the
// reference.
std::u16string colourText(const Tri& t, Theme theme) {
  const char16_t* v = theme == Theme::light ? t.light : theme == Theme::dark ? t.dark : t.contrast;
  std::u16string s(v);
  if (!s.empty() && s[0] == u'#') return s;
  return u"{ThemeResource SystemColor" + s + u"Color}";
}

// A dictionary text under construction: entries per theme, then the root part.
class Builder {
 public:
  // Each call adds one line to all three themes, so a key written here can be resolved whichever
  // theme is active. Neither key nor colour is escaped, and a repeated key is not noticed; the
  // caller has to keep keys unique within a dictionary, as XAML rejects duplicates.
  void brush(std::u16string_view key, const Tri& t) {
    for (int i = 0; i < 3; ++i)
      themes_[i] += u"  <SolidColorBrush x:Key=\"" + std::u16string(key) + u"\" Color=\"" +
                    colourText(t, static_cast<Theme>(i)) + u"\"/>\n";
  }
  // An element written as given for each theme (CornerRadius, Thickness, BitmapImage …).
  void themed(std::u16string_view light, std::u16string_view dark, std::u16string_view contrast) {
    // The three arguments have to carry the same x:Key, otherwise a lookup would succeed in one
    // theme and fail in another.
    themes_[0] += u"  " + std::u16string(light) + u"\n";
    themes_[1] += u"  " + std::u16string(dark) + u"\n";
    themes_[2] += u"  " + std::u16string(contrast) + u"\n";
  }
  // Root entries are joined as given, with no indent or line break added. They are written after
  // the theme part whatever the order of the calls, but keep their own order, which matters when
  // one style is based on another.
  void root(std::u16string_view text) { root_ += text; }

  // 12 brushes: <prefix>Background|Foreground|BorderBrush + ""|PointerOver|Pressed|Disabled.
  void kind(std::u16string_view prefix, const KindBrushes& k) {
    const std::pair<std::u16string_view, const States*> parts[] = {
        {u"Background", &k.background}, {u"Foreground", &k.foreground}, {u"BorderBrush", &k.border}};
    // With the prefix Button, the second part and the third state give the key
    // ButtonForegroundPressed, filled from k.foreground.pressed. The normal state has an empty
    // suffix, so its key is plain ButtonForeground. The style helpers put their resource names
    // together in the same way.
    for (const auto& [part, states] : parts) {
      const std::pair<std::u16string_view, const Tri*> each[] = {{u"", &states->normal},
                                                                 {u"PointerOver", &states->pointerOver},
                                                                 {u"Pressed", &states->pressed},
                                                                 {u"Disabled", &states->disabled}};
      for (const auto& [suffix, tri] : each)
        brush(std::u16string(prefix) + std::u16string(part) + std::u16string(suffix), *tri);
    }
  }

  // Leaves the builder unchanged, and an empty one still gives a well-formed dictionary with three
  // empty themes, which is what the standard entry uses.
  std::u16string text() const {
    std::u16string out =
        u"<ResourceDictionary xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"\n"
        u"    xmlns:x=\"http://schemas.microsoft.com/winfx/2006/xaml\">\n"
        u"<ResourceDictionary.ThemeDictionaries>\n";
    // Dark goes under Default, which XAML also falls back on when no dictionary matches the theme
    // by name. The order has to stay that of Theme.
    const char16_t* keys[] = {u"Light", u"Default", u"HighContrast"};
    for (int i = 0; i < 3; ++i) {
      out += u"<ResourceDictionary x:Key=\"";
      out += keys[i];
      out += u"\">\n" + themes_[i] + u"</ResourceDictionary>\n";
    }
    out += u"</ResourceDictionary.ThemeDictionaries>\n" + root_ + u"</ResourceDictionary>\n";
    return out;
  }

 private:
  std::u16string themes_[3];
  std::u16string root_;
};

// --- the kinds' brushes -----------------------------------------------------------------------

const KindBrushes accent{{{u"#FF1B1F24", u"#FFFFFFFF", u"Highlight"},
                          {u"#FF3C3C3C", u"#FFD4D4D4", u"Highlight"},
                          {u"#FF3C3C3C", u"#FFD4D4D4", u"Highlight"},
                          {u"#38000000", u"#28FFFFFF", u"ButtonFace"}},
                         {{u"#FFFFFFFF", u"#FF1B1F24", u"HighlightText"},
                          {u"#FFFFFFFF", u"#FF1B1F24", u"HighlightText"},
                          {u"#FFFFFFFF", u"#FF1B1F24", u"HighlightText"},
                          {u"#FFFFFFFF", u"#FF1B1F24", u"GrayText"}},
                         {{u"#14FFFFFF", u"#14FFFFFF", u"HighlightText"},
                          {u"#14FFFFFF", u"#14FFFFFF", u"HighlightText"},
                          {u"#14FFFFFF", u"#14FFFFFF", u"HighlightText"},
                          clear}};

// Primary differs from accent in its disabled fill alone: an opaque grey in place of accent's
// translucent #38000000, so what lies behind the button does not show through. Copying accent
// keeps the other states in step with it.
KindBrushes primaryBrushes() {
  auto k = accent;
  k.background.disabled = {u"#FF858585", u"#FF8D8D8C", u"ButtonFace"};
  return k;
}

const KindBrushes destructive{{{u"#FFFBEDE9", u"#FF2E1812", u"Highlight"},
                               {u"#FFF9D5D4", u"#FF462827", u"Highlight"},
                               {u"#FFF9D5D4", u"#FF462827", u"Highlight"},
                               {u"#38000000", u"#28FFFFFF", u"ButtonFace"}},
                              // A deeper red than "MqError" in light: that one is 4.3:1 on the
                              // button's own fill and 3.6:1 on its hover fill, below the 4.5:1
                              // that text needs.
                              {{u"#FFA04436", u"#FFE07560", u"HighlightText"},
                               {u"#FFA04436", u"#FFE07560", u"HighlightText"},
                               {u"#FFA04436", u"#FFE07560", u"HighlightText"},
                               {u"#FFFFFFFF", u"#FF1B1F24", u"GrayText"}},
                              accent.border};

constexpr Tri primaryText{u"#FF1E1E1E", u"#FFFFFFFF", u"WindowText"};
// Differs from primaryText in high contrast alone. It goes with states whose fill there is
// Highlight, where HighlightText is the colour the system pairs with it; WindowText could vanish
// against that fill.
constexpr Tri primaryTextOnHighlight{u"#FF1E1E1E", u"#FFFFFFFF", u"HighlightText"};
constexpr Tri disabledText{u"#FFC6C6C6", u"#FF5A5A5A", u"GrayText"};
constexpr Tri surface{u"#FFFFFFFF", u"#FF232323", u"Window"};
constexpr Tri border{u"#FFE2E8EA", u"#FF424242", u"WindowText"};

// The muted grey ("MqTextMuted") is too faint for a label people must read: 3.4:1 on the light
// page, 4.5:1 on the dark window and 4.3:1 on a dark dialog. Light takes a deeper grey of the
// same hue (4.8:1 on the page), dark a lighter one (4.7:1 even on a hovered row's #2E2E2E).
const KindBrushes text{
    all(clear), {{u"#FF6E6E73", u"#FF98989D", u"WindowText"}, primaryText, primaryText, disabledText}, all(clear)};

// The blue applies at rest; under the pointer and when pressed the link takes the primary text
// colour that it copies from text.
KindBrushes linkBrushes() {
  auto k = text;
  k.foreground.normal = {u"#FF2D66D9", u"#FF6EA6FF", u"Hotlight"};
  return k;
}

const KindBrushes selected{
    {surface, {u"#FFF0F2F5", u"#FF2E2E2E", u"ButtonFace"}, {u"#FFF0F2F5", u"#FF2E2E2E", u"ButtonFace"}, surface},
    {primaryText, primaryText, primaryText, disabledText},
    all(border)};

const KindBrushes icon{
    {clear, {u"#FFE7E7E7", u"#FF393939", u"Highlight"}, {u"#FFF0F2F5", u"#FF2E2E2E", u"Highlight"}, clear},
    {primaryText, primaryTextOnHighlight, primaryTextOnHighlight, disabledText},
    all(clear)};

// Light and dark stay as in icon; the high-contrast values of two states change. Fill and
// foreground have to change together: once the fill is Window or ButtonFace, HighlightText would
// no longer be the matching text colour.
KindBrushes dialogIconBrushes() {
  auto k = icon;
  k.background.pointerOver.contrast = u"Window";
  k.background.pressed.contrast = u"ButtonFace";
  k.foreground.pointerOver.contrast = u"WindowText";
  k.foreground.pressed.contrast = u"WindowText";
  return k;
}

const KindBrushes carousel{{{u"#FFFFFFFF", u"#FFA8B2B9", u"ButtonFace"},
                            {u"#FFF0F2F5", u"#FFB3BDC4", u"Highlight"},
                            {u"#FFF0F2F5", u"#FF99A4AC", u"Highlight"},
                            surface},
                           {primaryText, primaryTextOnHighlight, primaryTextOnHighlight, disabledText},
                           all(border)};

const KindBrushes menuText{
    {clear, {u"#FFFFFFFF", u"#FF232323", u"Highlight"}, {u"#FFFFFFFF", u"#FF232323", u"Highlight"}, clear},
    {primaryText, primaryTextOnHighlight, primaryTextOnHighlight, disabledText},
    all(clear)};

// Hover and pressed take the same three values as MqNavigationSelected in the shared palette, so a
// row under the pointer has the selected page's fill. The values are written twice and have to be
// changed together to keep that.
KindBrushes navigationBrushes() {
  auto k = menuText;
  k.background.pointerOver = k.background.pressed = {u"#80FFFFFF", u"#29FFFFFF", u"Highlight"};
  return k;
}

// Hover has no fill at all, so its foreground stays primaryText; the pressed state alone gets a
// Highlight fill in high contrast, and with it the matching text.
const KindBrushes hotkey{{clear, clear, {u"#FFF0F2F5", u"#FF2E2E2E", u"Highlight"}, clear},
                         {primaryText, primaryText, primaryTextOnHighlight, disabledText},
                         all(clear)};

// Written under the AccentButton keys, this gives a dialog's default button a plain bordered look,
// white with dark text in the light theme, where WinUI would use the accent colour.
const KindBrushes dialogDefaultStandard{{{u"#FFFFFFFF", u"#FF181818", u"ButtonFace"},
                                         {u"#FFF2F2F2", u"#FF2A2A2A", u"Highlight"},
                                         {u"#FFF2F2F2", u"#FF2A2A2A", u"Highlight"},
                                         {u"#FFFFFFFF", u"#FF181818", u"ButtonFace"}},
                                        {{u"#FF1B1F24", u"#FFFFFFFF", u"WindowText"},
                                         {u"#FF1B1F24", u"#FFFFFFFF", u"HighlightText"},
                                         {u"#FF1B1F24", u"#FFFFFFFF", u"HighlightText"},
                                         disabledText},
                                        all({u"#1A000000", u"#1FFFFFFF", u"WindowText"})};

const KindBrushes filterChip{
    {surface, {u"#FFF2F2F2", u"#FF2A2A2A", u"Highlight"}, {u"#FFF2F2F2", u"#FF2A2A2A", u"Highlight"}, surface},
    {{u"#FF515154", u"#FFA1A1A6", u"WindowText"}, primaryTextOnHighlight, primaryTextOnHighlight, disabledText},
    all(border)};

// The eight button kinds by name, in ButtonKind order.
struct NamedKind {
  const char16_t* name;
  KindBrushes brushes;
};
// The brushes of standard are value-initialised, so their colour pointers are null: buildEntry has
// to handle that name itself and never hand them to a Builder.
std::vector<NamedKind> buttonKinds() {
  return {{u"standard", {}}, {u"accent", accent},           {u"destructive", destructive},
          {u"text", text},   {u"link", linkBrushes()},      {u"selected", selected},
          {u"icon", icon},   {u"primary", primaryBrushes()}};
}

// --- styles -----------------------------------------------------------------------------------

// A single-presenter button template whose non-normal states read `<prefix><Part><State>`.
std::u16string presenterTemplate(std::u16string_view prefix, bool withContent, std::u16string_view inner = {}) {
  // withContent and inner exclude each other: the child element in inner becomes the presenter's
  // content, and a Content binding beside it would set the same property twice. The callers pass
  // either true with no inner, or false with one.
  std::u16string out =
      uR"(<ControlTemplate TargetType="Button">
  <ContentPresenter x:Name="Presenter" Background="{TemplateBinding Background}" Foreground="{TemplateBinding Foreground}"
      BackgroundSizing="{TemplateBinding BackgroundSizing}" BorderBrush="{TemplateBinding BorderBrush}"
      BorderThickness="{TemplateBinding BorderThickness}" CornerRadius="{TemplateBinding CornerRadius}"
      Padding="{TemplateBinding Padding}" HorizontalContentAlignment="{TemplateBinding HorizontalContentAlignment}"
      VerticalContentAlignment="{TemplateBinding VerticalContentAlignment}" AutomationProperties.AccessibilityView="Raw")";
  // The opening tag is still unclosed here, so these attributes have to be added before the
  // bracket that the next piece begins with.
  if (withContent)
    out +=
        uR"(
      Content="{TemplateBinding Content}" ContentTemplate="{TemplateBinding ContentTemplate}"
      ContentTransitions="{TemplateBinding ContentTransitions}")";
  out +=
      uR"(>
    <VisualStateManager.VisualStateGroups>
      <VisualStateGroup x:Name="CommonStates">
        <VisualState x:Name="Normal"/>
)";
  // Normal stays without setters: on leaving another state its setters are withdrawn and the
  // template bindings show the button's own brushes again.
  for (std::u16string_view state : {u"PointerOver", u"Pressed", u"Disabled"}) {
    out += u"        <VisualState x:Name=\"" + std::u16string(state) + u"\">\n          <VisualState.Setters>\n";
    // For the prefix Button and the state Disabled the background setter reads
    // ButtonBackgroundDisabled, a key that Builder::kind writes. A prefix without those brushes in
    // reach would leave the reference unresolved.
    for (std::u16string_view part : {u"Background", u"Foreground", u"BorderBrush"})
      out += u"            <Setter Target=\"Presenter." + std::u16string(part) + u"\" Value=\"{ThemeResource " +
             std::u16string(prefix) + std::u16string(part) + std::u16string(state) + u"}\"/>\n";
    // A setter's target has to exist in the template, so these are written only with an inner
    // part, which has to contain an element named Prefix.
    if (!inner.empty())
      out += u"            <Setter Target=\"Prefix.Foreground\" Value=\"{ThemeResource " + std::u16string(prefix) +
             u"Foreground" + std::u16string(state) + u"}\"/>\n";
    out += u"          </VisualState.Setters>\n        </VisualState>\n";
  }
  out += u"      </VisualStateGroup>\n    </VisualStateManager.VisualStateGroups>\n";
  out += inner;
  out += u"  </ContentPresenter>\n</ControlTemplate>\n";
  return out;
}

// The three plain setters supply the normal state, which the template picks up through its
// bindings; the other states come from the template itself. DefaultButtonStyle is a static
// reference, so it has to be resolvable when the dictionary is parsed, which needs the WinUI
// control resources in the application.
std::u16string buttonStyle(std::u16string_view key, std::u16string_view prefix, const std::u16string& templ) {
  std::u16string out = u"<Style x:Key=\"" + std::u16string(key) +
                       u"\" TargetType=\"Button\" BasedOn=\"{StaticResource DefaultButtonStyle}\">\n";
  for (std::u16string_view part : {u"Background", u"Foreground", u"BorderBrush"})
    out += u"  <Setter Property=\"" + std::u16string(part) + u"\" Value=\"{ThemeResource " + std::u16string(prefix) +
           std::u16string(part) + u"}\"/>\n";
  out += u"  <Setter Property=\"Template\">\n    <Setter.Value>\n" + templ +
         u"    </Setter.Value>\n  </Setter>\n</Style>\n";
  return out;
}

std::u16string carouselStyle() {
  // The transparent grid background matters: it makes the corners outside the disc respond to the
  // pointer, which a grid without a background does not.
  std::u16string templ =
      uR"(<ControlTemplate TargetType="Button">
  <Grid Background="Transparent">
    <VisualStateManager.VisualStateGroups>
      <VisualStateGroup x:Name="CommonStates">
        <VisualState x:Name="Normal"/>
)";
  // The resource names are fixed to the Button prefix, so the dictionary has to hold a Button kind
  // beside this style, as the carousel entry does.
  for (std::u16string_view state : {u"PointerOver", u"Pressed", u"Disabled"})
    templ +=
        u"        <VisualState x:Name=\"" + std::u16string(state) +
        u"\">\n          <VisualState.Setters>\n            <Setter Target=\"Disc.Fill\" Value=\"{ThemeResource ButtonBackground" +
        std::u16string(state) +
        u"}\"/>\n            <Setter Target=\"Arrow.Foreground\" Value=\"{ThemeResource ButtonForeground" +
        std::u16string(state) + u"}\"/>\n          </VisualState.Setters>\n        </VisualState>\n";
  templ +=
      uR"(      </VisualStateGroup>
    </VisualStateManager.VisualStateGroups>
    <Ellipse x:Name="Disc" Fill="{TemplateBinding Background}"/>
    <ContentPresenter x:Name="Arrow" Content="{TemplateBinding Content}" Foreground="{TemplateBinding Foreground}"
        HorizontalAlignment="Center" VerticalAlignment="Center" HorizontalContentAlignment="Center"
        VerticalContentAlignment="Center" AutomationProperties.AccessibilityView="Raw"/>
  </Grid>
</ControlTemplate>
)";
  // The same key as in the icon entry, so a button can ask for MqIconButtonStyle whichever of the
  // two dictionaries it has been given.
  return buttonStyle(u"MqIconButtonStyle", u"Button", templ);
}

std::u16string chipStyle(std::u16string_view prefix) {
  // A chip shows two parts: Tag holds the prefix and Content the label, which a TextBlock binds
  // directly and so has to be text. At rest the prefix has its own colour, MqFilterPrefix; in the
  // other states presenterTemplate's extra setters give it the chip's foreground. The label sets
  // no foreground and inherits the presenter's.
  const std::u16string inner =
      uR"(    <StackPanel Orientation="Horizontal" VerticalAlignment="Center">
      <ContentPresenter x:Name="Prefix" Content="{TemplateBinding Tag}" Foreground="{ThemeResource MqFilterPrefix}"
          VerticalAlignment="Center"/>
      <TextBlock Text="{TemplateBinding Content}" FontFamily="Segoe UI Variable" FontSize="12" FontWeight="Normal"
          LineHeight="16" LineStackingStrategy="BlockLineHeight" VerticalAlignment="Center"/>
    </StackPanel>
)";
  return buttonStyle(u"MqDialogButtonStyle", prefix, presenterTemplate(prefix, false, inner));
}

// TextBox finds its scroll area by the name ContentElement, and the state setters use the other
// names, so the names here are not free to change. On focus the border becomes a line of 2 along
// the bottom. That setter changes BorderElement alone, while the text's margin is bound to the
// control's own BorderThickness, so the text does not shift.
const char16_t* const editorStyle =
    uR"(<Style x:Key="MqComboBoxEditorStyle" TargetType="TextBox" BasedOn="{StaticResource ComboBoxTextBoxStyle}">
  <Setter Property="SelectionHighlightColor" Value="{ThemeResource TextControlSelectionHighlightColor}"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="TextBox">
        <Grid>
          <VisualStateManager.VisualStateGroups>
            <VisualStateGroup x:Name="CommonStates">
              <VisualState x:Name="Normal"/>
              <VisualState x:Name="Disabled">
                <VisualState.Setters>
                  <Setter Target="BorderElement.Background" Value="{ThemeResource TextControlBackgroundDisabled}"/>
                  <Setter Target="ContentElement.Foreground" Value="{ThemeResource TextControlForegroundDisabled}"/>
                  <Setter Target="PlaceholderTextContentPresenter.Foreground" Value="{ThemeResource TextControlPlaceholderForegroundDisabled}"/>
                </VisualState.Setters>
              </VisualState>
              <VisualState x:Name="PointerOver">
                <VisualState.Setters>
                  <Setter Target="BorderElement.Background" Value="{ThemeResource TextControlBackgroundPointerOver}"/>
                  <Setter Target="ContentElement.Foreground" Value="{ThemeResource TextControlForegroundPointerOver}"/>
                  <Setter Target="PlaceholderTextContentPresenter.Foreground" Value="{ThemeResource TextControlPlaceholderForegroundPointerOver}"/>
                </VisualState.Setters>
              </VisualState>
              <VisualState x:Name="Focused">
                <VisualState.Setters>
                  <Setter Target="BorderElement.Background" Value="{ThemeResource TextControlBackgroundFocused}"/>
                  <Setter Target="ContentElement.Foreground" Value="{ThemeResource TextControlForegroundFocused}"/>
                  <Setter Target="PlaceholderTextContentPresenter.Foreground" Value="{ThemeResource TextControlPlaceholderForegroundFocused}"/>
                  <Setter Target="BorderElement.BorderBrush" Value="{ThemeResource TextControlBorderBrushFocused}"/>
                  <Setter Target="BorderElement.BorderThickness" Value="0,0,0,2"/>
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
</Style>
)";

// --- the catalogue ----------------------------------------------------------------------------

std::u16string sharedText() {
  Builder b;
  struct Row {
    const char16_t* key;
    Tri t;
  };
  // Some rows repeat constants from above, such as MqSurface with surface, MqBorder with border
  // and MqTextDisabled with disabledText. They are separate literals, so a change to one has to be
  // made to the other if buttons and pages are to keep matching.
  const Row palette[] = {
      {u"MqWindowTint", {u"#E5EFEFF0", u"#AB181818", u"Window"}},
      // High contrast marks the selected page the way the system marks a selection: the page
      // behind a ButtonFace fill is the same colour, so the selection would not show at all.
      {u"MqNavigationSelected", {u"#80FFFFFF", u"#29FFFFFF", u"Highlight"}},
      {u"MqNavigationSelectedText", {u"#FF1E1E1E", u"#FFFFFFFF", u"HighlightText"}},
      {u"MqMenuTint", {u"#D9FCFCFC", u"#D9202020", u"ButtonFace"}},
      {u"MqLearnedIcon", {u"#FF007AFF", u"#FF0A84FF", u"Hotlight"}},
      {u"MqPinnedIndicator", {u"#FF007AFF", u"#FF0A84FF", u"Hotlight"}},
      {u"MqUnpinAction", {u"#FF2D66D9", u"#FF6EA6FF", u"Hotlight"}},
      {u"MqMenuStroke", {u"#0F000000", u"#14FFFFFF", u"WindowText"}},
      {u"MqMenuShadow", {u"#24000000", u"#24000000", u"#00000000"}},
      {u"MqPageBackground", {u"#FFF8F8F6", u"#FF181818", u"Window"}},
      {u"MqSurface", {u"#FFFFFFFF", u"#FF232323", u"Window"}},
      {u"MqBorder", {u"#FFE2E8EA", u"#FF424242", u"WindowText"}},
      {u"MqTextPrimary", {u"#FF1E1E1E", u"#FFFFFFFF", u"WindowText"}},
      {u"MqTextSecondary", {u"#FF515154", u"#FFA1A1A6", u"WindowText"}},
      // The readable greys of the kit's muted text: the settings pages' descriptions are in it.
      {u"MqTextMuted", {u"#FF6E6E73", u"#FF98989D", u"WindowText"}},
      {u"MqToneRemovedText", {u"#FFC6C6C6", u"#FF5A5A5A", u"WindowText"}},
      {u"MqToneStrike", {u"#FFFF0000", u"#FFFF0000", u"WindowText"}},
      {u"MqTextDisabled", {u"#FFC6C6C6", u"#FF5A5A5A", u"GrayText"}},
      {u"MqFillSubtle", {u"#FFF0F2F5", u"#FF2E2E2E", u"ButtonFace"}},
      // An avatar's circle on the sidebar, which lies on the window's tint: the subtle fill is the
      // tint's own colour in the light theme, and the circle would not show.
      {u"MqAvatarFill", {u"#FFD9DFE5", u"#FF3F3F3F", u"ButtonFace"}},
      {u"MqInputBorderFocus", {u"#FF007AFF", u"#FF0A84FF", u"Highlight"}},
      {u"MqSurfaceHover", {u"#FFE7E7E7", u"#FF393939", u"Window"}},
      {u"MqRecordingHover", {u"#FFF3F3F3", u"#FF2E2E2E", u"Window"}},
      {u"MqShadowSm", {u"#141C2A36", u"#59000000", u"#00000000"}},
      {u"MqShadowMd", {u"#1A1C2A36", u"#73000000", u"#00000000"}},
      {u"MqShadowLg", {u"#1F1C2A36", u"#8C000000", u"#00000000"}},
      {u"MqTooltipBackground", {u"#FF1B1F24", u"#FFFFFFFF", u"Highlight"}},
      {u"MqTooltipForeground", {u"#FFFFFFFF", u"#FF1B1F24", u"HighlightText"}},
      {u"MqIllustrationArrow", {u"#FFADCCD4", u"#FF344E5D", u"WindowText"}},
      {u"MqIllustrationAccent", {u"#FF6FA1AD", u"#FF457A8E", u"WindowText"}},
      {u"MqHeatmap0", {u"#FFE2E8EA", u"#FF424242", u"Window"}},
      {u"MqHeatmap1", {u"#FFC6C6C6", u"#FF5A5A5A", u"Window"}},
      {u"MqHeatmap2", {u"#FF86868B", u"#FF86868B", u"Window"}},
      {u"MqHeatmap3", {u"#FF515154", u"#FFA1A1A6", u"Window"}},
      {u"MqHeatmap4", {u"#FF1B1F24", u"#FFFFFFFF", u"Highlight"}},
      {u"MqError", {u"#FFB85040", u"#FFE07560", u"Hotlight"}},
      {u"MqTransparent", {u"#00000000", u"#00000000", u"#00000000"}},
      {u"MqWarning", {u"#FF5E4413", u"#FFE8CFA0", u"WindowText"}},
      {u"MqWarningSolid", {u"#FFE25606", u"#FFFF8649", u"Highlight"}},
      {u"MqErrorText", {u"#FF6E2818", u"#FFF0BFB1", u"WindowText"}},
      {u"MqWarningIcon", {u"#FFFFCC00", u"#FFDBAB55", u"WindowText"}},
      {u"MqKeycapBorder", {u"#FFC6C6C6", u"#FF5A5A5A", u"GrayText"}},
      {u"MqKeycapPressed", {u"#FF2D66D9", u"#FF6EA6FF", u"Highlight"}},
      {u"MqKeycapOnPressed", {u"#FFFFFFFF", u"#FF232323", u"HighlightText"}},
      {u"MqSuccessBadge", {u"#FF6A3BBE", u"#FFC3B4F7", u"Highlight"}},
      {u"MqOnSuccessBadge", {u"#FFFFFFFF", u"#FF232323", u"HighlightText"}},
      {u"MqMessageError", {u"#FFE07560", u"#FFB85040", u"WindowText"}},
      {u"MqMessageSuccess", {u"#FF6FB592", u"#FF2F7A5C", u"WindowText"}},
      {u"MqMessageWarning", {u"#FFFF8649", u"#FFE25606", u"WindowText"}},
      {u"MqMessageInfo", {u"#FF6EA6FF", u"#FF2D66D9", u"WindowText"}},
  };
  for (const auto& r : palette) b.brush(r.key, r.t);
  // High contrast gets an image without a source: the key still resolves, so a reference to it
  // does not fail, but no picture is drawn.
  b.themed(
      uR"(<BitmapImage x:Key="MqToneBannerArtwork" UriSource="ms-appx:///assets/Illustrations/Tone/tone-banner-light.png"/>)",
      uR"(<BitmapImage x:Key="MqToneBannerArtwork" UriSource="ms-appx:///assets/Illustrations/Tone/tone-banner-dark.png"/>)",
      uR"(<BitmapImage x:Key="MqToneBannerArtwork"/>)");
  b.themed(
      uR"(<BitmapImage x:Key="MqNotesBannerArtwork" UriSource="ms-appx:///assets/Illustrations/Notes/notes-banner-light.png"/>)",
      uR"(<BitmapImage x:Key="MqNotesBannerArtwork" UriSource="ms-appx:///assets/Illustrations/Notes/notes-banner-dark.png"/>)",
      uR"(<BitmapImage x:Key="MqNotesBannerArtwork"/>)");
  b.root(editorStyle);
  return b.text();
}

// The keys are the ones that WinUI's own button template reads, so placing this dictionary in a
// button's resources recolours it without a style or template.
std::u16string kindText(const KindBrushes& k) {
  Builder b;
  b.kind(u"Button", k);
  return b.text();
}

// The kind name goes into the keys as it is: text gives MqDialogtextButtonBackground. With that
// prefix the brushes reach only what names them, here the style, and leave WinUI's Button keys
// alone. The style's key does not vary with the kind, so a caller can look up MqDialogButtonStyle
// in whichever dictionary it has.
std::u16string dialogText(std::u16string_view kindName, const KindBrushes& k) {
  Builder b;
  const auto prefix = u"MqDialog" + std::u16string(kindName) + u"Button";
  b.kind(prefix, k);
  b.root(buttonStyle(u"MqDialogButtonStyle", prefix, presenterTemplate(prefix, true)));
  return b.text();
}

// kindName only forms the brush keys and need not be the catalogue name: filter-chip-accent-prefix
// passes filter-chip, and filter-chip-selected passes accent. Each result is a dictionary of its
// own, so the repeated keys do not meet in one text.
std::u16string chipText(std::u16string_view kindName, const KindBrushes& k, const Tri& prefixBrush) {
  Builder b;
  const auto prefix = u"MqDialog" + std::u16string(kindName) + u"Button";
  b.kind(prefix, k);
  b.brush(u"MqFilterPrefix", prefixBrush);
  b.root(chipStyle(prefix));
  return b.text();
}

// The text of the catalogue's entry `wanted` alone, made as the whole catalogue makes it (none for
// a name the catalogue does not have).
std::optional<std::u16string> buildEntry(std::u16string_view wanted) {
  // Holds the wanted entry, or a pair in the dialog loop, and nothing else; the transparent
  // comparison lets the lookup at the end use a string view without a copy.
  std::map<std::u16string, std::u16string, std::less<>> c;
  const auto want = [&](std::u16string_view name) { return name == wanted; };
  if (want(u"shared")) c[u"shared"] = sharedText();
  if (want(u"standard")) c[u"standard"] = Builder{}.text();
  for (const auto& k : buttonKinds()) {
    const std::u16string name = k.name;
    // Standard has been handled above and its brushes are null, so it must not get as far as
    // kindText.
    if (name == u"standard" || !want(name)) continue;
    if (name == u"icon") {
      Builder b;
      b.kind(u"Button", k.brushes);
      b.root(buttonStyle(u"MqIconButtonStyle", u"Button", presenterTemplate(u"Button", true)));
      c[name] = b.text();
    } else {
      c[name] = kindText(k.brushes);
    }
  }
  if (want(u"carousel-button")) {
    Builder b;
    b.kind(u"Button", carousel);
    b.root(carouselStyle());
    c[u"carousel-button"] = b.text();
  }
  if (want(u"menu-text")) {
    Builder b;
    b.kind(u"Button", menuText);
    // DropDownButton reads its secondary foreground from keys outside the Button family, so kind()
    // does not cover them. In light and dark the grey stays the same in the three states; high
    // contrast moves to HighlightText where menuText's fill becomes Highlight.
    b.brush(u"DropDownButtonForegroundSecondary", {u"#FF86868B", u"#FF86868B", u"WindowText"});
    b.brush(u"DropDownButtonForegroundSecondaryPointerOver", {u"#FF86868B", u"#FF86868B", u"HighlightText"});
    b.brush(u"DropDownButtonForegroundSecondaryPressed", {u"#FF86868B", u"#FF86868B", u"HighlightText"});
    c[u"menu-text"] = b.text();
  }
  if (want(u"destructive-menu")) {
    Builder b;
    b.brush(u"MenuFlyoutItemForeground", {u"#FFB85040", u"#FFE07560", u"WindowText"});
    b.brush(u"MenuFlyoutItemForegroundPointerOver", {u"#FFB85040", u"#FFE07560", u"HighlightText"});
    b.brush(u"MenuFlyoutItemForegroundPressed", {u"#FFB85040", u"#FFE07560", u"HighlightText"});
    c[u"destructive-menu"] = b.text();
  }
  if (want(u"navigation")) c[u"navigation"] = kindText(navigationBrushes());
  if (want(u"hotkey-button")) c[u"hotkey-button"] = kindText(hotkey);
  for (const auto& k : buttonKinds()) {
    const std::u16string name = k.name;
    // Asking for either name builds both: for dialog-default-text the map ends up with dialog-text
    // too, and the lookup at the end picks the right one.
    if (!want(u"dialog-" + name) && !want(u"dialog-default-" + name)) continue;
    if (name == u"standard") {
      Builder b;
      // An empty style based on the default one, so that MqDialogButtonStyle can be looked up for
      // this kind just as for the others.
      b.root(
          u"<Style x:Key=\"MqDialogButtonStyle\" TargetType=\"Button\" BasedOn=\"{StaticResource DefaultButtonStyle}\"/>\n");
      c[u"dialog-standard"] = b.text();
      Builder d;
      d.kind(u"AccentButton", dialogDefaultStandard);
      c[u"dialog-default-standard"] = d.text();
      continue;
    }
    const auto brushes = name == u"icon" ? dialogIconBrushes() : k.brushes;
    c[u"dialog-" + name] = dialogText(name, brushes);
    Builder d;
    // The default button of a ContentDialog uses WinUI's accent style, so its colours are set
    // through the AccentButton keys and need no style here.
    d.kind(u"AccentButton", brushes);
    c[u"dialog-default-" + name] = d.text();
  }
  if (want(u"confirmation-dialog")) {
    Builder b;
    b.brush(u"ContentDialogBackground", {u"#FFF0F2F5", u"#FF2E2E2E", u"ButtonFace"});
    b.brush(u"ContentDialogTopOverlay", {u"#FFFFFFFF", u"#FF232323", u"Window"});
    b.brush(u"ContentDialogBorderBrush", border);
    b.brush(u"ContentDialogSeparatorBorderBrush", border);
    b.brush(u"ContentDialogForeground", primaryText);
    c[u"confirmation-dialog"] = b.text();
  }
  if (want(u"filter-chip"))
    c[u"filter-chip"] = chipText(u"filter-chip", filterChip, {u"#FF515154", u"#FFA1A1A6", u"WindowText"});
  if (want(u"filter-chip-accent-prefix"))
    c[u"filter-chip-accent-prefix"] = chipText(u"filter-chip", filterChip, {u"#FF007AFF", u"#FF0A84FF", u"Hotlight"});
  // Selected chips reuse the accent brushes, and the prefix colours equal accent's normal
  // foreground, so prefix and label look alike.
  if (want(u"filter-chip-selected"))
    c[u"filter-chip-selected"] = chipText(u"accent", accent, {u"#FFFFFFFF", u"#FF1B1F24", u"HighlightText"});
  if (want(u"home")) {
    Builder b;
    b.brush(u"MqHotkeyIcon", {u"#66FFFFFF", u"#1AFFFFFF", u"ButtonFace"});
    b.brush(u"MqCarouselFillerStrike", {u"#FFFF0000", u"#FFFF0000", u"WindowText"});
    b.themed(uR"(<CornerRadius x:Key="MqCarouselRadius">20</CornerRadius>)",
             uR"(<CornerRadius x:Key="MqCarouselRadius">18</CornerRadius>)",
             uR"(<CornerRadius x:Key="MqCarouselRadius">20</CornerRadius>)");
    b.brush(u"MqCarouselButtonShadow", {u"#1F1C2A36", u"#1F1C2A36", u"#00000000"});
    // In high contrast MqHeatmap0 to MqHeatmap3 are all the Window colour, so the stroke has to
    // tell the levels apart: level 0 has a thin outline all round, level 3 a bar of 6 along the
    // bottom. Light and dark use 0.
    const char16_t* strokes[] = {u"1", u"0,0,0,2", u"0,0,0,4", u"0,0,0,6", u"0,0,0,8"};
    for (int i = 0; i < 5; ++i) {
      const auto zero = u"<Thickness x:Key=\"MqHeatmapStroke" + std::u16string(1, static_cast<char16_t>(u'0' + i)) +
                        u"\">0</Thickness>";
      const auto hc = u"<Thickness x:Key=\"MqHeatmapStroke" + std::u16string(1, static_cast<char16_t>(u'0' + i)) +
                      u"\">" + strokes[i] + u"</Thickness>";
      b.themed(zero, zero, hc);
    }
    b.themed(uR"(<BitmapImage x:Key="MqHotkeyArtwork" UriSource="ms-appx:///assets/Home/hotkeys-light.png"/>)",
             uR"(<BitmapImage x:Key="MqHotkeyArtwork" UriSource="ms-appx:///assets/Home/hotkeys-dark.png"/>)",
             uR"(<BitmapImage x:Key="MqHotkeyArtwork"/>)");
    b.brush(u"MqReporting", {u"#FFFF8D28", u"#FFFF8D28", u"WindowText"});
    c[u"home"] = b.text();
  }
  if (want(u"tone-dialog")) {
    Builder b;
    b.brush(u"ContentDialogSmokeFill", {u"#33000000", u"#33000000", u"Window"});
    b.brush(u"ContentDialogBackground", {u"#FFF8F8F6", u"#FF181818", u"Window"});
    c[u"tone-dialog"] = b.text();
  }
  if (want(u"tone-panel")) {
    Builder b;
    b.brush(u"ContentDialogTopOverlay", {u"#FFF8F8F6", u"#FF181818", u"Window"});
    // Below its content the panel runs on to the window's bottom edge in the same colour.
    b.brush(u"ContentDialogBackground", {u"#FFF8F8F6", u"#FF181818", u"Window"});
    // The dialog docked to the window's right edge, full height, rounded on its open side.
    b.root(winui::contentDialogStyleMarkup(u"TonePanelDialogStyle", u"Right", u"Stretch", u"8,0,0,8", u"8,0,0,0"));
    // Without a key the style applies by itself to a ContentDialog that finds this dictionary. It
    // has to follow the keyed style, since a static reference sees only what has been read before
    // it.
    b.root(
        uR"(<Style TargetType="ContentDialog" BasedOn="{StaticResource TonePanelDialogStyle}"/>
)");
    c[u"tone-panel"] = b.text();
  }
  if (want(u"tone-share")) {
    Builder b;
    b.brush(u"RadioButtonOuterEllipseStroke", border);
    b.brush(u"RadioButtonOuterEllipseFill", surface);
    // The selected example's outline: the checked radio button's fill, which the style reads.
    b.brush(u"RadioButtonOuterEllipseCheckedFill", {u"#FF1F5FAF", u"#FF63B4F0", u"Highlight"});
    b.root(
        uR"(<x:Double x:Key="RadioButtonCheckGlyphSize">8</x:Double>
<Style x:Key="ToneSelectedExample" TargetType="Border">
  <Setter Property="BorderBrush" Value="{ThemeResource RadioButtonOuterEllipseCheckedFill}"/>
  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="CornerRadius" Value="8"/>
</Style>
)");
    c[u"tone-share"] = b.text();
  }
  if (want(u"tone-variables")) {
    Builder b;
    // Only the resting fill and border are replaced; the hover, pressed and disabled keys are not
    // in this text, so their lookup goes on beyond this dictionary.
    b.brush(u"ButtonBackground", {u"#FFF0F2F5", u"#FF2E2E2E", u"ButtonFace"});
    b.brush(u"ButtonBorderBrush", border);
    b.root(
        uR"(<Style x:Key="ToneVariable" TargetType="Button" BasedOn="{StaticResource DefaultButtonStyle}">
  <Setter Property="CornerRadius" Value="6"/>
  <Setter Property="Padding" Value="10,0"/>
  <Setter Property="MinWidth" Value="0"/>
  <Setter Property="MinHeight" Value="24"/>
  <Setter Property="Height" Value="24"/>
  <Setter Property="FontFamily" Value="Segoe UI Variable"/>
  <Setter Property="FontSize" Value="12"/>
</Style>
)");
    c[u"tone-variables"] = b.text();
  }
  // Nothing was added for an unknown name, an empty one included, so the lookup fails and the
  // caller gets no value.
  auto it = c.find(wanted);
  if (it == c.end()) return std::nullopt;
  return std::move(it->second);
}

// Kept by hand beside buildEntry, and nothing ties the two together: a name missing here can still
// be asked for, while a name that buildEntry does not know would be listed and then throw when
// requested.
constexpr std::u16string_view names[] = {u"shared",
                                         u"standard",
                                         u"accent",
                                         u"destructive",
                                         u"text",
                                         u"link",
                                         u"selected",
                                         u"primary",
                                         u"icon",
                                         u"carousel-button",
                                         u"menu-text",
                                         u"destructive-menu",
                                         u"navigation",
                                         u"hotkey-button",
                                         u"dialog-standard",
                                         u"dialog-accent",
                                         u"dialog-destructive",
                                         u"dialog-text",
                                         u"dialog-link",
                                         u"dialog-selected",
                                         u"dialog-icon",
                                         u"dialog-primary",
                                         u"dialog-default-standard",
                                         u"dialog-default-accent",
                                         u"dialog-default-destructive",
                                         u"dialog-default-text",
                                         u"dialog-default-link",
                                         u"dialog-default-selected",
                                         u"dialog-default-icon",
                                         u"dialog-default-primary",
                                         u"confirmation-dialog",
                                         u"filter-chip",
                                         u"filter-chip-selected",
                                         u"filter-chip-accent-prefix",
                                         u"home",
                                         u"tone-dialog",
                                         u"tone-panel",
                                         u"tone-share",
                                         u"tone-variables"};

}  // namespace

std::u16string_view resourceDictionary(std::u16string_view name) {
  // Each text is made when it is first asked for and kept from then on: a process at rest has
  // asked for a few of them, and all of them are half a megabyte.
  static std::mutex mutex;
  // Entries are added but never changed or removed, and map nodes do not move when others are
  // added. That is what lets the function return a view that stays valid after the lock is
  // released, until the map is destroyed at exit.
  static std::map<std::u16string, std::u16string, std::less<>> kept;
  // Held during the build too, so two threads that ask for the same new name do not both make it.
  // buildEntry must not call back into this function, since the mutex is not recursive.
  std::lock_guard lock(mutex);
  auto it = kept.find(name);  // exact code units, exact length
  if (it == kept.end()) {
    std::optional<std::u16string> text = buildEntry(name);
    if (!text) throw hresult_invalid_argument(u"Unknown WinUI resource dictionary");
    it = kept.emplace(std::u16string(name), std::move(*text)).first;
  }
  return it->second;
}

// Takes a snapshot of what a parse depends on. Without an application the pointer is null, the
// flag false, and the theme falls back to Light with high contrast off, so there is still a
// defined context to compare.
ParseContext ParseContext::current() {
  const auto application = winui::Application::current();
  return {application, static_cast<bool>(application),
          application ? application->requestedTheme() : winui::ApplicationTheme::Light,
          application && application->highContrast()};
}

// The application is compared through lock(), which gives null both for one that has been
// destroyed and for none at all. withApplication tells those two apart, so a parse made under a
// dead application is not taken for one made without any.
bool ParseContext::sameAs(const ParseContext& other) const {
  return withApplication == other.withApplication && application.lock() == other.application.lock() &&
         theme == other.theme && highContrast == other.highContrast;
}

std::shared_ptr<winui::ResourceDictionary> sharedResourceDictionary(std::u16string_view name) {
  // A parse resolves its static references against the thread's application and its theme, so
  // one made under another application (a test's earlier one) or another theme is made again;
  // elements made before keep the one they have, as they kept their own copies before.
  thread_local ParsedPerContext<std::u16string, winui::ResourceDictionary> parsed;
  // The texts are shared between threads, but the parsed objects stay with the thread that made
  // them. Callers under the same context get the same object, so a change made to it would show
  // for all of them. An unknown name throws from resourceDictionary.
  return parsed.get(name, [&] { return winui::XamlReader::load<winui::ResourceDictionary>(resourceDictionary(name)); });
}

std::shared_ptr<winui::ResourceDictionary> loadResourceDictionary(std::u16string_view name) {
  // A new outer dictionary on each call, so the caller can add entries or merge more without
  // touching the shared one. Its own entries are found before merged ones, so they can also
  // override a key.
  auto own = std::make_shared<winui::ResourceDictionary>();
  own->mergedDictionaries().push_back(sharedResourceDictionary(name));
  return own;
}

void installSharedResources(winui::Application& application) {
  auto& merged = application.resources()->mergedDictionaries();
  // The order matters twice. The shared text refers statically to ComboBoxTextBoxStyle, so the
  // control resources have to be in the application before that text is parsed on the next line;
  // and a dictionary merged later wins, so shared entries override WinUI's on the same key. Each
  // call appends both again. The application passed in also has to be the thread's current one,
  // since that is what the parse resolves against.
  merged.push_back(std::make_shared<winui::XamlControlsResources>());
  merged.push_back(sharedResourceDictionary(u"shared"));
}

const std::u16string_view* resourceDictionaryNames(std::size_t& count) {
  // The array is static, so the caller neither owns nor frees it, and count is overwritten
  // whatever it held.
  count = std::size(names);
  return names;
}

}  // namespace murmurquill::winUI
