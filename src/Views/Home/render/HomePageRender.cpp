// The main window with the Home page drawn to PNG files (scripts/render): the signed-in main view
// of a real window, its Home page fed by scripted services (a summary of 182 days, a few recent
// dictations), in the light, dark and high-contrast themes at scales 1 and 2, each picture checked
// by the page checker. A second picture shows a day's tooltip open over the heat map.
//
//   mq_home_page_render <folder>
//
// The strings come from the application's English catalogue, the pictures and icons from the
// assets folder beside the program.

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomePageTestSupport.h"
#include "Views/Home/HomeView.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/ProgramArguments.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Input.h"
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
using namespace std::chrono_literals;

namespace {

// 2026-03-10T15:30:00Z.
constexpr std::int64_t nowMs = 1773156600000;
constexpr std::int64_t todayDays = nowMs / 86'400'000;

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_home_page_render",
                                                              .usage = "usage: mq_home_page_render <folder>\n",
                                                              .minPlain = 1,
                                                              .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const fs::path out = arguments.plain[0];
    fs::create_directories(out);
    const fs::path programFolder = fs::absolute(argv[0]).parent_path();
    mq::platform::ManualClock clock;
    clock.setSystemTimeMs(nowMs);
    mq::platform::ScopedClockOverride clockOverride(clock);
    mq::platform::ScopedLocaleOverride locale({.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = {}});

    auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
    winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
    auto app = std::make_shared<winui::Application>();
    app->attachToCurrentThread();
    mq::winUI::installSharedResources(*app);
    winui::setTextMetrics(std::make_shared<winui::PangoTextMetrics>());
    {
      const mq::JsonStringLocalizer strings(programFolder / "localization" / "en-US.json");
      mq::homepagetest::HomePageServices fakes(strings);
      const char16_t* texts[] = {u"Send the quarterly figures to Priya before the review on Friday.",
                                 u"Remind me to book the train for the workshop in Leeds.",
                                 u"Draft a short thank-you note for the support team."};
      std::vector<mq::HistoryItem> entries;
      for (int i = 0; i < 3; ++i) {
        entries.push_back(mq::hometest::historyEntry("entry" + std::to_string(i), texts[i],
                                                     (nowMs / 1000 - 900 * (i + 1)) * 10'000'000));
      }
      fakes.history.publish(entries, mq::HistoryUpdateReason{0});
      mq::DispatcherQueueSerialExecutor executor(controller.dispatcherQueue());

      mq::testing::ScriptedAuthenticationStateSource authentication;
      authentication.setSilently(mq::root_window_testing::snapshotIn(mq::AuthenticationState::signedIn));
      mq::NullMetrics metrics;
      auto model = mq::MainViewModel::create(authentication, strings, {&metrics, true});
      auto main = mq::MainView::create(model, [&](std::weak_ptr<mq::MainViewModel> weak) {
        return mq::HomeView::create(mq::HomeViewServices{fakes.services(), executor}, std::move(weak));
      });
      auto window = winui::Window::create();
      window->appWindow().resize({1080, 720});
      auto page = mq::winUI::createPageRootGrid();
      page->children().append(main->root());
      window->setContent(page);
      window->activate();
      main->setWindowActive(true);
      queue.runUntilIdle();
      if (!fakes.summaries.succeed(mq::homepagetest::scriptedSummary(todayDays, &mq::homeDayKey))) {
        throw std::runtime_error("the page asked for no summary");
      }
      queue.runUntilIdle();

      winui::PictureReport report(out, "mq_home_page_render", std::cout);
      for (const auto& theme : winui::pageThemes) {
        app->setRequestedTheme(theme.theme);
        app->setHighContrast(theme.highContrast);
        queue.runUntilIdle();
        for (double scale : {1.0, 2.0}) {
          window->xamlRoot()->setRasterizationScale(scale);
          window->xamlRoot()->updateLayout();
          report.draw(*window->xamlRoot(), "main-window-home", scale);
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
    std::cerr << "mq_home_page_render: " << e.what() << "\n";
    return 1;
  }
}
