#pragma once
// Input by window coordinates, the way the window host delivers it (and the way tests act as a
// person would): hit testing, pointer events routed to the element under the pointer, taps,
// keys to the focused element and Tab navigation.
//
// 1. Hit testing works on the last layout pass. The topmost element at a point is searched in
//    the hosted popups (last opened first), then the open popups of the tree (last first), then
//    the content; inside each, later children before earlier ones. An element counts where it
//    draws something: a panel, border or presenter with a background, a shape with a fill, text,
//    an image or icon. Collapsed elements and everything under an element whose
//    IsHitTestVisible is false are skipped, as are the children of closed popups.
// 2. A pointer move raises PointerExited on the elements the pointer left (innermost first),
//    PointerEntered on those it entered (outermost first), then PointerMoved on the element under
//    it. A press raises PointerPressed there; a release raises PointerReleased and, when it lands
//    on the element that took a left press (or inside it), Tapped on the released element. A
//    right-button press carries the right button flag and is followed by no Tapped.
//    `pointerLeftWindow` raises PointerExited on the content and everything the pointer was over.
//    The pointer resting where it last moved, the tree under it may change (a page built again,
//    an element shown, hidden or moved by layout): `pointerOverChanged`, which every layout pass
//    runs (Layout.h), raises the crossings a move to the same point would, and no PointerMoved,
//    so no element stays entered that is not under the pointer, and none under it goes untold.
// 3. Keys go to the focused element (else the content): PreviewKeyDown tunnels to it, then
//    KeyDown bubbles from it (already handled when the preview was). An unhandled Tab moves
//    keyboard focus to the next tab stop (Shift: the previous one), wrapping around, inside the
//    topmost hosted popup that covers the window (an open dialog) or else the content.
//    An element that captured the pointer (PointerCapture.h) receives its moves and release.
// 4. Tab stops: enabled, visible controls in a window's tree whose IsTabStop is true, in tree
//    order.
// 5. UI thread only.

#include <memory>
#include <vector>

#include "platform/winui/UIElement.h"
#include "platform/winui/Values.h"
#include "platform/winui/XamlRoot.h"

namespace murmurquill::platform::winui {

// The topmost element at `point` (window coordinates), or null.
std::shared_ptr<UIElement> hitTest(XamlRoot& root, Point point);

// Whether hit testing counts the element where it lies (see 1), its children aside.
bool drawsSomething(const UIElement& e);

// Where Tab moves focus (see 3): the topmost hosted popup that covers the window, else the
// content.
std::shared_ptr<UIElement> focusScope(XamlRoot& root);

// The tab stops of the focus scope (see 3 and 4), in order.
std::vector<std::shared_ptr<UIElement>> tabStops(XamlRoot& root);

// Pointer and key input of one window.
void pointerMoved(XamlRoot& root, Point point);
enum class PointerButton { Left, Right };
void pointerPressed(XamlRoot& root, Point point, PointerButton button = PointerButton::Left);
void pointerReleased(XamlRoot& root, Point point);
void pointerLeftWindow(XamlRoot& root);
// The crossings of the tree changed under the resting pointer (see 2); whether any was raised.
// Nothing while the pointer is out of the window or captured, or inside these crossings' own
// handlers.
bool pointerOverChanged(XamlRoot& root);
// Move, press and release at one point.
void tap(XamlRoot& root, Point point, PointerButton button = PointerButton::Left);
// Returns true when some handler (or Tab navigation) handled the key.
bool keyDown(XamlRoot& root, VirtualKey key, bool shift = false);
// The key goes up: KeyUp on the focused element (else the content). The thread's key state
// (PointerCapture.h) follows both.
bool keyUp(XamlRoot& root, VirtualKey key);

struct FocusManager {
  // The element with focus in `root`'s window, or null.
  static std::shared_ptr<UIElement> getFocusedElement(const XamlRoot& root) { return root.focusedElement(); }
};

}  // namespace murmurquill::platform::winui
