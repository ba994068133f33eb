// Shows one dictation end to end and prints each step as it happens.
// Usage: mq_dictation_demo --work <folder> --stt-host <host:port> [--api-host <host:port>]
//                          [--ca <pem>] [--stt-log <file>] [--phrase <text>]
// --stt-log names the speech-to-text stand-in's output, whose stream line is shown once the
// dictation's stream has ended. Exits 0 when every step happened, 1 with what failed otherwise, 2 for bad
// arguments.

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "App/Demo/DictationDemo.h"
#include "platform/core/ClockWaits.h"

#include "platform/core/ProgramArguments.h"

namespace {

// The first line of `log` that starts with `prefix`, waiting up to `bound` for it.
std::string awaitLine(const std::string& log, const std::string& prefix, std::chrono::milliseconds bound) {
  const auto deadline = murmurquill::platform::realSteadyNow() + bound;
  while (murmurquill::platform::realSteadyNow() < deadline) {
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(prefix, 0) == 0) return line;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  static constexpr murmurquill::platform::ProgramOption known[] = {
      {"--work", true, true}, {"--stt-host", true, true}, {"--api-host", true},      {"--ca", true},
      {"--stt-log", true},    {"--phrase", true},         {"--sound-server", false}, {"--desktop-fields", true}};
  const auto arguments = murmurquill::platform::parseProgramArguments(
      argc, argv,
      {.program = "mq_dictation_demo",
       .usage =
           "usage: mq_dictation_demo --work <folder> --stt-host <host:port> [--api-host <host:port>] [--ca <pem>]\n"
           "         [--stt-log <file>] [--phrase <text>] [--sound-server [--desktop-fields <script>]]\n"
           "--sound-server records the desktop's sound server (scripts/desktop) instead of a scripted\n"
           "microphone; the phrase is played into its \"mic_feed\" sink.\n"
           "--desktop-fields makes the rest of the desktop real too: the script's toolkit window\n"
           "(scripts/lib/desktop-fields.py) holds the focused entry, read over the accessibility bus, and\n"
           "the hotkey and clipboard are the X display's.\n",
       .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  murmurquill::DictationDemoSettings settings;
  settings.workFolder = *arguments.value("--work");
  settings.sttHost = *arguments.value("--stt-host");
  if (auto apiHost = arguments.value("--api-host")) settings.apiHost = *apiHost;
  if (auto ca = arguments.value("--ca")) settings.trustedCertificates = *ca;
  if (auto phrase = arguments.value("--phrase")) settings.phrase = *phrase;
  settings.soundServer = arguments.has("--sound-server");
  if (auto fields = arguments.value("--desktop-fields")) {
    if (!settings.soundServer) {
      std::cerr << "mq_dictation_demo: --desktop-fields needs --sound-server" << std::endl;
      return 2;
    }
    settings.desktopFields = *fields;
  }
  const std::string sttLog = arguments.value("--stt-log").value_or("");
  settings.report = [](const std::string& step) { std::cout << "demo: " << step << std::endl; };
  if (!sttLog.empty()) {
    settings.afterStream = [&] {
      const std::string stream = awaitLine(sttLog, "stream ", std::chrono::seconds(5));
      std::cout << "demo: speech-to-text service received "
                << (stream.empty() ? std::string("no stream") : stream.substr(7)) << std::endl;
    };
  }
  const auto outcome = murmurquill::runDictationDemo(settings);
  if (!outcome.failure.empty()) {
    std::cout << "demo: FAILED: " << outcome.failure << std::endl;
    return 1;
  }
  std::cout << "demo: done" << std::endl;
  return 0;
}
