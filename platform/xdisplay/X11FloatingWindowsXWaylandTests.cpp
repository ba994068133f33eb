// Our floating window under a Wayland compositor (XWayland), as the widget's is there: only the
// part of its frame that draws anything is ours on the screen, unmanaged. A native Wayland window
// beneath the rest of its rectangle takes the user's clicks and the compositor's keyboard focus,
// and a click or a hover on the drawn part still reaches the window's procedure at the point of
// the window it falls on, as the part grows, shrinks and moves with the window.
//
// The user's pointer is the compositor seat's virtual pointer (mq_seat_input): XTest would reach
// only XWayland's windows. The compositor's focus is read from its own tree (swaymsg).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/wayland/CompositorFocus.h"
#include "platform/wayland/CompositorOutputs.h"
#include "platform/wayland/WaylandDesktop.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/xdisplay/X11FloatingWindows.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/xdisplay/X11WindowHostTestSupport.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Media.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlReader.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
namespace wm = platform::winmsg;
using platform::testing::DesktopFieldsApplication;
using platform::testing::ScopedDesktopSession;

// A hang guard for waits on the compositor and its clients, never what a test checks.
constexpr auto xwaylandHungLimit = 30s;
constexpr char16_t xwaylandFloatingClass[] = u"MurmurQuill.Tests.XWaylandFloating";
constexpr std::uint32_t xwNcHitTest = 0x0084, xwLButtonDown = 0x0201;
constexpr std::intptr_t xwHtClient = 1, xwHtTransparent = -1;

// Reads the compositor's tree and outputs (swaymsg's JSON) for the questions the test asks.
constexpr char compositorQuery[] = R"(import json, subprocess, sys
def read(kind):
    return json.loads(subprocess.run(["swaymsg", "-r", "-t", kind], capture_output=True, text=True, timeout=10).stdout)
if sys.argv[1] == "outputs":
    rects = [o["rect"] for o in read("get_outputs") if o.get("active")]
    print(max(r["x"] + r["width"] for r in rects), max(r["y"] + r["height"] for r in rects))
    sys.exit(0)
stack = [read("get_tree")]
while stack:
    node = stack.pop()
    if sys.argv[1] == "focus" and node.get("focused") and (node.get("window") or node.get("app_id")):
        print(node.get("app_id") or "x:%d" % node["window"])
        break
    named = node.get("app_id") or ("x:%d" % node["window"] if node.get("window") else None)
    if sys.argv[1] == "rect" and named == sys.argv[2] and node.get("visible"):
        r, i = node["rect"], node.get("window_rect", {})
        print(r["x"] + i.get("x", 0), r["y"] + i.get("y", 0), i.get("width", r["width"]), i.get("height", r["height"]))
        break
    stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
)";

class Compositor {
 public:
  Compositor()
      : script_(std::filesystem::temp_directory_path() / ("mq-compositor-query-" + std::to_string(::getpid()))) {
    std::ofstream(script_) << compositorQuery;
  }
  ~Compositor() {
    std::error_code ignored;
    std::filesystem::remove(script_, ignored);
  }
  std::string ask(const std::string& question) const {
    auto answer = ScopedDesktopSession::run("/usr/bin/python3 " + script_.string() + " " + question + " 2>/dev/null");
    std::string text = answer.value_or("");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }
  // The application id of a native window with the keyboard focus, "x:<id>" for an XWayland one.
  std::string focus() const { return ask("focus"); }

 private:
  std::filesystem::path script_;
};

// How far the compositor's outputs reach: the seat's pointer moves over all of it.
wm::Point layoutSize(const Compositor& compositor) {
  std::istringstream layout(compositor.ask("outputs"));
  wm::Point size{0, 0};
  layout >> size.x >> size.y;
  return size;
}

// The seat's pointer: mq_seat_input, each command answered once the compositor took it.
class SeatPointer {
 public:
  SeatPointer(int width, int height) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const std::string w = std::to_string(width), h = std::to_string(height);
      ::execl(MQ_SEAT_INPUT, MQ_SEAT_INPUT, w.c_str(), h.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    ready_ = pid_ > 0 && line() == "ready";
  }
  ~SeatPointer() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      // It ends at the end of its input; a hang is ended by force after the guard.
      if (platform::testing::childEndsWithin(pid_, 5s)) pid_ = 0;
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (output_ >= 0) ::close(output_);
  }
  bool ready() const { return ready_; }
  bool send(const std::string& command) {
    const std::string text = command + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
    return line() == "ok";
  }
  bool moveTo(int x, int y) { return send("move " + std::to_string(x) + " " + std::to_string(y)); }
  // A hand's click: the pointer rests over the place a moment before the press.
  bool click(int x, int y) {
    if (!moveTo(x, y)) return false;
    std::this_thread::sleep_for(300ms);
    if (!send("press")) return false;
    std::this_thread::sleep_for(50ms);
    return send("release");
  }

 private:
  std::string line() {
    std::string text;
    for (const auto until = std::chrono::steady_clock::now() + xwaylandHungLimit;
         std::chrono::steady_clock::now() < until;) {
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      char c = 0;
      if (::read(output_, &c, 1) != 1) return text;
      if (c == '\n') return text;
      text += c;
    }
    return text;
  }
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  bool ready_ = false;
};

// What the X server says of one of its windows, read on a connection of the test's own.
struct XWindowSeen {
  bool mapped = false;
  bool unmanaged = false;
  wm::Rect rect;
};

class XWaylandFloatingWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a Wayland session";
    x = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x)) << "XWayland answers";
    host = X11FloatingWindows::connect(nullptr, FloatingSurface::drawnPart);
    ASSERT_TRUE(host);
    wm::setNativeWindowHost(host);
    wm::registerWindowClass(xwaylandFloatingClass, wm::defaultWindowProcedure);
  }
  void TearDown() override {
    for (auto w : made) wm::destroyWindow(w);
    wm::setNativeWindowHost(nullptr);
    if (x) xcb_disconnect(x);
  }

  // A floating window that takes the pointer only on `drawn` (client pixels), where its frame
  // draws an opaque part, as the widget takes it only on its capsule; its presses and moves
  // recorded with their client points.
  // `activates`: it takes the activation when made the foreground, as the widget's menu does.
  wm::WindowHandle makeFloating(wm::Rect rect, bool activates = false) {
    const wm::WindowHandle w =
        wm::createWindow(xwaylandFloatingClass, u"",
                         wm::wsExTopmost | wm::wsExToolWindow | (activates ? 0u : wm::wsExNoActivate), wm::wsPopup, rect, 0);
    made.push_back(w);
    wm::setWindowSubclass(
        w,
        [this](wm::WindowHandle window, std::uint32_t message, std::uint64_t wParam, std::int64_t lParam,
               const wm::NextProcedure& next) -> std::intptr_t {
          if (message == xwNcHitTest) {
            const auto r = wm::getWindowRect(window);
            const int px = static_cast<std::int16_t>(lParam & 0xFFFF) - (r ? r->left : 0);
            const int py = static_cast<std::int16_t>((lParam >> 16) & 0xFFFF) - (r ? r->top : 0);
            return px >= drawn.left && px < drawn.right && py >= drawn.top && py < drawn.bottom ? xwHtClient
                                                                                                : xwHtTransparent;
          }
          if (message == wm::wmActivate && wParam == 0) seen.push_back("inactive");
          if (message == wm::wmPointerMovedOverWindow) seen.push_back("pointer moved");
          if (message == wm::wmMouseMove || message == xwLButtonDown) {
            seen.push_back(std::string(message == xwLButtonDown ? "press " : "move ") +
                           std::to_string(static_cast<std::int16_t>(lParam & 0xFFFF)) + "," +
                           std::to_string(static_cast<std::int16_t>((lParam >> 16) & 0xFFFF)));
          }
          return next(message, wParam, lParam);
        },
        1);
    return w;
  }
  // The window draws `part` (client pixels) and nothing else, as the widget's capsule.
  void draw(wm::WindowHandle w, wm::Rect part) {
    drawn = part;
    const auto rect = wm::getWindowRect(w);
    host->windowFramePart(
        w,
        std::vector<std::uint32_t>(static_cast<std::size_t>(std::max(0, part.width())) * std::max(0, part.height()),
                                   0xFF3060A0u),
        part, rect->width(), rect->height());
  }

  XWindowSeen xWindow(wm::WindowHandle w) {
    XWindowSeen out;
    const xcb_window_t id = host->xWindowOf(w);
    if (auto* a = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, id), nullptr)) {
      out.mapped = a->map_state == XCB_MAP_STATE_VIEWABLE;
      out.unmanaged = a->override_redirect != 0;
      std::free(a);
    }
    if (auto* g = xcb_get_geometry_reply(x, xcb_get_geometry(x, id), nullptr)) {
      out.rect = {g->x, g->y, g->x + g->width, g->y + g->height};
      std::free(g);
    }
    return out;
  }

  bool pumpUntil(const std::function<bool()>& done) {
    return testing::pumpUntil(*host, ui.queue(), done, xwaylandHungLimit, testing::DrawWhilePumping::no, 20ms);
  }
  // The seat's click, the window's thread running meanwhile (its input shape is asked there). The
  // pointer comes to the point as a hand brings it, from a few pixels away: the virtual pointer
  // otherwise jumps there in one motion, and a press with no motion after the one that brought
  // the pointer into our unmanaged window from a native one goes to no window of ours with this
  // XWayland (22.1): the server holds the button down but delivers the press elsewhere.
  bool clickAt(int sx, int sy) {
    ui.queue().runUntilIdle();
    return pointer->moveTo(sx - 2, sy - 2) && pointer->moveTo(sx - 1, sy - 1) && pointer->click(sx, sy);
  }
  bool seenMessage(const std::string& text) { return std::find(seen.begin(), seen.end(), text) != seen.end(); }
  std::string seenText() const {
    std::string text;
    for (const auto& s : seen) text += (text.empty() ? "" : "; ") + s;
    return "our window heard: " + (text.empty() ? std::string("nothing") : text);
  }
  bool focusComesTo(const std::string& expected) {
    return pumpUntil([&] { return compositor.focus() == expected; });
  }
  // The seat's pointer over the whole layout the compositor names.
  void pointerOverLayout() {
    layout = layoutSize(compositor);
    ASSERT_GT(layout.x, 0) << "the compositor names its output";
    pointer = std::make_unique<SeatPointer>(layout.x, layout.y);
    ASSERT_TRUE(pointer->ready()) << "the seat's virtual pointer";
  }
  // The compositor's focus moves reach our windows, as the application's start has them do.
  void watchCompositorFocus() {
    std::string why;
    desktop = wayland::WaylandDesktop::connect(5s, &why);
    ASSERT_TRUE(desktop) << why;
    watch = wayland::CompositorFocusWatch::start(
        desktop, [weak = std::weak_ptr<X11FloatingWindows>(host)] {
          if (auto floating = weak.lock()) floating->compositorFocusMoved();
        },
        &why);
    ASSERT_TRUE(watch) << why;
    host->followCompositorFocus();
  }
  // The widget's menu as it opens at `menu`: a floating window that takes the activation, drawn
  // whole, shown and made the foreground.
  wm::WindowHandle openMenu(wm::Rect menu) {
    const wm::WindowHandle w = makeFloating(menu, true);
    draw(w, {0, 0, menu.width(), menu.height()});
    wm::showWindow(w, wm::ShowCommand::show);
    if (pumpUntil([&] { return xWindow(w).mapped; })) host->windowActivated(w);
    return w;
  }
  // The GTK window as a native Wayland window (`nativeFields`), then a native terminal beside it
  // ("other-native"), started as a user starts one, which ends with the compositor's focus.
  void nativeFieldsAndTerminal() {
    ::setenv("GDK_BACKEND", "wayland", 1);
    nativeFields = std::make_unique<DesktopFieldsApplication>(MQ_DESKTOP_FIELDS_SCRIPT);
    ::unsetenv("GDK_BACKEND");
    ASSERT_TRUE(nativeFields->started() && nativeFields->wayland()) << "the GTK window is a native Wayland window";
    ASSERT_TRUE(focusComesTo("desktop-fields"));
    ASSERT_TRUE(ScopedDesktopSession::run("foot --app-id=other-native sleep 120 >/dev/null 2>&1 &"));
    ASSERT_TRUE(focusComesTo("other-native")) << "the terminal takes the focus: " << compositor.focus();
  }
  // The X window with the keyboard focus, as the server tells another client.
  xcb_window_t xFocus() {
    auto* focus = xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr);
    const xcb_window_t there = focus ? focus->focus : xcb_window_t{XCB_NONE};
    std::free(focus);
    return there;
  }
  // Where the compositor shows the window of `appId`.
  wm::Rect placed(const std::string& appId) {
    std::istringstream at(compositor.ask("rect " + appId));
    int gx = 0, gy = 0, gw = 0, gh = 0;
    at >> gx >> gy >> gw >> gh;
    return {gx, gy, gx + gw, gy + gh};
  }

  ScopedDesktopSession session{ScopedDesktopSession::WindowManager::wayland};
  winui::testing::UiThread ui;
  xcb_connection_t* x = nullptr;
  std::shared_ptr<X11FloatingWindows> host;
  Compositor compositor;
  std::unique_ptr<SeatPointer> pointer;
  wm::Point layout{0, 0};
  std::shared_ptr<wayland::WaylandDesktop> desktop;
  std::unique_ptr<wayland::CompositorFocusWatch> watch;
  std::unique_ptr<DesktopFieldsApplication> nativeFields;
  std::vector<wm::WindowHandle> made;
  std::vector<std::string> seen;
  wm::Rect drawn;
};

TEST_F(XWaylandFloatingWindowTest, ANativeWindowBeneathTakesClicksAndFocusOutsideTheDrawnPartWhichStillTakesItsOwn) {
  pointerOverLayout();
  const int layoutWidth = layout.x, layoutHeight = layout.y;

  ::setenv("GDK_BACKEND", "wayland", 1);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ::unsetenv("GDK_BACKEND");
  ASSERT_TRUE(fields.started());
  ASSERT_TRUE(fields.wayland()) << "the GTK window is a native Wayland window";
  // Another window takes the focus first, so that the native one has to get it from the click: a
  // small one in a corner, the native window tiled over the rest of the screen.
  ASSERT_TRUE(ScopedDesktopSession::run("xterm -T 'other window' -e sleep 120 >/dev/null 2>&1 &"));
  ASSERT_TRUE(pumpUntil([&] { return compositor.focus().starts_with("x:"); })) << "the X terminal takes the focus";
  const auto cornered = ScopedDesktopSession::run(
      "swaymsg '[title=\"other window\"] floating enable, resize set 200 120, move position "
      "0 0' 2>&1");
  ASSERT_TRUE(cornered && cornered->find("error") == std::string::npos) << cornered.value_or("(no swaymsg)");
  ASSERT_TRUE(pumpUntil([&] { return compositor.focus().starts_with("x:"); })) << "the X terminal keeps the focus";
  std::istringstream placed(compositor.ask("rect desktop-fields"));
  int gx = 0, gy = 0, gw = 0, gh = 0;
  placed >> gx >> gy >> gw >> gh;
  // A canvas in the middle of the screen, over the native window, its drawn part a capsule
  // inside it. The middle is where this compositor puts a window it manages and floats, whatever
  // place the window asks for: a window as large as the canvas would stand just there.
  const int canvasWidth = 800, canvasHeight = 500;
  const wm::Rect canvas{(layoutWidth - canvasWidth) / 2, (layoutHeight - canvasHeight) / 2,
                        (layoutWidth + canvasWidth) / 2, (layoutHeight + canvasHeight) / 2};
  ASSERT_TRUE(gx <= canvas.left && gy <= canvas.top && gx + gw >= canvas.right && gy + gh >= canvas.bottom)
      << "the GTK window beneath the whole canvas: " << placed.str();
  const wm::WindowHandle w = makeFloating(canvas);
  const wm::Rect capsule{100, 60, 260, 108};
  draw(w, capsule);
  wm::showWindow(w, wm::ShowCommand::showNa);
  const auto onScreen = [&](wm::Rect part) {
    return wm::Rect{canvas.left + part.left, canvas.top + part.top, canvas.left + part.right, canvas.top + part.bottom};
  };
  ASSERT_TRUE(pumpUntil([&] { return xWindow(w).mapped; })) << "our window shows";
  EXPECT_TRUE(xWindow(w).unmanaged) << "the window manager does not manage it";
  EXPECT_EQ(xWindow(w).rect, onScreen(capsule)) << "our X window is the drawn part alone";

  // Outside the capsule, inside the canvas: the native window beneath takes the click and the focus.
  ASSERT_TRUE(clickAt(canvas.left + 20, canvas.top + 20));
  EXPECT_TRUE(focusComesTo("desktop-fields")) << "the compositor's focus is on " << compositor.focus();
  EXPECT_FALSE(seenMessage("press 20,20"));

  // On the capsule: the press (and the move before it) reaches our window at its client point,
  // and the focus stays where the user had it.
  seen.clear();
  ASSERT_TRUE(clickAt(canvas.left + 180, canvas.top + 84));
  EXPECT_TRUE(pumpUntil([&] { return seenMessage("press 180,84"); })) << "the press on the capsule; " << seenText();
  EXPECT_TRUE(seenMessage("move 180,84")) << "the hover over the capsule";
  EXPECT_EQ(compositor.focus(), "desktop-fields") << "a click on the capsule takes no focus";

  // Straight off the capsule onto the native window: our cursor is no longer over the capsule,
  // though XWayland saw the pointer last there (the widget would stay expanded otherwise).
  const wm::Rect capsuleOnScreen = onScreen(capsule);
  const auto inside = [](wm::Point p, wm::Rect r) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
  };
  ASSERT_TRUE(pointer->moveTo(canvas.left + 400, canvas.top + 300));
  EXPECT_TRUE(pumpUntil([&] {
    const auto at = host->cursorPos();
    return at && !inside(*at, capsuleOnScreen);
  })) << "the cursor left the capsule";
  // Back over it, the cursor is where the pointer is.
  ASSERT_TRUE(pointer->moveTo(canvas.left + 150, canvas.top + 70));
  EXPECT_TRUE(pumpUntil([&] {
    return host->cursorPos() == wm::Point{canvas.left + 150, canvas.top + 70};
  })) << "the cursor over the capsule again";

  // A drag begun on the capsule, the window following the cursor as the widget's drag moves it
  // (its place at the press plus the cursor's way since): the press and every move of the held
  // pointer reach it, the cursor it follows is where the pointer is, and the focus stays where it
  // was. The steps are uneven, as a hand's are: the compositor sends no motion whose point in the
  // window is the one it sent last, which a window that follows every step exactly would meet.
  ASSERT_TRUE(pointer->moveTo(canvas.left + 151, canvas.top + 71));
  seen.clear();
  ASSERT_TRUE(pointer->send("press"));
  EXPECT_TRUE(pumpUntil([&] { return seenMessage("press 151,71"); })) << "the press that begins the drag";
  const wm::Point pressedAt{canvas.left + 151, canvas.top + 71};
  wm::Point to = pressedAt;
  for (const wm::Point by : {wm::Point{7, 2}, wm::Point{12, 5}, wm::Point{9, -3}, wm::Point{15, 8}, wm::Point{11, 1}}) {
    to = {to.x + by.x, to.y + by.y};
    ASSERT_TRUE(pointer->moveTo(to.x, to.y));
    ASSERT_TRUE(pumpUntil([&] { return host->cursorPos() == to; }))
        << "the cursor during the drag at " << to.x << "," << to.y << "; " << seenText();
    wm::setWindowPos(w, canvas.left + to.x - pressedAt.x, canvas.top + to.y - pressedAt.y, canvas.width(),
                     canvas.height(), wm::swpNoActivate | wm::swpNoZOrder);
    const wm::Rect followed = onScreen(capsule);
    ASSERT_TRUE(pumpUntil([&] {
      return xWindow(w).rect == wm::Rect{followed.left + to.x - pressedAt.x, followed.top + to.y - pressedAt.y,
                                         followed.right + to.x - pressedAt.x, followed.bottom + to.y - pressedAt.y};
    })) << "the X window follows the drag";
  }
  ASSERT_TRUE(pointer->send("release"));
  wm::setWindowPos(w, canvas.left, canvas.top, canvas.width(), canvas.height(), wm::swpNoActivate | wm::swpNoZOrder);
  ASSERT_TRUE(pumpUntil([&] { return xWindow(w).rect == onScreen(capsule); }));
  EXPECT_EQ(compositor.focus(), "desktop-fields") << "a drag on the capsule takes no focus";

  // The capsule grows (expanded, up and to the left): the window follows it there.
  const wm::Rect expanded{60, 40, 320, 120};
  draw(w, expanded);
  ASSERT_TRUE(pumpUntil([&] { return xWindow(w).rect == onScreen(expanded); })) << "the X window follows the part";
  seen.clear();
  ASSERT_TRUE(clickAt(canvas.left + 70, canvas.top + 50));
  EXPECT_TRUE(pumpUntil([&] { return seenMessage("press 70,50"); })) << "a press on what grew";

  // It shrinks again: what it left is the native window's once more.
  draw(w, capsule);
  ASSERT_TRUE(pumpUntil([&] { return xWindow(w).rect == onScreen(capsule); }));
  seen.clear();
  ASSERT_TRUE(clickAt(canvas.left + 70, canvas.top + 50));
  ASSERT_TRUE(clickAt(canvas.left + 180, canvas.top + 84));
  ASSERT_TRUE(pumpUntil([&] { return seenMessage("press 180,84"); }));
  EXPECT_FALSE(seenMessage("press 70,50")) << "a press where the part no longer is";
  EXPECT_EQ(compositor.focus(), "desktop-fields");

  // The window moves (as a drag moves it): the part goes with it, its points the same.
  const int dx = 30, dy = 20;
  wm::setWindowPos(w, canvas.left + dx, canvas.top + dy, canvas.width(), canvas.height(),
                   wm::swpNoActivate | wm::swpNoZOrder);
  ui.queue().runUntilIdle();
  const wm::Rect moved{canvas.left + dx + capsule.left, canvas.top + dy + capsule.top, canvas.left + dx + capsule.right,
                       canvas.top + dy + capsule.bottom};
  ASSERT_TRUE(pumpUntil([&] { return xWindow(w).rect == moved; })) << "the X window moves with the window";
  seen.clear();
  ASSERT_TRUE(clickAt(moved.left + 10, moved.top + 10));
  EXPECT_TRUE(pumpUntil([&] { return seenMessage("press 110,70"); })) << "the client point of the moved window";

  // Nothing drawn: nothing of ours on the screen.
  draw(w, {});
  EXPECT_TRUE(pumpUntil([&] { return !xWindow(w).mapped; })) << "a window that draws nothing shows nothing";
}

// A menu of ours (an active floating window) opened from our own window in front, and the user
// clicks into a native Wayland window: the click reaches only that window's program, so XWayland
// tells nothing of it, and the compositor's window manager leaves the X focus on the menu (it lets
// one process's windows pass the focus between them). The compositor's focus, which the click
// moves, ends the menu's activation, and the click lands where it fell.
TEST_F(XWaylandFloatingWindowTest, AClickIntoANativeWindowEndsTheActivationOfOurMenu) {
  pointerOverLayout();
  watchCompositorFocus();

  ASSERT_NO_FATAL_FAILURE(nativeFieldsAndTerminal());
  DesktopFieldsApplication& fields = *nativeFields;
  // A window of our own that the compositor manages, as our main window is (a top-level popup
  // with a system menu stands on the desktop as a window of its own).
  constexpr std::uint32_t sysMenu = 0x00080000u;
  const wm::WindowHandle ours =
      wm::createWindow(xwaylandFloatingClass, u"Our window", 0, wm::wsPopup | sysMenu, {0, 0, 400, 300}, 0);
  made.push_back(ours);
  wm::showWindow(ours, wm::ShowCommand::show);
  const std::string oursNamed = "x:" + std::to_string(host->xWindowOf(ours));
  ASSERT_TRUE(pumpUntil([&] { return placed(oursNamed).width() > 0; })) << "the compositor shows our window";

  struct Case {
    const char* name;
    const char* into;  // the native window clicked into
  };
  for (const Case c : {Case{"into the GTK window", "desktop-fields"}, Case{"into the terminal", "other-native"}}) {
    SCOPED_TRACE(c.name);
    // Our window in front, as the user clicked it; the watch heard of that too.
    const wm::Rect ourRect = placed(oursNamed);
    ASSERT_TRUE(clickAt(ourRect.left + ourRect.width() / 2, ourRect.top + ourRect.height() / 2));
    ASSERT_TRUE(focusComesTo(oursNamed)) << compositor.focus();
    ASSERT_TRUE(pumpUntil([&] {
      const auto active = desktop->activeToplevel();
      return active && active->title == "Our window";
    }));
    // The compositor's window manager gives our window the X focus on a connection of its own, which
    // it may flush after telling its focus: the menu's activation must come after that, as a user's
    // click on the menu comes well after the click on the window.
    ASSERT_TRUE(pumpUntil([&] { return xFocus() == host->xWindowOf(ours); })) << "the X focus comes to our window";
    ASSERT_TRUE(desktop->sync(5s));
    ASSERT_TRUE(fields.command("focus entry"));
    // The menu, over our window's corner, made the foreground as the widget's menu is.
    const wm::Rect menu{ourRect.left + 10, ourRect.top + 10, ourRect.left + 160, ourRect.top + 110};
    const wm::WindowHandle w = openMenu(menu);
    ASSERT_TRUE(xWindow(w).mapped) << "the menu shows";
    // The server and the compositor have handled the activation: the menu is still the active one.
    host->sync();
    ASSERT_TRUE(desktop->sync(5s));
    ASSERT_TRUE(pumpUntil([] { return true; }));
    ASSERT_FALSE(seenMessage("inactive")) << "the menu stays active while nothing happens; " << seenText();

    const wm::Rect target = placed(c.into);
    ASSERT_GT(target.width(), 0);
    ASSERT_TRUE(clickAt(target.left + target.width() / 2, target.top + 80));
    EXPECT_TRUE(focusComesTo(c.into)) << "the click lands in that window";
    if (std::string(c.into) == "desktop-fields") {
      ASSERT_TRUE(fields.command("focused"));
      EXPECT_EQ(fields.lines().at(fields.lines().size() - 2), "focused text") << "the click lands in the text view";
    }
    EXPECT_TRUE(pumpUntil([&] { return seenMessage("inactive"); })) << "the menu closes; " << seenText();
    wm::destroyWindow(w);
    made.pop_back();
    seen.clear();
  }
}

// The widget's menu opened while a native Wayland window has the compositor's focus, as a user
// opens it over their work: the compositor's window manager takes back the X focus the menu took
// (it gives X windows the focus only while one of them has the compositor's), which is no doing
// of the user's, so the menu stays open through that and through a click inside it; a click into
// another native window ends it, and the click lands there.
TEST_F(XWaylandFloatingWindowTest, AMenuOpenedOverAFocusedNativeWindowStaysOpenUntilAClickIntoAnotherWindow) {
  pointerOverLayout();
  watchCompositorFocus();

  ASSERT_NO_FATAL_FAILURE(nativeFieldsAndTerminal());
  DesktopFieldsApplication& fields = *nativeFields;

  struct Case {
    const char* name;
    const char* focused;  // the native window the user works in when the menu opens
    const char* into;     // the native window clicked into afterwards
  };
  int typed = 0;
  for (const Case c : {Case{"over the terminal, then into the GTK window", "other-native", "desktop-fields"},
                       Case{"over the GTK window, then into the terminal", "desktop-fields", "other-native"}}) {
    SCOPED_TRACE(c.name);
    const wm::Rect work = placed(c.focused), target = placed(c.into);
    ASSERT_GT(work.width(), 0);
    ASSERT_GT(target.width(), 0);
    ASSERT_TRUE(clickAt(work.left + work.width() / 2, work.top + work.height() / 2));
    ASSERT_TRUE(focusComesTo(c.focused)) << compositor.focus();
    ASSERT_TRUE(desktop->sync(5s));

    // The menu over the window in front, made the foreground as the widget's menu is.
    const wm::Rect menu{work.left + 10, work.top + 10, work.left + 160, work.top + 110};
    const wm::WindowHandle w = openMenu(menu);
    ASSERT_TRUE(xWindow(w).mapped) << "the menu shows";
    // The compositor's window manager has taken the X focus back from the menu, and our
    // window has heard of it.
    ASSERT_TRUE(pumpUntil([&] { return xFocus() != host->xWindowOf(w); })) << "the X focus goes back";
    host->sync();
    ASSERT_TRUE(desktop->sync(5s));
    ASSERT_TRUE(pumpUntil([] { return true; }));
    EXPECT_FALSE(seenMessage("inactive")) << "the menu stays open while nothing happens; " << seenText();

    // A click on an item of the menu reaches it and leaves it open (the menu itself decides).
    ASSERT_TRUE(clickAt(menu.left + 40, menu.top + 30));
    ASSERT_TRUE(pumpUntil([&] { return seenMessage("press 40,30"); })) << seenText();
    ASSERT_TRUE(desktop->sync(5s));
    ASSERT_TRUE(pumpUntil([] { return true; }));
    EXPECT_FALSE(seenMessage("inactive")) << "a click inside the menu keeps it open; " << seenText();
    EXPECT_EQ(compositor.focus(), c.focused) << "a click on the menu takes no focus";

    // The click into the other native window lands there and ends the menu.
    ASSERT_TRUE(clickAt(target.left + target.width() / 2, target.top + 80));
    EXPECT_TRUE(focusComesTo(c.into)) << "the click lands in that window";
    EXPECT_TRUE(pumpUntil([&] { return seenMessage("inactive"); })) << "the menu closes; " << seenText();
    if (std::string(c.into) == "desktop-fields") {
      ASSERT_TRUE(fields.command("focused"));
      EXPECT_EQ(fields.lines().at(fields.lines().size() - 2), "focused text") << "the click lands in the text view";
      // The keys follow the click there too.
      const std::string word = "menu" + std::to_string(++typed);
      ASSERT_TRUE(pointer->send("type " + word));
      const auto changed = fields.waitFor("changed text", 10s);
      std::string last = changed.value_or("");
      while (last.find(word) == std::string::npos) {
        const auto next = fields.waitFor("changed text", 10s);
        if (!next) break;
        last = *next;
      }
      EXPECT_NE(last.find(word), std::string::npos) << "typed into the text view: " << last;
    }
    wm::destroyWindow(w);
    made.pop_back();
    seen.clear();
  }
}

// Two outputs, and the user goes from a native window on one to a native window on the other:
// XWayland sees the pointer over neither, so the pointer's monitor is the output the compositor's
// focus is on. The monitors are the compositor's outputs, the move of its focus is a pointer
// notice to the window that follows the pointer anywhere (the widget), and the cursor it reads
// then lies on the output the user went to.
TEST_F(XWaylandFloatingWindowTest, OverNativeWindowsThePointersMonitorIsTheOutputWithTheCompositorsFocus) {
  const auto socket = ScopedDesktopSession::run("printf %s \"$SWAYSOCK\"");
  ASSERT_TRUE(socket && !socket->empty()) << "the compositor's socket";
  ASSERT_TRUE(ScopedDesktopSession::run("swaymsg create_output >/dev/null"));
  ASSERT_TRUE(pumpUntil([&] {
    const auto outputs = wayland::swayOutputs(*socket, 2s);
    return outputs && outputs->size() == 2;
  })) << "a second output";
  const auto outputs = *wayland::swayOutputs(*socket, 2s);
  const auto rectOf = [](const wayland::CompositorOutput& o) {
    return wm::Rect{o.x, o.y, o.x + o.width, o.y + o.height};
  };
  const wm::Rect first = rectOf(outputs[0]), second = rectOf(outputs[1]);
  host->followCompositorOutputs([&socket = *socket] {
    std::vector<X11FloatingWindows::CompositorOutput> read;
    for (const auto& o : wayland::swayOutputs(socket, 1s).value_or(std::vector<wayland::CompositorOutput>{}))
      read.push_back({{o.x, o.y, o.x + o.width, o.y + o.height}, o.focused});
    return read;
  });
  ASSERT_TRUE(pumpUntil([&] { return wm::monitorCount() == 2; })) << "the outputs are the monitors";
  EXPECT_EQ(wm::getMonitorInfo(wm::monitorFromPoint({second.left + 10, second.top + 10}, wm::MonitorFallback::nearest))
                ->monitor,
            second);
  pointerOverLayout();
  watchCompositorFocus();

  // A native terminal on the first output and the GTK window on the second, started there.
  // (A headless compositor names its outputs HEADLESS-1, HEADLESS-2 in the order they came.)
  ASSERT_TRUE(ScopedDesktopSession::run("swaymsg focus output HEADLESS-1 >/dev/null"));
  ASSERT_TRUE(ScopedDesktopSession::run("foot --app-id=first-native sleep 120 >/dev/null 2>&1 &"));
  ASSERT_TRUE(focusComesTo("first-native"));
  ASSERT_TRUE(ScopedDesktopSession::run("swaymsg focus output HEADLESS-2 >/dev/null"));
  ::setenv("GDK_BACKEND", "wayland", 1);
  DesktopFieldsApplication fields(MQ_DESKTOP_FIELDS_SCRIPT);
  ::unsetenv("GDK_BACKEND");
  ASSERT_TRUE(fields.started() && fields.wayland());
  ASSERT_TRUE(focusComesTo("desktop-fields"));
  const wm::Rect terminal = placed("first-native"), gtk = placed("desktop-fields");
  ASSERT_TRUE(terminal.left >= first.left && terminal.right <= first.right) << "the terminal on the first output";
  ASSERT_TRUE(gtk.left >= second.left && gtk.right <= second.right) << "the GTK window on the second output";

  // The widget's window on the first output, following the pointer anywhere.
  const wm::Rect canvas{first.right - 300, first.top + 20, first.right - 20, first.top + 120};
  const wm::WindowHandle w = makeFloating(canvas);
  draw(w, {0, 0, canvas.width(), canvas.height()});
  wm::showWindow(w, wm::ShowCommand::showNa);
  ASSERT_TRUE(pumpUntil([&] { return xWindow(w).mapped; }));
  ASSERT_TRUE(wm::watchPointerAnywhere(w, true));
  const auto onOutput = [](std::optional<wm::Point> p, wm::Rect r) {
    return p && p->x >= r.left && p->x < r.right && p->y >= r.top && p->y < r.bottom;
  };

  struct Step {
    const char* what;
    wm::Rect into;
    wm::Rect output;
  };
  for (const Step step : {Step{"into the terminal on the first output", terminal, first},
                          Step{"into the GTK window on the second output", gtk, second},
                          Step{"back into the terminal", terminal, first}}) {
    SCOPED_TRACE(step.what);
    seen.clear();
    ASSERT_TRUE(clickAt(step.into.left + step.into.width() / 2, step.into.top + step.into.height() / 2));
    EXPECT_TRUE(pumpUntil([&] { return onOutput(host->cursorPos(), step.output); }))
        << "the cursor's monitor is the output with the focus";
    EXPECT_TRUE(pumpUntil([&] { return seenMessage("pointer moved"); })) << "the widget looks again; " << seenText();
  }
}

// Closing the main window where no tray shows the icon minimises it, and this compositor has no
// minimised state: the window stays on the screen. There it goes on drawing what changes, and the
// user's click on it brings it back as a restored window, rather than a dead picture that no
// click revives.
TEST(XWaylandMainWindowTest, AMinimisedWindowTheCompositorLeavesOnTheScreenDrawsAndAClickRestoresIt) {
  ScopedDesktopSession session{ScopedDesktopSession::WindowManager::wayland};
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a Wayland session";
  winui::testing::UiThread ui;
  xcb_connection_t* x = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(x)) << "XWayland answers";
  struct Disconnect {
    xcb_connection_t* x;
    ~Disconnect() { xcb_disconnect(x); }
  } disconnect{x};
  const auto host = X11WindowHost::connect();
  ASSERT_TRUE(host);
  ScopedX11WindowHost scoped(host);
  const auto window = winui::Window::create();
  window->setTitle(u"Quill kept on the screen");
  window->appWindow().resize({480, 320});
  const auto page = winui::XamlReader::load<winui::Grid>(uR"(
<Grid xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
      xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml" Background="#FFF3F3F3">
</Grid>)");
  window->setContent(page);
  window->activate();
  const std::uint32_t id = host->xWindowOf(*window);
  ASSERT_NE(id, 0u);
  const auto pump = [&](const std::function<bool()>& done) {
    return testing::pumpUntil(*host, ui.queue(), done, xwaylandHungLimit, testing::DrawWhilePumping::yes);
  };
  const auto viewable = [&] {
    auto* a = xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, id), nullptr);
    const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return shown;
  };
  // What the window shows in its corner, as another program reads it from the server.
  const auto shownPixels = [&] {
    std::vector<std::uint8_t> out;
    if (auto* image = xcb_get_image_reply(
            x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, 240, 80, ~0u), nullptr)) {
      out.assign(xcb_get_image_data(image), xcb_get_image_data(image) + xcb_get_image_data_length(image));
      std::free(image);
    }
    return out;
  };
  Compositor compositor;
  const std::string named = "x:" + std::to_string(id);
  ASSERT_TRUE(pump([&] { return viewable() && compositor.focus() == named; })) << "the window shows in front";
  const auto before = shownPixels();
  ASSERT_FALSE(before.empty());

  const wm::WindowHandle handle = wm::windowHandleOf(*window);
  wm::showWindow(handle, wm::ShowCommand::minimize);
  ASSERT_TRUE(wm::isIconic(handle));
  // The compositor has had the request and left the window where it was.
  ASSERT_TRUE(ScopedDesktopSession::run("swaymsg -t get_version >/dev/null"));
  ASSERT_TRUE(pump([&] { return viewable(); }));

  page->setBackground(std::make_shared<winui::SolidColorBrush>(winui::Color{0xFF, 0x20, 0x40, 0xA0}));
  EXPECT_TRUE(pump([&] {
    const auto now = shownPixels();
    return !now.empty() && now != before;
  })) << "the window left on the screen draws what changed";
  ASSERT_TRUE(wm::isIconic(handle)) << "still minimised until the user wants it back";

  const wm::Point layout = layoutSize(compositor);
  SeatPointer pointer(layout.x, layout.y);
  ASSERT_TRUE(pointer.ready()) << "the seat's virtual pointer";
  std::istringstream at(compositor.ask("rect " + named));
  int wx = 0, wy = 0, ww = 0, wh = 0;
  at >> wx >> wy >> ww >> wh;
  ASSERT_GT(ww, 0) << "the compositor shows the window";
  ASSERT_TRUE(pointer.click(wx + ww / 2, wy + wh / 2));
  EXPECT_TRUE(pump([&] { return !wm::isIconic(handle); })) << "the click brings the window back";
  EXPECT_TRUE(viewable());
  window->close();
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
