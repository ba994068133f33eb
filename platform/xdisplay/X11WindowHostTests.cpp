// The application's windows on a real X server, in a private desktop session: a shown window is
// an X window showing what the renderer draws, a user's clicks and keys sent through XTest reach
// the element tree, and the server's close request goes to the window's native procedure.

#include "platform/xdisplay/X11WindowHost.h"
#include "platform/xdisplay/X11WindowHostTestSupport.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/clipboard/TextBoxPaste.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/xdisplay/SharedDisplay.h"
#include "platform/xdisplay/X11FloatingWindows.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/winmsg/NativeWindows.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/Application.h"
#include "platform/winui/XamlControlsResources.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"
#include "platform/core/ToolkitLeakSuppressions.h"

// libXau keeps the name of the authority file it found.
MQ_SUPPRESS_TOOLKIT_LEAKS("leak:libXau\n")

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
using platform::testing::ScopedDesktopSession;
using testing::User;
namespace winui = platform::winui;
namespace clip = platform::clipboard;

// A hang guard for waits on the real server, never what a test checks.
constexpr auto serverHungLimit = 30s;

constexpr char16_t pageMarkup[] =
    uR"(
<Grid xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
      xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml" Background="#FFF3F3F3">
  <StackPanel Margin="24" Spacing="12" HorizontalAlignment="Left">
    <TextBlock Text="Name and save" FontSize="20"/>
    <TextBox x:Name="Name" Width="240"/>
    <Button x:Name="Save" Content="Save" Width="120"/>
    <Button x:Name="Cancel" Content="Cancel" Width="120"/>
  </StackPanel>
</Grid>)";

// The window's pixels as another program sees them on the screen: `xwd` of the X window, its
// 32-bit ZPixmap read back as opaque ARGB words.
std::optional<winui::RenderedImage> screenshot(const std::filesystem::path& folder, std::uint32_t window) {
  const auto file = folder / "window.xwd";
  const std::string command = "xwd -silent -id " + std::to_string(window) + " -out " + file.string();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  auto word = [&](std::size_t index) -> std::uint32_t {
    const std::size_t at = index * 4;
    if (at + 4 > bytes.size()) return 0;
    return (std::uint32_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
  };
  const std::uint32_t headerSize = word(0), width = word(4), height = word(5), byteOrder = word(7),
                      bitsPerPixel = word(11), bytesPerLine = word(12), colours = word(19);
  if (bitsPerPixel != 32 || width == 0 || height == 0) return std::nullopt;
  const std::size_t start = headerSize + colours * 12;
  if (start + static_cast<std::size_t>(bytesPerLine) * height > bytes.size()) return std::nullopt;
  winui::RenderedImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const unsigned char* p = &bytes[start + y * bytesPerLine + x * 4];
      const std::uint32_t v =
          byteOrder == 0 ? (p[0] | (p[1] << 8) | (p[2] << 16)) : ((p[1] << 16) | (p[2] << 8) | p[3]);
      image.pixels[y * width + x] = 0xFF000000u | v;
    }
  }
  return image;
}

// Waits until the server has handled everything sent on `connection`.
void waitForServerOf(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// Pixels of a screenshot and the renderer's picture that differ by more than one level in a
// channel (a 24-bit visual of premultiplied words rounds anti-aliased text edges by one).
template <typename Shot, typename Drawn>
std::size_t pixelsDifferingByMoreThanALevel(const Shot& shot, const Drawn& drawn) {
  std::size_t differing = 0;
  for (std::size_t i = 0; i < drawn.pixels.size(); ++i) {
    for (int shift : {0, 8, 16}) {
      const int a = (shot.pixels[i] >> shift) & 0xFF, b = (drawn.pixels[i] >> shift) & 0xFF;
      if (std::abs(a - b) > 1) {
        ++differing;
        break;
      }
    }
  }
  return differing;
}

// The host on a connection of its own, and on the one it shares with the floating windows in the
// application, whose reader then takes every event beside it.
enum class HostConnection { own, sharedWithFloatingWindows };

class X11WindowHostTest : public ::testing::TestWithParam<HostConnection> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    if (GetParam() == HostConnection::own) {
      host = X11WindowHost::connect();
    } else {
      const auto display = SharedDisplay::connect();
      ASSERT_TRUE(display);
      host = X11WindowHost::connectTo(display);
      floating = X11FloatingWindows::connectTo(display);
      ASSERT_TRUE(floating);
    }
    ASSERT_TRUE(host);
    scoped.emplace(host);
    ASSERT_TRUE(user.ok());
    window = winui::Window::create();
    window->setTitle(u"Quill test page");
    window->appWindow().resize({480, 320});
    page = winui::XamlReader::load<winui::Grid>(pageMarkup);
    window->setContent(page);
    name = page->findName<winui::TextBox>(u"Name");
    save = page->findName<winui::Button>(u"Save");
    cancel = page->findName<winui::Button>(u"Cancel");
    ASSERT_TRUE(name && save && cancel);
    save->click.add([this](const auto&, winui::RoutedEventArgs&) { saved.push_back(name->text()); });
    window->activate();
    xWindow = host->xWindowOf(*window);
    ASSERT_NE(xWindow, 0u);
    ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  }

  bool pumpUntil(const std::function<bool()>& done) {
    return testing::pumpUntil(*host, ui.queue(), done, serverHungLimit);
  }
  // The window's pixels on the screen are the renderer's: both come from the same renderer, so
  // they may only differ where a channel rounds by one level (24-bit visual of premultiplied
  // words) on anti-aliased text edges.
  void expectTheScreenShowsTheRenderersPixels() {
    auto shot = screenshot(session.folder(), xWindow);
    ASSERT_TRUE(shot);
    const auto drawn = winui::renderToImage(*window->xamlRoot(), {.scale = host->scale()});
    ASSERT_EQ(shot->width, drawn.width);
    ASSERT_EQ(shot->height, drawn.height);
    EXPECT_EQ(pixelsDifferingByMoreThanALevel(*shot, drawn), 0u);
  }

  // The middle of `element` on the screen (the window lies at the root's origin: no window
  // manager runs in the session).
  std::pair<int, int> centreOf(const winui::FrameworkElement& element) {
    const auto p = winui::transformPoint(element, nullptr, {element.actualWidth() / 2, element.actualHeight() / 2});
    return {static_cast<int>(p.x * host->scale()), static_cast<int>(p.y * host->scale())};
  }

  ScopedDesktopSession session;
  winui::testing::UiThread ui;
  std::shared_ptr<X11WindowHost> host;
  std::shared_ptr<X11FloatingWindows> floating;  // beside the host on its connection, or none
  std::optional<ScopedX11WindowHost> scoped;
  User user;
  std::shared_ptr<winui::Window> window;
  std::shared_ptr<winui::Grid> page;
  std::shared_ptr<winui::TextBox> name;
  std::shared_ptr<winui::Button> save, cancel;
  std::vector<std::u16string> saved;
  std::uint32_t xWindow = 0;
};

TEST_P(X11WindowHostTest, TheShownWindowIsAnXWindowWithTheRenderersPixels) {
  EXPECT_EQ(user.property(xWindow, "_NET_WM_NAME"), "Quill test page");
  EXPECT_EQ(user.property(xWindow, "WM_CLASS"), std::string("murmurquill\0MurmurQuill\0", 24));
  ASSERT_TRUE(pumpUntil([&] { return true; }));
  expectTheScreenShowsTheRenderersPixels();
}

// A hidden window keeps no picture of its own; shown again, with what changed meanwhile, the
// screen holds the whole of the renderer's pixels.
TEST_P(X11WindowHostTest, AWindowShownAgainAfterHidingIsDrawnWhole) {
  ASSERT_TRUE(pumpUntil([&] { return true; }));
  window->appWindow().hide();
  ASSERT_TRUE(pumpUntil([&] { return !user.isMapped(xWindow); }));
  name->setText(u"typed while hidden");
  window->appWindow().show();
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  ASSERT_TRUE(pumpUntil([&] { return true; }));
  expectTheScreenShowsTheRenderersPixels();
}

// Minimised under a window manager (which iconifies it by unmapping it), the window keeps no
// picture either; restored, with what changed meanwhile, it is drawn whole.
TEST_P(X11WindowHostTest, AWindowIconifiedByTheWindowManagerKeepsNoPictureAndIsDrawnWholeWhenRestored) {
  ASSERT_TRUE(pumpUntil([&] { return true; }));
  EXPECT_GT(host->pictureBytes(*window), 0u) << "a shown window keeps its last drawing to send only what changes";
  user.claimWindowManager();
  struct Release {
    User& user;
    ~Release() { user.releaseWindowManager(); }
  } release{user};
  const auto handle = winmsg::windowHandleOf(*window);
  winmsg::showWindow(handle, winmsg::ShowCommand::minimize);
  ASSERT_TRUE(pumpUntil([&] { return true; }));
  EXPECT_GT(host->pictureBytes(*window), 0u) << "asked to iconify, still on the screen";
  user.unmapWindow(xWindow);  // the window manager iconifies it
  ASSERT_TRUE(pumpUntil([&] { return host->pictureBytes(*window) == 0; }));
  name->setText(u"typed while minimised");
  user.mapWindow(xWindow);  // and brings it back
  // The drawing comes at the frame's end, on the window queue's clock.
  ASSERT_TRUE(pumpUntil([&] {
    ui.queue().advanceBy(20ms);
    return host->pictureBytes(*window) > 0;
  }));
  ASSERT_TRUE(pumpUntil([&] { return true; }));
  expectTheScreenShowsTheRenderersPixels();
}

TEST_P(X11WindowHostTest, AWindowAtRestIsNotDrawnAgainAndChangesAreDrawnAtMostOnceAFrame) {
  int layouts = 0;
  page->layoutUpdated.add([&](const auto&) { ++layouts; });
  ui.queue().advanceBy(1s);
  host->drawWhatChanged();
  const int settled = layouts;

  // Work that changes nothing on the screen (a service's answer, a watchdog's probe) costs no
  // layout and no drawing.
  auto queue = winui::DispatcherQueue::getForCurrentThread();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(queue.tryEnqueue([] {}));
    ui.queue().runUntilIdle();
    EXPECT_EQ(host->drawWhatChanged(), 0u);
  }
  EXPECT_EQ(layouts, settled) << "laid out again although nothing changed";

  // A change a frame after the last drawing is drawn at once; the next one within the same
  // frame waits for the frame's end, and is drawn then.
  name->setText(u"first change");
  EXPECT_GT(host->drawWhatChanged(), 0u);
  EXPECT_EQ(layouts, settled + 1);
  name->setText(u"second change");
  EXPECT_EQ(host->drawWhatChanged(), 0u);
  EXPECT_EQ(layouts, settled + 1) << "drawn twice within one frame";
  ui.queue().advanceBy(20ms);
  EXPECT_EQ(layouts, settled + 2) << "the change was never drawn";
}

TEST_P(X11WindowHostTest, ClicksAndTypingFromTheUserReachThePage) {
  auto [nx, ny] = centreOf(*name);
  user.click(nx, ny);
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == name; }));
  ASSERT_TRUE(user.type("quill"));
  ASSERT_TRUE(user.press({0xffe1 /* Shift_L */, 'x'}));
  ASSERT_TRUE(pumpUntil([&] { return name->text() == u"quillX"; })) << "typed: " << name->text().size();
  ASSERT_TRUE(user.press({0xff08 /* BackSpace */}));
  auto [sx, sy] = centreOf(*save);
  user.click(sx, sy);
  ASSERT_TRUE(pumpUntil([&] { return !saved.empty(); }));
  EXPECT_EQ(saved, std::vector<std::u16string>{u"quill"});
}

// The wheel through XTest: over a page's own scroller inside a window that shows only part of
// its page, the page scrolls first, the window's view takes the turns the page can no longer
// use, and Shift or the tilt wheel move the view sideways.
TEST_P(X11WindowHostTest, TheWheelScrollsThePageThenTheWindowsViewAndShiftTurnsItSideways) {
  auto outer = winui::XamlReader::load<winui::ScrollViewer>(
      uR"(<ScrollViewer xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
            HorizontalScrollMode="Auto" HorizontalScrollBarVisibility="Auto"
            VerticalScrollMode="Auto" VerticalScrollBarVisibility="Auto">
          <Grid Width="800" Height="600" Background="#FFF3F3F3" HorizontalAlignment="Left" VerticalAlignment="Top">
            <ScrollViewer x:Name="Inner" xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml"
                          Width="200" Height="200" HorizontalAlignment="Left" VerticalAlignment="Top">
              <StackPanel Height="400" Background="#FFDDDDDD"/>
            </ScrollViewer>
          </Grid>
        </ScrollViewer>)");
  ASSERT_TRUE(outer);
  auto inner = outer->findName<winui::ScrollViewer>(u"Inner");
  ASSERT_TRUE(inner);
  window->setContent(outer);
  ASSERT_TRUE(pumpUntil([&] {
    window->xamlRoot()->updateLayout();
    return inner->scrollableHeight() == 200 && outer->scrollableWidth() > 0;
  })) << "page "
      << inner->scrollableHeight() << ", view " << outer->scrollableWidth();
  const auto [x, y] = centreOf(*inner);
  user.moveTo(x, y);
  struct Case {
    const char* name;
    std::uint8_t button;
    bool shift;
    int turns;
    double inner, outerX, outerY;
  };
  const Case cases[] = {
      {"down scrolls the page", 5, false, 1, 48, 0, 0},
      {"down to the page's end", 5, false, 4, 200, 0, 0},
      {"past it the window's view goes on", 5, false, 1, 200, 0, 48},
      {"Shift turns it sideways", 5, true, 1, 200, 48, 48},
      {"the tilt wheel too", 7, false, 1, 200, 96, 48},
      {"up scrolls the page back first", 4, false, 1, 152, 96, 48},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < c.turns; ++i) ASSERT_TRUE(user.wheel(c.button, c.shift));
    EXPECT_TRUE(pumpUntil([&] {
      return inner->verticalOffset() == c.inner && outer->horizontalOffset() == c.outerX &&
             outer->verticalOffset() == c.outerY;
    })) << "page "
        << inner->verticalOffset() << ", view " << outer->horizontalOffset() << "," << outer->verticalOffset();
  }
}

// A long text in the one-line box: the user's End scrolls it to its end with the caret in view,
// and a click on the scrolled text puts the caret where the text under the pointer is drawn
// (the click and the key through XTest, the window's own event thread).
TEST_P(X11WindowHostTest, AOneLineBoxScrollsToTheUsersCaretAndAClickLandsOnTheShownText) {
  std::u16string text;
  while (text.size() < 200'000) text += u"dictate the words you mean ";
  name->setText(text);
  const auto size = static_cast<std::int32_t>(text.size());
  auto [nx, ny] = centreOf(*name);
  user.click(nx, ny);
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == name; }));
  ASSERT_TRUE(user.press({0xff57 /* End */}));
  ASSERT_TRUE(pumpUntil([&] { return name->caretIndex() == size; })) << "caret at " << name->caretIndex();
  auto viewer = std::dynamic_pointer_cast<winui::ScrollViewer>(name->getTemplateChild(u"ContentElement"));
  ASSERT_TRUE(viewer);
  auto block = std::dynamic_pointer_cast<winui::TextBlock>(viewer->content().object());
  ASSERT_TRUE(block);
  const double viewLeft = winui::transformPoint(*block, name.get(), {0, 0}).x;
  const auto caret = name->caretBounds();
  ASSERT_TRUE(caret);
  EXPECT_GE(caret->x, viewLeft);
  EXPECT_LE(caret->x, viewLeft + viewer->viewportWidth()) << "the caret is out of the box's view";

  // 40 pixels into the shown text: the caret goes to the position drawn nearest that point.
  window->xamlRoot()->updateLayout();
  const winui::Point local{40, block->actualHeight() / 2};
  const auto expected = static_cast<std::int32_t>(block->caretPositionAt(local));
  EXPECT_GT(expected, size - 200) << "the point is on the scrolled text, near its end";
  const auto at = winui::transformPoint(*block, nullptr, local);
  user.click(static_cast<int>(at.x * host->scale()), static_cast<int>(at.y * host->scale()));
  ASSERT_TRUE(pumpUntil([&] { return name->caretIndex() == expected; })) << "caret at " << name->caretIndex();
  EXPECT_EQ(name->selectionLength(), 0);
}

// The user presses in the box, drags past its right edge and holds the pointer still there: the
// selection goes on growing with the box's timer (the UI thread's clock, advanced by the test)
// with no further pointer events, and stops once the button is let go.
TEST_P(X11WindowHostTest, ASelectionHeldPastTheBoxsEdgeGoesOnScrollingUntilReleased) {
  std::u16string text;
  while (text.size() < 2'000) text += u"dictate the words you mean ";
  name->setText(text);
  auto [nx, ny] = centreOf(*name);
  user.click(nx, ny);
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == name; }));
  ASSERT_TRUE(user.press({0xff50 /* Home */}));
  ASSERT_TRUE(pumpUntil([&] { return name->caretIndex() == 0; })) << "caret at " << name->caretIndex();
  // The press lands on the text as last drawn.
  window->xamlRoot()->updateLayout();
  user.moveTo(nx + 5, ny);
  user.buttonDown();
  ASSERT_TRUE(pumpUntil([&] { return name->caretIndex() > 0; })) << "the press placed no caret";
  const auto anchor = name->caretIndex();
  const auto right = winui::transformPoint(*name, nullptr, {name->actualWidth() + 30, name->actualHeight() / 2});
  user.moveTo(static_cast<int>(right.x * host->scale()), ny);
  ASSERT_TRUE(pumpUntil([&] { return name->selectionLength() > 0; })) << "the drag selected nothing";
  auto viewer = std::dynamic_pointer_cast<winui::ScrollViewer>(name->getTemplateChild(u"ContentElement"));
  ASSERT_TRUE(viewer);
  auto block = std::dynamic_pointer_cast<winui::TextBlock>(viewer->content().object());
  ASSERT_TRUE(block);
  const double viewLeft = winui::transformPoint(*block, name.get(), {0, 0}).x;
  auto held = name->caretIndex();
  for (int tick = 0; tick < 10; ++tick) {
    ui.queue().advanceBy(winui::TextBox::dragScrollInterval);
    ASSERT_TRUE(pumpUntil([&] { return name->caretIndex() > held; })) << "tick " << tick << ": caret at " << held;
    held = name->caretIndex();
    window->xamlRoot()->updateLayout();
    const auto caret = name->caretBounds();
    ASSERT_TRUE(caret);
    EXPECT_LE(caret->x, viewLeft + viewer->viewportWidth()) << "tick " << tick << ": the caret is out of view";
  }
  EXPECT_EQ(name->selectionStart(), anchor) << "the press's end stays";
  EXPECT_EQ(name->selectionLength(), held - anchor);
  user.buttonUp();
  ASSERT_TRUE(pumpUntil([&] { return ui.queue().advanceBy(winui::TextBox::dragScrollInterval) == 0; }))
      << "the timer goes on after the release";
  const auto released = name->caretIndex();
  ui.queue().advanceBy(std::chrono::seconds(1));
  host->sync();
  ui.queue().runUntilIdle();
  EXPECT_EQ(name->caretIndex(), released);
}

// Ctrl+A selects the whole text of the box, as on any desktop (onboarding's editing practice
// asks for exactly that): the next key typed replaces it.
TEST_P(X11WindowHostTest, CtrlASelectsTheWholeTextOfTheBox) {
  auto [nx, ny] = centreOf(*name);
  user.click(nx, ny);
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == name; }));
  ASSERT_TRUE(user.type("quill"));
  ASSERT_TRUE(user.press({0xff50 /* Home */}));
  ASSERT_TRUE(pumpUntil([&] { return name->text() == u"quill" && name->selectionStart() == 0; }));
  ASSERT_TRUE(user.press({0xffe3 /* Control_L */, 'a'}));
  ASSERT_TRUE(pumpUntil([&] { return name->selectionLength() == 5; })) << "selected: " << name->selectionLength();
  EXPECT_EQ(name->selectionStart(), 0);
  EXPECT_EQ(name->text(), u"quill") << "Ctrl+A types nothing";
  ASSERT_TRUE(user.type("x"));
  ASSERT_TRUE(pumpUntil([&] { return name->text() == u"x"; })) << "typed over the selection: " << name->text().size();
}

// The user switches the layout while the window is open (setxkbmap), and an input tool types a
// character no key carries by mapping it onto a spare key for one press, as such tools do: both
// reach the box as the server's keymap of that moment says, not as it was at start.
TEST_P(X11WindowHostTest, TypingFollowsTheServersKeymapAfterALayoutSwitchAndARemappedKey) {
  auto [nx, ny] = centreOf(*name);
  user.click(nx, ny);
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == name; }));
  // The user's keys by their place on a US keyboard, read before the switch.
  ASSERT_TRUE(user.type("y"));
  ASSERT_TRUE(pumpUntil([&] { return name->text() == u"y"; }));
  ASSERT_EQ(std::system("setxkbmap -layout de"), 0) << "the German layout could not be set";
  // The key of "y" is "z" in the German layout, and the key of "[" is "ü".
  const auto german = [&] { return name->text() == u"yzü"; };
  ASSERT_TRUE(user.press({'y'}));
  ASSERT_TRUE(user.press({0x5b /* bracketleft on the US map */}));
  ASSERT_TRUE(pumpUntil(german)) << "typed: " << platform::utf16ToUtf8(name->text()).value_or("?");

  // A spare keycode mapped to é for one press, then back to nothing.
  xcb_connection_t* tool = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(tool));
  const xcb_setup_t* setup = xcb_get_setup(tool);
  const std::uint8_t first = setup->min_keycode;
  const std::uint8_t count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  std::uint8_t spare = 0;
  int per = 0;
  if (auto* mapping = xcb_get_keyboard_mapping_reply(tool, xcb_get_keyboard_mapping(tool, first, count), nullptr)) {
    per = mapping->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
    for (int i = count - 1; i >= 0 && spare == 0; --i) {
      bool empty = true;
      for (int j = 0; j < per; ++j) empty = empty && syms[i * per + j] == 0;
      if (empty) spare = static_cast<std::uint8_t>(first + i);
    }
    std::free(mapping);
  }
  ASSERT_NE(spare, 0) << "the server has no spare keycode";
  std::vector<xcb_keysym_t> eacute(static_cast<std::size_t>(per), 0);
  eacute[0] = 0x00e9;
  eacute[1] = 0x00c9;
  xcb_change_keyboard_mapping(tool, 1, spare, static_cast<std::uint8_t>(per), eacute.data());
  waitForServerOf(tool);
  xcb_test_fake_input(tool, XCB_KEY_PRESS, spare, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(tool, XCB_KEY_RELEASE, spare, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  waitForServerOf(tool);
  ASSERT_TRUE(pumpUntil([&] { return name->text() == u"yzü\u00e9"; }))
      << "typed: " << platform::utf16ToUtf8(name->text()).value_or("?");
  std::vector<xcb_keysym_t> nothing(static_cast<std::size_t>(per), 0);
  xcb_change_keyboard_mapping(tool, 1, spare, static_cast<std::uint8_t>(per), nothing.data());
  waitForServerOf(tool);
  xcb_disconnect(tool);
  EXPECT_EQ(std::system("setxkbmap -layout us"), 0);
}

TEST_P(X11WindowHostTest, TabMovesFocusInTabOrderAndEscapeClosesTheDialog) {
  auto [nx, ny] = centreOf(*name);
  user.click(nx, ny);
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == name; }));
  ASSERT_TRUE(user.press({0xff09 /* Tab */}));
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == save; }));
  ASSERT_TRUE(user.press({0xffe1 /* Shift_L */, 0xff09}));
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == name; }));

  auto dialog = std::make_shared<winui::ContentDialog>();
  dialog->setTitle(std::u16string(u"Leave?"));
  dialog->setCloseButtonText(u"Stay");
  dialog->setXamlRoot(window->xamlRoot());
  bool closed = false;
  dialog->closed.add([&](const auto&, const winui::ContentDialogClosedEventArgs&) { closed = true; });
  dialog->showAsync();
  ASSERT_TRUE(pumpUntil([&] { return !window->xamlRoot()->hostedPopups().empty(); }));
  ASSERT_TRUE(user.press({0xff1b /* Escape */}));
  ASSERT_TRUE(pumpUntil([&] {
    ui.queue().advanceBy(std::chrono::milliseconds(100));  // the dialog's closing fade
    return closed;
  }));
}

TEST_P(X11WindowHostTest, TheServersCloseRequestGoesToTheWindowsProcedure) {
  const auto handle = winmsg::windowHandleOf(*window);
  int requests = 0;
  // As the shell's window keeper does: a close request hides the window.
  winmsg::setWindowSubclass(
      handle,
      [&](winmsg::WindowHandle self, std::uint32_t message, std::uint64_t w, std::int64_t l,
          const winmsg::NextProcedure& next) -> std::intptr_t {
        if (message != winmsg::wmClose) return next(message, w, l);
        ++requests;
        winmsg::showWindow(self, winmsg::ShowCommand::hide);
        return 0;
      },
      1);
  user.requestClose(xWindow);
  ASSERT_TRUE(pumpUntil([&] { return requests == 1; }));
  EXPECT_FALSE(window->isClosed());
  ASSERT_TRUE(pumpUntil([&] { return !user.isMapped(xWindow); }));
  winmsg::showWindow(handle, winmsg::ShowCommand::show);
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  winmsg::showWindow(handle, winmsg::ShowCommand::minimize);
  ASSERT_TRUE(pumpUntil([&] { return !user.isMapped(xWindow); })) << "no window manager: minimised is unmapped";
  winmsg::showWindow(handle, winmsg::ShowCommand::restore);
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));

  winmsg::removeWindowSubclass(handle, 1);
  user.requestClose(xWindow);
  ASSERT_TRUE(pumpUntil([&] { return window->isClosed(); }));
  EXPECT_EQ(host->xWindowOf(*window), 0u);
}

TEST_P(X11WindowHostTest, TheWindowCarriesThePackagedIconForTheWindowManager) {
  // A half-transparent red square: the window manager is given straight, not premultiplied, colour.
  constexpr char redSquare[] = R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">)"
                               R"(<rect width="32" height="32" fill="#FF0000" fill-opacity="0.5"/></svg>)";
  struct Case {
    const char* what;
    std::optional<std::string> packaged;  // the icon file's text; none: the package holds none
    bool shown;
  };
  const Case cases[] = {
      {"the packaged icon", std::string(redSquare), true},
      {"no icon in the package", std::nullopt, false},
      {"an icon file that is no picture", std::string("<svg"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::testing::TempFolder package;
    if (c.packaged) {
      std::filesystem::create_directories(package / "assets" / "Icons" / "Brands");
      std::ofstream(package / "assets" / "Icons" / "Brands" / "murmurquill.svg") << *c.packaged;
    }
    winui::ScopedPackageFolder folder(package.path());
    auto other = X11WindowHost::connect();
    ASSERT_TRUE(other);
    ScopedX11WindowHost showing(other);
    auto iconWindow = winui::Window::create();
    iconWindow->activate();
    const auto id = other->xWindowOf(*iconWindow);
    ASSERT_NE(id, 0u);
    other->sync();
    const std::string bytes = user.property(id, "_NET_WM_ICON");
    std::vector<std::uint32_t> words(bytes.size() / 4);
    if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
    iconWindow->close();
    ui.queue().runUntilIdle();
    if (!c.shown) {
      EXPECT_TRUE(words.empty());
      continue;
    }
    // Pictures of 16, 32 and 48 pixels, one after another, each after its width and height.
    std::size_t at = 0;
    for (std::uint32_t side : {16u, 32u, 48u}) {
      ASSERT_LT(at + 2, words.size());
      EXPECT_EQ(words[at], side);
      EXPECT_EQ(words[at + 1], side);
      const std::uint32_t middle = words[at + 2 + (side / 2) * side + side / 2];
      EXPECT_NEAR(static_cast<int>(middle >> 24), 128, 1);
      EXPECT_EQ(middle & 0xFFFFFFu, 0xFF0000u) << std::hex << middle;
      at += 2 + std::size_t{side} * side;
    }
    EXPECT_EQ(at, words.size());
  }
}

// A user pastes 10 MB that another program copied: the copy comes through the X clipboard,
// Ctrl+V and the next key through XTest, and the window keeps answering. What the test measures
// is printed, not judged (B8 judges the figures, in a release build).
TEST_P(X11WindowHostTest, TenMegabytesCopiedElsewherePasteWholeAndTheWindowKeepsAnswering) {
  auto selection = clip::X11Selection::connect();
  ASSERT_TRUE(selection);
  clip::ScopedX11Clipboard bridge(selection);
  clip::connectTextBoxPaste();
  struct Disconnect {
    ~Disconnect() { winui::setClipboardTextSource(nullptr); }
  } disconnect;
  const std::string copied = clip::testing::largeText(10 * 1000 * 1000);
  const auto expected = platform::utf8ToUtf16OrThrow(copied);
  const auto file = session.folder() / "copied.txt";
  std::ofstream(file, std::ios::binary) << copied;
  ASSERT_TRUE(clip::testing::otherClientCopies(file));
  ASSERT_TRUE(pumpUntil([&] { return bridge.imports() == 1; })) << "the other program's copy never arrived";
  auto [nx, ny] = centreOf(*name);
  user.click(nx, ny);
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == name; }));

  const double emptyHeight = name->actualHeight();
  const auto pasted = std::chrono::steady_clock::now();
  ASSERT_TRUE(user.press({0xffe3 /* Control_L */, 'v'}));
  ASSERT_TRUE(pumpUntil([&] { return name->text().size() == expected.size(); }))
      << "pasted " << name->text().size() << " of " << expected.size() << " units";
  const auto landed = std::chrono::steady_clock::now();
  EXPECT_TRUE(name->text() == expected) << "the paste is the copy, whole";
  ASSERT_TRUE(user.type("x"));
  ASSERT_TRUE(pumpUntil([&] { return name->text().size() == expected.size() + 1; }));
  const auto typed = std::chrono::steady_clock::now();
  EXPECT_EQ(name->text().back(), u'x');

  // On the screen: the box keeps its one line's height, shows the text's start once the user
  // goes back to it (the caret's own line, after the copy's last line break, holds only the "x"
  // typed), and nothing dark lies over its padding above and below the line.
  EXPECT_EQ(name->actualHeight(), emptyHeight);
  ASSERT_TRUE(user.press({0xff50 /* Home */}));
  ASSERT_TRUE(pumpUntil([&] { return name->caretIndex() == 0; })) << "caret at " << name->caretIndex();
  // The window draws what changed at its next frame, on the queue's clock (manual here): move it
  // a frame on and look, until the text shows (bounded).
  const double k = host->scale();
  const auto box = winui::transformPoint(*name, nullptr, {});
  const int top = static_cast<int>(box.y * k), bottom = static_cast<int>((box.y + name->actualHeight()) * k);
  int dark = 0, darkInPadding = 0;
  bool shotTaken = false;
  const auto look = [&] {
    ui.queue().advanceBy(winui::TimeSpan{166'667});
    host->sync();
    auto shot = screenshot(session.folder(), xWindow);
    if (!shot || bottom > shot->height) return false;
    shotTaken = true;
    dark = darkInPadding = 0;
    for (int y = top + 2; y < bottom - 2; ++y)
      for (int x = static_cast<int>(box.x * k) + 2; x < static_cast<int>((box.x + name->actualWidth()) * k) - 2; ++x) {
        const bool isDark = (shot->pixel(x, y) & 0xFF) < 0x60;
        dark += isDark;
        darkInPadding += isDark && (y < top + 5 * k || y > bottom - 5 * k);
      }
    return dark > 50;
  };
  pumpUntil(look);
  ASSERT_TRUE(shotTaken) << "no screenshot of the window";
  EXPECT_GT(dark, 50) << "the text's start is drawn";
  EXPECT_EQ(darkInPadding, 0);
  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("large paste: %zu units in the box %.0f ms after Ctrl+V, the next key %.0f ms later\n", expected.size(),
              ms(landed - pasted), ms(typed - landed));
}

// While another window's frames keep the UI thread's queue from ever emptying (the widget's page
// animating: each frame's work is followed by the next), a change to this window is still drawn
// on the screen, as the real event loop runs: the windows draw after each queue's worth of work,
// not only when the queue goes idle.
INSTANTIATE_TEST_SUITE_P(, X11WindowHostTest,
                         ::testing::Values(HostConnection::own, HostConnection::sharedWithFloatingWindows),
                         [](const ::testing::TestParamInfo<HostConnection>& info) {
                           return info.param == HostConnection::own ? "OwnConnection" : "SharedWithFloatingWindows";
                         });

TEST(X11WindowHostRealLoop, AWindowIsRedrawnWhileAStreamOfWorkNeverLetsTheQueueEmpty) {
  ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::real);
  auto queue = controller.dispatcherQueue();
  auto app = std::make_shared<winui::Application>();
  app->attachToCurrentThread();
  app->resources()->mergedDictionaries().push_back(std::make_shared<winui::XamlControlsResources>());
  // Outlives the frame still queued when the loop ends, which the shut-down below runs.
  bool ended = false;
  {
    auto host = X11WindowHost::connect();
    ASSERT_TRUE(host);
    ScopedX11WindowHost scoped(host);
    User user;
    ASSERT_TRUE(user.ok());
    auto window = winui::Window::create();
    window->appWindow().resize({320, 120});
    auto page = winui::XamlReader::load<winui::Grid>(pageMarkup);
    window->setContent(page);
    window->activate();
    const std::uint32_t xWindow = host->xWindowOf(*window);
    ASSERT_NE(xWindow, 0u);
    // The window is mapped, focused and drawn first: the server's notices of that draw it too, and
    // none may come while the stream runs.
    auto settle = queue.createTimer();
    settle.setInterval(std::chrono::milliseconds(200));
    const auto settleLimit = std::chrono::steady_clock::now() + serverHungLimit;
    int quietTicks = 0;
    settle.tick([&] {
      quietTicks = user.isMapped(xWindow) ? quietTicks + 1 : 0;
      if (quietTicks >= 5 || std::chrono::steady_clock::now() > settleLimit) queue.enqueueEventLoopExit();
    });
    settle.start();
    queue.runEventLoop();
    settle.stop();
    ASSERT_TRUE(user.isMapped(xWindow));

    // The stream: every frame posts the next before it ends. Its third frame changes the window's
    // background; from then on a frame now and then looks at the screen, and the stream ends once
    // the screen shows the change, or at the hang guard.
    const auto limit = std::chrono::steady_clock::now() + serverHungLimit;
    auto nextLook = std::chrono::steady_clock::now();
    int frames = 0;
    bool changed = false, shown = false;
    std::size_t differing = 0;
    std::function<void()> frame = [&] {
      if (ended) return;
      ++frames;
      queue.tryEnqueue(frame);
      if (frames == 3) {
        page->setBackground(std::make_shared<winui::SolidColorBrush>(winui::Color{0xFF, 0x20, 0x60, 0xC0}));
        changed = true;
      }
      const auto now = std::chrono::steady_clock::now();
      if (changed && user.isMapped(xWindow) && now >= nextLook) {
        nextLook = now + 100ms;
        host->sync();
        if (auto shot = screenshot(session.folder(), xWindow); shot && !shot->pixels.empty()) {
          const auto drawn = winui::renderToImage(*window->xamlRoot(), {.scale = host->scale()});
          differing = shot->width == drawn.width && shot->height == drawn.height
                          ? pixelsDifferingByMoreThanALevel(*shot, drawn)
                          : drawn.pixels.size();
          // The new background is on the screen, and so is everything else the renderer draws.
          shown = differing == 0 && (shot->pixels[0] & 0x00FFFFFFu) == 0x2060C0u;
        }
      }
      if (shown || now > limit) {
        ended = true;
        queue.enqueueEventLoopExit();
      }
    };
    queue.tryEnqueue(frame);
    queue.runEventLoop();
    EXPECT_TRUE(shown) << "the change never reached the screen in " << frames << " frames (" << differing
                       << " pixels differ)";
    window->close();
  }
  app->exit();
  controller.shutdownQueue();
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
