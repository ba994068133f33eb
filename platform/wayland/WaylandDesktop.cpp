/*
 * Holds one connection to the Wayland compositor, over which the callers' threads send key presses
 * and activate windows while an event thread reads what the compositor reports. Connecting binds
 * the globals with bounded round trips on the calling thread, makes the virtual keyboard if it
 * can, and only then starts the event thread. From there on the event thread runs the protocol
 * callbacks, which gather each toplevel's changes and publish them together at its done event,
 * then call the listener and the watchers. Queries copy the published state under the toplevel
 * lock, so they never wait for the compositor. Requests that another thread sends are flushed
 * under the request lock, which the event thread also takes for its own flush.
 */
#include "platform/wayland/WaylandDesktop.h"

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/core/Clock.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::wayland {

// Translates a Windows virtual-key code to the evdev code of the key in the same place on a US
// keyboard. Returns 0 for a code it does not know, which sendKeys takes as a refusal, so 0 must
// not become a valid answer.
std::uint32_t evdevKeyOf(std::uint32_t vk) {
  if (vk >= 'A' && vk <= 'Z') {
    // Evdev numbers letters by their place on the keyboard, not by the alphabet (KEY_A is 30,
    // KEY_B is 48), hence a table: 'C' gives index 2 and so KEY_C.
    static constexpr std::uint32_t letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                                KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                                KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    return letters[vk - 'A'];
  }
  // Evdev runs from 1 to 9 without a gap and puts 0 after 9, so 0 needs its own line. For example
  // '3' gives KEY_1 + 2, which is KEY_3.
  if (vk >= '1' && vk <= '9') return KEY_1 + (vk - '1');
  if (vk == '0') return KEY_0;
  // Only F1 to F10 are consecutive in evdev: 0x74 gives KEY_F1 + 4, which is KEY_F5. F11 and F12
  // lie elsewhere and are named in the switch.
  if (vk >= 0x70 && vk <= 0x79) return KEY_F1 + (vk - 0x70);  // F1 ... F10
  switch (vk) {
    case 0x7A:
      return KEY_F11;
    case 0x7B:
      return KEY_F12;
    case input::vk::back:
      return KEY_BACKSPACE;
    case input::vk::tab:
      return KEY_TAB;
    case input::vk::returnKey:
      return KEY_ENTER;
    case input::vk::escape:
      return KEY_ESC;
    case input::vk::space:
      return KEY_SPACE;
    case 0x21:
      return KEY_PAGEUP;
    case 0x22:
      return KEY_PAGEDOWN;
    case 0x23:
      return KEY_END;
    case 0x24:
      return KEY_HOME;
    case 0x25:
      return KEY_LEFT;
    case 0x26:
      return KEY_UP;
    case 0x27:
      return KEY_RIGHT;
    case 0x28:
      return KEY_DOWN;
    case 0x2D:
      return KEY_INSERT;
    case input::vk::deleteKey:
      return KEY_DELETE;
    // A modifier that does not say its side is sent as the left key, here and for control and menu
    // below.
    case input::vk::shift:
    case input::vk::lShift:
      return KEY_LEFTSHIFT;
    case input::vk::rShift:
      return KEY_RIGHTSHIFT;
    case input::vk::control:
    case input::vk::lControl:
      return KEY_LEFTCTRL;
    case input::vk::rControl:
      return KEY_RIGHTCTRL;
    case input::vk::menu:
    case input::vk::lMenu:
      return KEY_LEFTALT;
    case input::vk::rMenu:
      return KEY_RIGHTALT;
    case input::vk::lWin:
      return KEY_LEFTMETA;
    case input::vk::rWin:
      return KEY_RIGHTMETA;
    default:
      return 0;
  }
}

namespace {

constexpr win32Error notSupported = 50;

// What a thread waiting for a sync shares with the callback that answers it. Both hold it by
// shared_ptr, so an answer that comes after the waiter gave up still finds live memory.
struct SyncWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
};

// Runs on whichever thread dispatches events: the connecting one at first, the event thread later.
// `data` is a shared_ptr made with new for this one callback.
void syncDone(void* data, wl_callback* callback, std::uint32_t) {
  auto* wait = static_cast<std::shared_ptr<SyncWait>*>(data);
  {
    std::lock_guard lock((*wait)->mutex);
    (*wait)->done = true;
  }
  (*wait)->changed.notify_all();
  // Drops the callback's own share of the wait. The waiter keeps its share, so the order in which
  // the two finish does not matter.
  delete wait;
  wl_callback_destroy(callback);
}

const wl_callback_listener syncListener = {syncDone};

}  // namespace

struct WaylandDesktop::Impl {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
  zwp_virtual_keyboard_v1* keyboard = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevelManager = nullptr;
  // An eventfd that gets the event thread out of poll. It stays -1 while connecting, when pump
  // runs on the calling thread and watches the display alone.
  int wake = -1;
  // Held around every flush and around making a sync callback with its listener, so that the
  // event thread never flushes a sync whose answer could come before its listener is set.
  std::mutex requestMutex;
  std::thread thread;
  std::atomic<bool> stopping{false};

  // The virtual keyboard's keymap and the modifier state our keys make.
  std::mutex keysMutex;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;

  // `pending` collects changes as they arrive and `shown` is what queries may return. Until the
  // first done event `shown` is still empty, without even an id, so readers must check `everDone`
  // first.
  struct Toplevel {
    ToplevelWindow pending;
    ToplevelWindow shown;
    bool everDone = false;
  };
  mutable std::mutex toplevelMutex;
  std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> windows;
  // Ids start at 1 and only go up, so the id of a closed window is not given to a later one, even
  // if libwayland reuses the handle's address.
  std::uint64_t lastToplevelId = 0;
  std::mutex listenerMutex;
  std::function<void()> toplevelsListener;
  std::map<std::uint64_t, ToplevelWatcher> watchers;
  std::uint64_t lastWatcher = 0;

  // Takes toplevelMutex itself, so it must not be called with that lock held.
  std::optional<ToplevelWindow> activated() const {
    std::lock_guard lock(toplevelMutex);
    for (const auto& [handle, window] : windows) {
      if (window.everDone && window.shown.activated) return window.shown;
    }
    return std::nullopt;
  }

  // Tells the listener first, then the watchers, on the event thread. The functions are copied out
  // and called with no lock held, so that one of them may query windows or add and remove watchers
  // without locking a mutex twice.
  void toplevelsChanged() {
    std::function<void()> listener;
    std::vector<ToplevelWatcher> calls;
    {
      std::lock_guard lock(listenerMutex);
      listener = toplevelsListener;
      for (const auto& [id, watcher] : watchers) calls.push_back(watcher);
    }
    if (listener) listener();
    if (calls.empty()) return;
    // Read once, after the listener returned, so that all the watchers of this round are given the
    // same window.
    const auto active = activated();
    for (const auto& call : calls) call(active);
  }

  // Stops the event thread before anything it uses is released. It must not run on the event
  // thread itself, for instance by a listener dropping the last reference, since a thread cannot
  // join itself. After a failed connect there is no thread and some pointers are still null, hence
  // the checks.
  ~Impl() {
    if (thread.joinable()) {
      // Set before the wake: the other way round, the thread could wake, still read false and go
      // back into a poll without end.
      stopping = true;
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
    // The protocol objects go before the display they belong to, and the flush below sends their
    // destroy requests while the connection is still open.
    for (auto& [handle, window] : windows) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (toplevelManager) zwlr_foreign_toplevel_manager_v1_destroy(toplevelManager);
    if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
    if (keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) {
      wl_display_flush(display);
      wl_display_disconnect(display);
    }
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    if (xkb) xkb_context_unref(xkb);
    if (wake >= 0) ::close(wake);
  }

  // One round of reading the compositor's events, waiting at most `timeoutMs` (-1: until the
  // compositor or the wake descriptor has something). False once the connection failed.
  bool pump(int timeoutMs) {
    // libwayland refuses to prepare a read while events wait in the queue, so those are dispatched
    // first. After a successful prepare, exactly one read or cancel must follow, which the
    // branches after poll see to.
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return false;
    }
    {
      std::lock_guard lock(requestMutex);
      wl_display_flush(display);
    }
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(fds, wake >= 0 ? 2 : 1, timeoutMs);
    // A hang-up or error also goes to the read, which then fails and makes pump return false.
    // Merely cancelling would let the event thread spin on a dead connection.
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (wl_display_read_events(display) < 0) return false;
    } else {
      // Reached on a timeout, an interrupted poll or a wake alone; a prepared read left open would
      // block other readers of the display.
      wl_display_cancel_read(display);
    }
    // Reading resets the eventfd's counter. Otherwise it would stay readable and every later poll
    // would return at once.
    if (wake >= 0 && ready > 0 && (fds[1].revents & POLLIN)) {
      std::uint64_t count = 0;
      (void)!::read(wake, &count, sizeof count);
    }
    return wl_display_dispatch_pending(display) >= 0;
  }

  // A round trip on the calling thread, before the event thread runs.
  bool roundtripWithin(std::chrono::steady_clock::time_point deadline) {
    // The compositor answers requests in order, so once this sync is answered, the events caused
    // by earlier requests have been dispatched too.
    auto wait = std::make_shared<SyncWait>();
    auto* callback = wl_display_sync(display);
    wl_callback_add_listener(callback, &syncListener, new std::shared_ptr<SyncWait>(wait));
    for (;;) {
      {
        std::lock_guard lock(wait->mutex);
        if (wait->done) return true;
      }
      // Counted anew in each round, because pump returns after any event, not just the awaited
      // one. Less than a whole millisecond left rounds to 0 and counts as too late.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::steadyNow());
      if (left.count() <= 0 || !pump(static_cast<int>(left.count()))) return false;
    }
  }

  // The event thread's loop. It ends on a stop or when the connection fails; after a failure no
  // more callbacks run, and the windows stay as last reported.
  void run() {
    while (!stopping.load()) {
      if (!pump(-1)) break;
    }
  }

  // Called for each global the compositor announces. Only the first seat is used, and a global
  // that is not announced leaves its pointer null, which the offers functions and the senders
  // test.
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<Impl*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
      self->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
          wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
      // Asks for no more than version 3, whose events toplevelListener covers. A compositor
      // offering version 2 is bound at 2, since asking for more than is offered is a protocol
      // error.
      self->toplevelManager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
      zwlr_foreign_toplevel_manager_v1_add_listener(self->toplevelManager, &toplevelManagerListener, self);
    }
  }
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static constexpr wl_registry_listener registryListener = {global, globalRemove};

  // The window is entered in the map with its id before its listener is set, so the events that
  // follow find it. They cannot come in between, as this thread is the one that dispatches them.
  static void newToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->toplevelMutex);
      auto& window = self->windows[handle];
      window.pending.id = ++self->lastToplevelId;
    }
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &toplevelListener, self);
  }
  static void managerFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
  static constexpr zwlr_foreign_toplevel_manager_v1_listener toplevelManagerListener = {newToplevel, managerFinished};

  // Applies one change to a window under the toplevel lock. `change` runs with the lock held, so
  // it must not call anything that takes it again.
  template <typename F>
  static void onPending(void* data, zwlr_foreign_toplevel_handle_v1* handle, F change) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->toplevelMutex);
    auto found = self->windows.find(handle);
    if (found != self->windows.end()) change(found->second);
  }
  static void title(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* text) {
    onPending(data, handle, [&](Toplevel& t) { t.pending.title = text ? text : ""; });
  }
  static void appId(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* text) {
    onPending(data, handle, [&](Toplevel& t) { t.pending.appId = text ? text : ""; });
  }
  static void outputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void outputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  // The event carries the complete set of states, so one that is missing is off. Both flags
  // therefore start false instead of keeping their former values.
  static void toplevelState(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
    bool activated = false;
    bool minimized = false;
    const auto* values = static_cast<const std::uint32_t*>(states->data);
    // The array's size is in bytes: 8 bytes are two states.
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
      if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED) minimized = true;
    }
    onPending(data, handle, [&](Toplevel& t) {
      t.pending.activated = activated;
      t.pending.minimized = minimized;
    });
  }
  // Ends a batch of changes. If a window gets a new title and becomes active, readers see both
  // from here on and never the new title with the old state.
  static void done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    onPending(data, handle, [](Toplevel& t) {
      t.shown = t.pending;
      t.everDone = true;
    });
    // Called after onPending has released toplevelMutex, which the watchers' query needs.
    static_cast<Impl*>(data)->toplevelsChanged();
  }
  static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<Impl*>(data);
    {
      std::lock_guard lock(self->toplevelMutex);
      // Erased under the lock before the handle is destroyed below, so a thread that finds a
      // handle in the map under that lock can still use it.
      self->windows.erase(handle);
    }
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    self->toplevelsChanged();
  }
  static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
  static constexpr zwlr_foreign_toplevel_handle_v1_listener toplevelListener = {
      title, appId, outputEnter, outputLeave, toplevelState, done, closed, parent};

  // Our own keymap, uploaded to the virtual keyboard (see 3).
  bool makeKeyboard(std::string* why) {
    // Ignores the XKB_DEFAULT environment variables, so the user's settings do not alter the
    // layout that evdevKeyOf's codes are meant for.
    xkb = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    keymap = xkb ? xkb_keymap_new_from_names(xkb, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    state = keymap ? xkb_state_new(keymap) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text) {
      if (why) *why = "the keyboard's keymap could not be made";
      return false;
    }
    // Counts the terminating zero, which belongs to the keymap text handed to the compositor.
    const std::size_t size = std::strlen(text) + 1;
    const int fd = ::memfd_create("murmurquill-keymap", MFD_CLOEXEC);
    bool written = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    std::size_t done = 0;
    while (written && done < size) {
      // A write may take only part of the text, so it goes on from `done`. If 4096 of 10000 bytes
      // were taken, the next call writes 5904 at offset 4096.
      const ssize_t n = ::pwrite(fd, text + done, size - done, static_cast<off_t>(done));
      if (n <= 0)
        written = false;
      else
        done += static_cast<std::size_t>(n);
    }
    std::free(text);
    if (!written) {
      if (fd >= 0) ::close(fd);
      if (why) *why = "the keyboard's keymap could not be written for the compositor";
      return false;
    }
    // The keyboard is made only once the keymap is ready, so a failure above leaves it null and
    // offersVirtualKeyboard false. The keymap has to go out before any key. libwayland duplicates
    // the descriptor when it queues the request, so ours can be closed right after.
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    ::close(fd);
    return true;
  }
};

WaylandDesktop::WaylandDesktop(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
WaylandDesktop::~WaylandDesktop() = default;

// All the round trips share one deadline: of 5000 ms, a first one that takes 3000 leaves 2000 for
// the rest. Returns null with the reason in `why` if no compositor is there or it answers too
// late.
std::shared_ptr<WaylandDesktop> WaylandDesktop::connect(std::chrono::milliseconds timeout, std::string* why) {
  const auto deadline = platform::steadyNow() + timeout;
  auto impl = std::make_unique<Impl>();
  impl->display = wl_display_connect(nullptr);
  if (!impl->display) {
    if (why) *why = "no Wayland compositor answers on WAYLAND_DISPLAY";
    return nullptr;
  }
  impl->registry = wl_display_get_registry(impl->display);
  wl_registry_add_listener(impl->registry, &Impl::registryListener, impl.get());
  // The globals, then what binding them sent (the toplevels there are now).
  if (!impl->roundtripWithin(deadline) || !impl->roundtripWithin(deadline)) {
    if (why) *why = "the Wayland compositor did not answer in time";
    return nullptr;
  }
  if (impl->keyboardManager && impl->seat) {
    std::string keyboardWhy;
    // A keymap that cannot be made does not fail the connection: the windows remain usable, and
    // `why` is filled although the result is not null.
    if (!impl->makeKeyboard(&keyboardWhy)) {
      if (why) *why = keyboardWhy;
    } else if (!impl->roundtripWithin(deadline)) {
      if (why) *why = "the Wayland compositor did not take the virtual keyboard in time";
      return nullptr;
    }
  }
  // Made after the last round trip on this thread and before the event thread starts, which from
  // then on does all the reading.
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Moving the unique_ptr below does not move the Impl, so this pointer and the ones given to the
  // listeners stay valid.
  auto* raw = impl.get();
  impl->thread = platform::startThread(platform::ThreadRole::window, [raw] { raw->run(); });
  return std::make_shared<WaylandDesktop>(std::move(impl));
}

bool WaylandDesktop::offersVirtualKeyboard() const { return impl_->keyboard != nullptr; }
bool WaylandDesktop::offersToplevels() const { return impl_->toplevelManager != nullptr; }

// Sends the inputs in order and stops at the first it cannot translate. If the third of five is
// unknown, it returns 2 with invalidParameter, and the first two have still been sent.
std::uint32_t WaylandDesktop::sendKeys(std::span<const input::KeyboardInput> inputs, win32Error* error) {
  if (!impl_->keyboard) {
    if (error) *error = notSupported;
    return 0;
  }
  // A compositor that went away takes no key: nothing is sent, and that is said.
  if (wl_display_get_error(impl_->display) != 0) {
    if (error) *error = win32::invalidHandle;
    return 0;
  }
  std::uint32_t sent = 0;
  {
    std::lock_guard lock(impl_->keysMutex);
    for (const auto& key : inputs) {
      // Text input given as Unicode has no key to press, so it is refused in the same way as an
      // unknown key.
      const std::uint32_t code = (key.flags & input::keyeventfUnicode) ? 0 : evdevKeyOf(key.vk);
      if (code == 0) {
        if (error) *error = win32::invalidParameter;
        break;
      }
      const bool down = (key.flags & input::keyeventfKeyUp) == 0;
      const std::uint32_t time = key.time != 0 ? key.time : static_cast<std::uint32_t>(tickCount64());
      zwp_virtual_keyboard_v1_key(impl_->keyboard, time, code,
                                  down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
      // xkb numbers keys 8 above evdev.
      xkb_state_update_key(impl_->state, code + 8, down ? XKB_KEY_DOWN : XKB_KEY_UP);
      // Clients take the modifiers from this event, not from the keys. After shift goes down the
      // mask holds Shift, so an 'A' key that follows is read as a capital.
      zwp_virtual_keyboard_v1_modifiers(impl_->keyboard,
                                        xkb_state_serialize_mods(impl_->state, XKB_STATE_MODS_DEPRESSED),
                                        xkb_state_serialize_mods(impl_->state, XKB_STATE_MODS_LATCHED),
                                        xkb_state_serialize_mods(impl_->state, XKB_STATE_MODS_LOCKED),
                                        xkb_state_serialize_layout(impl_->state, XKB_STATE_LAYOUT_EFFECTIVE));
      ++sent;
    }
  }
  std::lock_guard lock(impl_->requestMutex);
  // EAGAIN means the socket is full: the rest stays in libwayland's buffer for a later flush, so
  // the keys count as sent. Any other failure reports none.
  if (wl_display_flush(impl_->display) < 0 && errno != EAGAIN) {
    if (error) *error = win32::invalidHandle;
    return 0;
  }
  return sent;
}

// Waits until the compositor has handled what was sent before, and returns false on a timeout. It
// must not be called on the event thread, so not from a listener or watcher: that thread has to
// dispatch the answer and would only wait out the timeout.
bool WaylandDesktop::sync(std::chrono::milliseconds timeout) {
  auto wait = std::make_shared<SyncWait>();
  {
    std::lock_guard lock(impl_->requestMutex);
    auto* callback = wl_display_sync(impl_->display);
    wl_callback_add_listener(callback, &syncListener, new std::shared_ptr<SyncWait>(wait));
    wl_display_flush(impl_->display);
  }
  // Gets the event thread out of poll, so that its next round flushes whatever the flush above
  // could not write.
  const std::uint64_t one = 1;
  (void)!::write(impl_->wake, &one, sizeof one);
  std::unique_lock lock(wait->mutex);
  return wait->changed.wait_for(lock, timeout, [&] { return wait->done; });
}

// The order is that of the handles' addresses in the map and says nothing about stacking or age.
std::vector<ToplevelWindow> WaylandDesktop::toplevels() const {
  std::lock_guard lock(impl_->toplevelMutex);
  std::vector<ToplevelWindow> all;
  for (const auto& [handle, window] : impl_->windows) {
    if (window.everDone) all.push_back(window.shown);
  }
  return all;
}

// Gives nothing for a window that is closed or has not had its first done event.
std::optional<ToplevelWindow> WaylandDesktop::toplevel(std::uint64_t id) const {
  std::lock_guard lock(impl_->toplevelMutex);
  for (const auto& [handle, window] : impl_->windows) {
    if (window.everDone && window.shown.id == id) return window.shown;
  }
  return std::nullopt;
}

// True means that the request was queued for a known window, not that the compositor brought it to
// the front; that shows in a later state event.
bool WaylandDesktop::activateToplevel(std::uint64_t id) {
  if (!impl_->seat) return false;
  // The request goes out under the lock that keeps the event thread from destroying the handle.
  std::lock_guard requests(impl_->requestMutex);
  {
    // Taken inside requestMutex; code that needs both locks must keep this order, or two threads
    // could block each other.
    std::lock_guard lock(impl_->toplevelMutex);
    // Compares the pending id, set when the window is announced, because `shown` has no id before
    // the first done event.
    auto found = std::find_if(impl_->windows.begin(), impl_->windows.end(),
                              [&](const auto& entry) { return entry.second.pending.id == id; });
    if (found == impl_->windows.end()) return false;
    zwlr_foreign_toplevel_handle_v1_activate(found->first, impl_->seat);
  }
  wl_display_flush(impl_->display);
  return true;
}

// Replaces the earlier listener, and an empty function removes it. The listener runs on the event
// thread, so a slow one holds up all reading of events.
void WaylandDesktop::setToplevelListener(std::function<void()> listener) {
  std::lock_guard lock(impl_->listenerMutex);
  impl_->toplevelsListener = std::move(listener);
}

// The watcher is first called at the next change, not with the present window. The returned id
// starts at 1 and is what removeToplevelWatcher takes.
std::uint64_t WaylandDesktop::addToplevelWatcher(ToplevelWatcher watcher) {
  std::lock_guard lock(impl_->listenerMutex);
  impl_->watchers.emplace(++impl_->lastWatcher, std::move(watcher));
  return impl_->lastWatcher;
}

void WaylandDesktop::removeToplevelWatcher(std::uint64_t id) {
  std::lock_guard lock(impl_->listenerMutex);
  impl_->watchers.erase(id);
}

std::optional<ToplevelWindow> WaylandDesktop::activeToplevel() const { return impl_->activated(); }

}  // namespace murmurquill::platform::wayland
