#pragma once
// Where the desktop's input bus listens (see InputMethod.h): IBUS_ADDRESS, else the address file
// the daemon writes for the display, which another program of the user's session wrote and which
// is read as such (an address on one line, the daemon's process number on another; anything else
// ignored). In a Wayland session (WAYLAND_DISPLAY set, our windows on its X server) the daemon
// names its file after the Wayland display, as its own clients look for it; that file comes first.

#include <optional>
#include <string>
#include <string_view>

namespace murmurquill::platform::xdisplay {

struct InputMethodAddressFile {
  std::string address;
  long pid = 0;  // 0: not given
};

// The file's address and process; nothing when it names no address, or one with control
// characters in it.
std::optional<InputMethodAddressFile> parseInputMethodAddressFile(std::string_view text);

// The file's name for a display (DISPLAY's form, "host:number.screen"; host "unix" when empty)
// on the machine `machineId`; nothing for a display name without a number.
std::optional<std::string> inputMethodAddressFileName(std::string_view display, std::string_view machineId);
// The same for a Wayland display's socket name ("wayland-0").
std::optional<std::string> inputMethodWaylandAddressFileName(std::string_view display, std::string_view machineId);

// The input bus's address for `display` (null: DISPLAY), as described above; a file whose daemon
// no longer runs names nothing.
std::optional<std::string> inputMethodBusAddress(const char* display = nullptr);

}  // namespace murmurquill::platform::xdisplay
