#include "platform/xdisplay/X11FloatingWindowsState.h"

namespace murmurquill::platform::xdisplay {

namespace {

constexpr std::uint8_t inputShapeKind = 2;  // the Shape extension's input kind

// The runs of pixels at least half opaque, one band of rows per run of equal rows: what a window
// without a compositor shows of a frame, since its transparent pixels would show black.
std::vector<xcb_rectangle_t> opaqueRuns(std::span<const std::uint32_t> pixels, int width, int height) {
  std::vector<xcb_rectangle_t> bands;
  std::vector<xcb_rectangle_t> previous, row;
  int bandStart = 0;
  const auto flush = [&](int endY) {
    for (auto r : previous) {
      r.y = static_cast<std::int16_t>(bandStart);
      r.height = static_cast<std::uint16_t>(endY - bandStart);
      bands.push_back(r);
    }
  };
  for (int y = 0; y < height; ++y) {
    row.clear();
    const std::uint32_t* line = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    int start = -1;
    for (int x = 0; x <= width; ++x) {
      const bool inside = x < width && (line[x] >> 24) >= 0x80;
      if (inside && start < 0) start = x;
      if (!inside && start >= 0) {
        row.push_back({static_cast<std::int16_t>(start), 0, static_cast<std::uint16_t>(x - start), 1});
        start = -1;
      }
    }
    const bool same = row.size() == previous.size() &&
                      std::equal(row.begin(), row.end(), previous.begin(),
                                 [](const auto& a, const auto& b) { return a.x == b.x && a.width == b.width; });
    if (!same) {
      flush(y);
      previous = row;
      bandStart = y;
    }
  }
  flush(height);
  return bands;
}

}  // namespace

bool X11FloatingWindows::State::compositorOwnsSelection() {
  auto* reply =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, compositorSelection), nullptr);
  const bool owned = reply && reply->owner != XCB_NONE;
  std::free(reply);
  return owned;
}

// With a compositor the window shows through its alpha; without one it is clipped to the
// frame's opaque part, so nothing beside the widget is covered by black; before its first
// frame it shows nothing at all. Clipping ahead of time matters: the server does not reliably
// repaint what a window uncovers when its shape shrinks. Under the mutex.
void X11FloatingWindows::State::applyBoundingShape(const Floating& f) {
  if (!boundingShapes) return;
  if (composited) {
    xcb_shape_mask(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, f.id, 0, 0, XCB_NONE);
  } else {
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED, f.id, 0, 0,
                         static_cast<std::uint32_t>(f.opaque.size()), f.opaque.data());
  }
}

// Makes the X window of `f` in the visual that suits the screen now: ARGB while a compositor
// runs, else the screen's own (the server would otherwise composite the ARGB window into the
// screen by itself, over what lies under all of its rectangle). Under the mutex.
void X11FloatingWindows::State::build(Floating& f) {
  f.argb = argb && composited;
  f.id = xcb_generate_id(connection);
  // A window of another visual than its parent's needs its own colormap and border pixel.
  // A window that shows only its drawn part is not the window manager's (X11FloatingWindows.h, 9).
  std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
  std::vector<std::uint32_t> values = {0, 0};
  if (f.drawnPartOnly) {
    mask |= XCB_CW_OVERRIDE_REDIRECT;
    values.push_back(1);
  }
  values.push_back(XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                   XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_FOCUS_CHANGE |
                   XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE);
  if (f.argb) {
    mask |= XCB_CW_COLORMAP;
    values.push_back(colormap);
  }
  const wm::Rect at = xRectOf(f);
  xcb_create_window(connection, f.argb ? std::uint8_t{32} : screen->root_depth, f.id, root,
                    static_cast<std::int16_t>(at.left), static_cast<std::int16_t>(at.top),
                    static_cast<std::uint16_t>(at.width()), static_cast<std::uint16_t>(at.height()), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, f.argb ? visual : screen->root_visual, mask, values.data());
  xcb_connection_t* c = connection;
  constexpr char wmClass[] = "murmurquill\0MurmurQuill";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
  // Flags (decorations given), functions, decorations (none), input mode, status.
  // WM_NORMAL_HINTS with the place and size given by the program (USPosition | USSize |
  // PPosition | PSize): a window manager keeps the window where we put it instead of placing it
  // by its own rules, which would move the widget's canvas, and the capsule with it, anywhere.
  const std::uint32_t sizeHints[18] = {1 | 2 | 4 | 8, static_cast<std::uint32_t>(f.x), static_cast<std::uint32_t>(f.y),
                                       static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height)};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                      sizeHints);
  // _NET_WM_PID: the window manager and the desktop's tools tell which process shows it.
  const auto pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, floatingAtom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const std::uint32_t motif[] = {2, 0, 0, 0, 0};
  const xcb_atom_t motifHints = floatingAtom(c, "_MOTIF_WM_HINTS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, motifHints, motifHints, 32, 5, motif);
  writeStates(f.id, (f.exStyle & wm::wsExTopmost) != 0, !f.application);
  writeTitle(f);
  applyBoundingShape(f);
  if (auto it = windows.find(f.owner); f.owner != 0 && it != windows.end())
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                        &it->second.id);
  if ((f.exStyle & wm::wsExNoActivate) != 0) {
    // WM_HINTS with the input hint given and false: the window never takes the keyboard focus.
    const std::uint32_t hints[9] = {1, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
  }
  const xcb_atom_t type = floatingAtom(c, f.application ? "_NET_WM_WINDOW_TYPE_NORMAL" : "_NET_WM_WINDOW_TYPE_UTILITY");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, floatingAtom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                      &type);
}

// The cells of the window whose centre its procedure does not answer HTTRANSPARENT, as rows of
// runs. Called on the window's thread with no lock held: the procedure may call back.
// A window that lets everything through takes nothing, unless it watches the pointer over itself
// to leave that state when the pointer comes (as the platform's window polls the cursor): here it
// hears of the pointer only after the server moved it, and a press that came sooner (a busy
// thread, a quick hand) would reach the window below although the window would take it. Such a
// window keeps the points its procedure takes, which then decides.
// A window that shows only its drawn part (`drawnPart`, relative to the window) asks only the
// points of that part, relative to its X window.
std::vector<xcb_rectangle_t> X11FloatingWindows::State::inputCells(wm::WindowHandle handle, std::uint32_t exStyle,
                                                                   bool watchesPointer,
                                                                   std::optional<wm::Rect> drawnPart) {
  std::vector<xcb_rectangle_t> cells;
  const auto rect = wm::getWindowRect(handle);
  if (!rect || ((exStyle & wm::wsExTransparent) != 0 && !watchesPointer)) return cells;
  const wm::Rect asked = drawnPart.value_or(wm::Rect{0, 0, rect->width(), rect->height()});
  if (drawnPart && (asked.width() <= 0 || asked.height() <= 0)) return cells;
  const int width = std::max(1, asked.width()), height = std::max(1, asked.height());
  const int cell = inputShapeCellFor(width, height);
  for (const auto& run : inputShapeRuns(width, height, cell, [&](int x, int y) {
         return wm::sendMessage(handle, wmNcHitTest, 0,
                                pointParam(rect->left + asked.left + x, rect->top + asked.top + y)) != htTransparent;
       })) {
    cells.push_back({static_cast<std::int16_t>(run.x), static_cast<std::int16_t>(run.y),
                     static_cast<std::uint16_t>(run.width), static_cast<std::uint16_t>(run.height)});
  }
  return cells;
}

void X11FloatingWindows::State::shapeInput(wm::WindowHandle handle) {
  std::uint32_t exStyle = 0;
  bool watchesPointer = false;
  std::optional<wm::Rect> drawnPart;
  {
    std::lock_guard lock(mutex);
    auto it = windows.find(handle);
    if (it == windows.end()) return;
    it->second.shapePending = false;
    exStyle = it->second.exStyle;
    watchesPointer = it->second.watchesPointer;
    if (it->second.drawnPartOnly) drawnPart = it->second.part;
  }
  const auto cells = inputCells(handle, exStyle, watchesPointer, drawnPart);
  std::lock_guard lock(mutex);
  auto it = windows.find(handle);
  if (it == windows.end()) return;
  const xcb_xfixes_region_t region = xcb_generate_id(connection);
  xcb_xfixes_create_region(connection, region, static_cast<std::uint32_t>(cells.size()), cells.data());
  xcb_xfixes_set_window_shape_region(connection, it->second.id, inputShapeKind, 0, 0, region);
  xcb_xfixes_destroy_region(connection, region);
  xcb_flush(connection);
}

// The X window of `f` to where it stands now (xRectOf), mapped or not as it is to be shown. Under
// the mutex.
void X11FloatingWindows::State::placeX(const Floating& f) {
  const wm::Rect at = xRectOf(f);
  const std::uint32_t values[] = {static_cast<std::uint32_t>(at.left), static_cast<std::uint32_t>(at.top),
                                  static_cast<std::uint32_t>(at.width()), static_cast<std::uint32_t>(at.height())};
  xcb_configure_window(connection, f.id,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  if (!f.drawnPartOnly) return;
  if (xShown(f)) {
    xcb_map_window(connection, f.id);
  } else {
    xcb_unmap_window(connection, f.id);
  }
}

void X11FloatingWindows::State::setAbove(Floating& f, bool above) {
  if (f.mapped) {
    // A mapped window's state is the window manager's: ask it.
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = f.id;
    message.type = netWmState;
    message.data.data32[0] = above ? 1 : 0;  // add, remove
    message.data.data32[1] = stateAbove;
    message.data.data32[3] = 1;  // from an application
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
  }
  writeStates(f.id, above, !f.application);
}

// A floating surface stays out of the taskbar and pager; a window of its own is listed there.
void X11FloatingWindows::State::writeStates(xcb_window_t id, bool above, bool skipLists) {
  std::vector<xcb_atom_t> states;
  if (above) states.push_back(stateAbove);
  if (skipLists) {
    states.push_back(floatingAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"));
    states.push_back(floatingAtom(connection, "_NET_WM_STATE_SKIP_PAGER"));
  }
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmState, XCB_ATOM_ATOM, 32,
                      static_cast<std::uint32_t>(states.size()), states.data());
}

// WM_NAME and _NET_WM_NAME: what the taskbar and the window list call the window.
void X11FloatingWindows::State::writeTitle(const Floating& f) {
  if (f.title.empty()) return;
  const auto size = static_cast<std::uint32_t>(f.title.size());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, size,
                      f.title.data());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, f.id, floatingAtom(connection, "_NET_WM_NAME"),
                      floatingAtom(connection, "UTF8_STRING"), 8, size, f.title.data());
}

// The screen's first 32-bit TrueColor visual, if it has one.
void X11FloatingWindows::State::chooseVisual() {
  visual = screen->root_visual;
  depth = screen->root_depth;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class != XCB_VISUAL_CLASS_TRUE_COLOR) continue;
      visual = v.data->visual_id;
      depth = 32;
      argb = true;
      return;
    }
  }
}

// What the window shows now, read back from its picture on the server (we keep no copy of a
// frame: the widget's is many megabytes), as the words a window made anew takes. A picture in
// the ARGB visual is the frame as it was handed over; one in the screen's own visual has lost
// the frame's alpha, so what it showed (its opaque part, or every pixel not black where the
// server cannot shape) comes back opaque and the rest transparent. Nothing when it cannot be
// read (the next frame shows then). A window that shows only its drawn part gives that part.
// With the mutex held.
std::vector<std::uint32_t> X11FloatingWindows::State::shownFrame(const Floating& f) {
  const int width = f.pictureWidth, height = f.pictureHeight;
  if (f.picture == 0 || width <= 0 || height <= 0) return {};
  std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  const int rows = std::max(1, static_cast<int>((std::size_t{4} << 20) / rowBytes));  // replies of about 4 MB
  for (int y = 0; y < height; y += rows) {
    const int band = std::min(rows, height - y);
    auto* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, f.picture, 0, static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(band), ~0u),
        nullptr);
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(band);
    const bool whole = reply && static_cast<std::size_t>(xcb_get_image_data_length(reply)) == bytes;
    if (whole) std::memcpy(words.data() + static_cast<std::size_t>(y) * width, xcb_get_image_data(reply), bytes);
    std::free(reply);
    if (!whole) return {};
  }
  if (f.argb) return words;
  std::vector<std::uint32_t> shown(words.size(), 0u);
  if (boundingShapes) {
    for (const auto& r : f.opaque)
      for (int y = r.y; y < r.y + r.height && y < height; ++y)
        for (int x = r.x; x < r.x + r.width && x < width; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * width + x;
          shown[i] = 0xFF000000u | (words[i] & 0x00FFFFFFu);
        }
  } else {
    for (std::size_t i = 0; i < words.size(); ++i)
      if ((words[i] & 0x00FFFFFFu) != 0) shown[i] = 0xFF000000u | (words[i] & 0x00FFFFFFu);
  }
  return shown;
}

// The frame becomes the window's background, so the server itself repaints what gets exposed.
void X11FloatingWindows::State::put(Floating& f, std::span<const std::uint32_t> pixels, int width, int height) {
  put(f, pixels, wm::Rect{0, 0, width, height}, width, height);
}

// The same for a frame transparent outside `part`, which `pixels` hold: only the part crosses
// to the server, and no frame of the window's whole size is made here.
// A window that shows only its drawn part (X11FloatingWindows.h, 9) has a picture of the part's
// size, and its X window goes where the part is.
void X11FloatingWindows::State::put(Floating& f, std::span<const std::uint32_t> pixels, wm::Rect part, int width,
                                    int height) {
  const int partWidth = std::max(0, part.width()), partHeight = std::max(0, part.height());
  f.frameWidth = width;
  f.frameHeight = height;
  if (f.drawnPartOnly) {
    f.part = partWidth > 0 && partHeight > 0 ? part : wm::Rect{};
    if (f.part == wm::Rect{}) {
      // Nothing drawn: nothing of ours on the screen.
      if (f.picture) xcb_free_pixmap(connection, f.picture);
      f.picture = 0;
      f.pictureWidth = f.pictureHeight = 0;
      f.opaque.clear();
      placeX(f);
      xcb_flush(connection);
      return;
    }
  }
  const int pictureWidth = f.drawnPartOnly ? partWidth : width, pictureHeight = f.drawnPartOnly ? partHeight : height;
  if (f.picture == 0 || f.pictureWidth != pictureWidth || f.pictureHeight != pictureHeight) {
    if (f.picture) xcb_free_pixmap(connection, f.picture);
    f.picture = xcb_generate_id(connection);
    xcb_create_pixmap(connection, f.argb ? 32 : screen->root_depth, f.picture, f.id,
                      static_cast<std::uint16_t>(pictureWidth), static_cast<std::uint16_t>(pictureHeight));
    f.pictureWidth = pictureWidth;
    f.pictureHeight = pictureHeight;
  }
  // Where the part lies in the picture.
  const int atX = f.drawnPartOnly ? 0 : part.left, atY = f.drawnPartOnly ? 0 : part.top;
  xcb_gcontext_t& gc = f.argb ? argbGc : screenGc;
  if (!gc) {
    gc = xcb_generate_id(connection);
    // Its foreground is what clears the picture around a part: transparent (black without alpha).
    const std::uint32_t foreground = 0;
    xcb_create_gc(connection, gc, f.picture, XCB_GC_FOREGROUND, &foreground);
  }
  const bool whole = f.drawnPartOnly || part == wm::Rect{0, 0, width, height};
  if (!whole) {
    const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection, f.picture, gc, 1, &all);
  }
  // In bands of rows that fit one request.
  const std::size_t maxBytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4 - 64;
  const int rowBytes = partWidth * 4;
  const int rows = std::max(1, static_cast<int>(maxBytes / static_cast<std::size_t>(std::max(rowBytes, 1))));
  for (int y = 0; partWidth > 0 && y < partHeight; y += rows) {
    const int band = std::min(rows, partHeight - y);
    xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, f.picture, gc, static_cast<std::uint16_t>(partWidth),
                  static_cast<std::uint16_t>(band), static_cast<std::int16_t>(atX),
                  static_cast<std::int16_t>(atY + y), 0, f.argb ? std::uint8_t{32} : screen->root_depth,
                  static_cast<std::uint32_t>(band * rowBytes),
                  reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * partWidth));
  }
  xcb_change_window_attributes(connection, f.id, XCB_CW_BACK_PIXMAP, &f.picture);
  if (boundingShapes) {
    f.opaque = opaqueRuns(pixels, partWidth, partHeight);
    for (auto& r : f.opaque) {
      r.x = static_cast<std::int16_t>(r.x + atX);
      r.y = static_cast<std::int16_t>(r.y + atY);
    }
    applyBoundingShape(f);
  }
  // Shaped and painted before it moves or shows there.
  if (f.drawnPartOnly) placeX(f);
  xcb_clear_area(connection, 0, f.id, 0, 0, 0, 0);
  xcb_flush(connection);
}

}  // namespace murmurquill::platform::xdisplay
