// A large paste into the application's text boxes: 1 MB and 10 MB of text pasted into an empty
// one-line box and into a multi-line box of the control kit, then one typed character and one
// caret move. Each step is timed until the UI thread answers again: the edit, the layout pass and
// the redraw of the window with the renderer's Pango metrics, as the window host draws a frame.
// Resident memory is read before the paste, with the text in the box, and after the box was
// cleared, beside the text's own size (its UTF-8 bytes, as the clipboard holds it).
//
// Usage: mq_bench_textbox [--sizes N,N...]   (sizes in bytes; default 1000000,10000000)

#include <malloc.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "Views/Shared/Controls/WinUI/TextInputs.h"
#include "platform/core/ProgramArguments.h"
#include "platform/core/ToolkitLeakSuppressions.h"
#include "platform/winui/Application.h"
#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/Input.h"
#include "platform/winui/Panels.h"
#include "platform/winui/Renderer.h"
#include "platform/winui/TextEditing.h"
#include "platform/winui/Window.h"
#include "platform/winui/XamlControlsResources.h"

// Fontconfig keeps its caches for the process's life (the sanitizer tree's quick run).
MQ_SUPPRESS_TOOLKIT_LEAKS("")

using namespace murmurquill;
using namespace murmurquill::bench;
namespace winui = murmurquill::platform::winui;

namespace {

double residentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// Words of dictated prose, `bytes` of them.
std::u16string prose(std::size_t bytes) {
  const std::u16string words = u"the quick dictation lands in the field you meant, every word of it. ";
  std::u16string out;
  out.reserve(bytes + words.size());
  while (out.size() < bytes) out += words;
  out.resize(bytes);
  return out;
}

struct Step {
  double pasteMs = 0, typeMs = 0, caretMs = 0, clearMs = 0;
  double rssBeforeMb = 0, rssInBoxMb = 0, rssClearedMb = 0;
};

// One box in a window of the kit's look; each step ends when the window has been laid out and
// drawn again.
Step measure(bool multiline, std::size_t bytes) {
  auto window = winui::Window::create();
  window->appWindow().resize({480, 360});
  auto panel = std::make_shared<winui::StackPanel>();
  auto box = winUI::textBox(u"Text", u"", winUI::TextBoxOptions{.multiline = multiline});
  if (multiline) box->setHeight(240);
  panel->children().append(box);
  window->setContent(panel);
  window->activate();
  auto& root = *window->xamlRoot();
  const auto redraw = [&] { (void)winui::renderToImage(root); };
  redraw();
  box->focus(winui::FocusState::Keyboard);
  const std::u16string text = prose(bytes);
  winui::setClipboardTextSource([&text] { return std::optional<std::u16string>(text); });
  Step step;
  ::malloc_trim(0);
  step.rssBeforeMb = residentMb();

  auto at = BenchClock::now();
  winui::pasteText(root);
  redraw();
  step.pasteMs = elapsedMs(at, BenchClock::now());
  if (box->text().size() != text.size()) throw std::runtime_error("the paste did not land whole");

  at = BenchClock::now();
  winui::typeText(root, u"x");
  redraw();
  step.typeMs = elapsedMs(at, BenchClock::now());

  at = BenchClock::now();
  winui::keyDown(root, winui::VirtualKey::Left);
  redraw();
  step.caretMs = elapsedMs(at, BenchClock::now());
  step.rssInBoxMb = residentMb();

  at = BenchClock::now();
  box->setText(u"");
  redraw();
  step.clearMs = elapsedMs(at, BenchClock::now());
  winui::setClipboardTextSource(nullptr);
  window->close();
  // What the allocator keeps for later is not the box's: it is handed back before reading.
  ::malloc_trim(0);
  step.rssClearedMb = residentMb();
  return step;
}

std::vector<std::size_t> sizesFrom(const std::string& list) {
  std::vector<std::size_t> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::stoul(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    static constexpr platform::ProgramOption known[] = {{"--sizes", true}};
    const auto arguments = platform::parseProgramArguments(
        argc, argv, {.program = "mq_bench_textbox", .usage = "usage: mq_bench_textbox [--sizes N,N...]\n", .options = known});
    if (arguments.exitCode) return *arguments.exitCode;
    const auto sizes = sizesFrom(arguments.value("--sizes").value_or("1000000,10000000"));
    auto controller = winui::DispatcherQueueController::createOnCurrentThread();
    auto app = std::make_shared<winui::Application>();
    app->attachToCurrentThread();
    app->resources()->mergedDictionaries().push_back(std::make_shared<winui::XamlControlsResources>());
    winUI::installSharedResources(*app);
    Figures figures;
    for (const auto bytes : sizes) {
      const std::string mb = std::to_string(bytes / 1'000'000) + "mb";
      for (const bool multiline : {false, true}) {
        const auto step = measure(multiline, bytes);
        const std::string name = (multiline ? "multi_" : "single_") + mb;
        figures.add(name + "_text_mb", static_cast<double>(bytes) / 1e6);
        figures.add(name + "_paste_ms", step.pasteMs);
        figures.add(name + "_type_ms", step.typeMs);
        figures.add(name + "_caret_ms", step.caretMs);
        figures.add(name + "_clear_ms", step.clearMs);
        figures.add(name + "_rss_growth_mb", step.rssInBoxMb - step.rssBeforeMb);
        figures.add(name + "_rss_left_mb", step.rssClearedMb - step.rssBeforeMb);
      }
    }
    app->exit();
    figures.print();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mq_bench_textbox: %s\n", e.what());
    return 1;
  }
}
