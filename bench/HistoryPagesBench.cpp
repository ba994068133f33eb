// The pages' cost with a long history: the History page opened over a history of N dictations
// (one expanded day of N rows) and scrolled to its end, a reveal of a row in the middle, a render
// after one row changed; the Home page opened over the same history and told of one more
// dictation (its recent recordings); and the recordings' durations, the store's listing of N
// saved recordings, each read from its file's header. Each step is timed from the action until
// the UI thread has nothing left to do, the layout has settled and a frame was drawn, as the
// window host draws one. Then what one recording row costs: ten rows drawn into a shown
// presentation, the heap the process holds for them (glibc's count of bytes in use) and the time
// to build and lay them out, each divided by ten.
//
// Usage: mq_bench_pages [--rows N] [--only history|home|recordings|rows]   (default 2000 rows, all four)

#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "BenchSupport.h"
#include "Services/Audio/Recordings/RecordingArtifactStore.h"
#include "ViewModels/Home/HomePageTestSupport.h"
#include "ViewModels/Home/HomeViewModelTestSupport.h"
#include "ViewModels/Recordings/RecordingsTestSupport.h"
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"
#include "Views/History/HistoryView.h"
#include "Views/Home/HomeView.h"
#include "Views/Recordings/RecordingPresentation.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/ProgramArguments.h"
#include "platform/core/ToolkitLeakSuppressions.h"
#include "platform/winui/AppPackage.h"
#include "platform/winui/ListView.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"

// Fontconfig keeps its caches for the process's life (the sanitizer tree's quick run).
MQ_SUPPRESS_TOOLKIT_LEAKS("")

using namespace murmurquill;
using namespace murmurquill::bench;
namespace winui = murmurquill::platform::winui;

namespace {

// 2026-03-10T15:30:00Z.
constexpr std::int64_t nowMs = 1773156600000;

HistoryItem entry(int i) {
  const std::string number = std::to_string(i);
  const std::string id = "e" + number;
  // One day of dictations ten seconds apart, the newest a minute ago.
  auto item = hometest::historyEntry(id,
                                     u"Move the review to Thursday and send the notes to the team, number " +
                                         std::u16string(number.begin(), number.end()),
                                     (nowMs / 1000 - 60 - i * 10) * 10'000'000);
  item.audioId = "audio-" + id;
  item.serverEntryId = 100 + i;
  return item;
}

// A window of the application's size with the page in it; `settle` runs what the UI thread has
// queued and lays the window out until nothing changes, then draws a frame.
class Stage {
 public:
  Stage() : packageScope_(package_.path) {
    std::filesystem::create_directories(package_.path / "assets");
    std::filesystem::copy(MQ_KIT_ASSETS, package_.path / "assets", std::filesystem::copy_options::recursive);
    winUI::installSharedResources(ui.app());
    window = winui::Window::create();
    window->appWindow().resize({1000, 800});
    host = std::make_shared<winui::Grid>();
    window->setContent(host);
    window->activate();
  }
  ~Stage() { window->close(); }

  void settle() {
    ui.queue().runUntilIdle();
    int frames = 1;
    // A frame lays the window out when something changed and draws it; what the layout queued
    // (a list following its viewport, rows built in view) runs before the next one.
    for (; frames < 50; ++frames) {
      (void)winui::renderToImage(*window->xamlRoot());
      if (ui.queue().runUntilIdle() == 0) break;
    }
    if (frames == 50) throw std::runtime_error("the page did not settle within 50 frames");
    if (std::getenv("MQ_BENCH_PAGES_TRACE")) std::fprintf(stderr, "settled after %d frames\n", frames);
  }
  // How long `step` and the settling after it take.
  template <class Step>
  double timed(Step&& step) {
    const auto at = BenchClock::now();
    step();
    settle();
    return elapsedMs(at, BenchClock::now());
  }

  struct Folder {
    Folder() : path(std::filesystem::temp_directory_path() / ("mq-bench-pages-" + std::to_string(::getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  };

  winui::testing::UiThread ui;
  Folder package_;
  winui::ScopedPackageFolder packageScope_;
  std::shared_ptr<winui::Window> window;
  std::shared_ptr<winui::Grid> host;
};

void historyPage(int rows, Figures& figures) {
  Stage stage;
  recordingstest::TemplateLocalizer localizer;
  hometest::DeletingHistoryStore history;
  hometest::FakeMutations mutations;
  hometest::FakeRetryService retry;
  hometest::FakeDictationState dictation;
  hometest::FakeTextInjection text;
  WindowsDictationLanguageCatalog languages{[](std::string_view) { return std::optional<std::u16string>(); }};
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  std::vector<HistoryItem> entries;
  for (int i = 0; i < rows; ++i) entries.push_back(entry(i));
  history.setEntries(entries);

  std::shared_ptr<HistoryView> view;
  figures.add("history_open_ms", stage.timed([&] {
    view = HistoryView::create(
        HistoryViewModel::create({history, mutations, retry, dictation, text, localizer, languages, nullptr}, executor),
        {});
    stage.host->children().append(view->root());
  }));
  const auto list = view->list();
  if (list->items().size() != static_cast<std::size_t>(rows) + 1)
    throw std::runtime_error("the page lists too few rows");
  figures.add("history_built_rows_after_open", static_cast<double>(view->builtRows()));
  figures.add("history_scroll_end_ms", stage.timed([&] { list->scrollIntoView(list->items().back()); }));
  if (!view->presentation("e" + std::to_string(rows - 1))) throw std::runtime_error("the last row was not built");
  figures.add("history_reveal_ms",
              stage.timed([&] { view->viewModel()->reveal("audio-e" + std::to_string(rows / 2)); }));
  if (!view->pendingReveal().empty()) throw std::runtime_error("the reveal did not complete");
  // One dictation's text corrected: one row of the state changes.
  entries[static_cast<std::size_t>(rows / 2)].text = u"Corrected";
  figures.add("history_one_row_changed_ms", stage.timed([&] { history.publish(entries, HistoryUpdateReason::saved); }));
  figures.add("history_built_rows", static_cast<double>(view->builtRows()));
  figures.add("history_realized_containers", static_cast<double>(list->realizedCount()));
  view->close();
}

void homePage(int rows, Figures& figures) {
  Stage stage;
  recordingstest::TemplateLocalizer localizer;
  homepagetest::HomePageServices fakes{localizer};
  DispatcherQueueSerialExecutor executor{winui::DispatcherQueue::getForCurrentThread()};
  std::vector<HistoryItem> entries;
  for (int i = 0; i < rows; ++i) entries.push_back(entry(i + 1));
  fakes.history.publish(entries, HistoryUpdateReason{0});
  std::shared_ptr<HomeView> view;
  figures.add("home_open_ms", stage.timed([&] {
    view = HomeView::create(HomeViewModel::create(fakes.services(), executor, HomePageNavigation{}));
    stage.host->children().append(view->root());
  }));
  // A new dictation: the recent recordings take it at their top.
  entries.insert(entries.begin(), entry(0));
  figures.add("home_new_recording_ms",
              stage.timed([&] { fakes.history.publish(entries, HistoryUpdateReason::saved); }));
  view->close();
}

// The store's listing of `rows` saved recordings with their durations.
void recordingDurations(int rows, Figures& figures) {
  Stage::Folder folder;
  RecordingArtifactStore store(folder.path / "Recordings");
  const std::vector<std::int16_t> second(16000, 0);
  for (int i = 0; i < rows; ++i) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    auto writer = store.createWriter(id, 16000, 1, 16);
    if (!writer || !writer->append(second) || !writer->commit()) throw std::runtime_error("a recording was not saved");
  }
  const auto at = BenchClock::now();
  const auto listed = store.listArtifacts();
  figures.add("recording_durations_ms", elapsedMs(at, BenchClock::now()));
  if (listed.size() != static_cast<std::size_t>(rows) || listed.front().durationSeconds != 1.0)
    throw std::runtime_error("the listing lost recordings or their durations");
}

// Bytes the heap holds in use now.
double heapInUse() { return static_cast<double>(::mallinfo2().uordblks); }

// What one recording row costs once drawn and laid out: the heap it holds and the time, over a
// second batch of rows (the first fills the caches every row shares).
void recordingRows(Figures& figures) {
  constexpr int batch = 20;
  Stage stage;
  auto presentation = RecordingPresentation::create({});
  stage.host->children().append(presentation->root());
  std::vector<RecentRecordingRowUiState> rows;
  const auto add = [&rows] {
    rows.push_back(recordingstest::labelledRow("e" + std::to_string(rows.size()),
                                               u"Move the review to Thursday and send the notes to the team"));
  };
  for (int i = 0; i < batch; ++i) add();
  presentation->update(rows, u"Show more", u"Show less", u"");
  stage.settle();
  for (int i = 0; i < batch; ++i) add();
  ::malloc_trim(0);
  const double before = heapInUse();
  figures.add("recording_row_build_ms",
              stage.timed([&] { presentation->update(rows, u"Show more", u"Show less", u""); }) / batch);
  figures.add("recording_row_kb", (heapInUse() - before) / batch / 1024.0);
  if (!presentation->rowView(rows.back().entryId)) throw std::runtime_error("the rows were not drawn");
  presentation->close();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    static constexpr platform::ProgramOption known[] = {{"--rows", true}, {"--only", true}};
    const auto arguments = platform::parseProgramArguments(
        argc, argv,
        {.program = "mq_bench_pages",
         .usage = "usage: mq_bench_pages [--rows N] [--only history|home|recordings|rows]\n",
         .options = known});
    if (arguments.exitCode) return *arguments.exitCode;
    const int rows = std::stoi(arguments.value("--rows").value_or("2000"));
    if (rows < 2) throw std::invalid_argument("--rows takes at least 2");
    platform::ScopedLocaleOverride locale{{.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = nowMs}};
    Figures figures;
    figures.add("rows", rows);
    const auto only = arguments.value("--only");
    if (!only || *only == "history") historyPage(rows, figures);
    if (!only || *only == "home") homePage(rows, figures);
    if (!only || *only == "recordings") recordingDurations(rows, figures);
    if (!only || *only == "rows") recordingRows(figures);
    figures.print();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mq_bench_pages: %s\n", e.what());
    return 1;
  }
}
