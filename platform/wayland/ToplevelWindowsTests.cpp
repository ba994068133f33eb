// The compositor's toplevel windows as the input layer's windows: which process shows a window,
// told from the accessibility bus's frames; and, on a real Wayland session, a native Wayland
// GTK window in front as the foreground window with its title, application id and process,
// its changes heard by the foreground hooks, another native window (one that publishes nothing
// on the bus) known as a window whose process is not told, and an XWayland window in front named
// by its X id.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/input/DesktopWindowSource.h"
#include "platform/input/Input.h"
#include "platform/input/X11Windows.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "platform/wayland/CompositorFocus.h"
#include "platform/wayland/ToplevelWindows.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill::platform::wayland {
namespace {

using platform::testing::DesktopFieldsApplication;
using platform::testing::ScopedDesktopSession;
using input::WindowHandle;

TEST(ProcessShowingToplevel, TheUniqueFrameWithTheTitleAndActiveWinsAndAnAmbiguityGivesNone) {
  struct Case {
    const char* name;
    std::vector<AccessibleFrame> frames;
    ToplevelWindow window;
    std::optional<std::uint32_t> process;
  };
  const ToplevelWindow notes{1, "Notes", "notes", true, false};
  const ToplevelWindow notesBehind{1, "Notes", "notes", false, false};
  const ToplevelWindow untitled{1, "", "term", true, false};
  for (const Case& c : {
           Case{"the active frame with the title",
                {{10, "Notes", true}, {11, "Notes", false}, {12, "Mail", false}},
                notes,
                10u},
           Case{"a title only one application shows, its frame not active yet",
                {{10, "Notes", false}, {12, "Mail", true}},
                notes,
                10u},
           Case{"two applications' active frames with the title",
                {{10, "Notes", true}, {11, "Notes", true}},
                notes,
                std::nullopt},
           Case{"two applications' frames with the title, neither active",
                {{10, "Notes", false}, {11, "Notes", false}},
                notes,
                std::nullopt},
           Case{"no title match: the one application with an active frame shows the active window",
                {{10, "Mail", true}, {10, "Mail 2", false}, {11, "Other", false}},
                notes,
                10u},
           Case{"no title match for a window behind: no guess", {{10, "Mail", true}}, notesBehind, std::nullopt},
           Case{"no title match and two applications active",
                {{10, "Mail", true}, {11, "Other", true}},
                notes,
                std::nullopt},
           Case{"an empty title matches no unnamed frame", {{10, "", false}, {11, "Other", true}}, untitled, 11u},
           Case{"no frames at all", {}, notes, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processShowingToplevel(c.frames, c.window), c.process);
  }
}

constexpr auto foregroundBound = std::chrono::seconds(15);

// The foreground windows the foreground event hooks heard, in order.
class HeardForeground {
 public:
  HeardForeground() {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      auto queue = winmsg::MessageQueue::forCurrentThread();
      hook_ = input::installForegroundEventHook([this](WindowHandle window) {
        {
          std::lock_guard lock(mutex_);
          heard_.push_back(window);
        }
        changed_.notify_all();
      });
      ready.set_value();
      while (!stop_.load()) queue->waitAndDispatch(std::chrono::milliseconds(20));
      hook_->unhook();
      queue->dispatchPending();
    });
    started.wait();
  }
  ~HeardForeground() {
    stop_ = true;
    thread_.join();
  }
  // Whether the hooks heard `window` within `foregroundBound`.
  bool heard(WindowHandle window) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, foregroundBound,
                             [&] { return std::find(heard_.begin(), heard_.end(), window) != heard_.end(); });
  }

 private:
  std::atomic<bool> stop_{false};
  std::unique_ptr<input::Hook> hook_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WindowHandle> heard_;
  std::thread thread_;
};

// The foreground window once `accept` takes it; 0 after `foregroundBound`. The compositor's state: a
// read, as the delivery's checks read it.
WindowHandle foregroundOnce(const std::function<bool(WindowHandle)>& accept) {
  WindowHandle window = 0;
  const bool taken = platform::becomesTrue(
      [&] {
        window = input::foregroundWindow();
        return window != 0 && accept(window);
      },
      foregroundBound, std::chrono::milliseconds(50));
  return taken ? window : 0;
}

std::string titleOf(WindowHandle window) {
  auto display = input::activeX11Display();
  return display ? display->title(window).value_or("") : "";
}

TEST(WaylandForegroundWindow, ANativeWindowInFrontIsTheForegroundWithItsTitleAppIdAndProcess) {
  ScopedDesktopSession session(ScopedDesktopSession::WindowManager::wayland);
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a Wayland session";
  std::string why;
  auto desktop = WaylandDesktop::connect(std::chrono::milliseconds(5000), &why);
  ASSERT_TRUE(desktop) << why;
  ASSERT_TRUE(desktop->offersToplevels());
  auto display = input::X11Display::connect();
  ASSERT_TRUE(display) << "XWayland answers";
  input::ScopedX11Display scopedDisplay(display);
  input::setDesktopWindowSource(makeToplevelWindowSource(desktop));
  HeardForeground hooks;
  // A watch of the compositor's focus beside the input layer's listener: both hear every move.
  std::atomic<int> moves{0};
  auto watch = CompositorFocusWatch::start(desktop, [&moves] { ++moves; }, &why);
  ASSERT_TRUE(watch) << why;

  ::setenv("GDK_BACKEND", "wayland", 1);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ::unsetenv("GDK_BACKEND");
  ASSERT_TRUE(fields.started());
  ASSERT_TRUE(fields.wayland()) << "the GTK window is a native Wayland window";
  const auto editor = foregroundOnce([](WindowHandle w) { return titleOf(w) == "Desktop fields"; });
  ASSERT_NE(editor, 0u) << "the GTK window became the foreground";
  EXPECT_TRUE(input::isDesktopSourceWindow(editor));
  EXPECT_EQ(display->className(editor), "desktop-fields") << "its application id";
  const auto owner = input::windowThreadProcessId(editor);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->processId, static_cast<std::uint32_t>(fields.pid())) << "its process, from the bus";
  EXPECT_TRUE(input::isWindowVisible(editor));
  EXPECT_FALSE(input::isIconic(editor));
  EXPECT_TRUE(hooks.heard(editor));

  // A terminal that publishes nothing on the bus: a window of its own, its process not told.
  ASSERT_TRUE(ScopedDesktopSession::run("foot --title='other window' sh -c 'sleep 60' >/dev/null 2>&1 &"));
  const auto terminal = foregroundOnce([](WindowHandle w) { return titleOf(w) == "other window"; });
  ASSERT_NE(terminal, 0u) << "the terminal became the foreground";
  EXPECT_NE(terminal, editor);
  EXPECT_EQ(display->className(terminal), "foot");
  const auto terminalOwner = input::windowThreadProcessId(terminal);
  ASSERT_TRUE(terminalOwner) << "the window exists";
  EXPECT_NE(terminalOwner->processId, static_cast<std::uint32_t>(fields.pid()));
  EXPECT_TRUE(hooks.heard(terminal));
  EXPECT_TRUE(platform::becomesTrue([&] { return moves.load() > 0; }, foregroundBound, std::chrono::milliseconds(20)))
      << "the focus watch heard the terminal come to the front";

  // An application under XWayland in front: the X display names it, as on X.
  ASSERT_TRUE(ScopedDesktopSession::run("xterm -T 'x window' -e sleep 60 >/dev/null 2>&1 &"));
  const auto xWindow = foregroundOnce([](WindowHandle w) { return !input::isDesktopSourceWindow(w); });
  ASSERT_NE(xWindow, 0u) << "the X window became the foreground";
  EXPECT_EQ(titleOf(xWindow), "x window");
  EXPECT_TRUE(hooks.heard(xWindow));

  // Back to the editor, as the delivery's restore of the target asks it.
  const int movesBefore = moves.load();
  display->activate(editor);
  EXPECT_EQ(foregroundOnce([&](WindowHandle w) { return w == editor; }), editor);
  EXPECT_TRUE(
      platform::becomesTrue([&] { return moves.load() > movesBefore; }, foregroundBound, std::chrono::milliseconds(20)))
      << "the focus watch heard the editor come back";
  EXPECT_EQ(input::windowThreadProcessId(editor)->processId, static_cast<std::uint32_t>(fields.pid()));

  // A closed window is gone, and its handle names nothing.
  fields.close();
  // The compositor's list of windows, read as the delivery's checks read it.
  (void)platform::becomesTrue([&] { return !input::windowThreadProcessId(editor); }, foregroundBound,
                              std::chrono::milliseconds(50));
  EXPECT_FALSE(input::windowThreadProcessId(editor)) << "the closed window is gone";
  watch.reset();
  input::setDesktopWindowSource(nullptr);
}

}  // namespace
}  // namespace murmurquill::platform::wayland
