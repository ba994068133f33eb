/*
 * Turns application windows into X windows and keeps their pixels, focus and accessibility data in
 * step with them. `create` builds a surface and registers it in `surfaces`, `map` shows it, and
 * `destroy` takes it out again. Drawing runs from `drawWhenChanged`, which limits the rate, to
 * `draw`, which renders a whole picture but sends just the tiles that differ from the kept
 * `frame`, and then on to `publishWhenDue`. The mutex guards the `surfaces` map here and is not
 * held while drawing or publishing. Requests are buffered by xcb, so the steps that must show at
 * once end in `xcb_flush`.
 */
#include "platform/xdisplay/X11WindowHostState.h"

namespace murmurquill::platform::xdisplay {

// Cursors are made on first use and kept by glyph, so asking again costs no request. In the X
// cursor font each shape is followed by its mask, hence `glyph + 1`: glyph 68 is masked by 69. The
// colours are black on a white outline.
xcb_cursor_t X11WindowHost::State::cursor(std::uint16_t glyph) {
  if (auto it = cursors.find(glyph); it != cursors.end()) return it->second;
  if (cursorFont == 0) {
    cursorFont = xcb_generate_id(connection);
    xcb_open_font(connection, cursorFont, 6, "cursor");
  }
  const xcb_cursor_t id = xcb_generate_id(connection);
  xcb_create_glyph_cursor(connection, id, cursorFont, cursorFont, glyph, glyph + 1, 0, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
  cursors[glyph] = id;
  return id;
}

// A title that does not convert to UTF-8 becomes an empty one rather than keeping the previous
// text.
void X11WindowHost::State::setTitle(const Surface& s, const std::u16string& title) {
  const std::string text = utf16ToUtf8(title).value_or(std::string());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s.id, netWmName, utf8String, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
}

// The limits come from the window's own procedure, which fills `info` when asked. Without a handle
// `info` stays zero, and the hints then carry just the position.
void X11WindowHost::State::setSizeLimits(const Surface& s, winui::Window& window) {
  wm::MinMaxInfo info{};
  const wm::WindowHandle handle = wm::windowHandleOf(window);
  if (handle != 0) wm::sendMessage(handle, wm::wmGetMinMaxInfo, 0, reinterpret_cast<std::int64_t>(&info));
  xcb_size_hints_t hints{};
  // One positive side is enough for a minimum, since zero on the other limits nothing: 400 by 0 is
  // passed on. A maximum needs both, because a zero there would be a real limit: 800 by 0 is left
  // out.
  if (info.minTrackSize.x > 0 || info.minTrackSize.y > 0)
    xcb_icccm_size_hints_set_min_size(&hints, info.minTrackSize.x, info.minTrackSize.y);
  if (info.maxTrackSize.x > 0 && info.maxTrackSize.y > 0)
    xcb_icccm_size_hints_set_max_size(&hints, info.maxTrackSize.x, info.maxTrackSize.y);
  const auto position = window.appWindow().position();
  xcb_icccm_size_hints_set_position(&hints, 1, position.x, position.y);
  xcb_icccm_set_wm_normal_hints(connection, s.id, &hints);
}

std::shared_ptr<Surface> X11WindowHost::State::create(winui::Window& window) {
  auto s = std::make_shared<Surface>();
  s->window = std::static_pointer_cast<winui::Window>(window.shared_from_this());
  s->key = &window;
  // Must run on the window's own thread: `surfacesOfThisThread` finds the surface by this queue,
  // and its timers are made from it.
  s->queue = winui::DispatcherQueue::getForCurrentThread();
  s->id = xcb_generate_id(connection);
  const auto size = window.appWindow().size();
  const auto position = window.appWindow().position();
  // X refuses a window with a zero side, so an empty size becomes 1 by 1.
  s->width = std::max(1, size.width);
  s->height = std::max(1, size.height);
  const std::uint32_t mask = XCB_CW_BACK_PIXMAP | XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK;
  // The values must stand in the order of their mask bits, lowest first. With no background the
  // server does not clear exposed areas before we paint, and north-west gravity keeps the old
  // pixels in place during a resize.
  const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_GRAVITY_NORTH_WEST,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_KEY_PRESS |
                                      XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                                      XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                      XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW |
                                      XCB_EVENT_MASK_FOCUS_CHANGE};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, s->id, root, static_cast<std::int16_t>(position.x),
                    static_cast<std::int16_t>(position.y), static_cast<std::uint16_t>(s->width),
                    static_cast<std::uint16_t>(s->height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask,
                    values);
  setTitle(*s, window.title());
  // WM_CLASS holds two strings, instance and class, each with its terminator. `sizeof` counts the
  // literal's closing zero as well: 11 + 1 + 11 + 1 = 24 bytes.
  constexpr char wmClass[] = "murmurquill\0MurmurQuill";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s->id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                      wmClass);
  // Announcing the delete protocol makes a window manager send a close message instead of cutting
  // the client off.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s->id, wmProtocols, XCB_ATOM_ATOM, 32, 1, &wmDeleteWindow);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s->id, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
  setSizeLimits(*s, window);
  s->handle = wm::windowHandleOf(window);
  wm::setDisplayWindowId(s->handle, s->id);
  // Built for the first window and reused by later ones; an empty result leaves the property
  // unset.
  if (!icon) icon = windowIconProperty(applicationIconSvg(), {16, 32, 48});
  if (!icon->empty())
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, s->id, netWmIcon, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(icon->size()), icon->data());
  s->cairo = cairo_xcb_surface_create(connection, s->id, rootVisual(), s->width, s->height);
  holdDevice(s->cairo);
  // Registered last, so a thread that looks through `surfaces` under the lock finds the surface
  // with its window and cairo target already made.
  std::lock_guard lock(mutex);
  surfaces[s->id] = s;
  return s;
}

void X11WindowHost::State::map(Surface& s, winui::Window& window) {
  if (s.mapped) return;
  s.mapped = true;
  xcb_map_window(connection, s.id);
  // The map request has to go first: the server rejects input focus for a window that is not
  // viewable. A deactivated window is shown without asking for focus.
  if (window.activationState() != winui::WindowActivationState::Deactivated) focus(s);
  xcb_flush(connection);
}

// A window manager would give the focus on our request; without one we take it.
void X11WindowHost::State::focus(const Surface& s) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = s.id;
  message.type = netActiveWindow;
  message.data.data32[0] = 1;
  // Sent to the root with the substructure masks, because that is where a window manager listens
  // for such requests.
  xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  if (!windowManagerRuns()) {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, s.id, XCB_CURRENT_TIME);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, netActiveWindow, XCB_ATOM_WINDOW, 32, 1, &s.id);
  }
}

void X11WindowHost::State::unmap(Surface& s) {
  // Popups go even when the surface is not mapped; the rest is skipped then. The closing `publish`
  // reports the window as not shown.
  dropPopups(s);
  if (!s.mapped) return;
  s.mapped = false;
  dropPicture(s);
  xcb_unmap_window(connection, s.id);
  xcb_flush(connection);
  publish(s);
}

// The caller's pointer keeps the surface alive after it leaves the map. Timers stop before the
// resources go, and the cairo surface is released before the X window it draws on.
void X11WindowHost::State::destroy(const std::shared_ptr<Surface>& s) {
  dropPopups(*s);
  {
    std::lock_guard lock(mutex);
    surfaces.erase(s->id);
  }
  if (s->frameTimer) s->frameTimer.stop();
  if (s->publishTimer) s->publishTimer.stop();
  if (publisher && s->accessibleKey != 0) publisher->remove(s->accessibleKey);
  // The handle is cleared only while it still names this X window, so a newer window's id is not
  // wiped.
  if (s->handle != 0 && wm::displayWindowId(s->handle) == s->id) wm::setDisplayWindowId(s->handle, 0);
  if (s->cairo) cairo_surface_destroy(s->cairo);
  s->cairo = nullptr;
  xcb_destroy_window(connection, s->id);
  xcb_flush(connection);
}

// Sends the rectangles of `s.frame` to the server.
void X11WindowHost::State::paint(Surface& s, const std::vector<PixelRect>& rects) {
  paint(s.cairo, s.frame, s.frameWidth, s.frameHeight, rects);
}

void X11WindowHost::State::paint(cairo_surface_t* target, std::vector<std::uint32_t>& frame, int width, int height,
                                 const std::vector<PixelRect>& rects) {
  if (!target || rects.empty() || frame.empty()) return;
  // Wraps `frame` without copying, so the vector must stay unchanged until `source` is destroyed
  // below. A row is 4 bytes a pixel: 480 pixels make 1920.
  cairo_surface_t* source = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(frame.data()),
                                                                CAIRO_FORMAT_ARGB32, width, height, width * 4);
  cairo_t* cr = cairo_create(target);
  // Replaces the target's pixels, alpha included; the default operator would blend them over the
  // old ones.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, source, 0, 0);
  for (const auto& r : rects) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  // Cairo may still hold drawing back, so it is flushed into the connection before the connection
  // is flushed to the server.
  cairo_surface_flush(target);
  xcb_flush(connection);
}

// Lays the window out at the display's scale and sends what changed.
// The shown windows whose queue is the calling thread's.
std::vector<std::shared_ptr<Surface>> X11WindowHost::State::surfacesOfThisThread() {
  // Returns shared pointers, so callers can draw after the lock is released. Unmapped surfaces are
  // included; `draw` turns them away.
  std::vector<std::shared_ptr<Surface>> mine;
  std::lock_guard lock(mutex);
  const auto queue = winui::DispatcherQueue::getForCurrentThread();
  for (auto& [id, s] : surfaces)
    if (s->queue == queue) mine.push_back(s);
  return mine;
}

// Draws the window when something may have changed since its last drawing, at most once a
// frame: too early, a one-shot timer of the window's queue draws it at the frame's end.
std::size_t X11WindowHost::State::drawWhenChanged(const std::shared_ptr<Surface>& s) {
  if (!s->drawForced && s->drawnRevision == winui::visualRevision()) return 0;
  const winui::TimeSpan now = s->queue.now();
  const winui::TimeSpan next = s->drawnAt + frameInterval;
  // Revision 0 means never drawn, and the first drawing does not wait. Otherwise the timer gets
  // the rest of the frame: with a 16 ms interval, drawn at 100 and asked at 105, it runs 11 ms. A
  // timer already running is left alone, as it ends at the same moment.
  if (s->drawnRevision != 0 && now < next) {
    if (!s->frameTimer || !s->frameTimer.isRunning()) {
      if (!s->frameTimer) {
        s->frameTimer = s->queue.createTimer();
        s->frameTimer.setIsRepeating(false);
        // The surface owns the timer, so a strong pointer in its callback would keep both alive
        // for good.
        std::weak_ptr<Surface> weak = s;
        s->frameTimer.tick([this, weak](const winui::DispatcherQueueTimer&) {
          if (auto surface = weak.lock()) drawWhenChanged(surface);
        });
      }
      s->frameTimer.setInterval(next - now);
      s->frameTimer.start();
    }
    return 0;
  }
  return draw(*s);
}

// Returns the number of rectangles sent. An early return leaves `drawForced` and `drawnRevision`
// as they were, so the change stays pending until the window can be drawn.
std::size_t X11WindowHost::State::draw(Surface& s) {
  auto window = s.window.lock();

  // Minimising alone does not stop drawing: until `iconified` is also set, the window may still be
  // on the screen.
  if (!window || window->isClosed() || !s.mapped || (s.minimized && s.iconified)) return 0;
  auto root = window->xamlRoot();
  if (!root) return 0;
  // Layout may set properties; what it sets is part of this drawing.
  s.drawForced = false;
  const auto size = window->appWindow().size();
  // The window's size is in pixels and layout works in unscaled units: 480 pixels at scale 1.5 are
  // laid out as 320.
  root->setSize({size.width / scale, size.height / scale});
  winui::RenderedImage image = winui::renderToImage(*root, {.scale = scale});
  // The comparison needs the previous picture, so it comes before `frame` is replaced.
  auto rects = changedTiles(s.frame, s.frameWidth, s.frameHeight, image.pixels, image.width, image.height);
  s.frame = std::move(image.pixels);
  s.frameWidth = image.width;
  s.frameHeight = image.height;
  paint(s, rects);
  if (!s.popups.empty() || !winui::openPopupsForXamlRoot(*root).empty()) placePopups(s, *root);
  // Read after layout and popups, so that changes they made themselves do not call for another
  // drawing.
  s.drawnRevision = winui::visualRevision();
  s.drawnAt = s.queue.now();
  publishWhenDue(s.shared_from_this());
  return rects.size();
}

// After a drawing: the window's elements as now laid out go to the bus, at most once in
// `publishInterval` (a one-shot timer sends what came early).
void X11WindowHost::State::publishWhenDue(const std::shared_ptr<Surface>& s) {
  if (!publisher) return;
  const winui::TimeSpan now = s->queue.now();
  const winui::TimeSpan next = s->publishedAt + publishInterval;
  if (s->published && now < next) {
    if (!s->publishTimer) {
      s->publishTimer = s->queue.createTimer();
      s->publishTimer.setIsRepeating(false);
      // Sending the tree to the bus changes nothing a window shows: no drawing after it.
      s->publishTimer.setTicksDrawNothing(true);
      std::weak_ptr<Surface> weak = s;
      s->publishTimer.tick([this, weak](const winui::DispatcherQueueTimer&) {
        if (auto surface = weak.lock()) publish(*surface);
      });
    }
    // Drawings that come while the timer runs share its tick; the snapshot is taken then and holds
    // the latest state.
    if (!s->publishTimer.isRunning()) {
      s->publishTimer.setInterval(next - now);
      s->publishTimer.start();
    }
    return;
  }
  publish(*s);
}

void X11WindowHost::State::publish(Surface& s) {
  if (!publisher) return;
  auto window = s.window.lock();
  if (!window || window->isClosed()) return;
  // This update carries the current state, so a pending timed one is no longer needed.
  if (s.publishTimer) s.publishTimer.stop();
  AccessibleWindow a;
  a.title = utf16ToUtf8(window->title()).value_or(std::string());
  a.shown = s.mapped && !s.minimized;
  a.active = window->activationState() != winui::WindowActivationState::Deactivated;
  // A hidden or minimised window is still announced, but without origin or element tree.
  if (a.shown) {
    const auto [x, y] = screenOrigin(s);
    a.screenX = x;
    a.screenY = y;
    if (auto root = window->xamlRoot()) a.tree = takeAccessibleSnapshot(*root, s.identities);
  }
  a.width = s.width;
  a.height = s.height;
  a.scale = scale;
  a.queue = s.queue;
  s.published = true;
  s.publishedAt = s.queue.now();
  // The key is given at the first update and kept; zero tells `destroy` there is nothing to
  // remove.
  if (s.accessibleKey == 0) s.accessibleKey = AccessibilityPublisher::newWindowKey();
  publisher->update(s.accessibleKey, std::move(a));
}

}  // namespace murmurquill::platform::xdisplay
