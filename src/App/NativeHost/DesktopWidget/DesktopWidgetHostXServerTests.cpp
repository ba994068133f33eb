// The widget on a private desktop session's X server: the page's capsule in the floating window,
// a screen at twice the scale, and a click outside the menu as a user makes it.

#include "App/NativeHost/DesktopWidget/DesktopWidgetHostTestSupport.h"

namespace murmurquill::widgethosttest {
namespace {

// The widget's windows on a private desktop session's X server, for a test's lifetime.
struct WidgetOnTheXServer {
  WidgetOnTheXServer() {
    if (display) winmsg::setNativeWindowHost(display);
  }
  ~WidgetOnTheXServer() { winmsg::setNativeWindowHost(nullptr); }
  platform::testing::ScopedDesktopSession session;  // first: the display's connection needs it
  std::shared_ptr<platform::xdisplay::X11FloatingWindows> display = platform::xdisplay::X11FloatingWindows::connect();
};

// On a real X server the widget's own page shows in its floating window: the capsule's middle
// as the page draws it, nearly opaque, and the window's corner, where nothing is drawn, transparent.
TEST_F(DesktopWidgetHostTest, OnTheXServerTheRealPagesCapsuleShowsInTheFloatingWindow) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  WidgetOnTheXServer x;
  ASSERT_TRUE(x.session.started()) << "scripts/desktop could not start a session";
  ASSERT_TRUE(x.display);
  const auto& display = x.display;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  makePage = [&] {
    current = std::make_shared<webview::ChromiumWebPage>(webview::ChromiumWebPageOptions{*program});
    return current;
  };
  DesktopWidgetUiState ready = readyCapsule();
  initialState = writeViewState(ready);
  host = std::make_shared<DesktopWidgetHost>(registry, sink, receipt, std::u16string(u"" MQ_WIDGET_ASSETS_DIR),
                                             profile.path().u16string());
  startHost();
  ASSERT_TRUE(turnUntil(queue, [&] { return !sink.statuses().empty() && sink.statuses().back() == "healthy"; }));
  const WidgetComposition& composition = *host->composition();
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.capsuleContainer()->isVisible; }));

  // Closed however the test ends, so that a failed assertion reports no leak of its own.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> onlookerConnection{xcb_connect(nullptr, nullptr),
                                                                                        &xcb_disconnect};
  xcb_connection_t* onlooker = onlookerConnection.get();
  const auto pixelAt = [&](xcb_window_t window, int x, int y) -> std::optional<std::uint32_t> {
    auto* reply =
        xcb_get_image_reply(onlooker,
                            xcb_get_image(onlooker, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y), 1, 1, ~0u),
                            nullptr);
    std::optional<std::uint32_t> pixel;
    if (reply && xcb_get_image_data_length(reply) == 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, xcb_get_image_data(reply), 4);
      pixel = word;
    }
    std::free(reply);
    return pixel;
  };
  const auto& geometry = *composition.capsuleGeometry();
  // Read again each time: the page stands the capsule on the surface's anchor once that arrives,
  // which may be after its first layout.
  int middleX = 0, middleY = 0;
  const auto readMiddle = [&] {
    middleX = static_cast<int>(geometry.offset.x + geometry.size.x / 2);
    middleY = static_cast<int>(geometry.offset.y + geometry.size.y / 2);
  };
  // Without a compositor the window is clipped to what the page draws opaque enough to show:
  // the capsule's middle lies inside its bounding shape (the window may lie partly off the
  // screen, where no pixel can be read back).
  const auto shapeHolds = [&](xcb_window_t window, int x, int y) {
    auto* reply = xcb_shape_get_rectangles_reply(
        onlooker, xcb_shape_get_rectangles(onlooker, window, XCB_SHAPE_SK_BOUNDING), nullptr);
    bool inside = false;
    if (reply) {
      const auto* rects = xcb_shape_get_rectangles_rectangles(reply);
      for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
        inside = inside || (x >= rects[i].x && x < rects[i].x + rects[i].width && y >= rects[i].y &&
                            y < rects[i].y + rects[i].height);
      std::free(reply);
    }
    return inside;
  };
  xcb_window_t shown = 0;
  ASSERT_TRUE(turnUntil(queue,
                        [&] {
                          display->sync();
                          readMiddle();
                          shown = display->xWindowOf(host->window());
                          if (!shown) return false;
                          if (!display->translucent()) return shapeHolds(shown, middleX, middleY);
                          const auto middle = pixelAt(shown, middleX, middleY);
                          // The page paints the capsule's surface 96 % opaque (0xF5) and its text
                          // fully; a pixel there is one or the other, whichever the text covers.
                          return middle && (*middle >> 24) >= 0xF4;
                        }))
      << "the capsule's middle is drawn; window " << shown << ", middle " << middleX << "," << middleY << " "
      << (shown ? pixelAt(shown, middleX, middleY).value_or(1) : 2u) << " translucent " << display->translucent()
      << " now " << geometry.offset.x << "," << geometry.offset.y << " " << geometry.size.x << "x" << geometry.size.y
      << " shape " << [&] {
           std::string text;
           auto* reply = xcb_shape_get_rectangles_reply(
               onlooker, xcb_shape_get_rectangles(onlooker, shown, XCB_SHAPE_SK_BOUNDING), nullptr);
           if (!reply) return std::string("none");
           const auto* rects = xcb_shape_get_rectangles_rectangles(reply);
           for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply) && i < 12; ++i)
             text += std::to_string(rects[i].x) + "," + std::to_string(rects[i].y) + " " +
                     std::to_string(rects[i].width) + "x" + std::to_string(rects[i].height) + "; ";
           std::free(reply);
           return text;
         }();
  if (!display->translucent()) {
    EXPECT_FALSE(shapeHolds(shown, 2, 2)) << "nothing drawn in the corner, so nothing shown there";
  }
  if (display->translucent()) {
    EXPECT_EQ(pixelAt(shown, 2, 2), 0u) << "nothing drawn in the corner";
  }
  closeShippedPage(current);
}

// On an X screen whose desktop announces 192 DPI (Xft.dpi) the widget's window is the canvas at
// twice the pixels, and the capsule the page draws there shows at its middle. With
// MQ_WIDGET_SCALED_PICTURE set, the screen is written there as a PNG to look at.
TEST_F(DesktopWidgetHostTest, OnAnXScreenAtTwiceTheScaleTheWidgetDrawsAtTwiceThePixels) {
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> desktopConnection{xcb_connect(nullptr, nullptr),
                                                                                       &xcb_disconnect};
  xcb_connection_t* desktopSide = desktopConnection.get();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(desktopSide)).data->root;
  const std::string resources = "Xft.dpi:\t192\n";
  xcb_change_property(desktopSide, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(resources.size()), resources.data());
  std::free(xcb_get_input_focus_reply(desktopSide, xcb_get_input_focus(desktopSide), nullptr));
  const auto display = platform::xdisplay::X11FloatingWindows::connect();
  ASSERT_TRUE(display);
  winmsg::setNativeWindowHost(display);
  struct Restore {
    ~Restore() { winmsg::setNativeWindowHost(nullptr); }
  } restore;
  DesktopWidgetUiState ready = readyCapsule();
  initialState = writeViewState(ready);
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  ASSERT_TRUE(startShippedPage(*program, profile, current));
  EXPECT_EQ(winmsg::getDpiForWindow(host->window()), 192u);
  const WidgetComposition& composition = *host->composition();
  ASSERT_TRUE(turnUntil(queue, [&] {
    return composition.capsuleContainer()->isVisible && winmsg::getWindowRect(host->window())->width() == 2104;
  }));
  // The sessions here place nothing: the window is put where its capsule's middle is on the screen.
  const auto& geometry = *composition.capsuleGeometry();
  const int middleX = static_cast<int>(geometry.offset.x + geometry.size.x / 2);
  const int middleY = static_cast<int>(geometry.offset.y + geometry.size.y / 2);
  const winmsg::Rect canvas = *winmsg::getWindowRect(host->window());
  ASSERT_TRUE(winmsg::setWindowPos(host->window(), 640 - middleX, 600 - middleY, canvas.width(), canvas.height(),
                                   winmsg::swpNoActivate | winmsg::swpNoZOrder));
  queue.runUntilIdle();
  const auto geometryOf = [&](xcb_window_t window) {
    std::pair<int, int> size{0, 0};
    if (auto* reply = xcb_get_geometry_reply(desktopSide, xcb_get_geometry(desktopSide, window), nullptr)) {
      size = {reply->width, reply->height};
      std::free(reply);
    }
    return size;
  };
  const auto opaqueAt = [&](int x, int y) {
    auto* reply =
        xcb_get_image_reply(desktopSide,
                            xcb_get_image(desktopSide, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(x),
                                          static_cast<std::int16_t>(y), 1, 1, ~0u),
                            nullptr);
    bool drawn = false;
    if (reply && xcb_get_image_data_length(reply) >= 3) {
      const auto* bytes = xcb_get_image_data(reply);
      drawn = bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0;  // the bare screen is black
    }
    std::free(reply);
    return drawn;
  };
  // The host may place the window again while the page settles (its capsule reported anew), so
  // the capsule's middle is looked for where it is now, and brought back on the screen if needed.
  ASSERT_TRUE(turnUntil(queue, [&] {
    display->sync();
    const xcb_window_t shown = display->xWindowOf(host->window());
    const auto place = winmsg::getWindowRect(host->window());
    const auto& now = *composition.capsuleGeometry();
    if (!shown || !place || geometryOf(shown).first != 2104) return false;
    const int x = place->left + static_cast<int>(now.offset.x + now.size.x / 2);
    const int y = place->top + static_cast<int>(now.offset.y + now.size.y / 2);
    if (x < 0 || y < 0 || x >= 1280 || y >= 800) {
      winmsg::setWindowPos(host->window(), place->left + 640 - x, place->top + 600 - y, place->width(), place->height(),
                           winmsg::swpNoActivate | winmsg::swpNoZOrder);
      return false;
    }
    return opaqueAt(x, y);
  })) << "the capsule's middle is drawn on the screen";
  EXPECT_GE(geometry.size.y, 2 * 30.0) << "the capsule is at least 30 DIPs high, in twice the pixels";
  if (const char* picture = std::getenv("MQ_WIDGET_SCALED_PICTURE")) {
    EXPECT_TRUE(platform::testing::shellOutput(platform::testing::shellQuoted(MQ_DESKTOP_SCRIPT) + " shot - " +
                                               platform::testing::shellQuoted(picture)));
  }
  closeShippedPage(current);
}

// On a real X server, as a user: the pointer over the capsule expands it (no cursor poll), a right
// click opens the page's menu, Escape closes it, and so does a click anywhere else.
TEST_F(DesktopWidgetHostTest, OnTheXServerEscapeAndAClickOutsideCloseTheMenu) {
  constexpr std::uint8_t escapeKeycode = 9;  // the evdev keymap the test server runs
  const auto program = webview::installedHeadlessBrowser();
  if (!program) GTEST_SKIP() << webview::headless_testing::headlessBrowserMissing;
  using webview::headless_testing::turnUntil;
  WidgetOnTheXServer x;
  ASSERT_TRUE(x.session.started()) << "scripts/desktop could not start a session";
  ASSERT_TRUE(x.display);
  const auto& display = x.display;
  platform::testing::TempFolder profile;
  std::shared_ptr<webview::ChromiumWebPage> current;
  DesktopWidgetUiState ready = readyCapsule();
  ready.allowsPrimaryAction = true;
  ready.contextMenu.settingsText = u"Settings";
  ready.contextMenu.transcriptHistoryText = u"History";
  initialState = writeViewState(ready);
  ASSERT_TRUE(startShippedPage(*program, profile, current));
  const WidgetComposition& composition = *host->composition();
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.capsuleContainer()->isVisible; }));
  // The page confirms the surface the host proposed; then the window stands still.
  const auto core = runtime.compositionControllers().back()->coreWebView2();
  const auto capsuleMiddle = [&] {
    std::u16string text;
    core->executeScriptAsync(
        u"(() => { const b = document.querySelector('#primary').getBoundingClientRect(); "
        u"return [b.left + b.width / 2, b.top + b.height / 2]; })()",
        [&](platform::hresult, std::u16string result) { text = std::move(result); });
    EXPECT_TRUE(turnUntil(queue, [&] { return !text.empty(); }));
    const json centre = json::parse(platform::utf16ToUtf8OrThrow(text));
    return winmsg::Point{static_cast<std::int32_t>(centre.at(0).get<double>()),
                         static_cast<std::int32_t>(centre.at(1).get<double>())};
  };
  ASSERT_TRUE(turnUntil(queue, [&] {
    const auto& geometry = *composition.capsuleGeometry();
    const winmsg::Point middle = capsuleMiddle();
    return geometry.offset.x < middle.x && middle.x < geometry.offset.x + geometry.size.x;
  }));

  // Closed however the test ends, so that a failed assertion reports no leak of its own.
  const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> userConnection{xcb_connect(nullptr, nullptr),
                                                                                    &xcb_disconnect};
  xcb_connection_t* user = userConnection.get();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(user)).data->root;
  const auto move = [&](int x, int y) {
    xcb_test_fake_input(user, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    std::free(xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr));
  };
  const auto click = [&](std::uint8_t button) {
    xcb_test_fake_input(user, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(user, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::free(xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr));
  };
  const auto expanded = [&](bool value) {
    const auto& invoked = sessions.back()->invoked;
    return std::any_of(invoked.begin(), invoked.end(), [&](const auto& call) {
      return call.first == "desktopWidget.setExpanded" && call.second == json{{"expanded", value}};
    });
  };
  // The sessions here place nothing: the window is put where its capsule shows on the screen.
  const winmsg::Point button = capsuleMiddle();
  const winmsg::Rect canvas = *winmsg::getWindowRect(host->window());
  ASSERT_TRUE(winmsg::setWindowPos(host->window(), 600 - button.x, 400 - button.y, canvas.width(), canvas.height(),
                                   winmsg::swpNoActivate | winmsg::swpNoZOrder));
  queue.runUntilIdle();
  move(600, 400);
  ASSERT_TRUE(turnUntil(queue, [&] { return expanded(true); })) << "the pointer over the capsule expands it";
  click(3);
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 1; }))
      << "the right click opened the menu";
  // The widget, active with its menu open, holds the keyboard focus; by then the server has the
  // request for the presses that end the activation (sent before the focus on one connection).
  const std::uint32_t widgetWindow = display->xWindowOf(host->window());
  ASSERT_TRUE(turnUntil(queue, [&] {
    auto* focus = xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr);
    const bool focused = focus && focus->focus == widgetWindow;
    std::free(focus);
    return focused;
  })) << "the widget with its menu open took the keyboard focus";
  // Escape closes the menu, whose page hears no keys on this desktop.
  xcb_test_fake_input(user, XCB_KEY_PRESS, escapeKeycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(user, XCB_KEY_RELEASE, escapeKeycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  std::free(xcb_get_input_focus_reply(user, xcb_get_input_focus(user), nullptr));
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 0; }))
      << "Escape closed the menu";
  move(600, 400);
  click(3);
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 1; }))
      << "the right click opened the menu again";
  move(5, 5);
  click(1);
  ASSERT_TRUE(turnUntil(queue, [&] { return composition.menuLayer()->children().count() == 0; }))
      << "the click elsewhere closed the menu";
  EXPECT_TRUE(turnUntil(queue, [&] { return expanded(false); })) << "and the widget collapsed";
  closeShippedPage(current);
}

}  // namespace
}  // namespace murmurquill::widgethosttest
