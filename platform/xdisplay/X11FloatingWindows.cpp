#include "platform/xdisplay/X11FloatingWindows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "platform/x11/XcbConnection.h"

namespace murmurquill::platform::xdisplay {

namespace wm = platform::winmsg;

bool floatsOverDesktop(std::uint32_t style, std::uint32_t exStyle) {
  return (style & wm::wsPopup) != 0 && (exStyle & wm::wsExTopmost) != 0 && (exStyle & wm::wsExToolWindow) != 0;
}

namespace {
struct Floating {
  xcb_window_t id = 0;
  xcb_pixmap_t picture = 0;  // the last frame, the window's background: the server repaints from it
  int width = 0, height = 0;
  int frameWidth = 0, frameHeight = 0;
};

xcb_atom_t floatingAtom(xcb_connection_t* c, std::string_view name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return a;
}
}  // namespace

struct X11FloatingWindows::State {
  xcb_connection_t* connection = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t root = 0;
  xcb_visualid_t visual = 0;
  std::uint8_t depth = 0;
  xcb_colormap_t colormap = 0;
  xcb_gcontext_t gc = 0;
  bool argb = false;
  std::map<wm::WindowHandle, Floating> windows;

  ~State() {
    if (connection) xcb_disconnect(connection);
  }

  // The screen's first 32-bit TrueColor visual, if it has one.
  void chooseVisual() {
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

  // The frame becomes the window's background, so the server itself repaints what gets exposed.
  void put(Floating& f, std::span<const std::uint32_t> pixels, int width, int height) {
    if (f.picture == 0 || f.frameWidth != width || f.frameHeight != height) {
      if (f.picture) xcb_free_pixmap(connection, f.picture);
      f.picture = xcb_generate_id(connection);
      xcb_create_pixmap(connection, depth, f.picture, f.id, static_cast<std::uint16_t>(width),
                        static_cast<std::uint16_t>(height));
      f.frameWidth = width;
      f.frameHeight = height;
    }
    if (!gc) {
      gc = xcb_generate_id(connection);
      xcb_create_gc(connection, gc, f.picture, 0, nullptr);
    }
    // In bands of rows that fit one request.
    const std::size_t maxBytes = std::size_t{xcb_get_maximum_request_length(connection)} * 4 - 64;
    const int rowBytes = f.frameWidth * 4;
    const int rows = std::max(1, static_cast<int>(maxBytes / static_cast<std::size_t>(std::max(rowBytes, 1))));
    for (int y = 0; y < f.frameHeight; y += rows) {
      const int band = std::min(rows, f.frameHeight - y);
      xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, f.picture, gc, static_cast<std::uint16_t>(f.frameWidth),
                    static_cast<std::uint16_t>(band), 0, static_cast<std::int16_t>(y), 0, depth,
                    static_cast<std::uint32_t>(band * rowBytes),
                    reinterpret_cast<const std::uint8_t*>(pixels.data() + static_cast<std::size_t>(y) * f.frameWidth));
    }
    xcb_change_window_attributes(connection, f.id, XCB_CW_BACK_PIXMAP, &f.picture);
    xcb_clear_area(connection, 0, f.id, 0, 0, 0, 0);
    xcb_flush(connection);
  }
};

X11FloatingWindows::X11FloatingWindows(std::unique_ptr<State> state) : state_(std::move(state)) {}
X11FloatingWindows::~X11FloatingWindows() = default;

std::shared_ptr<X11FloatingWindows> X11FloatingWindows::connect(const char* display) {
  auto screen = x11::connectScreen(display);
  if (!screen) return nullptr;
  auto state = std::make_unique<State>();
  state->connection = screen->connection;
  state->root = screen->root;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(state->connection)); it.rem; xcb_screen_next(&it))
    if (it.data->root == state->root) state->screen = it.data;
  if (!state->screen) return nullptr;
  state->chooseVisual();
  if (state->argb) {
    state->colormap = xcb_generate_id(state->connection);
    xcb_create_colormap(state->connection, XCB_COLORMAP_ALLOC_NONE, state->colormap, state->root, state->visual);
  }
  return std::make_shared<X11FloatingWindows>(std::move(state));
}

void X11FloatingWindows::windowCreated(wm::WindowHandle window, std::uint32_t style, std::uint32_t exStyle,
                                       wm::Rect rect) {
  State& s = *state_;
  if (!floatsOverDesktop(style, exStyle) || s.windows.contains(window)) return;
  Floating f;
  f.id = xcb_generate_id(s.connection);
  f.width = std::max(1, rect.width());
  f.height = std::max(1, rect.height());
  // A window of another visual than its parent's needs its own colormap and border pixel.
  std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK;
  std::vector<std::uint32_t> values = {0, 0, XCB_EVENT_MASK_NO_EVENT};
  if (s.argb) {
    mask |= XCB_CW_COLORMAP;
    values.push_back(s.colormap);
  }
  xcb_create_window(s.connection, s.depth, f.id, s.root, static_cast<std::int16_t>(rect.left),
                    static_cast<std::int16_t>(rect.top), static_cast<std::uint16_t>(f.width),
                    static_cast<std::uint16_t>(f.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, s.visual, mask,
                    values.data());
  xcb_connection_t* c = s.connection;
  constexpr char wmClass[] = "murmurquill\0MurmurQuill";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
  // Flags (decorations given), functions, decorations (none), input mode, status.
  const std::uint32_t motif[] = {2, 0, 0, 0, 0};
  const xcb_atom_t motifHints = floatingAtom(c, "_MOTIF_WM_HINTS");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, motifHints, motifHints, 32, 5, motif);
  const xcb_atom_t states[] = {floatingAtom(c, "_NET_WM_STATE_ABOVE"), floatingAtom(c, "_NET_WM_STATE_SKIP_TASKBAR"),
                               floatingAtom(c, "_NET_WM_STATE_SKIP_PAGER")};
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, floatingAtom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 3, states);
  const xcb_atom_t type = floatingAtom(c, "_NET_WM_WINDOW_TYPE_UTILITY");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, f.id, floatingAtom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1,
                      &type);
  xcb_flush(c);
  s.windows[window] = std::move(f);
}

void X11FloatingWindows::windowShown(wm::WindowHandle window, bool shown) {
  State& s = *state_;
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  if (shown) {
    xcb_map_window(s.connection, it->second.id);
  } else {
    xcb_unmap_window(s.connection, it->second.id);
  }
  xcb_flush(s.connection);
}

void X11FloatingWindows::windowMoved(wm::WindowHandle window, wm::Rect rect) {
  State& s = *state_;
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  it->second.width = std::max(1, rect.width());
  it->second.height = std::max(1, rect.height());
  const std::uint32_t values[] = {static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
                                  static_cast<std::uint32_t>(it->second.width),
                                  static_cast<std::uint32_t>(it->second.height)};
  xcb_configure_window(s.connection, it->second.id,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values);
  xcb_flush(s.connection);
}

void X11FloatingWindows::windowDestroyed(wm::WindowHandle window) {
  State& s = *state_;
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  xcb_destroy_window(s.connection, it->second.id);
  if (it->second.picture) xcb_free_pixmap(s.connection, it->second.picture);
  xcb_flush(s.connection);
  s.windows.erase(it);
}

void X11FloatingWindows::windowFrame(wm::WindowHandle window, std::span<const std::uint32_t> pixels, int width,
                                     int height) {
  State& s = *state_;
  auto it = s.windows.find(window);
  // A frame that does not hold its own size is refused rather than read past.
  if (it == s.windows.end() || width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return;
  s.put(it->second, pixels, width, height);
}

std::uint32_t X11FloatingWindows::xWindowOf(wm::WindowHandle window) const {
  auto it = state_->windows.find(window);
  return it == state_->windows.end() ? 0 : it->second.id;
}

bool X11FloatingWindows::translucent() const noexcept { return state_->argb; }

void X11FloatingWindows::sync() {
  std::free(xcb_get_input_focus_reply(state_->connection, xcb_get_input_focus(state_->connection), nullptr));
}

}  // namespace murmurquill::platform::xdisplay
