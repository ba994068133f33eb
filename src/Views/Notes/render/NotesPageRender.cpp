// The Notes page drawn to PNG files (scripts/render): the signed-in main window showing Notes,
// with cards of formatted notes (headings, bold, a link, a checklist) and the editor open on one
// of them, in the light, dark and high-contrast themes at scales 1 and 2, each picture checked by
// the page checker. The notes live in a temporary folder; the backend is the stand-in.
//
//   main-window-notes-*          the page with its banner and the cards of two days
//   main-window-notes-900-*, -740-*, -640-*, -560-*  the same page in narrower windows
//   main-window-notes-empty-*    no note yet: the empty list's picture, message and hint
//   main-window-notes-no-matches-*  a search that matches no note
//   main-window-notes-editor-*   the editor open on the checklist note
//   main-window-notes-editor-narrow-*  a narrow window: the editor's frame round the body and its
//                                toolbar, which scrolls sideways (-scrolled: moved to its end)
//
//   mq_notes_page_render <folder>

#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <string>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "ViewModels/RootWindow/Main/Notes/NotesStorePage.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Backend/BackendTestSupport.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Views/Notes/NotePictures.h"
#include "platform/imaging/Image.h"
#include "platform/tz/LocalTimes.h"
#include "Services/Foundation/Threading/RepeatingTimer.h"
#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/Notes/NotesView.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/WindowViewport.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/ProgramArguments.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Layout.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Window.h"
#include "standins/backend/BackendRestStandin.h"
#include "platform/core/ToolkitLeakSuppressions.h"

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace fs = std::filesystem;
namespace mq = murmurquill;
namespace winui = mq::platform::winui;
using namespace std::chrono_literals;

namespace {

// 2026-03-10T15:30:00Z.
constexpr std::int64_t nowMs = 1773156600000;
constexpr const char* kAccount = "user_a";

class IdleTimer final : public mq::IRepeatingTimer {
 public:
  void start(std::chrono::milliseconds, std::function<void()>) override {}
  void stop() noexcept override {}
};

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

// A small landscape picture: a sky over a field, so a placed picture and a thumbnail are seen.
std::string pictureBytes() {
  mq::platform::imaging::BgraImage image;
  image.width = 96;
  image.height = 64;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const bool sky = y < 40;
      image.pixels.insert(image.pixels.end(),
                          {static_cast<std::uint8_t>(sky ? 230 : 60), static_cast<std::uint8_t>(sky ? 170 + y : 150),
                           static_cast<std::uint8_t>(sky ? 90 : 70), 255});
    }
  }
  const auto png = mq::platform::imaging::encodePng(image, mq::platform::imaging::AlphaMode::keep);
  return png ? std::string(png->begin(), png->end()) : std::string();
}

mq::notes::StoredNote note(std::string id, std::u16string title, std::u16string body, std::string document = {}) {
  mq::notes::StoredNote n;
  n.id = std::move(id);
  n.title = std::move(title);
  n.body = std::move(body);
  n.document = std::move(document);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_notes_page_render",
                                                              .usage = "usage: mq_notes_page_render <folder>\n",
                                                              .minPlain = 1,
                                                              .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const fs::path out = arguments.plain[0];
    fs::create_directories(out);
    const fs::path programFolder = fs::absolute(argv[0]).parent_path();
    const fs::path data = fs::temp_directory_path() / ("mq-notes-render-" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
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
      mq::standins::BackendRestStandin standin;
      mq::testing::ScriptedTokenProvider tokens;
      tokens.useSubject(kAccount);
      mq::NullMetrics metrics;
      std::stop_source stop;
      mq::HistoryServiceOptions options;
      options.accountId = kAccount;
      mq::HistoryService service(tokens, standin.restBase(), metrics, stop.get_token(), options);

      mq::testing::ScriptedAuthenticationStateSource authentication;
      auto snapshot = mq::root_window_testing::snapshotIn(mq::AuthenticationState::signedIn, kAccount);
      snapshot.profile->updateChannel = "beta";
      authentication.setSilently(snapshot);
      auto model = mq::MainViewModel::create(authentication, strings, {&metrics, true});
      model->setNotesAccount(kAccount);
      mq::MainView::PageFactories pages;
      pages.notes = [&] {
        mq::notes::NotesPageSources sources;
        sources.localizer = &strings;
        sources.metrics = &metrics;
        sources.historyService = &service;
        sources.dataDirectory = data;
        sources.serviceEnvironment = "test";
        sources.accountKey = kAccount;
        sources.applicationVersion = "1.0.0";
        sources.uiExecutor =
            std::make_shared<mq::DispatcherQueueSerialExecutor>(winui::DispatcherQueue::getForCurrentThread());
        // One thread draws and keeps the notes, so the pictures follow the store at once.
        sources.worker = sources.uiExecutor;
        sources.makeSyncTimer = [] { return std::make_unique<IdleTimer>(); };
        mq::notes::NotesPageServices s;
        s.model = mq::notes::makeNotesPage(std::move(sources));
        s.dictationLabels = [] { return std::vector<std::u16string>{u"Ctrl + Space"}; };
        return mq::notes::NotesView::create(std::move(s), kAccount, nullptr);
      };
      auto main = mq::MainView::create(model, std::move(pages));
      auto window = winui::Window::create();
      window->appWindow().resize({1080, 1400});
      auto page = mq::winUI::createPageRootGrid();
      page->children().append(main->root());
      window->setContent(page);
      window->activate();
      main->setWindowActive(true);
      model->selectTab(mq::MainTab::Notes);
      queue.runUntilIdle();
      auto* notesPage = main->notesPage();
      if (!notesPage || !notesPage->opened()) throw std::runtime_error("the notes page did not open");
      auto& store = dynamic_cast<mq::notes::NotesStorePage&>(notesPage->model()).viewModel()->store;
      winui::PictureReport report(out, "mq_notes_page_render", std::cout);
      // No note yet: the empty list with its picture and hint.
      notesPage->renderRows();
      queue.runUntilIdle();
      drawAll(*app, queue, *window, report, "main-window-notes-empty");
      // The card's one-line preview: bold words and two links on its first line.
      store.createNote(note("n1", u"Agenda", u"Review the launch plan, then see docs and slides\nAgenda",
                            R"({"formatting":[{"start":11,"length":11,"bold":true},)"
                            R"({"start":33,"length":4,"link":"https://example.test/docs"},)"
                            R"({"start":42,"length":6,"link":"https://example.test/slides"},)"
                            R"({"start":49,"length":7,"paragraphStyle":"heading"}],"images":[],"version":1})"));
      store.createNote(note("n2", u"Packing", u"\u2611 Passport\n\u2610 Charger\n\u2610 Umbrella"));
      store.createNote(note("n3", u"", u"Call the printer about the posters before Friday."));
      // A note the backend organised: suggested events (one already added) and a picture.
      const std::string photo = pictureBytes();
      const std::string digest = mq::notes::pictureDigest(photo);
      store.saveImage(digest, photo);
      mq::notes::StoredNote organised =
          note("n4", u"Offsite", u"Offsite plan [Image]",
               R"({"formatting":[],"images":[{"digest":")" + digest + R"(","start":13}],"version":1})");
      organised.tz = "UTC";
      // Written now, so its card is among the first.
      organised.created =
          mq::platform::tz::formatUtcStamp(std::chrono::floor<std::chrono::seconds>(mq::platform::systemTimePoint()));
      organised.server =
          R"({"note_id":"n4","revision":2,"items":[)"
          R"({"item_id":"a1","kind":"event","title":"Team sync","location":"Room 4","dateTime":"2025-03-01T13:30:00Z"},)"
          R"({"item_id":"a2","kind":"event","title":"Flights","allDay":true,"dateOnly":"2025-03-08",)"
          R"("addition":{"result":"added"}}]})";
      store.applyServerNote(organised, "");
      // A note whose organisation failed: its card offers to try again.
      mq::notes::StoredNote failed = note("n6", u"Retreat ideas", u"Lake house, hiking, a quiz night");
      failed.server = R"({"note_id":"n6","revision":1,"can_refresh":true,"organization_status":"failed"})";
      // Written yesterday: the list shows a second day.
      failed.created = mq::platform::tz::formatUtcStamp(
          std::chrono::floor<std::chrono::seconds>(mq::platform::systemTimePoint() - std::chrono::hours(24)));
      store.applyServerNote(failed, "");
      store.createNote(
          note("n5", u"Whiteboard", u"[Image]",
               R"({"formatting":[],"images":[{"digest":")" + std::string(64, 'c') + R"(","start":0}],"version":1})"));
      // Written behind the page's back: the page model reads the notes again.
      dynamic_cast<mq::notes::NotesStorePage&>(notesPage->model()).refresh();
      queue.runUntilIdle();

      drawAll(*app, queue, *window, report, "main-window-notes");
      // Narrower windows: the banner's artwork keeps its cards as it narrows, the search box
      // keeps off the day's heading and an event's rows keep apart.
      for (const int width : {900, 740, 640, 560}) {
        window->appWindow().resize({width, 1400});
        queue.runUntilIdle();
        window->xamlRoot()->updateLayout();
        drawAll(*app, queue, *window, report, "main-window-notes-" + std::to_string(width));
      }
      // The application's window, which a tiling window manager gives less than its minimum
      // size: the page keeps its layout at the minimum and the window shows a part of it. The
      // narrower pages above are those of narrower page areas.
      {
        page->children().remove(main->root());
        auto viewport = mq::winUI::minimumSizeViewport(main->root(), mq::winUI::mainWindowMinimumSize);
        page->children().append(viewport);
        for (const auto size : {winui::SizeInt32{640, 720}, winui::SizeInt32{800, 600}}) {
          window->appWindow().resize(size);
          queue.runUntilIdle();
          window->xamlRoot()->updateLayout();
          drawAll(*app, queue, *window, report,
                  "main-window-notes-window-" + std::to_string(size.width) + "x" + std::to_string(size.height));
        }
        page->children().remove(viewport);
        viewport->setContent(nullptr);
        main->root()->setWidth(std::numeric_limits<double>::quiet_NaN());
        main->root()->setHeight(std::numeric_limits<double>::quiet_NaN());
        main->root()->setHorizontalAlignment(winui::HorizontalAlignment::Stretch);
        main->root()->setVerticalAlignment(winui::VerticalAlignment::Stretch);
        page->children().append(main->root());
      }
      window->appWindow().resize({1080, 1400});
      queue.runUntilIdle();
      // A search that matches no note.
      notesPage->parts().searchBox->setText(u"zebra");
      queue.runUntilIdle();
      drawAll(*app, queue, *window, report, "main-window-notes-no-matches");
      notesPage->parts().searchBox->setText(u"");
      queue.runUntilIdle();
      notesPage->openNoteFromCard(mq::notes::toPage(*store.findNote("n2")));
      queue.runUntilIdle();
      drawAll(*app, queue, *window, report, "main-window-notes-editor");
      notesPage->openNoteFromCard(mq::notes::toPage(*store.findNote("n4")));
      queue.runUntilIdle();
      drawAll(*app, queue, *window, report, "main-window-notes-editor-picture");
      // A window too narrow for the whole toolbar: it scrolls inside the editor's frame.
      window->appWindow().resize({760, 1000});
      notesPage->openNoteFromCard(mq::notes::toPage(*store.findNote("n1")));
      queue.runUntilIdle();
      window->xamlRoot()->updateLayout();
      const auto& toolbarScroller = notesPage->parts().toolbarScroller;
      if (toolbarScroller->scrollableWidth() <= 0) throw std::runtime_error("the toolbar does not scroll");
      drawAll(*app, queue, *window, report, "main-window-notes-editor-narrow");
      toolbarScroller->changeView(toolbarScroller->scrollableWidth(), std::nullopt);
      queue.runUntilIdle();
      drawAll(*app, queue, *window, report, "main-window-notes-editor-narrow-scrolled");
      window->appWindow().resize({1080, 1400});
      notesPage->closeEditor(false);
      notesPage->render(notesPage->model().record());
      queue.runUntilIdle();
      if (const auto* event = notesPage->calendarCard("n4", "a1")) {
        event->open();
        queue.runUntilIdle();
        drawAll(*app, queue, *window, report, "main-window-notes-add-event");
      } else {
        throw std::runtime_error("the event card did not show");
      }
      report.write();
      main->close();
      window->close();
      queue.runUntilIdle();
    }
    winui::setTextMetrics(nullptr);
    queue.runUntilIdle();
    fs::remove_all(data);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_notes_page_render: " << e.what() << "\n";
    return 1;
  }
}
