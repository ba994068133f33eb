// Runs the crash intake stand-in until interrupted: prints its DSN on the first line, then one
// line per accepted envelope. Options: --status 200|403|429, --key <public key>, --project <id>.

#include <signal.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include "standins/crash_intake/CrashIntake.h"

int main(int argc, char** argv) {
  murmurquill::standins::CrashIntake::Options options;
  unsigned status = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--status") {
      status = static_cast<unsigned>(std::stoul(value));
    } else if (flag == "--key") {
      options.publicKey = value;
    } else if (flag == "--project") {
      options.projectId = value;
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  if (status != 200 && status != 403 && status != 429) {
    std::cerr << "--status must be 200, 403 or 429\n";
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // before the server thread starts

  murmurquill::standins::CrashIntake intake(options);
  intake.answerWith(status);
  std::cout << intake.dsn() << std::endl;
  std::size_t reported = 0;
  for (;;) {
    timespec wait{0, 200 * 1000 * 1000};
    if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) break;
    const auto envelopes = intake.envelopes();
    for (; reported < envelopes.size(); ++reported) {
      std::cout << "envelope " << envelopes[reported].eventId << " " << envelopes[reported].payload.size() << " bytes"
                << std::endl;
    }
  }
  return 0;
}
