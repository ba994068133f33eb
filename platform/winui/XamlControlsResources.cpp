#include "platform/winui/XamlControlsResources.h"

#include <string>

#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::winui {

namespace {

// One brush set per theme for a key prefix ("Button", "AccentButton"), with the state suffixes
// the templates read.
struct StateColors {
  const char16_t* normal;
  const char16_t* pointerOver;
  const char16_t* pressed;
  const char16_t* disabled;
};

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

std::u16string themeBlock(std::u16string_view key, const StateColors& bg, const StateColors& fg, const StateColors& border,
                          const StateColors& accentBg, const StateColors& accentFg, const StateColors& accentBorder,
                          std::u16string_view textControl) {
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

std::u16string buttonTemplate(std::u16string_view prefix) {
  std::u16string out = uR"(<ControlTemplate TargetType="Button">
  <ContentPresenter x:Name="ContentPresenter" Background="{TemplateBinding Background}" Foreground="{TemplateBinding Foreground}"
      BorderBrush="{TemplateBinding BorderBrush}" BorderThickness="{TemplateBinding BorderThickness}"
      CornerRadius="{TemplateBinding CornerRadius}" Padding="{TemplateBinding Padding}"
      BackgroundSizing="{TemplateBinding BackgroundSizing}" Content="{TemplateBinding Content}"
      ContentTemplate="{TemplateBinding ContentTemplate}"
      HorizontalContentAlignment="{TemplateBinding HorizontalContentAlignment}"
      VerticalContentAlignment="{TemplateBinding VerticalContentAlignment}" AutomationProperties.AccessibilityView="Raw">
    <VisualStateManager.VisualStateGroups>
      <VisualStateGroup x:Name="CommonStates">
        <VisualState x:Name="Normal"/>
)";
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
  out += uR"(      </VisualStateGroup>
    </VisualStateManager.VisualStateGroups>
  </ContentPresenter>
</ControlTemplate>
)";
  return out;
}

std::u16string buttonStyle(std::u16string_view key, std::u16string_view prefix, std::u16string_view basedOn) {
  std::u16string out = u"<Style x:Key=\"";
  out += key;
  out += u"\" TargetType=\"Button\"";
  if (!basedOn.empty()) {
    out += u" BasedOn=\"{StaticResource ";
    out += basedOn;
    out += u"}\"";
  }
  out += u">\n";
  for (std::u16string_view part : {u"Background", u"Foreground", u"BorderBrush"}) {
    out += u"  <Setter Property=\"";
    out += part;
    out += u"\" Value=\"{ThemeResource ";
    out += prefix;
    out += part;
    out += u"}\"/>\n";
  }
  if (basedOn.empty()) {
    out += uR"(  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="Padding" Value="11,5,11,6"/>
  <Setter Property="HorizontalAlignment" Value="Left"/>
  <Setter Property="VerticalAlignment" Value="Center"/>
  <Setter Property="CornerRadius" Value="4"/>
  <Setter Property="FontSize" Value="14"/>
)";
  }
  out += u"  <Setter Property=\"Template\">\n    <Setter.Value>\n";
  out += buttonTemplate(prefix);
  out += u"    </Setter.Value>\n  </Setter>\n</Style>\n";
  return out;
}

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
  for (std::u16string_view state : {u"", u"PointerOver", u"Focused", u"Disabled"}) {
    brush(std::u16string(u"TextControlBackground") + std::u16string(state), background);
    brush(std::u16string(u"TextControlForeground") + std::u16string(state), foreground);
    brush(std::u16string(u"TextControlPlaceholderForeground") + std::u16string(state), placeholder);
    brush(std::u16string(u"TextControlBorderBrush") + std::u16string(state), state == u"Focused" ? focus : border);
  }
  brush(u"TextControlSelectionHighlightColor", selection);
  return out;
}

std::u16string buildMarkup() {
  std::u16string out = uR"(<ResourceDictionary
    xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
    xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml">
<ResourceDictionary.ThemeDictionaries>
)";
  out += themeBlock(u"Light",
                    {u"#FFFBFBFB", u"#FFF5F5F5", u"#FFEFEFEF", u"#FFF7F7F7"},
                    {u"#FF1A1A1A", u"#FF1A1A1A", u"#FF5E5E5E", u"#FFA3A3A3"},
                    {u"#FFDDDDDD", u"#FFDDDDDD", u"#FFE6E6E6", u"#FFE9E9E9"},
                    {u"#FF1F5FAF", u"#FF2A6CBD", u"#FF3B78C4", u"#FFC5C5C5"},
                    {u"#FFFFFFFF", u"#FFFFFFFF", u"#FFE2ECF7", u"#FFFFFFFF"},
                    {u"#FF1A4F92", u"#FF1A4F92", u"#FF1A4F92", u"#00000000"},
                    textControlBrushes(u"#FFFFFFFF", u"#FF1A1A1A", u"#FF707070", u"#FFD0D0D0", u"#FF1F5FAF", u"#FF1F5FAF"));
  out += themeBlock(u"Default",
                    {u"#FF2B2B2B", u"#FF323232", u"#FF262626", u"#FF2A2A2A"},
                    {u"#FFFFFFFF", u"#FFFFFFFF", u"#FFCDCDCD", u"#FF7A7A7A"},
                    {u"#FF3C3C3C", u"#FF3C3C3C", u"#FF333333", u"#FF333333"},
                    {u"#FF63B4F0", u"#FF5AA8E2", u"#FF4F9AD2", u"#FF434343"},
                    {u"#FF101010", u"#FF101010", u"#FF2A2A2A", u"#FF9C9C9C"},
                    {u"#FF7CC2F5", u"#FF7CC2F5", u"#FF7CC2F5", u"#00000000"},
                    textControlBrushes(u"#FF1F1F1F", u"#FFFFFFFF", u"#FF9A9A9A", u"#FF444444", u"#FF63B4F0", u"#FF63B4F0"));
  const StateColors face{u"{ThemeResource SystemColorButtonFaceColor}", u"{ThemeResource SystemColorHighlightColor}",
                         u"{ThemeResource SystemColorHighlightColor}", u"{ThemeResource SystemColorButtonFaceColor}"};
  const StateColors text{u"{ThemeResource SystemColorButtonTextColor}", u"{ThemeResource SystemColorHighlightTextColor}",
                         u"{ThemeResource SystemColorHighlightTextColor}", u"{ThemeResource SystemColorGrayTextColor}"};
  out += themeBlock(u"HighContrast", face, text, text, face, text, text,
                    textControlBrushes(u"{ThemeResource SystemColorWindowColor}", u"{ThemeResource SystemColorWindowTextColor}",
                                       u"{ThemeResource SystemColorGrayTextColor}", u"{ThemeResource SystemColorWindowTextColor}",
                                       u"{ThemeResource SystemColorHighlightColor}", u"{ThemeResource SystemColorHighlightColor}"));
  out += u"</ResourceDictionary.ThemeDictionaries>\n";
  out += buttonStyle(u"DefaultButtonStyle", u"Button", u"");
  out += buttonStyle(u"AccentButtonStyle", u"AccentButton", u"DefaultButtonStyle");
  out += uR"(<Style TargetType="Button" BasedOn="{StaticResource DefaultButtonStyle}"/>
<Style x:Key="DefaultTextBoxStyle" TargetType="TextBox">
  <Setter Property="Foreground" Value="{ThemeResource TextControlForeground}"/>
  <Setter Property="Background" Value="{ThemeResource TextControlBackground}"/>
  <Setter Property="BorderBrush" Value="{ThemeResource TextControlBorderBrush}"/>
  <Setter Property="SelectionHighlightColor" Value="{ThemeResource TextControlSelectionHighlightColor}"/>
  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="Padding" Value="10,5,6,6"/>
  <Setter Property="CornerRadius" Value="4"/>
</Style>
<Style TargetType="TextBox" BasedOn="{StaticResource DefaultTextBoxStyle}"/>
<Style x:Key="ComboBoxTextBoxStyle" TargetType="TextBox" BasedOn="{StaticResource DefaultTextBoxStyle}"/>
<x:Double x:Key="ContentDialogMinWidth">320</x:Double>
<x:Double x:Key="ContentDialogMaxWidth">548</x:Double>
<x:Double x:Key="ContentDialogMinHeight">184</x:Double>
</ResourceDictionary>
)";
  return out;
}

}  // namespace

const TypeInfo& XamlControlsResources::staticType() noexcept {
  static const TypeInfo t(u"XamlControlsResources", &ResourceDictionary::staticType(), &makeObject<XamlControlsResources>, {});
  return t;
}

std::u16string_view XamlControlsResources::markup() noexcept {
  static const std::u16string text = buildMarkup();
  return text;
}

XamlControlsResources::XamlControlsResources() {
  auto loaded = XamlReader::load<ResourceDictionary>(markup());
  for (const auto& key : loaded->keys()) insert(key, *loaded->lookup(key));
  themeDictionaries() = loaded->themeDictionaries();
  mergedDictionaries() = loaded->mergedDictionaries();
}

}  // namespace murmurquill::platform::winui
