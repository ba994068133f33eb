#pragma once
// The meaning of the application-link lines: one compact JSON object per line, members in
// ascending key order. A request {"id", "method", "params"} gets exactly one reply,
// {"id", "ok": true, "result": {...}} or {"error": {"message"}, "id", "ok": false}; a line that
// is no object with a text "id" is answered with the empty id, an id of 0 or more than 64 bytes
// with that id and "Invalid Launcher request id".
//
// A connection starts at protocol version 0: everything but "launcher.initialize" is then
// "Launcher connection is not initialized". Initialize negotiates the highest of 3, 2, 1 the
// client lists; the four run-bound methods (exit intent, start failure, restart, health) exist
// only at version 3 and must name the current run ("Stale ..." otherwise, changing nothing);
// the update channel needs version 2. A refused request changes nothing: initialize replaces the
// restart arguments only after every check passed, and an empty backend environment leaves them
// as they were.

#include <cstdint>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murmurquill::launcher {

struct LinkUpdateState {
  std::string kind = "idle";  // "idle", "downloading", "readyToInstall", "launcherUpgradeRequired"
  std::string version;        // empty: null on the wire
  bool activationRequested = false;
  // An installation found the staged files damaged: the release is fetched anew ("downloading")
  // and then offered again ("readyToInstall"), and the application says why its update did not
  // happen. Cleared once an installation is accepted, or nothing is offered any more.
  bool downloadingAgain = false;
  // The newest release when it needs a newer launcher; the setup program's address then.
  std::string latestVersion, minimumLauncherVersion, installerUrl;
};

// What the protocol reads and changes in the launcher. Calls come from the link thread.
class ILinkHost {
 public:
  virtual ~ILinkHost() = default;
  virtual std::string nonce() const = 0;
  virtual std::string runId() const = 0;
  virtual std::uint32_t launcherPid() const = 0;
  virtual std::string launcherCreated() const = 0;
  virtual bool smokeRun() const = 0;
  virtual std::u16string applicationArguments() const = 0;
  virtual void setApplicationArguments(std::u16string arguments) = 0;
  virtual void setSpeaksProtocol3(bool speaks) = 0;
  // Each may throw; the request then fails with the error's text.
  virtual void applicationReady() = 0;
  virtual void exitIntent() = 0;
  virtual void applicationUnavailable() = 0;
  virtual void restartRequested() = 0;
  virtual void runtimeFailed() = 0;
  virtual LinkUpdateState updateState() const = 0;
  virtual void requestUpdateCheck() = 0;
  virtual bool setUpdateChannel(const std::string& channel) = 0;  // throws for an invalid channel
  // Accepts an installation of the staged update or throws the refusal's text (a running update
  // check is stopped for it first).
  virtual void activateUpdate(bool relaunch) {
    (void)relaunch;
    throw std::runtime_error("No update is ready to install");
  }
  virtual std::string activeVersion() const = 0;
  virtual bool hasCandidate() const = 0;
  virtual bool isReady() const = 0;
};

// The reply to one request line (without its line feed). `version` is the connection's
// negotiated protocol version, read and written. Never throws a standard exception.
std::string dispatchLinkRequest(ILinkHost& host, std::string_view line, unsigned& version);

// The bytes of one connection, split into lines. `append` refuses (the connection must end) once
// the input not yet taken out holds more than 1,048,576 bytes, complete lines included.
class LinkLineBuffer {
 public:
  static constexpr std::size_t limit = 1048576;
  bool append(std::string_view bytes);
  // The next non-empty line, without its line feed (a carriage return before it stays); false
  // when no complete line is left.
  bool next(std::string& line);

 private:
  std::string pending_;
};

}  // namespace murmurquill::launcher
