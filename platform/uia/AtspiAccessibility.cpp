#include "platform/uia/AtspiAccessibility.h"

#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/core/Environment.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/AtspiBusImpl.h"
#include "platform/core/ThreadStart.h"

namespace murmurquill::platform::uia {

AtspiBus::AtspiBus(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
AtspiBus::~AtspiBus() = default;

void AtspiBus::post(std::function<void()> work) { impl_->post(std::move(work)); }
bool AtspiBus::onEventThread() const { return std::this_thread::get_id() == impl_->eventThreadId; }
void* AtspiBus::glibContext() const { return impl_->context; }

namespace {

struct Process {
  std::mutex mutex;
  bool tried = false;
  std::shared_ptr<AtspiBus> bus;
  std::shared_ptr<AtspiBus> scoped;
  bool scopedSet = false;
  AccessibilityBackend chosen = AccessibilityBackend::scripted;
  bool chose = false;
  std::shared_ptr<void> chosenFocusShare;  // the chosen bus's readers want the focus for the whole run
};

Process& process() {
  static Process* p = new Process();
  return *p;
}

// Whether a D-Bus bus at `address` accepts us within `timeout`.
bool busAnswers(const std::string& address, std::chrono::milliseconds timeout, std::string* a11yAddress) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
  bool ok = connection != nullptr && dbus_bus_register(connection, &error);
  if (ok && a11yAddress) {
    ok = false;
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    DBusMessage* reply =
        call ? dbus_connection_send_with_reply_and_block(connection, call, static_cast<int>(timeout.count()), &error)
             : nullptr;
    const char* text = nullptr;
    if (reply && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID) && text && *text) {
      *a11yAddress = text;
      ok = true;
    }
    if (reply) dbus_message_unref(reply);
    if (call) dbus_message_unref(call);
  }
  if (connection) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
  dbus_error_free(&error);
  return ok;
}

// The bus library ends the process when it cannot reach the accessibility bus, so the bus is
// reached here first: AT_SPI_BUS_ADDRESS, else the address the session bus's launcher gives.
bool accessibilityBusAnswers(std::chrono::milliseconds timeout) {
  if (const auto direct = environmentVariable("AT_SPI_BUS_ADDRESS"); direct && !direct->empty())
    return busAnswers(*direct, timeout, nullptr);
  const auto session = environmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!session || session->empty()) return false;
  std::string address;
  return busAnswers(*session, timeout, &address) && busAnswers(address, timeout, nullptr);
}

void eventCallback(AtspiEvent* event, void* data) {
  static_cast<AtspiBus::Impl*>(data)->onEvent(event);
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// The library's connection tells its own end (the bus went away) as a local signal; only noted
// here, the library's filters see it as well.
DBusHandlerResult noteConnectionEnd(DBusConnection*, DBusMessage* message, void* data) {
  if (dbus_message_is_signal(message, DBUS_INTERFACE_LOCAL, "Disconnected"))
    static_cast<AtspiBus::Impl*>(data)->lost.store(true);
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace

AtspiBus::Impl::SessionAddresses AtspiBus::Impl::SessionAddresses::now() {
  return {environmentVariable("AT_SPI_BUS_ADDRESS").value_or(""), environmentVariable("DBUS_SESSION_BUS_ADDRESS").value_or("")};
}

bool AtspiBus::Impl::SessionAddresses::current() const {
  return environmentVariableIs("AT_SPI_BUS_ADDRESS", accessibility) &&
         environmentVariableIs("DBUS_SESSION_BUS_ADDRESS", session);
}

bool AtspiBus::Impl::renewalDue() {
  if (lost.load()) return true;
  std::lock_guard lock(identityMutex);
  return !identity.current();
}

void AtspiBus::Impl::renew(std::chrono::milliseconds budget) {
  // One caller renews; the others do not wait for it (their reads may still find the old bus).
  std::unique_lock lock(renewMutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  if (!renewalDue()) return;
  const SessionAddresses now = SessionAddresses::now();
  // Letting go of the old connection is only worth it, and only safe, where a new one can be
  // made: the library ends the process when it cannot reach any bus.
  if (!accessibilityBusAnswers(budget)) return;
  auto self = shared_from_this();
  // Taken as done by the event thread itself, even when that is after this caller's budget.
  (void)runOnEventThread(
      [self, now] {
        if (!self->reconnect()) return;
        std::lock_guard identityLock(self->identityMutex);
        self->identity = now;
      },
      budget);
}

bool AtspiBus::Impl::reconnect() {
  // What is listened for goes with the old connection: registered again on the new one.
  dropListeners();
  {
    std::lock_guard lock(mutex);
    nodes.clear();
    focused.reset();
  }
  // The registry's application object outlives the library's end and is found again under its
  // well-known name: held across it, to be given the new connection.
  AtspiApplication* registry = nullptr;
  if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
    if (ATSPI_OBJECT(desktop)->app) registry = ATSPI_APPLICATION(g_object_ref(ATSPI_OBJECT(desktop)->app));
    // The applications the desktop holds now lose their connection with the library's end.
    for (guint i = 0; desktop->children && i < desktop->children->len; ++i) {
      if (auto* child = static_cast<AtspiAccessible*>(g_ptr_array_index(desktop->children, i)))
        noteApplication(ATSPI_OBJECT(child)->app);
    }
    g_object_unref(desktop);
  }
  if (connection) dbus_connection_remove_filter(connection, noteConnectionEnd, this);
  connection = nullptr;
  atspi_exit();
  const bool started = atspi_init() == 0;
  // A library started without a bus ends the process at its next registration: nothing is
  // registered until a renewal started it.
  libraryUp = started;
  if (started) {
    adoptConnection();
    // atspi_init attaches the connection to the default context; this thread serves it.
    atspi_dbus_connection_setup_with_g_main(connection, context);
    lost.store(false);
  }
  // Its reference is kept: each desktop the library builds files the registry under the bus's
  // own name for it as well, without a reference of its own, and drops one when that name was
  // filed before (the same name on the next session's bus), so the object would be freed while
  // the library still finds it.
  if (registry && started) reviveApplication(registry);
  if (started) {
    for (const auto& [name, application] : applications) reviveApplication(application);
  }
  bool ok = false;
  if (started) {
    if (AtspiAccessible* desktop = atspi_get_desktop(0)) {
      GErrorOwner error;
      const gint count = desktopApplicationCount(desktop, error.out());
      ok = count >= 0 && !error;
      for (gint i = 0; i < count; ++i) {
        GErrorOwner ignored;
        if (AtspiAccessible* application = desktopApplication(desktop, i, ignored.out()))
          g_object_unref(application);
      }
      g_object_unref(desktop);
    }
  }
  if (!ok) lost.store(true);
  syncListeners();
  return ok;
}

void AtspiBus::Impl::adoptConnection() {
  connection = atspi_get_a11y_bus();
  if (connection) dbus_connection_add_filter(connection, noteConnectionEnd, this, nullptr);
}

AtspiAccessible* AtspiBus::Impl::desktopApplication(AtspiAccessible* desktop, gint index, GError** error) {
  AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, index, error);
  if (application) reviveApplication(ATSPI_OBJECT(application)->app);
  return application;
}

gint AtspiBus::Impl::desktopApplicationCount(AtspiAccessible* desktop, GError** error) {
  forgetDepartedApplications();
  return atspi_accessible_get_child_count(desktop, error);
}

void AtspiBus::Impl::forgetDepartedApplications() {
  // The library lets go of an application's connection and objects once its bus name left the
  // bus: it is gone, and a later bus that gives its name to another one is met afresh
  // (`desktopApplication`, `onEvent`).
  std::erase_if(applications, [](const auto& noted) {
    AtspiApplication* application = noted.second;
    if (application->bus || application->hash) return false;
    g_object_unref(application);
    return true;
  });
}

void AtspiBus::Impl::noteApplication(AtspiApplication* application) {
  if (!application || !application->bus_name || applications.contains(application->bus_name)) return;
  applications.emplace(application->bus_name, ATSPI_APPLICATION(g_object_ref(application)));
}

void AtspiBus::Impl::reviveApplication(AtspiApplication* application) {
  noteApplication(application);
  if (!application || !connection || !dbus_connection_get_is_connected(connection)) return;
  if (application->bus && dbus_connection_get_is_connected(application->bus)) return;
  if (application->bus) dbus_connection_unref(application->bus);
  application->bus = dbus_connection_ref(connection);
  if (!application->hash) application->hash = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_object_unref);
  gettimeofday(&application->time_added, nullptr);
}

std::shared_ptr<AtspiBus> AtspiBus::connect(std::chrono::milliseconds timeout) {
  auto& p = process();
  std::unique_lock lock(p.mutex);
  if (p.tried) {
    auto bus = p.bus;
    // Not under the lock: the event thread's work may ask for the bus.
    lock.unlock();
    if (bus && bus->impl_->renewalDue()) bus->impl_->renew(timeout);
    return bus;
  }
  // Without a session bus the library would start one of its own through the display.
  if (!environmentVariable("DBUS_SESSION_BUS_ADDRESS") && !environmentVariable("AT_SPI_BUS_ADDRESS")) return nullptr;
  p.tried = true;
  if (!accessibilityBusAnswers(timeout)) return nullptr;

  // Never destroyed: the bus library keeps process-wide state that cannot be started twice (a
  // session's end is taken up by the same event thread connecting the library anew, Impl::renew).
  auto impl = std::shared_ptr<Impl>(new Impl());
  impl->identity = Impl::SessionAddresses::now();
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  struct Start {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
  };
  auto start = std::make_shared<Start>();
  impl->eventThread = platform::startThread(platform::ThreadRole::window, [impl, start] {
    g_main_context_push_thread_default(impl->context);
    bool ok = atspi_init() <= 1;
    if (ok) {
      atspi_set_main_context(impl->context);
      AtspiAccessible* desktop = atspi_get_desktop(0);
      GErrorOwner error;
      ok = desktop != nullptr && atspi_accessible_get_child_count(desktop, error.out()) >= 0 && !error;
      if (desktop) g_object_unref(desktop);
    }
    // Registered for nothing yet (see Impl::listener): a process that only publishes its own
    // windows' elements, as the launcher does, never listens.
    if (ok) impl->listener = atspi_event_listener_new(eventCallback, impl.get(), nullptr);
    if (ok) impl->adoptConnection();
    {
      std::lock_guard lock(start->mutex);
      start->done = true;
      start->ok = ok;
    }
    start->cv.notify_all();
    if (ok) g_main_loop_run(impl->loop);  // sleeps in poll until the bus or a caller wakes it
  });
  impl->eventThreadId = impl->eventThread.get_id();
  std::unique_lock wait(start->mutex);
  const bool answered = start->cv.wait_for(wait, timeout, [&] { return start->done; });
  if (!answered || !start->ok) {
    // Either way the thread stays with the process: a late answer is not taken.
    impl->eventThread.detach();
    return nullptr;
  }
  // The bus, like its library's state, lives as long as the process: its thread serves until then.
  impl->eventThread.detach();
  p.bus = std::make_shared<AtspiBus>(impl);
  return p.bus;
}

std::shared_ptr<Node> AtspiBus::focusedNode(std::chrono::milliseconds budget) {
  // The object the bus last told focused, while it still says so; otherwise (it went away, or the
  // focus left for something whose event has not come yet) a search of the showing windows.
  // A field behind the active window may keep saying it is focused (Qt's do), so the last told
  // one counts only while it is of the active window's process, or that process is not on the
  // bus to say otherwise.
  const auto deadline = std::chrono::steady_clock::now() + budget;
  std::optional<std::uint32_t> activeProcess;
  if (auto display = input::activeX11Display()) {
    if (const auto window = display->activeWindow(); window != 0) activeProcess = display->processId(window);
  }
  struct Answer {
    std::shared_ptr<Node> node;
    bool wokeActive = false;
  };
  auto impl = impl_;
  const auto ask = [&](std::chrono::milliseconds within) -> std::optional<Answer> {
    auto answer = std::make_shared<Answer>();
    const bool finished = impl_->run(
        [impl, answer, activeProcess] {
          std::shared_ptr<Node> last;
          {
            std::lock_guard lock(impl->mutex);
            last = impl->focused;
          }
          bool still = false;
          bool ofActiveProcess = !activeProcess;
          if (last) {
            AtspiAccessible* accessible = accessibleOf(last);
            AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
            still = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) &&
                    !atspi_state_set_contains(states, ATSPI_STATE_DEFUNCT);
            if (states) g_object_unref(states);
            GErrorOwner pidError;
            if (activeProcess && atspi_accessible_get_process_id(accessible, pidError.out()) == *activeProcess &&
                !pidError)
              ofActiveProcess = true;
            if (still && ofActiveProcess) {
              answer->node = last;
              return;
            }
          }
          bool activeOnBus = false;
          answer->node = impl->searchFocus(activeProcess, activeOnBus, answer->wokeActive);
          if (still && !activeOnBus) answer->node = last;
          if (answer->node) {
            std::lock_guard lock(impl->mutex);
            impl->focused = answer->node;
          }
        },
        within);
    if (!finished) return std::nullopt;
    return *answer;
  };
  std::uint64_t toldBefore = 0;
  {
    std::lock_guard lock(impl_->mutex);
    toldBefore = impl_->focusChanges;
  }
  const auto first = ask(budget);
  if (!first) return nullptr;
  if (first->node || !first->wokeActive) return first->node;
  // The active application was just asked as a screen reader asks; one that builds its objects
  // for it (a browser's page) tells its focused one on the bus moments later. That focus event,
  // or the end of the budget, ends the wait; then the tree is searched once more.
  {
    std::unique_lock lock(impl_->mutex);
    impl_->focusChanged.wait_until(lock, deadline, [&] { return impl_->focusChanges != toldBefore; });
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds(0)) return nullptr;
  const auto second = ask(left);
  return second ? second->node : nullptr;
}

std::shared_ptr<Node> AtspiBus::windowNode(WindowHandle window, std::chrono::milliseconds budget) {
  auto display = input::activeX11Display();
  if (!display || window == 0) return nullptr;
  const auto pid = display->processId(window);
  if (!pid) return nullptr;
  const auto title = display->title(window).value_or(std::string());
  auto answer = std::make_shared<std::shared_ptr<Node>>();
  auto impl = impl_;
  const std::uint32_t processId = *pid;
  const bool finished = impl_->run(
      [impl, answer, processId, title] {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return;
        GErrorOwner error;
        const gint applications = impl->desktopApplicationCount(desktop, error.out());
        for (gint i = 0; i < applications && !*answer; ++i) {
          GErrorOwner ignored;
          AtspiAccessible* application = impl->desktopApplication(desktop, i, ignored.out());
          if (!application) continue;
          GErrorOwner pidError;
          if (atspi_accessible_get_process_id(application, pidError.out()) == processId && !pidError) {
            // The frame with the window's title, else the application's first frame.
            GErrorOwner countError;
            const gint frames = atspi_accessible_get_child_count(application, countError.out());
            for (gint f = 0; f < frames; ++f) {
              GErrorOwner frameError;
              AtspiAccessible* frame = atspi_accessible_get_child_at_index(application, f, frameError.out());
              if (!frame) continue;
              GErrorOwner nameError;
              const std::string name = takeString(atspi_accessible_get_name(frame, nameError.out()));
              if (!*answer || name == title) *answer = impl->nodeFor(frame);
              g_object_unref(frame);
              if (name == title) break;
            }
          }
          g_object_unref(application);
        }
        g_object_unref(desktop);
      },
      budget);
  return finished ? *answer : nullptr;
}

AtspiBus::Reach AtspiBus::applicationReach(std::uint32_t processId, std::chrono::milliseconds budget) {
  auto answer = std::make_shared<Reach>(Reach::unknown);
  auto impl = impl_;
  const bool finished = impl_->run(
      [impl, answer, processId] {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop) return;
        *answer = Reach::notOnBus;
        GErrorOwner error;
        const gint applications = impl->desktopApplicationCount(desktop, error.out());
        for (gint i = 0; i < applications && *answer != Reach::published; ++i) {
          GErrorOwner ignored;
          AtspiAccessible* application = impl->desktopApplication(desktop, i, ignored.out());
          if (!application) continue;
          GErrorOwner pidError;
          if (atspi_accessible_get_process_id(application, pidError.out()) == processId && !pidError)
            *answer = readAsAssistiveTechnology(application) ? Reach::framesOnly : Reach::published;
          g_object_unref(application);
        }
        g_object_unref(desktop);
      },
      budget);
  return finished ? *answer : Reach::unknown;
}

std::optional<std::size_t> AtspiBus::notedApplications(std::chrono::milliseconds budget) {
  auto answer = std::make_shared<std::size_t>(0);
  auto impl = impl_;
  const bool finished = impl_->run(
      [impl, answer] {
        *answer = impl->applications.size();
      },
      budget);
  return finished ? std::optional<std::size_t>(*answer) : std::nullopt;
}

std::uint64_t AtspiBus::focusChanges() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->focusChanges;
}

std::shared_ptr<void> AtspiBus::shareFocusListening(std::chrono::milliseconds budget) {
  return impl_->share(std::nullopt, budget);
}

bool AtspiBus::listensForFocus() const { return impl_->focusListening.load(); }
bool AtspiBus::listensForChanges() const { return impl_->changesListening.load(); }
std::uint64_t AtspiBus::changeEventsHeard() const { return impl_->changeEventsHeard.load(); }
std::uint64_t AtspiBus::changeEventReads() const { return impl_->changeEventReads.load(); }

AccessibilityBackend chooseAccessibilityBackend(std::chrono::milliseconds timeout) {
  auto& p = process();
  {
    std::lock_guard lock(p.mutex);
    if (p.chose) return p.chosen;
  }
  const auto bus = AtspiBus::connect(timeout);
  // Taken before the lock: registering waits for the event thread, whose work may ask for the bus.
  auto focusShare = bus ? bus->shareFocusListening(timeout) : nullptr;
  std::lock_guard lock(p.mutex);
  if (!p.chose) {
    p.chose = true;
    p.chosen = bus ? AccessibilityBackend::atspi : AccessibilityBackend::scripted;
    p.chosenFocusShare = std::move(focusShare);
  }
  return p.chosen;
}

AccessibilityBackend currentAccessibilityBackend() {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  return p.chose ? p.chosen : AccessibilityBackend::scripted;
}

std::shared_ptr<AtspiBus> activeAtspiBus() {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  if (p.scopedSet) return p.scoped;
  return p.chose && p.chosen == AccessibilityBackend::atspi ? p.bus : nullptr;
}

ScopedAtspiBus::ScopedAtspiBus(std::shared_ptr<AtspiBus> bus)
    : focusShare_(bus ? bus->shareFocusListening(std::chrono::milliseconds(5000)) : nullptr) {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  previous_ = p.scopedSet ? p.scoped : nullptr;
  wasSet_ = p.scopedSet;
  p.scoped = std::move(bus);
  p.scopedSet = true;
}

ScopedAtspiBus::~ScopedAtspiBus() {
  auto& p = process();
  std::lock_guard lock(p.mutex);
  p.scoped = previous_;
  p.scopedSet = wasSet_;
}


}  // namespace murmurquill::platform::uia
