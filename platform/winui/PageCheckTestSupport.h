#pragma once
// For page tests: a page, built from a scripted record and shown in a window, is drawn in the
// light, dark and high-contrast themes at each scale and the page checker (PageCheck.h) must
// find nothing in any of those pictures.
//
//   EXPECT_TRUE(pageHasNoDefects(ui.app(), ui.queue(), *window, {{1080, 720}}));

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winui/Application.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/PageCheck.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Window.h"

namespace murmurquill::platform::winui::testing {

struct PageCheckRun {
  SizeInt32 window{1080, 720};  // the page's smallest window size
  std::vector<double> scales{1.0, 2.0};
};

// Resizes the window to the run's size, then for each theme and scale draws it and checks the
// page as drawn. Puts the application's theme and high-contrast setting back afterwards. The
// failure lists every defect with its theme and scale.
inline ::testing::AssertionResult pageHasNoDefects(Application& app, DispatcherQueueTestControl& queue, Window& window,
                                                   const PageCheckRun& run = {}) {
  const ApplicationTheme previousTheme = app.requestedTheme();
  const bool previousContrast = app.highContrast();
  window.appWindow().resize(run.window);
  std::string found;
  std::size_t count = 0;
  for (const auto& theme : pageThemes) {
    app.setRequestedTheme(theme.theme);
    app.setHighContrast(theme.highContrast);
    queue.runUntilIdle();
    for (double scale : run.scales) {
      renderToImage(*window.xamlRoot(), {scale});
      for (const auto& defect : checkRenderedPage(*window.xamlRoot(), scale)) {
        found += "\n  " + describePageDefect(defect);
        ++count;
      }
    }
  }
  app.setRequestedTheme(previousTheme);
  app.setHighContrast(previousContrast);
  queue.runUntilIdle();
  if (count == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the page checker found " << count << (count == 1 ? " defect:" : " defects:")
                                       << found;
}

}  // namespace murmurquill::platform::winui::testing
