/*
 * Builds the default look of the controls as one markup text and parses it into a resource
 * dictionary. Small helpers write brushes, templates and styles as strings; `buildMarkup` joins
 * them, with a block of brushes per theme first and the styles that refer to those brushes by key
 * after. The two halves are linked by key names, many of them put together from a prefix, a part
 * and a state. The constructor parses the text, copies the result into itself and adds the menu
 * resources, while a per-thread counter lets `loading` report that this is going on.
 */
#include "platform/winui/XamlControlsResources.h"

#include <string>

#include "platform/winui/Menus.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {

namespace {

// One brush set per theme for a key prefix ("Button", "AccentButton"), with the state suffixes
// the templates read.
struct StateColors {
  // The values are pasted as they stand into a Color attribute, so each may be a hex colour or a
  // reference to another theme resource, as the high contrast block uses. The struct holds bare
  // pointers, so the text must outlive it; string literals do.
  const char16_t* normal;
  const char16_t* pointerOver;
  const char16_t* pressed;
  const char16_t* disabled;
};

// Writes four brushes whose keys are prefix, part and state run together: `AccentButton` and
// `Background` give AccentButtonBackground, AccentButtonBackgroundPointerOver,
// AccentButtonBackgroundPressed and AccentButtonBackgroundDisabled. The button template and styles
// build the same names, so a change of pattern here has to be made there too, or their references
// find nothing.
std::u16string brushes(std::u16string_view prefix, std::u16string_view part, const StateColors& c) {
  std::u16string out;
  const std::pair<std::u16string_view, const char16_t*> states[] = {
      {u"", c.normal}, {u"PointerOver", c.pointerOver}, {u"Pressed", c.pressed}, {u"Disabled", c.disabled}};
  for (const auto& [suffix, value] : states) {
    out += u"<SolidColorBrush x:Key=\"";
    out += prefix;
    out += part;
    out += suffix;
    out += u"\" Color=\"";
    out += value;
    out += u"\"/>\n";
  }
  return out;
}

// Makes one theme's dictionary: six calls of four brushes each, 24 in all, then the ready-made
// markup in `textControl`. That last argument is wider than its name: `buildMarkup` passes the
// dialog, window, link and tooltip brushes in it as well. A key that a style reads has to exist in
// each theme's block, since the lookup goes to the block of the theme in use.
std::u16string themeBlock(std::u16string_view key, const StateColors& bg, const StateColors& fg,
                          const StateColors& border, const StateColors& accentBg, const StateColors& accentFg,
                          const StateColors& accentBorder, std::u16string_view textControl) {
  std::u16string out = u"<ResourceDictionary x:Key=\"";
  out += key;
  out += u"\">\n";
  out += brushes(u"Button", u"Background", bg);
  out += brushes(u"Button", u"Foreground", fg);
  out += brushes(u"Button", u"BorderBrush", border);
  out += brushes(u"AccentButton", u"Background", accentBg);
  out += brushes(u"AccentButton", u"Foreground", accentFg);
  out += brushes(u"AccentButton", u"BorderBrush", accentBorder);
  out += textControl;
  out += u"</ResourceDictionary>\n";
  return out;
}

// Writes a button template for one brush prefix. At rest the presenter shows the control's own
// values through template bindings; the three states override three brushes each, nine setters in
// all. For the prefix `AccentButton`, the state Pressed and the part Foreground, the setter refers
// to AccentButtonForegroundPressed.
std::u16string buttonTemplate(std::u16string_view prefix) {
  // Normal has no setters: going back to it drops the overrides of the state before, and the bound
  // values show again. The brush transition lets the background fade over 0.083 seconds rather
  // than jump.
  std::u16string out =
      uR"(<ControlTemplate TargetType="Button">
  <ContentPresenter x:Name="ContentPresenter" Background="{TemplateBinding Background}" Foreground="{TemplateBinding Foreground}"
      BorderBrush="{TemplateBinding BorderBrush}" BorderThickness="{TemplateBinding BorderThickness}"
      CornerRadius="{TemplateBinding CornerRadius}" Padding="{TemplateBinding Padding}"
      BackgroundSizing="{TemplateBinding BackgroundSizing}" Content="{TemplateBinding Content}"
      ContentTemplate="{TemplateBinding ContentTemplate}"
      HorizontalContentAlignment="{TemplateBinding HorizontalContentAlignment}"
      VerticalContentAlignment="{TemplateBinding VerticalContentAlignment}" AutomationProperties.AccessibilityView="Raw">
    <ContentPresenter.BackgroundTransition>
      <BrushTransition Duration="0:0:0.083"/>
    </ContentPresenter.BackgroundTransition>
    <VisualStateManager.VisualStateGroups>
      <VisualStateGroup x:Name="CommonStates">
        <VisualState x:Name="Normal"/>
)";
  // The names serve both as visual state names and as the key suffixes written by `brushes`, so
  // the spelling has to stay the same in both places.
  for (std::u16string_view state : {u"PointerOver", u"Pressed", u"Disabled"}) {
    out += u"        <VisualState x:Name=\"";
    out += state;
    out += u"\">\n          <VisualState.Setters>\n";
    for (std::u16string_view part : {u"Background", u"Foreground", u"BorderBrush"}) {
      out += u"            <Setter Target=\"ContentPresenter.";
      out += part;
      out += u"\" Value=\"{ThemeResource ";
      out += prefix;
      out += part;
      out += state;
      out += u"}\"/>\n";
    }
    out += u"          </VisualState.Setters>\n        </VisualState>\n";
  }
  out +=
      uR"(      </VisualStateGroup>
    </VisualStateManager.VisualStateGroups>
  </ContentPresenter>
</ControlTemplate>
)";
  return out;
}

// Writes a whole button style. With an empty `basedOn` it is a root style and carries the sizes
// and alignments too; with a name it inherits those and replaces only the three brushes and the
// template.
std::u16string buttonStyle(std::u16string_view key, std::u16string_view prefix, std::u16string_view basedOn) {
  std::u16string out = u"<Style x:Key=\"";
  out += key;
  out += u"\" TargetType=\"Button\"";
  // A static reference is resolved against what has been read already, so the base style has to
  // stand earlier in the text. `buildMarkup` keeps to this by writing DefaultButtonStyle before
  // AccentButtonStyle.
  if (!basedOn.empty()) {
    out += u" BasedOn=\"{StaticResource ";
    out += basedOn;
    out += u"}\"";
  }
  out += u">\n";
  for (std::u16string_view part : {u"Background", u"Foreground", u"BorderBrush"}) {
    out += u"  <Setter Property=\"";
    out += part;
    // Theme references, unlike static ones, are looked up again when the theme changes, so a
    // button changes colour without a new style.
    out += u"\" Value=\"{ThemeResource ";
    out += prefix;
    out += part;
    out += u"}\"/>\n";
  }
  if (basedOn.empty()) {
    out +=
        uR"(  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="Padding" Value="11,5,11,6"/>
  <Setter Property="HorizontalAlignment" Value="Left"/>
  <Setter Property="VerticalAlignment" Value="Center"/>
  <Setter Property="CornerRadius" Value="4"/>
  <Setter Property="FontSize" Value="14"/>
)";
  }
  // Written for derived styles too, because the state setters inside the template carry the
  // prefix. An inherited template would give an accent button the plain button's colours as soon
  // as the pointer was over it.
  out += u"  <Setter Property=\"Template\">\n    <Setter.Value>\n";
  out += buttonTemplate(prefix);
  out += u"    </Setter.Value>\n  </Setter>\n</Style>\n";
  return out;
}

// Writes four keys for each of four states, then five single keys, 21 brushes in all. The colours
// arrive once and repeat over the states, except the border, which turns to `focus` in the focused
// state.
std::u16string textControlBrushes(const char16_t* background, const char16_t* foreground, const char16_t* placeholder,
                                  const char16_t* border, const char16_t* focus, const char16_t* selection) {
  std::u16string out;
  auto brush = [&](std::u16string_view key, const char16_t* value) {
    out += u"<SolidColorBrush x:Key=\"";
    out += key;
    out += u"\" Color=\"";
    out += value;
    out += u"\"/>\n";
  };
  // The template asks for a key in each state it sets, so states that look alike still need keys
  // of their own. The empty name gives the keys for rest, such as TextControlBackground.
  for (std::u16string_view state : {u"", u"PointerOver", u"Focused", u"Disabled"}) {
    brush(std::u16string(u"TextControlBackground") + std::u16string(state), background);
    brush(std::u16string(u"TextControlForeground") + std::u16string(state), foreground);
    brush(std::u16string(u"TextControlPlaceholderForeground") + std::u16string(state), placeholder);
    brush(std::u16string(u"TextControlBorderBrush") + std::u16string(state), state == u"Focused" ? focus : border);
  }
  // These have no forms per state. The progress ring and the combo box's drop-down reuse the text
  // controls' colours, so a change to `focus`, `background`, `border` or `selection` reaches them
  // too.
  brush(u"TextControlSelectionHighlightColor", selection);
  brush(u"ProgressRingForegroundThemeBrush", focus);
  brush(u"ComboBoxDropDownBackground", background);
  brush(u"ComboBoxDropDownBorderBrush", border);
  brush(u"ComboBoxItemBackgroundPointerOver", selection);
  return out;
}

// The dialog's brushes of one theme: its box, the top area, the border, the text and the
// smoke that dims the window behind it.
std::u16string dialogBrushes(const char16_t* background, const char16_t* topOverlay, const char16_t* border,
                             const char16_t* foreground, const char16_t* smoke) {
  std::u16string out;
  auto brush = [&](std::u16string_view key, const char16_t* value) {
    out += u"<SolidColorBrush x:Key=\"";
    out += key;
    out += u"\" Color=\"";
    out += value;
    out += u"\"/>\n";
  };
  brush(u"ContentDialogBackground", background);
  brush(u"ContentDialogTopOverlay", topOverlay);
  brush(u"ContentDialogBorderBrush", border);
  brush(u"ContentDialogSeparatorBorderBrush", border);
  brush(u"ContentDialogForeground", foreground);
  // The window has to show through this fill, so its colour carries an alpha: the 4D of the light
  // and dark themes is 77 of 255, about 30 percent, and the 99 of high contrast is 153 of 255, or
  // 60 percent.
  brush(u"ContentDialogSmokeFill", smoke);
  return out;
}

// The window's own base fill: what a backdrop shows where the page draws nothing.
std::u16string windowBrush(const char16_t* colour) {
  return u"<SolidColorBrush x:Key=\"SolidBackgroundFillColorBaseBrush\" Color=\"" + std::u16string(colour) + u"\"/>\n";
}

// Links inside text (a rich edit box's linked characters).
std::u16string linkBrush(const char16_t* colour) {
  return u"<SolidColorBrush x:Key=\"HyperlinkForeground\" Color=\"" + std::u16string(colour) + u"\"/>\n";
}

std::u16string toolTipBrushes(const char16_t* background, const char16_t* foreground, const char16_t* border) {
  std::u16string out;
  // The first entry spells out its pair type, and the list takes its element type from it; the
  // shorter entries depend on that.
  for (const auto& [key, value] : {std::pair<const char16_t*, const char16_t*>{u"ToolTipBackground", background},
                                   {u"ToolTipForeground", foreground},
                                   {u"ToolTipBorderBrush", border}}) {
    out += u"<SolidColorBrush x:Key=\"";
    out += key;
    out += u"\" Color=\"";
    out += value;
    out += u"\"/>\n";
  }
  return out;
}

// The header row of the controls that have one: collapsed until the control has a header (see
// showHeaderPresenter), so a box without one keeps its height.
const char16_t* const headerPresenter =
    uR"(          <ContentPresenter x:Name="HeaderContentPresenter" Grid.Row="0" Content="{TemplateBinding Header}"
                            Foreground="{ThemeResource TextControlForeground}" Margin="0,0,0,8" Visibility="Collapsed"
                            IsHitTestVisible="False"/>
)";

// The template of the text controls: a border, the scrolling content host and the placeholder,
// with the states a text control goes through. The focused border thickness is a resource, so a
// control can take the border away in its own resources.
std::u16string textControlTemplate(std::u16string_view targetType, std::u16string_view placeholderProperty) {
  // Writes the template setter for one control type; `placeholderProperty` names the property that
  // holds the placeholder text. The result brings its own Setter element, so the caller pastes it
  // straight into a style, unlike that of `buttonTemplate`, which has to be wrapped first.
  std::u16string out = u"  <Setter Property=\"Template\">\n    <Setter.Value>\n      <ControlTemplate TargetType=\"";
  out += targetType;
  out +=
      uR"(">
        <Grid>
          <VisualStateManager.VisualStateGroups>
            <VisualStateGroup x:Name="CommonStates">
              <VisualState x:Name="Normal"/>
)";
  // Three states of four brush setters each, with one more when focused. Disabled with
  // `TextControlBackground` refers to TextControlBackgroundDisabled, one of the keys that
  // `textControlBrushes` writes.
  for (std::u16string_view state : {u"Disabled", u"PointerOver", u"Focused"}) {
    out += u"              <VisualState x:Name=\"";
    out += state;
    out += u"\">\n                <VisualState.Setters>\n";
    auto setter = [&](std::u16string_view target, std::u16string_view key) {
      out += u"                  <Setter Target=\"";
      out += target;
      out += u"\" Value=\"{ThemeResource ";
      out += key;
      out += state;
      out += u"}\"/>\n";
    };
    // The part before the dot is an x:Name from further down in this template. If an element is
    // renamed there, its target here has to follow.
    setter(u"BorderElement.Background", u"TextControlBackground");
    setter(u"BorderElement.BorderBrush", u"TextControlBorderBrush");
    setter(u"ContentElement.Foreground", u"TextControlForeground");
    setter(u"PlaceholderTextContentPresenter.Foreground", u"TextControlPlaceholderForeground");
    // Only the border element grows when focused. The content and the placeholder take their
    // margin from the control's own BorderThickness, which this setter leaves alone, so the text
    // does not shift when the bottom edge goes from 1 to 2.
    if (state == u"Focused")
      out +=
          u"                  <Setter Target=\"BorderElement.BorderThickness\" Value=\"{ThemeResource TextControlBorderThemeThicknessFocused}\"/>\n";
    out += u"                </VisualState.Setters>\n              </VisualState>\n";
  }
  out +=
      uR"(            </VisualStateGroup>
          </VisualStateManager.VisualStateGroups>
          <Grid.RowDefinitions>
            <RowDefinition Height="Auto"/>
            <RowDefinition Height="*"/>
          </Grid.RowDefinitions>
)";
  // A rich edit box has no header; the other text controls draw theirs above the box.
  if (targetType != u"RichEditBox") out += headerPresenter;
  // Border, content and placeholder share one grid cell and are drawn in this order, so the
  // placeholder lies on top. It takes no hits, which lets a click on it reach the text below. Both
  // inner parts use the same margin and padding, so the two texts line up.
  out +=
      uR"(          <Border x:Name="BorderElement" Grid.Row="1" Background="{TemplateBinding Background}" BorderBrush="{TemplateBinding BorderBrush}"
                  BorderThickness="{TemplateBinding BorderThickness}" CornerRadius="{TemplateBinding CornerRadius}"
                  Control.IsTemplateFocusTarget="True"/>
          <ScrollViewer x:Name="ContentElement" Grid.Row="1" Margin="{TemplateBinding BorderThickness}" Padding="{TemplateBinding Padding}"
                        Foreground="{TemplateBinding Foreground}" IsTabStop="False" ZoomMode="Disabled"
                        AutomationProperties.AccessibilityView="Raw"/>
          <TextBlock x:Name="PlaceholderTextContentPresenter" Grid.Row="1" Foreground="{ThemeResource TextControlPlaceholderForeground}"
                     Margin="{TemplateBinding BorderThickness}" Padding="{TemplateBinding Padding}"
                     Text="{TemplateBinding )";
  out += placeholderProperty;
  out +=
      uR"(}" IsHitTestVisible="False"/>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
)";
  return out;
}

// Writes the keyed style of the password box and the rich edit box. The text box's setters are
// spelled out in `buildMarkup` with the same values, so a change of padding or brush meant for all
// three goes in both places.
std::u16string textControlStyle(std::u16string_view key, std::u16string_view targetType) {
  std::u16string out = u"<Style x:Key=\"";
  out += key;
  out += u"\" TargetType=\"";
  out += targetType;
  out +=
      uR"(">
  <Setter Property="Foreground" Value="{ThemeResource TextControlForeground}"/>
  <Setter Property="Background" Value="{ThemeResource TextControlBackground}"/>
  <Setter Property="BorderBrush" Value="{ThemeResource TextControlBorderBrush}"/>
  <Setter Property="SelectionHighlightColor" Value="{ThemeResource TextControlSelectionHighlightColor}"/>
  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="Padding" Value="10,5,6,6"/>
  <Setter Property="CornerRadius" Value="4"/>
)";
  out += textControlTemplate(targetType, u"PlaceholderText");
  out += u"</Style>\n";
  return out;
}

}  // namespace

// Writes a dialog style that varies only in its key, where the box stands and how its corners are
// rounded. The arguments are pasted unescaped as attribute values: alignment names, and corner
// values of one number or four, such as 8 or 8,8,0,0. The markup is not complete by itself: the
// ContentDialog brushes and AccentButtonStyle have to be found where it is loaded.
std::u16string contentDialogStyleMarkup(std::u16string_view key, std::u16string_view horizontal,
                                        std::u16string_view vertical, std::u16string_view boxCorners,
                                        std::u16string_view contentCorners) {
  // The buttons take their styles from the dialog's own properties, and the default button states
  // put AccentButtonStyle over one of them; NoDefaultButton leaves them alone. The content area
  // draws its own background over the box, so it needs corners of its own to follow the box's
  // rounding. The six equal columns divide evenly among one, two or three buttons, by six, three
  // or two columns each.
  return uR"(<Style x:Key=")" + std::u16string(key) +
         uR"(" TargetType="ContentDialog">
  <Setter Property="Foreground" Value="{ThemeResource ContentDialogForeground}"/>
  <Setter Property="Background" Value="{ThemeResource ContentDialogBackground}"/>
  <Setter Property="BorderBrush" Value="{ThemeResource ContentDialogBorderBrush}"/>
  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="CornerRadius" Value=")" +
         std::u16string(boxCorners) +
         uR"("/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ContentDialog">
        <Grid x:Name="LayoutRoot">
          <VisualStateManager.VisualStateGroups>
            <VisualStateGroup x:Name="DefaultButtonStates">
              <VisualState x:Name="NoDefaultButton"/>
              <VisualState x:Name="PrimaryAsDefaultButton">
                <VisualState.Setters>
                  <Setter Target="PrimaryButton.Style" Value="{StaticResource AccentButtonStyle}"/>
                </VisualState.Setters>
              </VisualState>
              <VisualState x:Name="SecondaryAsDefaultButton">
                <VisualState.Setters>
                  <Setter Target="SecondaryButton.Style" Value="{StaticResource AccentButtonStyle}"/>
                </VisualState.Setters>
              </VisualState>
              <VisualState x:Name="CloseAsDefaultButton">
                <VisualState.Setters>
                  <Setter Target="CloseButton.Style" Value="{StaticResource AccentButtonStyle}"/>
                </VisualState.Setters>
              </VisualState>
            </VisualStateGroup>
          </VisualStateManager.VisualStateGroups>
          <Border x:Name="BackgroundElement" Background="{TemplateBinding Background}" BorderBrush="{TemplateBinding BorderBrush}"
                  BorderThickness="{TemplateBinding BorderThickness}" CornerRadius="{TemplateBinding CornerRadius}"
                  HorizontalAlignment=")" +
         std::u16string(horizontal) + uR"(" VerticalAlignment=")" + std::u16string(vertical) +
         uR"(">
            <Grid x:Name="DialogSpace">
              <Grid.RowDefinitions>
                <RowDefinition Height="Auto"/>
                <RowDefinition Height="Auto"/>
              </Grid.RowDefinitions>
              <Border x:Name="ContentArea" Background="{ThemeResource ContentDialogTopOverlay}" CornerRadius=")" +
         std::u16string(contentCorners) +
         uR"("
                      Padding="24,24,24,24">
                <StackPanel Spacing="12">
                  <ContentPresenter x:Name="Title" Content="{TemplateBinding Title}" Foreground="{TemplateBinding Foreground}"
                                    FontSize="20" FontWeight="SemiBold"/>
                  <ContentPresenter x:Name="Content" Content="{TemplateBinding Content}" Foreground="{TemplateBinding Foreground}"
                                    FontSize="14"/>
                </StackPanel>
              </Border>
              <Grid x:Name="CommandSpace" Grid.Row="1" Margin="24,24,24,24" ColumnSpacing="8">
                <Grid.ColumnDefinitions>
                  <ColumnDefinition Width="*"/>
                  <ColumnDefinition Width="*"/>
                  <ColumnDefinition Width="*"/>
                  <ColumnDefinition Width="*"/>
                  <ColumnDefinition Width="*"/>
                  <ColumnDefinition Width="*"/>
                </Grid.ColumnDefinitions>
                <Button x:Name="PrimaryButton" Content="{TemplateBinding PrimaryButtonText}" Style="{TemplateBinding PrimaryButtonStyle}"
                        IsEnabled="{TemplateBinding IsPrimaryButtonEnabled}" HorizontalAlignment="Stretch"/>
                <Button x:Name="SecondaryButton" Content="{TemplateBinding SecondaryButtonText}" Style="{TemplateBinding SecondaryButtonStyle}"
                        IsEnabled="{TemplateBinding IsSecondaryButtonEnabled}" HorizontalAlignment="Stretch"/>
                <Button x:Name="CloseButton" Content="{TemplateBinding CloseButtonText}" Style="{TemplateBinding CloseButtonStyle}"
                        HorizontalAlignment="Stretch"/>
              </Grid>
            </Grid>
          </Border>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
)";
}

namespace {

// Joins the whole document in an order that matters: theme brushes, merged dictionaries, then
// styles with each base before the styles built on it. A piece moved out of order can leave a
// static reference without its target. Each call builds the text anew.
std::u16string buildMarkup() {
  std::u16string out =
      uR"(<ResourceDictionary
    xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
    xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml">
<ResourceDictionary.ThemeDictionaries>
)";
  // The groups follow the parameters: background, foreground and border of the plain button, then
  // the same for the accent button, each as rest, pointer over, pressed, disabled. So the third
  // colour of the fourth group becomes AccentButtonBackgroundPressed. The accent border is fully
  // transparent when disabled.
  out += themeBlock(
      u"Light", {u"#FFFBFBFB", u"#FFF5F5F5", u"#FFEFEFEF", u"#FFF7F7F7"},
      {u"#FF1A1A1A", u"#FF1A1A1A", u"#FF5E5E5E", u"#FFA3A3A3"},
      {u"#FFDDDDDD", u"#FFDDDDDD", u"#FFE6E6E6", u"#FFE9E9E9"},
      {u"#FF1F5FAF", u"#FF2A6CBD", u"#FF3B78C4", u"#FFC5C5C5"},
      {u"#FFFFFFFF", u"#FFFFFFFF", u"#FFE2ECF7", u"#FFFFFFFF"},
      {u"#FF1A4F92", u"#FF1A4F92", u"#FF1A4F92", u"#00000000"},
      textControlBrushes(u"#FFFFFFFF", u"#FF1A1A1A", u"#FF707070", u"#FFD0D0D0", u"#FF1F5FAF", u"#FF1F5FAF") +
          dialogBrushes(u"#FFF3F3F3", u"#FFFFFFFF", u"#FFD6D6D6", u"#FF1A1A1A", u"#4D000000") +
          windowBrush(u"#FFF3F3F3") + linkBrush(u"#FF1A5AA8") +
          toolTipBrushes(u"#FFF9F9F9", u"#FF1A1A1A", u"#FFE0E0E0"));
  // This block holds the dark colours. Default is the key used when the theme in force has no
  // block of its own, and Light and HighContrast have theirs, so the dark theme ends up here.
  out += themeBlock(
      u"Default", {u"#FF2B2B2B", u"#FF323232", u"#FF262626", u"#FF2A2A2A"},
      {u"#FFFFFFFF", u"#FFFFFFFF", u"#FFCDCDCD", u"#FF7A7A7A"},
      {u"#FF3C3C3C", u"#FF3C3C3C", u"#FF333333", u"#FF333333"},
      {u"#FF63B4F0", u"#FF5AA8E2", u"#FF4F9AD2", u"#FF434343"},
      {u"#FF101010", u"#FF101010", u"#FF2A2A2A", u"#FF9C9C9C"},
      {u"#FF7CC2F5", u"#FF7CC2F5", u"#FF7CC2F5", u"#00000000"},
      textControlBrushes(u"#FF1F1F1F", u"#FFFFFFFF", u"#FF9A9A9A", u"#FF444444", u"#FF63B4F0", u"#FF63B4F0") +
          dialogBrushes(u"#FF202020", u"#FF2B2B2B", u"#FF3F3F3F", u"#FFFFFFFF", u"#4D000000") +
          windowBrush(u"#FF202020") + linkBrush(u"#FF6CB8F0") +
          toolTipBrushes(u"#FF2C2C2C", u"#FFFFFFFF", u"#FF3F3F3F"));
  // High contrast refers to the system's colours instead of fixing its own, so they follow the
  // contrast theme the user picked. Pointer over and pressed share the highlight colour.
  const StateColors face{u"{ThemeResource SystemColorButtonFaceColor}", u"{ThemeResource SystemColorHighlightColor}",
                         u"{ThemeResource SystemColorHighlightColor}", u"{ThemeResource SystemColorButtonFaceColor}"};
  // Pairs state by state with `face`: where the face is the highlight colour, the text is the
  // highlight text colour, which keeps the two readable together.
  const StateColors text{u"{ThemeResource SystemColorButtonTextColor}",
                         u"{ThemeResource SystemColorHighlightTextColor}",
                         u"{ThemeResource SystemColorHighlightTextColor}", u"{ThemeResource SystemColorGrayTextColor}"};
  // The accent button gets the same sets as the plain one, so the two look alike here. `text`
  // serves as the border as well, which outlines the button in its text colour.
  out += themeBlock(
      u"HighContrast", face, text, text, face, text, text,
      textControlBrushes(u"{ThemeResource SystemColorWindowColor}", u"{ThemeResource SystemColorWindowTextColor}",
                         u"{ThemeResource SystemColorGrayTextColor}", u"{ThemeResource SystemColorWindowTextColor}",
                         u"{ThemeResource SystemColorHighlightColor}", u"{ThemeResource SystemColorHighlightColor}") +
          dialogBrushes(u"{ThemeResource SystemColorWindowColor}", u"{ThemeResource SystemColorWindowColor}",
                        u"{ThemeResource SystemColorWindowTextColor}", u"{ThemeResource SystemColorWindowTextColor}",
                        u"#99000000") +
          windowBrush(u"{ThemeResource SystemColorWindowColor}") +
          linkBrush(u"{ThemeResource SystemColorHotlightColor}") +
          toolTipBrushes(u"{ThemeResource SystemColorWindowColor}", u"{ThemeResource SystemColorWindowTextColor}",
                         u"{ThemeResource SystemColorWindowTextColor}"));
  out += u"</ResourceDictionary.ThemeDictionaries>\n";
  out += u"<ResourceDictionary.MergedDictionaries>\n";
  // The text lands directly inside the list of merged dictionaries, so it has to be made of whole
  // dictionary elements. The constructor later lifts their keys into the main dictionary.
  out += selectionAndListResourcesMarkup();
  out += u"</ResourceDictionary.MergedDictionaries>\n";
  out += buttonStyle(u"DefaultButtonStyle", u"Button", u"");
  out += buttonStyle(u"AccentButtonStyle", u"AccentButton", u"DefaultButtonStyle");
  // A style without a key applies by its target type to buttons that name no style. It adds
  // nothing itself, so the look has one source that other styles can still refer to by name. The
  // other controls below follow the same pairing of a keyed and an unkeyed style.
  out +=
      uR"(<Style TargetType="Button" BasedOn="{StaticResource DefaultButtonStyle}"/>
<Style x:Key="DefaultTextBoxStyle" TargetType="TextBox">
  <Setter Property="Foreground" Value="{ThemeResource TextControlForeground}"/>
  <Setter Property="Background" Value="{ThemeResource TextControlBackground}"/>
  <Setter Property="BorderBrush" Value="{ThemeResource TextControlBorderBrush}"/>
  <Setter Property="SelectionHighlightColor" Value="{ThemeResource TextControlSelectionHighlightColor}"/>
  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="Padding" Value="10,5,6,6"/>
  <Setter Property="CornerRadius" Value="4"/>
)";
  out += textControlTemplate(u"TextBox", u"PlaceholderText");
  out +=
      uR"(</Style>
<Style TargetType="TextBox" BasedOn="{StaticResource DefaultTextBoxStyle}"/>
<Style x:Key="ComboBoxTextBoxStyle" TargetType="TextBox" BasedOn="{StaticResource DefaultTextBoxStyle}"/>
)";
  out += textControlStyle(u"DefaultPasswordBoxStyle", u"PasswordBox");
  out += textControlStyle(u"DefaultRichEditBoxStyle", u"RichEditBox");
  // The drop-down button keeps the button's brushes but needs a template of its own, with a second
  // column for the chevron. Its right padding is 8 where the button has 11, and the chevron adds a
  // margin of 10 after itself.
  out +=
      uR"(<Style TargetType="PasswordBox" BasedOn="{StaticResource DefaultPasswordBoxStyle}"/>
<Style TargetType="RichEditBox" BasedOn="{StaticResource DefaultRichEditBoxStyle}"/>
<Style x:Key="DefaultDropDownButtonStyle" TargetType="DropDownButton" BasedOn="{StaticResource DefaultButtonStyle}">
  <Setter Property="Padding" Value="11,5,8,6"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="DropDownButton">
        <Grid x:Name="RootGrid" Background="{TemplateBinding Background}">
          <Grid.BackgroundTransition>
            <BrushTransition Duration="0:0:0.083"/>
          </Grid.BackgroundTransition>
          <VisualStateManager.VisualStateGroups>
            <VisualStateGroup x:Name="CommonStates">
              <VisualState x:Name="Normal"/>
)";
  // The states use the plain button's keys, so the theme blocks need none for this control. The
  // chevron stands beside the presenter, not inside it, so it needs its own foreground setter to
  // change together with the content.
  for (std::u16string_view state : {u"PointerOver", u"Pressed", u"Disabled"}) {
    out += u"              <VisualState x:Name=\"";
    out += state;
    out += u"\">\n                <VisualState.Setters>\n";
    out += u"                  <Setter Target=\"RootGrid.Background\" Value=\"{ThemeResource ButtonBackground";
    out += state;
    out +=
        u"}\"/>\n                  <Setter Target=\"ContentPresenter.Foreground\" Value=\"{ThemeResource ButtonForeground";
    out += state;
    out +=
        u"}\"/>\n                  <Setter Target=\"ChevronIcon.Foreground\" Value=\"{ThemeResource ButtonForeground";
    out += state;
    out += u"}\"/>\n                </VisualState.Setters>\n              </VisualState>\n";
  }
  // The background sits on the grid, not on the presenter, so it runs under the chevron too.
  // Further down, the ring's arc is drawn in a unit square, from the middle of the top edge to the
  // middle of the right one with a radius of 0.5: a quarter of the circle.
  out +=
      uR"(            </VisualStateGroup>
          </VisualStateManager.VisualStateGroups>
          <Grid.ColumnDefinitions>
            <ColumnDefinition Width="*"/>
            <ColumnDefinition Width="Auto"/>
          </Grid.ColumnDefinitions>
          <ContentPresenter x:Name="ContentPresenter" Foreground="{TemplateBinding Foreground}"
              BorderBrush="{TemplateBinding BorderBrush}" BorderThickness="{TemplateBinding BorderThickness}"
              CornerRadius="{TemplateBinding CornerRadius}" Padding="{TemplateBinding Padding}"
              Content="{TemplateBinding Content}" ContentTemplate="{TemplateBinding ContentTemplate}"
              HorizontalContentAlignment="{TemplateBinding HorizontalContentAlignment}"
              VerticalContentAlignment="{TemplateBinding VerticalContentAlignment}"
              AutomationProperties.AccessibilityView="Raw"/>
          <TextBlock x:Name="ChevronIcon" Grid.Column="1" Text="&#x2304;" FontSize="12" Margin="0,0,10,0"
                     VerticalAlignment="Center" Foreground="{TemplateBinding Foreground}"
                     AutomationProperties.AccessibilityView="Raw"/>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="DropDownButton" BasedOn="{StaticResource DefaultDropDownButtonStyle}"/>
<Style x:Key="DefaultProgressRingStyle" TargetType="ProgressRing">
  <Setter Property="Foreground" Value="{ThemeResource ProgressRingForegroundThemeBrush}"/>
  <Setter Property="Width" Value="32"/>
  <Setter Property="Height" Value="32"/>
  <Setter Property="MinWidth" Value="16"/>
  <Setter Property="MinHeight" Value="16"/>
  <Setter Property="IsTabStop" Value="False"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ProgressRing">
        <Grid x:Name="LayoutRoot" Background="{TemplateBinding Background}">
          <Ellipse x:Name="Track" Stroke="{ThemeResource TextControlBorderBrush}" StrokeThickness="2"/>
          <Path x:Name="Arc" Data="M0.5,0 A0.5,0.5 0 0 1 1,0.5" Stroke="{TemplateBinding Foreground}" StrokeThickness="2"/>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="ProgressRing" BasedOn="{StaticResource DefaultProgressRingStyle}"/>
<Thickness x:Key="TextControlBorderThemeThicknessFocused">1,1,1,2</Thickness>
<Thickness x:Key="ComboBoxDropdownBorderThickness">1</Thickness>
<Thickness x:Key="ComboBoxDropdownContentMargin">0,4,0,4</Thickness>
<Thickness x:Key="ComboBoxEditableTextPadding">11,5,32,6</Thickness>
<Style x:Key="DefaultComboBoxStyle" TargetType="ComboBox">
  <Setter Property="Foreground" Value="{ThemeResource TextControlForeground}"/>
  <Setter Property="Background" Value="{ThemeResource TextControlBackground}"/>
  <Setter Property="BorderBrush" Value="{ThemeResource TextControlBorderBrush}"/>
  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="Padding" Value="12,5,0,7"/>
  <Setter Property="CornerRadius" Value="4"/>
  <Setter Property="MinWidth" Value="64"/>
  <Setter Property="HorizontalAlignment" Value="Left"/>
  <Setter Property="VerticalAlignment" Value="Top"/>
  <Setter Property="TextBoxStyle" Value="{StaticResource ComboBoxTextBoxStyle}"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ComboBox">
        <Grid x:Name="LayoutRoot">
          <VisualStateManager.VisualStateGroups>
            <VisualStateGroup x:Name="CommonStates">
              <VisualState x:Name="Normal"/>
              <VisualState x:Name="Disabled">
                <VisualState.Setters>
                  <Setter Target="Background.Background" Value="{ThemeResource TextControlBackgroundDisabled}"/>
                  <Setter Target="ContentPresenter.Foreground" Value="{ThemeResource TextControlForegroundDisabled}"/>
                </VisualState.Setters>
              </VisualState>
            </VisualStateGroup>
          </VisualStateManager.VisualStateGroups>
          <Grid.RowDefinitions>
            <RowDefinition Height="Auto"/>
            <RowDefinition Height="*"/>
          </Grid.RowDefinitions>
)";
  out += headerPresenter;
  // The parts in row 1 lie over each other, later ones on top. The editing field starts collapsed
  // and has no border or fill of its own, so the box behind it still shows when it appears. Its
  // padding keeps 32 free on the right, where the glyph of size 12 and its margin of 14 stand. The
  // glyph takes no hits, so a press on it falls to what lies below.
  out +=
      uR"(          <Border x:Name="Background" Grid.Row="1" Background="{TemplateBinding Background}" BorderBrush="{TemplateBinding BorderBrush}"
                  BorderThickness="{TemplateBinding BorderThickness}" CornerRadius="{TemplateBinding CornerRadius}"/>
          <ContentPresenter x:Name="ContentPresenter" Grid.Row="1" Padding="{TemplateBinding Padding}" Foreground="{TemplateBinding Foreground}"
                            HorizontalContentAlignment="Left" VerticalContentAlignment="Center"/>
          <TextBlock x:Name="PlaceholderTextBlock" Grid.Row="1" Text="{TemplateBinding PlaceholderText}" Padding="{TemplateBinding Padding}"
                     Foreground="{ThemeResource TextControlPlaceholderForeground}" VerticalAlignment="Center"/>
          <TextBox x:Name="EditableText" Grid.Row="1" Padding="{ThemeResource ComboBoxEditableTextPadding}" Visibility="Collapsed"
                   BorderThickness="0" Background="Transparent"/>
          <TextBlock x:Name="DropDownGlyph" Grid.Row="1" Text="&#x2304;" FontSize="12" HorizontalAlignment="Right" VerticalAlignment="Center"
                     Margin="0,0,14,0" IsHitTestVisible="False" Foreground="{TemplateBinding Foreground}"/>
          <Popup x:Name="Popup" ShouldConstrainToRootBounds="True">
            <Border x:Name="PopupBorder" Background="{ThemeResource ComboBoxDropDownBackground}"
                    BorderBrush="{ThemeResource ComboBoxDropDownBorderBrush}"
                    BorderThickness="{ThemeResource ComboBoxDropdownBorderThickness}" CornerRadius="8">
              <ScrollViewer x:Name="ScrollViewer">
                <ItemsPresenter Margin="{ThemeResource ComboBoxDropdownContentMargin}"/>
              </ScrollViewer>
            </Border>
          </Popup>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="ComboBox" BasedOn="{StaticResource DefaultComboBoxStyle}"/>
<Style x:Key="DefaultComboBoxItemStyle" TargetType="ComboBoxItem">
  <Setter Property="Foreground" Value="{ThemeResource TextControlForeground}"/>
  <Setter Property="Background" Value="Transparent"/>
  <Setter Property="Padding" Value="11,5,11,7"/>
  <Setter Property="HorizontalContentAlignment" Value="Left"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ComboBoxItem">
        <ContentPresenter x:Name="ContentPresenter" Background="{TemplateBinding Background}" Foreground="{TemplateBinding Foreground}"
            Padding="{TemplateBinding Padding}" Content="{TemplateBinding Content}" CornerRadius="4" Margin="4,1,4,1"
            HorizontalContentAlignment="{TemplateBinding HorizontalContentAlignment}" VerticalContentAlignment="Center"/>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="ComboBoxItem" BasedOn="{StaticResource DefaultComboBoxItemStyle}"/>
<Thickness x:Key="TextControlBorderThemeThickness">1</Thickness>
<x:String x:Key="ControlFasterAnimationDuration">0:0:0.083</x:String>
)";
  // The box is centred with its four corners at 8; the content area rounds only its upper two,
  // since the command row lies below it.
  out += contentDialogStyleMarkup(u"DefaultContentDialogStyle", u"Center", u"Center", u"8", u"8,8,0,0");
  // The tooltip is a single presenter that takes its values through bindings, so a property set on
  // one tooltip changes that one without a new template.
  out +=
      uR"(<Style TargetType="ContentDialog" BasedOn="{StaticResource DefaultContentDialogStyle}"/>
<Style x:Key="DefaultToolTipStyle" TargetType="ToolTip">
  <Setter Property="Foreground" Value="{ThemeResource ToolTipForeground}"/>
  <Setter Property="Background" Value="{ThemeResource ToolTipBackground}"/>
  <Setter Property="BorderBrush" Value="{ThemeResource ToolTipBorderBrush}"/>
  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="Padding" Value="9,6,9,8"/>
  <Setter Property="CornerRadius" Value="4"/>
  <Setter Property="FontSize" Value="12"/>
  <Setter Property="MaxWidth" Value="320"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ToolTip">
        <ContentPresenter x:Name="LayoutRoot" Background="{TemplateBinding Background}" BorderBrush="{TemplateBinding BorderBrush}"
                          BorderThickness="{TemplateBinding BorderThickness}" CornerRadius="{TemplateBinding CornerRadius}"
                          Padding="{TemplateBinding Padding}" Foreground="{TemplateBinding Foreground}"
                          FontSize="{TemplateBinding FontSize}" Content="{TemplateBinding Content}"/>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="ToolTip" BasedOn="{StaticResource DefaultToolTipStyle}"/>
<x:Double x:Key="ContentDialogMinWidth">320</x:Double>
<x:Double x:Key="ContentDialogMaxWidth">548</x:Double>
<x:Double x:Key="ContentDialogMinHeight">184</x:Double>
</ResourceDictionary>
)";
  return out;
}

}  // namespace

// Built on the first call and then shared. The empty list means the type adds no dependency
// properties to those of ResourceDictionary.
const TypeInfo& XamlControlsResources::staticType() noexcept {
  static const TypeInfo t(u"XamlControlsResources", &ResourceDictionary::staticType(),
                          &makeObject<XamlControlsResources>, {});
  return t;
}

// Builds the text on the first call and keeps it for the rest of the process, so the returned view
// stays valid. The constructor does not go through here, so loading the resources does not leave
// this copy behind.
std::u16string_view XamlControlsResources::markup() noexcept {
  static const std::u16string text = buildMarkup();
  return text;
}

namespace {
// One counter per thread, so a load on one thread does not make `loading` true on another. It
// counts rather than flags: if one of these dictionaries is built while another is loading, the
// end of the inner one takes 2 back to 1, and the outer one still counts as loading.
thread_local int loadingDepth = 0;
}  // namespace

bool XamlControlsResources::loading() noexcept { return loadingDepth > 0; }

XamlControlsResources::XamlControlsResources() {
  // Lives until the end of the constructor, so `loading` stays true through the copying and the
  // menu resources as well as the parsing. If a step throws, the destructor still takes the count
  // back.
  struct Loading {
    Loading() noexcept { ++loadingDepth; }
    ~Loading() { --loadingDepth; }
    // A copy would count down without having counted up.
    Loading(const Loading&) = delete;
    Loading& operator=(const Loading&) = delete;
  } loading;
  // Built for this load alone: kept, the text would hold a few hundred kilobytes for nothing once
  // its objects exist.
  auto loaded = XamlReader::load<ResourceDictionary>(buildMarkup());
  // The top-level entries go in first, so they win over merged ones of the same name: the last
  // loop inserts a merged key only when the lookup finds nothing. The theme and merged
  // dictionaries are separate lists and are handed over by the two assignments that follow.
  for (const auto& key : loaded->keys()) insert(key, *loaded->lookup(key));
  themeDictionaries() = loaded->themeDictionaries();
  mergedDictionaries() = loaded->mergedDictionaries();
  // The styles of the merged parts are default styles as well, and those are read from the
  // dictionary's own keys; their theme brushes stay in the merged dictionaries.
  for (const auto& merged : mergedDictionaries())
    for (const auto& key : merged->keys())
      if (!lookup(key)) insert(key, *merged->lookup(key));
  // Runs once the markup's entries are in place, so the dictionary it is given already holds the
  // styles and brushes above.
  addMenuResources(*this);
}

}  // namespace murmurquill::platform::winui
