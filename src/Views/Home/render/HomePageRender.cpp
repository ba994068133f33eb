// The main window with the Home page drawn to PNG files (scripts/render): the signed-in main view
// of a real window, its Home page fed by scripted services (a summary of 182 days, a few recent
// dictations), in the light, dark and high-contrast themes at scales 1 and 2, each picture checked
// by the page checker.
//
//   mq_home_page_render <folder>
//
// The strings come from the application's English catalogue, the pictures and icons from the
// assets folder beside the program.

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/Home/HomePageTestSupport.h"
#include "ViewModels/Home/HomeViewModel.h"
#include "Views/Home/HomeView.h"
#include "Views/RootWindow/Main/render/SignedInMainWindow.h"
#include "Views/Shared/Controls/WinUI/render/PageRenderSession.h"

namespace mq = murmurquill;

namespace {

// 2026-03-10T15:30:00Z.
constexpr std::int64_t nowMs = 1773156600000;
constexpr std::int64_t todayDays = nowMs / 86'400'000;

}  // namespace

int main(int argc, char** argv) {
  return mq::winUI::runPageRenderProgram(
      argc, argv, {.program = "mq_home_page_render", .nowMs = nowMs}, [](mq::winUI::PageRenderSession& session) {
        mq::homepagetest::HomePageServices fakes(session.strings());
        const char16_t* texts[] = {u"Send the quarterly figures to Priya before the review on Friday.",
                                   u"Remind me to book the train for the workshop in Leeds.",
                                   u"Draft a short thank-you note for the support team."};
        std::vector<mq::HistoryItem> entries;
        for (int i = 0; i < 3; ++i) {
          entries.push_back(mq::hometest::historyEntry("entry" + std::to_string(i), texts[i],
                                                       (nowMs / 1000 - 900 * (i + 1)) * 10'000'000));
        }
        fakes.history.publish(entries, mq::HistoryUpdateReason{0});
        mq::DispatcherQueueSerialExecutor executor(session.controller().dispatcherQueue());
        mq::MainView::PageFactories pages;
        pages.home = [&](std::weak_ptr<mq::IMainPageModel> weak) {
          mq::HomePageNavigation navigation;
          navigation.openHistory = [weak] {
            if (auto model = weak.lock()) model->openHistoryRecording("");
          };
          navigation.openHotkeySettings = [weak] {
            if (auto model = weak.lock()) model->openSettingsPage();
          };
          return mq::HomeView::create(mq::HomeViewModel::create(fakes.services(), executor, std::move(navigation)));
        };
        mq::SignedInMainWindow main(session, std::move(pages));
        if (!fakes.summaries.succeed(mq::homepagetest::scriptedSummary(todayDays, &mq::homeDayKey))) {
          throw std::runtime_error("the page asked for no summary");
        }
        session.queue().runUntilIdle();
        session.drawEveryTheme(*main.window, "main-window-home");
        mq::drawBelowMinimumSize(session, *main.window, "main-window-home");
        // The other two tips, each once its slide has come in.
        for (const char* tip : {"main-window-home-tip-filler", "main-window-home-tip-edit"}) {
          auto* home = main.main->homePage();
          if (!home || !home->parts().nextTipButton) throw std::runtime_error("the tips have no next button");
          home->parts().nextTipButton->invoke();
          session.queue().runUntilIdle();
          session.queue().advanceBy(std::chrono::milliseconds(400));
          session.queue().runUntilIdle();
          session.drawEveryTheme(*main.window, tip);
        }
      });
}
