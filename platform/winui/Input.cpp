#include "platform/winui/Input.h"

#include <algorithm>
#include <set>

#include "platform/core/ScopedAssignment.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ElementSupport.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PointerCapture.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"

namespace murmurquill::platform::winui {

namespace {

// The window point lies in the element's box as it is drawn (transforms included).
bool inside(const UIElement& e, Point p) {
  const auto local = windowToLocal(e, p);
  const Size s = e.renderSize();
  return local && local->x >= 0 && local->y >= 0 && local->x < s.width && local->y < s.height;
}

std::shared_ptr<UIElement> hitIn(const std::shared_ptr<UIElement>& e, Point p) {
  if (e->visibility() == Visibility::Collapsed || !e->isHitTestVisible()) return nullptr;
  if (e->clipsToBounds() && !inside(*e, p)) {
    return nullptr;  // content scrolled out of a viewer's box is not under the pointer
  }
  const bool popup = dynamic_cast<const Popup*>(e.get()) != nullptr;
  if (!popup) {
    // Popups of the tree are searched on their own, above the content.
    const auto& children = e->visualChildren();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      if (auto hit = hitIn(*it, p)) return hit;
  }
  if (popup || !drawsSomething(*e)) return nullptr;
  return inside(*e, p) ? e : nullptr;
}

bool hitVisibleChain(const std::shared_ptr<UIElement>& e) {
  for (auto x = e; x; x = x->visualParent())
    if (x->visibility() == Visibility::Collapsed || !x->isHitTestVisible()) return false;
  return true;
}

// The elements from `e` up to its root, innermost first.
std::vector<std::shared_ptr<UIElement>> chainOf(const std::shared_ptr<UIElement>& e) {
  std::vector<std::shared_ptr<UIElement>> out;
  for (auto x = e; x; x = x->visualParent()) out.push_back(x);
  return out;
}

PointerRoutedEventArgs pointerArgs(Point p, bool leftPressed) {
  PointerRoutedEventArgs a;
  a.position = p;
  a.properties.isLeftButtonPressed = leftPressed;
  return a;
}

void collectTabStops(const std::shared_ptr<UIElement>& e, std::vector<std::shared_ptr<UIElement>>& out) {
  if (e->visibility() == Visibility::Collapsed) return;
  if (auto p = std::dynamic_pointer_cast<Popup>(e); p && !p->isOpen()) return;
  if (auto c = std::dynamic_pointer_cast<Control>(e)) {
    if (!c->isEnabled()) return;
    if (c->get<bool>(Control::IsTabStopProperty())) out.push_back(c);
  }
  for (const auto& child : e->visualChildren()) collectTabStops(child, out);
}

}  // namespace

bool drawsSomething(const UIElement& e) { return e.hitTestsOwnBox(); }

std::shared_ptr<UIElement> focusScope(XamlRoot& root) {
  const auto& hosted = root.hostedPopups();
  for (auto it = hosted.rbegin(); it != hosted.rend(); ++it)
    if ((*it)->coversRoot() && (*it)->isOpen()) return *it;
  return root.content();
}

Point PointerRoutedEventArgs::getPosition(const UIElement* relativeTo) const {
  if (!relativeTo) return position;
  return windowToLocal(*relativeTo, position).value_or(position);
}

std::shared_ptr<UIElement> hitTest(XamlRoot& root, Point point) {
  const auto& hosted = root.hostedPopups();
  for (auto it = hosted.rbegin(); it != hosted.rend(); ++it) {
    std::vector<std::shared_ptr<Popup>> nested;
    collectOpenPopups(*it, nested);
    for (auto n = nested.rbegin(); n != nested.rend(); ++n)
      if (auto child = (*n)->child(); child && (*n)->isHitTestVisible())
        if (auto hit = hitIn(child, point)) return hit;
  }
  auto content = root.content();
  if (!content) return nullptr;
  std::vector<std::shared_ptr<Popup>> popups;
  collectOpenPopups(content, popups);
  for (auto it = popups.rbegin(); it != popups.rend(); ++it)
    if (auto child = (*it)->child(); child && hitVisibleChain(*it))
      if (auto hit = hitIn(child, point)) return hit;
  return hitIn(content, point);
}

std::vector<std::shared_ptr<UIElement>> tabStops(XamlRoot& root) {
  std::vector<std::shared_ptr<UIElement>> out;
  if (auto scope = focusScope(root)) collectTabStops(scope, out);
  return out;
}

namespace {
std::set<VirtualKey>& keysDown() {
  thread_local std::set<VirtualKey> keys;
  return keys;
}

// Ends the capture of `root`'s pointer, telling the element that held it.
void endCapture(XamlRoot& root) {
  auto& state = root.pointerState();
  const auto captured = state.captured.lock();
  const auto pointerId = state.capturedPointer;
  state.captured.reset();
  state.capturedPointer = 0;
  if (!captured) return;
  auto a = pointerArgs({-1, -1}, false);
  a.pointerId = pointerId;
  captured->raiseEvent(UIElement::PointerCaptureLostEvent(), a);
}

// The capturing element, once any capture of an element that left its tree has ended.
std::shared_ptr<UIElement> liveCapture(XamlRoot& root) {
  auto captured = pointerCaptureOf(root);
  if (captured && !captured->isLoaded()) {
    endCapture(root);
    return nullptr;
  }
  return captured;
}
}  // namespace

bool capturePointer(UIElement& element, std::uint32_t pointerId) {
  auto root = element.xamlRoot();
  if (!root || !element.isLoaded() || !root->pointerState().pressed.lock()) return false;
  auto& state = root->pointerState();
  auto self = std::static_pointer_cast<UIElement>(element.shared_from_this());
  if (auto previous = state.captured.lock(); previous && previous != self) releasePointerCaptures(*previous);
  state.captured = self;
  state.capturedPointer = pointerId;
  return true;
}

void releasePointerCaptures(UIElement& element) {
  auto root = element.xamlRoot();
  if (!root || root->pointerState().captured.lock().get() != &element) return;
  endCapture(*root);
}

std::shared_ptr<UIElement> pointerCaptureOf(XamlRoot& root) { return root.pointerState().captured.lock(); }

void pointerCanceled(XamlRoot& root) {
  auto target = liveCapture(root);
  if (!target) target = root.pointerState().pressed.lock();
  root.pointerState().pressed.reset();
  if (!target) return;
  auto a = pointerArgs({-1, -1}, false);
  target->raiseEvent(UIElement::PointerCanceledEvent(), a);
  releasePointerCaptures(*target);
}

bool isKeyDown(VirtualKey key) { return keysDown().contains(key); }
void clearKeyState() { keysDown().clear(); }

namespace {
// Makes the elements under `point` the ones the pointer is over, raising PointerExited on those it
// is over no more and PointerEntered on the new ones; the element hit, or null. Whether anything
// was raised goes to `crossed`.
std::shared_ptr<UIElement> crossTo(XamlRoot& root, Point point, bool* crossed = nullptr) {
  auto& state = root.pointerState();
  auto hit = hitTest(root, point);
  auto now = hit ? chainOf(hit) : std::vector<std::shared_ptr<UIElement>>{};
  std::vector<std::shared_ptr<UIElement>> before;
  for (auto& w : state.over)
    if (auto e = w.lock()) before.push_back(e);
  state.over.assign(now.begin(), now.end());
  const bool pressed = state.pressed.lock() != nullptr;
  for (auto& e : before)
    if (std::find(now.begin(), now.end(), e) == now.end()) {
      if (crossed) *crossed = true;
      auto a = pointerArgs(point, pressed);
      e->raiseEvent(UIElement::PointerExitedEvent(), a);
    }
  for (auto it = now.rbegin(); it != now.rend(); ++it)
    if (std::find(before.begin(), before.end(), *it) == before.end()) {
      if (crossed) *crossed = true;
      auto a = pointerArgs(point, pressed);
      (*it)->raiseEvent(UIElement::PointerEnteredEvent(), a);
    }
  return hit;
}
}  // namespace

bool pointerOverChanged(XamlRoot& root) {
  auto& state = root.pointerState();
  // A handler of these crossings that lays the window out again is told by the next pass, not
  // inside this one; a captured pointer's crossings wait for its release, as its moves' do.
  if (!state.inside || state.crossing || pointerCaptureOf(root)) return false;
  const ScopedAssignment<bool> crossing(state.crossing, true);
  bool crossed = false;
  crossTo(root, {state.x, state.y}, &crossed);
  return crossed;
}

void pointerMoved(XamlRoot& root, Point point) {
  auto& state = root.pointerState();
  state.inside = true;
  state.x = point.x;
  state.y = point.y;
  if (auto captured = liveCapture(root)) {
    auto a = pointerArgs(point, state.pressed.lock() != nullptr);
    a.pointerId = state.capturedPointer;
    captured->raiseEvent(UIElement::PointerMovedEvent(), a);
    return;
  }
  const bool pressed = state.pressed.lock() != nullptr;
  if (auto hit = crossTo(root, point)) {
    auto a = pointerArgs(point, pressed);
    hit->raiseEvent(UIElement::PointerMovedEvent(), a);
  } else if (auto content = root.content()) {
    // Outside every element the window's content still sees the move.
    auto a = pointerArgs(point, pressed);
    content->raiseEvent(UIElement::PointerMovedEvent(), a);
  }
}

namespace {
bool within(const std::shared_ptr<UIElement>& e, const std::shared_ptr<UIElement>& ancestor) {
  for (auto x = e; x; x = x->visualParent())
    if (x == ancestor) return true;
  return false;
}

// A press outside the light-dismiss popups on top closes them, from the top down to the first
// popup the press lies in. A press that closed one and lies in no popup goes no further.
bool lightDismiss(XamlRoot& root, const std::shared_ptr<UIElement>& hit) {
  bool dismissed = false;
  const auto hosted = root.hostedPopups();
  for (auto it = hosted.rbegin(); it != hosted.rend(); ++it) {
    const auto& popup = *it;
    if (hit && within(hit, popup)) return false;
    if (!popup->get<bool>(Popup::IsLightDismissEnabledProperty())) continue;
    popup->setIsOpen(false);
    dismissed = true;
  }
  return dismissed;
}
}  // namespace

void pointerPressed(XamlRoot& root, Point point, PointerButton button) {
  auto hit = hitTest(root, point);
  if (lightDismiss(root, hit)) {
    root.pointerState().pressed.reset();
    return;
  }
  const bool left = button == PointerButton::Left;
  root.pointerState().pressed = left ? hit : nullptr;
  if (!hit) return;
  auto a = pointerArgs(point, left);
  a.properties.isRightButtonPressed = !left;
  hit->raiseEvent(UIElement::PointerPressedEvent(), a);
}

void pointerReleased(XamlRoot& root, Point point) {
  auto pressed = root.pointerState().pressed.lock();
  root.pointerState().pressed.reset();
  if (auto captured = liveCapture(root)) {
    auto a = pointerArgs(point, false);
    a.pointerId = root.pointerState().capturedPointer;
    captured->raiseEvent(UIElement::PointerReleasedEvent(), a);
    releasePointerCaptures(*captured);
    // Tapped still needs the release to land where the press did.
    auto hit = hitTest(root, point);
    if (!hit || !pressed || !(within(hit, pressed) || within(pressed, hit))) return;
    TappedRoutedEventArgs t;
    t.position = point;
    hit->raiseEvent(UIElement::TappedEvent(), t);
    return;
  }
  auto hit = hitTest(root, point);
  if (!hit) return;
  auto a = pointerArgs(point, false);
  hit->raiseEvent(UIElement::PointerReleasedEvent(), a);
  if (!pressed) return;
  bool same = false;
  for (auto x = hit; x && !same; x = x->visualParent()) same = x == pressed;
  for (auto x = pressed; x && !same; x = x->visualParent()) same = x == hit;
  if (!same) return;
  TappedRoutedEventArgs t;
  t.position = point;
  hit->raiseEvent(UIElement::TappedEvent(), t);
}

void pointerLeftWindow(XamlRoot& root) {
  auto& state = root.pointerState();
  std::vector<std::shared_ptr<UIElement>> before;
  for (auto& w : state.over)
    if (auto e = w.lock()) before.push_back(e);
  state.over.clear();
  state.inside = false;
  auto content = root.content();
  for (auto& e : before) {
    auto a = pointerArgs({-1, -1}, false);
    e->raiseEvent(UIElement::PointerExitedEvent(), a);
  }
  if (content && std::find(before.begin(), before.end(), content) == before.end()) {
    auto a = pointerArgs({-1, -1}, false);
    content->raiseEvent(UIElement::PointerExitedEvent(), a);
  }
}

void tap(XamlRoot& root, Point point, PointerButton button) {
  pointerMoved(root, point);
  pointerPressed(root, point, button);
  pointerReleased(root, point);
}

bool keyUp(XamlRoot& root, VirtualKey key) {
  keysDown().erase(key);
  auto target = root.focusedElement();
  if (!target || !target->isLoaded()) target = focusScope(root);
  if (!target) return false;
  KeyRoutedEventArgs up;
  up.key = key;
  target->raiseEvent(UIElement::KeyUpEvent(), up);
  return up.handled;
}

bool keyDown(XamlRoot& root, VirtualKey key, bool shift) {
  keysDown().insert(key);
  auto target = root.focusedElement();
  if (!target || !target->isLoaded()) target = focusScope(root);
  if (!target) return false;
  KeyRoutedEventArgs preview;
  preview.key = key;
  target->raiseEvent(UIElement::PreviewKeyDownEvent(), preview);
  KeyRoutedEventArgs down;
  down.key = key;
  down.handled = preview.handled;
  target->raiseEvent(UIElement::KeyDownEvent(), down);
  if (!down.handled)
    // A text box edits with the keys no KeyDown handler took (TextEditing.h).
    if (auto* editor = dynamic_cast<EditableText*>(target.get())) down.handled = editor->editingKey(key, shift);
  if (down.handled || key != VirtualKey::Tab) return down.handled;
  auto stops = tabStops(root);
  if (stops.empty()) return false;
  auto current = root.focusedElement();
  auto it = std::find(stops.begin(), stops.end(), current);
  std::size_t next;
  if (it == stops.end())
    next = shift ? stops.size() - 1 : 0;
  else {
    const auto i = static_cast<std::size_t>(it - stops.begin());
    next = shift ? (i + stops.size() - 1) % stops.size() : (i + 1) % stops.size();
  }
  stops[next]->focus(FocusState::Keyboard);
  return true;
}

}  // namespace murmurquill::platform::winui
