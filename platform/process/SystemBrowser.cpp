/*
 * Checks an address against the https rules and a list of hosts, then hands it to an opener
 * program or, while a script is installed, to the script's answer. `launchUriInBrowser` makes the
 * check and passes the address to `handToDesktopOpener`, which makes none itself, so a direct
 * caller must have checked its target. One mutex guards both the active script pointer and each
 * script's list of launches.
 */
#include "platform/process/SystemBrowser.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/core/AsciiCase.h"
#include "platform/core/Environment.h"
#include "platform/core/Uri.h"
#include "platform/core/Utf.h"
#include "platform/process/ChildProcess.h"

namespace murmurquill::platform::process {

struct BrowserLaunchScriptState {
  std::function<bool(const std::u16string&)> answer;
  std::vector<std::u16string> launched;
};

namespace {

constexpr char openerProgram[] = "/usr/bin/xdg-open";

using Script = BrowserLaunchScriptState;

std::mutex scriptMutex;
std::shared_ptr<Script> activeScript;

// Returns a shared copy, so the script's state stays alive for a launch in progress even when its
// scope object is destroyed meanwhile.
std::shared_ptr<Script> currentScript() {
  std::lock_guard lock(scriptMutex);
  return activeScript;
}

}  // namespace

std::string browserOpenerProgram() {
  const std::optional<std::string> named = environmentVariable("MURMURQUILL_BROWSER_PROGRAM");
  if (named && !named->empty()) {
    const std::filesystem::path program(*named);
    std::error_code error;
    if (program.is_absolute() && std::filesystem::is_regular_file(program, error) &&
        ::access(program.c_str(), X_OK) == 0) {
      return *named;
    }
  }
  return openerProgram;
}

namespace {

bool runOpener(const std::string& url) {
  ChildProcessOptions options;
  options.program = browserOpenerProgram();
  options.arguments = {url};
  auto child = ChildProcess::start(options);
  if (!child) return false;
  const std::optional<int> code = child->waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(openerPatience));
  return !code || *code == 0;
}

}  // namespace

bool isBrowserLaunchAllowed(std::u16string_view url, std::span<const std::u16string> allowedHosts) {
  if (url.empty() || url.size() > maxBrowserUrlUnits) return false;
  const std::optional<Uri> parsed = parseUri(url);
  // An address that names no port has to arrive here as 443, the https default, while `:8443` is
  // refused.
  if (!parsed || parsed->scheme != u"https" || !parsed->hasAuthority || parsed->port != 443) return false;
  if (!parsed->userName.empty() || !parsed->password.empty() || parsed->host.empty()) return false;
  // The whole host must match, so accounts.example.com.evil.net does not pass for
  // accounts.example.com. An empty list matches nothing, and an empty entry is passed over.
  return std::any_of(allowedHosts.begin(), allowedHosts.end(), [&](const std::u16string& host) {
    return !host.empty() && equalsIgnoringAsciiCase(parsed->host, host);
  });
}

bool launchUriInBrowser(std::u16string_view url, std::span<const std::u16string> allowedHosts) {
  if (!isBrowserLaunchAllowed(url, allowedHosts)) return false;
  return handToDesktopOpener(std::u16string(url));
}

bool handToDesktopOpener(const std::u16string& text) {
  if (auto script = currentScript()) {
    {
      // The launch is recorded before the answer runs, so one whose answer throws is still listed.
      // The lock ends with this block, which lets the answer call `launched` without a deadlock.
      std::lock_guard lock(scriptMutex);
      script->launched.push_back(text);
    }
    try {
      return script->answer && script->answer(text);
    } catch (...) {
      // A script answer that throws stands for a browser that did not start, and the caller is told so.
      return false;
    }
  }
  const std::optional<std::string> narrow = utf16ToUtf8(text);
  return narrow && runOpener(*narrow);
}

ScopedBrowserLaunchScript::ScopedBrowserLaunchScript(std::function<bool(const std::u16string&)> answer) {
  state_ = std::make_shared<Script>();
  state_->answer = std::move(answer);
  std::lock_guard lock(scriptMutex);
  activeScript = state_;
}

ScopedBrowserLaunchScript::~ScopedBrowserLaunchScript() {
  std::lock_guard lock(scriptMutex);
  // A script installed later may have taken this one's place, and it must stay active when this
  // one goes.
  if (activeScript == state_) activeScript.reset();
}

std::vector<std::u16string> ScopedBrowserLaunchScript::launched() const {
  std::lock_guard lock(scriptMutex);
  return state_->launched;
}

}  // namespace murmurquill::platform::process
