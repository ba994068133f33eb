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

#include <memory>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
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
    page->children().append(main->root());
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

}  // namespace murmurquill
