/*
 * Asks the server for the root window's resource text and falls back step by step when that gives
 * no DPI.
 */
#include "platform/xdisplay/ScreenDpi.h"

#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/xdisplay/DisplayScale.h"

namespace murmurquill::platform::xdisplay {

std::uint32_t screenDpi(xcb_connection_t* connection, const xcb_screen_t& screen) {
  std::optional<std::uint32_t> dpi;
  // The length counts 32-bit units, so up to 256 KiB of text is read. The call waits for a server
  // round trip.
  auto cookie = xcb_get_property(connection, 0, screen.root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 65536);
  if (auto* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
    // The property's bytes carry no terminating null, hence the explicit length.
    dpi = dpiFromResources(std::string_view(static_cast<const char*>(xcb_get_property_value(reply)),
                                            static_cast<std::size_t>(xcb_get_property_value_length(reply))));
    std::free(reply);
  }
  if (!dpi) dpi = dpiFromScreenSize(screen.width_in_pixels, screen.width_in_millimeters);
  return dpi.value_or(96);
}

}  // namespace murmurquill::platform::xdisplay
