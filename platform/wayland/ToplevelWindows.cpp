/*
 * Offers the desktop's Wayland toplevels as a window source and works out which process shows a
 * given one. WaylandDesktop supplies a window's title, application id and state; the process is
 * found by comparing the title and state with the frames that applications expose on the
 * accessibility bus. accessibleFrames collects those frames over blocking D-Bus calls,
 * processShowingToplevel picks the one process that fits or none, and processId remembers the
 * result per window. Window handles are toplevel ids shifted by a fixed base.
 */
#include "platform/wayland/ToplevelWindows.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include "platform/core/Clock.h"
#include "platform/core/Environment.h"
#include "platform/core/Thread.h"

namespace murmurquill::platform::wayland {
namespace {

using input::WindowHandle;

constexpr std::uint32_t atspiStateActive = 1;  // the index of the "active" state in the state set
constexpr int framesPerApplication = 64;       // a frame list longer than this is not a desktop's

// Closes the connection on whichever return path is taken; copying is barred, or two owners would
// release the same one.
struct FrameBus {
  sd_bus* bus = nullptr;
  FrameBus() = default;
  FrameBus(const FrameBus&) = delete;
  FrameBus& operator=(const FrameBus&) = delete;
  ~FrameBus() {
    if (bus) sd_bus_flush_close_unref(bus);
  }
};

struct FrameReply {
  sd_bus_message* message = nullptr;
  sd_bus_error error{};
  FrameReply() = default;
  FrameReply(const FrameReply&) = delete;
  FrameReply& operator=(const FrameReply&) = delete;
  ~FrameReply() {
    sd_bus_message_unref(message);
    sd_bus_error_free(&error);
  }
};

std::uint64_t microseconds(std::chrono::milliseconds timeout) {
  // At least 1 ms, because sd-bus takes a timeout of zero as a wish for its own default. So -5 ms
  // gives 1000 us, and 1500 ms gives 1500000 us.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 1)) * 1000u;
}

// Where the accessibility bus is: named to us, or told by the session bus's launcher of it.
std::optional<std::string> accessibilityBusAddress(std::chrono::milliseconds timeout) {
  if (auto named = environmentVariable("AT_SPI_BUS_ADDRESS"); named && !named->empty()) return named;
  FrameBus session;
  if (sd_bus_open_user(&session.bus) < 0) return std::nullopt;
  sd_bus_set_method_call_timeout(session.bus, microseconds(timeout));
  FrameReply reply;
  if (sd_bus_call_method(session.bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", &reply.error,
                         &reply.message, "") < 0) {
    return std::nullopt;
  }
  const char* address = nullptr;
  if (sd_bus_message_read(reply.message, "s", &address) < 0 || !address || !*address) return std::nullopt;
  return std::string(address);
}

// The (bus name, path) pairs an accessible's GetChildren answers; nothing when it does not.
std::optional<std::vector<std::pair<std::string, std::string>>> childrenOf(sd_bus* bus, const char* name,
                                                                           const char* path) {
  FrameReply reply;
  if (sd_bus_call_method(bus, name, path, "org.a11y.atspi.Accessible", "GetChildren", &reply.error, &reply.message,
                         "") < 0) {
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> children;
  if (sd_bus_message_enter_container(reply.message, 'a', "(so)") < 0) return std::nullopt;
  const char* childName = nullptr;
  const char* childPath = nullptr;
  while (sd_bus_message_read(reply.message, "(so)", &childName, &childPath) > 0) {
    children.emplace_back(childName ? childName : "", childPath ? childPath : "");
  }
  return children;
}

std::optional<bool> isActive(sd_bus* bus, const std::string& name, const std::string& path) {
  FrameReply reply;
  if (sd_bus_call_method(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "GetState", &reply.error,
                         &reply.message, "") < 0) {
    return std::nullopt;
  }
  const void* words = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read_array(reply.message, 'u', &words, &size) < 0) return std::nullopt;
  // The states come as 32-bit words, bit n standing for state n; active is bit 1 of the first
  // word, so the mask is 2. A first word of 6 is active, 5 is not. An empty array means no state
  // is set, which is an answer, unlike a failed call.
  if (size < sizeof(std::uint32_t)) return false;
  const auto first = *static_cast<const std::uint32_t*>(words);
  return (first & (1u << atspiStateActive)) != 0;
}

std::optional<std::string> nameOf(sd_bus* bus, const std::string& name, const std::string& path) {
  FrameReply reply;
  char* text = nullptr;
  if (sd_bus_get_property_string(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Accessible", "Name", &reply.error,
                                 &text) < 0) {
    return std::nullopt;
  }
  std::string value = text ? text : "";
  // sd-bus hands over an allocated string, which is ours to free once copied.
  std::free(text);
  return value;
}

// The unique process among `pids`; none for none or several.
std::optional<std::uint32_t> unique(const std::set<std::uint32_t>& pids) {
  // Being a set, two frames of process 7 count once and give 7; processes 7 and 9 give none, as
  // either would be a guess.
  if (pids.size() != 1) return std::nullopt;
  return *pids.begin();
}

class ToplevelWindowSource final : public input::DesktopWindowSource {
 public:
  ToplevelWindowSource(std::shared_ptr<WaylandDesktop> desktop, FrameLister frames)
      : desktop_(std::move(desktop)), frames_(std::move(frames)) {}
  // The desktop is shared and may outlive this source, so its listener is taken away here.
  ~ToplevelWindowSource() override { desktop_->setToplevelListener({}); }

  WindowHandle activeWindow() override {
    const auto active = desktop_->activeToplevel();
    return active ? handleOf(active->id) : 0;
  }
  bool exists(WindowHandle window) override { return toplevelOf(window).has_value(); }

  std::optional<std::uint32_t> processId(WindowHandle window) override {
    const auto toplevel = toplevelOf(window);
    if (!toplevel) return std::nullopt;
    const auto now = platform::steadyNow();
    {
      std::lock_guard lock(mutex_);
      if (auto known = known_.find(toplevel->id); known != known_.end()) {
        const auto& k = known->second;
        // A process once found is kept while the window is listed, even when the title changes. A
        // failed lookup is repeated when the title changes or a second has passed: asked at 0 ms
        // and again at 400 ms with the same title, the second call returns none without listing
        // frames.
        if (k.processId) return k.processId;
        if (k.title == toplevel->title && now - k.asked < std::chrono::seconds(1)) return std::nullopt;
      }
    }
    // Run without the lock, since the default lister makes blocking D-Bus calls. Two callers may
    // thus look the same window up at once; the later entry stands.
    const auto frames = frames_();
    const auto found = frames ? processShowingToplevel(*frames, *toplevel) : std::nullopt;
    std::lock_guard lock(mutex_);
    // Only windows still listed are remembered, so the cache ends with the windows.
    std::erase_if(known_, [&](const auto& entry) { return !desktop_->toplevel(entry.first).has_value(); });
    // Failures are stored too, with no process, which is what holds back the next lookup for a
    // second.
    known_[toplevel->id] = Known{found, toplevel->title, now};
    return found;
  }

  std::string className(WindowHandle window) override {
    const auto toplevel = toplevelOf(window);
    return toplevel ? toplevel->appId : std::string();
  }
  std::optional<std::string> title(WindowHandle window) override {
    const auto toplevel = toplevelOf(window);
    if (!toplevel) return std::nullopt;
    return toplevel->title;
  }
  bool isHidden(WindowHandle window) override {
    const auto toplevel = toplevelOf(window);
    return toplevel && toplevel->minimized;
  }
  void activate(WindowHandle window) override {
    // A handle from elsewhere is ignored; taking the base off it would give an unrelated id.
    if (input::isDesktopSourceWindow(window)) desktop_->activateToplevel(window - input::desktopSourceWindowBase);
  }
  void setActiveChangeListener(std::function<void()> listener) override {
    desktop_->setToplevelListener(std::move(listener));
  }

 private:
  struct Known {
    std::optional<std::uint32_t> processId;
    std::string title;  // the title it was looked up for
    std::chrono::steady_clock::time_point asked;
  };

  static WindowHandle handleOf(std::uint64_t id) { return input::desktopSourceWindowBase + id; }
  std::optional<ToplevelWindow> toplevelOf(WindowHandle window) const {
    if (!input::isDesktopSourceWindow(window)) return std::nullopt;
    return desktop_->toplevel(window - input::desktopSourceWindowBase);
  }

  std::shared_ptr<WaylandDesktop> desktop_;
  FrameLister frames_;
  std::mutex mutex_;
  std::map<std::uint64_t, Known> known_;
};

}  // namespace

std::optional<std::vector<AccessibleFrame>> accessibleFrames(std::uint32_t skipProcess,
                                                             std::chrono::milliseconds timeout) {
  const auto deadline = platform::steadyNow() + timeout;
  const auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - platform::steadyNow());
  };
  const auto address = accessibilityBusAddress(timeout);
  if (!address) return std::nullopt;
  FrameBus a11y;
  // The address is that of a message bus, so the connection must be marked as a bus client before
  // it starts; otherwise sd-bus would not send the Hello that gets it a name.
  if (sd_bus_new(&a11y.bus) < 0 || sd_bus_set_address(a11y.bus, address->c_str()) < 0 ||
      sd_bus_set_bus_client(a11y.bus, 1) < 0 || sd_bus_start(a11y.bus) < 0) {
    return std::nullopt;
  }
  sd_bus_set_method_call_timeout(a11y.bus, microseconds(left()));
  const auto applications =
      childrenOf(a11y.bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root");
  if (!applications) return std::nullopt;
  std::vector<AccessibleFrame> frames;
  for (const auto& [name, path] : *applications) {
    // Out of time with an application still to ask, the frames gathered so far are given up: a
    // missing one could make an ambiguous title look unique.
    if (left().count() <= 0) return std::nullopt;
    // The process the bus knows the application's connection by.
    sd_bus_creds* creds = nullptr;
    if (sd_bus_get_name_creds(a11y.bus, name.c_str(), SD_BUS_CREDS_PID, &creds) < 0) continue;
    pid_t pid = 0;
    const bool known = sd_bus_creds_get_pid(creds, &pid) >= 0 && pid > 0;
    sd_bus_creds_unref(creds);
    if (!known || static_cast<std::uint32_t>(pid) == skipProcess) continue;
    // Set again for each application, so that a single call cannot wait beyond what was left at
    // this point.
    sd_bus_set_method_call_timeout(a11y.bus, microseconds(left()));
    const auto children = childrenOf(a11y.bus, name.c_str(), path.c_str());
    if (!children) continue;  // an application that does not answer shows no frame we could match
    int count = 0;
    for (const auto& [frameName, framePath] : *children) {
      // The 64th frame is still read, the 65th ends the loop.
      if (++count > framesPerApplication || left().count() <= 0) break;
      AccessibleFrame frame;
      frame.processId = static_cast<std::uint32_t>(pid);
      // An unreadable name becomes empty, which processShowingToplevel does not match with a
      // title, and an unreadable state counts as not active.
      frame.name = nameOf(a11y.bus, frameName, framePath).value_or("");
      frame.active = isActive(a11y.bus, frameName, framePath).value_or(false);
      frames.push_back(std::move(frame));
    }
  }
  return frames;
}

std::optional<std::uint32_t> processShowingToplevel(const std::vector<AccessibleFrame>& frames,
                                                    const ToplevelWindow& window) {
  std::set<std::uint32_t> activeNamed;
  std::set<std::uint32_t> named;
  std::set<std::uint32_t> active;
  for (const auto& frame : frames) {
    // Two empty titles are no match, as they say nothing about which frame it is.
    const bool sameTitle = !window.title.empty() && frame.name == window.title;
    if (sameTitle && frame.active) activeNamed.insert(frame.processId);
    if (sameTitle) named.insert(frame.processId);
    if (frame.active) active.insert(frame.processId);
  }
  // The strongest evidence that exists decides, even when it is ambiguous. With frames titled
  // Notes from process 10 (active) and 11 (not active), a window Notes belongs to 10. If neither
  // is active, named holds both and the answer is none; the active set is not consulted, as it
  // could point only to a frame with another title.
  if (!activeNamed.empty()) return unique(activeNamed);
  if (!named.empty()) return unique(named);
  // A window whose title its frame does not carry: while it is the active one, the one
  // application with an active frame shows it.
  if (window.activated) return unique(active);
  return std::nullopt;
}

std::shared_ptr<input::DesktopWindowSource> makeToplevelWindowSource(std::shared_ptr<WaylandDesktop> desktop,
                                                                     FrameLister frames) {
  if (!desktop) return nullptr;
  if (!frames) {
    // With no lister given, frames come from the accessibility bus under a 1500 ms deadline,
    // leaving out our own process.
    const std::uint32_t self = currentProcessId();
    frames = [self] { return accessibleFrames(self, std::chrono::milliseconds(1500)); };
  }
  return std::make_shared<ToplevelWindowSource>(std::move(desktop), std::move(frames));
}

}  // namespace murmurquill::platform::wayland
