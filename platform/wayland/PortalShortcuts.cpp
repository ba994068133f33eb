/*
 * Keeps a global shortcuts session with the desktop portal over sd-bus and turns its signals into
 * listener calls. start does the blocking part on the caller's thread: it finds the portal's
 * unique name, sends CreateSession and then BindShortcuts through request, and pumps the bus until
 * the Response signal reaches onResponse. After that one thread runs Impl::run, and the bus is its
 * own until ~Impl stops and joins it. Bind results cross between threads under stateMutex:
 * takeBindAnswer writes them, triggers and bindState copy them out. An Impl that start drops on
 * failure is cleaned up by the same destructor.
 */
#include "platform/wayland/PortalShortcuts.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/core/Clock.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::wayland {
namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* requestInterface = "org.freedesktop.portal.Request";

// Clamped at zero because the result is unsigned: a deadline 5 us past would otherwise wrap to a
// number near 2^64. waitForAnswer takes 0 as time run out.
std::uint64_t microsecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - platform::steadyNow());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

// Our unique name as the portal writes it in request and session paths (":1.42" -> "1_42").
std::string senderToken(const char* unique) {
  std::string token = unique && unique[0] == ':' ? unique + 1 : (unique ? unique : "");
  for (auto& c : token) {
    // D-Bus object path elements allow only letters, digits and underscores, so a dot may not
    // stay.
    if (c == '.') c = '_';
  }
  return token;
}

// A Request's answer: the response code and the results dictionary's entries we read.
struct RequestAnswer {
  bool arrived = false;
  // Starts as a failure, so that an answer nobody filled in is not read as success, which is 0; 1
  // is a refusal by the user.
  std::uint32_t response = 2;
  std::string sessionHandle;
  std::map<std::string, std::string> triggers;
};

// Reads a{sv} of a BindShortcuts or CreateSession answer; the message is at the dictionary.
int readResults(sd_bus_message* m, RequestAnswer& answer) {
  // Containers are left in the reverse order they were entered, or the next read would start in
  // the wrong place. Entering yields 0 at the end of an array and a negative errno on failure;
  // both end a loop, hence the checks after them.
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const std::string name = key ? key : "";
    if (name == "session_handle" && sd_bus_message_peek_type(m, nullptr, nullptr) >= 0) {
      const char* contents = nullptr;
      // Peeking tells the variant's content type without moving the read position, so the variant
      // can then be entered with the matching signature.
      sd_bus_message_peek_type(m, nullptr, &contents);
      const char* value = nullptr;
      // Published as a string; some services send an object path.
      const char type = contents && contents[0] == 'o' ? 'o' : 's';
      const char signature[2] = {type, 0};
      if ((r = sd_bus_message_enter_container(m, 'v', signature)) < 0) return r;
      if ((r = sd_bus_message_read_basic(m, type, &value)) < 0) return r;
      answer.sessionHandle = value ? value : "";
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    } else if (name == "shortcuts") {
      if ((r = sd_bus_message_enter_container(m, 'v', "a(sa{sv})")) < 0) return r;
      if ((r = sd_bus_message_enter_container(m, 'a', "(sa{sv})")) < 0) return r;
      while ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
        const char* id = nullptr;
        if ((r = sd_bus_message_read(m, "s", &id)) < 0) return r;
        if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) return r;
        while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
          const char* field = nullptr;
          if ((r = sd_bus_message_read(m, "s", &field)) < 0) return r;
          if (field && std::string(field) == "trigger_description" && sd_bus_message_enter_container(m, 'v', "s") > 0) {
            const char* text = nullptr;
            if ((r = sd_bus_message_read(m, "s", &text)) < 0) return r;
            if (id && text && text[0]) answer.triggers[id] = text;
            if ((r = sd_bus_message_exit_container(m)) < 0) return r;
          } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
            return r;
          }
          if ((r = sd_bus_message_exit_container(m)) < 0) return r;
        }
        if (r < 0) return r;
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // a{sv}
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // (sa{sv})
      }
      if (r < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // a(sa{sv})
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;  // v
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

// Must stay at one address: bindCall, the signal matches and the thread hold raw pointers to it.
// The unique_ptr that owns it can move, the object itself does not.
struct PortalShortcuts::Impl {
  sd_bus* bus = nullptr;
  std::string portalOwner;  // the unique name that owned the service when the session was made
  std::string token;
  std::string sessionHandle;
  std::set<std::string> ids;
  Listener listener;
  // The bind's answer, which may come long after the call: the desktop may ask the user first.
  mutable std::mutex stateMutex;
  std::map<std::string, std::string> triggers;
  BindState bindState = BindState::pending;
  std::string refusal;
  BindListener bindListener;
  // Lives here and not in start, because a bind still pending when start returns is answered into
  // it later.
  RequestAnswer bindAnswer;
  std::pair<Impl*, RequestAnswer*> bindCall{this, &bindAnswer};
  sd_bus_slot* bindSlots[2] = {nullptr, nullptr};
  std::mutex busMutex;  // sd-bus is not thread-safe: the thread and the destructor share it
  sd_bus_slot* signalSlots[2] = {nullptr, nullptr};
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};  // the bus thread runs: answers from now on are told
  std::thread thread;
  int serial = 0;

  ~Impl() {
    // The thread goes first, as it uses the bus and the wake descriptor released below. The flag
    // is set before the write, so the thread finds it when poll returns; a write that lands before
    // poll is entered still counts, since the eventfd stays readable.
    if (thread.joinable()) {
      stopping = true;
      const std::uint64_t one = 1;
      (void)!::write(wake, &one, sizeof one);
      thread.join();
    }
    if (bus) {
      for (auto* slot : signalSlots) sd_bus_slot_unref(slot);
      for (auto* slot : bindSlots) sd_bus_slot_unref(slot);
      // Also reached when start gives up after CreateSession, so the desktop is not left with a
      // session nobody uses.
      if (!sessionHandle.empty()) {
        // The desktop forgets our shortcuts' session; a reply is not waited for.
        sd_bus_call_method_async(bus, nullptr, portalName, sessionHandle.c_str(), "org.freedesktop.portal.Session",
                                 "Close", nullptr, nullptr, "");
        sd_bus_flush(bus);
      }
      sd_bus_flush_close_unref(bus);
    }
    if (wake >= 0) ::close(wake);
  }

  // Called from sd_bus_process, so it runs on the caller's thread while start waits for the bind
  // and on the bus thread afterwards, there with busMutex held. The listener must not destroy the
  // PortalShortcuts: the destructor would join the very thread it runs on.
  static int onSignal(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    // Only the service itself may press our shortcut (see 3).
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || self->portalOwner != sender) return 0;
    const bool activated = sd_bus_message_is_signal(m, shortcutsInterface, "Activated") > 0;
    if (!activated && sd_bus_message_is_signal(m, shortcutsInterface, "Deactivated") <= 0) return 0;
    const char* session = nullptr;
    const char* id = nullptr;
    std::uint64_t timestamp = 0;
    if (sd_bus_message_read(m, "ost", &session, &id, &timestamp) < 0) return 0;
    if (!session || self->sessionHandle != session || !id || !self->ids.contains(id)) return 0;
    if (self->listener) self->listener(id, activated);
    return 0;
  }

  // Waits for the Response of the request at `path` (already matched) until `deadline`.
  bool waitForAnswer(RequestAnswer& answer, std::chrono::steady_clock::time_point deadline) {
    // sd_bus_process handles at most one message a call, so it is repeated until nothing is
    // queued, and only then is the bus waited on. Draining comes before the look at the clock: an
    // answer already received counts even when the deadline has passed.
    while (!answer.arrived) {
      int r = 0;
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
        if (answer.arrived) return true;
      }
      if (r < 0) return false;
      if (answer.arrived) return true;
      const std::uint64_t left = microsecondsLeft(deadline);
      if (left == 0 || sd_bus_wait(bus, left) < 0) return false;
    }
    return true;
  }

  // The pair tells which answer to fill: start's local one for CreateSession or the member for
  // BindShortcuts, and only the latter goes on to takeBindAnswer.
  static int onResponse(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* call = static_cast<std::pair<Impl*, RequestAnswer*>*>(data);
    const char* sender = sd_bus_message_get_sender(m);
    if (!sender || call->first->portalOwner != sender) return 0;
    std::uint32_t response = 2;
    if (sd_bus_message_read(m, "u", &response) < 0) return 0;
    // Parsed into a local first, so an answer that breaks off midway leaves the shared one
    // untouched and arrived still false; the wait then goes on.
    RequestAnswer parsed;
    parsed.response = response;
    if (readResults(m, parsed) < 0) return 0;
    parsed.arrived = true;
    *call->second = std::move(parsed);
    Impl* self = call->first;
    if (call->second == &self->bindAnswer) self->takeBindAnswer();
    return 0;
  }

  // Whatever the bind's answer says, once it came (on the caller's thread during `start`, on the
  // bus thread later).
  void takeBindAnswer() {
    // What the listener needs is copied under stateMutex and the call is made after its release,
    // so the listener may call triggers or bindState without deadlock.
    BindListener notify;
    std::map<std::string, std::string> known;
    std::string why;
    BindState state;
    {
      std::lock_guard lock(stateMutex);
      // The first answer is final; a further one changes nothing and is not told.
      if (bindState != BindState::pending) return;
      if (bindAnswer.response == 0) {
        bindState = BindState::bound;
        triggers = bindAnswer.triggers;
      } else {
        bindState = BindState::refused;
        refusal = bindAnswer.response == 1 ? "the user declined the shortcut"
                                           : "the shortcuts service ended the binding without binding";
      }
      state = bindState;
      known = triggers;
      why = refusal;
      // Before the thread runs, start's caller learns the outcome from start's result and
      // bindState, so the listener is not called.
      notify = running.load() ? bindListener : BindListener();
    }
    if (notify) notify(state, known, why);
  }

  // Calls `method` of the shortcuts interface, whose last argument is options with our
  // handle_token, and waits for its Request's Response.
  enum class Outcome { answered, failed, pending };
  // `call` and `slots` outlive the wait when the answer is to be taken later (a pending one).
  template <typename AppendArguments>
  Outcome request(const char* method, AppendArguments append, std::pair<Impl*, RequestAnswer*>& call,
                  sd_bus_slot* (&slots)[2], std::chrono::steady_clock::time_point deadline, std::string* why) {
    RequestAnswer& answer = *call.second;
    // The service builds the request path from our name and this token, so it is known before the
    // call. For connection :1.42 the first request is
    // /org/freedesktop/portal/desktop/request/1_42/mq_1, and the next ends in mq_2.
    const std::string handleToken = "mq_" + std::to_string(++serial);
    const std::string expected = std::string(portalPath) + "/request/" + token + "/" + handleToken;
    sd_bus_slot*& slot = slots[0];
    // Matched before the call, so that an answer sent at once is not missed.
    int r = sd_bus_match_signal(bus, &slot, portalOwner.c_str(), expected.c_str(), requestInterface, "Response",
                                onResponse, &call);
    if (r < 0) {
      if (why) *why = "the session bus refused to pass on the shortcuts service's answers";
      return Outcome::failed;
    }
    sd_bus_message* m = nullptr;
    r = sd_bus_message_new_method_call(bus, &m, portalName, portalPath, shortcutsInterface, method);
    if (r >= 0) r = append(m, handleToken);
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};
    if (r >= 0) r = sd_bus_call(bus, m, microsecondsLeft(deadline), &error, &reply);
    sd_bus_message_unref(m);
    const char* handle = nullptr;
    // handle points into reply, so the second match is added before reply is released.
    if (r >= 0 && sd_bus_message_read(reply, "o", &handle) >= 0 && handle && expected != handle) {
      // An older service names the request itself.
      sd_bus_match_signal(bus, &slots[1], portalOwner.c_str(), handle, requestInterface, "Response", onResponse, &call);
    }
    sd_bus_message_unref(reply);
    if (r < 0) {
      if (why) {
        *why = std::string("the shortcuts service refused ") + method + ": " +
               (error.message ? error.message : "no answer in time");
      }
      sd_bus_error_free(&error);
      return Outcome::failed;
    }
    sd_bus_error_free(&error);
    if (!waitForAnswer(answer, deadline)) {
      if (why) *why = std::string("the shortcuts service did not answer ") + method + " in time";
      // Pending means no answer yet, not a refusal: start gives up on it for CreateSession, but
      // for BindShortcuts it keeps the session and the matches.
      return Outcome::pending;
    }
    if (answer.response != 0) {
      if (why) {
        *why = answer.response == 1 ? std::string("the user declined the shortcut at ") + method
                                    : std::string("the shortcuts service ended ") + method + " without binding";
      }
      return Outcome::failed;
    }
    return Outcome::answered;
  }

  void run() {
    std::unique_lock lock(busMutex);
    while (!stopping.load()) {
      while (sd_bus_process(bus, nullptr) > 0) {
        if (stopping.load()) return;
      }
      const int fd = sd_bus_get_fd(bus);
      const int events = sd_bus_get_events(bus);
      // sd-bus gives an absolute CLOCK_MONOTONIC time in microseconds, or UINT64_MAX for none,
      // which leaves poll's endless -1. What is left is rounded up to milliseconds: 1500 us gives
      // (1500 + 999) / 1000 = 2. Rounded down, poll would wake early and the loop would spin until
      // the time came.
      std::uint64_t until = 0;
      sd_bus_get_timeout(bus, &until);
      int timeoutMs = -1;
      if (until != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000u + now.tv_nsec / 1000;
        timeoutMs = until > nowUs ? static_cast<int>((until - nowUs + 999) / 1000) : 0;
      }
      if (fd < 0) return;
      pollfd fds[2] = {{fd, static_cast<short>(events), 0}, {wake, POLLIN, 0}};
      lock.unlock();
      ::poll(fds, 2, timeoutMs);
      lock.lock();
    }
  }
};

PortalShortcuts::PortalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PortalShortcuts::~PortalShortcuts() = default;

// Asks over a connection of its own, closed before returning, so it can be called without a
// session.
bool PortalShortcuts::available(std::chrono::milliseconds timeout) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_set_method_call_timeout(bus, static_cast<std::uint64_t>(timeout.count()) * 1000u);
  std::uint32_t version = 0;
  sd_bus_error error{};
  const int r =
      sd_bus_get_property_trivial(bus, portalName, portalPath, shortcutsInterface, "version", &error, 'u', &version);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return r >= 0 && version >= 1;
}

std::unique_ptr<PortalShortcuts> PortalShortcuts::start(const std::vector<PortalShortcut>& shortcuts, Listener listener,
                                                        std::chrono::milliseconds timeout, std::string* why,
                                                        BindListener bindListener) {
  // One deadline covers both requests: with 5 s given and 4 s spent on CreateSession, the bind's
  // answer is waited for about 1 s and then left pending.
  const auto deadline = platform::steadyNow() + timeout;
  auto impl = std::make_unique<Impl>();
  if (sd_bus_open_user(&impl->bus) < 0) {
    if (why) *why = "no session bus answers";
    return nullptr;
  }
  const char* unique = nullptr;
  sd_bus_get_unique_name(impl->bus, &unique);
  impl->token = senderToken(unique);
  {
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};
    const char* owner = nullptr;
    // Needed before any request: the matches are made for this unique name, and onResponse and
    // onSignal drop messages from another sender.
    const int r = sd_bus_call_method(impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "GetNameOwner", &error, &reply, "s", portalName);
    if (r >= 0 && sd_bus_message_read(reply, "s", &owner) >= 0 && owner) impl->portalOwner = owner;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  if (impl->portalOwner.empty()) {
    if (why) *why = "the desktop has no shortcuts service (org.freedesktop.portal.Desktop is not on the session bus)";
    return nullptr;
  }
  for (const auto& shortcut : shortcuts) impl->ids.insert(shortcut.id);
  impl->listener = std::move(listener);

  const std::string sessionToken = "mq_session_" + impl->token;
  RequestAnswer created;
  std::pair<Impl*, RequestAnswer*> createCall{impl.get(), &created};
  sd_bus_slot* createSlots[2] = {nullptr, nullptr};
  auto appendCreate = [&](sd_bus_message* m, const std::string& handleToken) {
    return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", handleToken.c_str(), "session_handle_token", "s",
                                 sessionToken.c_str());
  };
  const auto createdOutcome = impl->request("CreateSession", appendCreate, createCall, createSlots, deadline, why);
  // createCall is on this stack frame, so its matches must go before the function returns,
  // whatever the outcome; a late Response would otherwise be written into a dead frame.
  for (auto* slot : createSlots) sd_bus_slot_unref(slot);
  if (createdOutcome != Impl::Outcome::answered) return nullptr;
  if (created.sessionHandle.empty()) {
    if (why) *why = "the shortcuts service made a session without naming it";
    return nullptr;
  }
  impl->sessionHandle = created.sessionHandle;
  // Listened to before binding: a press can come as soon as the keys are bound.
  for (int i = 0; i < 2; ++i) {
    if (sd_bus_match_signal(impl->bus, &impl->signalSlots[i], impl->portalOwner.c_str(), portalPath, shortcutsInterface,
                            i == 0 ? "Activated" : "Deactivated", Impl::onSignal, impl.get()) < 0) {
      if (why) *why = "the session bus refused to pass on the shortcuts service's signals";
      return nullptr;
    }
  }
  // The argument order is fixed by the BindShortcuts signature: session, shortcuts, parent window,
  // options. After the first error the remaining steps are skipped and request gets that error.
  auto appendBind = [&](sd_bus_message* m, const std::string& handleToken) {
    int r = sd_bus_message_append(m, "o", impl->sessionHandle.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(sa{sv})");
    for (const auto& shortcut : shortcuts) {
      if (r >= 0) r = sd_bus_message_open_container(m, 'r', "sa{sv}");
      if (r >= 0) r = sd_bus_message_append(m, "s", shortcut.id.c_str());
      if (r >= 0) {
        // The number after a{sv} must equal the entries that follow, as sd-bus reads that many
        // from the argument list; hence two calls.
        r = shortcut.preferredTrigger.empty()
                ? sd_bus_message_append(m, "a{sv}", 1, "description", "s", shortcut.description.c_str())
                : sd_bus_message_append(m, "a{sv}", 2, "description", "s", shortcut.description.c_str(),
                                        "preferred_trigger", "s", shortcut.preferredTrigger.c_str());
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_append(m, "s", "");
    if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "handle_token", "s", handleToken.c_str());
    return r;
  };
  impl->bindListener = std::move(bindListener);
  // Kept apart from why, so that a bind that is merely pending, which still returns an object,
  // does not leave a reason for failure there.
  std::string bindWhy;
  const auto bindOutcome =
      impl->request("BindShortcuts", appendBind, impl->bindCall, impl->bindSlots, deadline, &bindWhy);
  if (bindOutcome == Impl::Outcome::failed) {
    if (why) *why = bindWhy;
    return nullptr;
  }
  // A pending bind stays listened to: the desktop may be asking the user, whose answer counts
  // whenever it comes.
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Set before the thread starts, so that an answer taken in its first pass is already told to the
  // bind listener.
  impl->running = true;
  // The raw pointer stays good: ownership moves below but the Impl does not, and ~Impl joins the
  // thread before its members go.
  auto* raw = impl.get();
  impl->thread = platform::startThread(platform::ThreadRole::window, [raw] { raw->run(); });
  return std::make_unique<PortalShortcuts>(std::move(impl));
}

std::map<std::string, std::string> PortalShortcuts::triggers() const {
  // Returns a copy, since the bus thread may fill the map later; it is empty while the bind is
  // pending.
  std::lock_guard lock(impl_->stateMutex);
  return impl_->triggers;
}

PortalShortcuts::BindState PortalShortcuts::bindState() const {
  std::lock_guard lock(impl_->stateMutex);
  return impl_->bindState;
}

}  // namespace murmurquill::platform::wayland
