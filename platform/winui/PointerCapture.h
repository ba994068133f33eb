#pragma once
// Pointer capture and the keyboard state of the UI thread.
//
// 1. `capturePointer` gives one element of a window every pointer event of that pointer while
//    the pointer is pressed: moves and the release are raised on the capturing element (and
//    bubble from it) wherever the pointer is, instead of on the element under it. It succeeds
//    only for an element in a window's tree while a press of that window is down; a second
//    capture moves it (the first element gets PointerCaptureLost).
// 2. The capture ends with the release (after PointerReleased), with `releasePointerCaptures`,
//    with `pointerCanceled` (after PointerCanceled), and at the next pointer event after the element
//    left its window's tree; each raises PointerCaptureLost on the element that held it.
// 3. The key state follows the keys the thread's windows received (`keyDown`/`keyUp` of
//    Input.h): a key is down from its KeyDown until its KeyUp, as GetKeyState answers for the
//    keys of the thread's message queue. `clearKeyState` forgets them (a window that lost
//    activation no longer sees the releases).
// 4. UI thread only.

#include <cstdint>
#include <memory>

#include "platform/winui/Values.h"

namespace murmurquill::platform::winui {

class UIElement;
class XamlRoot;

bool capturePointer(UIElement& element, std::uint32_t pointerId);
// Ends every capture the element holds; nothing when it holds none.
void releasePointerCaptures(UIElement& element);
// The element holding the capture in `root`, or null.
std::shared_ptr<UIElement> pointerCaptureOf(XamlRoot& root);
// The system ends the pointer's press (a touch cancelled, the window lost the mouse).
void pointerCanceled(XamlRoot& root);

// Whether the key is down for the current thread.
bool isKeyDown(VirtualKey key);
void clearKeyState();

}  // namespace murmurquill::platform::winui
