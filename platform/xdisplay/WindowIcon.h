#pragma once
// The application's icon for the window manager: _NET_WM_ICON holds one or more pictures, each
// its width and height then that many ARGB words, not premultiplied, rows from the top.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::xdisplay {

// The icon SVG drawn at each square side in `sides`; empty when the text is no picture the
// decoder draws.
std::vector<std::uint32_t> windowIconProperty(std::string_view svg, std::initializer_list<int> sides);

// The packaged icon's text ("assets/Icons/Brands/murmurquill.svg" in the package folder), or
// empty when the package holds none.
std::string applicationIconSvg();

}  // namespace murmurquill::platform::xdisplay
