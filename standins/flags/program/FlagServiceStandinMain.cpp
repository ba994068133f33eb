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
  const auto arguments = parseStandinArguments(argc, argv);
  if (!arguments) return 2;
  try {
    FlagServiceStandin standin;
    for (std::size_t i = 0; i < arguments->rest.size(); ++i) {
      const std::string& option = arguments->rest[i];
      if (option == "--api-key" && i + 1 < arguments->rest.size()) {
        standin.acceptApiKey(arguments->rest[++i]);
      } else if (option == "--flag" && i + 1 < arguments->rest.size()) {
        const std::string& value = arguments->rest[++i];
        const auto equals = value.find('=');
        if (equals == std::string::npos) {
          std::cerr << "--flag expects <key>=on|off\n";
          return 2;
        }
        standin.setFlag(value.substr(0, equals), value.substr(equals + 1) == "on");
      } else {
        std::cerr << "unknown option " << option << "\n";
        return 2;
      }
    }
    publishStandin(arguments->stateDir, standin.server(), nullptr);
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "flag stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
