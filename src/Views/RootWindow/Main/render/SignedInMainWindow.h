#pragma once
// The signed-in main view in a window of a page-picture program, its pages made by `pages`:
//
//   MainView::PageFactories pages;
//   pages.home = makeHome;
//   SignedInMainWindow main(session, std::move(pages));
//   session.drawEveryTheme(*main.window, "main-window-home");
//
// The account is signed in for the whole life of the window; analytics go nowhere. A program whose
// pages need the account's source before the window exists passes its own, already signed in.

#include <functional>
#include <memory>
#include <string>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/WindowViewport.h"
#include "Views/Shared/Controls/WinUI/render/PageRenderSession.h"
#include "platform/winui/Panels.h"

namespace murmurquill {

struct SignedInMainWindow {
  SignedInMainWindow(winUI::PageRenderSession& session, MainView::PageFactories pages,
                     testing::ScriptedAuthenticationStateSource* account = nullptr)
      : authentication(account ? *account : ownAuthentication) {
    if (!account) ownAuthentication.setSilently(root_window_testing::snapshotIn(AuthenticationState::signedIn));
    model = MainViewModel::create(authentication, session.strings(), {&metrics, true});
    main = MainView::create(model, std::move(pages));
    auto page = winUI::createPageRootGrid();
    // As in the application's window: held at the window's minimum size, shown in part below it.
    page->children().append(winUI::minimumSizeViewport(main->root(), winUI::mainWindowMinimumSize));
    window = session.openWindow(page);
    main->setWindowActive(true);
    session.queue().runUntilIdle();
  }
  ~SignedInMainWindow() {
    main->close();
    window->close();
  }
  SignedInMainWindow(const SignedInMainWindow&) = delete;
  SignedInMainWindow& operator=(const SignedInMainWindow&) = delete;

  testing::ScriptedAuthenticationStateSource ownAuthentication;
  testing::ScriptedAuthenticationStateSource& authentication;
  NullMetrics metrics;
  std::shared_ptr<MainViewModel> model;
  std::shared_ptr<MainView> main;
  std::shared_ptr<platform::winui::Window> window;
};

// The window as tiling window managers give it, narrower and shorter than its minimum (the page
// keeps its layout and the window shows a part of it): "<page>-640x720" and "<page>-800x600" in
// every theme and scale, then the window is back at its minimum.
inline void drawBelowMinimumSize(winUI::PageRenderSession& session, platform::winui::Window& window,
                                 const std::string& page, const std::function<void()>& settle = {}) {
  for (const auto size : {platform::winui::SizeInt32{640, 720}, platform::winui::SizeInt32{800, 600}}) {
    window.appWindow().resize(size);
    session.queue().runUntilIdle();
    session.drawEveryTheme(window, page + "-" + std::to_string(size.width) + "x" + std::to_string(size.height),
                           settle);
  }
  window.appWindow().resize({1080, 720});
  session.queue().runUntilIdle();
}

}  // namespace murmurquill
