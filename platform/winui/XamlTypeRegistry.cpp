/*
 * Keeps a table from type name to TypeInfo and builds the shared table of the types known by name
 * here. Entries go in through add while that table is being filled, and after that it is handed
 * out as const and read with find. The table stores addresses and does not own the descriptions,
 * so each TypeInfo must outlive the registry that points to it.
 */
#include "platform/winui/XamlTypeRegistry.h"

#include "platform/winui/Animation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Menus.h"
#include "platform/winui/PageCheck.h"
#include "platform/winui/Panels.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/FormattingSpans.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/Popup.h"
#include "platform/winui/RichTextBlock.h"
#include "platform/winui/ToolTip.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/VisualStateManager.h"
#include "platform/winui/WrapPanel.h"
#include "platform/winui/XamlControlsResources.h"

namespace murmurquill::platform::winui {

namespace {
// Describes VisualStateManager as an owner of an attached property, so that
// VisualStateManager.VisualStateGroups can be traced from the type's name to the property. The
// object is a function-local static: it is made on the first call, and every call returns the same
// address, which the table below can keep.
const TypeInfo& visualStateManagerType() {
  static const TypeInfo t(u"VisualStateManager", nullptr, nullptr, {&VisualStateManager::VisualStateGroupsProperty()});
  return t;
}
}  // namespace

// The key is a copy of the name, while the value is the bare address of the caller's object, so a
// temporary TypeInfo must not be passed. Adding a second type under a name already present
// replaces the first without any error.
void XamlTypeRegistry::add(const TypeInfo& type) { types_[std::u16string(type.name())] = &type; }

// An unknown name is an ordinary answer here, given as null, so the caller has to test the result
// before using it. The lookup takes the view as it is and builds no string for it.
const TypeInfo* XamlTypeRegistry::find(std::u16string_view name) const {
  auto it = types_.find(name);
  return it == types_.end() ? nullptr : it->second;
}

// Callers get a const reference, and add is not const, so nobody can extend or alter the shared
// table through it.
const XamlTypeRegistry& XamlTypeRegistry::builtIn() {
  // The lambda fills a local registry with add, and the finished result becomes the const static,
  // which could not be filled afterwards. This runs once, on the first call, and the language
  // makes other threads that arrive meanwhile wait for it. Building on first use also avoids
  // depending on the order in which globals of different source files are initialised.
  static const XamlTypeRegistry registry = [] {
    XamlTypeRegistry r;
    // A type can be found by name only if it is listed here; having a staticType() is not enough.
    // XamlRoot, for example, has one but is absent, so find(u"XamlRoot") gives null. A new class
    // meant for markup therefore needs a line in this list and its header included above. Owners
    // of attached properties belong here as well: the loader's tests expect Gird.Row to fail with
    // "unknown type Gird", so the part before the dot is looked up as a type. The order does not
    // matter as long as the names differ.
    for (const TypeInfo* t : {&DependencyObject::staticType(),
                              &UIElement::staticType(),
                              &FrameworkElement::staticType(),
                              &Panel::staticType(),
                              &Grid::staticType(),
                              &StackPanel::staticType(),
                              &Canvas::staticType(),
                              &WrapPanel::staticType(),
                              &RowDefinition::staticType(),
                              &ColumnDefinition::staticType(),
                              &Border::staticType(),
                              &Viewbox::staticType(),
                              &Transform::staticType(),
                              &TranslateTransform::staticType(),
                              &ScaleTransform::staticType(),
                              &RotateTransform::staticType(),
                              &CompositeTransform::staticType(),
                              &Control::staticType(),
                              &ContentControl::staticType(),
                              &ContentPresenter::staticType(),
                              &ButtonBase::staticType(),
                              &Button::staticType(),
                              &DropDownButton::staticType(),
                              &ToggleButton::staticType(),
                              &CheckBox::staticType(),
                              &RadioButton::staticType(),
                              &ToggleSwitch::staticType(),
                              &Popup::staticType(),
                              &ScrollViewer::staticType(),
                              &TextBlock::staticType(),
                              &Inline::staticType(),
                              &Run::staticType(),
                              &LineBreak::staticType(),
                              &Span::staticType(),
                              &Hyperlink::staticType(),
                              &Bold::staticType(),
                              &Italic::staticType(),
                              &Underline::staticType(),
                              &InlineUIContainer::staticType(),
                              &Block::staticType(),
                              &Paragraph::staticType(),
                              &RichTextBlock::staticType(),
                              &Brush::staticType(),
                              &SolidColorBrush::staticType(),
                              &ImageBrush::staticType(),
                              &ImageSource::staticType(),
                              &BitmapImage::staticType(),
                              &SvgImageSource::staticType(),
                              &Shape::staticType(),
                              &Ellipse::staticType(),
                              &Rectangle::staticType(),
                              &Path::staticType(),
                              &Image::staticType(),
                              &IconElement::staticType(),
                              &ImageIcon::staticType(),
                              &ProgressRing::staticType(),
                              &ProgressBar::staticType(),
                              &TextBox::staticType(),
                              &PasswordBox::staticType(),
                              &ComboBox::staticType(),
                              &RichEditBox::staticType(),
                              &BrushTransition::staticType(),
                              &ComboBoxItem::staticType(),
                              &ItemsPresenter::staticType(),
                              &ListView::staticType(),
                              &ListViewItem::staticType(),
                              &InputScope::staticType(),
                              &InputScopeName::staticType(),
                              &ContentDialog::staticType(),
                              &ToolTip::staticType(),
                              &MenuFlyout::staticType(),
                              &MenuFlyoutItemBase::staticType(),
                              &MenuFlyoutItem::staticType(),
                              &ToggleMenuFlyoutItem::staticType(),
                              &MenuFlyoutSubItem::staticType(),
                              &MenuFlyoutSeparator::staticType(),
                              &MenuFlyoutPresenter::staticType(),
                              &ResourceDictionary::staticType(),
                              &XamlControlsResources::staticType(),
                              &Style::staticType(),
                              &Setter::staticType(),
                              &FrameworkTemplate::staticType(),
                              &ControlTemplate::staticType(),
                              &DataTemplate::staticType(),
                              &ItemsPanelTemplate::staticType(),
                              &VisualStateGroup::staticType(),
                              &VisualState::staticType(),
                              &Timeline::staticType(),
                              &Storyboard::staticType(),
                              &DoubleAnimation::staticType(),
                              &CubicEase::staticType(),
                              &ColorAnimation::staticType(),
                              &DoubleAnimationUsingKeyFrames::staticType(),
                              &ObjectAnimationUsingKeyFrames::staticType(),
                              &DiscreteDoubleKeyFrame::staticType(),
                              &LinearDoubleKeyFrame::staticType(),
                              &EasingDoubleKeyFrame::staticType(),
                              &SplineDoubleKeyFrame::staticType(),
                              &DiscreteObjectKeyFrame::staticType(),
                              &AutomationProperties::staticType(),
                              &ToolTipService::staticType(),
                              &PageLayer::staticType(),
                              &visualStateManagerType()})
      r.add(*t);
    // Returning by value is cheap and sound, because the entries are pointers to objects that live
    // elsewhere and stay valid when the table moves.
    return r;
  }();
  // The reference stays good until the program ends, so callers may keep it, and the pointers
  // found through it, without any ownership. A static first made while the table was being filled,
  // as in visualStateManagerType(), was finished before the table and so is destroyed after it.
  return registry;
}

}  // namespace murmurquill::platform::winui
