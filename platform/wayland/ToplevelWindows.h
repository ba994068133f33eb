#pragma once
// The compositor's toplevel windows as windows of the input layer (DesktopWindowSource.h): a
// native Wayland window gets a handle of its own, its title and application id, and the process
// that shows it, which the compositor does not tell. That process is found on the accessibility
// bus: of the applications there, the one whose frame (a top-level accessible) has the window's
// title and is active, and its process id is the one the bus itself vouches for (the credentials
// of the application's connection), not one the application states.
//
// Contract:
//  1. A toplevel's handle is desktopSourceWindowBase + its id; it names no other window, ever.
//  2. Its process is looked up when first asked, with a bounded wait; a process found is kept for
//     the window's life, one not found is asked again only once the title changed or a second
//     passed (platform clock), so a focus check in a loop does not flood the bus.
//  3. Our own process's frames are never asked (their answers would wait for this very thread).
//  4. A match must be unique: a title two applications' frames share, or several active frames
//     and no title match, give no process rather than a guess.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/input/DesktopWindowSource.h"
#include "platform/wayland/WaylandDesktop.h"

namespace murmurquill::platform::wayland {

// A frame of an application on the accessibility bus.
struct AccessibleFrame {
  std::uint32_t processId = 0;
  std::string name;
  bool active = false;
};

// The frames of every application on the session's accessibility bus except `skipProcess`'s;
// nothing when the bus does not answer within `timeout`.
std::optional<std::vector<AccessibleFrame>> accessibleFrames(std::uint32_t skipProcess,
                                                             std::chrono::milliseconds timeout);

// Which process shows `window`, from the frames (see 4): a unique active frame with its title,
// else a unique frame with its title, else, for the active window, the one application with an
// active frame.
std::optional<std::uint32_t> processShowingToplevel(const std::vector<AccessibleFrame>& frames,
                                                    const ToplevelWindow& window);

using FrameLister = std::function<std::optional<std::vector<AccessibleFrame>>()>;

// The source the input layer consults in a Wayland session; `frames` lists the bus's frames
// (accessibleFrames by default).
std::shared_ptr<input::DesktopWindowSource> makeToplevelWindowSource(std::shared_ptr<WaylandDesktop> desktop,
                                                                     FrameLister frames = {});

}  // namespace murmurquill::platform::wayland
