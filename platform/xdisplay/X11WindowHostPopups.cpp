#include "platform/xdisplay/X11WindowHostState.h"

namespace murmurquill::platform::xdisplay {

// Where the owner window's origin lies on the screen (a window manager may have moved it).
std::pair<int, int> X11WindowHost::State::screenOrigin(const Surface& s) {
  ReplyPtr<xcb_translate_coordinates_reply_t> reply(
      xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, s.id, root, 0, 0), nullptr));
  return reply ? std::pair<int, int>{reply->dst_x, reply->dst_y} : std::pair<int, int>{0, 0};
}

std::shared_ptr<PopupWindow> X11WindowHost::State::createPopup(Surface& owner,
                                                               const std::shared_ptr<winui::Popup>& popup) {
  auto p = std::make_shared<PopupWindow>();
  p->popup = popup;
  p->id = xcb_generate_id(connection);
  const std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_SAVE_UNDER | XCB_CW_EVENT_MASK;
  const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1, 1,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                      XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                                      XCB_EVENT_MASK_LEAVE_WINDOW};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, p->id, root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, mask, values);
  constexpr char wmClass[] = "murmurquill\0MurmurQuill";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, p->id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                      wmClass);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, p->id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                      &owner.id);
  const PopupKind kind = popupKind(*popup);
  const xcb_atom_t type = kind == PopupKind::menu      ? typePopupMenu
                          : kind == PopupKind::tooltip ? typeTooltip
                                                       : typeDropdownMenu;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, p->id, netWmWindowType, XCB_ATOM_ATOM, 32, 1, &type);
  if (!popup->isHitTestVisible() && inputShapes) {
    // As in the tree, the pointer goes through to what lies beneath (a tooltip under the
    // pointer must not take it from the element it describes, which would close it).
    const xcb_xfixes_region_t none = xcb_generate_id(connection);
    xcb_xfixes_create_region(connection, none, 0, nullptr);
    constexpr std::uint8_t inputKind = 2;  // the Shape extension's input region
    xcb_xfixes_set_window_shape_region(connection, p->id, inputKind, 0, 0, none);
    xcb_xfixes_destroy_region(connection, none);
  }
  p->cairo = cairo_xcb_surface_create(connection, p->id, rootVisual(), 1, 1);
  holdDevice(p->cairo);
  return p;
}

void X11WindowHost::State::destroyPopup(Surface& owner, const PopupWindow& p) {
  {
    std::lock_guard lock(mutex);
    popupRoutes.erase(p.id);
  }
  if (p.cairo) cairo_surface_destroy(p.cairo);
  // Destroying the window also ends the grabs it held.
  xcb_destroy_window(connection, p.id);
  // What the owner shows where the popup lay: tiles drawn while the popup covered them never
  // reached the screen, and a server may put back the pixels it saved under the popup (the
  // popup as the owner drew it then) without an exposure.
  if (p.mapped && owner.mapped) {
    const int x = std::max(0, p.place.x), y = std::max(0, p.place.y);
    const int right = std::min(owner.frameWidth, p.place.x + p.place.width);
    const int bottom = std::min(owner.frameHeight, p.place.y + p.place.height);
    if (right > x && bottom > y) paint(owner, {{x, y, right - x, bottom - y}});
  }
}

void X11WindowHost::State::dropPopups(Surface& s) {
  if (s.popups.empty()) return;
  for (auto& [key, p] : s.popups) destroyPopup(s, *p);
  s.popups.clear();
  xcb_flush(connection);
}

// After a drawing of `s`: every open popup of its tree lies in a window of its own at its
// place on the screen, showing its part of the drawing; closed ones lose theirs.
void X11WindowHost::State::placePopups(Surface& s, winui::XamlRoot& xamlRoot) {
  std::map<const winui::Popup*, std::shared_ptr<PopupWindow>> open;
  std::optional<std::pair<int, int>> origin;
  for (const auto& popup : winui::openPopupsForXamlRoot(xamlRoot)) {
    const auto place = popupPlace(*popup, scale, s.frameWidth, s.frameHeight);
    if (!place) continue;
    std::shared_ptr<PopupWindow> p;
    if (auto it = s.popups.find(popup.get()); it != s.popups.end() && it->second->popup.lock() == popup) {
      p = it->second;
      s.popups.erase(it);
    } else {
      p = createPopup(s, popup);
    }
    open[popup.get()] = p;
    if (!origin) origin = screenOrigin(s);
    const std::pair<int, int> at{origin->first + place->x, origin->second + place->y};
    if (!p->mapped || p->place != *place || p->at != at) {
      p->at = at;
      const std::uint32_t values[] = {
          static_cast<std::uint32_t>(origin->first + place->x), static_cast<std::uint32_t>(origin->second + place->y),
          static_cast<std::uint32_t>(place->width), static_cast<std::uint32_t>(place->height), XCB_STACK_MODE_ABOVE};
      xcb_configure_window(connection, p->id,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_STACK_MODE,
                           values);
      cairo_xcb_surface_set_size(p->cairo, place->width, place->height);
      if (p->place.width != place->width || p->place.height != place->height) p->frame.clear();
      p->place = *place;
      std::lock_guard lock(mutex);
      popupRoutes[p->id] =
          PopupRoute{s.shared_from_this(), static_cast<std::int16_t>(place->x), static_cast<std::int16_t>(place->y)};
    }
    auto pixels = cutPixels(s.frame, s.frameWidth, *place);
    auto rects = changedTiles(p->frame, place->width, place->height, pixels, place->width, place->height);
    p->frame = std::move(pixels);
    if (!p->mapped) {
      p->mapped = true;
      xcb_map_window(connection, p->id);
      if (auto pp = p->popup.lock(); pp && pp->get<bool>(winui::Popup::IsLightDismissEnabledProperty())) {
        // A light-dismissed popup holds the pointer and keyboard while open, as a desktop's
        // menus do: a press anywhere (even off the application's windows) comes to the tree,
        // which closes the popup. The application's own windows still get their events.
        xcb_grab_pointer(connection, 1, p->id,
                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                             XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
        xcb_grab_keyboard(connection, 1, p->id, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      }
    }
    paint(p->cairo, p->frame, place->width, place->height, rects);
  }
  for (auto& [key, p] : s.popups) destroyPopup(s, *p);
  s.popups = std::move(open);
  xcb_flush(connection);
}

}  // namespace murmurquill::platform::xdisplay
