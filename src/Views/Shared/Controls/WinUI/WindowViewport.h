#pragma once
// A window's content held at no less than the window's minimum size.
//
// The main window asks for a minimum size, but tiling window managers (and a user's own
// placement rules) may give it less. Rather than squeeze layouts built for the minimum until
// their cards overlap their own text, the content keeps the size it has at the minimum and the
// window shows a part of it, as a browser does with a page larger than its window:
//
// 1. At and above the minimum the content is exactly the viewport's size: the layout is the one
//    the window would have without the viewport.
// 2. Along an axis below the minimum the content keeps the minimum and scrolls (the wheel;
//    Shift with the wheel, or a tilt wheel, sideways).
// 3. A control that takes the keyboard focus outside the visible part is scrolled into view.
// 4. UI thread only; the viewport holds its content weakly in its callbacks.

#include <memory>

#include "platform/winui/ContentControls.h"
#include "platform/winui/FrameworkElement.h"

namespace murmurquill::winUI {

namespace winui = ::murmurquill::platform::winui;

// The minimum size of the main window, in layout pixels (the window manager is told this size
// scaled to the display).
inline constexpr winui::Size mainWindowMinimumSize{1080, 720};

// A new viewport, its content `content`, never laid out smaller than `minimum`.
std::shared_ptr<winui::ScrollViewer> minimumSizeViewport(std::shared_ptr<winui::FrameworkElement> content,
                                                         winui::Size minimum);

}  // namespace murmurquill::winUI
