// Our windows' elements on the desktop's accessibility bus, read as another program reads them:
// a child process of this test finds the window's button by role and name over AT-SPI (libatspi)
// with its extents on the screen, the user clicks there through XTest and the button sees the
// click; a text box's text is read back, a password box's never, and the tree follows changes.

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"
#include "platform/xdisplay/AccessibleListTestSupport.h"
#include "platform/xdisplay/AccessibilityPublisher.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/xdisplay/X11WindowHostTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using testing::User;
namespace winui = platform::winui;

// A hang guard for waits on the real server and bus, never what a test checks.
constexpr auto busHungLimit = 30s;

// The tests look elements up by the names and texts written here, so a change here needs the same
// change there. The password's seven characters are also counted, as seven bullets.
constexpr char16_t accessiblePageMarkup[] =
    uR"(
<StackPanel xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
            xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml" Margin="24" Spacing="12" Background="#FFF3F3F3">
  <TextBox x:Name="Name" AutomationProperties.Name="Your name" Text="Ada Lovelace" Width="240"/>
  <PasswordBox x:Name="Secret" AutomationProperties.Name="Password" Password="hunter2" Width="240"/>
  <CheckBox x:Name="Keep" Content="Keep me signed in"/>
  <Button x:Name="Press" Content="Press me" Width="140"/>
</StackPanel>)";

// One accessible as the reading child printed it.
struct Read {
  // readOverTheBus fills this by position, so the four strings must stay ahead of the four numbers
  // and in this order. `states` is a run of words with a comma after each, such as
  // "enabled,showing,", and is searched by substring.
  std::string role, name, states, text;
  int x = 0, y = 0, width = 0, height = 0;
};

// The child: every accessible of the application with process id MQ_ACCESSIBLE_PID, one line
// each ("accessible|role|name|x|y|width|height|states|text"), through libatspi.
void printTree(AtspiAccessible* a, int depth) {
  // Bounds the recursion, so a tree that is very deep or leads back into itself still ends.
  if (depth > 40) return;
  GError* error = nullptr;
  gchar* role = atspi_accessible_get_role_name(a, &error);
  // The one error pointer serves every call below, and GLib wants it null on entry, so it is
  // cleared after each use. A failed string call leaves null, which is printed as an empty field.
  g_clear_error(&error);
  gchar* name = atspi_accessible_get_name(a, &error);
  g_clear_error(&error);
  gint x = 0, y = 0, w = 0, h = 0;
  // An element without this interface, or whose extents can't be read, keeps 0,0,0,0.
  if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
    if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_SCREEN, &error)) {
      x = r->x, y = r->y, w = r->width, h = r->height;
      g_free(r);
    }
    g_clear_error(&error);
    g_object_unref(c);
  }
  std::string states;
  if (AtspiStateSet* set = atspi_accessible_get_state_set(a)) {
    for (auto [state, word] : {std::pair{ATSPI_STATE_ENABLED, "enabled"},
                               {ATSPI_STATE_FOCUSED, "focused"},
                               {ATSPI_STATE_SHOWING, "showing"},
                               {ATSPI_STATE_FOCUSABLE, "focusable"},
                               {ATSPI_STATE_CHECKED, "checked"},
                               {ATSPI_STATE_EDITABLE, "editable"},
                               {ATSPI_STATE_ACTIVE, "active"}})
      if (atspi_state_set_contains(set, state)) states += std::string(word) + ",";
    g_object_unref(set);
  }
  std::string text;
  if (AtspiText* t = atspi_accessible_get_text_iface(a)) {
    // The end offset -1 asks for everything up to the end of the text.
    if (gchar* all = atspi_text_get_text(t, 0, -1, &error)) {
      text = all;
      g_free(all);
    }
    g_clear_error(&error);
    g_object_unref(t);
  }
  // The field order is a contract with readOverTheBus, which splits the line at the bars and picks
  // fields by index. Printing before the children puts each parent ahead of its subtree, so the
  // application comes first.
  std::printf("accessible|%s|%s|%d|%d|%d|%d|%s|%s\n", role ? role : "", name ? name : "", x, y, w, h, states.c_str(),
              text.c_str());
  // MQ_ACCESSIBLE_ACTION="role|name": that element's first action, as a screen reader's user
  // would take it.
  if (const char* wanted = std::getenv("MQ_ACCESSIBLE_ACTION");
      wanted && std::string(wanted) == std::string(role ? role : "") + "|" + (name ? name : "")) {
    // The element's line is already printed, so it shows the states from before the action. Seeing
    // the effect takes a second reading.
    if (AtspiAction* action = atspi_accessible_get_action_iface(a)) {
      gchar* first = atspi_action_get_action_name(action, 0, &error);
      g_clear_error(&error);
      const bool done = atspi_action_do_action(action, 0, &error);
      g_clear_error(&error);
      std::printf("action|%s|%d\n", first ? first : "", done ? 1 : 0);
      g_free(first);
      g_object_unref(action);
    }
  }
  g_free(role);
  g_free(name);
  const gint children = atspi_accessible_get_child_count(a, &error);
  g_clear_error(&error);
  // A count of zero or less, as after a failed call, visits no children. Each child fetched is a
  // reference held here until its whole subtree is printed.
  for (gint i = 0; i < children; ++i) {
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(a, i, &error)) {
      printTree(child, depth + 1);
      g_object_unref(child);
    }
    g_clear_error(&error);
  }
}

// This is the reading child's entry point rather than a check of its own. The DISABLED_ prefix
// keeps it out of ordinary runs, and readOverTheBus starts it by name with the flag that lets
// disabled tests run.
TEST(X11AccessibilityReader, DISABLED_PrintsTheApplication) {
  const char* pid = std::getenv("MQ_ACCESSIBLE_PID");
  ASSERT_NE(pid, nullptr);
  // atspi_init gives 0 when it starts the library and 1 when it was already started; both will do.
  ASSERT_LE(atspi_init(), 1);
  AtspiAccessible* desktop = atspi_get_desktop(0);
  ASSERT_NE(desktop, nullptr);
  GError* error = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, &error);
  g_clear_error(&error);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &error);
    g_clear_error(&error);
    if (!app) continue;
    // Other programs of the session may be on the same desktop, so only the application with the
    // wanted process id is printed.
    if (atspi_accessible_get_process_id(app, &error) == static_cast<guint>(std::atoi(pid))) printTree(app, 0);
    g_clear_error(&error);
    g_object_unref(app);
  }
  std::fflush(stdout);
  g_object_unref(desktop);
}

// Each test gets its own bus connection, publisher, host and window, while the desktop session is
// started once for the suite. A test changes the window, calls settle() so the change is
// published, has a child process read the tree with readOverTheBus(), and picks elements from the
// result with find(). Clicks from the user and actions from the child take effect only once the
// test pumps again.
class X11AccessibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session = new ScopedDesktopSession(); }
  static void TearDownTestSuite() {
    delete session;
    session = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(session->started()) << "scripts/desktop could not start a session";
    auto bus = uia::AtspiBus::connect(5s);
    ASSERT_TRUE(bus) << "no accessibility bus in the session";
    publisher = AccessibilityPublisher::forProcess(bus, "mq-accessibility-test");
    ASSERT_TRUE(publisher) << "the bridge did not start";
    host = X11WindowHost::connect();
    ASSERT_TRUE(host);
    // Done before any window is created, so the host already has its publisher when the page's
    // window appears.
    host->publishAccessibility(publisher);
    scoped.emplace(host);
    ASSERT_TRUE(user.ok());
    window = winui::Window::create();
    window->setTitle(u"Accessible page");
    window->appWindow().resize({420, 300});
    page = winui::XamlReader::load<winui::StackPanel>(accessiblePageMarkup);
    window->setContent(page);
    press = page->findName<winui::Button>(u"Press");
    keep = page->findName<winui::CheckBox>(u"Keep");
    name = page->findName<winui::TextBox>(u"Name");
    ASSERT_TRUE(press && keep && name);
    press->click.add([this](const auto&, winui::RoutedEventArgs&) { ++clicks; });
    window->activate();
    // The X server maps the window in its own time, and a click sent earlier would not land on it.
    ASSERT_TRUE(pumpUntil([&] { return user.isMapped(host->xWindowOf(*window)); }));
  }

  void TearDown() override {
    // A test may have closed the window itself. The wait that follows gives the publisher time to
    // pass on the closing before the members are destroyed.
    if (window && !window->isClosed()) window->close();
    if (publisher) (void)pumpUntil([&] { return publisher->caughtUp(); });
  }

  bool pumpUntil(const std::function<bool()>& done) {
    return testing::pumpUntil(*host, ui.queue(), done, busHungLimit);
  }

  // Lets the window's last change reach the bus: its drawing, the snapshot timer, the bus thread.
  bool settle() {
    // Two rounds, because the timers run by the first may change something that has to be drawn
    // and published in turn. The wait for the publisher comes last, when this thread has nothing
    // more to hand it.
    host->drawWhatChanged();
    ui.queue().advanceBy(200ms);
    host->drawWhatChanged();
    ui.queue().advanceBy(200ms);
    return pumpUntil([&] { return publisher->caughtUp(); });
  }

  // What another program reads of this process's accessibles.
  std::vector<Read> readOverTheBus(const std::string& action = "") {
    // The path goes through this process's id because /proc/self/exe would name whichever process
    // resolves it, here the shell. An empty action matches no element, since the child compares it
    // with "role|name", which holds at least the bar.
    const std::string command = "MQ_ACCESSIBLE_ACTION=" + platform::testing::shellQuoted(action) +
                                " MQ_ACCESSIBLE_PID=" + std::to_string(::getpid()) + " /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_also_run_disabled_tests "
                                "--gtest_filter=X11AccessibilityReader.DISABLED_PrintsTheApplication 2>&1";
    std::vector<Read> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    // This blocks the test's thread until the child ends, and nothing is pumped meanwhile. So call
    // settle() first, and pump afterwards for the effect of an action.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      // "action|" is seven characters long, so "action|click|1" is kept as "click|1". The list
      // grows over all readings of one test.
      if (line.starts_with("action|")) actions.push_back(line.substr(7));
      // The test framework's own output and the child's error stream come through the same pipe
      // and are passed over.
      if (!line.starts_with("accessible|")) continue;
      std::vector<std::string> f;
      std::stringstream in(line);
      // getline yields no part after a final bar, so a line with empty text gives only eight
      // parts. The padding below makes f[8] exist and be empty.
      for (std::string part; std::getline(in, part, '|');) f.push_back(part);
      while (f.size() < 10) f.emplace_back();
      out.push_back({f[1], f[2], f[7], f[8], std::atoi(f[3].c_str()), std::atoi(f[4].c_str()), std::atoi(f[5].c_str()),
                     std::atoi(f[6].c_str())});
    }
    ::pclose(pipe);
    return out;
  }

  // Takes the first exact match in the order printed. It returns a copy, so the result outlives a
  // list passed straight from readOverTheBus().
  static std::optional<Read> find(const std::vector<Read>& all, const std::string& role, const std::string& name) {
    for (const auto& r : all)
      if (r.role == role && r.name == name) return r;
    return std::nullopt;
  }

  // The element's box on the screen in device pixels (the window lies at the root's origin: no
  // window manager runs in the session).
  std::tuple<int, int, int, int> boxOf(const winui::FrameworkElement& e) const {
    const auto a = winui::transformPoint(e, nullptr, {0, 0});
    const auto b = winui::transformPoint(e, nullptr, {e.actualWidth(), e.actualHeight()});
    const double s = host->scale();
    // Both edges are rounded and the size is their difference. At scale 1, edges at 10.3 and 30.7
    // become 10 and 31, a width of 21, where rounding the width of 20.4 would give 20.
    const auto x = std::lround(a.x * s), y = std::lround(a.y * s);
    return {static_cast<int>(x), static_cast<int>(y), static_cast<int>(std::lround(b.x * s) - x),
            static_cast<int>(std::lround(b.y * s) - y)};
  }

  static inline ScopedDesktopSession* session = nullptr;
  // Members are destroyed in reverse order, so the references to the elements and the window go
  // before the host, the publisher and this UI thread.
  winui::testing::UiThread ui;
  std::shared_ptr<AccessibilityPublisher> publisher;
  std::shared_ptr<X11WindowHost> host;
  // Optional because it needs a connected host, which exists only partway through SetUp.
  std::optional<ScopedX11WindowHost> scoped;
  User user;
  std::shared_ptr<winui::Window> window;
  std::shared_ptr<winui::StackPanel> page;
  std::shared_ptr<winui::Button> press;
  std::shared_ptr<winui::CheckBox> keep;
  std::shared_ptr<winui::TextBox> name;
  int clicks = 0;
  std::vector<std::string> actions;  // "name|done" of each action the reading child took
};

TEST_F(X11AccessibilityTest, AButtonFoundByRoleAndNameIsClickedAtItsExtents) {
  ASSERT_TRUE(settle());
  const auto all = readOverTheBus();
  ASSERT_FALSE(all.empty()) << "nothing of this process on the bus";
  // The reader starts at the application and prints a parent before its children, so this must be
  // the first entry.
  EXPECT_EQ(all.front().role, "application");
  const auto frame = find(all, "frame", "Accessible page");
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->states.find("showing"), std::string::npos);
  EXPECT_NE(frame->states.find("active"), std::string::npos) << "the window in front is not told active";

  const auto button = find(all, "push button", "Press me");
  ASSERT_TRUE(button) << "the button is not on the bus by its role and name";
  const auto [x, y, w, h] = boxOf(*press);
  EXPECT_EQ(button->x, x);
  EXPECT_EQ(button->y, y);
  EXPECT_EQ(button->width, w);
  EXPECT_EQ(button->height, h);
  // An element whose extents can't be read reports zeros, so a zero-sized button could pass the
  // comparisons above without proving anything.
  EXPECT_GT(w, 0);
  EXPECT_NE(button->states.find("enabled"), std::string::npos);
  EXPECT_NE(button->states.find("showing"), std::string::npos);

  // The user clicks the middle of what the bus told.
  user.click(button->x + button->width / 2, button->y + button->height / 2);
  ASSERT_TRUE(pumpUntil([&] { return clicks == 1; })) << "the click at the button's extents missed it";

  const auto box = find(all, "entry", "Your name");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "Ada Lovelace");
  EXPECT_NE(box->states.find("editable"), std::string::npos);
  const auto secret = find(all, "password text", "Password");
  ASSERT_TRUE(secret);
  // One bullet for each character of the password: its length is told, its letters are not.
  EXPECT_EQ(secret->text, "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF");
  // Every element is searched, not just the password box, since the text could also surface
  // elsewhere in the tree.
  for (const auto& r : all) EXPECT_EQ(r.text.find("hunter2"), std::string::npos) << r.role << " " << r.name;
}

TEST_F(X11AccessibilityTest, AnActionTakenOverTheBusRunsOnTheElementsThread) {
  ASSERT_TRUE(settle());
  ASSERT_FALSE(keep->isChecked());
  (void)readOverTheBus("check box|Keep me signed in");
  // The child reports the action's name and that the call succeeded. The check box itself changes
  // on this thread, which is why the pump below waits for it separately.
  ASSERT_EQ(actions, std::vector<std::string>{"click|1"});
  ASSERT_TRUE(pumpUntil([&] { return keep->isChecked(); })) << "the action never reached the check box";
  // The new state has to be published before a second child can read it.
  ASSERT_TRUE(settle());
  const auto box = find(readOverTheBus(), "check box", "Keep me signed in");
  ASSERT_TRUE(box);
  EXPECT_NE(box->states.find("checked"), std::string::npos);
}

TEST_F(X11AccessibilityTest, TheTreeOnTheBusFollowsTheWindow) {
  ASSERT_TRUE(settle());
  ASSERT_TRUE(find(readOverTheBus(), "check box", "Keep me signed in"));

  // Typing, a new name, a control taken away and the focus moved: the next reader sees them.
  auto [nx, ny, nw, nh] = boxOf(*name);
  // Four pixels inside the right edge and halfway down, which gives the box the focus. Where the
  // caret lands doesn't matter, because End moves it behind the text before typing.
  user.click(nx + nw - 4, ny + nh / 2);
  ASSERT_TRUE(pumpUntil([&] { return name->focusState() != winui::FocusState::Unfocused; }));
  ASSERT_TRUE(user.press({0xff57 /* End */}));
  ASSERT_TRUE(user.type(" ok"));
  ASSERT_TRUE(pumpUntil([&] { return name->text() == u"Ada Lovelace ok"; }))
      << platform::utf16ToUtf8(name->text()).value_or("");
  press->setContent(winui::Value(std::u16string(u"Pressed")));
  keep->setVisibility(winui::Visibility::Collapsed);
  ASSERT_TRUE(settle());
  const auto all = readOverTheBus();
  EXPECT_FALSE(find(all, "check box", "Keep me signed in")) << "a collapsed control is still on the bus";
  // The old name must be gone as well as the new one present, or the tree would hold a stale
  // button.
  EXPECT_FALSE(find(all, "push button", "Press me"));
  EXPECT_TRUE(find(all, "push button", "Pressed"));
  const auto box = find(all, "entry", "Your name");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "Ada Lovelace ok");
  EXPECT_NE(box->states.find("focused"), std::string::npos);

  // Closing the window takes it off the bus.
  window->close();
  ASSERT_TRUE(settle());
  EXPECT_FALSE(find(readOverTheBus(), "frame", "Accessible page"));
}

TEST_F(X11AccessibilityTest, AVirtualisingListTellsEveryItemAndNamesOneFarOutOfView) {
  // Two thousand items, a few realised: a reader counts them all and names one far down
  // without the list being scrolled.
  constexpr std::size_t count = 2000;
  const auto list = testing::longNamedList(u"Dictations", count, 120);
  page->children().append(list);
  ASSERT_TRUE(settle());
  // Shows that the list really virtualises: with 200 or more of the 2000 items realised, the
  // counts below would prove little.
  ASSERT_LT(list->realizedCount(), count / 10);
  const auto all = readOverTheBus();
  std::size_t told = 0;
  // The comparison adds 1 for each list item and 0 for anything else.
  for (const auto& r : all) told += r.role == "list item";
  EXPECT_EQ(told, count) << "the bus tells only the realised items";
  const auto far = find(all, "list item", "Dictation 1500");
  ASSERT_TRUE(far) << "an item out of view is not named";
  EXPECT_EQ(far->states.find("showing"), std::string::npos) << "an item out of view is told showing";
  EXPECT_TRUE(find(all, "list item", "Dictation 1")) << "a realised item is not told";
  // Names count from one and indexes from zero, so "Dictation 1500" is at index 1499. Checked
  // after the reading, to show that naming the item made no container for it.
  EXPECT_FALSE(list->containerFromIndex(1499)) << "reading the list realised the item";
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
