// The About window: its shape (size by DPI, centred in the work area, no resize or
// switcher entry), the theme it takes and closing.

#include "Views/App/AboutWindowView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ViewModels/App/AboutWindowTexts.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winui/Media.h"
#include "platform/winui/Panels.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/Window.h"

namespace murmurquill {
namespace {

namespace winui = platform::winui;
namespace wm = platform::winmsg;

// The two controls script the DPI and the monitors that the view reads while it is constructed.
// Each test makes its view as a local, so the view is gone before these members are.
class AboutWindowViewTest : public winUI::testing::KitFixture {
 protected:
  root_window_testing::KeyLocalizer localizer;
  wm::NativeWindowsTestControl windows;
  wm::MonitorsTestControl monitors;
};

TEST_F(AboutWindowViewTest, IsAFixedSmallWindowCentredInItsMonitorsWorkArea) {
  // The work area is 60 pixels shorter than the monitor, which tells the two apart: centring in
  // the work area gives y = 615, in the full monitor it would be 645.
  monitors.setMonitors({{{0, 0, 2880, 1800}, {0, 0, 2880, 1740}, u"\\\\.\\DISPLAY1", 144}});
  // Set before the view exists, because its constructor reads the DPI once, when sizing the
  // window.
  windows.setNewWindowDpi(144);
  AboutWindowView about(aboutWindowTexts(localizer));
  auto& app = about.window().appWindow();
  // At 144 DPI the scale is 1.5, so 440 × 340 becomes 660 × 510.
  EXPECT_EQ(app.size(), (winui::SizeInt32{660, 510}));
  EXPECT_EQ(app.position().x, (2880 - 660) / 2);
  EXPECT_EQ(app.position().y, (1740 - 510) / 2);
  EXPECT_FALSE(app.isShownInSwitchers());
  EXPECT_FALSE(app.presenter().isResizable);
  EXPECT_FALSE(app.presenter().isMinimizable);
  EXPECT_FALSE(app.presenter().isMaximizable);
  EXPECT_TRUE(about.window().extendsContentIntoTitleBar());
  EXPECT_EQ(app.titleBar().preferredHeightOption, winui::TitleBarHeightOption::Tall);
  EXPECT_TRUE(std::dynamic_pointer_cast<winui::DesktopAcrylicBackdrop>(about.window().systemBackdrop()));
  EXPECT_FALSE(about.window().isVisible()) << "built, not shown";

  // Whoever frames the window reads its limits: it offers neither a resize nor a maximise.
  wm::MinMaxInfo limits{};
  // Sends the message as a window manager would. The structure starts at zero, so the sizes found
  // in it were written by the window's procedures.
  wm::sendMessage(about.handle(), wm::wmGetMinMaxInfo, 0, reinterpret_cast<std::int64_t>(&limits));
  EXPECT_EQ(limits.minTrackSize, (wm::Point{660, 510}));
  EXPECT_EQ(limits.maxTrackSize, (wm::Point{660, 510}));
}

// The caption shows the title; nothing in the window writes it a second time.
TEST_F(AboutWindowViewTest, TheTitleIsTheCaptionAlone) {
  AboutWindowView about(aboutWindowTexts(localizer));
  EXPECT_EQ(about.window().title(), aboutWindowTexts(localizer).title);
  std::vector<std::u16string> texts;
  // A `std::function` lets the lambda call itself by name as it goes down the visual tree and
  // collects each text block's text.
  const std::function<void(const std::shared_ptr<winui::UIElement>&)> walk = [&](const auto& e) {
    if (auto text = std::dynamic_pointer_cast<winui::TextBlock>(e)) texts.push_back(text->text());
    for (const auto& child : e->visualChildren()) walk(child);
  };
  walk(about.root());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), about.window().title()), 0);
  // Finding the product name once also shows that the walk reached the texts; over an empty list
  // the zero count above would prove nothing.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), aboutWindowTexts(localizer).productName), 1) << "the brand shows";
}

TEST_F(AboutWindowViewTest, TakesTheThemeItIsGivenAndClosesWhenDestroyed) {
  // Held by pointer so the test can destroy the view midway and look at what became of its window.
  auto about = std::make_unique<AboutWindowView>(aboutWindowTexts(localizer));
  struct Case {
    winui::ElementTheme theme;
    winui::TitleBarTheme titleBar;
  };
  for (const Case& c : {Case{winui::ElementTheme::Dark, winui::TitleBarTheme::Dark},
                        Case{winui::ElementTheme::Light, winui::TitleBarTheme::Light},
                        Case{winui::ElementTheme::Default, winui::TitleBarTheme::UseDefaultAppMode}}) {
    about->applyTheme(c.theme);
    EXPECT_EQ(about->root()->requestedTheme(), c.theme);
    EXPECT_EQ(about->window().appWindow().titleBar().preferredTheme, c.titleBar);
  }
  about->show();
  EXPECT_TRUE(about->window().isVisible());
  // A reference of the test's own keeps the window object alive after the view is gone, so its
  // closed state can still be read.
  auto window = about->window().shared_from_this();
  about.reset();
  EXPECT_TRUE(std::static_pointer_cast<winui::Window>(window)->isClosed());

  // The other way to close: the window goes first and the view learns of it from the closed event.
  // Its destructor, at the end of the test, then meets a window already closed.
  AboutWindowView closedByUser(aboutWindowTexts(localizer));
  closedByUser.show();
  closedByUser.window().close();
  EXPECT_TRUE(closedByUser.isClosed());
}

}  // namespace
}  // namespace murmurquill
