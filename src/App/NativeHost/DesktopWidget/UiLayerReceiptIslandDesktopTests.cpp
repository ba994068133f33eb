// The clipboard receipt on a real X server: its popup is a floating window of its own at the
// popup's place, showing the island's drawing pixel for pixel.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <any>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "App/NativeHost/DesktopWidget/DesktopWidgetReceiptWindow.h"
#include "App/NativeHost/DesktopWidget/UiLayerReceiptIsland.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/winmsg/Monitors.h"
#include "platform/winmsg/NativeWindowHost.h"
#include "platform/winmsg/NativeWindowsTestControl.h"
#include "platform/winmsg/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/xdisplay/X11FloatingWindows.h"

namespace murmurquill {
namespace {

using nlohmann::json;
namespace winmsg = platform::winmsg;

// Ready, but with no value for any key, so the receipt is drawn with whatever the content falls
// back to.
class NoPreferences final : public ILocalPreferencesSource {
 public:
  LocalPreferencesStatus status() const override { return {LocalPreferencesState::ready, 1}; }
  std::optional<std::any> value(const std::string&) const override { return std::nullopt; }
  ObserverConnection addObserver(std::unordered_set<std::string>, std::weak_ptr<ILocalPreferencesObserver>) override {
    return {};
  }
};

// What another client of the server sees of a window.
class Onlooker {
 public:
  // A connection of its own, so the answers come from the server's state and not from what the
  // tested display connection remembers.
  Onlooker() : connection_(xcb_connect(nullptr, nullptr)) {}
  ~Onlooker() { xcb_disconnect(connection_); }
  bool mapped(xcb_window_t window) {
    // Asks the server and waits for the reply. A window that no longer exists gives a null reply,
    // which counts as not mapped. XCB replies are the caller's to free, and `free` accepts null.
    auto* reply = xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }
  std::optional<winmsg::Rect> place(xcb_window_t window) {
    // Empty once the window is gone, which the end of the test relies on. The server reports
    // position and size, turned here into edges: x 400 and width 200 give left 400 and right 600.
    // The position is relative to the parent window, so it equals the screen position only for a
    // child of the root.
    auto* g = xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
    if (!g) return std::nullopt;
    const winmsg::Rect r{g->x, g->y, g->x + g->width, g->y + g->height};
    std::free(g);
    return r;
  }
  std::vector<std::uint32_t> pixels(xcb_window_t window, int width, int height) {
    std::vector<std::uint32_t> out;
    auto* reply =
        xcb_get_image_reply(connection_,
                            xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), ~0u),
                            nullptr);
    // Only an image of exactly four bytes per pixel is accepted. A failed request or another
    // layout gives an empty vector, which the caller's size check then reports.
    if (reply && xcb_get_image_data_length(reply) == width * height * 4) {
      out.resize(static_cast<std::size_t>(width) * height);
      std::memcpy(out.data(), xcb_get_image_data(reply), out.size() * 4);
    }
    std::free(reply);
    return out;
  }

 private:
  xcb_connection_t* connection_;
};

TEST(UiLayerReceiptDesktopTest, TheReceiptShowsOnTheServerWithTheIslandsPixels) {
  // Declared first and so destroyed last: the X server has to outlive the connections made to it
  // below.
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  auto display = platform::xdisplay::X11FloatingWindows::connect();
  ASSERT_TRUE(display);
  platform::winui::testing::UiThread ui;
  winUI::installSharedResources(ui.app());
  winmsg::NativeWindowsTestControl desktop;
  winmsg::MonitorsTestControl monitors;
  // Has to be in place before the request, because both showing the island and drawing its frame
  // ask for the current host.
  winmsg::setNativeWindowHost(display);
  NoPreferences preferences;
  auto frames = std::make_shared<UiLayerReceiptFrames>();
  winmsg::registerWindowClass(
      u"MurmurQuill.OnScreenReceiptHost",
      [](winmsg::MessageOnlyWindow& w, const winmsg::Message& m) { return winmsg::defaultWindowProcedure(w, m); });
  const winmsg::WindowHandle host =
      winmsg::createWindow(u"MurmurQuill.OnScreenReceiptHost", u"widget", 0, winmsg::wsPopup, {0, 0, 32, 32});
  // The content takes the frames by reference as the source of its presentation signal, while the
  // lambda lets it make islands drawn by those same frames.
  auto content = makeWidgetReceiptContent({preferences, [&] { return frames->makeIsland(); }, *frames});
  std::optional<DesktopWidgetReceiptWindow> receipts;
  // Nothing ever counts as pressed, so no press can close the receipt during the checks.
  receipts.emplace(host, *content, [](std::uint32_t) { return false; });
  std::vector<bool> answers;
  receipts->request(json{{"receipt", {{"x", 400}, {"y", 300}, {"title", "Copied from your phone"}}}}, true,
                    [&](bool shown) { answers.push_back(shown); });
  // Runs the queued frame; the request's answer waits for it.
  ui.queue().runUntilIdle();
  // The onlooker uses another connection, and the server keeps no order between connections. The
  // display's requests must be finished before the onlooker asks about their effect.
  display->sync();

  EXPECT_EQ(answers, std::vector<bool>{true});
  const xcb_window_t shown = display->xWindowOf(receipts->window());
  ASSERT_NE(shown, 0u) << "the receipt's popup floats on the display";
  EXPECT_EQ(display->xWindowOf(host), 0u) << "an ordinary popup is left alone";
  Onlooker onlooker;
  EXPECT_TRUE(onlooker.mapped(shown));
  const auto rect = winmsg::getWindowRect(receipts->window());
  ASSERT_TRUE(rect);
  EXPECT_EQ(onlooker.place(shown), rect);
  const auto& drawn = frames->lastFrame();
  // Width and height are checked before the pixels are read, since the image is fetched at the
  // drawing's size and the comparison goes index by index.
  ASSERT_EQ(drawn.width, rect->width());
  ASSERT_EQ(drawn.height, rect->height());
  const auto onScreen = onlooker.pixels(shown, drawn.width, drawn.height);
  ASSERT_EQ(onScreen.size(), drawn.pixels.size());
  // Without a compositor the window is in the screen's own visual, which keeps the colour words
  // and drops alpha, and shows only the pixels at least half opaque (the rest is clipped away).
  const bool translucent = display->translucent();
  // Without translucency 0x80402010 is compared as 0x00402010.
  const std::uint32_t mask = translucent ? 0xFFFFFFFFu : 0x00FFFFFFu;
  std::size_t differing = 0, opaque = 0;
  for (std::size_t i = 0; i < drawn.pixels.size(); ++i) {
    // An alpha of 0x80 is the lowest that counts as shown without translucency; a pixel with 0x7F
    // is skipped, whatever the screen has there.
    const bool shownThere = translucent || (drawn.pixels[i] >> 24) >= 0x80;
    differing += shownThere && (onScreen[i] & mask) != (drawn.pixels[i] & mask) ? 1 : 0;
    opaque += (drawn.pixels[i] >> 24) == 0xFF ? 1 : 0;
  }
  EXPECT_EQ(differing, 0u);
  // Guards against an empty pass: a fully transparent drawing would have no differing pixels
  // either.
  EXPECT_GT(opaque, drawn.pixels.size() / 2) << "the island drew its label";

  receipts->close();
  // Again waits for the server, so that the onlooker's next question comes after the window was
  // destroyed.
  display->sync();
  EXPECT_FALSE(onlooker.place(shown).has_value()) << "closing the receipt takes its window away";
  // Taken down in reverse order of making: the receipt window was given a reference to the content
  // and the host's handle, so it goes before both. The native window host is removed last, so it
  // still hears of the windows being destroyed.
  receipts.reset();
  content.reset();
  winmsg::destroyWindow(host);
  winmsg::setNativeWindowHost(nullptr);
}

}  // namespace
}  // namespace murmurquill
