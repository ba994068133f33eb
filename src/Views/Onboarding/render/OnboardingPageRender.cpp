// The onboarding page drawn to PNG files (scripts/render): each of its steps, and the languages
// step with the add-language dialog open, over the real onboarding controller and view model with
// scripted hotkeys and dictation, in the light, dark and high-contrast themes at scales 1 and 2,
// each picture checked by the page checker; and the welcome screen before sign-in.
//
//   mq_onboarding_page_render <folder>
//
// The strings come from the application's English catalogue, the icons from the assets folder
// beside the program.

#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/Onboarding/OnboardingViewModelTestSupport.h"
#include "Views/Onboarding/OnboardingView.h"
#include "Views/Welcome/WelcomeView.h"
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

namespace {

struct Scene {
  const char* name;
  std::function<void(mq::testing::OnboardingPageRig&)> prepare;
};

void confirmShortcut(mq::testing::OnboardingPageRig& rig) {
  rig.controller->selectHotkey(mq::RecordingShortcut{{mq::testing::rightAltInput}});
  rig.settle();
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_onboarding_page_render",
                                                              .usage = "usage: mq_onboarding_page_render <folder>\n",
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
      const Scene scenes[] = {
          {"main-window-onboarding-shortcut", [](auto&) {}},
          {"main-window-onboarding-languages", confirmShortcut},
          {"main-window-onboarding-add-language",
           [](auto& rig) {
             confirmShortcut(rig);
             rig.model->openLanguageDialog();
             rig.model->chooseDialogLanguage("fr");
             rig.settle();
           }},
          {"main-window-onboarding-dictation",
           [](auto& rig) {
             confirmShortcut(rig);
             rig.controller->advance(1);
             rig.settle();
           }},
          {"main-window-onboarding-editing",
           [](auto& rig) {
             confirmShortcut(rig);
             rig.controller->advance(1);
             rig.controller->finishDictationPractice("hello");
             rig.settle();
           }},
          {"main-window-onboarding-complete",
           [](auto& rig) {
             rig.walkToCompletion();
             rig.settle();
           }},
      };
      winui::PictureReport report(out, "mq_onboarding_page_render", std::cout);
      for (const auto& scene : scenes) {
        mq::testing::OnboardingPageRig rig;
        rig.create();
        rig.signIn("user_a");
        rig.makeModel("en-US", mq::testing::onboardingCatalogue(), &strings);
        auto window = winui::Window::create();
        window->appWindow().resize({1080, 720});
        auto host = std::make_shared<winui::Grid>();
        window->setContent(host);
        window->activate();
        auto view = mq::OnboardingView::create(rig.model, nullptr);
        host->children().append(view->root());
        queue.runUntilIdle();
        scene.prepare(rig);
        rig.settle();
        queue.runUntilIdle();
        for (const auto& theme : winui::pageThemes) {
          app->setRequestedTheme(theme.theme);
          app->setHighContrast(theme.highContrast);
          queue.runUntilIdle();
          for (double scale : {1.0, 2.0}) {
            window->xamlRoot()->setRasterizationScale(scale);
            window->xamlRoot()->updateLayout();
            report.draw(*window->xamlRoot(), scene.name, scale);
          }
        }
        view->close();
        queue.runUntilIdle();
        queue.advanceBy(winui::TimeSpan{10'000'000});
        window->close();
        queue.runUntilIdle();
      }
      {
        // The welcome screen before sign-in, which shares the entry pages' look.
        auto window = winui::Window::create();
        window->appWindow().resize({1080, 720});
        auto welcome = mq::WelcomeView::create(
            {u"Murmur Quill", strings.localize("Welcome_IllustrationAccessibleName"),
             strings.localize("Common_Continue")},
            [](std::uint64_t) {}, 1);
        window->setContent(welcome->root());
        window->activate();
        queue.runUntilIdle();
        for (const auto& theme : winui::pageThemes) {
          app->setRequestedTheme(theme.theme);
          app->setHighContrast(theme.highContrast);
          queue.runUntilIdle();
          for (double scale : {1.0, 2.0}) {
            window->xamlRoot()->setRasterizationScale(scale);
            window->xamlRoot()->updateLayout();
            report.draw(*window->xamlRoot(), "main-window-welcome", scale);
          }
        }
        welcome->close();
        window->close();
        queue.runUntilIdle();
      }
      report.write();
    }
    winui::setTextMetrics(nullptr);
    queue.runUntilIdle();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_onboarding_page_render: " << e.what() << "\n";
    return 1;
  }
}
