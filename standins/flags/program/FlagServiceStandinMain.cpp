// Serves the flag evaluation stand-in on loopback until SIGINT or SIGTERM.
// Usage: mq_flags_standin --state-dir <folder> [--api-key <key>] [--flag <key>=on|off]...

#include <exception>
#include <iostream>
#include <string>

#include "standins/common/StandinProgram.h"
#include "standins/flags/FlagServiceStandin.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments =
      parseStandinArguments(argc, argv, "mq_flags_standin",
                            "usage: mq_flags_standin --state-dir <folder> [--api-key <key>] [--flag <key>=on|off]...\n",
                            {{"--api-key", true}, {"--flag", true}});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    FlagServiceStandin standin;
    // A key given twice keeps the value handled last, because setFlag overwrites.
    for (const auto& [option, value] : arguments.options) {
      if (option == "--api-key") {
        standin.acceptApiKey(value);
      } else if (option == "--flag") {
        // Splits at the first equals sign: "beta=on" gives the key "beta" and the value "on". Only
        // that exact value enables a flag.
        const auto equals = value.find('=');
        if (equals == std::string::npos) {
          std::cerr << "--flag expects <key>=on|off\n";
          return 2;
        }
        standin.setFlag(value.substr(0, equals), value.substr(equals + 1) == "on");
      }
    }
    publishStandin(*arguments.value("--state-dir"), standin.server(), nullptr);
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "flag stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
