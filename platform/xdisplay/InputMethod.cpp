/*
 * Runs a D-Bus client for the input method on one thread. Public methods queue closures in State
 * and wake that thread through a pipe; it runs them, lets sd-bus deliver replies and signals,
 * flushes, and sleeps in poll. The input context arrives as an asynchronous reply, and until then
 * messages for it are not built. Once the thread has started, the bus, the context path and the
 * focus flag belong to it, while the atomics and the locked queue are what other threads touch.
 */
#include "platform/xdisplay/InputMethod.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/core/Utf.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::xdisplay {
namespace {

constexpr char imService[] = "org.freedesktop.IBus";
constexpr char imPath[] = "/org/freedesktop/IBus";
constexpr char imInterface[] = "org.freedesktop.IBus";
constexpr char contextInterface[] = "org.freedesktop.IBus.InputContext";
// We draw the preedit ourselves, at the caret, and tell the context when it has the focus.
constexpr std::uint32_t capabilityPreedit = 1, capabilityFocus = 8;
// How long the daemon may take to make our context before the windows go on without it.
constexpr std::uint64_t contextAnswerLimitUsec = 2'000'000;
// A key's answer may come later than the window waits for it (the window types it itself then);
// the bus drops the call after this.
constexpr std::uint64_t keyAnswerLimitUsec = 5'000'000;

std::mutex noticesMutex;
std::function<void(const std::string&)> noticeSink;

// The UTF-16 offset of code point `points` of `text` (clamped to its end).
std::int32_t unitsOfPoints(std::u16string_view text, std::uint32_t points) {
  // For "a", a surrogate pair and "b", 2 points give offset 3: one unit, then two. A high
  // surrogate at the very end counts as one unit, so the offset never passes the size.
  std::size_t at = 0;
  for (std::uint32_t n = 0; n < points && at < text.size(); ++n) {
    const bool pair = text[at] >= 0xD800 && text[at] < 0xDC00 && at + 1 < text.size();
    at += pair ? 2 : 1;
  }
  return static_cast<std::int32_t>(at);
}

}  // namespace

void setInputMethodNotices(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(noticesMutex);
  noticeSink = std::move(sink);
}

void inputMethodNotice(const std::string& line) {
  std::function<void(const std::string&)> sink;
  {
    // The sink is copied under the lock and called outside it, so it may itself write a notice or
    // replace the sink without deadlock. A sink just replaced can still receive a line already
    // under way.
    std::lock_guard lock(noticesMutex);
    sink = noticeSink;
  }
  if (sink) sink(line);
}

// Owned by InputMethod, while the thread, the queued closures and the sd-bus callbacks hold raw
// pointers to it. It must therefore outlive the thread, which the destructor ensures by joining.
struct InputMethod::State {
  sd_bus* bus = nullptr;
  // Read end first, write end second; -1 marks an end that was never opened, so a half-finished
  // connect can be cleaned up.
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> isReady{false};
  // Never returns to false: a failed connection is not revived, and a new one needs a new object.
  std::atomic<bool> hasFailed{false};
  InputMethodEvents events;
  std::string context;   // the input context's object path, on the thread only
  bool focused = false;  // what the windows last said of the focus, on the thread only
  sd_bus_slot* filter = nullptr;

  std::mutex mutex;  // guards `calls`
  std::deque<std::function<void()>> calls;

  // The flag is set before the ring so that the woken loop sees it, and the thread is joined
  // before the bus it uses is released. The last owner must not let go on the input method's own
  // thread, for instance in an event handler, because a thread cannot join itself.
  ~State() {
    stopping = true;
    ring();
    if (thread.joinable()) thread.join();
    if (filter) sd_bus_slot_unref(filter);
    if (bus) sd_bus_flush_close_unref(bus);
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void ring() {
    const char byte = 1;
    // The pipe does not block. If it is full, the write is lost harmlessly, as the bytes already
    // in it will wake the thread.
    if (wake[1] >= 0) (void)!::write(wake[1], &byte, 1);
  }

  void post(std::function<void()> call) {
    {
      std::lock_guard lock(mutex);
      calls.push_back(std::move(call));
    }
    // Ringing after the call is queued means that the woken thread finds it.
    ring();
  }

  void fail() {
    // The exchange lets the first failure alone write the notice.
    if (!hasFailed.exchange(true)) inputMethodNotice("stage=input_method result=lost");
    isReady = false;
  }

  // Gives null while there is no context or when the message cannot be built; otherwise the caller
  // owns the message and must send or unref it.
  sd_bus_message* newContextCall(const char* method) {
    sd_bus_message* m = nullptr;
    if (context.empty() ||
        sd_bus_message_new_method_call(bus, &m, imService, context.c_str(), contextInterface, method) < 0)
      return nullptr;
    return m;
  }
  // Takes over the message and accepts null, so the result of newContextCall can be passed
  // straight in. A call made before the context exists is dropped that way.
  void send(sd_bus_message* m) {
    if (!m) return;
    sd_bus_message_set_expect_reply(m, 0);
    if (sd_bus_send(bus, m, nullptr) < 0) fail();
    sd_bus_message_unref(m);
  }

  // Runs on the thread, inside sd_bus_process. A timeout arrives here too, as an error reply.
  static int contextCreated(sd_bus_message* reply, void* data, sd_bus_error*) {
    auto* s = static_cast<State*>(data);
    const char* path = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "o", &path) < 0 || !path) {
      const sd_bus_error* error = sd_bus_message_get_error(reply);
      inputMethodNotice(std::string("stage=input_method result=refused error=") +
                        (error && error->name ? error->name : "unknown"));
      // Set directly, not through fail, so a later failure adds no "lost" line after "refused".
      s->hasFailed = true;
      return 0;
    }
    // The path points into the reply, so it is copied before the reply goes away.
    s->context = path;
    if (auto* m = s->newContextCall("SetCapabilities")) {
      sd_bus_message_append(m, "u", capabilityPreedit | capabilityFocus);
      s->send(m);
    }
    // The window may have had the focus before the context existed.
    if (s->focused) s->send(s->newContextCall("FocusIn"));
    s->isReady = true;
    inputMethodNotice("stage=input_method result=ibus");
    return 0;
  }

  // The text inside an IBusText value: ("IBusText", attachments, text, attributes).
  static std::optional<std::u16string> readText(sd_bus_message* m) {
    const char* text = nullptr;
    if (sd_bus_message_enter_container(m, 'v', "(sa{sv}sv)") < 0) return std::nullopt;
    if (sd_bus_message_enter_container(m, 'r', "sa{sv}sv") < 0) return std::nullopt;
    if (sd_bus_message_skip(m, "sa{sv}") < 0 || sd_bus_message_read(m, "s", &text) < 0 || !text) return std::nullopt;
    if (sd_bus_message_skip(m, "v") < 0 || sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0)
      return std::nullopt;
    return utf8ToUtf16(text);
  }

  // Returns 0 throughout, which lets sd-bus go on to its other handlers with the same message.
  static int incoming(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* s = static_cast<State*>(data);
    const char* path = sd_bus_message_get_path(m);
    const char* interface = sd_bus_message_get_interface(m);
    std::uint8_t type = 0;
    sd_bus_message_get_type(m, &type);
    if (type != SD_BUS_MESSAGE_SIGNAL) return 0;
    // sd-bus makes this message itself when the connection ends; it does not come from the daemon.
    if (interface && std::strcmp(interface, "org.freedesktop.DBus.Local") == 0) {
      if (sd_bus_message_is_signal(m, "org.freedesktop.DBus.Local", "Disconnected")) s->fail();
      return 0;
    }
    // Signals of other contexts are ignored. Before the context exists its path is empty and
    // matches none.
    if (!path || s->context != path || !interface || std::strcmp(interface, contextInterface) != 0) return 0;
    const char* member = sd_bus_message_get_member(m);
    if (!member) return 0;
    const std::string_view name(member);
    if (name == "CommitText") {
      if (auto text = readText(m); text && s->events.commit) s->events.commit(std::move(*text));
    } else if (name == "UpdatePreeditText" || name == "UpdatePreeditTextWithMode") {
      auto text = readText(m);
      std::uint32_t cursor = 0;
      int visible = 0;
      // The arguments must be read in order: text, cursor, visibility. The cursor counts code
      // points and is converted to UTF-16 units for the handler.
      if (text && sd_bus_message_read(m, "ub", &cursor, &visible) >= 0 && s->events.preedit)
        s->events.preedit(*text, unitsOfPoints(*text, cursor), visible != 0);
    } else if (name == "HidePreeditText") {
      if (s->events.preedit) s->events.preedit(u"", 0, false);
    } else if (name == "ForwardKeyEvent") {
      std::uint32_t keyval = 0, keycode = 0, state = 0;
      // Adding 8 undoes the subtraction in processKey: 30 from the bus becomes X keycode 38.
      if (sd_bus_message_read(m, "uuu", &keyval, &keycode, &state) >= 0 && s->events.forwardKey)
        s->events.forwardKey(keyval, keycode + 8, state);
    }
    return 0;
  }

  void run() {
    const int fd = sd_bus_get_fd(bus);
    while (!stopping) {
      std::deque<std::function<void()>> due;
      {
        std::lock_guard lock(mutex);
        // Swapping the queue out lets the calls run without the lock, so one may post another;
        // that one waits for the next round, and its ring keeps poll from sleeping.
        due.swap(calls);
      }
      for (auto& call : due) call();
      // One sd_bus_process call handles a single step at most, so it repeats until nothing is
      // left. Messages already read into memory do not make the descriptor readable, and poll
      // would sleep over them.
      for (;;) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
          fail();
          return;
        }
        if (r == 0) break;
      }
      if (sd_bus_flush(bus) < 0) {
        fail();
        return;
      }
      std::uint64_t deadline = 0;
      int timeout = -1;
      // sd-bus gives an absolute monotonic time in microseconds, with UINT64_MAX for none. Without
      // this timeout the limits on pending calls would not fire while the bus is silent.
      if (sd_bus_get_timeout(bus, &deadline) > 0 && deadline != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
        // Rounded up to whole milliseconds, so 1500 µs left waits 2 ms; rounding down would wake
        // early and spin.
        timeout = deadline <= nowUsec ? 0 : static_cast<int>((deadline - nowUsec + 999) / 1000);
      }
      pollfd fds[2] = {{fd, static_cast<short>(sd_bus_get_events(bus)), 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) {
        char drain[64];
        // Empties the pipe, or poll would return at once from then on. Several rings merge into
        // one round, which is enough because the whole queue is taken.
        while (::read(wake[0], drain, sizeof drain) > 0) {
        }
      }
    }
  }
};

InputMethod::InputMethod(std::shared_ptr<State> state) : state_(std::move(state)) {}

InputMethod::~InputMethod() = default;

// An early return leaves the cleanup to State's destructor. Handlers and filter are in place
// before the context is requested, and the thread starts last, so the setup here needs no lock.
std::shared_ptr<InputMethod> InputMethod::connect(const std::string& address, InputMethodEvents events) {
  auto state = std::make_shared<State>();
  State& s = *state;
  s.events = std::move(events);
  if (::pipe2(s.wake, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  if (sd_bus_new(&s.bus) < 0) return nullptr;
  // The input bus is a bus of its own (the daemon answers Hello), not the session bus.
  if (sd_bus_set_address(s.bus, address.c_str()) < 0 || sd_bus_set_bus_client(s.bus, 1) < 0 ||
      sd_bus_start(s.bus) < 0) {
    return nullptr;
  }
  if (sd_bus_add_filter(s.bus, &s.filter, &State::incoming, &s) < 0) return nullptr;
  sd_bus_message* create = nullptr;
  if (sd_bus_message_new_method_call(s.bus, &create, imService, imPath, imInterface, "CreateInputContext") < 0)
    return nullptr;
  sd_bus_message_append(create, "s", "murmurquill");
  const int sent = sd_bus_call_async(s.bus, nullptr, create, &State::contextCreated, &s, contextAnswerLimitUsec);
  sd_bus_message_unref(create);
  if (sent < 0) return nullptr;
  // A raw pointer on purpose: a shared one held by the thread would keep State alive, and the
  // destructor that stops the thread would never run.
  State* raw = state.get();
  s.thread = platform::startThread(platform::ThreadRole::window, [raw] { raw->run(); });
  return std::make_shared<InputMethod>(std::move(state));
}

bool InputMethod::ready() const noexcept { return state_->isReady && !state_->hasFailed; }
bool InputMethod::failed() const noexcept { return state_->hasFailed; }

void InputMethod::processKey(std::uint32_t keyval, std::uint32_t xKeycode, std::uint32_t state,
                             std::function<void(bool taken)> answered) {
  auto holder = std::make_shared<std::function<void(bool)>>(std::move(answered));
  state_->post([s = state_.get(), keyval, xKeycode, state, holder] {
    sd_bus_message* m = s->newContextCall("ProcessKeyEvent");
    // The bus names keys by the kernel's key code, eight below the X server's.
    if (!m || sd_bus_message_append(m, "uuu", keyval, xKeycode >= 8 ? xKeycode - 8 : 0u, state) < 0) {
      if (m) sd_bus_message_unref(m);
      (*holder)(false);
      return;
    }
    using Answer = std::shared_ptr<std::function<void(bool)>>;
    // The C callback carries one plain pointer, so the shared holder gets a heap copy. It is freed
    // below if the call cannot be sent, otherwise when the slot is destroyed.
    auto* copy = new Answer(holder);
    auto done = [](sd_bus_message* reply, void* data, sd_bus_error*) -> int {
      int taken = 0;
      // An error reply, which includes the time limit running out, counts as not taken.
      if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "b", &taken) < 0) taken = 0;
      (**static_cast<Answer*>(data))(taken != 0);
      return 0;
    };
    sd_bus_slot* slot = nullptr;
    const int r = sd_bus_call_async(s->bus, &slot, m, done, copy, keyAnswerLimitUsec);
    sd_bus_message_unref(m);
    if (r < 0) {
      delete copy;
      (*holder)(false);
      s->fail();
      return;
    }
    // The slot belongs to the bus from now on and takes the answer's holder with it, whether the
    // answer came or the connection ended first.
    sd_bus_slot_set_destroy_callback(slot, [](void* data) { delete static_cast<Answer*>(data); });
    // Floating ties the slot's life to the bus; without it the unref below would drop the last
    // reference and cancel the call.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
  });
}

void InputMethod::focusIn() {
  state_->post([s = state_.get()] {
    // Remembered even when no message can be sent yet: contextCreated reads it and sends the
    // missed FocusIn.
    s->focused = true;
    s->send(s->newContextCall("FocusIn"));
  });
}

void InputMethod::focusOut() {
  state_->post([s = state_.get()] {
    s->focused = false;
    s->send(s->newContextCall("FocusOut"));
  });
}

void InputMethod::reset() {
  state_->post([s = state_.get()] { s->send(s->newContextCall("Reset")); });
}

void InputMethod::setCursorLocation(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  state_->post([s = state_.get(), x, y, width, height] {
    if (auto* m = s->newContextCall("SetCursorLocation")) {
      sd_bus_message_append(m, "iiii", x, y, width, height);
      s->send(m);
    }
  });
}

}  // namespace murmurquill::platform::xdisplay
