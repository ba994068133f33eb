#include "platform/xdisplay/X11NotificationArea.h"

#include <cairo-xcb.h>
#include <pango/pangocairo.h>
#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/Utf.h"
#include "platform/process/DescriptorWatch.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/x11/XcbConnection.h"
#include "platform/xdisplay/DisplayScale.h"
#include "platform/xdisplay/ScreenDpi.h"
#include "platform/xdisplay/WindowIcon.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::xdisplay {
namespace {

namespace wm = platform::winmsg;

constexpr char itemPath[] = "/StatusNotifierItem";
constexpr char itemInterface[] = "org.kde.StatusNotifierItem";

struct Icon {
  wm::WindowHandle window = 0;
  std::uint32_t id = 0;
  std::uint32_t callbackMessage = 0;
  std::string title;
  winui::DispatcherQueue queue;
};

}  // namespace

struct X11NotificationArea::State {
  static constexpr std::uint16_t dockedSide = 24;
  // sd-bus is not thread-safe: every use of the bus holds this, which also guards the item
  // (`object`, `name`, `serial`) and the icon.
  std::mutex busMutex;
  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  std::string name;
  std::optional<Icon> icon;
  std::atomic<bool> menuOpen{false};  // a popup menu is up (one at a time)
  unsigned serial = 0;
  // The XEmbed system tray, used when no watcher is on the bus but a tray owns the screen's
  // _NET_SYSTEM_TRAY_S<n> selection: the icon is a small window of ours the tray embeds. Every
  // use of the display connection `x` holds `trayMutex` (taken after `busMutex` where both are),
  // which guards the fields below too, and hands out what its replies brought along before it is
  // let go (`takeDisplayEvents`): a reply read on any thread may take events off the socket into
  // xcb's queue, where the descriptor watch would never see them.
  std::mutex trayMutex;
  xcb_connection_t* x = nullptr;
  xcb_window_t xRoot = 0, dockedIcon = 0;
  // The tray that was asked to embed `dockedIcon`: when it goes away, or another tray takes the
  // selection over (announcing itself with MANAGER on the root window), the icon docks anew.
  xcb_window_t trayOwner = 0;
  xcb_atom_t traySelection = 0, managerAtom = 0;
  std::uint32_t xVisualPixel = 0;
  int xScreen = 0;
  std::uint8_t xDepth = 0;
  xcb_gcontext_t xGc = 0;
  std::vector<std::uint32_t> dockedPicture;  // the packaged icon over the dark square, 24 x 24
  // The icon while it is shown through the XEmbed tray alone (not on the bus): its clicks go to
  // its window, and a tray that comes later docks it.
  std::optional<Icon> trayIcon;
  // The bus and the display are read on the process's descriptor watch thread when they have
  // something, not on a thread of their own: neither is written to more than a few times a day.
  std::unique_ptr<process::DescriptorWatch> busWatch, displayWatch;

  ~State() {
    // Once these are gone no read runs; neither lock may be held here, as a read in progress
    // waits for them.
    busWatch.reset();
    displayWatch.reset();
    {
      std::lock_guard lock(busMutex);
      if (object) sd_bus_slot_unref(object);
      if (bus) sd_bus_flush_close_unref(bus);
    }
    std::lock_guard lock(trayMutex);
    if (x) xcb_disconnect(x);
  }

  static xcb_atom_t atom(xcb_connection_t* c, const std::string& name) {
    auto* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }

  // Under the tray lock: asks the screen's XEmbed tray, if one runs, to embed an icon window.
  bool dock() {
    if (!x || dockedIcon) return dockedIcon != 0;
    auto* owner = xcb_get_selection_owner_reply(x, xcb_get_selection_owner(x, traySelection), nullptr);
    const xcb_window_t tray = owner ? owner->owner : XCB_NONE;
    std::free(owner);
    if (tray == XCB_NONE) return false;
    // Its end is our cue to dock again once a tray returns.
    const std::uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, tray, XCB_CW_EVENT_MASK, &watch);
    trayOwner = tray;
    dockedIcon = xcb_generate_id(x);
    const std::uint32_t values[] = {
        xVisualPixel, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, dockedIcon, xRoot, 0, 0, dockedSide, dockedSide, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    constexpr char wmClass[] = "murmurquill\0MurmurQuill";
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, dockedIcon, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                        wmClass);
    // An XEmbed tray sizes its sockets by the client's size hints; without them a tray gives the
    // icon no width at all (a one-pixel sliver in the panel).
    xcb_size_hints_t size{};
    xcb_icccm_size_hints_set_size(&size, 0, dockedSide, dockedSide);
    xcb_icccm_size_hints_set_min_size(&size, dockedSide, dockedSide);
    xcb_icccm_size_hints_set_base_size(&size, dockedSide, dockedSide);
    xcb_icccm_set_wm_normal_hints(x, dockedIcon, &size);
    // Protocol version 0; the tray maps the window once embedded.
    const std::uint32_t info[] = {0, 1};
    const xcb_atom_t xembedInfo = atom(x, "_XEMBED_INFO");
    xcb_change_property(x, XCB_PROP_MODE_REPLACE, dockedIcon, xembedInfo, xembedInfo, 32, 2, info);
    xcb_client_message_event_t request{};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = tray;
    request.type = atom(x, "_NET_SYSTEM_TRAY_OPCODE");
    request.data.data32[0] = XCB_CURRENT_TIME;
    request.data.data32[1] = 0;  // SYSTEM_TRAY_REQUEST_DOCK
    request.data.data32[2] = dockedIcon;
    xcb_send_event(x, 0, tray, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    xcb_flush(x);
    prepareDockedPicture();
    return true;
  }
  void prepareDockedPicture() {
    dockedPicture.clear();
    if (xDepth != 24 && xDepth != 32) return;  // the words below are 8 bits a channel
    const auto words = windowIconProperty(applicationIconSvg(), {dockedSide});
    if (words.size() != 2 + dockedSide * dockedSide) return;
    for (std::size_t i = 2; i < words.size(); ++i) {
      const std::uint32_t p = words[i], a = p >> 24;
      auto over = [a](std::uint32_t top, std::uint32_t bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
      std::uint32_t out = 0;
      for (int shift : {16, 8, 0}) out |= over((p >> shift) & 0xFF, (xVisualPixel >> shift) & 0xFF) << shift;
      dockedPicture.push_back(out);
    }
    if (!xGc) {
      xGc = xcb_generate_id(x);
      xcb_create_gc(x, xGc, dockedIcon, 0, nullptr);
    }
  }
  void drawDocked() {
    if (dockedPicture.empty()) return;
    xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, dockedIcon, xGc, dockedSide, dockedSide, 0, 0, 0, xDepth,
                  static_cast<std::uint32_t>(dockedPicture.size() * 4),
                  reinterpret_cast<const std::uint8_t*>(dockedPicture.data()));
    xcb_flush(x);
  }
  void undock() {
    trayOwner = 0;
    if (!x || !dockedIcon) return;
    // The tray may have taken the window with it already; the server's error is then ignored.
    xcb_destroy_window(x, dockedIcon);
    xcb_flush(x);
    dockedIcon = 0;
  }
  // Under the tray lock: the tray changed hands; an icon shown nowhere else docks in the new one.
  void trayChanged(xcb_window_t newOwner) {
    if (newOwner != XCB_NONE && newOwner == trayOwner) return;
    undock();
    if (trayIcon) dock();
  }
  // Under the tray lock, after any use of the display and when it has something to read: a
  // click on the docked icon is the host's Activate, a right click its context menu. The events
  // a dock's round trips bring along are taken in the same loop.
  void takeDisplayEvents() {
    if (!x) return;
    while (auto* event = xcb_poll_for_event(x)) {
      if ((event->response_type & 0x7F) == XCB_EXPOSE &&
          reinterpret_cast<const xcb_expose_event_t*>(event)->window == dockedIcon)
        drawDocked();
      if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (m->window == xRoot && m->type == managerAtom && m->format == 32 && m->data.data32[1] == traySelection)
          trayChanged(m->data.data32[2]);
      }
      if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY && trayOwner != 0 &&
          reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == trayOwner)
        trayChanged(XCB_NONE);
      if ((event->response_type & 0x7F) == XCB_BUTTON_RELEASE) {
        const auto* b = reinterpret_cast<const xcb_button_release_event_t*>(event);
        if (trayIcon && b->event == dockedIcon && b->detail == 1) post(*trayIcon, wm::wmLButtonUp);
        if (trayIcon && b->event == dockedIcon && b->detail == 3) post(*trayIcon, wm::wmContextMenu);
      }
      std::free(event);
    }
  }
  void displayReadable() {
    std::lock_guard lock(trayMutex);
    takeDisplayEvents();
  }

  // The host's request goes to the icon's window, on the window's thread.
  static void post(const Icon& target, std::uint32_t mouseMessage) {
    target.queue.tryEnqueue([target, mouseMessage] {
      wm::sendMessage(target.window, target.callbackMessage, target.id, static_cast<std::int64_t>(mouseMessage));
    });
  }
  // Under the bus lock (the bus's method handlers run there).
  void deliver(std::uint32_t mouseMessage) {
    if (icon) post(*icon, mouseMessage);
  }

  static int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply, void* data,
                      sd_bus_error*) {
    auto* s = static_cast<State*>(data);
    const std::string_view p = name;
    if (p == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (p == "Id") return sd_bus_message_append(reply, "s", "murmurquill");
    if (p == "Title") return sd_bus_message_append(reply, "s", s->icon ? s->icon->title.c_str() : "");
    if (p == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (p == "IconName") return sd_bus_message_append(reply, "s", "audio-input-microphone");
    if (p == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    return -EINVAL;
  }
  static int activate(sd_bus_message* m, void* data, sd_bus_error*) {
    static_cast<State*>(data)->deliver(wm::wmLButtonUp);
    return sd_bus_reply_method_return(m, "");
  }
  static int contextMenu(sd_bus_message* m, void* data, sd_bus_error*) {
    static_cast<State*>(data)->deliver(wm::wmContextMenu);
    return sd_bus_reply_method_return(m, "");
  }
  static int ignore(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  static const sd_bus_vtable* vtable() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_PROPERTY("Category", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Id", "s", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY("Title", "s", property, 0, 0),
        SD_BUS_PROPERTY("Status", "s", property, 0, 0),
        SD_BUS_PROPERTY("IconName", "s", property, 0, 0),
        SD_BUS_PROPERTY("ItemIsMenu", "b", property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD("Activate", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("SecondaryActivate", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("ContextMenu", "ii", "", contextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("Scroll", "is", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    return table;
  }

  // Under the bus lock.
  bool publish() {
    if (object) return true;
    name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    if (sd_bus_request_name(bus, name.c_str(), 0) < 0) return false;
    if (sd_bus_add_object_vtable(bus, &object, itemPath, itemInterface, vtable(), this) < 0) {
      sd_bus_release_name(bus, name.c_str());
      return false;
    }
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C compound literal
    const int r = sd_bus_call_method(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                     "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", &error, nullptr,
                                     "s", name.c_str());
    sd_bus_error_free(&error);
    if (r < 0) {
      withdraw();
      return false;
    }
    return true;
  }

  void withdraw() {
    if (object) object = sd_bus_slot_unref(object);
    if (!name.empty()) sd_bus_release_name(bus, name.c_str());
    name.clear();
  }

  // Under the bus lock, after every use of the bus: a call that waited for its answer read what
  // came before it into the bus's queue, where the descriptor watch would never see it; what
  // could not be written at once goes out (a few hundred bytes to the local bus: at once unless
  // the bus itself hangs).
  void processBus() {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    const int events = sd_bus_get_events(bus);
    if (events > 0 && (events & POLLOUT) != 0) sd_bus_flush(bus);
  }
  // On the descriptor watch thread. A call in progress on another thread (a registration with a
  // watcher that answers slowly, up to the bus's 25 s) must not hold that thread, which serves
  // the termination requests too: the caller takes what came once it is done, and until then the
  // descriptor stays readable only for as long as the caller has not read it.
  void busReadable() {
    std::unique_lock lock(busMutex, std::try_to_lock);
    if (lock.owns_lock()) processBus();
  }
};

X11NotificationArea::X11NotificationArea(std::unique_ptr<State> state) : state_(std::move(state)) {}

X11NotificationArea::~X11NotificationArea() = default;

std::shared_ptr<X11NotificationArea> X11NotificationArea::connect() {
  auto state = std::make_unique<State>();
  if (sd_bus_open_user(&state->bus) < 0 || !state->bus) return nullptr;
  int screenNumber = 0;
  state->x = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(state->x)) {
    xcb_disconnect(state->x);
    state->x = nullptr;
  } else {
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(state->x));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    state->xScreen = screenNumber;
    state->xRoot = screens.data->root;
    state->xVisualPixel = 0x1B1F24;  // the icon's own dark square
    state->xDepth = screens.data->root_depth;
    state->traySelection = State::atom(state->x, "_NET_SYSTEM_TRAY_S" + std::to_string(screenNumber));
    state->managerAtom = State::atom(state->x, "MANAGER");
    // A tray that starts (or restarts) announces itself on the root window.
    const std::uint32_t watch = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(state->x, state->xRoot, XCB_CW_EVENT_MASK, &watch);
    xcb_flush(state->x);
  }
  State* raw = state.get();
  const int busFd = sd_bus_get_fd(raw->bus);
  if (busFd < 0) return nullptr;
  raw->busWatch = process::DescriptorWatch::start(busFd, [raw] { raw->busReadable(); });
  if (!raw->busWatch) return nullptr;
  if (raw->x) {
    raw->displayWatch =
        process::DescriptorWatch::start(xcb_get_file_descriptor(raw->x), [raw] { raw->displayReadable(); });
    // Unwatched, the tray's events would never be read: the icon is then kept off the display.
    std::lock_guard lock(raw->trayMutex);
    if (!raw->displayWatch) {
      xcb_disconnect(raw->x);
      raw->x = nullptr;
    }
  }
  return std::make_shared<X11NotificationArea>(std::move(state));
}

bool X11NotificationArea::notifyIcon(wm::NotifyIconMessage message, const wm::NotifyIconData& data) {
  State& s = *state_;
  std::lock_guard lock(s.busMutex);
  switch (message) {
    case wm::NotifyIconMessage::add:
      if (s.icon) return true;  // one icon is shown; others are kept unseen
      s.icon = Icon{data.window, data.id, data.callbackMessage, utf16ToUtf8(data.tip).value_or(std::string()),
                    winui::DispatcherQueue::getForCurrentThread()};
      // No watcher: an XEmbed tray if one runs, else kept, not shown.
      if (!s.publish()) {
        std::lock_guard tray(s.trayMutex);
        s.trayIcon = s.icon;
        s.dock();
        s.takeDisplayEvents();
      }
      break;
    case wm::NotifyIconMessage::modify:
      if (s.icon && s.icon->window == data.window && s.icon->id == data.id) {
        s.icon->title = utf16ToUtf8(data.tip).value_or(std::string());
        if (s.object) sd_bus_emit_signal(s.bus, itemPath, itemInterface, "NewTitle", "");
      }
      break;
    case wm::NotifyIconMessage::remove:
      if (s.icon && s.icon->window == data.window && s.icon->id == data.id) {
        s.withdraw();
        s.icon.reset();
        std::lock_guard tray(s.trayMutex);
        s.trayIcon.reset();
        s.undock();
        s.takeDisplayEvents();
      }
      break;
  }
  s.processBus();
  return true;
}

bool X11NotificationArea::iconShown(wm::WindowHandle window, std::uint32_t id) const {
  {
    std::lock_guard lock(state_->busMutex);
    if (!state_->icon || state_->icon->window != window || state_->icon->id != id) return false;
    if (state_->object) return true;
  }
  std::lock_guard lock(state_->trayMutex);
  return state_->dockedIcon != 0;
}

std::string X11NotificationArea::itemName() const {
  std::lock_guard lock(state_->busMutex);
  return state_->object ? state_->name : std::string();
}

std::uint32_t X11NotificationArea::dockedWindow() const {
  std::lock_guard lock(state_->trayMutex);
  return state_->dockedIcon;
}

// --- the popup menu ---

namespace {

struct MenuWindow {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t window = 0;
  cairo_surface_t* surface = nullptr;
  double scale = 1;
  int width = 0, height = 0;
  std::vector<wm::MenuItemView> items;
  std::vector<std::u16string> labels;
  std::vector<int> tops;  // each item's top, device pixels
  int hover = -1;

  int itemAt(int x, int y) const {
    if (x < 0 || x >= width) return -1;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if ((items[i].flags & wm::mfSeparator) != 0) continue;
      const int top = tops[i];
      if (y >= top && y < top + static_cast<int>(MenuMetrics::itemHeight * scale)) return static_cast<int>(i);
    }
    return -1;
  }

  void draw() {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.976, 0.976, 0.976);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.8, 0.8, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    cairo_stroke(cr);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, 14 * scale * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const int top = tops[i];
      if ((items[i].flags & wm::mfSeparator) != 0) {
        cairo_set_source_rgb(cr, 0.85, 0.85, 0.85);
        const double y = top + std::floor(MenuMetrics::separatorHeight * scale / 2) + 0.5;
        cairo_move_to(cr, 0, y);
        cairo_line_to(cr, width, y);
        cairo_stroke(cr);
        continue;
      }
      const int h = static_cast<int>(MenuMetrics::itemHeight * scale);
      if (static_cast<int>(i) == hover) {
        cairo_set_source_rgb(cr, 0.9, 0.9, 0.9);
        cairo_rectangle(cr, MenuMetrics::padding * scale, top, width - 2 * MenuMetrics::padding * scale, h);
        cairo_fill(cr);
      }
      const std::string text = utf16ToUtf8(labels[i]).value_or(std::string());
      pango_layout_set_text(layout, text.c_str(), -1);
      int tw = 0, th = 0;
      pango_layout_get_pixel_size(layout, &tw, &th);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      cairo_move_to(cr, 16 * scale, top + (h - th) / 2.0);
      pango_cairo_show_layout(cr, layout);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    xcb_flush(c);
  }
};

// What the menu's labels measure with the font it draws (device pixels).
int labelWidth(const std::u16string& label, double scale) {
  cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  cairo_t* cr = cairo_create(scratch);
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, 14 * scale * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  const std::string text = utf16ToUtf8(label).value_or(std::string());
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  pango_font_description_free(font);
  g_object_unref(layout);
  cairo_destroy(cr);
  cairo_surface_destroy(scratch);
  return w;
}

// How the thread that opened a menu ends it from outside (its queue shut down or was told to
// exit while the user still had the menu open): the menu's connection is shut, which the menu
// takes as a dismissal.
struct MenuDismissal {
  std::mutex mutex;
  int fd = -1;
  bool dismissed = false;

  // False when the menu was dismissed before it connected: it is not shown then.
  bool connected(xcb_connection_t* c) {
    std::lock_guard lock(mutex);
    if (dismissed) return false;
    fd = xcb_get_file_descriptor(c);
    return true;
  }
  void closed() {
    std::lock_guard lock(mutex);
    fd = -1;
  }
  void dismiss() {
    std::lock_guard lock(mutex);
    dismissed = true;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

// `screen`: the menu's own connection, made by the caller (on the thread that asked for the menu:
// the X libraries' connection set-up is not safe beside another thread's); this closes it.
std::uint32_t runMenu(const std::vector<wm::MenuItemView>& items, wm::Point at, MenuDismissal& dismissal,
                      std::optional<x11::ScreenConnection> screen) {
  if (!screen) return 0;
  if (!dismissal.connected(screen->connection)) {
    xcb_disconnect(screen->connection);
    return 0;
  }
  MenuWindow m;
  m.c = screen->connection;
  for (auto it = xcb_setup_roots_iterator(xcb_get_setup(m.c)); it.rem; xcb_screen_next(&it))
    if (it.data->root == screen->root) m.screen = it.data;
  if (!m.screen) {
    xcb_disconnect(m.c);
    return 0;
  }
  m.scale = scaleForDpi(screenDpi(m.c, *m.screen));
  m.items = items;
  int y = static_cast<int>(MenuMetrics::padding * m.scale);
  int widest = static_cast<int>(MenuMetrics::minimumWidth * m.scale);
  for (const auto& item : items) {
    m.tops.push_back(y);
    std::u16string label = item.text;
    std::erase(label, u'&');  // menu mnemonics are not drawn
    m.labels.push_back(label);
    if ((item.flags & wm::mfSeparator) != 0) {
      y += static_cast<int>(MenuMetrics::separatorHeight * m.scale);
    } else {
      y += static_cast<int>(MenuMetrics::itemHeight * m.scale);
      widest = std::max(widest, labelWidth(label, m.scale) + static_cast<int>(48 * m.scale));
    }
  }
  m.width = widest;
  m.height = y + static_cast<int>(MenuMetrics::padding * m.scale);
  // Kept on the screen: opened up and to the left of the point when there is no room.
  int x0 = at.x, y0 = at.y;
  if (x0 + m.width > m.screen->width_in_pixels) x0 = std::max(0, x0 - m.width);
  if (y0 + m.height > m.screen->height_in_pixels) y0 = std::max(0, y0 - m.height);

  m.window = xcb_generate_id(m.c);
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                         XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                         XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(m.c, XCB_COPY_FROM_PARENT, m.window, m.screen->root, static_cast<std::int16_t>(x0),
                    static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(m.width),
                    static_cast<std::uint16_t>(m.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, m.screen->root_visual,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  constexpr char title[] = "MurmurQuill menu";
  xcb_change_property(m.c, XCB_PROP_MODE_REPLACE, m.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                      title);
  xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(m.screen); d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == m.screen->root_visual) visual = v.data;
  m.surface = cairo_xcb_surface_create(m.c, m.window, visual, m.width, m.height);
  xcb_map_window(m.c, m.window);
  // The menu holds the pointer and keyboard until it closes; a click elsewhere dismisses it.
  // Another client may hold a grab for a moment (the panel that was clicked, a key still
  // down): without its own grab the menu would never hear the click or key that ends it, so it
  // asks again for a short while, as desktop menus do.
  const auto grabPointer = [&] {
    auto* reply = xcb_grab_pointer_reply(
        m.c,
        xcb_grab_pointer(m.c, 1, m.window,
                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
        nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return held;
  };
  const auto grabKeyboard = [&] {
    auto* reply = xcb_grab_keyboard_reply(
        m.c, xcb_grab_keyboard(m.c, 1, m.window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    return held;
  };
  bool pointerHeld = false, keyboardHeld = false;
  for (int attempt = 0; attempt < MenuMetrics::grabAttempts && !(pointerHeld && keyboardHeld); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(MenuMetrics::grabRetryDelay);
    if (!pointerHeld) pointerHeld = grabPointer();
    if (!keyboardHeld) keyboardHeld = grabKeyboard();
  }
  xcb_flush(m.c);

  xkb_context* xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = nullptr;
  xkb_state* keyState = nullptr;
  if (xkb &&
      xkb_x11_setup_xkb_extension(m.c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) == 1) {
    const std::int32_t device = xkb_x11_get_core_keyboard_device_id(m.c);
    if (device >= 0) keymap = xkb_x11_keymap_new_from_device(xkb, m.c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap) keyState = xkb_x11_state_new_from_device(keymap, m.c, device);
  }

  std::uint32_t choice = 0;
  bool open = true;
  bool pressedInside = false;
  auto move = [&](int step) {
    if (m.items.empty()) return;
    int i = m.hover;
    for (std::size_t n = 0; n < m.items.size(); ++n) {
      i = (i + step + static_cast<int>(m.items.size())) % static_cast<int>(m.items.size());
      if ((m.items[i].flags & wm::mfSeparator) == 0) break;
    }
    m.hover = i;
    m.draw();
  };
  while (open) {
    xcb_generic_event_t* event = xcb_wait_for_event(m.c);
    if (!event) break;  // the connection broke: dismissed
    switch (event->response_type & 0x7F) {
      case XCB_EXPOSE:
        m.draw();
        break;
      case XCB_MOTION_NOTIFY: {
        const auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        const int hover = m.itemAt(e->event_x, e->event_y);
        if (hover != m.hover) {
          m.hover = hover;
          m.draw();
        }
        break;
      }
      case XCB_BUTTON_PRESS: {
        const auto* e = reinterpret_cast<xcb_button_press_event_t*>(event);
        pressedInside = e->event_x >= 0 && e->event_y >= 0 && e->event_x < m.width && e->event_y < m.height;
        if (!pressedInside) open = false;
        break;
      }
      case XCB_BUTTON_RELEASE: {
        const auto* e = reinterpret_cast<xcb_button_release_event_t*>(event);
        const int item = m.itemAt(e->event_x, e->event_y);
        if (item >= 0) {
          choice = static_cast<std::uint32_t>(m.items[item].commandId);
          open = false;
        } else if (pressedInside) {
          pressedInside = false;  // released on a separator or the padding: still open
        }
        break;
      }
      case XCB_KEY_PRESS: {
        if (!keyState) break;
        const auto* e = reinterpret_cast<xcb_key_press_event_t*>(event);
        switch (xkb_state_key_get_one_sym(keyState, e->detail)) {
          case XKB_KEY_Escape:
            open = false;
            break;
          case XKB_KEY_Down:
            move(1);
            break;
          case XKB_KEY_Up:
            move(-1);
            break;
          case XKB_KEY_Return:
          case XKB_KEY_KP_Enter:
            if (m.hover >= 0) choice = static_cast<std::uint32_t>(m.items[m.hover].commandId);
            open = false;
            break;
          default:
            break;
        }
        break;
      }
      default:
        break;
    }
    std::free(event);
  }
  if (keyState) xkb_state_unref(keyState);
  if (keymap) xkb_keymap_unref(keymap);
  if (xkb) xkb_context_unref(xkb);
  xcb_ungrab_pointer(m.c, XCB_CURRENT_TIME);
  xcb_ungrab_keyboard(m.c, XCB_CURRENT_TIME);
  // Cairo keeps a device per connection until told it is finished; a later connection at the
  // same address would otherwise meet this one's screens.
  cairo_device_t* device = cairo_device_reference(cairo_surface_get_device(m.surface));
  cairo_surface_destroy(m.surface);
  if (device) {
    cairo_device_finish(device);
    cairo_device_destroy(device);
  }
  xcb_destroy_window(m.c, m.window);
  xcb_flush(m.c);
  dismissal.closed();
  xcb_disconnect(m.c);
  return choice;
}

}  // namespace

// The platform's menus run a modal loop: the owner's thread goes on with its other work, its
// timers and its drawing while the user reads the menu, and only the call waits. Here the menu
// runs on a thread of its own while the calling thread's queue runs modally; a thread without a
// queue just waits. One menu at a time: a second asked for while one is open is dismissed at once,
// as the platform refuses a second popup menu.
std::uint32_t X11NotificationArea::trackMenu(const std::vector<wm::MenuItemView>& items, wm::Point at,
                                             wm::WindowHandle) {
  State& s = *state_;
  if (s.menuOpen.exchange(true)) return 0;
  struct Closed {
    std::atomic<bool>& open;
    ~Closed() { open = false; }
  } closed{s.menuOpen};
  const winui::DispatcherQueue queue = winui::DispatcherQueue::getForCurrentThread();
  MenuDismissal dismissal;
  std::optional<x11::ScreenConnection> screen = x11::connectScreen(nullptr);
  if (!queue) return runMenu(items, at, dismissal, std::move(screen));
  std::atomic<bool> answered{false};
  std::uint32_t choice = 0;
  std::thread menu = platform::startThread(platform::ThreadRole::window, [&] {
    choice = runMenu(items, at, dismissal, std::move(screen));
    answered = true;
    // Wakes the modal loop, which then finds the answer.
    queue.tryEnqueue([] {});
  });
  bool done = false;
  try {
    done = queue.runModalLoop([&] { return answered.load(); });
  } catch (...) {
    dismissal.dismiss();
    menu.join();
    throw;
  }
  if (!done) dismissal.dismiss();
  menu.join();
  return done ? choice : 0;
}

}  // namespace murmurquill::platform::xdisplay
