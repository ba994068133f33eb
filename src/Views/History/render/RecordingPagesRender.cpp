// The main window with the history and dictionary pages drawn to PNG files (scripts/render): the
// signed-in main view of a real window whose pages are fed by scripted services, in the light,
// dark and high-contrast themes at scales 1 and 2, each picture checked by the page checker.
//
//   main-window-history-*            days of recordings, one of them expanded to its full text
//   main-window-history-feedback-*   the feedback dialog of a recording open
//   main-window-history-empty-*      a search that finds nothing
//   main-window-dictionary-*         entries of the dictionary with its banner
//   main-window-dictionary-editor-*  the entry editor open on a learned correction
//
//   mq_recording_pages_render <folder>
//
// The strings come from the application's English catalogue, the pictures and icons from the
// assets folder beside the program.

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/Dictionary/DictionaryView.h"
#include "Views/Dictionary/DictionaryViewTestSupport.h"
#include "Views/History/HistoryView.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/ProgramArguments.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/TextEditing.h"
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

mq::HistoryItem entry(std::string id, std::u16string text, std::int64_t secondsAgo) {
  auto item = mq::hometest::historyEntry(id, std::move(text), (nowMs / 1000 - secondsAgo) * 10'000'000);
  item.audioId = "audio-" + id;
  item.serverEntryId = 100 + static_cast<std::int64_t>(id.size());
  item.metadata["raw_transcription"] = mq::platform::utf16ToUtf8(item.text).value_or("");
  return item;
}

void drawAll(winui::Application& app, winui::DispatcherQueueTestControl& queue, winui::Window& window,
             winui::PictureReport& report, const std::string& name) {
  for (const auto& theme : winui::pageThemes) {
    app.setRequestedTheme(theme.theme);
    app.setHighContrast(theme.highContrast);
    queue.runUntilIdle();
    for (double scale : {1.0, 2.0}) {
      window.xamlRoot()->setRasterizationScale(scale);
      window.xamlRoot()->updateLayout();
      queue.runUntilIdle();
      report.draw(*window.xamlRoot(), name, scale);
    }
  }
  app.setRequestedTheme(winui::ApplicationTheme::Light);
  app.setHighContrast(false);
  queue.runUntilIdle();
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_recording_pages_render",
                                                              .usage = "usage: mq_recording_pages_render <folder>\n",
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
    mq::platform::ScopedLocaleOverride locale({.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = nowMs});

    auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
    winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
    auto app = std::make_shared<winui::Application>();
    app->attachToCurrentThread();
    mq::winUI::installSharedResources(*app);
    winui::setTextMetrics(std::make_shared<winui::PangoTextMetrics>());
    {
      const mq::JsonStringLocalizer strings(programFolder / "localization" / "en-US.json");
      mq::hometest::DeletingHistoryStore history;
      mq::hometest::FakeMutations mutations;
      mq::hometest::FakeRetryService retry;
      mq::hometest::FakeDictationState dictation;
      mq::hometest::FakeTextInjection text;
      mq::WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
      auto edited = entry("edited",
                          u"Move the design review to Thursday afternoon and ask Sam to bring the printed "
                          u"layouts, the budget sheet and the list of open questions from the last meeting.",
                          600);
      edited.metadata["edit_original_text"] =
          "Move the design review to Thursday and ask Sam for the layouts, the budget sheet and the questions "
          "we did not get to last time, so we can close them before the launch.";
      history.setEntries({entry("a", u"Send the quarterly figures to Priya before the review on Friday.", 300), edited,
                          entry("b", u"Book the train for the workshop in Leeds.", 3600),
                          entry("c", u"Draft a short thank-you note for the support team.", 86400 + 200),
                          entry("d", u"Call the dentist about moving the appointment.", 3 * 86400)});

      mq::dictionaryviewtest::ScriptedSession session;
      session.current.loaded = true;
      auto learned = mq::dictionaryviewtest::entry(3, "mapping", u"murmur quill", u"MurmurQuill", "learned");
      learned.learnFrom =
          R"({"originalText":"I dictate my notes with murmur quill every day","correctedText":"I dictate my notes with MurmurQuill every day"})";
      session.current.entries = {mq::dictionaryviewtest::entry(1, "mapping", u"cube control", u"kubectl"),
                                 mq::dictionaryviewtest::entry(2, "word", u"", u"Priya"), learned,
                                 mq::dictionaryviewtest::entry(4, "word", u"", u"Leeds")};
      mq::DispatcherQueueSerialExecutor executor(controller.dispatcherQueue());

      mq::testing::ScriptedAuthenticationStateSource authentication;
      authentication.setSilently(mq::root_window_testing::snapshotIn(mq::AuthenticationState::signedIn));
      mq::NullMetrics metrics;
      auto model = mq::MainViewModel::create(authentication, strings, {&metrics, true});
      mq::MainView::PageFactories pages;
      pages.history = [&](std::weak_ptr<mq::MainViewModel> weak) {
        return mq::HistoryView::create(
            {{history, mutations, retry, dictation, text, strings, languages, nullptr}, executor}, std::move(weak));
      };
      pages.dictionary = [&](std::shared_ptr<mq::winUI::MessageToast> toast) {
        return mq::DictionaryView::create({session, strings, executor, std::move(toast)});
      };
      auto main = mq::MainView::create(model, std::move(pages));
      auto window = winui::Window::create();
      window->appWindow().resize({1080, 720});
      auto page = mq::winUI::createPageRootGrid();
      page->children().append(main->root());
      window->setContent(page);
      window->activate();
      main->setWindowActive(true);
      queue.runUntilIdle();

      winui::PictureReport report(out, "mq_recording_pages_render", std::cout);

      model->openHistoryRecording("audio-a");
      queue.runUntilIdle();
      queue.advanceBy(2500ms);  // the reveal highlight has gone
      auto* historyPage = main->historyPage();
      if (!historyPage) throw std::runtime_error("the history page did not open");
      window->xamlRoot()->updateLayout();
      queue.runUntilIdle();
      if (auto* rows = historyPage->presentation("edited")) {
        if (const auto* row = rows->rowView("edited")) row->showMore->invoke();
      }
      queue.runUntilIdle();
      drawAll(*app, queue, *window, report, "main-window-history");

      historyPage->viewModel()->openFeedback("b");
      queue.runUntilIdle();
      queue.advanceBy(300ms);
      drawAll(*app, queue, *window, report, "main-window-history-feedback");
      historyPage->viewModel()->closeFeedback(historyPage->viewModel()->state().feedback->dialogId);
      queue.runUntilIdle();
      queue.advanceBy(300ms);
      queue.runUntilIdle();

      historyPage->searchBox()->setText(u"nothing like this");
      queue.runUntilIdle();
      drawAll(*app, queue, *window, report, "main-window-history-empty");

      model->closeHistoryRecording();
      model->selectTab(mq::MainTab::Dictionary);
      queue.runUntilIdle();
      if (!main->dictionaryPage()) throw std::runtime_error("the dictionary page did not open");
      drawAll(*app, queue, *window, report, "main-window-dictionary");

      main->dictionaryPage()->viewModel()->openEditor(3, false);
      queue.runUntilIdle();
      queue.advanceBy(300ms);
      drawAll(*app, queue, *window, report, "main-window-dictionary-editor");

      report.write();
      main->close();
      window->close();
    }
    winui::setTextMetrics(nullptr);
    queue.runUntilIdle();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_recording_pages_render: " << e.what() << "\n";
    return 1;
  }
}
