#include "platform/winui/Panels.h"

#include <algorithm>

namespace murmurquill::platform::winui {

namespace {
const EnumInfo orientationEnum{u"Orientation", {{u"Vertical", 0}, {u"Horizontal", 1}}};
}

// --- collection -----------------------------------------------------------------------------

void UIElementCollection::append(const std::shared_ptr<UIElement>& child) { owner_.appendVisualChild(child); }
void UIElementCollection::insertAt(std::size_t index, const std::shared_ptr<UIElement>& child) {
  owner_.insertVisualChild(index, child);
}
void UIElementCollection::removeAt(std::size_t index) { owner_.removeVisualChild(at(index)); }
bool UIElementCollection::remove(const std::shared_ptr<UIElement>& child) {
  if (indexOf(child) < 0) return false;
  owner_.removeVisualChild(child);
  return true;
}
void UIElementCollection::clear() { owner_.clearVisualChildren(); }
std::size_t UIElementCollection::size() const noexcept { return owner_.visualChildren().size(); }
std::shared_ptr<UIElement> UIElementCollection::at(std::size_t index) const {
  const auto& c = owner_.visualChildren();
  if (index >= c.size()) throw hresult_invalid_argument(u"Child index out of range");
  return c[index];
}
std::ptrdiff_t UIElementCollection::indexOf(const std::shared_ptr<UIElement>& child) const {
  const auto& c = owner_.visualChildren();
  auto it = std::find(c.begin(), c.end(), child);
  return it == c.end() ? -1 : it - c.begin();
}

// --- Panel ----------------------------------------------------------------------------------

MQ_WINUI_PROPERTY(Panel, Background, dpOptions(ValueKind::Object).withObjectType(&Brush::staticType()))

const TypeInfo& Panel::staticType() noexcept {
  static const TypeInfo t(u"Panel", &FrameworkElement::staticType(), nullptr, {&BackgroundProperty()});
  return t;
}
Panel::Panel() : children_(*this) {}
Panel::~Panel() = default;

void Panel::addContentItem(const std::shared_ptr<Object>& item) {
  auto element = as<UIElement>(item);
  if (!element) throw hresult_invalid_argument(u"A panel holds elements only");
  children_.append(element);
}

// --- Grid -----------------------------------------------------------------------------------

MQ_WINUI_PROPERTY(RowDefinition, Height, dpOptions(ValueKind::GridLength, GridLength{}))
MQ_WINUI_PROPERTY(RowDefinition, MinHeight, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(RowDefinition, MaxHeight, dpOptions(ValueKind::Double, std::numeric_limits<double>::infinity()))
MQ_WINUI_PROPERTY(ColumnDefinition, Width, dpOptions(ValueKind::GridLength, GridLength{}))
MQ_WINUI_PROPERTY(ColumnDefinition, MinWidth, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(ColumnDefinition, MaxWidth, dpOptions(ValueKind::Double, std::numeric_limits<double>::infinity()))

const TypeInfo& RowDefinition::staticType() noexcept {
  static const TypeInfo t(u"RowDefinition", &DependencyObject::staticType(), &makeObject<RowDefinition>,
                          {&HeightProperty(), &MinHeightProperty(), &MaxHeightProperty()});
  return t;
}
RowDefinition::RowDefinition() = default;

const TypeInfo& ColumnDefinition::staticType() noexcept {
  static const TypeInfo t(u"ColumnDefinition", &DependencyObject::staticType(), &makeObject<ColumnDefinition>,
                          {&WidthProperty(), &MinWidthProperty(), &MaxWidthProperty()});
  return t;
}
ColumnDefinition::ColumnDefinition() = default;

MQ_WINUI_COLLECTION_TYPE(RowDefinitionCollection)
MQ_WINUI_COLLECTION_TYPE(ColumnDefinitionCollection)

MQ_WINUI_PROPERTY(Grid, RowDefinitions,
                  dpOptions(ValueKind::Object).withObjectType(&RowDefinitionCollection::staticType()))
MQ_WINUI_PROPERTY(Grid, ColumnDefinitions,
                  dpOptions(ValueKind::Object).withObjectType(&ColumnDefinitionCollection::staticType()))
MQ_WINUI_PROPERTY(Grid, RowSpacing, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Grid, ColumnSpacing, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(Grid, Padding, dpOptions(ValueKind::Thickness, Thickness{}))
MQ_WINUI_PROPERTY(Grid, Row, dpOptions(ValueKind::Int, std::int32_t{0}).asAttached())
MQ_WINUI_PROPERTY(Grid, Column, dpOptions(ValueKind::Int, std::int32_t{0}).asAttached())
MQ_WINUI_PROPERTY(Grid, RowSpan, dpOptions(ValueKind::Int, std::int32_t{1}).asAttached())
MQ_WINUI_PROPERTY(Grid, ColumnSpan, dpOptions(ValueKind::Int, std::int32_t{1}).asAttached())
MQ_WINUI_PROPERTY(Grid, BackgroundTransition, dpOptions(ValueKind::Any))

const TypeInfo& Grid::staticType() noexcept {
  static const TypeInfo t(u"Grid", &Panel::staticType(), &makeObject<Grid>,
                          {&RowDefinitionsProperty(), &ColumnDefinitionsProperty(), &RowSpacingProperty(),
                           &BackgroundTransitionProperty(), &ColumnSpacingProperty(), &PaddingProperty(),
                           &RowProperty(), &ColumnProperty(), &RowSpanProperty(), &ColumnSpanProperty()});
  return t;
}

Grid::Grid() {
  setValue(RowDefinitionsProperty(), std::make_shared<RowDefinitionCollection>());
  setValue(ColumnDefinitionsProperty(), std::make_shared<ColumnDefinitionCollection>());
}

RowDefinitionCollection& Grid::rowDefinitions() const {
  return *get<std::shared_ptr<RowDefinitionCollection>>(RowDefinitionsProperty());
}
ColumnDefinitionCollection& Grid::columnDefinitions() const {
  return *get<std::shared_ptr<ColumnDefinitionCollection>>(ColumnDefinitionsProperty());
}

namespace {
void setNonNegative(DependencyObject& e, const DependencyProperty& p, std::int32_t v, std::int32_t minimum) {
  if (v < minimum) throw hresult_invalid_argument(p.qualifiedName() + u" is out of range");
  e.setValue(p, v);
}
}  // namespace
void Grid::setRow(DependencyObject& e, std::int32_t v) { setNonNegative(e, RowProperty(), v, 0); }
void Grid::setColumn(DependencyObject& e, std::int32_t v) { setNonNegative(e, ColumnProperty(), v, 0); }
void Grid::setRowSpan(DependencyObject& e, std::int32_t v) { setNonNegative(e, RowSpanProperty(), v, 1); }
void Grid::setColumnSpan(DependencyObject& e, std::int32_t v) { setNonNegative(e, ColumnSpanProperty(), v, 1); }

// --- StackPanel, Canvas ---------------------------------------------------------------------

MQ_WINUI_PROPERTY(StackPanel, Orientation, dpOptions(ValueKind::Enum, Orientation::Vertical).withEnum(&orientationEnum))
MQ_WINUI_PROPERTY(StackPanel, Spacing, dpOptions(ValueKind::Double, 0.0))
MQ_WINUI_PROPERTY(StackPanel, Padding, dpOptions(ValueKind::Thickness, Thickness{}))

const TypeInfo& StackPanel::staticType() noexcept {
  static const TypeInfo t(u"StackPanel", &Panel::staticType(), &makeObject<StackPanel>,
                          {&OrientationProperty(), &SpacingProperty(), &PaddingProperty()});
  return t;
}
StackPanel::StackPanel() = default;

MQ_WINUI_PROPERTY(Canvas, Left, dpOptions(ValueKind::Double, 0.0).asAttached())
MQ_WINUI_PROPERTY(Canvas, Top, dpOptions(ValueKind::Double, 0.0).asAttached())
MQ_WINUI_PROPERTY(Canvas, ZIndex, dpOptions(ValueKind::Int, std::int32_t{0}).asAttached())

const TypeInfo& Canvas::staticType() noexcept {
  static const TypeInfo t(u"Canvas", &Panel::staticType(), &makeObject<Canvas>,
                          {&LeftProperty(), &TopProperty(), &ZIndexProperty()});
  return t;
}
Canvas::Canvas() = default;

}  // namespace murmurquill::platform::winui
