// A user who writes through the desktop's input method: the input bus's daemon runs on the
// private session (Debian's ibus, its built-in engine over the international US layout: the dead
// acute key stands half typed in the box until the next letter makes the accented one), the user's keys come
// through XTest, and the box of our window shows the half-typed text, raises its composition
// events and takes what was committed.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/core/ToolkitLeakSuppressions.h"
#include "platform/core/Utf.h"
#include "platform/winui/Input.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/xdisplay/InputMethod.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/xdisplay/X11WindowHostTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using testing::User;
namespace winui = platform::winui;

// A hang guard for waits on the real server and daemon, never what a test checks.
constexpr auto daemonHungLimit = 30s;

constexpr char16_t imPageMarkup[] =
    uR"(
<Grid xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
      xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml" Background="#FFF3F3F3">
  <StackPanel Margin="24" Spacing="12" HorizontalAlignment="Left">
    <TextBox x:Name="Title" Width="240"/>
    <PasswordBox x:Name="Secret" Width="240"/>
  </StackPanel>
</Grid>)";

// Debian's input bus daemon on the session, with its files in the session's folder; stopped (and
// waited for) at the end.
class InputBusDaemon {
 public:
  explicit InputBusDaemon(const std::filesystem::path& folder)
      : config_("XDG_CONFIG_HOME", (folder / "im-config").string()),
        cache_("XDG_CACHE_HOME", (folder / "im-cache").string()),
        address_("IBUS_ADDRESS", std::nullopt) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("ibus-daemon", "ibus-daemon", "--panel=disable", "--emoji-extension=disable", "--config=disable",
               "--xim=no", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~InputBusDaemon() { stop(); }
  InputBusDaemon(const InputBusDaemon&) = delete;
  InputBusDaemon& operator=(const InputBusDaemon&) = delete;

  // The daemon's address file for the display names it (bounded).
  bool waitForAddress() {
    // Another process's file: looked at again until it is there.
    return pid_ > 0 &&
           platform::becomesTrue([] { return inputMethodBusAddress().has_value(); },
                                 std::chrono::duration_cast<std::chrono::milliseconds>(daemonHungLimit), 20ms);
  }
  // The built-in engine over the international US layout, which writes accents with dead keys, as
  // the user's choice in the desktop's settings (the tool sets the layout on the server too).
  static bool chooseBuiltInEngine() {
    return std::system("ibus engine xkb:us:intl:eng >/dev/null 2>&1") == 0 &&
           platform::testing::ScopedDesktopSession::run("ibus engine 2>/dev/null").value_or("") == "xkb:us:intl:eng\n";
  }
  void pause() { ::kill(pid_, SIGSTOP); }
  void resume() { ::kill(pid_, SIGCONT); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!platform::testing::childEndsWithin(pid_, 10s, &status)) {
      ADD_FAILURE() << "ibus-daemon did not end within 10 s of SIGTERM";
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = 0;
  }

 private:
  ScopedEnvironmentVariable config_, cache_, address_;
  pid_t pid_ = 0;
};

// The desktop's panel, which shows the input method's candidates: it owns the panel's name on the
// input bus and keeps where the daemon says the caret of the focused context lies. Every call
// of the daemon is answered (with nothing), on a thread of its own.
class CandidatePanel {
 public:
  explicit CandidatePanel(const std::string& address) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0)
      return;
    if (sd_bus_add_filter(bus_, nullptr, &CandidatePanel::called, this) < 0) return;
    // 4: don't queue, as a second panel would be refused.
    if (sd_bus_request_name(bus_, "org.freedesktop.IBus.Panel", 4) < 0) return;
    started_ = ::pipe(wake_) == 0;
    if (started_) thread_ = std::thread([this] { run(); });
  }
  ~CandidatePanel() {
    stopping_ = true;
    if (started_) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
    for (int fd : wake_)
      if (fd >= 0) ::close(fd);
  }
  CandidatePanel(const CandidatePanel&) = delete;
  CandidatePanel& operator=(const CandidatePanel&) = delete;

  bool started() const { return started_; }
  struct Place {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Place> lastCaret() {
    std::lock_guard lock(mutex_);
    return caret_;
  }

 private:
  static int called(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<CandidatePanel*>(data);
    std::uint8_t type = 0;
    sd_bus_message_get_type(m, &type);
    if (type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
    if (sd_bus_message_is_method_call(m, "org.freedesktop.IBus.Panel", "SetCursorLocation")) {
      Place p;
      if (sd_bus_message_read(m, "iiii", &p.x, &p.y, &p.width, &p.height) >= 0) {
        std::lock_guard lock(self->mutex_);
        self->caret_ = p;
      }
    }
    if (sd_bus_message_get_expect_reply(m)) sd_bus_reply_method_return(m, nullptr);
    return 1;
  }
  void run() {
    while (!stopping_) {
      while (sd_bus_process(bus_, nullptr) > 0) {
      }
      pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0}, {wake_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    }
  }

  sd_bus* bus_ = nullptr;
  int wake_[2] = {-1, -1};
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::optional<Place> caret_;
};

// The notices the host gives, kept for the test to read.
struct Notices {
  Notices() {
    setInputMethodNotices([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
  }
  ~Notices() { setInputMethodNotices(nullptr); }
  bool saw(const std::string& line) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines)
      if (l == line) return true;
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

class X11InputMethodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(user.ok());
    daemon.emplace(session.folder());
    ASSERT_TRUE(daemon->waitForAddress()) << "ibus-daemon wrote no address for the display";
    host = X11WindowHost::connect();
    ASSERT_TRUE(host);
    scoped.emplace(host);
    window = winui::Window::create();
    window->appWindow().resize({480, 240});
    page = winui::XamlReader::load<winui::Grid>(imPageMarkup);
    window->setContent(page);
    title = page->findName<winui::TextBox>(u"Title");
    ASSERT_TRUE(title);
    title->textCompositionStarted.add(
        [this](const auto&, winui::TextCompositionEventArgs&) { events.push_back(u"started"); });
    title->textCompositionChanged.add(
        [this](const auto&, winui::TextCompositionEventArgs& a) { events.push_back(u"changed " + a.text); });
    title->textCompositionEnded.add(
        [this](const auto&, winui::TextCompositionEventArgs& a) { events.push_back(u"ended " + a.text); });
    window->activate();
    const auto id = host->xWindowOf(*window);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(pumpUntil([&] { return user.isMapped(id); }));
    ASSERT_TRUE(pumpUntil([&] { return host->inputMethodReady(); })) << "the input method made no context for us";
    EXPECT_TRUE(notices.saw("stage=input_method result=ibus"));
    focusTitle();
    // The engine goes to the context that has the focus.
    ASSERT_TRUE(InputBusDaemon::chooseBuiltInEngine()) << "the daemon took no engine";
  }

  void focusTitle() {
    const auto p = winui::transformPoint(*title, nullptr, {title->actualWidth() / 2, title->actualHeight() / 2});
    user.click(static_cast<int>(p.x * host->scale()), static_cast<int>(p.y * host->scale()));
    ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == title; }));
  }

  bool pumpUntil(const std::function<bool()>& done) {
    return testing::pumpUntil(*host, ui.queue(), done,
                              std::chrono::duration_cast<std::chrono::milliseconds>(daemonHungLimit));
  }

  std::string shown() { return platform::utf16ToUtf8(title->text()).value_or("?"); }

  // The dead acute key of the international layout: the engine holds it half typed.
  void composeAcute() {
    const auto before = title->text().size();
    ASSERT_TRUE(user.press({'\''}));
    ASSERT_TRUE(pumpUntil([&] { return title->isComposing() && title->text().size() > before; }))
        << "shown: " << shown();
  }

  Notices notices;
  ScopedDesktopSession session;
  std::optional<InputBusDaemon> daemon;
  winui::testing::UiThread ui;
  std::shared_ptr<X11WindowHost> host;
  std::optional<ScopedX11WindowHost> scoped;
  User user;
  std::shared_ptr<winui::Window> window;
  std::shared_ptr<winui::Grid> page;
  std::shared_ptr<winui::TextBox> title;
  std::vector<std::u16string> events;
};

TEST_F(X11InputMethodTest, AComposedCharacterLandsInTheBoxAfterItsHalfTypedText) {
  ASSERT_TRUE(user.type("ab"));
  ASSERT_TRUE(pumpUntil([&] { return title->text() == u"ab"; })) << "plain keys pass through: " << shown();
  EXPECT_TRUE(events.empty());
  composeAcute();
  EXPECT_EQ(title->text().substr(0, 2), u"ab") << "the half-typed text stands after what was typed";
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), u"started");
  EXPECT_EQ(title->caretIndex(), static_cast<std::int32_t>(title->text().size())) << "the caret follows it";
  ASSERT_TRUE(user.type("e"));
  ASSERT_TRUE(pumpUntil([&] { return !title->isComposing(); })) << "shown: " << shown();
  EXPECT_EQ(title->text(), u"ab\u00e9");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), u"ended \u00e9");
  ASSERT_TRUE(user.type("c"));
  ASSERT_TRUE(pumpUntil([&] { return title->text() == u"ab\u00e9c"; })) << "shown: " << shown();
}

// Moving to another box drops what was half typed there; the password box is never composed
// into: its keys come as ever.
TEST_F(X11InputMethodTest, LeavingTheBoxDropsTheHalfTypedTextAndAPasswordBoxTakesKeysAlone) {
  composeAcute();
  auto secret = page->findName<winui::PasswordBox>(u"Secret");
  ASSERT_TRUE(secret);
  const auto p = winui::transformPoint(*secret, nullptr, {secret->actualWidth() / 2, secret->actualHeight() / 2});
  user.click(static_cast<int>(p.x * host->scale()), static_cast<int>(p.y * host->scale()));
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == secret; }));
  ASSERT_TRUE(user.type("pw"));
  ASSERT_TRUE(pumpUntil([&] { return secret->password() == u"pw"; }));
  EXPECT_FALSE(title->isComposing());
  EXPECT_EQ(title->text(), u"") << "shown: " << shown();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), u"ended ");
  focusTitle();
  ASSERT_TRUE(user.type("x"));
  ASSERT_TRUE(pumpUntil([&] { return title->text() == u"x"; })) << "the input method starts afresh: " << shown();
}

// A hung input method does not hold the user's keys: past the bound on the window's clock the
// key is typed as without one, and once the daemon answers again keys go through it again.
TEST_F(X11InputMethodTest, AKeyTheInputMethodLeavesUnansweredIsTypedAfterTheBound) {
  daemon->pause();
  ASSERT_TRUE(user.type("q"));
  // The press and the release, offered and unanswered.
  ASSERT_TRUE(pumpUntil([&] { return host->keysAwaitingInputMethod() == 2; }));
  EXPECT_EQ(title->text(), u"") << "waits for the input method's answer";
  ui.queue().advanceBy(1900ms);
  EXPECT_EQ(title->text(), u"") << "still within the bound";
  ui.queue().advanceBy(200ms);
  EXPECT_EQ(title->text(), u"q");
  EXPECT_EQ(host->keysAwaitingInputMethod(), 0u);
  EXPECT_TRUE(notices.saw("stage=input_method result=no_answer"));
  ASSERT_TRUE(user.type("r"));
  ASSERT_TRUE(pumpUntil([&] { return title->text() == u"qr"; })) << "typed at once meanwhile: " << shown();
  daemon->resume();
  ASSERT_TRUE(pumpUntil([&] { return notices.saw("stage=input_method result=answers_again"); }));
  composeAcute();
  ASSERT_TRUE(user.type("e"));
  ASSERT_TRUE(pumpUntil([&] { return title->text() == u"qr\u00e9"; })) << "shown: " << shown();
}

// The candidates sit at the caret: the daemon tells its panel where our box's caret lies on the
// screen, after the half-typed text.
TEST_F(X11InputMethodTest, TheInputMethodIsToldWhereTheCaretLiesOnTheScreen) {
  const auto address = inputMethodBusAddress();
  ASSERT_TRUE(address);
  CandidatePanel panel(*address);
  ASSERT_TRUE(panel.started()) << "the panel could not take its name on the input bus";
  ASSERT_TRUE(user.type("abc"));
  composeAcute();
  const double k = host->scale();
  const auto [originX, originY] = user.originOf(host->xWindowOf(*window));
  const auto box = winui::transformPoint(*title, nullptr, {});
  const int left = originX + static_cast<int>(box.x * k), top = originY + static_cast<int>(box.y * k);
  const int right = left + static_cast<int>(title->actualWidth() * k);
  const int bottom = top + static_cast<int>(title->actualHeight() * k);
  const auto caret = title->caretBounds();
  ASSERT_TRUE(caret);
  const int caretX = left + static_cast<int>(caret->x * k);
  // Where the caret stands after "abc" and the half-typed accent, give or take a pixel's rounding.
  const auto atCaret = [&] {
    const auto p = panel.lastCaret();
    return p && std::abs(p->x - caretX) <= 1 && p->y >= top && p->y < bottom && p->height > 0;
  };
  ASSERT_TRUE(pumpUntil(atCaret)) << "told: "
                                  << (panel.lastCaret() ? std::to_string(panel.lastCaret()->x) + "," +
                                                              std::to_string(panel.lastCaret()->y)
                                                        : std::string("nothing"))
                                  << " box " << left << "," << top << " to " << right << "," << bottom << " caret at "
                                  << caretX;
  EXPECT_GT(caretX, left + 5) << "after the text, not at the box's start";
}

// The input method ending mid-session (the user quit it, it crashed) leaves the keys to the
// window at once, without waiting for answers that cannot come.
TEST_F(X11InputMethodTest, WhenTheInputMethodEndsTheKeysAreTypedAsWithoutOne) {
  composeAcute();
  daemon->stop();
  ASSERT_TRUE(pumpUntil([&] { return notices.saw("stage=input_method result=lost"); }));
  EXPECT_FALSE(host->inputMethodReady());
  ASSERT_TRUE(user.type("z"));
  ASSERT_TRUE(pumpUntil([&] { return title->text() == u"z"; })) << "shown: " << shown();
  EXPECT_FALSE(title->isComposing()) << "what it half typed is gone with it";
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), u"ended ");
}

// Without an input method on the display the host offers keys to none (the window tests, whose
// sessions run none, show the keys as ever), and the notices say which was chosen.
TEST(X11InputMethodAbsent, WithoutAnInputMethodTheNoticesSayNoneWasChosen) {
  Notices notices;
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started());
  ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (session.folder() / "no-im").string());
  ScopedEnvironmentVariable address("IBUS_ADDRESS", std::nullopt);
  winui::testing::UiThread ui;
  auto host = X11WindowHost::connect();
  ASSERT_TRUE(host);
  EXPECT_FALSE(host->inputMethodReady());
  EXPECT_TRUE(notices.saw("stage=input_method result=none"));
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
