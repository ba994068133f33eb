#pragma once
// The frame of a program that draws pages to PNG files for scripts/render:
//
//   int main(int argc, char** argv) {
//     return winUI::runPageRenderProgram(argc, argv, {.program = "mq_home_page_render"},
//                                        [](winUI::PageRenderSession& session) {
//       auto window = session.openWindow(page->root());
//       session.drawEveryTheme(*window, "main-window-home");
//     });
//   }
//
// The program takes one argument, the folder the pictures and its part of the report go to. The
// session runs on this thread's dispatcher queue on manual time, with the application's shared
// resources and the real text metrics; the strings come from the English catalogue beside the
// program ("localization/en-US.json"). After the body, the report is written and the queue drained.
// Any exception ends the program with "<program>: <what>" and exit code 1.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Layout.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Window.h"

namespace murmurquill::winUI {

struct PageRenderOptions {
  const char* program = "";
  // When set, the platform clock stands still at this time (Unix milliseconds) and dates are
  // formatted for en_US in UTC, so pictures showing times and days come out the same every run.
  std::optional<std::int64_t> nowMs;
};

class PageRenderSession {
 public:
  PageRenderSession(const PageRenderOptions& options, std::filesystem::path outputFolder,
                    std::filesystem::path programFolder);
  ~PageRenderSession();
  PageRenderSession(const PageRenderSession&) = delete;
  PageRenderSession& operator=(const PageRenderSession&) = delete;

  const std::filesystem::path& programFolder() const noexcept { return programFolder_; }
  const JsonStringLocalizer& strings() const noexcept { return *strings_; }
  platform::winui::Application& application() noexcept { return *app_; }
  platform::winui::DispatcherQueueController& controller() noexcept { return controller_; }
  platform::winui::DispatcherQueueTestControl& queue() noexcept { return queue_; }
  platform::winui::PictureReport& report() noexcept { return report_; }

  // A window of the pictures' size, activated, showing `content` once the queue is idle.
  std::shared_ptr<platform::winui::Window> openWindow(std::shared_ptr<platform::winui::UIElement> content,
                                                      platform::winui::SizeInt32 size = {1080, 720});
  // The window in every page theme at scales 1 and 2, each picture checked and named after `page`.
  // `settle` runs whatever work the pictures wait for (by default the queue until idle).
  void drawEveryTheme(platform::winui::Window& window, const std::string& page,
                      const std::function<void()>& settle = {});

 private:
  struct Overrides;
  std::unique_ptr<Overrides> overrides_;
  std::filesystem::path programFolder_;
  platform::winui::DispatcherQueueController controller_;
  platform::winui::DispatcherQueueTestControl queue_;
  std::shared_ptr<platform::winui::Application> app_;
  std::optional<JsonStringLocalizer> strings_;
  platform::winui::PictureReport report_;
};

// Parses the arguments, runs `draw` in a session and writes the report; the program's exit code.
int runPageRenderProgram(int argc, char** argv, const PageRenderOptions& options,
                         const std::function<void(PageRenderSession&)>& draw);

}  // namespace murmurquill::winUI
