/*
 * Checks once that the server's RandR can list monitors, subscribes to its change notices and then
 * answers from the server afresh on each read. No list is kept, so a caller that sees a change
 * notice has to read again.
 */
#include "platform/xdisplay/X11Monitors.h"

#include <xcb/randr.h>

#include <cstdlib>

namespace murmurquill::platform::xdisplay {

std::unique_ptr<X11Monitors> X11Monitors::start(xcb_connection_t* connection, xcb_window_t root, std::string* why) {
  // The extension data belongs to the connection's cache and is not freed here, unlike the
  // replies.
  const auto* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  if (!randr || !randr->present) {
    if (why) *why = "the X server has no RandR extension";
    return nullptr;
  }
  auto* version = xcb_randr_query_version_reply(connection, xcb_randr_query_version(connection, 1, 5), nullptr);
  // 1.4 fails; 1.5 and 2.0 pass.
  const bool listsMonitors = version && (version->major_version > 1 || version->minor_version >= 5);
  if (why && version && !listsMonitors)
    *why = "the X server's RandR is " + std::to_string(version->major_version) + "." +
           std::to_string(version->minor_version) + ", which lists no monitors";
  else if (why && !version)
    *why = "the X server did not answer RandR's version";
  std::free(version);
  if (!listsMonitors) return nullptr;
  // A monitor set, an output turned on or moved: each ends in the screen's change notice.
  xcb_randr_select_input(connection, root,
                         XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                             XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  return std::make_unique<X11Monitors>(connection, root, randr->first_event);
}

std::vector<winmsg::Rect> X11Monitors::read() const {
  std::vector<winmsg::Rect> found;
  // The final 1 asks for active monitors only.
  auto* reply = xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 1), nullptr);
  if (!reply) return found;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem; xcb_randr_monitor_info_next(&it)) {
    const auto* m = it.data;
    if (m->width == 0 || m->height == 0) continue;
    // Right and bottom are exclusive: x 1920 and width 1280 give 1920 to 3200.
    const winmsg::Rect area{m->x, m->y, m->x + m->width, m->y + m->height};
    if (m->primary)
      found.insert(found.begin(), area);
    else
      found.push_back(area);
  }
  std::free(reply);
  return found;
}

bool X11Monitors::tellsChange(const xcb_generic_event_t* event) const {
  // The top bit only marks an event sent by another client.
  const auto type = event->response_type & 0x7F;
  // With a first event of 89, types 89 and 90 match; output and CRTC changes both arrive as the
  // second.
  return type == firstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == firstEvent_ + XCB_RANDR_NOTIFY;
}

}  // namespace murmurquill::platform::xdisplay
