#pragma once
// What the X backend needs to show a window's open popups (menus, drop-down lists, tooltips,
// toasts) in override-redirect windows of their own: where each lies in the window's picture,
// what kind of window it is for the desktop, and its pixels cut from that picture.
//
// 1. A popup that covers its whole window (a dialog and its smoke layer) stays in the window:
//    it is part of the window's own picture, not a window beside it.
// 2. The place is the bounding box of the popup's child as the last layout pass put it
//    (render transforms included), in device pixels of the window, kept inside the window's
//    picture: the popup's pixels are the renderer's, cut from that picture.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/xdisplay/FrameDamage.h"

namespace murmurquill::platform::winui {
class Popup;
}

namespace murmurquill::platform::xdisplay {

// None for a popup that stays in its window (see 1), has no child, or lies outside the
// picture of `width` × `height` device pixels drawn at `scale`.
std::optional<PixelRect> popupPlace(const winui::Popup& popup, double scale, int width, int height);

// For the desktop's _NET_WM_WINDOW_TYPE: a light-dismissed popup is a menu, a tooltip a
// tooltip, anything else (a combo box's list) a drop-down.
enum class PopupKind { menu, dropDown, tooltip };
PopupKind popupKind(const winui::Popup& popup);

// The pixels of `place` in a picture `width` pixels wide (`place` inside it).
std::vector<std::uint32_t> cutPixels(std::span<const std::uint32_t> picture, int width, const PixelRect& place);

}  // namespace murmurquill::platform::xdisplay
