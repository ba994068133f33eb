// The main window with the Tone page drawn to PNG files (scripts/render): the signed-in main view
// of a real window on its Tone tab, fed by a scripted tone session (three applications, one card
// open), in the light, dark and high-contrast themes at scales 1 and 2, each picture checked by
// the page checker; then the same window with the preset editor open over the page, the learned
// rules panel, one rule's evidence, the rules panel in the user's dark appearance on a light
// desktop (main-window-tone-rules-appearance-dark), the share dialog of a preset, and the empty
// catalogue. The
// Notes application is known to the desktop by a desktop entry whose icon comes from the icon
// theme of a private data folder: its card shows that picture, the others their letters.
//
//   mq_tone_page_render <folder>
//
// The strings come from the application's English catalogue, the pictures and icons from the
// assets folder beside the program.

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Authentication/AuthenticationTestSupport.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/RootWindow/MainViewModel.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/RootWindow/Main/MainView.h"
#include "Views/Shared/Controls/WinUI/PageText.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/WindowViewport.h"
#include "ViewModels/Tone/ToneTestSupport.h"
#include "Views/Tone/ToneView.h"
#include "platform/core/ProgramArguments.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/DispatcherQueueTestControl.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Panels.h"
#include "platform/winui/PictureReport.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Window.h"
#include "platform/core/ToolkitLeakSuppressions.h"
#include "platform/winmsg/AppIcons.h"
#include "platform/winmsg/DesktopApplications.h"

#include <cstdlib>
#include <fstream>

MQ_SUPPRESS_TOOLKIT_LEAKS("")

namespace fs = std::filesystem;
namespace mq = murmurquill;
namespace winui = mq::platform::winui;

namespace {

mq::ToneCatalog scriptedCatalog() {
  using mq::tonetest::app;
  using mq::tonetest::preset;
  auto formal = preset("custom_formal", "Client letters");
  formal.stats = {38, 71};
  auto builtIn = preset("default", "Default", {.inUse = true, .builtIn = true});
  builtIn.stats = {120, 64};
  auto casual = preset("default_casual", "Casual", {.builtIn = true});
  mq::ToneApp mail = app("mail.exe", "Mail", {builtIn, casual, formal});
  mail.stats = {158, 66};
  mail.placeholders = {"{recipient}", "{sender}"};
  mq::ToneApp chat = app(
      "chat.exe", "Slack",
      {preset("default", "Default", {.builtIn = true}), preset("custom_short", "Short and friendly", {.inUse = true})});
  chat.stats = {42, std::nullopt};
  mq::ToneApp notes = app("notes.exe", "Notes", {preset("default", "Default", {.inUse = true, .builtIn = true})});
  mq::ToneCatalog catalog = mq::tonetest::loadedCatalog({mail, chat, notes});
  catalog.stats = {200, 68};
  return catalog;
}

// A data folder as the desktop has one: the Notes program's entry, and its icon in the "hicolor"
// theme as an SVG picture.
const char* const notesIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect x="10" y="6" width="44" height="52" rx="6" )"
    R"(fill="#f4c542"/><rect x="18" y="18" width="28" height="4" rx="2" fill="#6b4f00"/><rect x="18" y="28" )"
    R"(width="28" height="4" rx="2" fill="#6b4f00"/><rect x="18" y="38" width="18" height="4" rx="2" )"
    R"(fill="#6b4f00"/></svg>)";

void writeDesktopData(const fs::path& data) {
  fs::create_directories(data / "applications");
  fs::create_directories(data / "icons" / "hicolor" / "scalable" / "apps");
  std::ofstream(data / "applications" / "org.example.Notes.desktop")
      << "[Desktop Entry]\nType=Application\nName=Notes\nIcon=org.example.Notes\nExec=/opt/example/notes.exe\n";
  std::ofstream(data / "icons" / "hicolor" / "index.theme")
      << "[Icon Theme]\nName=Hicolor\nDirectories=scalable/apps\n\n[scalable/apps]\nSize=48\nMinSize=16\n"
         "MaxSize=512\nType=Scalable\n";
  std::ofstream(data / "icons" / "hicolor" / "scalable" / "apps" / "org.example.Notes.svg") << notesIcon;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (data / "none").c_str(), 1);
  ::setenv("MURMURQUILL_ICON_THEME", "hicolor", 1);
  mq::platform::winmsg::setDesktopApplicationsEnabled(true);
}

// The icons the resolver would have kept for the catalogue's programs: a desktop's icon for those
// it knows.
std::optional<mq::AppIcon> desktopIcon(const std::string& appKey) {
  if (appKey != "notes.exe") return std::nullopt;
  auto image = mq::platform::winmsg::executableIcon(u"/opt/example/notes.exe", 64);
  if (!image) return std::nullopt;
  return mq::AppIcon{"/opt/example/notes.exe:64", image->width, image->height, std::move(image->bgra), false};
}

void drawThemes(winui::PictureReport& report, winui::Application& app, winui::Window& window,
                winui::DispatcherQueueTestControl& queue, const std::string& name) {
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
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = mq::platform::parseProgramArguments(argc, argv,
                                                             {.program = "mq_tone_page_render",
                                                              .usage = "usage: mq_tone_page_render <folder>\n",
                                                              .minPlain = 1,
                                                              .maxPlain = 1});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    const fs::path out = arguments.plain[0];
    fs::create_directories(out);
    const fs::path programFolder = fs::absolute(argv[0]).parent_path();
    const fs::path desktopData = out / "desktop-data";
    writeDesktopData(desktopData);

    auto controller = winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
    winui::DispatcherQueueTestControl queue(controller.dispatcherQueue());
    auto app = std::make_shared<winui::Application>();
    app->attachToCurrentThread();
    mq::winUI::installSharedResources(*app);
    winui::setTextMetrics(std::make_shared<winui::PangoTextMetrics>());
    {
      const mq::JsonStringLocalizer strings(programFolder / "localization" / "en-US.json");
      mq::tonetest::ScriptedToneSession session;
      session.catalog = scriptedCatalog();
      mq::tonetest::RecordedReceipts receipts;

      mq::testing::ScriptedAuthenticationStateSource authentication;
      authentication.setSilently(mq::root_window_testing::snapshotIn(mq::AuthenticationState::signedIn));
      mq::NullMetrics metrics;
      auto model = mq::MainViewModel::create(authentication, strings, {&metrics, true});
      auto main = mq::MainView::create(model, {}, {}, [&] {
        return mq::ToneView::create(mq::makeTonePageModel(session, strings, receipts, "render", desktopIcon,
                                                          std::make_shared<mq::DispatcherQueueSerialExecutor>(
                                                              winui::DispatcherQueue::getForCurrentThread())),
                                    mq::tonepage::AppPathsSources{});
      });
      auto window = winui::Window::create();
      window->appWindow().resize({1080, 720});
      auto page = mq::winUI::createPageRootGrid();
      // As in the application's window: held at the window's minimum size, shown in part below it.
      page->children().append(mq::winUI::minimumSizeViewport(main->root(), mq::winUI::mainWindowMinimumSize));
      window->setContent(page);
      window->activate();
      main->setWindowActive(true);
      model->selectTab(mq::MainTab::Tone);
      queue.runUntilIdle();
      mq::ToneView* tone = main->tonePage();
      if (!tone) throw std::runtime_error("the main view has no Tone page");
      const mq::ToneView::Card* mail = tone->card("mail.exe");
      if (!mail) throw std::runtime_error("the Tone page drew no card for the scripted catalogue");
      mail->header->invoke();
      queue.runUntilIdle();

      winui::PictureReport report(out, "mq_tone_page_render", std::cout);
      drawThemes(report, *app, *window, queue, "main-window-tone");
      // As tiling window managers give the window: below its minimum size.
      for (const auto size : {winui::SizeInt32{640, 720}, winui::SizeInt32{800, 600}}) {
        window->appWindow().resize(size);
        queue.runUntilIdle();
        drawThemes(report, *app, *window, queue,
                   "main-window-tone-" + std::to_string(size.width) + "x" + std::to_string(size.height));
      }
      window->appWindow().resize({1080, 720});
      queue.runUntilIdle();

      const mq::ToneApp mailApp = session.catalog.apps[0];
      // A prompt with the application's placeholders, which the editor draws as chips.
      mq::TonePreset edited = mailApp.tones[2];
      edited.prompt = "Write to {recipient} plainly and sign every letter as {sender}.";
      tone->edit(mq::tonepage::toPage(mailApp), mq::tonepage::toPage(edited), false, std::nullopt);
      queue.runUntilIdle();
      session.answerModels(mq::ToneModels{{{"fast", "Fast"}, {"exact", "Exact"}}, {{"light", "Light rewrite"}}});
      queue.runUntilIdle();
      drawThemes(report, *app, *window, queue, "main-window-tone-editor");
      tone->openDialog()->hide();
      queue.runUntilIdle();
      queue.advanceBy(winui::TimeSpan{10'000'000});
      queue.runUntilIdle();

      const auto settle = [&] {
        queue.runUntilIdle();
        queue.advanceBy(winui::TimeSpan{10'000'000});
        queue.runUntilIdle();
      };
      // The learned rules panel, then one rule's evidence in its place.
      const std::vector<mq::LearnedToneRule> rules{
          {1, "Mail", "Sign off with \u201cBest regards\u201d instead of \u201cThanks\u201d", "mail.exe"},
          {2, "Slack", "Keep messages to one or two short sentences", "chat.exe"},
          {3, "Mail", "Write dates as \u201c12 March\u201d, never \u201c3/12\u201d", ""},
          {4, "Teams", "Leave out greetings in replies", "teams.exe"}};
      while (!session.ruleReads.empty()) session.answerRules(rules);
      queue.runUntilIdle();
      tone->parts().rulesButton->invoke();
      queue.runUntilIdle();
      while (!session.ruleReads.empty()) session.answerRules(rules);
      queue.runUntilIdle();
      if (!tone->liveRulesContainer()) throw std::runtime_error("the rules panel did not open");
      drawThemes(report, *app, *window, queue, "main-window-tone-rules");

      tone->evidence(mq::tonepage::toPage(rules[0]));
      session.answerEvidence(std::vector<mq::ToneTextExample>{
          {"thanks so much for sending the draft over, I will read the whole thing tonight and get back to you "
           "tomorrow morning thanks",
           "Thanks so much for sending the draft over. I will read it tonight and get back to you tomorrow morning. "
           "Best regards",
           "2026-12-18T09:30:00Z"},
          {"Can we move the call to Friday? Thanks", "Can we move the call to Friday? Best regards",
           "2026-12-16T15:05:00Z"}});
      queue.runUntilIdle();
      drawThemes(report, *app, *window, queue, "main-window-tone-evidence");
      tone->openDialog()->hide();
      settle();

      // As the running application shows it: the user's dark appearance on a light desktop is the
      // window content's own theme, and the rules panel opened then shows in it, not in the desktop's.
      if (auto content = std::dynamic_pointer_cast<winui::FrameworkElement>(window->content())) {
        app->setRequestedTheme(winui::ApplicationTheme::Light);
        app->setHighContrast(false);
        content->setRequestedTheme(winui::ElementTheme::Dark);
        settle();
        tone->parts().rulesButton->invoke();
        queue.runUntilIdle();
        while (!session.ruleReads.empty()) session.answerRules(rules);
        settle();
        if (!tone->liveRulesContainer()) throw std::runtime_error("the rules panel did not open again");
        for (double scale : {1.0, 2.0}) {
          window->xamlRoot()->setRasterizationScale(scale);
          window->xamlRoot()->updateLayout();
          queue.runUntilIdle();
          report.draw(*window->xamlRoot(), "main-window-tone-rules-appearance", scale);
        }
        tone->openDialog()->hide();
        settle();
        content->setRequestedTheme(winui::ElementTheme::Default);
        settle();
      }

      // The share dialog of the user's own Mail preset, with a link made from its first example.
      const mq::ToneView::Card* mailCard = tone->card("mail.exe");
      if (!mailCard || mailCard->actions.size() < 3 || mailCard->actions[2].empty())
        throw std::runtime_error("the Mail card has no share button");
      mailCard->actions[2][0]->invoke();
      queue.runUntilIdle();
      session.answerExamples(
          std::vector<mq::ToneTextExample>{{"hi Dana um just checking if the contract is signed yet",
                                            "Hi Dana, just checking whether the contract is "
                                            "signed yet.",
                                            "2026-12-19T09:12:00Z"},
                                           {"please send me the slides before the meeting",
                                            "Please send me the slides before the meeting.", "2026-12-17T16:40:00Z"},
                                           {"thanks for the quick reply", "Thank you for the quick reply.", ""}});
      queue.runUntilIdle();
      session.answerShare(mq::ToneShareResult{std::string("https://murmurquill.test/t/K7Q2M9XA")});
      queue.runUntilIdle();
      if (!tone->openDialog()) throw std::runtime_error("the share dialog did not open");
      drawThemes(report, *app, *window, queue, "main-window-tone-share");
      tone->openDialog()->hide();
      settle();

      session.publish(mq::tonetest::loadedCatalog({}));
      queue.runUntilIdle();
      drawThemes(report, *app, *window, queue, "main-window-tone-empty");
      report.write();
      main->close();
      window->close();
    }
    winui::setTextMetrics(nullptr);
    queue.runUntilIdle();
    fs::remove_all(desktopData);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "mq_tone_page_render: " << e.what() << "\n";
    return 1;
  }
}
