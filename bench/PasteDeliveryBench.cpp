// B4: from the final transcript to the text in the field. The text injection service, with the
// real clipboard and target interaction services, pastes into a scripted editor of another
// application on real time; each trial puts a different text of "the user" on the clipboard first
// and checks that the editor received the transcript (never the user's clipboard) and that the
// user's clipboard came back.
//
//   mq_bench_delivery [--trials N]
// Prints one JSON object: paste latency percentiles, the paste's own cost (the latency less the
// waits the delivery is told to keep before its keystroke), the time to the clipboard's return,
// and the trials that pasted the old clipboard or failed.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "Services/TextInjection/Service/EndToEndTestSupport.h"

#include "platform/core/ProgramArguments.h"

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

// Keeps the delivery's diagnostic lines out of the output, counted only.
class CountingDiagnostics final : public IRecordingDiagnosticSink {
 public:
  void write(std::string) override { ++lines; }
  std::atomic<std::uint64_t> lines{0};
};

int run(int trials) {
  auto diagnostics = std::make_shared<CountingDiagnostics>();
  recordingDiagnosticSink.store(diagnostics);
  testing::DeliveryDesktop desktop;
  testing::RecordedClipboard clipboard;
  WindowsTargetInteractionService targets{UiaBudgets{1000, 2000}};
  testing::Answers answers;
  platform::uia::ScriptedFieldOptions options;
  options.text = u"Notes:";
  options.selectionStart = 6;
  desktop.openEditor(options);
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
  int notRestored = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const std::string transcript = "transcript number " + std::to_string(trial);
    const std::u16string usersText = wide("the user's own words " + std::to_string(trial));
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), usersText);
    std::size_t restoresBefore = 0;
    {
      std::lock_guard guard(clipboard.mutex);
      restoresBefore = clipboard.restores.size();
    }
    DeliveryRequest request;
    request.sessionId = sessionNumber(trial + 1);
    request.target = desktop.snapshot(request.sessionId);
    request.text = transcript;
    const std::size_t answered = answers.deliveries.size();
    const auto start = BenchClock::now();
    service.deliver(std::move(request), std::make_unique<testing::DeliveryCallback>(answers));

    // The foreground application's input runs on this thread's queue, as a user's desktop would.
    std::optional<BenchClock::time_point> present;
    std::optional<BenchClock::time_point> answer;
    std::optional<BenchClock::time_point> restored;
    const auto bound = start + std::chrono::seconds(20);
    while (BenchClock::now() < bound && !(present && answer && restored)) {
      queue->waitAndDispatch(std::chrono::milliseconds(1));
      const auto now = BenchClock::now();
      if (!present) {
        const auto text = desktop.field->text();
        if (text.find(wide(transcript)) != std::u16string::npos) present = now;
        if (text.find(usersText) != std::u16string::npos) {
          ++oldClipboardPasted;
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
    if (present) {
      pasteMs.push_back(elapsedMs(start, *present));
      ownMs.push_back(pasteMs.back() - keptWaitMs);
    }
    if (answer) answerMs.push_back(elapsedMs(start, *answer));
    if (restored) restoreMs.push_back(elapsedMs(start, *restored));
    if (testing::clipboardText() != std::optional<std::u16string>(usersText)) ++notRestored;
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
  figures.add("clipboard_not_restored", notRestored);
  figures.print();
  recordingDiagnosticSink.store(nullptr);
  return 0;
}

}  // namespace
}  // namespace murmurquill::bench

int main(int argc, char** argv) {
  static constexpr murmurquill::platform::ProgramOption known[] = {{"--trials", true}};
  const auto arguments = murmurquill::platform::parseProgramArguments(
      argc, argv,
      {.program = "mq_bench_delivery", .usage = "usage: mq_bench_delivery [--trials N]\n", .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  return murmurquill::bench::run(std::atoi(arguments.value("--trials").value_or("1000").c_str()));
}
