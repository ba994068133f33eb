// A user pastes 10 MB that another program copied into a text box of one of our windows, on a
// real X server in a private desktop session: the copy goes through the X clipboard, Ctrl+V and
// the next key through XTest, and the window keeps answering.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/clipboard/TextBoxPaste.h"
#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/clipboard/X11SelectionTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/winui/XamlReader.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/xdisplay/X11WindowHost.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
namespace winui = platform::winui;
namespace clip = platform::clipboard;

// The box keeps its 320 width and its padding of 8 above and below: the click and the pixel check
// further down rest on them.
constexpr char16_t largePastePage[] =
    uR"(
<Grid xmlns="http://schemas.microsoft.com/winfx/2006/xaml/presentation"
      xmlns:x="http://schemas.microsoft.com/winfx/2006/xaml" Background="#FFF3F3F3">
  <StackPanel Margin="24" Spacing="12" HorizontalAlignment="Left">
    <TextBlock Text="Sign in" FontSize="20"/>
    <TextBox x:Name="Email" Width="320" Padding="10,8,10,8"/>
  </StackPanel>
</Grid>)";

// Each step waits for the effect of the one before it, so a failure names the stage that stalled.
// The text is compared in full once, and the picture is checked last, when the extra key has
// landed too.
TEST(X11LargePaste, TenMegabytesCopiedElsewhereLandWholeAndTheWindowKeepsAnswering) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  winui::testing::UiThread ui;
  auto host = X11WindowHost::connect();
  ASSERT_TRUE(host);
  ScopedX11WindowHost scoped(host);
  auto selection = clip::X11Selection::connect();
  ASSERT_TRUE(selection);
  clip::ScopedX11Clipboard bridge(selection);
  clip::connectTextBoxPaste();
  // Runs on each way out, a failed ASSERT's early return included. Locals die in reverse order, so
  // the text source is cleared while the bridge and the selection still exist.
  struct Disconnect {
    ~Disconnect() { winui::setClipboardTextSource(nullptr); }
  } disconnect;
  testing::User user;
  ASSERT_TRUE(user.ok());

  auto window = winui::Window::create();
  window->appWindow().resize({480, 200});
  auto page = winui::XamlReader::load<winui::Grid>(largePastePage);
  window->setContent(page);
  auto email = page->findName<winui::TextBox>(u"Email");
  ASSERT_TRUE(email);
  window->activate();
  const auto xWindow = host->xWindowOf(*window);
  // Waits on the real server have a hang guard; what the test measures is printed, not judged
  // (the benchmark judges the figures, in a release build).
  const auto pumpUntil = [&](const std::function<bool()>& done) {
    // The limit is per wait, not for the whole test. The condition is tried before the clock, so
    // one met in the last pass still counts.
    const auto limit = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      host->sync();
      ui.queue().runUntilIdle();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(5ms);
    }
  };
  // A click sent through XTest before the window is mapped would miss it.
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));

  // Ten million bytes of UTF-8. The box counts UTF-16 units, so lengths are compared with the
  // converted text and not with this number.
  const std::string copied = clip::testing::largeText(10 * 1000 * 1000);
  const auto expected = platform::utf8ToUtf16OrThrow(copied);
  const auto file = session.folder() / "copied.txt";
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // other program opens it.
  std::ofstream(file, std::ios::binary) << copied;
  ASSERT_TRUE(clip::testing::otherClientCopies(file));
  // Waiting for the import here keeps the copy's own transfer out of the time measured from
  // Ctrl+V.
  ASSERT_TRUE(pumpUntil([&] { return bridge.imports() == 1; })) << "the other program's copy never arrived";

  // The centre comes in layout units and the click in device pixels: x is 24 + 320 / 2 = 184,
  // which at a scale of 1.5 becomes 276.
  const auto p = winui::transformPoint(*email, nullptr, {email->actualWidth() / 2, email->actualHeight() / 2});
  user.click(static_cast<int>(p.x * host->scale()), static_cast<int>(p.y * host->scale()));
  // Keys go to the focused element, so Ctrl+V has to wait until the click has moved the focus.
  ASSERT_TRUE(pumpUntil([&] { return winui::FocusManager::getFocusedElement(*window->xamlRoot()) == email; }));

  const auto pasted = std::chrono::steady_clock::now();
  ASSERT_TRUE(user.press({0xffe3 /* Control_L */, 'v'}));
  ASSERT_TRUE(pumpUntil([&] { return email->text().size() == expected.size(); }))
      << "pasted " << email->text().size() << " of " << expected.size() << " units";
  const auto landed = std::chrono::steady_clock::now();
  // EXPECT_TRUE on the comparison, as EXPECT_EQ would print both huge strings on a failure.
  EXPECT_TRUE(email->text() == expected) << "the paste is the copy, whole";

  ASSERT_TRUE(user.type("x"));
  ASSERT_TRUE(pumpUntil([&] { return email->text().size() == expected.size() + 1; }));
  const auto typed = std::chrono::steady_clock::now();
  // The new key at the very end shows that the paste left the caret behind its last character.
  EXPECT_EQ(email->text().back(), u'x');

  // What the window shows: the start of the text in the box, and the box's padding below it
  // clear (no solid bar over it).
  const auto shown = winui::renderToImage(*window->xamlRoot(), {.scale = 1.0});
  const auto box = winui::transformPoint(*email, nullptr, {});
  int dark = 0, darkInPadding = 0;
  // Stops the test before the loop below could read rows beyond the picture.
  ASSERT_LE(box.y + email->actualHeight(), shown.height) << "the box keeps its one line's height";
  // Two pixels are left out on each side, which keeps the box's border out of the count.
  for (int y = static_cast<int>(box.y) + 2; y < static_cast<int>(box.y + email->actualHeight()) - 2; ++y)
    for (int x = static_cast<int>(box.x) + 2; x < static_cast<int>(box.x + email->actualWidth()) - 2; ++x) {
      const bool isDark = (shown.pixel(x, y) & 0xFF) < 0x60;
      dark += isDark;
      // The bands are 6 high, within the padding of 8. For a box at y 60 and 36 high, rows 62 to
      // 65 and 91 to 93 count.
      darkInPadding += isDark && (y < box.y + 6 || y > box.y + email->actualHeight() - 6);
    }
  EXPECT_GT(dark, 100) << "the text's start is drawn";
  EXPECT_EQ(darkInPadding, 0);

  const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("large paste: %zu units in the box %.0f ms after Ctrl+V, the next key %.0f ms later\n",
              expected.size(), ms(landed - pasted), ms(typed - landed));
  window->close();
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
