// A window's menus and drop-down lists on a real X server: each open one is an override-redirect
// window of its own at its place on the screen, showing the renderer's picture of it, and the
// user's clicks on it (or beside it) reach the element tree.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Input.h"
#include "platform/winui/InputControls.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Media.h"
#include "platform/winui/Popup.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ToolTip.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "platform/xdisplay/DesktopTrayTestSupport.h"
#include "platform/xdisplay/PopupWindows.h"
#include "platform/xdisplay/X11WindowHost.h"
#include "platform/xdisplay/X11WindowHostTestSupport.h"

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
namespace winui = platform::winui;

// A hang guard for waits on the real server, never what a test checks.
constexpr auto popupServerHungLimit = 30s;

// Each test gives real pointer input through `user`, then pumps the host and the UI queue until a
// condition holds, because the server answers in its own time. What the toolkit believes (isOpen,
// selectedIndex) and what the server shows (the popup windows and their pixels) are checked
// separately, so neither can stand in for the other.
class X11PopupWindowTest : public ::testing::Test {
 protected:
  // The order matters: the session has to run before the host can connect, and the host has to be
  // installed before the window is created and activated. A fatal assertion here keeps the test
  // body from running, so the tests use these members without checking them for null.
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    host = X11WindowHost::connect();
    ASSERT_TRUE(host);
    // Makes this host the process's window host until teardown, so that activate() below reaches
    // the real server.
    scoped.emplace(host);
    ASSERT_TRUE(user.ok());
    window = winui::Window::create();
    window->setTitle(u"Quill popups");
    window->appWindow().resize({480, 360});
    auto page = std::make_shared<winui::StackPanel>();
    page->setBackground(std::make_shared<winui::SolidColorBrush>(winui::Color{0xFF, 0xF3, 0xF3, 0xF3}));
    page->setMargin({24, 24, 24, 24});
    page->setSpacing(12);
    more = std::make_shared<winui::DropDownButton>();
    more->setContent(std::u16string(u"More"));
    menu = std::make_shared<winui::MenuFlyout>();
    for (const char16_t* text : {u"Copy", u"Paste"}) {
      auto item = std::make_shared<winui::MenuFlyoutItem>();
      item->setText(text);
      // `text` points at a string literal, so the copy of the pointer held by the handler stays
      // valid after the loop. Each click appends, so a click handled twice would show as two
      // entries.
      item->click.add([this, text](const auto&, winui::RoutedEventArgs&) { chosen.push_back(text); });
      menu->items().push_back(item);
    }
    more->setValue(winui::DropDownButton::FlyoutProperty(), std::static_pointer_cast<winui::Object>(menu));
    size = std::make_shared<winui::ComboBox>();
    size->setWidth(200);
    size->appendItem(std::u16string(u"Small"));
    size->appendItem(std::u16string(u"Large"));
    // Starts on Small, so a selected index of 1 later can come only from a choice made in the
    // list.
    size->setSelectedIndex(0);
    save = std::make_shared<winui::Button>();
    save->setContent(std::u16string(u"Save"));
    save->click.add([this](const auto&, winui::RoutedEventArgs&) { ++saves; });
    winui::ToolTipService::setToolTip(*save, std::u16string(u"Keeps the note"));
    for (auto e : std::initializer_list<std::shared_ptr<winui::UIElement>>{save, more, size})
      page->children().append(e);
    // Exits that come up from the page's children also arrive at this handler. Only those whose
    // original source is the page itself are counted, so moving off a button does not change the
    // number.
    page->addHandler(winui::UIElement::PointerExitedEvent(),
                     [this](const std::shared_ptr<winui::Object>& sender, winui::RoutedEventArgs& args) {
                       if (args.originalSource == sender) ++pageExits;
                     });
    window->setContent(page);
    window->activate();
    // The host gives 0 for a window it has no X window for, so a nonzero id shows that activation
    // went through this host.
    xWindow = host->xWindowOf(*window);
    ASSERT_NE(xWindow, 0u);
    // Mapping happens on the server some time after the request; a click sent before then would
    // not land on the window.
    ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  }

  // Gives false once the hang guard has passed without `done` holding. Callers check that result,
  // so a stuck server fails the test instead of blocking it.
  bool pumpUntil(const std::function<bool()>& done) {
    // What the application's event loop does before it waits (the test's queue runs no loop).
    return testing::pumpUntil(*host, ui.queue(), done, popupServerHungLimit, testing::DrawWhilePumping::yes);
  }

  // The middle of `element` on the screen (no window manager runs: the window lies at the
  // root's origin).
  std::pair<int, int> centreOf(const winui::FrameworkElement& element) {
    // The null target gives a point relative to the window's root in layout units, which the
    // host's scale turns into pixels, with fractions cut off. At a scale of 1.5, a 100 by 32
    // element at (24, 24) has its middle at (74, 40), which gives (111, 60).
    const auto p = winui::transformPoint(element, nullptr, {element.actualWidth() / 2, element.actualHeight() / 2});
    return {static_cast<int>(p.x * host->scale()), static_cast<int>(p.y * host->scale())};
  }

  // Waits for exactly one popup window. With none or several on the screen it goes on waiting, and
  // it gives nothing if that never settles. The result is a snapshot: its place and id are those
  // of the moment it was found.
  std::optional<testing::User::PopupOnScreen> onePopup() {
    std::optional<testing::User::PopupOnScreen> found;
    const bool one = pumpUntil([&] {
      auto popups = user.popupsOf(xWindow);
      if (popups.size() == 1) found = popups.front();
      return found.has_value();
    });
    return one ? found : std::nullopt;
  }
  // Also true at once when a popup has not appeared yet, so a test first sees the popup with
  // onePopup and only then waits here for it to go.
  bool noPopup() {
    return pumpUntil([&] { return user.popupsOf(xWindow).empty(); });
  }

  // The popup's window lies where the layout put the popup and shows the renderer's picture of
  // that place.
  void expectShownAsDrawn(const winui::Popup& popup, const testing::User::PopupOnScreen& shown) {
    // Draws the whole tree, open popups included, at the scale the host uses; the popup's own
    // rectangle is cut from that picture below.
    const auto drawn = winui::renderToImage(*window->xamlRoot(), {.scale = host->scale()});
    const auto place = popupPlace(popup, host->scale(), drawn.width, drawn.height);
    // A fatal assertion leaves only this helper. The calling test runs on, though it is already
    // marked as failed.
    ASSERT_TRUE(place);
    EXPECT_EQ(shown.x, place->x);
    EXPECT_EQ(shown.y, place->y);
    // The sizes must agree before the pixels are compared, since one index walks both pictures. A
    // wrong position spoils neither, so it is only an expectation.
    ASSERT_EQ(shown.width, place->width);
    ASSERT_EQ(shown.height, place->height);
    const auto pixels = user.pixelsOf(shown.id, shown.width, shown.height);
    ASSERT_TRUE(pixels);
    const auto expected = cutPixels(drawn.pixels, drawn.width, *place);
    std::size_t differing = 0;
    // Compares the three low bytes of each pixel and leaves out the top one. A difference of one
    // level passes as rounding: 0xF3 against 0xF2 is equal here, 0xF3 against 0xF1 is not. The
    // break counts a pixel once however many of its channels differ.
    for (std::size_t i = 0; i < expected.size(); ++i)
      for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>(((*pixels)[i] >> shift) & 0xFF) -
                     static_cast<int>((expected[i] >> shift) & 0xFF)) > 1) {
          ++differing;
          break;
        }
    EXPECT_EQ(differing, 0u) << "pixels differing by more than one level in a channel";
  }

  // Gives the first open popup of that kind in the root's list, or null when none is open.
  std::shared_ptr<winui::Popup> openPopupOfKind(PopupKind kind) {
    for (auto& p : winui::openPopupsForXamlRoot(*window->xamlRoot()))
      if (popupKind(*p) == kind) return p;
    return nullptr;
  }

  // Members are destroyed in reverse order, and the teardown relies on it: the window and its
  // controls go first, then `scoped` puts the previous host back, then the host is released, and
  // the desktop session ends last.
  platform::testing::ScopedDesktopSession session;
  winui::testing::UiThread ui;
  std::shared_ptr<X11WindowHost> host;
  // Optional because there is no host to install until SetUp has connected.
  std::optional<ScopedX11WindowHost> scoped;
  testing::User user;
  std::shared_ptr<winui::Window> window;
  std::shared_ptr<winui::DropDownButton> more;
  std::shared_ptr<winui::MenuFlyout> menu;
  std::shared_ptr<winui::ComboBox> size;
  std::shared_ptr<winui::Button> save;
  // The labels of the menu items chosen, in the order their handlers ran.
  std::vector<std::u16string> chosen;
  int saves = 0;
  int pageExits = 0;  // times the pointer left the page itself
  std::uint32_t xWindow = 0;
};

TEST_F(X11PopupWindowTest, AMenuOpensInAWindowOfItsOwnAndAClickOnAnItemReachesItsHandler) {
  // The place is worked out while the menu is closed, from the button's position in the laid-out
  // page.
  auto [mx, my] = centreOf(*more);
  user.click(mx, my);
  auto shown = onePopup();
  ASSERT_TRUE(shown) << "no popup window for the open menu";
  // onePopup has pumped the events by now, so the flyout's own state can be read without a further
  // wait.
  ASSERT_TRUE(menu->isOpen());
  EXPECT_EQ(shown->type, "_NET_WM_WINDOW_TYPE_POPUP_MENU");
  auto popup = openPopupOfKind(PopupKind::menu);
  ASSERT_TRUE(popup);
  expectShownAsDrawn(*popup, *shown);

  // Item 0 is Copy and item 1 is Paste. Taking the second one shows that the click is matched to
  // its place in the list and does not simply fall to the first item.
  auto paste = std::dynamic_pointer_cast<winui::FrameworkElement>(menu->items()[1]);
  ASSERT_TRUE(paste);
  auto [px, py] = centreOf(*paste);
  ASSERT_GE(px, shown->x);
  ASSERT_LT(px, shown->x + shown->width) << "the item lies in the menu's window";
  user.click(px, py);
  ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }));
  // Comparing the whole list also catches a click that reached both items or the same handler
  // twice.
  EXPECT_EQ(chosen, std::vector<std::u16string>{u"Paste"});
  EXPECT_FALSE(menu->isOpen());
  EXPECT_TRUE(noPopup());
}

// Both cases run on one window, so the second also shows that the menu opens again after being
// dismissed. The presses must close the menu without choosing an item or counting as a click on
// Save.
TEST_F(X11PopupWindowTest, AClickBesideAnOpenMenuClosesItAndGoesNoFurther) {
  struct Case {
    const char* what;
    std::function<std::pair<int, int>()> where;
  };
  // Each place is a function, called only once the menu is open, so it reflects the layout at the
  // time of the click.
  const Case cases[] = {
      {"on a button of the page", [&] { return centreOf(*save); }},
      {"off the application's windows",
       [] {
         // The page is 480 by 360, and even doubled that is 960 by 720, so this point lies beyond
         // the window. The menu can close only if the host learns of a press that falls on none of
         // its windows.
         return std::pair<int, int>{1200, 760};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [mx, my] = centreOf(*more);
    user.click(mx, my);
    auto shown = onePopup();
    ASSERT_TRUE(shown);
    auto [x, y] = c.where();
    // The rectangle is half open: x + width is the first column outside it. Without this check a
    // menu that covered the point would take the click itself, and the test would prove nothing.
    ASSERT_TRUE(x < shown->x || x >= shown->x + shown->width || y < shown->y || y >= shown->y + shown->height)
        << "the click lands beside the menu";
    user.click(x, y);
    ASSERT_TRUE(noPopup());
    EXPECT_FALSE(menu->isOpen());
    EXPECT_TRUE(chosen.empty());
    EXPECT_EQ(saves, 0) << "the press that closed the menu reached the page";
  }
  // Once the menu has gone, the page takes clicks again.
  auto [sx, sy] = centreOf(*save);
  // The popup is gone from the server at this point, so this click shows that nothing the menu
  // held on the pointer is left behind.
  user.click(sx, sy);
  ASSERT_TRUE(pumpUntil([&] { return saves == 1; }));
}

TEST_F(X11PopupWindowTest, AComboBoxListOpensInAWindowOfItsOwnAndAClickChoosesAnItem) {
  auto [bx, by] = centreOf(*size);
  user.click(bx, by);
  auto shown = onePopup();
  ASSERT_TRUE(shown) << "no popup window for the open list";
  ASSERT_TRUE(size->isDropDownOpen());
  EXPECT_EQ(shown->type, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU");
  auto popup = openPopupOfKind(PopupKind::dropDown);
  ASSERT_TRUE(popup);
  expectShownAsDrawn(*popup, *shown);

  // The container is the element that shows item 1 (Large). It is looked up while the list is
  // open, and its middle then maps to a point in the list's own window.
  auto large = std::dynamic_pointer_cast<winui::FrameworkElement>(size->containerFromIndex(1));
  ASSERT_TRUE(large);
  auto [lx, ly] = centreOf(*large);
  ASSERT_GE(ly, shown->y);
  ASSERT_LT(ly, shown->y + shown->height) << "the item lies in the list's window";
  user.click(lx, ly);
  // Waits on the selection and not on the popup, because the list could also close without a
  // choice.
  ASSERT_TRUE(pumpUntil([&] { return size->selectedIndex() == 1; }));
  EXPECT_FALSE(size->isDropDownOpen());
  EXPECT_TRUE(noPopup());
}

TEST_F(X11PopupWindowTest, AHoverTooltipIsAWindowOfItsOwnWhileThePointerRests) {
  auto [sx, sy] = centreOf(*save);
  user.moveTo(sx, sy);
  std::shared_ptr<winui::Popup> popup;
  ASSERT_TRUE(pumpUntil([&] {
    // Moves the test queue's clock on instead of sleeping. It is repeated on every pass because
    // the pointer's move arrives from the server later: time advanced before that move cannot
    // count towards the tooltip's delay.
    ui.queue().advanceBy(winui::ToolTipService::initialShowDelay());
    popup = openPopupOfKind(PopupKind::tooltip);
    return popup != nullptr;
  })) << "the tooltip did not open";
  auto shown = onePopup();
  ASSERT_TRUE(shown) << "no popup window for the open tooltip";
  EXPECT_EQ(shown->type, "_NET_WM_WINDOW_TYPE_TOOLTIP");
  expectShownAsDrawn(*popup, *shown);

  // The pointer goes through its window as it goes through the tooltip in the tree: moving onto
  // it leaves the button (which closes the tooltip) but not the page. It takes no grab either:
  // a click on the page still lands.
  const int before = pageExits;
  // Rests the pointer in the middle of the tooltip's window, as far as possible from its edges, so
  // a window that caught the pointer would be noticed.
  user.moveTo(shown->x + shown->width / 2, shown->y + shown->height / 2);
  ASSERT_TRUE(noPopup());
  EXPECT_EQ(pageExits, before) << "the tooltip's window took the pointer from the page";
  user.click(sx, sy);
  // The click moved the pointer back to the button first, so it lands on Save whether or not a
  // tooltip is due there.
  ASSERT_TRUE(pumpUntil([&] { return saves == 1; }));
}

// Looks only at the server's windows; whether the flyout still counts as open after the hide is
// not checked.
TEST_F(X11PopupWindowTest, HidingTheWindowTakesItsPopupsAway) {
  auto [mx, my] = centreOf(*more);
  user.click(mx, my);
  ASSERT_TRUE(onePopup());
  window->appWindow().hide();
  ASSERT_TRUE(noPopup());
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay

namespace murmurquill::platform::xdisplay {
namespace {

using namespace std::chrono_literals;
namespace winui = platform::winui;

// A menu opened from a button at the window's bottom left (as the account menu opens from the
// sidebar's account button), on a desktop whose window manager places and focuses the window.
class X11ManagedMenuTest : public ::testing::Test {
 protected:
  // Follows the same order as the other fixture, with one more wait at the end, because here the
  // window manager decides where the window goes.
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    host = X11WindowHost::connect();
    ASSERT_TRUE(host);
    scoped.emplace(host);
    ASSERT_TRUE(user.ok());
    window = winui::Window::create();
    window->setTitle(u"Quill account");
    window->appWindow().resize({480, 360});
    auto page = std::make_shared<winui::Grid>();
    page->setBackground(std::make_shared<winui::SolidColorBrush>(winui::Color{0xFF, 0xF3, 0xF3, 0xF3}));
    account = std::make_shared<winui::Button>();
    account->setContent(std::u16string(u"Account"));
    account->setVerticalAlignment(winui::VerticalAlignment::Bottom);
    account->setHorizontalAlignment(winui::HorizontalAlignment::Left);
    account->setMargin({12, 12, 12, 12});
    page->children().append(account);
    // Every click builds a new flyout, so `menu` is the latest one and an item taken from an
    // earlier opening belongs to a menu no longer in use. It stays null until the first click.
    account->click.add([this](const auto&, winui::RoutedEventArgs&) {
      ++opens;
      menu = std::make_shared<winui::MenuFlyout>();
      menu->setPlacement(winui::FlyoutPlacementMode::TopEdgeAlignedLeft);
      auto identity = std::make_shared<winui::MenuFlyoutItem>();
      identity->setText(u"ada@example.com");
      // The disabled entry is item 0, so the first item that can be chosen is item 1. The keyboard
      // test relies on Down and Up passing over it.
      identity->setIsEnabled(false);
      menu->items().push_back(identity);
      for (const char16_t* text : {u"Settings", u"Sign out"}) {
        auto item = std::make_shared<winui::MenuFlyoutItem>();
        item->setText(text);
        item->click.add([this, text](const auto&, winui::RoutedEventArgs&) { chosen.push_back(text); });
        menu->items().push_back(item);
      }
      menu->showAt(account);
    });
    window->setContent(page);
    window->activate();
    xWindow = host->xWindowOf(*window);
    ASSERT_NE(xWindow, 0u);
    // With a window manager the map request goes through it first, so the window may appear late
    // and be moved afterwards. Clicks have to wait for both the mapping and the final place.
    ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
    // Placed and framed by the window manager: where the window's origin lies now.
    ASSERT_TRUE(pumpUntil([&] { return user.originOf(xWindow) != std::pair<int, int>{0, 0}; }));
  }

  bool pumpUntil(const std::function<bool()>& done) {
    return testing::pumpUntil(*host, ui.queue(), done, popupServerHungLimit, testing::DrawWhilePumping::yes);
  }
  // The window's events for a while (the window manager's answers to the map, the focus and the
  // grabs come then), whatever they do.
  void pumpFor(std::chrono::milliseconds span) {
    // The condition looks only at the clock, so the wait lasts the whole span even when nothing
    // happens. The result is dropped, and a span longer than the hang guard would be cut short by
    // it.
    const auto end = std::chrono::steady_clock::now() + span;
    pumpUntil([&] { return std::chrono::steady_clock::now() >= end; });
  }
  // The window manager moves the window, so its current origin is asked for on each call and
  // added. With the origin at (100, 80) and a scale of 1.5, the layout point (50, 20) becomes
  // (175, 110).
  std::pair<int, int> centreOf(const winui::FrameworkElement& element) {
    const auto origin = user.originOf(xWindow);
    const auto p = winui::transformPoint(element, nullptr, {element.actualWidth() / 2, element.actualHeight() / 2});
    return {origin.first + static_cast<int>(p.x * host->scale()),
            origin.second + static_cast<int>(p.y * host->scale())};
  }
  // Again exactly one popup counts; an old menu's window still on the screen next to a new one
  // keeps this waiting.
  std::optional<testing::User::PopupOnScreen> onePopup() {
    std::optional<testing::User::PopupOnScreen> found;
    const bool one = pumpUntil([&] {
      auto popups = user.popupsOf(xWindow);
      if (popups.size() == 1) found = popups.front();
      return found.has_value();
    });
    return one ? found : std::nullopt;
  }
  bool noPopup() {
    return pumpUntil([&] { return user.popupsOf(xWindow).empty(); });
  }
  // Reads from the current `menu`, so it is called after the click that opens it. An index past
  // the end throws instead of reading beyond the items.
  std::shared_ptr<winui::FrameworkElement> item(std::size_t index) {
    return std::dynamic_pointer_cast<winui::FrameworkElement>(menu->items().at(index));
  }
  // The pixels of the window's `rect` (screen coordinates) differing by more than one level from
  // the renderer's picture of the window now.
  std::size_t differingFromDrawing(const testing::User::PopupOnScreen& rect) {
    const auto drawn = winui::renderToImage(*window->xamlRoot(), {.scale = host->scale()});
    const auto origin = user.originOf(xWindow);
    const auto shown = user.pixelsOf(xWindow, drawn.width, drawn.height);
    // A failed read gives the largest possible number, so it cannot be mistaken for zero differing
    // pixels.
    if (!shown) return static_cast<std::size_t>(-1);
    std::size_t differing = 0;
    // Subtracting the origin turns the popup's screen rectangle into window coordinates.
    for (int y = rect.y - origin.second; y < rect.y - origin.second + rect.height; ++y)
      for (int x = rect.x - origin.first; x < rect.x - origin.first + rect.width; ++x) {
        // A popup may reach past the window's edges. With the window at x = 100 and a popup at x =
        // 90 that is 50 wide, x runs from -10 to 39 and the first ten columns are left out.
        if (x < 0 || y < 0 || x >= drawn.width || y >= drawn.height) continue;
        const auto i = static_cast<std::size_t>(y) * drawn.width + x;
        for (int shift : {0, 8, 16})
          if (std::abs(static_cast<int>(((*shown)[i] >> shift) & 0xFF) -
                       static_cast<int>((drawn.pixels[i] >> shift) & 0xFF)) > 1) {
            ++differing;
            break;
          }
      }
    return differing;
  }

  // Runs a window manager in the session, which the other fixture does without; placing, framing
  // and focus come from it.
  platform::testing::ScopedDesktopSession session{platform::testing::ScopedDesktopSession::WindowManager::openbox};
  winui::testing::UiThread ui;
  std::shared_ptr<X11WindowHost> host;
  std::optional<ScopedX11WindowHost> scoped;
  testing::User user;
  std::shared_ptr<winui::Window> window;
  std::shared_ptr<winui::Button> account;
  std::shared_ptr<winui::MenuFlyout> menu;
  std::vector<std::u16string> chosen;
  // Counts how often the button's handler ran, which shows clicks that reached the button when
  // they should not have.
  int opens = 0;
  std::uint32_t xWindow = 0;
};

TEST_F(X11ManagedMenuTest, OneClickShowsTheMenuItStaysOpenAndOnePressOnAnItemChoosesItAndTakesItAway) {
  // Indexes 1 and 2 are Settings and Sign out; 0 is the disabled entry. The second round also
  // shows that the menu opens again with one click after a choice.
  for (const std::size_t index : {std::size_t{1}, std::size_t{2}}) {
    SCOPED_TRACE(index);
    const auto [ax, ay] = centreOf(*account);
    user.click(ax, ay);
    auto shown = onePopup();
    ASSERT_TRUE(shown) << "the first click opened no menu window";
    ASSERT_TRUE(menu->isOpen());
    // Long enough for late focus and grab events from the window manager to arrive, which might
    // otherwise close the menu after the test had moved on.
    pumpFor(1500ms);
    ASSERT_TRUE(menu->isOpen()) << "the menu closed by itself";
    auto still = user.popupsOf(xWindow);
    ASSERT_EQ(still.size(), 1u) << "the menu's window went away by itself";
    // The same id means the window stayed up all along and was not taken away and made again in
    // between.
    EXPECT_EQ(still.front().id, shown->id);

    // Straight onto the item and pressed, with no rest over it first.
    const auto [ix, iy] = centreOf(*item(index));
    ASSERT_GE(iy, shown->y);
    ASSERT_LT(iy, shown->y + shown->height) << "the item lies in the menu's window";
    user.click(ix, iy);
    ASSERT_TRUE(pumpUntil([&] { return chosen.size() == 1; })) << "the press on the item chose nothing";
    EXPECT_EQ(chosen.front(), index == 1 ? u"Settings" : u"Sign out");
    EXPECT_FALSE(menu->isOpen());
    ASSERT_TRUE(noPopup());
    // Where the menu lay the window shows what it draws now, not the menu.
    pumpFor(200ms);
    EXPECT_EQ(differingFromDrawing(*shown), 0u) << "pixels of the closed menu left on the window";
    // The wait above looks for exactly one entry, so the next round must start from an empty list.
    chosen.clear();
  }
  // One for each round. A press that closed the menu and also fell through to the button would
  // make this larger.
  EXPECT_EQ(opens, 2) << "each opening took one click";
}

// The keys go through the server like a user's, so they reach the menu only if the application's
// window holds the keyboard focus while the menu is open.
TEST_F(X11ManagedMenuTest, DownAndEnterChooseAnItemAndEscapeClosesTheMenu) {
  struct Case {
    const char* what;
    std::vector<xcb_keysym_t> keys;
    std::vector<std::u16string> chosen;
  };
  // These are X keysym values, the form in which `user` takes its keys.
  constexpr xcb_keysym_t down = 0xff54, up = 0xff52, enter = 0xff0d, escape = 0xff1b;
  // With nothing highlighted at first, Down goes to Settings (item 1, past the disabled item 0), a
  // second Down goes to Sign out, and Up goes round to the last item, again Sign out.
  const Case cases[] = {
      {"Down, Enter: the first item that takes a choice", {down, enter}, {u"Settings"}},
      {"Down twice, Enter: the next one", {down, down, enter}, {u"Sign out"}},
      {"Up, Enter: the last one", {up, enter}, {u"Sign out"}},
      {"Escape: none", {escape}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [ax, ay] = centreOf(*account);
    user.click(ax, ay);
    auto shown = onePopup();
    ASSERT_TRUE(shown);
    for (const auto key : c.keys) {
      ASSERT_TRUE(user.press({key}));
      // Lets the application handle each key before the next is sent, so Enter acts on the item
      // the arrows reached.
      pumpFor(50ms);
    }
    ASSERT_TRUE(noPopup()) << "the keys left the menu open";
    EXPECT_FALSE(menu->isOpen());
    // In the Escape case the expected list is empty, so this also shows that closing the menu
    // chose nothing.
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_NE(account->focusState(), winui::FocusState::Unfocused) << "the keyboard is back on the button";
    chosen.clear();
  }
}

}  // namespace
}  // namespace murmurquill::platform::xdisplay
