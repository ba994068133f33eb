/*
 * Sets up one session in which a program draws its pages, and turns the program's run into an exit
 * code. The run function parses the arguments, makes the output folder, builds the session, hands
 * it to the caller's body and then writes the report. The body opens windows and passes them to
 * the drawing loop, which lets the shared queue settle after each change before a picture is
 * taken. Destroying the session drains that queue a last time.
 */
#include "Views/Shared/Controls/WinUI/render/PageRenderSession.h"

#include <exception>
#include <iostream>

#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/ProgramArguments.h"
#include "platform/winui/Application.h"
#include "platform/winui/Renderer.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace murmurquill::winUI {

namespace winui = platform::winui;

// The clock is declared first so that it exists when the override's initializer uses it, and it is
// destroyed after both overrides.
struct PageRenderSession::Overrides {
  // The comma expression sets the time before the clock is handed over, so no reader sees the
  // override at another time.
  explicit Overrides(std::int64_t nowMs)
      : clockOverride((clock.setSystemTimeMs(nowMs), clock)),
        locale({.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = nowMs}) {}
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride;
  platform::ScopedLocaleOverride locale;
};

// Members initialize in the order the header declares them, so the overrides are in force before
// the queue and the application are made, and are lifted last. Without a time the pointer stays
// null and the real clock runs on.
PageRenderSession::PageRenderSession(const PageRenderOptions& options, std::filesystem::path outputFolder,
                                     std::filesystem::path programFolder)
    : overrides_(options.nowMs ? std::make_unique<Overrides>(*options.nowMs) : nullptr),
      programFolder_(std::move(programFolder)),
      controller_(winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual)),
      queue_(controller_.dispatcherQueue()),
      app_(std::make_shared<winui::Application>()),
      report_(std::move(outputFolder), options.program, std::cout) {
  app_->attachToCurrentThread();
  installSharedResources(*app_);
  winui::setTextMetrics(std::make_shared<winui::PangoTextMetrics>());
  // Reads the member because the parameter was already moved from. The accessor dereferences this
  // optional unchecked, which holds once the constructor has returned.
  strings_.emplace(programFolder_ / "localization" / "en-US.json");
}

// The drain runs in the body, while the application, the queue and its controller are still alive
// for whatever was posted.
PageRenderSession::~PageRenderSession() {
  winui::setTextMetrics(nullptr);
  queue_.runUntilIdle();
}

std::shared_ptr<winui::Window> PageRenderSession::openWindow(std::shared_ptr<winui::UIElement> content,
                                                             winui::SizeInt32 size) {
  auto window = winui::Window::create();
  window->appWindow().resize(size);
  window->setContent(std::move(content));
  window->activate();
  queue_.runUntilIdle();
  return window;
}

// With three themes this draws 3 x 2 = 6 pictures and settles 3 x 3 + 1 = 10 times, so `settle`
// must stand being called repeatedly.
void PageRenderSession::drawEveryTheme(winui::Window& window, const std::string& page,
                                       const std::function<void()>& settle) {
  const auto idle = [&] {
    if (settle) {
      settle();
    } else {
      queue_.runUntilIdle();
    }
  };
  for (const auto& theme : winui::pageThemes) {
    app_->setRequestedTheme(theme.theme);
    app_->setHighContrast(theme.highContrast);
    idle();
    for (double scale : {1.0, 2.0}) {
      window.xamlRoot()->setRasterizationScale(scale);
      window.xamlRoot()->updateLayout();
      // Work a layout pass posted (a trimmed text's tooltip, a measured list) lands before drawing.
      idle();
      report_.draw(*window.xamlRoot(), page, scale);
    }
  }
  // The next scene is prepared as the application starts: light, without high contrast.
  app_->setRequestedTheme(winui::ApplicationTheme::Light);
  app_->setHighContrast(false);
  idle();
}

int runPageRenderProgram(int argc, char** argv, const PageRenderOptions& options,
                         const std::function<void(PageRenderSession&)>& draw) {
  const std::string usage = std::string("usage: ") + options.program + " <folder>\n";
  // Exactly one plain argument is accepted, which is what makes `plain[0]` valid below.
  const auto arguments = platform::parseProgramArguments(
      argc, argv, {.program = options.program, .usage = usage.c_str(), .minPlain = 1, .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const std::filesystem::path out = arguments.plain[0];
    std::filesystem::create_directories(out);
    // Built inside the try block, so a setup that throws is reported like a failing body.
    PageRenderSession session(options, out, std::filesystem::absolute(argv[0]).parent_path());
    draw(session);
    // Reached only when the body returned normally; a body that throws leaves no report written
    // here.
    session.report().write();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << options.program << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace murmurquill::winUI
