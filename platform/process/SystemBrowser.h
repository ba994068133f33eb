#pragma once
// Opening an address in the user's web browser, as the system's URI launcher does: the caller
// asks, blocks until the desktop's opener has answered, and learns whether the browser took the
// address (any failure of the opener counts as not opened).
//
// Contract:
//  1. Only an https address on port 443, without a user name or password, of length at most
//     `maxBrowserUrlUnits`, whose host is one of `allowedHosts` (ASCII case-insensitive), is
//     handed on; anything else is answered false and nothing runs. Addresses come from pages and
//     other programs, so the caller names the hosts it expects.
//  2. On Linux the desktop's opener "/usr/bin/xdg-open" is started directly (no shell, no PATH
//     search) with the address as its only argument. Exit code 0 is opened; another code, a
//     missing opener or a failed start is not. An opener still running after `openerPatience`
//     has handed the address to a browser that keeps it in the foreground: opened, and it is left
//     running.
//     A local run may name another opener in MURMURQUILL_BROWSER_PROGRAM (a scripted browser
//     that plays the user's part); it is used only when it is an absolute path to an executable
//     regular file, and is run and answered the same way. The variable is the user's own, like
//     PATH; it is read at each launch.
//  3. Blocks; call it off the UI thread.
//  4. A `ScopedBrowserLaunchScript` replaces the opener in this process: it sees each address that
//     passed the checks and answers for it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::platform::process {

struct BrowserLaunchScriptState;

inline constexpr std::size_t maxBrowserUrlUnits = 16384;
inline constexpr std::chrono::seconds openerPatience{10};

// Whether `url` passes the checks of rule 1.
bool isBrowserLaunchAllowed(std::u16string_view url, std::span<const std::u16string> allowedHosts);

bool launchUriInBrowser(std::u16string_view url, std::span<const std::u16string> allowedHosts);

// The program a launch would start now (rule 2).
std::string browserOpenerProgram();

// A target the caller has checked by its own rules, handed to the script while one lives, else to
// the opener (rule 2); true when it was opened.
bool handToDesktopOpener(const std::u16string& checkedTarget);

// For tests and scripted desktops: while it lives, every address that passes the checks goes to
// `answer` instead of the opener (on the launching thread), and is recorded.
class ScopedBrowserLaunchScript {
 public:
  explicit ScopedBrowserLaunchScript(std::function<bool(const std::u16string& url)> answer);
  ~ScopedBrowserLaunchScript();
  ScopedBrowserLaunchScript(const ScopedBrowserLaunchScript&) = delete;
  ScopedBrowserLaunchScript& operator=(const ScopedBrowserLaunchScript&) = delete;

  // The addresses handed to the script so far, in order.
  std::vector<std::u16string> launched() const;

 private:
  std::shared_ptr<BrowserLaunchScriptState> state_;
};

}  // namespace murmurquill::platform::process
