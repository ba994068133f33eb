// B4: from the final transcript to the text in the field. The text injection service, with the
// real clipboard and target interaction services, pastes into a scripted editor of another
// application on real time; each trial puts a different text of "the user" on the clipboard first
// and checks that the editor received the transcript (never the user's clipboard) and that the
// user's clipboard came back.
//
//   mq_bench_delivery [--trials N] [--desktop-fields SCRIPT [--field NAME]] [--wayland]
// With --desktop-fields the field is real (inside a scripts/desktop session): the field NAME (the
// script's own word for it: "entry", the default, or a browser page's "textarea") of the
// script's toolkit window of another process, found and read back over the accessibility bus, the
// paste's keys through XTest and the clipboard the X selection; the user's text is copied by xclip.
// With --wayland as well (inside a Wayland session) the window is a native Wayland one, known from
// the compositor's window list, the keys go through the compositor's virtual keyboard and the
// clipboard through its clipboard control; the user's text is copied by wl-copy.
// Prints one JSON object: paste latency percentiles, the paste's own cost (the latency less the
// waits the delivery is told to keep before its keystroke), the time to the clipboard's return,
// and the trials that pasted the old clipboard, failed, or failed while reported delivered.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "Services/TextInjection/Service/EndToEndTestSupport.h"

#include "platform/clipboard/X11ClipboardBridge.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/core/ProgramArguments.h"
#include "platform/core/Thread.h"
#include "platform/core/Utf.h"
#include "platform/input/X11Keyboard.h"
#include "platform/input/X11Windows.h"
#include "platform/process/ChildProcess.h"
#include "platform/uia/AtspiAccessibility.h"
#include "platform/uia/DesktopFieldsTestSupport.h"
#include "platform/input/DesktopShortcutKeys.h"
#include "platform/input/DesktopWindowSource.h"
#include "platform/input/Input.h"
#include "platform/uia/DesktopAccessibilitySwitch.h"
#include "platform/wayland/DataControlSelection.h"
#include "platform/wayland/DesktopSession.h"
#include "platform/wayland/ToplevelWindows.h"
#include "platform/wayland/WaylandDesktop.h"

namespace murmurquill::bench {
namespace {

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

SessionId sessionNumber(int n) {
  SessionId id;
  id.bytes[0] = 0xB4;
  id.bytes[1] = static_cast<std::uint8_t>(n);
  id.bytes[2] = static_cast<std::uint8_t>(n >> 8);
  id.bytes[3] = static_cast<std::uint8_t>(n >> 16);
  return id;
}

// The clipboard's text as another application reading it gets it: the clipboard may be open for a
// moment by another thread (the display's bridge offering the restored content), so the open is
// retried for a while, as applications retry it; `opened` tells whether it ever opened.
std::optional<std::u16string> clipboardTextOnceFree(bool& opened) {
  namespace cb = platform::clipboard;
  opened = false;
  for (int attempt = 0; attempt < 100 && !opened; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    opened = cb::openClipboard(0);
  }
  if (!opened) return std::nullopt;
  auto text = cb::ClipboardTestControl::textOf(cb::getClipboardData(cb::cfUnicodeText));
  cb::closeClipboard();
  return text;
}

// Keeps the delivery's diagnostic lines out of the output, counted only.
class CountingDiagnostics final : public IRecordingDiagnosticSink {
 public:
  void write(std::string line) override {
    ++lines;
    std::lock_guard guard(mutex);
    trial.push_back(std::move(line));
  }
  // The current trial's lines, shown when the trial went wrong.
  std::vector<std::string> takeTrial() {
    std::lock_guard guard(mutex);
    return std::exchange(trial, {});
  }
  std::atomic<std::uint64_t> lines{0};
  std::mutex mutex;
  std::vector<std::string> trial;
};

// The real desktop's pieces, in use while this lives.
struct RealField {
  bool open(const std::string& script, const std::string& field, bool onWayland) {
    wayland = onWayland;
    display = platform::input::X11Display::connect();
    keyboard = platform::input::X11Keyboard::connect();
    if (wayland) {
      std::string why;
      desktop = platform::wayland::WaylandDesktop::connect(std::chrono::seconds(5), &why);
      selection = platform::wayland::connectDataControlSelection(std::chrono::seconds(5), &why);
      if (!desktop || !selection) std::fprintf(stderr, "the Wayland session's routes: %s\n", why.c_str());
      if (!desktop || !selection) return false;
      platform::input::setDesktopWindowSource(platform::wayland::makeToplevelWindowSource(desktop));
      platform::input::setDesktopKeyboardInjector(platform::wayland::waylandKeyboardInjector(desktop));
    } else {
      selection = platform::clipboard::X11Selection::connect();
    }
    bus = platform::uia::AtspiBus::connect(std::chrono::seconds(10));
    if (!display || !keyboard || !selection || !bus) return false;
    // As the application's start does: the toolkit window started plainly below publishes its
    // fields (Qt on Wayland does only then).
    accessibility = platform::uia::DesktopAccessibilitySwitch::turnOn(std::chrono::seconds(10), nullptr);
    windows.emplace(display);
    keys.emplace(keyboard);
    clipboard.emplace(selection);
    fields.emplace(bus);
    // Each toolkit as a native Wayland client there.
    if (wayland) {
      ::setenv("GDK_BACKEND", "wayland", 1);
      ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    }
    application = std::make_unique<platform::testing::DesktopFieldsApplication>(script);
    if (wayland) {
      ::unsetenv("GDK_BACKEND");
      ::unsetenv("QT_QPA_PLATFORM");
    }
    if (!application->started() || !application->command("set " + field + " Notes:") ||
        !application->command("focus " + field))
      return false;
    if (!wayland) {
      display->activate(application->window());
      return true;
    }
    // The compositor put the new window in front; its process is the one the bus vouches for.
    const auto until = BenchClock::now() + std::chrono::seconds(10);
    while (BenchClock::now() < until) {
      const auto window = platform::input::foregroundWindow();
      const auto owner = platform::input::windowThreadProcessId(window);
      if (platform::input::isDesktopSourceWindow(window) && owner &&
          owner->processId == static_cast<std::uint32_t>(application->pid()))
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "the native window did not become the foreground with its process\n");
    return false;
  }
  ~RealField() {
    if (wayland) {
      platform::input::setDesktopKeyboardInjector(nullptr);
      platform::input::setDesktopWindowSource(nullptr);
    }
  }
  // Another client copies `text` (xclip, or wl-copy in a Wayland session, keeps serving it).
  bool copy(const std::string& text, const std::string& file) const {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) return false;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    platform::process::ChildProcessOptions options;
    if (wayland) {
      options.program = "/bin/sh";
      options.arguments = {"-c", "exec wl-copy < \"$0\"", file};
    } else {
      options.program = "/usr/bin/xclip";
      options.arguments = {"-selection", "clipboard", "-t", "UTF8_STRING", "-i", file};
    }
    auto child = platform::process::ChildProcess::start(options);
    return child && child->waitFor(std::chrono::seconds(10)) == 0;
  }
  bool wayland = false;
  std::unique_ptr<platform::uia::DesktopAccessibilitySwitch> accessibility;
  std::shared_ptr<platform::wayland::WaylandDesktop> desktop;
  std::shared_ptr<platform::input::X11Display> display;
  std::shared_ptr<platform::input::X11Keyboard> keyboard;
  std::shared_ptr<platform::clipboard::X11Selection> selection;
  std::shared_ptr<platform::uia::AtspiBus> bus;
  std::optional<platform::input::ScopedX11Display> windows;
  std::optional<platform::input::ScopedX11Keyboard> keys;
  std::optional<platform::clipboard::ScopedX11Clipboard> clipboard;
  std::optional<platform::uia::ScopedAtspiBus> fields;
  std::unique_ptr<platform::testing::DesktopFieldsApplication> application;
};

int run(int trials, const std::string& desktopFields, const std::string& field, bool wayland) {
  auto diagnostics = std::make_shared<CountingDiagnostics>();
  recordingDiagnosticSink.store(diagnostics);
  testing::DeliveryDesktop desktop;
  RealField real;
  const bool realDesktop = !desktopFields.empty();
  if (realDesktop && !real.open(desktopFields, field, wayland)) {
    std::fprintf(stderr, "the real desktop is not there (run inside a scripts/desktop session)\n");
    return 2;
  }
  testing::RecordedClipboard clipboard;
  WindowsTargetInteractionService targets{UiaBudgets{1000, 2000}};
  testing::Answers answers;
  platform::uia::ScriptedFieldOptions options;
  options.text = u"Notes:";
  options.selectionStart = 6;
  if (!realDesktop) desktop.openEditor(options);
  std::u16string entry = u"Notes:";
  const auto fieldText = [&]() -> std::u16string {
    if (!realDesktop) return desktop.field->text();
    for (const auto& line : real.application->readAvailable()) {
      const std::string prefix = "changed " + field + " ";
      if (line.starts_with(prefix)) entry = platform::utf8ToUtf16(line.substr(prefix.size())).value_or(entry);
    }
    return entry;
  };
  const std::string copied = "/tmp/mq-bench-delivery-" + std::to_string(platform::currentProcessId());
  const TextInjectionTiming timing{};
  // The one wait between staging the transcript and the paste keystroke; everything else on the
  // way to the field is the delivery's own work.
  const double keptWaitMs = static_cast<double>(timing.inputSettleMs);
  TextInjectionService service(clipboard, targets, timing);
  auto queue = platform::winmsg::MessageQueue::forCurrentThread();

  std::vector<double> pasteMs;
  std::vector<double> ownMs;
  std::vector<double> answerMs;
  std::vector<double> restoreMs;
  int oldClipboardPasted = 0;
  int failed = 0;
  int unreported = 0;  // reported delivered, but the field did not get the transcript
  int notRestored = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string transcript = "transcript number " + std::to_string(trial);
    const std::u16string usersText = wide("the user's own words " + std::to_string(trial));
    if (realDesktop) {
      if (!real.copy(platform::utf16ToUtf8(usersText).value_or(""), copied)) ++failed;
      // The copy reaches the clipboard layer from the selection's owner change.
      const auto limit = BenchClock::now() + std::chrono::seconds(5);
      while (BenchClock::now() < limit && testing::clipboardText() != std::optional<std::u16string>(usersText))
        queue->waitAndDispatch(std::chrono::milliseconds(1));
      if (testing::clipboardText() != std::optional<std::u16string>(usersText))
        std::fprintf(stderr, "trial %d: the user's copy did not reach the clipboard in 5 s (the selection is %s)\n",
                     trial, real.selection->ownedByUs() ? "ours" : "another client's");
    } else {
      desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), usersText);
    }
    diagnostics->takeTrial();
    const std::uint64_t importsAtStart = realDesktop ? real.clipboard->imports() : 0;
    std::size_t restoresBefore = 0;
    {
      std::lock_guard guard(clipboard.mutex);
      restoresBefore = clipboard.restores.size();
    }
    DeliveryRequest request;
    request.sessionId = sessionNumber(trial + 1);
    request.target =
        realDesktop ? targets.resolveDeliveryTarget(request.sessionId, true) : desktop.snapshot(request.sessionId);
    request.text = transcript;
    const std::size_t answered = answers.deliveries.size();
    const auto start = BenchClock::now();
    service.deliver(std::move(request), std::make_unique<testing::DeliveryCallback>(answers));

    // The foreground application's input runs on this thread's queue, as a user's desktop would.
    std::optional<BenchClock::time_point> present;
    bool gotTranscript = false;
    bool gotOldCopy = false;
    std::optional<BenchClock::time_point> answer;
    std::optional<BenchClock::time_point> restored;
    const auto bound = start + std::chrono::seconds(20);
    while (BenchClock::now() < bound && !(present && answer && restored)) {
      queue->waitAndDispatch(std::chrono::milliseconds(1));
      const auto now = BenchClock::now();
      if (!present) {
        const auto text = fieldText();
        if (text.find(wide(transcript)) != std::u16string::npos) {
          gotTranscript = true;
          present = now;
        }
        if (text.find(usersText) != std::u16string::npos) {
          ++oldClipboardPasted;
          gotOldCopy = true;
          present = now;
        }
      }
      if (!answer) {
        std::lock_guard guard(answers.mutex);
        if (answers.deliveries.size() > answered) answer = now;
      }
      if (!restored) {
        std::lock_guard guard(clipboard.mutex);
        if (clipboard.restores.size() > restoresBefore) restored = now;
      }
    }
    bool delivered = false;
    {
      std::lock_guard guard(answers.mutex);
      delivered =
          answers.deliveries.size() > answered && answers.deliveries.back().outcome == DeliveryOutcome::delivered;
    }
    if (!present || !delivered) ++failed;
    if (delivered && (!gotTranscript || gotOldCopy)) ++unreported;
    if (present) {
      pasteMs.push_back(elapsedMs(start, *present));
      ownMs.push_back(pasteMs.back() - keptWaitMs);
    }
    if (answer) answerMs.push_back(elapsedMs(start, *answer));
    if (restored) restoreMs.push_back(elapsedMs(start, *restored));
    bool opened = false;
    if (const auto after = clipboardTextOnceFree(opened); after != std::optional<std::u16string>(usersText)) {
      ++notRestored;
      // Which way it went wrong, for the one who looks into it: whether the restore was made and
      // answered, and what the clipboard holds instead.
      bool refused = false;
      {
        std::lock_guard guard(clipboard.mutex);
        refused = clipboard.restoreResults.size() > restoresBefore && !clipboard.restoreResults.back();
      }
      const std::uint64_t importsAfter = realDesktop ? real.clipboard->imports() : 0;
      std::fprintf(stderr,
                   "trial %d: the user's copy is not back (restore %s; the clipboard holds %s \"%s\"; the display's "
                   "copies taken in since the delivery began: %llu)\n",
                   trial, !restored ? "not made" : refused ? "refused" : "made",
                   !opened                                                        ? "(never free to open)"
                   : !after                                                       ? "no text"
                   : after == wide(transcript + " ") || after == wide(transcript) ? "the transcript"
                                                                                 : "another text",
                   platform::utf16ToUtf8(after.value_or(u"")).value_or("?").c_str(),
                   static_cast<unsigned long long>(importsAfter - importsAtStart));
      for (const auto& line : diagnostics->takeTrial()) std::fprintf(stderr, "  %s\n", line.c_str());
    }
  }

  Figures figures;
  figures.add("trials", trials);
  figures.addDistribution("paste_ms", pasteMs);
  figures.add("kept_wait_ms", keptWaitMs);
  figures.addDistribution("paste_own_ms", ownMs);
  figures.addDistribution("answer_ms", answerMs);
  figures.addDistribution("restore_ms", restoreMs);
  figures.add("old_clipboard_pasted", oldClipboardPasted);
  figures.add("failed", failed);
  figures.add("unreported_failures", unreported);
  figures.add("clipboard_not_restored", notRestored);
  figures.print();
  if (realDesktop) std::remove(copied.c_str());
  recordingDiagnosticSink.store(nullptr);
  return 0;
}

}  // namespace
}  // namespace murmurquill::bench

int main(int argc, char** argv) {
  static constexpr murmurquill::platform::ProgramOption known[] = {
      {"--trials", true}, {"--desktop-fields", true}, {"--field", true}, {"--wayland", false}};
  const auto arguments = murmurquill::platform::parseProgramArguments(
      argc, argv,
      {.program = "mq_bench_delivery",
       .usage = "usage: mq_bench_delivery [--trials N] [--desktop-fields SCRIPT [--field NAME]] [--wayland]\n",
       .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  return murmurquill::bench::run(std::atoi(arguments.value("--trials").value_or("1000").c_str()),
                                 arguments.value("--desktop-fields").value_or(""),
                                 arguments.value("--field").value_or("entry"), arguments.has("--wayland"));
}
