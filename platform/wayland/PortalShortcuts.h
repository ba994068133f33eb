#pragma once
// The desktop's shortcuts service on the session bus (org.freedesktop.portal.GlobalShortcuts of
// org.freedesktop.portal.Desktop): a session of ours whose shortcuts the desktop binds to keys of
// the user's choice, and tells us when one goes down (Activated) and up (Deactivated), whichever
// application has the focus.
//
// Contract:
//  1. `available` answers whether the service answers on the session bus (its "version"),
//     within the time given.
//  2. `start` opens the session bus, creates a session (CreateSession) and binds the shortcuts
//     (BindShortcuts), each answered by the portal's Request "Response" signal; it waits for the
//     answers up to the time given. Nothing, with the reason in plain words, when the bus or the
//     service is missing, a call is refused, the session's answer does not come in time, or the
//     user declined. The bind's answer may come later (the desktop may ask the user first): then
//     the session stays, its state is pending, and the answer, whenever it comes, is taken on the
//     bus thread and told to the bind listener.
//  3. Only the service itself is listened to: Activated and Deactivated count only when they come
//     from the connection that owns org.freedesktop.portal.Desktop (as it was when the session was
//     made) and name our session and one of our shortcuts; another peer's signals of the same name
//     are dropped.
//  4. One thread sleeps in poll on the bus and a wake descriptor; the listener runs there. The
//     destructor closes the session (Session.Close) and ends the thread; no listener call
//     follows.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace murmurquill::platform::wayland {

struct PortalShortcut {
  std::string id;
  std::string description;
  // The trigger the desktop is asked to prefer, as the shortcuts convention writes one
  // ("CTRL+ALT+d", "ALT_R"); empty for none.
  std::string preferredTrigger;
};

class PortalShortcuts {
 public:
  // (shortcut id, true for Activated / false for Deactivated)
  using Listener = std::function<void(const std::string& id, bool activated)>;
  enum class BindState { pending, bound, refused };
  // A bind answered after `start` returned: its state, the triggers by id, the refusal's reason.
  using BindListener =
      std::function<void(BindState state, const std::map<std::string, std::string>& triggers, const std::string& why)>;

  static bool available(std::chrono::milliseconds timeout);
  static std::unique_ptr<PortalShortcuts> start(const std::vector<PortalShortcut>& shortcuts, Listener listener,
                                                std::chrono::milliseconds timeout, std::string* why = nullptr,
                                                BindListener bindListener = nullptr);
  ~PortalShortcuts();
  PortalShortcuts(const PortalShortcuts&) = delete;
  PortalShortcuts& operator=(const PortalShortcuts&) = delete;

  // What the desktop says each bound shortcut's keys are (its trigger_description), by id; a
  // shortcut the user left without keys is absent.
  std::map<std::string, std::string> triggers() const;
  BindState bindState() const;

  struct Impl;
  explicit PortalShortcuts(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace murmurquill::platform::wayland
