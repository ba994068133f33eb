/*
 * Keeps the tree of visual elements and what travels along it: inherited property values, the
 * loaded state, routed events and focus. Parents own their children and children point back
 * weakly, so the tree has no ownership cycles. Attaching a child sets its parent first, then
 * refreshes inherited values, and then loads it if the parent is loaded. Callbacks may change the
 * tree while it is being walked, so the walks go over copies of the child lists.
 */
#include "platform/winui/UIElement.h"

#include <algorithm>

#include "platform/winui/Geometry.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Transforms.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

void UIElement::draw(DrawingContext&) const {}

namespace {
const EnumInfo visibilityEnum{u"Visibility", {{u"Visible", 0}, {u"Collapsed", 1}}};
}

const DependencyProperty& UIElement::VisibilityProperty() {
  static const DependencyProperty p(
      u"UIElement", u"Visibility",
      DependencyProperty::options(ValueKind::Enum, Visibility::Visible).withEnum(&visibilityEnum));
  return p;
}
const DependencyProperty& UIElement::OpacityProperty() {
  static const DependencyProperty p(u"UIElement", u"Opacity", DependencyProperty::options(ValueKind::Double, 1.0).asRenderedOnly());
  return p;
}
const DependencyProperty& UIElement::IsHitTestVisibleProperty() {
  static const DependencyProperty p(u"UIElement", u"IsHitTestVisible",
                                    DependencyProperty::options(ValueKind::Bool, true));
  return p;
}
// A fraction of the element's size: the default (0, 0) is the top-left corner and (0.5, 0.5) the
// centre.
const DependencyProperty& UIElement::RenderTransformOriginProperty() {
  static const DependencyProperty p(u"UIElement", u"RenderTransformOrigin",
                                    {.kind = ValueKind::Point, .defaultValue = Point{}});
  return p;
}

const DependencyProperty& UIElement::RenderTransformProperty() {
  static const DependencyProperty p(u"UIElement", u"RenderTransform",
                                    dpOptions(ValueKind::Object).withObjectType(&Transform::staticType()));
  return p;
}

const DependencyProperty& UIElement::ClipProperty() {
  static const DependencyProperty p(u"UIElement", u"Clip",
                                    dpOptions(ValueKind::Object).withObjectType(&RectangleGeometry::staticType()));
  return p;
}

// Each event is one static object, and handlers are matched by its address, not by its name.
#define MQ_ROUTED_EVENT(Name, Strategy)                               \
  const RoutedEvent& UIElement::Name##Event() {                       \
    static const RoutedEvent e(u## #Name, RoutingStrategy::Strategy); \
    return e;                                                         \
  }
// The strategy sets the path in raiseEvent: Direct stays on the element, Bubble goes from it up to
// the root, Tunnel from the root down to it.
MQ_ROUTED_EVENT(Tapped, Bubble)
MQ_ROUTED_EVENT(PointerEntered, Direct)
MQ_ROUTED_EVENT(PointerExited, Direct)
MQ_ROUTED_EVENT(PointerMoved, Bubble)
MQ_ROUTED_EVENT(PointerPressed, Bubble)
MQ_ROUTED_EVENT(PointerReleased, Bubble)
MQ_ROUTED_EVENT(PointerCaptureLost, Bubble)
MQ_ROUTED_EVENT(PointerCanceled, Bubble)
MQ_ROUTED_EVENT(KeyDown, Bubble)
MQ_ROUTED_EVENT(KeyUp, Bubble)
MQ_ROUTED_EVENT(PreviewKeyDown, Tunnel)
MQ_ROUTED_EVENT(GotFocus, Bubble)
MQ_ROUTED_EVENT(LostFocus, Bubble)
#undef MQ_ROUTED_EVENT

const TypeInfo& UIElement::staticType() noexcept {
  static const TypeInfo t(u"UIElement", &DependencyObject::staticType(), nullptr,
                          {&VisibilityProperty(), &OpacityProperty(), &IsHitTestVisibleProperty(),
                           &RenderTransformOriginProperty(), &RenderTransformProperty(), &ClipProperty()});
  return t;
}

UIElement::UIElement() = default;

UIElement::~UIElement() {
  // A child held by someone else can outlive this element; clearing the link leaves it free to
  // join another parent.
  for (auto& c : children_) c->parent_.reset();
}

void UIElement::appendVisualChild(const std::shared_ptr<UIElement>& child) {
  insertVisualChild(children_.size(), child);
}

// Runs its checks before changing anything, so a throw leaves the tree as it was. An index equal
// to the child count appends.
void UIElement::insertVisualChild(std::size_t index, const std::shared_ptr<UIElement>& child) {
  if (!child) throw hresult_invalid_argument(u"A child element is required");
  // Also refuses a child that is already in this element, so moving one means removing it first.
  if (child.get() == this || child->parent_.lock())
    throw hresult_invalid_argument(u"Element is already the child of another element");
  // If A holds B and B holds C, inserting A into C walks C, B, A and throws. Without this the
  // elements would own each other in a ring and the walks up the tree would not end.
  for (auto p = this; p; p = p->parent_.lock().get())
    if (p == child.get()) throw hresult_invalid_argument(u"An element cannot contain its own ancestor");
  if (index > children_.size()) throw hresult_invalid_argument(u"Child index out of range");
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), child);
  invalidateVisuals();
  // Has to come before the notification, which looks up inherited values through parent_.
  child->parent_ = std::static_pointer_cast<UIElement>(shared_from_this());
  child->notifyEnteredTree();
  if (loaded_) child->enterLiveTree(xamlRoot_.lock());
}

// Makes the parent and ancestor checks for a value before it is taken as content. Unlike an
// insert, it accepts a child that already sits in this owner, and it lets values that are not
// elements pass.
void UIElement::validateNewChild(const DependencyObject& owner, const Value& v) {
  auto child = as<UIElement>(v.object());
  if (!child) return;
  auto parent = child->visualParent();
  if (parent && parent.get() != &owner)
    throw hresult_invalid_argument(u"Element is already the child of another element");
  for (auto p = dynamic_cast<const UIElement*>(&owner); p; p = p->parent_.lock().get())
    if (p == child.get()) throw hresult_invalid_argument(u"An element cannot contain its own ancestor");
}

void UIElement::removeVisualChild(const std::shared_ptr<UIElement>& child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return;
  // The argument may refer to the very slot that erase removes, so the rest of the method works on
  // its own pointer.
  auto keep = *it;
  children_.erase(it);
  invalidateVisuals();
  keep->parent_.reset();
  if (keep->loaded_) keep->leaveLiveTree();
  // With the parent gone, this recomputes the inherited values that came from it.
  keep->notifyEnteredTree();
}

void UIElement::clearVisualChildren() {
  // The list is emptied before the unload callbacks run, so they already see an element without
  // children.
  auto old = std::move(children_);
  children_.clear();
  invalidateVisuals();
  for (auto& c : old) {
    c->parent_.reset();
    if (c->loaded_) c->leaveLiveTree();
  }
}

namespace {
// The property names that inherit down the tree.
constexpr std::u16string_view inheritedNames[] = {u"Foreground", u"FontSize", u"FontWeight", u"FontFamily"};

// Matches by name because the types along a branch may each have their own property object for,
// say, FontSize. Gives null when the type has no such property or has one that does not inherit.
const DependencyProperty* inheritingProperty(const TypeInfo& type, std::u16string_view name) {
  auto p = type.findProperty(name);
  return p && p->inherits() ? p : nullptr;
}
}  // namespace

// Takes the nearest ancestor whose type has the inheriting property and skips those without it,
// such as a panel with no FontSize between a control and its text. Without such an ancestor the
// result is empty.
std::optional<Value> UIElement::inheritedValue(const DependencyProperty& dp) const {
  for (auto p = parent_.lock(); p; p = p->parent_.lock())
    if (auto q = inheritingProperty(p->type(), dp.name())) return p->getValue(*q);
  return std::nullopt;
}

void UIElement::propagateInherited(const DependencyProperty& dp) {
  auto children = children_;
  for (auto& c : children) c->inheritedChanged(dp.name());
}

// An element that has the property recomputes it and stops here, so a local value can shield its
// subtree; one without it hands the name on to its children.
void UIElement::inheritedChanged(std::u16string_view name) {
  if (auto p = inheritingProperty(type(), name)) {
    recomputeProperty(*p);  // passes the change on itself when the value moved
    return;
  }
  auto children = children_;
  for (auto& c : children) c->inheritedChanged(name);
}

// Runs on attach and on removal. Parents recompute before their children, since a child's lookup
// reads the parent's value.
void UIElement::notifyEnteredTree() {
  for (auto name : inheritedNames)
    if (auto p = inheritingProperty(type(), name)) recomputeProperty(*p);
  onEnteredTree();
  auto children = children_;
  for (auto& c : children) c->notifyEnteredTree();
}

void UIElement::enterLiveTree(const std::shared_ptr<XamlRoot>& root) {
  // onLoaded may add a child, which insertVisualChild loads at once because loaded_ is already
  // set. The loop then meets that child again, and this check stops a second load.
  if (loaded_) return;
  xamlRoot_ = root;
  loaded_ = true;
  onEnteredTree();
  onLoaded();
  auto children = children_;
  for (auto& c : children) c->enterLiveTree(root);
}

// Unloads from the leaves up: children finish before this element's onUnloaded runs, the reverse
// of loading.
void UIElement::leaveLiveTree() {
  if (!loaded_) return;
  loaded_ = false;
  auto children = children_;
  for (auto& c : children) c->leaveLiveTree();
  if (auto root = xamlRoot_.lock(); root && root->focused_.lock().get() == this) root->focused_.reset();
  // Goes back to the root given through setXamlRoot, or to none.
  xamlRoot_ = assignedRoot_;
  focusState_ = FocusState::Unfocused;
  invalidateVisuals();
  onUnloaded();
}

EventToken UIElement::addHandler(const RoutedEvent& event, RoutedEventHandler handler, bool handledEventsToo) {
  if (!handler) throw hresult_invalid_argument(u"An event handler is required");
  // Tokens are counted per element, so one is only meaningful on the element that issued it.
  const EventToken token{nextToken_++};
  handlers_.push_back({token, &event, std::move(handler), handledEventsToo});
  return token;
}

void UIElement::removeHandler(const RoutedEvent& event, EventToken token) {
  std::erase_if(handlers_, [&](const Handler& h) { return h.token == token && h.event == &event; });
}

// Works from a list of tokens taken at the start, so handlers may add or remove others while it
// runs: an added one waits for the next event and a removed one is skipped. The handled flag is
// tested anew before each call, so one handler can silence the later ones that did not ask for
// handled events.
void UIElement::invokeHandlers(const RoutedEvent& event, RoutedEventArgs& args) {
  std::vector<EventToken> tokens;
  for (const auto& h : handlers_)
    if (h.event == &event) tokens.push_back(h.token);
  auto self = shared_from_this();
  for (auto token : tokens) {
    auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const Handler& h) { return h.token == token; });
    if (it == handlers_.end()) continue;
    if (args.handled && !it->handledEventsToo) continue;
    // Copied because the handler may change handlers_, which could move or destroy the stored one
    // during its own call.
    auto handler = it->handler;
    invokeGuarded([&] { handler(self, args); });
  }
}

void UIElement::raiseEvent(const RoutedEvent& event, RoutedEventArgs& args) {
  args.originalSource = shared_from_this();
  // The whole route is fixed, with owning pointers, before anything is called, so a handler that
  // removes an element does not change who receives this event.
  std::vector<std::shared_ptr<UIElement>> route;
  route.push_back(std::static_pointer_cast<UIElement>(shared_from_this()));
  if (event.strategy() != RoutingStrategy::Direct)
    for (auto p = parent_.lock(); p; p = p->parent_.lock()) route.push_back(p);
  if (event.strategy() == RoutingStrategy::Tunnel) std::reverse(route.begin(), route.end());
  auto pointer = dynamic_cast<PointerRoutedEventArgs*>(&args);
  auto key = dynamic_cast<KeyRoutedEventArgs*>(&args);
  for (auto& element : route) {
    // Class handling (a button tracking its pressed state) comes before the element's handlers.
    if (pointer) element->onPointer(event, *pointer);
    // Key handling stops once the event is handled, while onPointer above runs regardless, so a
    // pressed control still learns of the release.
    if (key && !key->handled) element->onKey(event, *key);
    element->invokeHandlers(event, args);
  }
}

// Fails without side effects when the element is not loaded, has no root, is not visible itself,
// or is asked for Unfocused. Otherwise the root and both elements' states are updated before any
// event goes out, so LostFocus and then GotFocus handlers see the new focus.
bool UIElement::focus(FocusState state) {
  auto root = xamlRoot_.lock();
  if (!root || !loaded_ || state == FocusState::Unfocused || visibility() != Visibility::Visible) return false;
  auto self = std::static_pointer_cast<UIElement>(shared_from_this());
  auto previous = root->focused_.lock();
  const bool moved = previous != self;
  if (previous && moved) {
    previous->focusState_ = FocusState::Unfocused;
    previous->onFocusStateChanged();
  }
  root->focused_ = self;
  // Focusing the focused element again with another state, such as from pointer to keyboard,
  // reports the state change but raises no focus events.
  const bool changed = focusState_ != state;
  focusState_ = state;
  invalidateVisuals();
  if (changed) onFocusStateChanged();
  if (moved) {
    if (previous) {
      RoutedEventArgs lost;
      previous->raiseEvent(LostFocusEvent(), lost);
    }
    RoutedEventArgs got;
    raiseEvent(GotFocusEvent(), got);
  }
  return true;
}

// A loaded element accepts only the root it already has. Before loading, the root takes effect at
// once, and it is remembered for when the element leaves a live tree.
void UIElement::setXamlRoot(const std::shared_ptr<XamlRoot>& root) {
  if (loaded_ && xamlRoot_.lock() != root)
    throw hresult_invalid_argument(u"The element is already shown in another window");
  assignedRoot_ = root;
  if (!loaded_) xamlRoot_ = root;
}

}  // namespace murmurquill::platform::winui
