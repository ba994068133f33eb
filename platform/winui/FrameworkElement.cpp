/*
 * Keeps an element's style, theme, resources and bindings in step with its place in the visual
 * tree. Inherited answers are looked up by walking visual parents at each request, with the
 * resource host as the fallback for theme and resources. Changes go the other way, down the
 * subtree, where elements re-evaluate their bindings or their implicit style and resource
 * references. Entering the tree runs these steps for one element. Styles are written to value
 * layers of their own, and the style last applied to a layer is remembered so that its setters can
 * be withdrawn.
 */
#include "platform/winui/FrameworkElement.h"

#include <cmath>
#include <limits>

#include "platform/winui/ElementSupport.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Layout.h"
#include "platform/winui/ResourceHost.h"

namespace murmurquill::platform::winui {

namespace {
const EnumInfo elementThemeEnum{u"ElementTheme", {{u"Default", 0}, {u"Light", 1}, {u"Dark", 2}}};
// Default of Width and Height, meaning no explicit size. NaN compares unequal even to itself, so
// test for it with `std::isnan`.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

DependencyProperty::Options doubleOption(double d) { return DependencyProperty::options(ValueKind::Double, d); }

// Refuses a style made for another type when the Style property is set. A null style, or one
// without a target type, passes.
void validateStyle(const DependencyObject& d, const Value& v) {
  auto style = v.get<std::shared_ptr<Style>>();
  if (style && style->targetType() && !d.type().isA(*style->targetType()))
    throw hresult_invalid_argument(u"A style for " + std::u16string(style->targetType()->name()) +
                                   u" cannot be applied to a " + std::u16string(d.type().name()));
}

// A new dictionary can change what any key resolves to at or below this element, so the whole
// subtree looks its resources up again.
void resourcesChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<FrameworkElement&>(d).refreshThemeSubtree();
}
}  // namespace

// Defines the accessor of one property. The static inside is created on first call, so a property
// is ready whenever another file's initialiser asks for it, and its address serves as its
// identity, as in `bindings_`.
#define MQ_PROPERTY(Name, ...)                                                      \
  const DependencyProperty& FrameworkElement::Name##Property() {                    \
    static const DependencyProperty p(u"FrameworkElement", u## #Name, __VA_ARGS__); \
    return p;                                                                       \
  }
MQ_PROPERTY(Name, DependencyProperty::options(ValueKind::String, std::u16string()))
MQ_PROPERTY(Tag, DependencyProperty::options(ValueKind::Any))
MQ_PROPERTY(Language, DependencyProperty::options(ValueKind::String, std::u16string()))
MQ_PROPERTY(Width, doubleOption(nan))
MQ_PROPERTY(Height, doubleOption(nan))
MQ_PROPERTY(MinWidth, doubleOption(0))
MQ_PROPERTY(MinHeight, doubleOption(0))
MQ_PROPERTY(MaxWidth, doubleOption(inf))
MQ_PROPERTY(MaxHeight, doubleOption(inf))
MQ_PROPERTY(Margin, {.kind = ValueKind::Thickness, .defaultValue = Thickness{}})
MQ_PROPERTY(HorizontalAlignment, DependencyProperty::options(ValueKind::Enum, HorizontalAlignment::Stretch)
                                     .withEnum(&horizontalAlignmentNames()))
MQ_PROPERTY(VerticalAlignment, DependencyProperty::options(ValueKind::Enum, VerticalAlignment::Stretch)
                                   .withEnum(&verticalAlignmentNames()))
MQ_PROPERTY(Style, DependencyProperty::options(ValueKind::Object)
                       .withObjectType(&Style::staticType())
                       .withChanged(&FrameworkElement::styleChanged)
                       .withValidate(&validateStyle))
MQ_PROPERTY(RequestedTheme, DependencyProperty::options(ValueKind::Enum, ElementTheme::Default)
                                .withEnum(&elementThemeEnum)
                                .withChanged(&FrameworkElement::requestedThemeChanged))
MQ_PROPERTY(DataContext, DependencyProperty::options(ValueKind::Any).withChanged(&FrameworkElement::dataContextChanged))
MQ_PROPERTY(UseLayoutRounding, DependencyProperty::options(ValueKind::Bool, true))
MQ_PROPERTY(Resources, DependencyProperty::options(ValueKind::Object)
                           .withObjectType(&ResourceDictionary::staticType())
                           .withChanged(&resourcesChanged))
#undef MQ_PROPERTY

const TypeInfo& FrameworkElement::staticType() noexcept {
  // The null in place of a factory means this type gives no way to create an instance by itself;
  // derived types pass `makeObject`.
  static const TypeInfo t(
      u"FrameworkElement", &UIElement::staticType(), nullptr,
      {&NameProperty(), &TagProperty(), &WidthProperty(), &HeightProperty(), &MinWidthProperty(), &MinHeightProperty(),
       &MaxWidthProperty(), &MaxHeightProperty(), &MarginProperty(), &HorizontalAlignmentProperty(),
       &VerticalAlignmentProperty(), &StyleProperty(), &RequestedThemeProperty(), &DataContextProperty(),
       &ResourcesProperty(), &LanguageProperty(), &UseLayoutRoundingProperty()});
  return t;
}

FrameworkElement::FrameworkElement() = default;
FrameworkElement::~FrameworkElement() = default;

// The nearest context that is not empty wins, starting with the element's own. The walk ends at
// the first parent that is not a FrameworkElement.
Value FrameworkElement::dataContext() const {
  for (auto e = this; e;) {
    auto v = e->getValue(DataContextProperty());
    if (!v.empty()) return v;
    auto parent = e->visualParent();
    e = dynamic_cast<const FrameworkElement*>(parent.get());
  }
  return {};
}

// Creates the dictionary on first use. Storing it counts as a change of the property, so that
// first call also refreshes the subtree. Lookups read the property directly and so leave elements
// without a dictionary as they are.
std::shared_ptr<ResourceDictionary> FrameworkElement::resources() {
  auto r = get<std::shared_ptr<ResourceDictionary>>(ResourcesProperty());
  if (!r) {
    r = std::make_shared<ResourceDictionary>();
    setValue(ResourcesProperty(), r);
  }
  return r;
}

void FrameworkElement::setResources(std::shared_ptr<ResourceDictionary> dictionary) {
  setValue(ResourcesProperty(), std::move(dictionary));
}

// The nearest explicit Light or Dark wins, then the application's theme, then Light when there is
// no host. Parents that are not FrameworkElements are stepped over.
ElementTheme FrameworkElement::actualTheme() const {
  for (const UIElement* e = this; e;) {
    if (auto fe = dynamic_cast<const FrameworkElement*>(e)) {
      auto t = fe->requestedTheme();
      if (t != ElementTheme::Default) return t;
    }
    auto parent = e->visualParent();
    e = parent.get();
  }
  if (auto host = currentResourceHost())
    return host->requestedTheme() == ApplicationTheme::Dark ? ElementTheme::Dark : ElementTheme::Light;
  return ElementTheme::Light;
}

// High contrast comes before any requested theme, so an element asking for Dark still gets the
// HighContrast entries while it is on.
ThemeKey FrameworkElement::themeKey() const {
  if (auto host = currentResourceHost(); host && host->highContrast()) return ThemeKey::HighContrast;
  return actualTheme() == ElementTheme::Dark ? ThemeKey::Dark : ThemeKey::Light;
}

std::optional<Value> FrameworkElement::findResource(std::u16string_view key) const {
  // The theme is taken once, from the element that asks. A Dark element under a Light parent thus
  // reads the Dark entries of the parent's dictionary.
  const auto theme = themeKey();
  for (const UIElement* e = this; e;) {
    if (auto fe = dynamic_cast<const FrameworkElement*>(e)) {
      if (auto r = fe->get<std::shared_ptr<ResourceDictionary>>(ResourcesProperty()))
        if (auto v = r->find(key, theme)) return v;
    }
    auto parent = e->visualParent();
    e = parent.get();
  }
  if (auto host = currentResourceHost()) return host->findApplicationResource(key, theme);
  return std::nullopt;
}

std::optional<Value> FrameworkElement::findResourceForReference(std::u16string_view key) const {
  return findResource(key);
}

namespace {
// Depth first, parent before children, returning the first match. Elements of other name scopes
// are walked through but never match, so a template part with the same name does not hide the
// wanted element.
std::shared_ptr<DependencyObject> searchName(const std::shared_ptr<UIElement>& e, std::u16string_view name,
                                             const DependencyObject* scope) {
  if (auto fe = std::dynamic_pointer_cast<FrameworkElement>(e)) {
    if (fe->templatedParent().get() == scope && fe->name() == name) return fe;
  }
  for (const auto& c : e->visualChildren())
    if (auto found = searchName(c, name, scope)) return found;
  return nullptr;
}
}  // namespace

std::shared_ptr<DependencyObject> FrameworkElement::findName(std::u16string_view name) const {
  if (name.empty()) return nullptr;
  const auto scope = templatedParent();
  // The top of this element's name scope: for template parts, the template root.
  auto top = std::static_pointer_cast<UIElement>(std::const_pointer_cast<Object>(shared_from_this()));
  // Outside a template the climb goes to the top of the tree. Inside one it stops below the first
  // parent that has another templated parent, which leaves `top` at the template's root.
  while (auto parent = top->visualParent()) {
    auto fe = std::dynamic_pointer_cast<FrameworkElement>(parent);
    if (scope && (!fe || fe->templatedParent() != scope)) break;
    top = parent;
  }
  return searchName(top, name, scope.get());
}

void FrameworkElement::updateLayout() {
  // The qualification is needed: inside the class the plain name would find this member instead of
  // the free function. An element without a root has nothing to lay out.
  if (auto root = xamlRoot()) winui::updateLayout(*root);
}

// Goes from local to window coordinates, then back through the target's inverse. A null target, or
// one whose matrix cannot be inverted, leaves the result in window coordinates.
FrameworkElement::GeneralTransform FrameworkElement::transformToVisual(const std::shared_ptr<UIElement>& target) const {
  Matrix m = localToWindow(*this);
  if (target)
    if (auto back = localToWindow(*target).inverse()) m = Matrix::combine(m, *back);
  return {m};
}

// The style comes first because its setters may add resource references, which the next step then
// resolves.
void FrameworkElement::refreshThemeSubtree() {
  updateImplicitStyle();
  refreshResourceReferences();
  const auto theme = actualTheme();
  // The first refresh has no earlier theme to compare with and only records the current one, so no
  // event is raised for it.
  const bool changed = lastActualTheme_ && *lastActualTheme_ != theme;
  lastActualTheme_ = theme;
  auto children = visualChildren();
  for (auto& c : children) {
    if (auto fe = std::dynamic_pointer_cast<FrameworkElement>(c))
      fe->refreshThemeSubtree();
    else
      c->refreshResourceReferences();
  }
  // Raised after the children are done, so a handler sees the subtree already in the new theme,
  // and events of descendants come before this one.
  if (changed) actualThemeChanged.invoke(std::static_pointer_cast<FrameworkElement>(shared_from_this()));
}

// A property has at most one binding: a second call for it replaces the path. All bindings of the
// element are then evaluated at once.
void FrameworkElement::setBinding(const DependencyProperty& dp, std::u16string path) {
  std::erase_if(bindings_, [&](const auto& b) { return b.first == &dp; });
  bindings_.emplace_back(&dp, std::move(path));
  evaluateBindings();
}

void FrameworkElement::evaluateBindings() {
  if (bindings_.empty()) return;
  const auto context = dataContext();
  for (const auto& [dp, path] : bindings_) {
    // An empty path binds to the context itself. Otherwise the whole path is looked up as one
    // property name on the context; a context of another kind or an unknown name gives an empty
    // value.
    Value v = context;
    if (!path.empty()) {
      auto source = as<DependencyObject>(context.object());
      auto property = source ? source->type().findProperty(path) : nullptr;
      v = property ? source->getValue(*property) : Value{};
    }
    // A value of the wrong kind is skipped, which leaves the property as it was.
    if (dp->accepts(v)) setValue(*dp, v);
  }
}

void FrameworkElement::evaluateBindingsInSubtree() {
  evaluateBindings();
  auto children = visualChildren();
  for (auto& c : children)
    if (auto fe = std::dynamic_pointer_cast<FrameworkElement>(c)) fe->evaluateBindingsInSubtree();
}

// Descendants without a context of their own inherit this one, so their bindings are evaluated
// again too.
void FrameworkElement::dataContextChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<FrameworkElement&>(d).evaluateBindingsInSubtree();
}

// Context, styles and resources all depend on the parents, so they are worked out again here. The
// theme is recorded without raising actualThemeChanged, and later refreshes compare against it.
void FrameworkElement::onEnteredTree() {
  evaluateBindings();
  updateImplicitStyle();
  refreshResourceReferences();
  lastActualTheme_ = actualTheme();
}

void FrameworkElement::onLoaded() {
  RoutedEventArgs args;
  args.originalSource = shared_from_this();
  loaded.invoke(shared_from_this(), args);
}

void FrameworkElement::onUnloaded() {
  RoutedEventArgs args;
  args.originalSource = shared_from_this();
  unloaded.invoke(shared_from_this(), args);
}

std::shared_ptr<Style>& FrameworkElement::appliedStyle(ValueLayer layer) {
  return layer == ValueLayer::DefaultStyle ? appliedDefaultStyle_ : appliedStyle_;
}

// Replaces one layer's style. For example, going from a style that sets Width and Margin to one
// that sets Width and Height clears Margin, overwrites Width and sets Height. Setters with a
// target name are passed over.
void FrameworkElement::applyStyleToLayer(const std::shared_ptr<Style>& style, ValueLayer layer) {
  // Repeated here because implicit styles arrive without passing the Style property's validation.
  // It throws before anything has changed.
  if (style && style->targetType() && !type().isA(*style->targetType()))
    throw hresult_invalid_argument(u"A style for " + std::u16string(style->targetType()->name()) +
                                   u" cannot be applied to a " + std::u16string(type().name()));
  auto& current = appliedStyle(layer);
  auto previous = current;
  // Recorded before any value changes, so code that runs in response already finds the new style
  // in place.
  current = style;
  auto next = style ? style->effectiveSetters() : std::vector<std::shared_ptr<Setter>>{};
  if (previous)
    for (const auto& s : previous->effectiveSetters()) {
      bool kept = false;
      // A property that the new style also sets is not cleared first, so it does not fall back to
      // a lower layer's value in between.
      for (const auto& n : next) kept = kept || (n->property == s->property && n->targetName.empty());
      if (!kept && s->targetName.empty()) clearLayer(*s->property, layer);
    }
  for (const auto& s : next) {
    if (!s->targetName.empty()) continue;
    // A theme resource is stored as a reference by key, not as a value, so that a later theme
    // change can resolve it again.
    if (!s->themeResourceKey.empty())
      setLayerReference(*s->property, layer, s->themeResourceKey);
    else
      setLayerValue(*s->property, layer, s->value);
  }
  onStyleLayersApplied();
}

void FrameworkElement::styleChanged(DependencyObject& d, const PropertyChangedArgs& args) {
  auto& fe = static_cast<FrameworkElement&>(d);
  auto style = args.newValue.get<std::shared_ptr<Style>>();
  // Reset first: from here the Style property decides, and updateImplicitStyle would otherwise
  // take an explicit style for an implicit one.
  fe.implicitStyleInUse_ = false;
  if (!style) {
    // Withdraws the old setters before the implicit style is looked up, so the layer is empty if
    // none is found.
    fe.applyStyleToLayer(nullptr, ValueLayer::Style);
    fe.updateImplicitStyle();
    return;
  }
  fe.applyStyleToLayer(style, ValueLayer::Style);
}

void FrameworkElement::updateImplicitStyle() {
  if (style() && !implicitStyleInUse_) return;  // an explicit style wins
  std::shared_ptr<Style> implicit;
  if (auto v = findResource(ResourceDictionary::implicitStyleKey(type()))) implicit = v->get<std::shared_ptr<Style>>();
  // Covers both an unchanged style and none before and after, which keeps repeated refreshes from
  // rewriting the layer.
  if (implicit == appliedStyle_) return;
  implicitStyleInUse_ = implicit != nullptr;
  // Goes straight to the layer and leaves the Style property unset, so `style()` still tells
  // whether one was given explicitly.
  applyStyleToLayer(implicit, ValueLayer::Style);
}

void FrameworkElement::requestedThemeChanged(DependencyObject& d, const PropertyChangedArgs&) {
  static_cast<FrameworkElement&>(d).refreshThemeSubtree();
}

}  // namespace murmurquill::platform::winui
