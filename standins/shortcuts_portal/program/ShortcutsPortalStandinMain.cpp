// Serves the desktop's shortcuts service stand-in on the session bus (DBUS_SESSION_BUS_ADDRESS)
// until SIGINT or SIGTERM, or until that bus goes away.
// Usage: mq_shortcuts_portal_standin --state-dir <folder> [--trigger <id>=<keys>]... [--bind-response 0|1|2]
// It owns org.freedesktop.portal.Desktop, serves org.freedesktop.portal.GlobalShortcuts there and,
// beside it on the same connection, the control that presses and releases a bound shortcut:
//   busctl --user call org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop
//     org.murmurquill.ShortcutsPortalStandin.Control Press s recording        (and Release)
// A call is answered once the signal went out, or refused when no open session bound the id, so
// a driver knows the press happened without watching for it. The control rides the portal's own
// connection because the application trusts a shortcut's signal only from the name's owner.
// Each session made, shortcut bound, session closed and signal sent is one line on the standard
// output; "ready" is written into the state folder once the name is owned and the control served.

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "standins/common/StandinProgram.h"
#include "standins/shortcuts_portal/ShortcutsPortalStandin.h"

int main(int argc, char** argv) {
  using namespace murmurquill::standins;
  blockTerminationSignals();
  const auto arguments = parseStandinArguments(
      argc, argv, "mq_shortcuts_portal_standin",
      "usage: mq_shortcuts_portal_standin --state-dir <folder> [--trigger <id>=<keys>]... [--bind-response 0|1|2]\n",
      {{"--trigger", true}, {"--bind-response", true}});
  if (arguments.exitCode) return *arguments.exitCode;
  try {
    ShortcutsPortalStandin standin;
    if (!standin.started()) {
      std::cerr << "shortcuts portal stand-in: could not own org.freedesktop.portal.Desktop on the session bus "
                   "(is DBUS_SESSION_BUS_ADDRESS set, and is the name free?)\n";
      return 1;
    }
    static std::mutex outputMutex;
    standin.setEventLog([](const std::string& line) {
      std::lock_guard lock(outputMutex);
      std::cout << "shortcuts portal: " << line << std::endl;
    });
    // The main thread waits for a termination signal; the bus's end is one too.
    standin.setDisconnected([] { ::kill(::getpid(), SIGTERM); });
    for (const auto& [option, value] : arguments.options) {
      if (option == "--trigger") {
        const auto equals = value.find('=');
        if (equals == std::string::npos || equals == 0) {
          std::cerr << "--trigger expects <id>=<keys>\n";
          return 2;
        }
        standin.setTrigger(value.substr(0, equals), value.substr(equals + 1));
      } else if (option == "--bind-response") {
        if (value != "0" && value != "1" && value != "2") {
          std::cerr << "--bind-response expects 0 (bound), 1 (declined) or 2 (ended otherwise)\n";
          return 2;
        }
        standin.setBindResponse(static_cast<std::uint32_t>(value[0] - '0'));
      }
    }
    if (!standin.serveControl()) {
      std::cerr << "shortcuts portal stand-in: could not serve its control interface\n";
      return 1;
    }
    const std::filesystem::path folder = *arguments.value("--state-dir");
    std::filesystem::create_directories(folder);
    {
      // Written whole, then renamed: a reader that sees the file sees the name owned.
      std::ofstream out(folder / "ready.tmp");
      out << "org.freedesktop.portal.Desktop\n";
      if (!out.flush()) throw std::runtime_error("cannot write " + (folder / "ready.tmp").string());
    }
    std::filesystem::rename(folder / "ready.tmp", folder / "ready");
    {
      std::lock_guard lock(outputMutex);
      std::cout << "shortcuts portal: serving org.freedesktop.portal.Desktop on the session bus" << std::endl;
    }
    waitForTermination();
  } catch (const std::exception& error) {
    std::cerr << "shortcuts portal stand-in failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
