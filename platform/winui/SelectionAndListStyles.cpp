// The platform's default looks of the selection controls (CheckBox, RadioButton, ToggleSwitch),
// the progress bar and the list (ListView, ListViewItem): one dictionary, merged into the
// platform's control resources, with its brushes per theme.

#include <string>

#include "platform/winui/XamlControlsResources.h"

namespace murmurquill::platform::winui {

namespace {

// One brush as markup text: its resource key and a colour for each of three themes. A colour goes
// straight into a Color attribute, so it may be a literal or a resource reference. Rows are filled
// by position, so the order of the fields is the order of the columns in the table.
struct SelectionThemedBrush {
  const char16_t* key;
  const char16_t* light;
  const char16_t* dark;
  const char16_t* contrast;
};

// The high contrast column refers to system colours instead of fixing its own, so in that theme
// the controls take the colours the user has chosen for Windows.
constexpr const char16_t* kSelWindowText = u"{ThemeResource SystemColorWindowTextColor}";
constexpr const char16_t* kSelWindow = u"{ThemeResource SystemColorWindowColor}";
constexpr const char16_t* kSelHighlight = u"{ThemeResource SystemColorHighlightColor}";
constexpr const char16_t* kSelHighlightText = u"{ThemeResource SystemColorHighlightTextColor}";
constexpr const char16_t* kSelGrayText = u"{ThemeResource SystemColorGrayTextColor}";

// Every row is written into all three theme dictionaries, so a key cannot exist in one theme and
// be missing in another. The keys must match the ThemeResource names used in the styles further
// down. The five ListViewItemBackground keys are not spelled out there but put together from a
// state name, so renaming one means changing that loop too. Literals are alpha first: #0A000000 is
// black at 10 of 255, a tint of about 4 percent over whatever lies behind the row.
const SelectionThemedBrush selectionBrushes[] = {
    {u"ListViewItemForeground", u"#FF1A1A1A", u"#FFFFFFFF", kSelWindowText},
    {u"ListViewItemForegroundSelected", u"#FF1A1A1A", u"#FFFFFFFF", kSelHighlightText},
    {u"ListViewItemBackgroundPointerOver", u"#0A000000", u"#0FFFFFFF", kSelHighlight},
    {u"ListViewItemBackgroundPressed", u"#06000000", u"#0AFFFFFF", kSelHighlight},
    {u"ListViewItemBackgroundSelected", u"#0F000000", u"#15FFFFFF", kSelHighlight},
    {u"ListViewItemBackgroundSelectedPointerOver", u"#14000000", u"#1AFFFFFF", kSelHighlight},
    {u"ListViewItemBackgroundSelectedPressed", u"#0F000000", u"#15FFFFFF", kSelHighlight},
    {u"SelectionControlForeground", u"#FF1A1A1A", u"#FFFFFFFF", kSelWindowText},
    {u"SelectionControlForegroundDisabled", u"#FFA3A3A3", u"#FF7A7A7A", kSelGrayText},
    {u"SelectionControlStrokeOff", u"#FF8A8A8A", u"#FF9E9E9E", kSelWindowText},
    {u"SelectionControlFillOff", u"#FFFFFFFF", u"#FF1F1F1F", kSelWindow},
    {u"SelectionControlFillOn", u"#FF1F5FAF", u"#FF63B4F0", kSelHighlight},
    {u"SelectionControlGlyph", u"#FFFFFFFF", u"#FF101010", kSelHighlightText},
    {u"ToggleSwitchKnobFillOff", u"#FF5E5E5E", u"#FFCDCDCD", kSelWindowText},
    {u"ProgressBarForeground", u"#FF1F5FAF", u"#FF63B4F0", kSelHighlight},
    {u"ProgressBarBackground", u"#FFD4D4D4", u"#FF5A5A5A", kSelWindowText},
};

// Writes one theme's dictionary by walking the table and taking the colour that the pointer to
// member selects, so a single function serves the three themes. Key and colour are pasted in
// without escaping, so table entries must not contain quotes, ampersands or angle brackets.
std::u16string selectionThemeDictionary(const char16_t* name, const char16_t* SelectionThemedBrush::*column) {
  std::u16string out = u"<ResourceDictionary x:Key=\"";
  out += name;
  out += u"\">\n";
  for (const auto& b : selectionBrushes) {
    out += u"<SolidColorBrush x:Key=\"";
    out += b.key;
    out += u"\" Color=\"";
    // For the row ProgressBarBackground and the light column this gives Color="#FFD4D4D4"; for the
    // contrast column it gives a ThemeResource reference in the same place.
    out += b.*column;
    out += u"\"/>\n";
  }
  out += u"</ResourceDictionary>\n";
  return out;
}

// The states of a two-state control: pointer and press (CommonStates) and the check (CheckStates).
constexpr const char16_t* kTwoStateGroups =
    uR"(
          <VisualStateManager.VisualStateGroups>
            <VisualStateGroup x:Name="CommonStates">
              <VisualState x:Name="Normal"/>
              <VisualState x:Name="PointerOver"/>
              <VisualState x:Name="Pressed"/>
              <VisualState x:Name="Disabled">
                <VisualState.Setters>
                  <Setter Target="ContentPresenter.Foreground" Value="{ThemeResource SelectionControlForegroundDisabled}"/>
                </VisualState.Setters>
              </VisualState>
            </VisualStateGroup>
            <VisualStateGroup x:Name="CheckStates">
              <VisualState x:Name="Unchecked"/>
              <VisualState x:Name="Checked">
                <VisualState.Setters>
                  <Setter Target="Box.Fill" Value="{ThemeResource SelectionControlFillOn}"/>
                  <Setter Target="Box.Stroke" Value="{ThemeResource SelectionControlFillOn}"/>
                  <Setter Target="Glyph.Visibility" Value="Visible"/>
                </VisualState.Setters>
              </VisualState>
            </VisualStateGroup>
          </VisualStateManager.VisualStateGroups>
)";

// Builds the keyed style and the implicit style of one two-state control; CheckBox and RadioButton
// differ only in the markup passed in. The shared states set Box.Fill, Box.Stroke and
// Glyph.Visibility, so the first fragment must name a shape Box and the second must name an
// element Glyph. The Unchecked state sets nothing, so the glyph has to start collapsed and the box
// has to start in its off colours.
std::u16string twoStateControlStyle(const char16_t* type, const char16_t* box, const char16_t* glyph) {
  std::u16string out = u"<Style x:Key=\"Default";
  // The type name builds the key as well as the target: CheckBox becomes DefaultCheckBoxStyle, the
  // name the implicit style at the end refers to.
  out += type;
  out += u"Style\" TargetType=\"";
  out += type;
  out +=
      uR"(">
  <Setter Property="Foreground" Value="{ThemeResource SelectionControlForeground}"/>
  <Setter Property="Background" Value="Transparent"/>
  <Setter Property="Padding" Value="8,0,0,0"/>
  <Setter Property="MinHeight" Value="32"/>
  <Setter Property="HorizontalAlignment" Value="Left"/>
  <Setter Property="VerticalAlignment" Value="Center"/>
  <Setter Property="FontSize" Value="14"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType=")";
  out += type;
  out +=
      uR"(">
        <Grid x:Name="RootGrid" Background="{TemplateBinding Background}">)";
  // The groups go directly inside the template's root grid, because the visual state manager looks
  // for them on the root of the template.
  out += kTwoStateGroups;
  out +=
      uR"(          <Grid.ColumnDefinitions>
            <ColumnDefinition Width="20"/>
            <ColumnDefinition Width="*"/>
          </Grid.ColumnDefinitions>
)";
  // The box is written before the glyph because a Grid draws later children over earlier ones; the
  // other way round the filled box would cover the mark. Neither names a column, so both land in
  // the first one, 20 wide, and the content takes the second.
  out += box;
  out += glyph;
  out +=
      uR"(
          <ContentPresenter x:Name="ContentPresenter" Grid.Column="1" Content="{TemplateBinding Content}"
              Padding="{TemplateBinding Padding}" Foreground="{TemplateBinding Foreground}" VerticalAlignment="Center"/>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType=")";
  out += type;
  // The implicit style has no key, so it reaches every control of this type that sets no style of
  // its own. StaticResource finds only what has been declared before it, so the keyed style must
  // come first in the text.
  out += u"\" BasedOn=\"{StaticResource Default";
  out += type;
  out += u"Style}\"/>\n";
  return out;
}

// Puts the whole dictionary together as one text: theme brushes first, then for each control a
// keyed style followed by an implicit one based on it. The pieces are only joined here, so a tag
// opened in one literal may be closed in a later one, and an edit has to keep the joined text well
// formed.
std::u16string buildSelectionAndListMarkup() {
  std::u16string out =
      uR"(<ResourceDictionary
    xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
    xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml">
<ResourceDictionary.ThemeDictionaries>
)";
  out += selectionThemeDictionary(u"Light", &SelectionThemedBrush::light);
  // The dark colours go under the key Default, which WinUI falls back to when a theme has no
  // dictionary of its own. There is none named Dark here, so the dark theme ends up with these.
  out += selectionThemeDictionary(u"Default", &SelectionThemedBrush::dark);
  out += selectionThemeDictionary(u"HighContrast", &SelectionThemedBrush::contrast);
  out += u"</ResourceDictionary.ThemeDictionaries>\n";
  // The tick is drawn in the coordinates of a 20 by 20 box and its path has the same width and
  // height, so it lies over the box without being moved. It has a stroke and no fill, since its
  // three points form an open line.
  out += twoStateControlStyle(
      u"CheckBox",
      uR"(          <Rectangle x:Name="Box" Width="20" Height="20" RadiusX="4" RadiusY="4" StrokeThickness="1"
              Stroke="{ThemeResource SelectionControlStrokeOff}" Fill="{ThemeResource SelectionControlFillOff}"
              VerticalAlignment="Center"/>
)",
      uR"(          <Path x:Name="Glyph" Data="M5,10 L8.5,13.5 L15,6.5" Stroke="{ThemeResource SelectionControlGlyph}"
              StrokeThickness="2" Width="20" Height="20" VerticalAlignment="Center" Visibility="Collapsed"/>)");
  // Here the mark is a filled dot of 8 centred in a circle of 20, which leaves a ring of 6 around
  // it when checked.
  out += twoStateControlStyle(
      u"RadioButton",
      uR"(          <Ellipse x:Name="Box" Width="20" Height="20" StrokeThickness="1"
              Stroke="{ThemeResource SelectionControlStrokeOff}" Fill="{ThemeResource SelectionControlFillOff}"
              VerticalAlignment="Center"/>
)",
      uR"(          <Ellipse x:Name="Glyph" Width="8" Height="8" Fill="{ThemeResource SelectionControlGlyph}"
              HorizontalAlignment="Center" VerticalAlignment="Center" Visibility="Collapsed"/>)");
  // The switch has two knobs and swaps their visibility: in a track 40 wide, the off knob covers 4
  // to 16 and the on knob 24 to 36. Both texts share one cell in the same way. Off sets nothing,
  // so the template's own values are the off look. In the progress bar the widths 0* and 1* are
  // only a start: ProgressBar::showValue rewrites them, and it finds the grid by the name
  // ProgressBarRoot and needs both columns. The literal ends inside the list item's CommonStates
  // group, which the loop below continues.
  out +=
      uR"(<Style x:Key="DefaultToggleSwitchStyle" TargetType="ToggleSwitch">
  <Setter Property="Foreground" Value="{ThemeResource SelectionControlForeground}"/>
  <Setter Property="Background" Value="Transparent"/>
  <Setter Property="MinHeight" Value="32"/>
  <Setter Property="HorizontalAlignment" Value="Left"/>
  <Setter Property="VerticalAlignment" Value="Center"/>
  <Setter Property="FontSize" Value="14"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ToggleSwitch">
        <Grid x:Name="RootGrid" Background="{TemplateBinding Background}" ColumnSpacing="12">
          <VisualStateManager.VisualStateGroups>
            <VisualStateGroup x:Name="CommonStates">
              <VisualState x:Name="Normal"/>
              <VisualState x:Name="Disabled">
                <VisualState.Setters>
                  <Setter Target="OnContentPresenter.Foreground" Value="{ThemeResource SelectionControlForegroundDisabled}"/>
                  <Setter Target="OffContentPresenter.Foreground" Value="{ThemeResource SelectionControlForegroundDisabled}"/>
                </VisualState.Setters>
              </VisualState>
            </VisualStateGroup>
            <VisualStateGroup x:Name="ToggleStates">
              <VisualState x:Name="Off"/>
              <VisualState x:Name="On">
                <VisualState.Setters>
                  <Setter Target="OuterBorder.Background" Value="{ThemeResource SelectionControlFillOn}"/>
                  <Setter Target="OuterBorder.BorderBrush" Value="{ThemeResource SelectionControlFillOn}"/>
                  <Setter Target="SwitchKnobOff.Visibility" Value="Collapsed"/>
                  <Setter Target="SwitchKnobOn.Visibility" Value="Visible"/>
                  <Setter Target="OffContentPresenter.Visibility" Value="Collapsed"/>
                  <Setter Target="OnContentPresenter.Visibility" Value="Visible"/>
                </VisualState.Setters>
              </VisualState>
            </VisualStateGroup>
          </VisualStateManager.VisualStateGroups>
          <Grid.ColumnDefinitions>
            <ColumnDefinition Width="40"/>
            <ColumnDefinition Width="Auto"/>
          </Grid.ColumnDefinitions>
          <Grid.RowDefinitions>
            <RowDefinition Height="Auto"/>
            <RowDefinition Height="*"/>
          </Grid.RowDefinitions>
          <ContentPresenter x:Name="HeaderContentPresenter" Grid.ColumnSpan="2" Content="{TemplateBinding Header}"
                            Foreground="{TemplateBinding Foreground}" Margin="0,0,0,8" Visibility="Collapsed"
                            IsHitTestVisible="False"/>
          <Border x:Name="OuterBorder" Grid.Row="1" Width="40" Height="20" CornerRadius="10" BorderThickness="1"
                  BorderBrush="{ThemeResource SelectionControlStrokeOff}" Background="{ThemeResource SelectionControlFillOff}"
                  VerticalAlignment="Center"/>
          <Ellipse x:Name="SwitchKnobOff" Grid.Row="1" Width="12" Height="12" Margin="4,0,0,0" HorizontalAlignment="Left"
                   VerticalAlignment="Center" Fill="{ThemeResource ToggleSwitchKnobFillOff}"/>
          <Ellipse x:Name="SwitchKnobOn" Grid.Row="1" Width="12" Height="12" Margin="0,0,4,0" HorizontalAlignment="Right"
                   VerticalAlignment="Center" Fill="{ThemeResource SelectionControlGlyph}" Visibility="Collapsed"/>
          <ContentPresenter x:Name="OffContentPresenter" Grid.Column="1" Grid.Row="1" Content="{TemplateBinding OffContent}"
                            Foreground="{TemplateBinding Foreground}" VerticalAlignment="Center"/>
          <ContentPresenter x:Name="OnContentPresenter" Grid.Column="1" Grid.Row="1" Content="{TemplateBinding OnContent}"
                            Foreground="{TemplateBinding Foreground}" VerticalAlignment="Center" Visibility="Collapsed"/>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="ToggleSwitch" BasedOn="{StaticResource DefaultToggleSwitchStyle}"/>
<Style x:Key="DefaultProgressBarStyle" TargetType="ProgressBar">
  <Setter Property="Foreground" Value="{ThemeResource ProgressBarForeground}"/>
  <Setter Property="Background" Value="{ThemeResource ProgressBarBackground}"/>
  <Setter Property="Height" Value="4"/>
  <Setter Property="MinHeight" Value="4"/>
  <Setter Property="CornerRadius" Value="2"/>
  <Setter Property="IsTabStop" Value="False"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ProgressBar">
        <Grid x:Name="ProgressBarRoot">
          <Grid.ColumnDefinitions>
            <ColumnDefinition Width="0*"/>
            <ColumnDefinition Width="1*"/>
          </Grid.ColumnDefinitions>
          <Border x:Name="Track" Grid.ColumnSpan="2" Background="{TemplateBinding Background}"
                  CornerRadius="{TemplateBinding CornerRadius}"/>
          <Border x:Name="DeterminateProgressBarIndicator" Background="{TemplateBinding Foreground}"
                  CornerRadius="{TemplateBinding CornerRadius}"/>
        </Grid>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="ProgressBar" BasedOn="{StaticResource DefaultProgressBarStyle}"/>
<Style x:Key="DefaultListViewStyle" TargetType="ListView">
  <Setter Property="IsTabStop" Value="False"/>
  <Setter Property="Background" Value="Transparent"/>
  <Setter Property="HorizontalAlignment" Value="Stretch"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ListView">
        <Border x:Name="Border" Background="{TemplateBinding Background}" BorderBrush="{TemplateBinding BorderBrush}"
                BorderThickness="{TemplateBinding BorderThickness}" CornerRadius="{TemplateBinding CornerRadius}">
          <ScrollViewer x:Name="ScrollViewer" Padding="{TemplateBinding Padding}" IsTabStop="False">
            <ItemsPresenter x:Name="ItemsPresenter"/>
          </ScrollViewer>
        </Border>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="ListView" BasedOn="{StaticResource DefaultListViewStyle}"/>
<Style x:Key="DefaultListViewItemStyle" TargetType="ListViewItem">
  <Setter Property="Foreground" Value="{ThemeResource ListViewItemForeground}"/>
  <Setter Property="Background" Value="Transparent"/>
  <Setter Property="Padding" Value="12,0,12,0"/>
  <Setter Property="MinHeight" Value="40"/>
  <Setter Property="CornerRadius" Value="4"/>
  <Setter Property="HorizontalContentAlignment" Value="Left"/>
  <Setter Property="VerticalContentAlignment" Value="Center"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="ListViewItem">
        <ContentPresenter x:Name="ContentPresenter" Background="{TemplateBinding Background}"
            Foreground="{TemplateBinding Foreground}" CornerRadius="{TemplateBinding CornerRadius}"
            Padding="{TemplateBinding Padding}" Content="{TemplateBinding Content}"
            ContentTemplate="{TemplateBinding ContentTemplate}"
            HorizontalContentAlignment="{TemplateBinding HorizontalContentAlignment}"
            VerticalContentAlignment="{TemplateBinding VerticalContentAlignment}">
          <VisualStateManager.VisualStateGroups>
            <VisualStateGroup x:Name="CommonStates">
              <VisualState x:Name="Normal"/>
)";
  // Normal is already written and sets nothing, so a row at rest keeps its bound background and
  // foreground. The remaining five states differ only in their resource names and are generated.
  // The element type is a string view so that the comparisons below compare text and not pointers.
  for (std::u16string_view state :
       {u"PointerOver", u"Pressed", u"Selected", u"PointerOverSelected", u"PressedSelected"}) {
    // The states name the pointer first and the brushes name the selection first, so the two
    // combined states need translating: PointerOverSelected uses
    // ListViewItemBackgroundSelectedPointerOver, and PressedSelected uses
    // ListViewItemBackgroundSelectedPressed. The other three names serve as they are.
    std::u16string key = state == u"PointerOverSelected" ? u"SelectedPointerOver"
                         : state == u"PressedSelected"   ? u"SelectedPressed"
                                                         : std::u16string(state);
    out += u"              <VisualState x:Name=\"";
    out += state;
    out += u"\">\n                <VisualState.Setters>\n";
    out +=
        u"                  <Setter Target=\"ContentPresenter.Background\" Value=\"{ThemeResource ListViewItemBackground";
    out += key;
    out += u"}\"/>\n";
    // True for Selected, PointerOverSelected and PressedSelected, which also switch the text
    // colour. That matters most in high contrast, where a selected row is filled with the
    // highlight colour and needs the text colour that belongs to it. PointerOver and Pressed leave
    // the foreground as bound.
    if (state.ends_with(u"Selected"))
      out +=
          u"                  <Setter Target=\"ContentPresenter.Foreground\" "
          u"Value=\"{ThemeResource ListViewItemForegroundSelected}\"/>\n";
    out += u"                </VisualState.Setters>\n              </VisualState>\n";
  }
  // Closes what the literal before the loop left open, from the state group out to the dictionary
  // itself, with the implicit ListViewItem style written just before the end.
  out +=
      uR"(            </VisualStateGroup>
          </VisualStateManager.VisualStateGroups>
        </ContentPresenter>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="ListViewItem" BasedOn="{StaticResource DefaultListViewItemStyle}"/>
</ResourceDictionary>
)";
  return out;
}

}  // namespace

// The view points into a string that lives until the program ends, so callers may keep it. The
// text is built on the first call, and the language makes that safe when several threads call at
// once. Since the function is noexcept, running out of memory while building ends the program
// instead of reaching the caller.
std::u16string_view selectionAndListResourcesMarkup() noexcept {
  static const std::u16string text = buildSelectionAndListMarkup();
  return text;
}

}  // namespace murmurquill::platform::winui
