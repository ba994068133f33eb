/*
 * Builds pop-up menus from three parts: XAML text for their default look, items that react to
 * pointer and keys, and a flyout that shows them in a popup. Showing runs from FlyoutBase::showAt
 * through presenterFor, which hands the menu's items to a presenter, and on to a Popup that is
 * created once and reused. A chosen item finds its menu through its presenter, hides it and then
 * raises its click. Hiding, light dismissal and Escape all end in the popup's closed event, where
 * popupClosed returns the focus and closes the sub-menus. The template part and state names in the
 * markup must match the strings used by the item code, since a part that is not found is skipped
 * silently.
 */
#include "platform/winui/Menus.h"

#include <algorithm>
#include <functional>

#include "platform/winui/ContentControls.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/ResourceDictionary.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Style.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/VisualStateManager.h"
#include "platform/winui/XamlReader.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

namespace {
// The names and numbers the Placement property is registered with. Each number has to equal the
// FlyoutPlacementMode enumerator of the same name, or a name in markup would pick another side.
const EnumInfo flyoutPlacementEnum{u"FlyoutPlacementMode",
                                   {{u"Top", 0},
                                    {u"Bottom", 1},
                                    {u"Left", 2},
                                    {u"Right", 3},
                                    {u"Full", 4},
                                    {u"TopEdgeAlignedLeft", 5},
                                    {u"TopEdgeAlignedRight", 6},
                                    {u"BottomEdgeAlignedLeft", 7},
                                    {u"BottomEdgeAlignedRight", 8},
                                    {u"LeftEdgeAlignedTop", 9},
                                    {u"LeftEdgeAlignedBottom", 10},
                                    {u"RightEdgeAlignedTop", 11},
                                    {u"RightEdgeAlignedBottom", 12},
                                    {u"Auto", 13}}};

// A flyout placement split into the two settings a Popup takes separately: the side of the target,
// and the alignment along that side.
struct PopupPlace {
  PopupPlacementMode side;
  PopupEdgeAlignment edge;
};

// Left and top alignment both become start, right and bottom both become end. For example,
// BottomEdgeAlignedRight gives side Bottom with edge end, and LeftEdgeAlignedTop gives side Left
// with edge start.
PopupPlace popupPlaceOf(FlyoutPlacementMode mode) {
  using F = FlyoutPlacementMode;
  using P = PopupPlacementMode;
  using E = PopupEdgeAlignment;
  switch (mode) {
    case F::Top:
      return {P::Top, E::center};
    case F::Left:
      return {P::Left, E::center};
    case F::Right:
      return {P::Right, E::center};
    case F::TopEdgeAlignedLeft:
      return {P::Top, E::start};
    case F::TopEdgeAlignedRight:
      return {P::Top, E::end};
    case F::BottomEdgeAlignedLeft:
      return {P::Bottom, E::start};
    case F::BottomEdgeAlignedRight:
      return {P::Bottom, E::end};
    case F::LeftEdgeAlignedTop:
      return {P::Left, E::start};
    case F::LeftEdgeAlignedBottom:
      return {P::Left, E::end};
    case F::RightEdgeAlignedTop:
      return {P::Right, E::start};
    case F::RightEdgeAlignedBottom:
      return {P::Right, E::end};
    // Bottom, Full and Auto arrive here, as does a number outside the enum: the popup goes below
    // the target, centred.
    default:
      return {P::Bottom, E::center};
  }
}

// Depth-first search that starts with the element itself, so a custom presenter template may nest
// its ItemsPresenter at any depth. The first one found wins; a null element or a tree without one
// gives null.
std::shared_ptr<ItemsPresenter> itemsPresenterIn(const std::shared_ptr<UIElement>& e) {
  if (!e) return nullptr;
  if (auto p = std::dynamic_pointer_cast<ItemsPresenter>(e)) return p;
  for (const auto& c : e->visualChildren())
    if (auto p = itemsPresenterIn(c)) return p;
  return nullptr;
}

// Does nothing when the part is not found, which covers both an item whose template is not applied
// yet and a custom template that leaves the part out. Callers therefore repeat the call in
// onApplyTemplate.
void setPartVisible(const Control& c, std::u16string_view part, bool visible) {
  if (auto e = as<UIElement>(c.getTemplateChild(part)))
    e->setVisibility(visible ? Visibility::Visible : Visibility::Collapsed);
}

// Walks up from an item to the menu its presenter belongs to.
std::shared_ptr<MenuFlyout> menuOf(const MenuFlyoutItemBase& item) {
  // An item that sits in no presenter has no menu; invoke still raises its click then, with
  // nothing to hide.
  auto presenter = item.presenter();
  return presenter ? presenter->menu() : nullptr;
}

// Pairs values with keys by position, so the two lists must keep the same order: values[5] becomes
// the brush MenuFlyoutItemForegroundDisabled. The array reference makes the compiler reject a
// palette that has not exactly 12 entries. Values go into the Color attribute unescaped, which
// lets a palette use a {ThemeResource …} expression as well as a colour literal.
std::u16string menuBrushes(const char16_t* const (&values)[12]) {
  static const char16_t* const keys[] = {u"MenuFlyoutPresenterBackground",
                                         u"MenuFlyoutPresenterBorderBrush",
                                         u"MenuFlyoutItemForeground",
                                         u"MenuFlyoutItemForegroundPointerOver",
                                         u"MenuFlyoutItemForegroundPressed",
                                         u"MenuFlyoutItemForegroundDisabled",
                                         u"MenuFlyoutItemBackgroundPointerOver",
                                         u"MenuFlyoutItemBackgroundPressed",
                                         u"MenuFlyoutSeparatorBackground",
                                         u"MenuFlyoutSubItemChevron",
                                         u"TextFillColorSecondaryBrush",
                                         u"MenuFlyoutItemBackground"};
  std::u16string out;
  for (std::size_t i = 0; i < 12; ++i) {
    out += u"<SolidColorBrush x:Key=\"";
    out += keys[i];
    out += u"\" Color=\"";
    out += values[i];
    out += u"\"/>\n";
  }
  return out;
}

// Writes the template shared by the three clickable item types. Column 0 is for the check mark, 1
// for the icon, 2 takes the remaining width for the text, and 3 holds either the shortcut text or
// the sub-menu chevron. The visual state names are those that updateVisualState passes to
// goToState; Normal has no setters, so entering it leaves the template's own values in force.
std::u16string itemTemplate(std::u16string_view type, bool toggle, bool subItem) {
  std::u16string out = u"<ControlTemplate TargetType=\"";
  out += type;
  out +=
      uR"(">
  <Border x:Name="LayoutRoot" Background="{TemplateBinding Background}" Padding="{TemplateBinding Padding}"
          CornerRadius="4" Margin="4,2,4,2">
    <VisualStateManager.VisualStateGroups>
      <VisualStateGroup x:Name="CommonStates">
        <VisualState x:Name="Normal"/>
        <VisualState x:Name="PointerOver">
          <VisualState.Setters>
            <Setter Target="LayoutRoot.Background" Value="{ThemeResource MenuFlyoutItemBackgroundPointerOver}"/>
            <Setter Target="TextBlock.Foreground" Value="{ThemeResource MenuFlyoutItemForegroundPointerOver}"/>
            <Setter Target="IconContent.Foreground" Value="{ThemeResource MenuFlyoutItemForegroundPointerOver}"/>
          </VisualState.Setters>
        </VisualState>
        <VisualState x:Name="Pressed">
          <VisualState.Setters>
            <Setter Target="LayoutRoot.Background" Value="{ThemeResource MenuFlyoutItemBackgroundPressed}"/>
            <Setter Target="TextBlock.Foreground" Value="{ThemeResource MenuFlyoutItemForegroundPressed}"/>
            <Setter Target="IconContent.Foreground" Value="{ThemeResource MenuFlyoutItemForegroundPressed}"/>
          </VisualState.Setters>
        </VisualState>
        <VisualState x:Name="Disabled">
          <VisualState.Setters>
            <Setter Target="TextBlock.Foreground" Value="{ThemeResource MenuFlyoutItemForegroundDisabled}"/>
            <Setter Target="IconContent.Foreground" Value="{ThemeResource MenuFlyoutItemForegroundDisabled}"/>
          </VisualState.Setters>
        </VisualState>
      </VisualStateGroup>
    </VisualStateManager.VisualStateGroups>
    <Grid>
    <Grid.ColumnDefinitions>
      <ColumnDefinition Width="Auto"/>
      <ColumnDefinition Width="Auto"/>
      <ColumnDefinition Width="*"/>
      <ColumnDefinition Width="Auto"/>
    </Grid.ColumnDefinitions>
)";
  // Without a Grid.Column the glyph lands in column 0. It starts collapsed and takes no room; when
  // shown it adds 28 units, 16 of width and 12 of margin, before the icon and text.
  if (toggle)
    out +=
        uR"(    <TextBlock x:Name="CheckGlyph" Text="&#x2713;" Width="16" Margin="0,0,12,0" VerticalAlignment="Center"
               Visibility="Collapsed"/>
)";
  out +=
      uR"(    <ContentPresenter x:Name="IconContent" Grid.Column="1" Width="16" Height="16" Margin="0,0,12,0"
                      VerticalAlignment="Center" Content="{TemplateBinding Icon}"/>
    <TextBlock x:Name="TextBlock" Grid.Column="2" Text="{TemplateBinding Text}" VerticalAlignment="Center"
               TextTrimming="CharacterEllipsis"/>
)";
  // Both variants use column 3, so an item shows a chevron or a shortcut text but not both.
  if (subItem)
    out +=
        uR"(    <TextBlock x:Name="SubItemChevron" Grid.Column="3" Text="&#x203A;" FontSize="16" Margin="24,0,0,0"
               VerticalAlignment="Center" Foreground="{ThemeResource MenuFlyoutSubItemChevron}"/>
)";
  else
    out +=
        uR"(    <TextBlock x:Name="KeyboardAcceleratorTextBlock" Grid.Column="3" Margin="24,0,0,0" VerticalAlignment="Center"
               HorizontalAlignment="Right" Foreground="{ThemeResource TextFillColorSecondaryBrush}"
               Text="{TemplateBinding KeyboardAcceleratorTextOverride}"/>
)";
  out += u"  </Grid>\n  </Border>\n</ControlTemplate>\n";
  return out;
}

// Writes two styles for a type: a keyed one that other styles can build on, and an implicit one
// based on it that applies to the type by default. For MenuFlyoutItem the key is
// DefaultMenuFlyoutItemStyle. The keyed style comes first because the StaticResource in the second
// one refers back to it.
std::u16string itemStyle(std::u16string_view type, bool toggle, bool subItem) {
  std::u16string out = u"<Style x:Key=\"Default";
  out += type;
  out += u"Style\" TargetType=\"";
  out += type;
  out +=
      uR"(">
  <Setter Property="Foreground" Value="{ThemeResource MenuFlyoutItemForeground}"/>
  <Setter Property="Background" Value="{ThemeResource MenuFlyoutItemBackground}"/>
  <Setter Property="Padding" Value="11,8,11,9"/>
  <Setter Property="FontSize" Value="14"/>
  <Setter Property="HorizontalAlignment" Value="Stretch"/>
  <Setter Property="Template">
    <Setter.Value>
)";
  out += itemTemplate(type, toggle, subItem);
  out += u"    </Setter.Value>\n  </Setter>\n</Style>\n<Style TargetType=\"";
  out += type;
  out += u"\" BasedOn=\"{StaticResource Default";
  out += type;
  out += u"Style}\"/>\n";
  return out;
}

// Assembles one resource dictionary: brushes for each theme first, then the styles that look them
// up through ThemeResource. The dark palette goes under the key Default. Each palette follows the
// key order in menuBrushes.
std::u16string menuMarkup() {
  const char16_t* const light[12] = {u"#FFF9F9F9", u"#0F000000", u"#FF1A1A1A", u"#FF1A1A1A",
                                     u"#FF5E5E5E", u"#FFA3A3A3", u"#0A000000", u"#06000000",
                                     u"#FFE5E5E5", u"#FF5E5E5E", u"#FF5E5E5E", u"#00FFFFFF"};
  const char16_t* const dark[12] = {u"#FF2C2C2C", u"#33000000", u"#FFFFFFFF", u"#FFFFFFFF", u"#FFC5C5C5", u"#FF787878",
                                    u"#0FFFFFFF", u"#0AFFFFFF", u"#FF3D3D3D", u"#FFC5C5C5", u"#FFC5C5C5", u"#00FFFFFF"};
  // High contrast takes its colours from the system's, so it follows the user's chosen scheme.
  // Pointer-over and pressed share the highlight pair, and text and background must change
  // together to stay readable. The last entry has alpha 00, as in the other palettes, so an idle
  // item lets the presenter's background show through.
  const char16_t* const contrast[12] = {
      u"{ThemeResource SystemColorWindowColor}",        u"{ThemeResource SystemColorWindowTextColor}",
      u"{ThemeResource SystemColorWindowTextColor}",    u"{ThemeResource SystemColorHighlightTextColor}",
      u"{ThemeResource SystemColorHighlightTextColor}", u"{ThemeResource SystemColorGrayTextColor}",
      u"{ThemeResource SystemColorHighlightColor}",     u"{ThemeResource SystemColorHighlightColor}",
      u"{ThemeResource SystemColorWindowTextColor}",    u"{ThemeResource SystemColorWindowTextColor}",
      u"{ThemeResource SystemColorWindowTextColor}",    u"#00000000"};
  std::u16string out =
      uR"(<ResourceDictionary
    xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
    xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml">
<ResourceDictionary.ThemeDictionaries>
<ResourceDictionary x:Key="Light">
)";
  out += menuBrushes(light);
  out += u"</ResourceDictionary>\n<ResourceDictionary x:Key=\"Default\">\n";
  out += menuBrushes(dark);
  out += u"</ResourceDictionary>\n<ResourceDictionary x:Key=\"HighContrast\">\n";
  out += menuBrushes(contrast);
  // The presenter's padding becomes the scroll viewer's margin, so the border still reaches the
  // edge. Horizontal scrolling is off, which holds the items to the presenter's width, at most
  // 456, where long texts end in an ellipsis. The ItemsPresenter is what itemsPresenterIn looks
  // for; without it no item would show.
  out +=
      uR"(</ResourceDictionary>
</ResourceDictionary.ThemeDictionaries>
<Style x:Key="DefaultMenuFlyoutPresenterStyle" TargetType="MenuFlyoutPresenter">
  <Setter Property="Background" Value="{ThemeResource MenuFlyoutPresenterBackground}"/>
  <Setter Property="BorderBrush" Value="{ThemeResource MenuFlyoutPresenterBorderBrush}"/>
  <Setter Property="BorderThickness" Value="1"/>
  <Setter Property="Padding" Value="0,2,0,2"/>
  <Setter Property="CornerRadius" Value="8"/>
  <Setter Property="MinWidth" Value="96"/>
  <Setter Property="MaxWidth" Value="456"/>
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="MenuFlyoutPresenter">
        <Border x:Name="LayoutRoot" Background="{TemplateBinding Background}" BorderBrush="{TemplateBinding BorderBrush}"
                BorderThickness="{TemplateBinding BorderThickness}" CornerRadius="{TemplateBinding CornerRadius}">
          <ScrollViewer x:Name="MenuFlyoutPresenterScrollViewer" Margin="{TemplateBinding Padding}"
                        HorizontalScrollMode="Disabled" HorizontalScrollBarVisibility="Disabled">
            <ItemsPresenter/>
          </ScrollViewer>
        </Border>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="MenuFlyoutPresenter" BasedOn="{StaticResource DefaultMenuFlyoutPresenterStyle}"/>
)";
  // The two flags choose the check mark and the chevron. The separator is written out below
  // instead, as it has neither text nor states.
  out += itemStyle(u"MenuFlyoutItem", false, false);
  out += itemStyle(u"ToggleMenuFlyoutItem", true, false);
  out += itemStyle(u"MenuFlyoutSubItem", false, true);
  out +=
      uR"(<Style x:Key="DefaultMenuFlyoutSeparatorStyle" TargetType="MenuFlyoutSeparator">
  <Setter Property="Template">
    <Setter.Value>
      <ControlTemplate TargetType="MenuFlyoutSeparator">
        <Rectangle x:Name="SeparatorRectangle" Height="1" Margin="0,4,0,4" Fill="{ThemeResource MenuFlyoutSeparatorBackground}"/>
      </ControlTemplate>
    </Setter.Value>
  </Setter>
</Style>
<Style TargetType="MenuFlyoutSeparator" BasedOn="{StaticResource DefaultMenuFlyoutSeparatorStyle}"/>
</ResourceDictionary>
)";
  return out;
}
}  // namespace

// Parses the menu markup and merges it entry by entry. Theme dictionaries are merged by theme name
// instead of being replaced, so the brushes other controls have put under the same theme stay.
void addMenuResources(ResourceDictionary& into) {
  auto menus = XamlReader::load<ResourceDictionary>(menuMarkup());
  for (const auto& key : menus->keys()) into.insert(key, *menus->lookup(key));
  for (const auto& [theme, dictionary] : menus->themeDictionaries()) {
    // This has to be a reference: for a theme not present yet the lookup adds an empty slot, and
    // the dictionary made on the next line must be stored in that slot.
    auto& target = into.themeDictionaries()[theme];
    if (!target) target = std::make_shared<ResourceDictionary>();
    for (const auto& key : dictionary->keys()) target->insert(key, *dictionary->lookup(key));
  }
}

// --- properties and types ------------------------------------------------------------------------

MQ_WINUI_PROPERTY(MenuFlyoutItem, Text, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(
    MenuFlyoutItem, Icon,
    dpOptions(ValueKind::Object).withObjectType(&IconElement::staticType()).withChanged(&MenuFlyoutItem::iconChanged))
MQ_WINUI_PROPERTY(MenuFlyoutItem, KeyboardAcceleratorTextOverride, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(ToggleMenuFlyoutItem, IsChecked,
                  dpOptions(ValueKind::Bool, false).withChanged(&ToggleMenuFlyoutItem::isCheckedChanged))
MQ_WINUI_PROPERTY(MenuFlyoutSubItem, Text, dpOptions(ValueKind::String, std::u16string()))
MQ_WINUI_PROPERTY(MenuFlyoutSubItem, Icon,
                  dpOptions(ValueKind::Object)
                      .withObjectType(&IconElement::staticType())
                      .withChanged(&MenuFlyoutSubItem::iconChanged))
MQ_WINUI_PROPERTY(MenuFlyoutPresenter, Shadow, dpOptions(ValueKind::Any))
MQ_WINUI_PROPERTY(FlyoutBase, Placement,
                  dpOptions(ValueKind::Enum, FlyoutPlacementMode::Top).withEnum(&flyoutPlacementEnum))
MQ_WINUI_PROPERTY(MenuFlyout, MenuFlyoutPresenterStyle,
                  dpOptions(ValueKind::Object).withObjectType(&Style::staticType()))

const TypeInfo& MenuFlyoutItemBase::staticType() noexcept {
  // The null factory means that no object can be created from this type by name; it serves as a
  // base. As a function-local static the type is built on first use, after the base type it asks
  // for, so the order in which source files are initialised does not matter. The types below work
  // the same way.
  static const TypeInfo t(u"MenuFlyoutItemBase", &Control::staticType(), nullptr, {});
  return t;
}
const TypeInfo& MenuFlyoutItem::staticType() noexcept {
  static const TypeInfo t(u"MenuFlyoutItem", &MenuFlyoutItemBase::staticType(), &makeObject<MenuFlyoutItem>,
                          {&TextProperty(), &IconProperty(), &KeyboardAcceleratorTextOverrideProperty()});
  return t;
}
const TypeInfo& ToggleMenuFlyoutItem::staticType() noexcept {
  static const TypeInfo t(u"ToggleMenuFlyoutItem", &MenuFlyoutItem::staticType(), &makeObject<ToggleMenuFlyoutItem>,
                          {&IsCheckedProperty()});
  return t;
}
const TypeInfo& MenuFlyoutSeparator::staticType() noexcept {
  static const TypeInfo t(u"MenuFlyoutSeparator", &MenuFlyoutItemBase::staticType(), &makeObject<MenuFlyoutSeparator>,
                          {});
  return t;
}
const TypeInfo& MenuFlyoutSubItem::staticType() noexcept {
  static const TypeInfo t(u"MenuFlyoutSubItem", &MenuFlyoutItemBase::staticType(), &makeObject<MenuFlyoutSubItem>,
                          {&TextProperty(), &IconProperty()});
  return t;
}
const TypeInfo& MenuFlyoutPresenter::staticType() noexcept {
  static const TypeInfo t(u"MenuFlyoutPresenter", &Control::staticType(), &makeObject<MenuFlyoutPresenter>,
                          {&ShadowProperty()});
  return t;
}
const TypeInfo& FlyoutBase::staticType() noexcept {
  // Also without a factory: a flyout needs a derived type that supplies the content through
  // presenterFor.
  static const TypeInfo t(u"FlyoutBase", &DependencyObject::staticType(), nullptr, {&PlacementProperty()});
  return t;
}
const TypeInfo& MenuFlyout::staticType() noexcept {
  static const TypeInfo t(u"MenuFlyout", &FlyoutBase::staticType(), &makeObject<MenuFlyout>,
                          {&MenuFlyoutPresenterStyleProperty()});
  return t;
}

// --- items ------------------------------------------------------------------------------------

MenuFlyoutItemBase::MenuFlyoutItemBase() = default;
MenuFlyoutItem::MenuFlyoutItem() = default;
ToggleMenuFlyoutItem::ToggleMenuFlyoutItem() = default;
// A separator is no stop for the Tab key.
MenuFlyoutSeparator::MenuFlyoutSeparator() { setValue(IsTabStopProperty(), false); }
MenuFlyoutSubItem::MenuFlyoutSubItem() = default;
// Detaches the sub-presenter, so that a popup still held elsewhere after the item has gone does
// not keep it as its child.
MenuFlyoutSubItem::~MenuFlyoutSubItem() {
  if (subPopup_) subPopup_->setChild(nullptr);
}

std::shared_ptr<IconElement> MenuFlyoutItem::icon() const { return get<std::shared_ptr<IconElement>>(IconProperty()); }
void MenuFlyoutItem::setIcon(std::shared_ptr<IconElement> icon) { setValue(IconProperty(), std::move(icon)); }

// Collapses the icon part when there is no icon, so the text moves up to its place. The new value
// can be empty or can hold a null object, and both count as no icon. Before the template is
// applied this has no effect, and onApplyTemplate makes up for it.
void MenuFlyoutItem::iconChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& item = static_cast<MenuFlyoutItem&>(d);
  setPartVisible(item, u"IconContent", !args.newValue.empty() && args.newValue.object());
}

// The icon is an element: it leaves the old template's presenter before a new template shows it.
namespace {
void releaseMenuItemIcon(const Control& item) {
  if (auto presenter = as<ContentPresenter>(item.getTemplateChild(u"IconContent"))) presenter->setContent(Value{});
}
}  // namespace

void MenuFlyoutItem::onTemplateChanging() { releaseMenuItemIcon(*this); }
void MenuFlyoutSubItem::onTemplateChanging() { releaseMenuItemIcon(*this); }

// A new template brings new parts in their markup state, so the icon's visibility and the visual
// state are set again, without transitions because the item did not change state.
void MenuFlyoutItem::onApplyTemplate() {
  setPartVisible(*this, u"IconContent", icon() != nullptr);
  updateVisualState(false);
}

// Pointer and keyboard both choose an item through here. Returns false for a disabled item, whose
// menu stays open. onClicked comes first, so what a derived item does there is finished before the
// handlers run.
bool MenuFlyoutItem::invoke() {
  if (!isEnabled()) return false;
  // Held to the end, because hiding the menu or a click handler may release the last other
  // reference to the item.
  auto self = shared_from_this();
  onClicked();
  // The menu closes before the handlers run, as a chosen item closes its menu.
  if (auto menu = menuOf(*this)) menu->hide();
  RoutedEventArgs args;
  args.originalSource = self;
  click.invoke(self, args);
  return true;
}

void MenuFlyoutItem::onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) {
  // Moving onto an item closes the sub-menu of another one.
  if (&event == &PointerEnteredEvent())
    if (auto presenter = this->presenter()) presenter->closeSubMenus();
  // An ignored step leaves the look as it is. For a completed press the look is updated and the
  // event marked handled before invoke, which hides the menu and runs arbitrary handlers.
  const auto step = press_.follow(event, args, isEnabled(), true);
  if (step == PointerPressState::Step::ignored) return;
  updateVisualState(true);
  if (step == PointerPressState::Step::completed) {
    args.handled = true;
    invoke();
  }
}

void MenuFlyoutItem::onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) {
  if (PointerPressState::clicksOnKey(event, args)) invoke();
}

// Keyboard focus replaces Normal only; Pressed and Disabled keep their own look. Focus gained in
// another way, such as programmatically, does not highlight the item.
void MenuFlyoutItem::updateVisualState(bool useTransitions) {
  auto state = press_.stateName(isEnabled());
  // The item the keys have reached shows as the pointer's would.
  if (state == u"Normal" && focusState() == FocusState::Keyboard) state = u"PointerOver";
  VisualStateManager::goToState(*this, state, useTransitions);
}

// The glyph is collapsed in the markup, so an item that was checked before it had a template gets
// its mark here.
void ToggleMenuFlyoutItem::onApplyTemplate() {
  MenuFlyoutItem::onApplyTemplate();
  setPartVisible(*this, u"CheckGlyph", isChecked());
}

void ToggleMenuFlyoutItem::isCheckedChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  setPartVisible(static_cast<ToggleMenuFlyoutItem&>(d), u"CheckGlyph", args.newValue.get<bool>());
}

std::shared_ptr<IconElement> MenuFlyoutSubItem::icon() const {
  return get<std::shared_ptr<IconElement>>(IconProperty());
}
void MenuFlyoutSubItem::setIcon(std::shared_ptr<IconElement> icon) { setValue(IconProperty(), std::move(icon)); }

// Follows the same rule as MenuFlyoutItem::iconChanged. A separate callback is needed because this
// type does not derive from MenuFlyoutItem, and the cast must name the real type.
void MenuFlyoutSubItem::iconChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& item = static_cast<MenuFlyoutSubItem&>(d);
  setPartVisible(item, u"IconContent", !args.newValue.empty() && args.newValue.object());
}

void MenuFlyoutSubItem::onApplyTemplate() {
  setPartVisible(*this, u"IconContent", icon() != nullptr);
  updateVisualState(false);
}

// Does nothing when the item is in no presenter, has no window root, is disabled or is already
// open. The presenter and popup are made on the first opening and reused afterwards.
void MenuFlyoutSubItem::openSubMenu() {
  auto presenter = this->presenter();
  auto root = presenter ? presenter->xamlRoot() : nullptr;
  if (!root || !isEnabled() || isSubMenuOpen()) return;
  // At most one sub-menu of a presenter stays open, so the siblings' are closed first.
  presenter->closeSubMenus();
  auto self = std::static_pointer_cast<MenuFlyoutSubItem>(shared_from_this());
  if (!subPresenter_) subPresenter_ = std::make_shared<MenuFlyoutPresenter>();
  // A sub-menu looks like its menu: the same style, and the menu it closes with.
  if (auto style = presenter->style()) subPresenter_->setStyle(style);
  subPresenter_->setMenu(presenter->menu());
  // The items are handed over anew at each opening, so entries added or removed since the last one
  // are taken into account.
  subPresenter_->setItems(items_);
  if (!subPopup_) {
    subPopup_ = std::make_shared<Popup>();
    subPopup_->setValue(Popup::IsLightDismissEnabledProperty(), true);
    subPopup_->setValue(Popup::DesiredPlacementProperty(), PopupPlacementMode::Right);
    subPopup_->setEdgeAlignment(PopupEdgeAlignment::start);
  }
  // Root, theme and target are set at each opening, since the reused popup may last have been open
  // under another root or theme.
  subPopup_->setXamlRoot(root);
  subPopup_->setRequestedTheme(presenter->actualTheme());
  subPopup_->setPlacementTarget(self);
  if (subPopup_->child() != subPresenter_) subPopup_->setChild(subPresenter_);
  subPopup_->setIsOpen(true);
  root->updateLayout();
}

// Works from the innermost level outwards: the sub-presenter closes the sub-menus of its own items
// before this popup closes. Harmless when the sub-menu was never opened.
void MenuFlyoutSubItem::closeSubMenu() {
  if (subPresenter_) subPresenter_->closeSubMenus();
  if (subPopup_ && subPopup_->isOpen()) subPopup_->setIsOpen(false);
}

// Asks the popup instead of keeping a flag, so a sub-menu closed by light dismissal counts as
// closed too.
bool MenuFlyoutSubItem::isSubMenuOpen() const { return subPopup_ && subPopup_->isOpen(); }

void MenuFlyoutSubItem::onPointer(const RoutedEvent& event, PointerRoutedEventArgs& args) {
  if (&event == &PointerEnteredEvent()) {
    pointerOver_ = true;
    // openSubMenu closes the siblings as well, but it returns early when this item is disabled or
    // already open, so they are closed here in any case. The item itself is skipped, or coming
    // back to it would close its own sub-menu and open it again.
    if (auto presenter = this->presenter())
      for (const auto& other : presenter->items())
        if (auto sub = std::dynamic_pointer_cast<MenuFlyoutSubItem>(other); sub && sub.get() != this)
          sub->closeSubMenu();
    openSubMenu();
  } else if (&event == &PointerExitedEvent()) {
    // The sub-menu stays open, so that the pointer can cross over into it.
    pointerOver_ = false;
  } else if (&event == &PointerPressedEvent()) {
    // Opens the sub-menu again if it was dismissed while the pointer stayed on the item. A press
    // raises no click and leaves the menu open.
    if (args.properties.isLeftButtonPressed && isEnabled()) {
      args.handled = true;
      openSubMenu();
    }
  } else {
    return;
  }
  updateVisualState(true);
}

// An open sub-menu counts like the pointer, so the item remains highlighted while the pointer is
// in the sub-menu.
void MenuFlyoutSubItem::updateVisualState(bool useTransitions) {
  std::u16string_view state = u"Normal";
  if (!isEnabled())
    state = u"Disabled";
  else if (pointerOver_ || isSubMenuOpen())
    state = u"PointerOver";
  VisualStateManager::goToState(*this, state, useTransitions);
}

// --- presenter ----------------------------------------------------------------------------------

MenuFlyoutPresenter::MenuFlyoutPresenter() = default;

// The old items leave the panel before the list changes. realizeItems could be too late for that,
// as it may apply a template first, which drops the panel, or return early.
void MenuFlyoutPresenter::setItems(std::vector<std::shared_ptr<MenuFlyoutItemBase>> items) {
  if (panel_) panel_->children().clear();
  items_ = std::move(items);
  realizeItems();
}

// The panel belonged to the old template's ItemsPresenter, so it is dropped and realizeItems makes
// one for the new template. The items still have the old panel as their parent and are taken out
// of it there.
void MenuFlyoutPresenter::onApplyTemplate() {
  panel_.reset();
  realizeItems();
}

void MenuFlyoutPresenter::realizeItems() {
  // Applying the template runs onApplyTemplate and so this method once more from inside. The outer
  // call then finds the panel already filled, clears it and appends the same items again, with the
  // same result.
  if (!templateRoot()) applyTemplate();
  auto presenter = itemsPresenterIn(templateRoot());
  // Without an ItemsPresenter nothing is shown, but items_ is kept for a later template.
  if (!presenter) return;
  if (!panel_) {
    panel_ = std::make_shared<StackPanel>();
    presenter->setPanel(panel_);
  }
  panel_->children().clear();
  auto self = std::static_pointer_cast<MenuFlyoutPresenter>(shared_from_this());
  for (const auto& item : items_) {
    if (!item) continue;
    // An item shows in one presenter at a time.
    if (auto parent = std::dynamic_pointer_cast<Panel>(item->visualParent()); parent && parent != panel_) {
      auto& children = parent->children();
      // Stops after the removal, because the later indices have shifted and an element has one
      // place in its parent.
      for (std::size_t i = 0; i < children.size(); ++i)
        if (children.at(i) == item) {
          children.removeAt(i);
          break;
        }
    }
    // Set before the append, so that whatever the append sets off in the item already finds its
    // presenter.
    item->presenter_ = self;
    panel_->children().append(item);
  }
}

// Moves the keyboard focus to the next or previous item that can take it, wrapping at the ends.
// Returns false when no item qualifies, or when the chosen one does not accept the focus.
bool MenuFlyoutPresenter::focusItem(bool forward) {
  std::vector<std::shared_ptr<MenuFlyoutItemBase>> takers;
  // Null, disabled, unloaded and hidden items are left out, and so is a separator even if its
  // IsTabStop was switched on.
  for (const auto& item : items_)
    if (item && item->isEnabled() && item->isLoaded() && item->visibility() == Visibility::Visible &&
        item->get<bool>(Control::IsTabStopProperty()) && !std::dynamic_pointer_cast<MenuFlyoutSeparator>(item))
      takers.push_back(item);
  if (takers.empty()) return false;
  auto root = xamlRoot();
  const auto focused = root ? root->focusedElement() : nullptr;
  auto at = std::find_if(takers.begin(), takers.end(), [&](const auto& item) { return item == focused; });
  std::size_t next;
  // When the focus is on none of these items, as just after the menu opens, Down starts at the
  // first and Up at the last.
  if (at == takers.end()) {
    next = forward ? 0 : takers.size() - 1;
  } else {
    const auto i = static_cast<std::size_t>(at - takers.begin());
    // With three items, going forward from index 2 gives (2 + 1) % 3 = 0, and going back from 0
    // gives (0 + 3 - 1) % 3 = 2. Adding the size before subtracting keeps the unsigned index from
    // dropping below zero.
    next = forward ? (i + 1) % takers.size() : (i + takers.size() - 1) % takers.size();
  }
  return takers[next]->focus(FocusState::Keyboard);
}

// Acts on key presses that nothing inside has handled. The arrow keys are marked handled even when
// no item can take the focus, so they do not act on anything further up.
void MenuFlyoutPresenter::onKey(const RoutedEvent& event, KeyRoutedEventArgs& args) {
  if (&event != &KeyDownEvent() || args.handled) return;
  switch (args.key) {
    case VirtualKey::Down:
    case VirtualKey::Up:
      focusItem(args.key == VirtualKey::Down);
      args.handled = true;
      break;
    case VirtualKey::Escape:
      // A sub-menu's presenter has the same menu as its parent, so Escape closes the whole menu
      // from any level.
      if (auto menu = this->menu()) menu->hide();
      args.handled = true;
      break;
    default:
      break;
  }
}

void MenuFlyoutPresenter::closeSubMenus() {
  for (const auto& item : items_)
    if (auto sub = std::dynamic_pointer_cast<MenuFlyoutSubItem>(item)) sub->closeSubMenu();
}

// --- flyouts ----------------------------------------------------------------------------------

FlyoutBase::FlyoutBase() = default;

// Throws hresult_invalid_argument when the target is null, not loaded or without a root, before
// any state changes.
void FlyoutBase::showAt(const std::shared_ptr<FrameworkElement>& target) {
  auto root = target && target->isLoaded() ? target->xamlRoot() : nullptr;
  if (!root) throw hresult_invalid_argument(u"A flyout is shown at an element of an open window");
  // Closing first runs popupClosed, which gives the focus back, so focusBefore_ below does not
  // record an element inside the menu itself.
  if (open_) hide();
  target_ = target;
  auto content = presenterFor(target);
  if (!popup_) {
    popup_ = std::make_shared<Popup>();
    popup_->setValue(Popup::IsLightDismissEnabledProperty(), true);
    // The flyout owns the popup, so a strong reference in the handler would form a cycle and
    // neither would be freed. The handler is added when the popup is created, not at each opening,
    // so it runs once per closing. Its lock keeps the flyout alive until popupClosed returns.
    std::weak_ptr<FlyoutBase> weak = std::static_pointer_cast<FlyoutBase>(shared_from_this());
    popup_->closed.add([weak](const std::shared_ptr<Object>&) {
      if (auto self = weak.lock()) self->popupClosed();
    });
  }
  const auto place = popupPlaceOf(placement());
  popup_->setValue(Popup::DesiredPlacementProperty(), place.side);
  popup_->setEdgeAlignment(place.edge);
  popup_->setXamlRoot(root);
  popup_->setRequestedTheme(target->actualTheme());
  popup_->setPlacementTarget(target);
  popup_->setVerticalOffset(0);
  popup_->setHorizontalOffset(0);
  if (popup_->child() != content) popup_->setChild(content);
  // Set before the popup opens, because popupClosed ignores a closing while open_ is false. The
  // focus is also recorded now, as it moves into the menu below.
  open_ = true;
  focusBefore_ = root->focusedElement();
  focusRoot_ = root;
  popup_->setIsOpen(true);
  // Lays out the popup right away, so that the content is in place before it is given the focus
  // and the backdrop.
  root->updateLayout();
  // The keys go to the open menu, not to what it was opened from.
  content->focus(FocusState::Programmatic);
  // Content that does not support a system backdrop is shown without one.
  if (backdrop_)
    if (auto surface = std::dynamic_pointer_cast<ICompositionSupportsSystemBackdrop>(content))
      backdrop_->connect(*surface, root);
  opened.invoke(shared_from_this());
}

void FlyoutBase::hide() {
  if (popup_ && popup_->isOpen()) popup_->setIsOpen(false);  // closed → popupClosed
}

void FlyoutBase::popupClosed() {
  // Makes a second closed event harmless. The flag is cleared before anything else, so handlers
  // that run from here see the flyout as closed.
  if (!open_) return;
  open_ = false;
  // The focus was in the menu, which has gone: it goes back where it was before the opening.
  if (auto root = focusRoot_.lock()) {
    auto focused = root->focusedElement();
    // No focus, or focus on an element that is no longer loaded, counts as having been in the
    // menu. Otherwise the walk up the parents looks for the popup's child. Focus that has already
    // moved elsewhere, say to a text box the user clicked, is left alone.
    bool inMenu = !focused || !focused->isLoaded();
    for (auto e = focused; e && !inMenu; e = e->visualParent()) inMenu = e == popup_->child();
    if (inMenu)
      if (auto before = focusBefore_.lock(); before && before->isLoaded()) before->focus(FocusState::Programmatic);
  }
  focusBefore_.reset();
  focusRoot_.reset();
  // Runs before closed is raised, so the handlers find the sub-menus closed and the backdrop
  // disconnected. Raising closed last also lets a handler show the flyout again without this
  // method undoing it.
  onClosing();
  if (backdrop_ && popup_)
    if (auto surface = std::dynamic_pointer_cast<ICompositionSupportsSystemBackdrop>(popup_->child()))
      backdrop_->disconnect(*surface);
  closed.invoke(shared_from_this());
}

MenuFlyout::MenuFlyout() = default;

// One presenter serves all showings. The style is set only when it differs, which spares the
// presenter a needless change, and the items are passed each time so that edits to the menu show
// at the next opening.
std::shared_ptr<Control> MenuFlyout::presenterFor(const std::shared_ptr<FrameworkElement>&) {
  if (!presenter_) presenter_ = std::make_shared<MenuFlyoutPresenter>();
  if (auto style = menuFlyoutPresenterStyle(); style && presenter_->style() != style) presenter_->setStyle(style);
  presenter_->setMenu(std::static_pointer_cast<MenuFlyout>(shared_from_this()));
  presenter_->setItems(items_);
  return presenter_;
}

// Each sub-menu has a popup of its own, which has to be closed separately from the menu's.
void MenuFlyout::onClosing() {
  if (presenter_) presenter_->closeSubMenus();
}

}  // namespace murmurquill::platform::winui
