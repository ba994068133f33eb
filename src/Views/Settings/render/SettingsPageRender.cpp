// The main window with the Settings page open drawn to PNG files (scripts/render): the signed-in
// main view of a real window, opened on Settings from the account menu's entry, in the light,
// dark and high-contrast themes at scales 1 and 2, each picture checked by the page checker.
//
//   mq_settings_page_render <folder>
//
// The strings come from the application's English catalogue, the icons from the assets folder
// beside the program.

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Settings/SettingsView.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/core/ProgramArguments.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Window.h"

extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libpango\nleak:libharfbuzz\nleak:libcairo\nleak:libglib\nleak:libgobject\n";
}

namespace fs = std::filesystem;
namespace mq = murmurquill;
namespace winui = mq::platform::winui;

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_settings_page_render",
                                                              .usage = "usage: mq_settings_page_render <folder>\n",
                                                              .minPlain = 1,
                                                              .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const fs::path out = arguments.plain[0];
    fs::create_directories(out);
    const fs::path programFolder = fs::absolute(argv[0]).parent_path();
    auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
    winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
    auto app = std::make_shared<winui::Application>();
    app->attachToCurrentThread();
    mq::winUI::installSharedResources(*app);
    winui::setTextMetrics(std::make_shared<winui::PangoTextMetrics>());
    {
      const mq::JsonStringLocalizer strings(programFolder / "localization" / "en-US.json");
      mq::testing::ScriptedAuthenticationStateSource authentication;
      authentication.setSilently(mq::root_window_testing::snapshotIn(mq::AuthenticationState::signedIn));
      mq::NullMetrics metrics;
      auto model = mq::MainViewModel::create(authentication, strings, {&metrics, true});
      auto main = mq::MainView::create(model, {}, [&](std::weak_ptr<mq::MainViewModel> weak) {
        return mq::SettingsView::create(strings, std::move(weak));
      });
      auto window = winui::Window::create();
      window->appWindow().resize({1080, 720});
      auto page = mq::winUI::createPageRootGrid();
      page->children().append(main->root());
      window->setContent(page);
      window->activate();
      main->setWindowActive(true);
      model->openSettingsEntry(mq::MainSettingsEntry::Default);
      queue.runUntilIdle();
      if (!main->settingsPage()) throw std::runtime_error("the Settings page did not open");

      winui::PictureReport report(out, "mq_settings_page_render", std::cout);
      for (const auto& theme : winui::pageThemes) {
        app->setRequestedTheme(theme.theme);
        app->setHighContrast(theme.highContrast);
        queue.runUntilIdle();
        for (double scale : {1.0, 2.0}) {
          window->xamlRoot()->setRasterizationScale(scale);
          window->xamlRoot()->updateLayout();
          report.draw(*window->xamlRoot(), "main-window-settings", scale);
        }
      }
      report.write();
      main->close();
      window->close();
    }
    winui::setTextMetrics(nullptr);
    queue.runUntilIdle();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_settings_page_render: " << e.what() << "\n";
    return 1;
  }
}
