#include "standins/shortcuts_portal/ShortcutsPortalStandin.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "platform/core/Clock.h"

namespace murmurquill::standins {
namespace {

constexpr const char* desktopPath = "/org/freedesktop/portal/desktop";
constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* controlInterface = "org.murmurquill.ShortcutsPortalStandin.Control";

std::string tokenOfSender(const char* sender) {
  std::string token = sender && sender[0] == ':' ? sender + 1 : (sender ? sender : "");
  for (auto& c : token) {
    if (c == '.') c = '_';
  }
  return token;
}

// The string value of `key` in the a{sv} the message is at (the whole dictionary is read).
int readOptions(sd_bus_message* m, std::map<std::string, std::string>& out) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read(m, "s", &key)) < 0) return r;
    const char* contents = nullptr;
    if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
    if (contents && std::string(contents) == "s") {
      const char* value = nullptr;
      if ((r = sd_bus_message_read(m, "v", "s", &value)) < 0) return r;
      out[key] = value ? value : "";
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace

struct ShortcutsPortalStandin::Impl {
  sd_bus* bus = nullptr;
  bool owned = false;
  mutable std::mutex mutex;  // the bus and the state below
  std::condition_variable changed;
  std::uint32_t bindResponse = 0;
  std::map<std::string, std::string> triggers;
  std::optional<std::string> boundSession;
  std::vector<BoundShortcut> bound;
  std::set<std::string> sessions;
  std::set<std::string> closed;
  // Every bind answered, oldest first: the session and the ids it bound.
  std::vector<std::pair<std::string, std::vector<std::string>>> binds;
  std::function<void(const std::string&)> eventLog;
  std::function<void()> disconnected;
  std::vector<sd_bus_slot*> slots;
  bool holdBind = false;
  // A held answer: its request path, its session and its shortcuts.
  std::optional<std::tuple<std::string, std::string, std::vector<BoundShortcut>>> heldBind;
  int wake = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  static int version(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
    return sd_bus_message_append(reply, "u", std::uint32_t{1});
  }

  std::string requestPath(sd_bus_message* m, const std::map<std::string, std::string>& options) {
    const auto token = options.find("handle_token");
    return std::string(desktopPath) + "/request/" + tokenOfSender(sd_bus_message_get_sender(m)) + "/" +
           (token != options.end() ? token->second : "t" + std::to_string(slots.size()));
  }

  static int closeSession(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    self->closed.insert(sd_bus_message_get_path(m));
    self->tell(std::string("Close session=") + sd_bus_message_get_path(m));
    self->changed.notify_all();
    return sd_bus_reply_method_return(m, "");
  }

  static constexpr sd_bus_vtable sessionVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Close", "", "", closeSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  static int createSession(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<Impl*>(data);
    std::map<std::string, std::string> options;
    int r = readOptions(m, options);
    if (r < 0) return r;
    const std::string request = self->requestPath(m, options);
    const auto token = options.find("session_handle_token");
    const std::string session = std::string(desktopPath) + "/session/" + tokenOfSender(sd_bus_message_get_sender(m)) +
                                "/" + (token != options.end() ? token->second : "s");
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_vtable(self->bus, &slot, session.c_str(), "org.freedesktop.portal.Session", sessionVtable, self);
    self->slots.push_back(slot);
    self->sessions.insert(session);
    self->tell("CreateSession session=" + session);
    if ((r = sd_bus_reply_method_return(m, "o", request.c_str())) < 0) return r;
    return sd_bus_emit_signal(self->bus, request.c_str(), "org.freedesktop.portal.Request", "Response", "ua{sv}",
                              std::uint32_t{0}, 1, "session_handle", "s", session.c_str());
  }

  static int bindShortcuts(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(data);
    const char* session = nullptr;
    int r = sd_bus_message_read(m, "o", &session);
    if (r < 0) return r;
    if (!session || !self->sessions.contains(session)) {
      return sd_bus_error_set(error, "org.freedesktop.portal.Error.InvalidArgument", "No such session");
    }
    std::vector<BoundShortcut> shortcuts;
    if ((r = sd_bus_message_enter_container(m, 'a', "(sa{sv})")) < 0) return r;
    while ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
      const char* id = nullptr;
      if ((r = sd_bus_message_read(m, "s", &id)) < 0) return r;
      std::map<std::string, std::string> fields;
      if ((r = readOptions(m, fields)) < 0) return r;
      shortcuts.push_back({id ? id : "", fields["description"], fields["preferred_trigger"]});
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    }
    if (r < 0) return r;
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
    const char* parent = nullptr;
    if ((r = sd_bus_message_read(m, "s", &parent)) < 0) return r;
    std::map<std::string, std::string> options;
    if ((r = readOptions(m, options)) < 0) return r;
    const std::string request = self->requestPath(m, options);
    if ((r = sd_bus_reply_method_return(m, "o", request.c_str())) < 0) return r;
    if (self->holdBind) {
      self->heldBind.emplace(request, session, shortcuts);
      return 1;
    }
    return self->answerBind(request, session, shortcuts);
  }

  // Caller holds the mutex (or runs on the bus thread, which does).
  int answerBind(const std::string& request, const std::string& session, const std::vector<BoundShortcut>& shortcuts) {
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(bus, &signal, request.c_str(), "org.freedesktop.portal.Request", "Response");
    if (r >= 0) r = sd_bus_message_append(signal, "u", bindResponse);
    if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "{sv}");
    if (r >= 0 && bindResponse == 0) {
      r = sd_bus_message_open_container(signal, 'e', "sv");
      if (r >= 0) r = sd_bus_message_append(signal, "s", "shortcuts");
      if (r >= 0) r = sd_bus_message_open_container(signal, 'v', "a(sa{sv})");
      if (r >= 0) r = sd_bus_message_open_container(signal, 'a', "(sa{sv})");
      for (const auto& shortcut : shortcuts) {
        const auto given = triggers.find(shortcut.id);
        const std::string trigger = given != triggers.end() ? given->second : shortcut.preferredTrigger;
        if (r >= 0) r = sd_bus_message_open_container(signal, 'r', "sa{sv}");
        if (r >= 0) r = sd_bus_message_append(signal, "s", shortcut.id.c_str());
        if (r >= 0) {
          r = sd_bus_message_append(signal, "a{sv}", 2, "description", "s", shortcut.description.c_str(),
                                    "trigger_description", "s", trigger.c_str());
        }
        if (r >= 0) r = sd_bus_message_close_container(signal);
      }
      for (int i = 0; i < 3 && r >= 0; ++i) r = sd_bus_message_close_container(signal);
    }
    if (r >= 0) r = sd_bus_message_close_container(signal);
    if (r >= 0) r = sd_bus_send(bus, signal, nullptr);
    sd_bus_message_unref(signal);
    sd_bus_flush(bus);
    std::string told = "BindShortcuts session=" + session + " response=" + std::to_string(bindResponse);
    std::vector<std::string> ids;
    for (const auto& shortcut : shortcuts) {
      const auto given = triggers.find(shortcut.id);
      told += " " + shortcut.id + "=" + (given != triggers.end() ? given->second : shortcut.preferredTrigger);
      ids.push_back(shortcut.id);
    }
    tell(told);
    if (bindResponse == 0) {
      bound = shortcuts;
      boundSession = session;
      binds.emplace_back(session, std::move(ids));
      changed.notify_all();
    }
    return r < 0 ? r : 1;
  }

  // Caller holds the mutex.
  void tell(const std::string& line) const {
    if (eventLog) eventLog(line);
  }

  // Caller holds the mutex.
  std::optional<std::string> newestBinding(const std::string& id) const {
    for (auto bind = binds.rbegin(); bind != binds.rend(); ++bind) {
      if (closed.contains(bind->first)) continue;
      for (const auto& bound : bind->second) {
        if (bound == id) return bind->first;
      }
    }
    return std::nullopt;
  }

  // Caller holds the mutex.
  int emitLocked(const char* member, const std::string& session, const std::string& id, std::uint64_t timestamp) {
    const int r = sd_bus_emit_signal(bus, desktopPath, shortcutsInterface, member, "osta{sv}", session.c_str(),
                                     id.c_str(), timestamp, 0);
    sd_bus_flush(bus);
    tell(std::string(member) + " session=" + session + " id=" + id + (r < 0 ? " failed" : ""));
    return r;
  }

  // Press and Release of the control interface; on the bus thread, which holds the mutex.
  static int control(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto* self = static_cast<Impl*>(data);
    const char* id = nullptr;
    int r = sd_bus_message_read(m, "s", &id);
    if (r < 0) return r;
    const std::string member = sd_bus_message_get_member(m);
    const auto session = self->newestBinding(id ? id : "");
    if (!session) {
      self->tell(member + " id=" + (id ? id : "") + " refused: no open session bound it");
      return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "No open session bound the shortcut \"%s\"",
                               id ? id : "");
    }
    if ((r = self->emitLocked(member == "Press" ? "Activated" : "Deactivated", *session, id, timestampNow())) < 0) {
      return r;
    }
    return sd_bus_reply_method_return(m, "o", session->c_str());
  }

  // Milliseconds of the steady clock, as a desktop stamps its input events.
  static std::uint64_t timestampNow() { return static_cast<std::uint64_t>(platform::steadyNowNs() / 1000000); }

  static constexpr sd_bus_vtable controlVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Press", "s", "o", control, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Release", "s", "o", control, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  static constexpr sd_bus_vtable shortcutsVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("CreateSession", "a{sv}", "o", createSession, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("BindShortcuts", "oa(sa{sv})sa{sv}", "o", bindShortcuts, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_SIGNAL("Activated", "osta{sv}", 0),
      SD_BUS_SIGNAL("Deactivated", "osta{sv}", 0),
      SD_BUS_VTABLE_END,
  };

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping.load()) {
      int r = 0;
      while ((r = sd_bus_process(bus, nullptr)) > 0) {
      }
      const int fd = sd_bus_get_fd(bus);
      // A bus that went away stays readable: the thread ends rather than spin on it.
      if (r < 0 || fd < 0) {
        tell("the session bus went away");
        if (disconnected) disconnected();
        return;
      }
      pollfd fds[2] = {{fd, static_cast<short>(sd_bus_get_events(bus)), 0}, {wake, POLLIN, 0}};
      lock.unlock();
      ::poll(fds, 2, -1);
      lock.lock();
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        (void)!::read(wake, &count, sizeof count);
      }
    }
  }

  void wakeThread() {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }

  void emit(const char* member, const std::string& session, const std::string& id, std::uint64_t timestamp) {
    std::lock_guard lock(mutex);
    emitLocked(member, session, id, timestamp);
  }
};

ShortcutsPortalStandin::ShortcutsPortalStandin() : impl_(std::make_unique<Impl>()) {
  if (sd_bus_open_user(&impl_->bus) < 0) return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(impl_->bus, &slot, desktopPath, shortcutsInterface, Impl::shortcutsVtable, impl_.get()) <
      0) {
    return;
  }
  impl_->slots.push_back(slot);
  if (sd_bus_request_name(impl_->bus, "org.freedesktop.portal.Desktop", 0) < 0) return;
  impl_->owned = true;
  impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto* raw = impl_.get();
  impl_->thread = std::thread([raw] { raw->run(); });
}

ShortcutsPortalStandin::~ShortcutsPortalStandin() {
  if (impl_->thread.joinable()) {
    impl_->stopping = true;
    impl_->wakeThread();
    impl_->thread.join();
  }
  for (auto* slot : impl_->slots) sd_bus_slot_unref(slot);
  if (impl_->bus) sd_bus_flush_close_unref(impl_->bus);
  if (impl_->wake >= 0) ::close(impl_->wake);
}

bool ShortcutsPortalStandin::started() const { return impl_->owned; }

void ShortcutsPortalStandin::setEventLog(std::function<void(const std::string&)> log) {
  std::lock_guard lock(impl_->mutex);
  impl_->eventLog = std::move(log);
}

void ShortcutsPortalStandin::setDisconnected(std::function<void()> disconnected) {
  std::lock_guard lock(impl_->mutex);
  impl_->disconnected = std::move(disconnected);
}

bool ShortcutsPortalStandin::serveControl() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->owned) return false;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(impl_->bus, &slot, desktopPath, controlInterface, Impl::controlVtable, impl_.get()) < 0) {
    return false;
  }
  impl_->slots.push_back(slot);
  return true;
}

std::optional<std::string> ShortcutsPortalStandin::sessionBinding(const std::string& id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->newestBinding(id);
}

void ShortcutsPortalStandin::holdBindAnswers() {
  std::lock_guard lock(impl_->mutex);
  impl_->holdBind = true;
}

void ShortcutsPortalStandin::releaseBindAnswer() {
  std::lock_guard lock(impl_->mutex);
  impl_->holdBind = false;
  if (!impl_->heldBind) return;
  const auto [request, session, shortcuts] = *impl_->heldBind;
  impl_->heldBind.reset();
  impl_->answerBind(request, session, shortcuts);
}

void ShortcutsPortalStandin::setBindResponse(std::uint32_t response) {
  std::lock_guard lock(impl_->mutex);
  impl_->bindResponse = response;
}

void ShortcutsPortalStandin::setTrigger(const std::string& id, const std::string& trigger) {
  std::lock_guard lock(impl_->mutex);
  impl_->triggers[id] = trigger;
}

std::optional<std::string> ShortcutsPortalStandin::waitForBoundSession(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] { return impl_->boundSession.has_value(); });
  return impl_->boundSession;
}

std::vector<ShortcutsPortalStandin::BoundShortcut> ShortcutsPortalStandin::boundShortcuts() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->bound;
}

bool ShortcutsPortalStandin::waitForClosed(const std::string& session, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->closed.contains(session); });
}

void ShortcutsPortalStandin::activate(const std::string& session, const std::string& id, std::uint64_t timestamp) {
  impl_->emit("Activated", session, id, timestamp);
}

void ShortcutsPortalStandin::deactivate(const std::string& session, const std::string& id, std::uint64_t timestamp) {
  impl_->emit("Deactivated", session, id, timestamp);
}

}  // namespace murmurquill::standins
