// The clipboard holder: started by the application with its channel as standard input and
// "--selection x11|wayland", it leaves its starter at once and keeps the copy the application
// hands it (platform/clipboard/ClipboardHolder.h).

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string_view>

#include "platform/clipboard/ClipboardHolder.h"
#include "platform/clipboard/X11Selection.h"
#include "platform/wayland/DataControlSelection.h"

int main(int argc, char** argv) {
  namespace cb = murmurquill::platform::clipboard;
  const bool wayland = argc >= 3 && std::string_view(argv[1]) == "--selection" && std::string_view(argv[2]) == "wayland";
  // The starter reaps this process at once; the holder lives on as its child, which nobody waits for.
  const pid_t holder = ::fork();
  if (holder < 0) return 1;
  if (holder > 0) return 0;
  ::setsid();
  // Neither an update that removes the application's folder nor a terminal's end touches it.
  (void)!::chdir("/");
  std::signal(SIGHUP, SIG_IGN);
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  auto selection = wayland ? murmurquill::platform::wayland::connectDataControlSelection(std::chrono::seconds(5))
                           : cb::X11Selection::connect();
  return cb::runClipboardHolder(0, std::move(selection));
}
