// Runs the crash intake stand-in until interrupted: prints its DSN on the first line, then one
// line per accepted envelope. Options: --status 200|403|429, --key <public key>, --project <id>.

#include <signal.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/core/ProgramArguments.h"
#include "standins/crash_intake/CrashIntake.h"

// Checks the options, blocks the stop signals, starts the intake, then alternates between waiting
// for a signal and printing new envelopes. A bad --status ends with 2 before any server exists.
int main(int argc, char** argv) {
  static constexpr murmurquill::platform::ProgramOption known[] = {
      {"--status", true}, {"--key", true}, {"--project", true}};
  const auto arguments = murmurquill::platform::parseProgramArguments(
      argc, argv,
      {.program = "mq_crash_intake",
       .usage = "usage: mq_crash_intake [--status 200|403|429] [--key <public key>] [--project <id>]\n",
       .options = known});
  if (arguments.exitCode) return *arguments.exitCode;
  murmurquill::standins::CrashIntake::Options options;
  if (auto key = arguments.value("--key")) options.publicKey = *key;
  if (auto project = arguments.value("--project")) options.projectId = *project;
  const std::string statusText = arguments.value("--status").value_or("200");
  if (statusText != "200" && statusText != "403" && statusText != "429") {
    std::cerr << "mq_crash_intake: --status must be 200, 403 or 429\n";
    return 2;
  }
  // The text is one of three known numbers by now, so stoul cannot throw.
  const unsigned status = static_cast<unsigned>(std::stoul(statusText));
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // New threads inherit this mask, so SIGINT or SIGTERM stays pending for sigtimedwait below
  // instead of ending the process in whichever thread it reaches.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the server thread starts

  murmurquill::standins::CrashIntake intake(options);
  intake.answerWith(status);
  // endl flushes, so a program reading through a pipe gets the DSN at once.
  std::cout << intake.dsn() << std::endl;
  std::size_t reported = 0;
  for (;;) {
    timespec wait{0, 200 * 1000 * 1000};
    // Also serves as the loop's pause: it gives -1 after 200 ms without a signal, and the signal's
    // number otherwise.
    if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) break;
    const auto envelopes = intake.envelopes();
    // The intake only appends to its list, so the count already printed is the index of the first
    // new envelope.
    for (; reported < envelopes.size(); ++reported) {
      std::cout << "envelope " << envelopes[reported].eventId << " " << envelopes[reported].payload.size() << " bytes"
                << std::endl;
    }
  }
  return 0;
}
