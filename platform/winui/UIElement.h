#pragma once
// Elements of the visual tree: parent and children, visibility and hit testing, routed input
// events, and the live state (in a window's tree, loaded).
//
// 1. An element has at most one visual parent; adding an element that already has one is
//    refused with hresult_invalid_argument and changes nothing.
// 2. Entering a tree refreshes the theme-resource references of the whole subtree (ancestors'
//    resources are now in scope); entering a window's tree also raises Loaded on the subtree,
//    parents before children, and leaving it raises Unloaded.
// 3. Thread-affine: the UI thread of the window.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/winui/Composition.h"
#include "platform/winui/DependencyObject.h"
#include "platform/winui/RoutedEvent.h"
#include "platform/winui/VisualRevision.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

class XamlRoot;
class DrawingContext;

// Pointer shapes an element may ask for while the pointer is over it.
enum class InputSystemCursorShape : std::int32_t {
  Arrow = 0,
  Cross = 1,
  Hand = 3,
  Help = 4,
  IBeam = 5,
  SizeAll = 6,
  SizeNortheastSouthwest = 7,
  SizeNorthSouth = 8,
  SizeNorthwestSoutheast = 9,
  SizeWestEast = 10,
  UniversalNo = 11,
  UpArrow = 12,
  Wait = 13,
};

class UIElement : public DependencyObject {
 public:
  MQ_WINUI_TYPE()
  ~UIElement() override;

  static const DependencyProperty& VisibilityProperty();
  static const DependencyProperty& OpacityProperty();
  static const DependencyProperty& IsHitTestVisibleProperty();
  static const DependencyProperty& RenderTransformOriginProperty();
  static const DependencyProperty& RenderTransformProperty();
  // A RectangleGeometry (Geometry.h) the element is drawn inside; null: none.
  static const DependencyProperty& ClipProperty();

  static const RoutedEvent& TappedEvent();
  static const RoutedEvent& PointerEnteredEvent();
  static const RoutedEvent& PointerExitedEvent();
  static const RoutedEvent& PointerMovedEvent();
  static const RoutedEvent& PointerPressedEvent();
  static const RoutedEvent& PointerReleasedEvent();
  static const RoutedEvent& PointerCaptureLostEvent();
  static const RoutedEvent& PointerCanceledEvent();
  static const RoutedEvent& KeyDownEvent();
  static const RoutedEvent& KeyUpEvent();
  static const RoutedEvent& PreviewKeyDownEvent();
  // Raised (bubbling) on the element that gains or loses focus, after the focus moved.
  static const RoutedEvent& GotFocusEvent();
  static const RoutedEvent& LostFocusEvent();

  Visibility visibility() const { return get<Visibility>(VisibilityProperty()); }
  void setVisibility(Visibility v) { setValue(VisibilityProperty(), v); }
  double opacity() const { return get<double>(OpacityProperty()); }
  void setOpacity(double v) { setValue(OpacityProperty(), v); }
  bool isHitTestVisible() const { return get<bool>(IsHitTestVisibleProperty()); }
  void setIsHitTestVisible(bool v) { setValue(IsHitTestVisibleProperty(), v); }

  // Visual tree.
  std::shared_ptr<UIElement> visualParent() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<UIElement>>& visualChildren() const noexcept { return children_; }
  std::shared_ptr<XamlRoot> xamlRoot() const { return xamlRoot_.lock(); }
  // The window an element outside every tree is shown in (a dialog or popup its caller places
  // there before opening it); an element in a window's tree reports that tree's root. Setting a
  // different root on an element that is in a tree is refused with hresult_invalid_argument.
  void setXamlRoot(const std::shared_ptr<XamlRoot>& root);
  bool isLoaded() const noexcept { return loaded_; }

  // Routed events.
  EventToken addHandler(const RoutedEvent& event, RoutedEventHandler handler, bool handledEventsToo = false);
  void removeHandler(const RoutedEvent& event, EventToken token);
  template <class Args>
  EventToken addHandler(const RoutedEvent& event, std::function<void(const std::shared_ptr<Object>&, Args&)> handler,
                        bool handledEventsToo = false) {
    return addHandler(
        event,
        [h = std::move(handler)](const std::shared_ptr<Object>& s, RoutedEventArgs& a) { h(s, static_cast<Args&>(a)); },
        handledEventsToo);
  }
  // Raises the event with this element as its original source, along the event's route. This is
  // how input reaches elements and how tests script it.
  void raiseEvent(const RoutedEvent& event, RoutedEventArgs& args);

  // The pointer shape over this element; none means the parent's (ProtectedCursor).
  std::optional<InputSystemCursorShape> protectedCursor() const noexcept { return cursor_; }
  void setProtectedCursor(std::optional<InputSystemCursorShape> shape) noexcept { cursor_ = shape; }

  // Moves focus in the window's tree to this element; false (nothing changes) when the element
  // is not in a window's tree, is collapsed, or `state` is Unfocused. LostFocus is raised on the
  // element that had focus, then GotFocus on this one.
  bool focus(FocusState state);
  FocusState focusState() const noexcept { return focusState_; }

  // Layout results (Layout.h): the size the element asked for (margins included), the size it
  // was given, and its top-left corner in its visual parent's coordinates.
  Size desiredSize() const noexcept { return desired_; }
  Size renderSize() const noexcept { return renderSize_; }
  Point layoutOffset() const noexcept { return offset_; }
  // The scale a Viewbox parent draws this element at (1, 1 elsewhere).
  Point layoutScale() const noexcept { return {layoutScaleX_, layoutScaleY_}; }
  // A parent's layout of this element, from its measureOverride and arrangeOverride
  // (FrameworkElement.h): `measure` sizes the element (and its subtree) in the space offered and
  // keeps its desiredSize; `arrange` places it in `finalRect` of the parent's coordinates. Both
  // apply what every element shares (Collapsed, Width/Min/Max, Margin, alignment, rounding at the
  // window's scale) around the element's own override.
  void measure(Size available);
  void arrange(Rect finalRect);

  // Drawing (Drawing.h): what the element itself shows, in its own coordinates; the renderer
  // places it and draws the children after it. Nothing by default.
  virtual void draw(DrawingContext& context) const;
  // Whether a pointer over the element's box hits the element itself (it shows something there);
  // one that does not lets the hit reach what lies under it.
  virtual bool hitTestsOwnBox() const { return false; }
  // Whether the element shows, and takes hits for, its children only inside its own box.
  virtual bool clipsToBounds() const { return false; }

  // The element's own rotation in degrees about its centre point (not laid out: drawn, hit
  // tested and mapped by `transformPoint` like a render transform).
  float rotation() const noexcept { return rotation_; }
  void setRotation(float degrees) noexcept {
    rotation_ = degrees;
    invalidateVisuals();
  }
  Vector3 centerPoint() const noexcept { return centerPoint_; }
  void setCenterPoint(Vector3 p) noexcept {
    centerPoint_ = p;
    invalidateVisuals();
  }

  // Where the element keeps its composition visual (Composition.h), made on first request.
  std::shared_ptr<Object>& compositionVisualSlot() const noexcept { return compositionVisual_; }

  // Refuses `v` as a new child of `owner` when it is an element that already has a parent or
  // that contains `owner` (the validate hook of child and content properties).
  static void validateNewChild(const DependencyObject& owner, const Value& v);

  // The tree of a window: called by the window when it sets or replaces its content.
  void enterLiveTree(const std::shared_ptr<XamlRoot>& root);
  void leaveLiveTree();

 protected:
  UIElement();
  void appendVisualChild(const std::shared_ptr<UIElement>& child);
  void insertVisualChild(std::size_t index, const std::shared_ptr<UIElement>& child);
  void removeVisualChild(const std::shared_ptr<UIElement>& child);
  void clearVisualChildren();

  // Hooks for the framework layer.
  virtual void onEnteredTree() {}  // a parent was set, or an ancestor entered a tree
  virtual void onLoaded() {}
  virtual void onUnloaded() {}
  virtual void onPointer(const RoutedEvent&, PointerRoutedEventArgs&) {}
  virtual void onKey(const RoutedEvent&, KeyRoutedEventArgs&) {}
  // The element's focus state changed (it gained, lost or changed the kind of focus).
  virtual void onFocusStateChanged() {}
  // A Viewbox draws, hits and maps its child at a scale it decides in its arrangeOverride.
  static void setLayoutScale(UIElement& child, double x, double y) noexcept {
    child.layoutScaleX_ = x;
    child.layoutScaleY_ = y;
  }

  std::optional<Value> inheritedValue(const DependencyProperty& dp) const override;
  void propagateInherited(const DependencyProperty& dp) override;

 private:
  struct Handler {
    EventToken token;
    const RoutedEvent* event;
    RoutedEventHandler handler;
    bool handledEventsToo;
  };
  void invokeHandlers(const RoutedEvent& event, RoutedEventArgs& args);
  void notifyEnteredTree();
  // The parent's inherited value of the property named `name` changed (or the parent changed).
  void inheritedChanged(std::u16string_view name);

  std::weak_ptr<UIElement> parent_;
  std::vector<std::shared_ptr<UIElement>> children_;
  std::weak_ptr<XamlRoot> xamlRoot_;
  std::weak_ptr<XamlRoot> assignedRoot_;
  bool loaded_ = false;
  FocusState focusState_ = FocusState::Unfocused;
  std::optional<InputSystemCursorShape> cursor_;
  mutable std::shared_ptr<Object> compositionVisual_;
  friend class LayoutEngine;
  Size desired_{};
  Size measuredInner_{};  // the measured size inside the margins, before clipping
  Size renderSize_{};
  Size reportedSize_{};  // the size SizeChanged last reported
  Point offset_{};
  // The scale a Viewbox gives its child (layout writes it; 1 elsewhere).
  double layoutScaleX_ = 1, layoutScaleY_ = 1;
  float rotation_ = 0;
  Vector3 centerPoint_{};
  // The element's box in window coordinates at the last pass that reported it.
  Point viewportAt_{-1e300, -1e300};
  Size viewportSize_{};
  std::vector<Handler> handlers_;
  std::int64_t nextToken_ = 1;
};

}  // namespace murmurquill::platform::winui
