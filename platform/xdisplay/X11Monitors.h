#pragma once
// The monitors of an X screen, as its RandR extension lists them (version 1.5: a monitor is an
// area of the screen the desktop shows as one, one output or several, or one set by hand with
// `xrandr --setmonitor`). One X screen spanning two monitors is one root window: without this
// list, a window placed "on the pointer's monitor" could straddle both.
//
// Contract:
//  1. `X11Monitors::start` asks for the server's RandR version and, from 1.5 on, for the screen's
//     change notices on `root` (the caller reads them from its own event stream); nothing (and
//     `why`) where the server has no RandR or an older one.
//  2. `read` lists the active monitors' areas in root coordinates, the primary first; empty when
//     the server does not answer or lists none.
//  3. `tellsChange` says whether an event of that connection is RandR's notice that the screen's
//     monitors may have changed.

#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/winmsg/NativeWindows.h"

namespace murmurquill::platform::xdisplay {

class X11Monitors {
 public:
  static std::unique_ptr<X11Monitors> start(xcb_connection_t* connection, xcb_window_t root, std::string* why = nullptr);

  std::vector<winmsg::Rect> read() const;
  bool tellsChange(const xcb_generic_event_t* event) const;

  X11Monitors(xcb_connection_t* connection, xcb_window_t root, std::uint8_t firstEvent)
      : connection_(connection), root_(root), firstEvent_(firstEvent) {}

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
  std::uint8_t firstEvent_;
};

}  // namespace murmurquill::platform::xdisplay
