#pragma once
// The DPI a screen of an X server draws at: "Xft.dpi" of the root window's resources when the
// desktop announces one, else the screen's own pixels over millimetres, else 96.

#include <xcb/xcb.h>

#include <cstdint>

namespace murmurquill::platform::xdisplay {

std::uint32_t screenDpi(xcb_connection_t* connection, const xcb_screen_t& screen);

}  // namespace murmurquill::platform::xdisplay
