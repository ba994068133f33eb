#pragma once
// Inside platform/uia only: what the accessibility bus's files share, the bus's own state (its
// event thread, the mirrored objects, what it listens for) and the source behind each mirrored
// node. The bus library's objects belong to the event thread unless it says otherwise.

#include <atspi/atspi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/core/OnDemandSerialQueue.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/AutomationNodes.h"

namespace murmurquill::platform::uia {

// Searches of the tree stop after this many objects: a browser page can hold tens of thousands,
// and nothing the reads look for lies that deep.
constexpr std::size_t searchLimit = 2000;

struct GErrorOwner {
  GError* error = nullptr;
  ~GErrorOwner() {
    if (error) g_error_free(error);
  }
  GError** out() { return &error; }
  explicit operator bool() const { return error != nullptr; }
};

std::string takeString(gchar* text);
std::int32_t pathHash(const std::string& text);
std::string keyOf(AtspiAccessible* accessible);

// Work handed to the event thread, with its answer once done.
struct Job {
  std::function<void()> work;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

struct AtspiBus::Impl : std::enable_shared_from_this<AtspiBus::Impl> {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread eventThread;
  std::thread::id eventThreadId;

  // The bus the library is connected to, and whether it is still there. The library keeps one
  // connection for the process and never makes it again by itself, so when the desktop session
  // behind it ends (its buses end; a new session's start under other addresses) every read would
  // go to the dead one. The next call into the bus after the connection was lost, or once the
  // session's bus addresses changed, connects the library anew (`renew`), on the event thread.
  DBusConnection* connection = nullptr;  // event thread: the library's connection to the bus
  bool libraryUp = true;                 // event thread: the library's last start found its bus
  std::atomic<bool> lost{false};         // the connection told it was closed
  std::mutex renewMutex;                 // held by the one caller renewing
  // The session's bus addresses (empty: not set).
  struct SessionAddresses {
    std::string accessibility;  // AT_SPI_BUS_ADDRESS
    std::string session;        // DBUS_SESSION_BUS_ADDRESS
    static SessionAddresses now();  // as the environment tells them now
    // Whether the environment still tells these, compared in place: checked on every call into
    // the bus, so it copies and allocates nothing.
    bool current() const;
  };
  std::mutex identityMutex;
  SessionAddresses identity;  // with `identityMutex`: the addresses `connection` was made from
  bool renewalDue();
  // Off the event thread: connects the library anew when due and the session's bus answers within
  // `budget`; otherwise it stays as it is, and the next call tries again.
  void renew(std::chrono::milliseconds budget);
  // On the event thread: the library let go of its connection and made a new one (true), or
  // could not (the renewal stays due). What is listened for is registered again on the new one.
  bool reconnect();
  // On the event thread: notes the library's connection now and watches it for its end.
  void adoptConnection();
  // On the event thread: application `index` of the desktop (its root object, a new reference, or
  // null), with what the library kept of an earlier connection for that bus name made good (see
  // `reviveApplication`).
  AtspiAccessible* desktopApplication(AtspiAccessible* desktop, gint index, GError** error);
  // On the event thread: the library keeps its applications by bus name beyond its connection's
  // end, with no connection of their own; a new bus gives those names to other applications,
  // which would read as gone (and the library, reading their events, would file their objects
  // nowhere). Such an application object is given the current connection. Every application
  // object met is noted (`applications`) while it is on the desktop, so a renewal makes the ones
  // there good before the new bus tells anything of them; one that left is forgotten at the next
  // enumeration of the desktop (`desktopApplicationCount`), so what is kept does not grow with
  // every program the process ever met.
  void reviveApplication(AtspiApplication* application);
  void noteApplication(AtspiApplication* application);
  void forgetDepartedApplications();
  // On the event thread: the desktop's number of applications, as the start of an enumeration of
  // them, with the applications that left forgotten first.
  gint desktopApplicationCount(AtspiAccessible* desktop, GError** error);
  std::map<std::string, AtspiApplication*> applications;  // event thread: by bus name, each referenced

  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Node>> nodes;
  std::shared_ptr<Node> focused;
  std::uint64_t focusChanges = 0;
  std::condition_variable focusChanged;  // with `mutex`: `focusChanges` went up

  // What the process listens for on the bus, and only while somebody needs it: every listened
  // event wakes this process for every application's every change of its kind (a key typed
  // anywhere), so the focus is listened for while the bus is the accessibility backend of a
  // reader of other applications' focus, and text, selection and caret changes while some
  // object's are watched, and then only those objects' changes are read.
  AtspiEventListener* listener = nullptr;  // made on the event thread at connect, registered for nothing
  bool focusListened = false;              // event thread
  bool changesListened = false;            // event thread
  std::mutex listenMutex;
  std::size_t focusShares = 0;
  std::map<std::string, std::size_t> watched;  // object key, holders of its changes
  std::atomic<bool> focusListening{false};
  std::atomic<bool> changesListening{false};
  std::atomic<std::uint64_t> changeEventsHeard{0};
  std::atomic<std::uint64_t> changeEventReads{0};

  // Focus and change notifications reach their handlers outside the event thread, so a handler
  // may call back into the bus. They come only while the user works in another application (a
  // dictation, a watched field), so the thread runs only while some wait. A thread that cannot
  // start leaves them queued for the next notification's try: delivering on the caller would run
  // handlers on the event thread, which they may wait for.
  static void tellNotifierRefused() {
    std::fputs(
        "MurmurQuill: the accessibility bus's notifier thread could not start; notifications wait for the next one\n",
        stderr);
  }
  platform::OnDemandSerialQueue notifications{platform::OnDemandSerialQueue::defaultIdleEnd,
                                              {.startRefused = tellNotifierRefused, .role = platform::ThreadRole::window}};

  // Runs `work` on the event thread; false when it did not finish within `budget` (it still
  // runs later, on its own copy of what it needs). An answered job's whole time counts as the
  // caller's wait for the bus (AnsweredWaitAccount): the thread exists to talk to it, and what it
  // does besides is a few copies. A renewal that is due (see `renew`) comes first.
  bool run(std::function<void()> work, std::chrono::milliseconds budget) {
    if (std::this_thread::get_id() != eventThreadId && renewalDue()) renew(budget);
    return runOnEventThread(std::move(work), budget);
  }

  bool runOnEventThread(std::function<void()> work, std::chrono::milliseconds budget) {
    AnsweredWaitAccount* account = currentAnsweredWaitAccount();
    if (account) account->begin();
    const auto answered = [account](bool ok) {
      if (account) account->end(ok);
      return ok;
    };
    if (std::this_thread::get_id() == eventThreadId) {
      work();
      return answered(true);
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    auto* held = new std::shared_ptr<Job>(job);
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto& job = *static_cast<std::shared_ptr<Job>*>(data);
          job->work();
          {
            std::lock_guard lock(job->mutex);
            job->done = true;
          }
          job->cv.notify_all();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
    std::unique_lock lock(job->mutex);
    return answered(job->cv.wait_for(lock, budget, [&] { return job->done; }));
  }

  void post(std::function<void()> work) {
    auto* held = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // On the event thread.
  void notify(std::function<void()> call) { notifications.post(std::move(call)); }

  // On the event thread: the node mirroring `accessible`, the same one while anybody holds it.
  std::shared_ptr<Node> nodeFor(AtspiAccessible* accessible);
  // On the event thread: the mirrored node of `accessible` when one is held, else null.
  std::shared_ptr<Node> existingNode(AtspiAccessible* accessible) {
    std::lock_guard lock(mutex);
    auto it = nodes.find(keyOf(accessible));
    return it == nodes.end() ? nullptr : it->second.lock();
  }
  void onEvent(AtspiEvent* event);
  // On the event thread: the focused object of the application owning the active window
  // (`activeProcess`, when the display names one), or of any application when that one is not on
  // the bus (`activeOnBus` false). When the active application is on the bus and says nothing is
  // focused, it is asked for what an assistive technology reads first: a browser publishes its
  // pages' objects only once a client reads such things of its windows (`wokeActive`: its windows
  // held nothing but their frames, so their objects are still to come).
  std::shared_ptr<Node> searchFocus(std::optional<std::uint32_t> activeProcess, bool& activeOnBus, bool& wokeActive);

  // On the event thread: registers or removes the listener's event types to match the shares.
  void syncListeners();
  // On the event thread: removes every registration of the listener (the next sync makes them again).
  void dropListeners();
  // A share of the focus (no key) or of one object's changes; the listener is registered, within
  // `budget`, before the answer comes back, so nothing after it is missed on our side.
  std::shared_ptr<void> share(std::optional<std::string> key, std::chrono::milliseconds budget);
};

class AtspiObjectSource final : public LiveAccessible {
 public:
  AtspiObjectSource(AtspiAccessible* accessible, std::weak_ptr<AtspiBus::Impl> bus)
      : accessible_(ATSPI_ACCESSIBLE(g_object_ref(accessible))), bus_(std::move(bus)), key_(keyOf(accessible)) {}
  ~AtspiObjectSource() override {
    // The bus library's objects belong to the event thread.
    if (auto bus = bus_.lock()) {
      auto* accessible = accessible_;
      bus->post([accessible] { g_object_unref(accessible); });
    }
  }

  AtspiAccessible* accessible() const { return accessible_; }

  std::shared_ptr<void> watchChanges(std::chrono::milliseconds budget) override {
    auto bus = bus_.lock();
    return bus ? bus->share(key_, budget) : nullptr;
  }

  hresult refresh(const std::shared_ptr<Node>& node, std::string_view what, LiveReach reach,
                  std::chrono::milliseconds budget, LiveRefresh& out) override {
    auto bus = bus_.lock();
    if (!bus) return elementNotAvailable;
    auto answer = std::make_shared<std::pair<hresult, LiveRefresh>>(hr::ok, LiveRefresh{});
    const unsigned parts = partsFor(what);
    const bool finished = bus->run(
        [bus, node, parts, reach, answer] { answer->first = readTree(*bus, node, parts, reach, answer->second); },
        budget);
    if (!finished) return uiaTimeout;
    out = std::move(answer->second);
    return answer->first;
  }

  hresult refreshCache(const std::shared_ptr<Node>& node, const std::vector<std::int32_t>& properties, LiveReach reach,
                       std::chrono::milliseconds budget, LiveRefresh& out) override {
    auto bus = bus_.lock();
    if (!bus) return elementNotAvailable;
    auto answer = std::make_shared<std::pair<hresult, LiveRefresh>>(hr::ok, LiveRefresh{});
    const unsigned parts = partsForCache(properties);
    const bool finished = bus->run(
        [bus, node, parts, reach, answer] { answer->first = readCacheOf(*bus, node, parts, reach, answer->second); },
        budget);
    if (!finished) return uiaTimeout;
    out = std::move(answer->second);
    return answer->first;
  }

  // What a read asks of the application beyond the object's role and process.
  static constexpr unsigned partText = 1;          // text, selections and caret
  static constexpr unsigned partBounds = 2;        // the extents on the screen
  static constexpr unsigned partWindow = 4;        // the X window it lives in
  static constexpr unsigned partDescriptions = 8;  // description, toolkit and accessible id
  static constexpr unsigned partValue = 16;        // a field's text, a document's address
  static constexpr unsigned partStates = 32;       // the states and the name
  static constexpr unsigned allParts = 63;
  static unsigned partsFor(std::string_view what) {
    if (what == "getText" || what == "selection" || what == "documentRange" || what == "value" || what == "move" ||
        what == "expand" || what == "compare")
      return partStates | partText;
    if (what == "legacyValue" || what == "valueProperty") return partStates | partValue;
    if (what == "bounds") return partStates | partBounds;
    if (what == "nativeWindow") return partStates | partWindow;
    if (what == "helpText" || what == "frameworkId" || what == "automationId") return partStates | partDescriptions;
    if (what == "cache" || what == "property") return allParts;
    return partStates;
  }
  // A cache of the window and the control type (a walk up to the window) needs the role, and the
  // window of a top-level object; every other property is read as a read of it would.
  static unsigned partsForCache(const std::vector<std::int32_t>& properties) {
    unsigned parts = 0;
    for (const std::int32_t id : properties) {
      if (id == propertyId::nativeWindowHandle) {
        parts |= partWindow;
      } else if (id != propertyId::controlType && id != propertyId::runtimeId && id != propertyId::processId) {
        return allParts;
      }
    }
    return parts;
  }

  // On the event thread: the properties of one object, `parts` of them asked again and the rest
  // as they were last read (the object's own copy, kept on the event thread).
  static hresult readElement(AtspiAccessible* accessible, unsigned parts, ScriptedElement& e);
  // The same for a mirrored node, starting from and updating its last answers.
  static hresult readNode(const std::shared_ptr<Node>& node, unsigned parts, ScriptedElement& e);

 private:
  static hresult readTree(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node, unsigned parts, LiveReach reach,
                          LiveRefresh& out);
  static hresult readCacheOf(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node, unsigned parts, LiveReach reach,
                             LiveRefresh& out);
  static hresult readChildren(AtspiBus::Impl& bus, const std::shared_ptr<Node>& node,
                              std::vector<std::shared_ptr<Node>>& children);

  AtspiAccessible* accessible_;
  std::weak_ptr<AtspiBus::Impl> bus_;
  std::string key_;
  ScriptedElement last_;  // event thread only
  bool read_ = false;
};

AtspiAccessible* accessibleOf(const std::shared_ptr<Node>& node);

// On the event thread: reads `application` as a screen reader reads an application it meets (the
// attributes, its windows' relations). True when its windows held nothing but their frames.
bool readAsAssistiveTechnology(AtspiAccessible* application);

}  // namespace murmurquill::platform::uia
