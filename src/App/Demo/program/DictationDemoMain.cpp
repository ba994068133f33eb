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
  murmurquill::DictationDemoSettings settings;
  std::string sttLog;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) {
      std::cerr << "demo: " << flag << " needs a value\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (flag == "--work") {
      settings.workFolder = value;
    } else if (flag == "--stt-host") {
      settings.sttHost = value;
    } else if (flag == "--api-host") {
      settings.apiHost = value;
    } else if (flag == "--ca") {
      settings.trustedCertificates = value;
    } else if (flag == "--stt-log") {
      sttLog = value;
    } else if (flag == "--phrase") {
      settings.phrase = value;
    } else {
      std::cerr << "demo: unknown argument " << flag << "\n";
      return 2;
    }
  }
  if (settings.workFolder.empty() || settings.sttHost.empty()) {
    std::cerr << "usage: mq_dictation_demo --work <folder> --stt-host <host:port> [--api-host <host:port>] [--ca <pem>]"
                 " [--stt-log <file>] [--phrase <text>]\n";
    return 2;
  }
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
