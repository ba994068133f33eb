#pragma once
// The desktop's shortcuts service as a desktop publishes it on the session bus: it owns
// org.freedesktop.portal.Desktop and serves org.freedesktop.portal.GlobalShortcuts (version 1)
// at /org/freedesktop/portal/desktop. CreateSession and BindShortcuts return a Request handle at
// once and answer on it with the Request's Response signal (the session handle; the bound
// shortcuts, each with the trigger the test gave it or its preferred one); Session.Close ends a
// session. The test presses and releases a bound shortcut (Activated, Deactivated).
//
// As a program (program/), the stand-in is pressed from outside: `serveControl` adds a control
// interface beside the portal's, on the same connection (see below), and `setEventLog` tells each
// call and signal as a line.
//
// One connection and one thread; every call is safe from the test's thread. Construction
// waits until the name is owned; destruction releases it and ends the thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murmurquill::standins {

class ShortcutsPortalStandin {
 public:
  struct BoundShortcut {
    std::string id;
    std::string description;
    std::string preferredTrigger;
  };

  // On the bus named by DBUS_SESSION_BUS_ADDRESS; `started()` says whether it owns the name.
  ShortcutsPortalStandin();
  ~ShortcutsPortalStandin();
  ShortcutsPortalStandin(const ShortcutsPortalStandin&) = delete;
  ShortcutsPortalStandin& operator=(const ShortcutsPortalStandin&) = delete;

  bool started() const;
  // The answer BindShortcuts gives: 0 bound, 1 the user declined, 2 ended otherwise.
  void setBindResponse(std::uint32_t response);
  // While held, BindShortcuts returns its request at once and answers only on
  // `releaseBindAnswer`, as a desktop that asks the user in a dialog first.
  void holdBindAnswers();
  void releaseBindAnswer();
  // The trigger the desktop reports for a shortcut (empty: its preferred one).
  void setTrigger(const std::string& id, const std::string& trigger);

  // The session handle of the last session made, once BindShortcuts bound it; waits up to
  // `timeout`.
  std::optional<std::string> waitForBoundSession(std::chrono::milliseconds timeout);
  std::vector<BoundShortcut> boundShortcuts() const;
  // Whether the session was closed (Session.Close), within `timeout`.
  bool waitForClosed(const std::string& session, std::chrono::milliseconds timeout);

  // Emits Activated / Deactivated for the session's shortcut.
  void activate(const std::string& session, const std::string& id, std::uint64_t timestamp);
  void deactivate(const std::string& session, const std::string& id, std::uint64_t timestamp);

  // Each session made, shortcut bound, session closed and signal emitted, as one line (told on
  // the bus thread; set it before the first client calls).
  void setEventLog(std::function<void(const std::string&)> log);
  // Told once, on the bus thread, when the session bus went away (the thread ends then).
  void setDisconnected(std::function<void()> disconnected);

  // org.murmurquill.ShortcutsPortalStandin.Control at /org/freedesktop/portal/desktop:
  // Press(s id) -> (o session) and Release(s id) -> (o session) emit Activated / Deactivated for
  // the newest open session that bound `id`, and answer once the signal is sent, naming that
  // session; with no such session the call fails with org.freedesktop.DBus.Error.InvalidArgs and
  // nothing is emitted. Only the session bus's own user reaches it, as every peer of that bus.
  bool serveControl();

  // The newest open session that bound `id`, if any.
  std::optional<std::string> sessionBinding(const std::string& id) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::standins
