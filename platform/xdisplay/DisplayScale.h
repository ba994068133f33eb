#pragma once
// How large the display draws: the DPI a desktop announces and the drawing scale it gives.
//
// 1. `dpiFromResources` reads "Xft.dpi" from the text of the root window's RESOURCE_MANAGER
//    property (lines "name:\tvalue"); nothing when it is missing, not a number or outside 24..960.
// 2. `dpiFromScreenSize` is the screen's own width in pixels over its width in millimetres (what
//    RandR reports for the screen), rounded; nothing for a size of 0 mm.
// 3. `scaleForDpi` is the drawing scale, DPI / 96 in steps of a quarter, at least 1.

#include <cstdint>
#include <optional>
#include <string_view>

namespace murmurquill::platform::xdisplay {

std::optional<std::uint32_t> dpiFromResources(std::string_view resources);
std::optional<std::uint32_t> dpiFromScreenSize(std::uint32_t widthPixels, std::uint32_t widthMillimetres);
double scaleForDpi(std::uint32_t dpi);

}  // namespace murmurquill::platform::xdisplay
