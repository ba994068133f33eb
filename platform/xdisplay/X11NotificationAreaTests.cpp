// The tray on a real desktop, in a private session: the icon registers with the desktop's
// StatusNotifierWatcher (played here by the test), the host's requests reach the icon's window
// as its callback messages, and the window's menu is a popup on the X server the user answers.

#include "platform/xdisplay/X11NotificationArea.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winui/AppPackage.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winmsg/NotificationAreaHost.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using testing::hungLimit;
using testing::MenuOnScreen;
using testing::MenuUser;
using testing::TrayWatcher;
namespace wm = platform::winmsg;

constexpr std::uint32_t callbackMessage = 0x8000 + 7;
constexpr std::uint32_t showCommand = 11, exitCommand = 12;

class X11NotificationAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    window = winui::Window::create();
    handle = wm::windowHandleOf(*window);
    ASSERT_NE(handle, 0u);
    // As the shell's tray keeper does: a click shows the window, the context menu offers Show
    // and Exit.
    wm::setWindowSubclass(
        handle,
        [this](wm::WindowHandle self, std::uint32_t message, std::uint64_t w, std::int64_t l,
               const wm::NextProcedure& next) -> std::intptr_t {
          if (message != callbackMessage) return next(message, w, l);
          if (static_cast<std::uint32_t>(l) == wm::wmLButtonUp) ++activations;
          if (static_cast<std::uint32_t>(l) == wm::wmContextMenu) {
            const auto menu = wm::createPopupMenu();
            wm::appendMenu(menu, wm::mfString, showCommand, u"&Show");
            wm::appendMenu(menu, wm::mfSeparator, 0, {});
            wm::appendMenu(menu, wm::mfString, exitCommand, u"E&xit");
            choices.push_back(wm::trackPopupMenu(menu, wm::tpmReturnCmd, 100, 100, self));
            wm::destroyMenu(menu);
          }
          return 0;
        },
        1);
  }
  void TearDown() override { wm::setNotificationAreaHost(nullptr); }

  bool addIcon() {
    wm::NotifyIconData data;
    data.window = handle;
    data.id = 1;
    data.flags = wm::nifMessage | wm::nifTip;
    data.callbackMessage = callbackMessage;
    data.tip = u"MurmurQuill";
    return wm::shellNotifyIcon(wm::NotifyIconMessage::add, data);
  }

  bool pumpUntil(const std::function<bool()>& done) {
    // The X server and the bus answer on their own: what they tell the area reaches the window's
    // queue, which wakes the wait; what changes without an event is looked at again.
    return ui.queue().runUntil(done, hungLimit, 5ms);
  }

  ScopedDesktopSession session;
  winui::testing::UiThread ui;
  std::shared_ptr<winui::Window> window;
  wm::WindowHandle handle = 0;
  int activations = 0;
  std::vector<std::uint32_t> choices;
};

TEST_F(X11NotificationAreaTest, TheIconRegistersWithTheWatcherAndItsMenuIsAnsweredOnTheScreen) {
  TrayWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  ASSERT_TRUE(addIcon());
  ASSERT_FALSE(area->itemName().empty());
  ASSERT_TRUE(pumpUntil([&] { return watcher.registered() == area->itemName(); }));
  EXPECT_EQ(watcher.title(area->itemName()), "MurmurQuill");

  ASSERT_TRUE(watcher.ask(area->itemName(), "Activate"));
  ASSERT_TRUE(pumpUntil([&] { return activations == 1; }));

  // The menu's rows at scale 1: padding 4, Show 32, separator 9, Exit 32, padding 4.
  struct Case {
    const char* what;
    std::function<void(MenuUser&, const MenuOnScreen&)> act;
    std::uint32_t chosen;
  };
  const Case cases[] = {
      {"a click on Exit",
       [](MenuUser& u, const MenuOnScreen& m) {
         const double scale = m.height / 81.0;
         u.click(m.x + 40, m.y + static_cast<int>((4 + 32 + 9 + 16) * scale));
       },
       exitCommand},
      {"a click on Show",
       [](MenuUser& u, const MenuOnScreen& m) { u.click(m.x + 40, m.y + static_cast<int>(20 * m.height / 81.0)); },
       showCommand},
      {"Escape", [](MenuUser& u, const MenuOnScreen&) { u.pressEscape(); }, 0},
      {"a click outside", [](MenuUser& u, const MenuOnScreen& m) { u.click(m.x + m.width + 50, m.y + m.height + 50); },
       0},
  };
  for (const auto& c : cases) {
    choices.clear();
    std::atomic<bool> answered{false};
    // Connected here, not on the user's thread: the X libraries' connection set-up is not safe
    // beside the menu's on the window's thread.
    MenuUser u;
    std::thread user([&] {
      if (auto menu = u.waitForMenu()) c.act(u, *menu);
      answered = true;
    });
    ASSERT_TRUE(watcher.ask(area->itemName(), "ContextMenu"));
    const bool done = pumpUntil([&] { return !choices.empty(); });
    user.join();
    ASSERT_TRUE(done) << c.what;
    EXPECT_EQ(choices, std::vector<std::uint32_t>{c.chosen}) << c.what;
  }

  wm::NotifyIconData data;
  data.window = handle;
  data.id = 1;
  ASSERT_TRUE(wm::shellNotifyIcon(wm::NotifyIconMessage::remove, data));
  EXPECT_TRUE(area->itemName().empty());
}

// The host's click comes while the icon's registration still waits for the watcher's answer: the
// registration reads it off the bus along with the answer, and it must still reach the window
// (nothing else comes on the bus to have it read later).
TEST_F(X11NotificationAreaTest, AClickThatComesWhileTheIconRegistersReachesTheWindow) {
  TrayWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  watcher.activateWhileRegistering();
  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  ASSERT_TRUE(addIcon());
  ASSERT_FALSE(area->itemName().empty());
  EXPECT_TRUE(pumpUntil([&] { return activations == 1; })) << "the click waits on the bus unread";
}

TEST_F(X11NotificationAreaTest, WithoutAWatcherTheIconIsKeptUnshownAndTheApplicationGoesOn) {
  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  EXPECT_TRUE(addIcon());
  EXPECT_TRUE(area->itemName().empty());
  EXPECT_EQ(area->dockedWindow(), 0u) << "no XEmbed tray runs either";
}

// The desktop's XEmbed system tray: owns the screen's tray selection and, asked to dock an icon,
// maps it where a user can click it (a real tray would embed it in its panel first). Taking the
// selection, it announces itself with MANAGER on the root window, as trays do; it ends with its
// connection, which takes its window along.
class XEmbedTray {
 public:
  XEmbedTray() : c_(xcb_connect(nullptr, &screen_)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    window_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S" + std::to_string(screen_));
    xcb_set_selection_owner(c_, window_, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t manager{};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = root_;
    manager.type = atom("MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = window_;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~XEmbedTray() { xcb_disconnect(c_); }
  // The window the last dock request named, once it came; then mapped at (x, y).
  xcb_window_t waitForDockRequest(int x, int y) {
    const auto limit = std::chrono::steady_clock::now() + hungLimit;
    while (std::chrono::steady_clock::now() < limit) {
      while (auto* event = xcb_poll_for_event(c_)) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(event);
        xcb_window_t docked = 0;
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && m->type == opcode_ && m->data.data32[1] == 0)
          docked = m->data.data32[2];
        std::free(event);
        if (docked) {
          const std::uint32_t place[] = {static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)};
          xcb_configure_window(c_, docked, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
          xcb_map_window(c_, docked);
          std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
          return docked;
        }
      }
      // Every event read: the dock request is the next one the server sends.
      pollfd readable{xcb_get_file_descriptor(c_), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      if (left.count() > 0) ::poll(&readable, 1, static_cast<int>(left.count()));
    }
    return 0;
  }

  // The colour the screen shows at (x, y) of `window`, as 0xRRGGBB.
  std::uint32_t pixelAt(xcb_window_t window, int x, int y) {
    auto* image = xcb_get_image_reply(c_,
                                      xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                                    static_cast<std::int16_t>(y), 1, 1, ~0u),
                                      nullptr);
    std::uint32_t value = 0;
    if (image && xcb_get_image_data_length(image) >= 4) std::memcpy(&value, xcb_get_image_data(image), 4);
    std::free(image);
    return value & 0xFFFFFF;
  }

 private:
  xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
  }
  int screen_ = 0;
  xcb_connection_t* c_;
  xcb_window_t root_ = 0, window_ = 0;
  xcb_atom_t opcode_ = 0;
};

TEST_F(X11NotificationAreaTest, WithoutAWatcherAnXEmbedTrayDocksTheIconWhoseClicksReachTheWindow) {
  // The packaged icon, drawn in the docked window: a red square.
  platform::testing::TempFolder package;
  std::filesystem::create_directories(package / "assets" / "Icons" / "Brands");
  std::ofstream(package / "assets" / "Icons" / "Brands" / "murmurquill.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">)"
         R"(<rect width="32" height="32" fill="#FF0000"/></svg>)";
  winui::ScopedPackageFolder folder(package.path());
  XEmbedTray tray;
  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  ASSERT_TRUE(addIcon());
  EXPECT_TRUE(area->itemName().empty()) << "no watcher: not on the bus";
  const xcb_window_t docked = tray.waitForDockRequest(300, 300);
  ASSERT_NE(docked, 0u);
  EXPECT_EQ(area->dockedWindow(), docked);
  EXPECT_TRUE(pumpUntil([&] { return tray.pixelAt(docked, 12, 12) == 0xFF0000u; }))
      << std::hex << tray.pixelAt(docked, 12, 12);

  MenuUser user;
  user.click(310, 310);
  ASSERT_TRUE(pumpUntil([&] { return activations == 1; }));

  // A right click opens the window's menu; the user leaves it with Escape.
  MenuUser u;  // connected before the menu's connection, on this thread (as above)
  std::thread person([&] {
    if (u.waitForMenu()) u.pressEscape();
  });
  user.click(310, 310, 3);
  const bool answered = pumpUntil([&] { return !choices.empty(); });
  person.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(choices, std::vector<std::uint32_t>{0});

  wm::NotifyIconData data;
  data.window = handle;
  data.id = 1;
  ASSERT_TRUE(wm::shellNotifyIcon(wm::NotifyIconMessage::remove, data));
  EXPECT_EQ(area->dockedWindow(), 0u);
}

TEST_F(X11NotificationAreaTest, TheIconDocksInEachTrayThatComesAfterItAndItsClicksStillReachTheWindow) {
  platform::testing::TempFolder package;
  std::filesystem::create_directories(package / "assets" / "Icons" / "Brands");
  std::ofstream(package / "assets" / "Icons" / "Brands" / "murmurquill.svg")
      << R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">)"
         R"(<rect width="32" height="32" fill="#FF0000"/></svg>)";
  winui::ScopedPackageFolder folder(package.path());
  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  ASSERT_TRUE(addIcon());
  EXPECT_EQ(area->dockedWindow(), 0u) << "no tray runs yet";

  MenuUser user;
  // Each tray docks the icon where the user then clicks it: the first comes after the icon was
  // added, the second after the first ended, the third takes the selection over from the second.
  std::optional<XEmbedTray> trays[3];
  std::vector<xcb_window_t> docked;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("tray " + std::to_string(i + 1));
    if (i == 1) {
      trays[0].reset();
      ASSERT_TRUE(pumpUntil([&] { return area->dockedWindow() == 0; })) << "the ended tray's icon stays docked";
    }
    trays[i].emplace();
    const int at = 200 + 60 * i;
    const xcb_window_t window = trays[i]->waitForDockRequest(at, at);
    ASSERT_NE(window, 0u) << "the tray was not asked to dock the icon";
    docked.push_back(window);
    ASSERT_TRUE(pumpUntil([&] { return area->dockedWindow() == window; }));
    EXPECT_TRUE(pumpUntil([&] { return trays[i]->pixelAt(window, 12, 12) == 0xFF0000u; }))
        << std::hex << trays[i]->pixelAt(window, 12, 12);
    user.click(at + 10, at + 10);
    ASSERT_TRUE(pumpUntil([&] { return activations == i + 1; }));
  }
  EXPECT_NE(docked[0], docked[1]);
  EXPECT_NE(docked[1], docked[2]);
}

// While the user reads the menu the window's thread goes on with its work: what another thread
// hands it runs before the menu is answered (a thread held by the menu would stop drawing and look
// hung to the application's hang monitor).
TEST_F(X11NotificationAreaTest, TheWindowsThreadGoesOnWithItsWorkWhileTheMenuIsOpen) {
  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  const winui::DispatcherQueue queue = winui::DispatcherQueue::getForCurrentThread();
  platform::TestGate handed;
  std::atomic<bool> ranWhileOpen{false}, menuSeen{false}, secondDismissed{false}, firstClosed{false};
  // The user's connection is made here, before the menu's: the X libraries' connection set-up is
  // not safe on two threads at once.
  MenuUser u;
  std::thread person([&] {
    if (u.waitForMenu()) {
      menuSeen = true;
      queue.tryEnqueue([&] {
        handed.open();
        // A second menu while this one is open is dismissed at once, as the platform refuses it.
        if (firstClosed) return;
        const auto second = wm::createPopupMenu();
        wm::appendMenu(second, wm::mfString, showCommand, u"&Show");
        secondDismissed = wm::trackPopupMenu(second, wm::tpmReturnCmd, 120, 120, handle) == 0;
        wm::destroyMenu(second);
      });
      ranWhileOpen = handed.wait(hungLimit) && u.waitForMenu().has_value();
      u.pressEscape();
    }
  });
  queue.tryEnqueue([&] {
    const auto menu = wm::createPopupMenu();
    wm::appendMenu(menu, wm::mfString, showCommand, u"&Show");
    wm::appendMenu(menu, wm::mfString, exitCommand, u"E&xit");
    const std::uint32_t choice = wm::trackPopupMenu(menu, wm::tpmReturnCmd, 100, 100, handle);
    firstClosed = true;
    choices.push_back(choice);
    wm::destroyMenu(menu);
  });
  const bool answered = pumpUntil([&] { return !choices.empty(); });
  person.join();
  ASSERT_TRUE(menuSeen);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(ranWhileOpen) << "the work handed to the window's thread waited for the menu";
  EXPECT_TRUE(secondDismissed);
  EXPECT_EQ(choices, std::vector<std::uint32_t>{0}) << "Escape dismissed the menu";
}

// A real XEmbed tray (a panel as a desktop runs it) sizes its place for the icon by the icon
// window's size hints: the icon must get its 24 pixels, not a sliver.
TEST_F(X11NotificationAreaTest, ARealXEmbedTrayGivesTheIconItsSize) {
  const char* trayer = "/usr/bin/trayer";
  if (::access(trayer, X_OK) != 0) GTEST_SKIP() << "trayer is not installed (scripts/setup installs it)";
  std::string a0 = trayer, a1 = "--edge", a2 = "top", a3 = "--align", a4 = "left", a5 = "--widthtype", a6 = "request",
              a7 = "--heighttype", a8 = "pixel", a9 = "--height", a10 = "32", a11 = "--SetDockType", a12 = "false";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(),  a4.data(),  a5.data(),  a6.data(),
                  a7.data(), a8.data(), a9.data(), a10.data(), a11.data(), a12.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, trayer, nullptr, nullptr, argv, environ), 0);
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGTERM);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  } reap{pid};
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  struct Disconnect {
    xcb_connection_t* c;
    ~Disconnect() { xcb_disconnect(c); }
  } disconnect{c};
  const std::string name = "_NET_SYSTEM_TRAY_S0";
  auto* atomReply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.c_str()), nullptr);
  ASSERT_TRUE(atomReply);
  const xcb_atom_t selection = atomReply->atom;
  std::free(atomReply);
  const auto trayOwner = [&] {
    auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t w = owner ? owner->owner : XCB_NONE;
    std::free(owner);
    return w;
  };
  ASSERT_TRUE(pumpUntil([&] { return trayOwner() != XCB_NONE; })) << "trayer did not take the tray selection";

  auto area = X11NotificationArea::connect();
  ASSERT_TRUE(area);
  wm::setNotificationAreaHost(area);
  ASSERT_TRUE(addIcon());
  struct Shown {
    bool viewable = false;
    int width = 0, height = 0;
  };
  const auto shown = [&]() {
    Shown out;
    const xcb_window_t docked = area->dockedWindow();
    if (docked == 0) return out;
    auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, docked), nullptr);
    auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, docked), nullptr);
    if (attributes && geometry) {
      out.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      out.width = geometry->width;
      out.height = geometry->height;
    }
    std::free(attributes);
    std::free(geometry);
    return out;
  };
  // The tray maps the icon once it embedded it, and gives it the width the hints ask for.
  const bool sized = pumpUntil([&] {
    const Shown now = shown();
    return now.viewable && now.width >= 24 && now.height >= 24;
  });
  const Shown last = shown();
  EXPECT_TRUE(sized) << "the docked icon is " << last.width << " x " << last.height
                     << (last.viewable ? ", shown" : ", not shown");
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
