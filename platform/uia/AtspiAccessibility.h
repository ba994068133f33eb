#pragma once
// The accessibility tree of a real Linux desktop (the AT-SPI 2 bus) behind Automation (Automation.h):
// while a bus is in use, the focused element, its properties, patterns, text and selections, its
// parents and children, and the focus-changed, text and value events come from the applications
// on the bus instead of the scripted tree.
//
// Contract:
//  1. `chooseAccessibilityBackend` decides once per process: an accessibility bus that answers
//     within the time-out gives the AT-SPI backend, otherwise the scripted tree stays
//     (AutomationTestControl). A program calls it at start; tests never do, and so keep the model
//     unless they install a bus of their own with `ScopedAtspiBus`, which wins over the choice.
//  2. The bus library keeps one connection per process: the first bus that answers is the one
//     every later connect returns. When the desktop session behind it is replaced (its buses
//     ended, or the environment names other ones: a log-out and log-in under a process that
//     lives on), the same bus connects the library anew to the session's bus there now, lazily:
//     at the next call into it (a read, a registration, a later connect), when that bus answers
//     within the caller's budget; until then reads find nothing (the objects of the old bus read
//     as elementNotAvailable) and the next call tries again. The objects mirrored before are
//     dropped, and what is listened for is registered on the new bus. What the bus keeps of the
//     applications it met for that is kept only while they are on the desktop, so a process
//     living for weeks beside programs opened and closed all day keeps no more at rest; and the
//     check for a replaced session, made on every call, reads the environment in place.
//  3. Every call into the bus runs on the bus's one event thread, which sleeps in poll until the
//     bus sends something or a caller hands it work; callers wait for the answer up to their
//     automation object's transaction time-out (then uiaTimeout). An object whose application
//     went away reads as elementNotAvailable. The focused element is the focus of the application
//     owning the active window when that application is on the bus (a field of a window behind
//     it that still says it is focused is not), else the last one the bus told while it still
//     says so, else what a search of every application finds. An active application on the bus
//     whose windows hold nothing but their frames is read as a screen reader reads it (its
//     windows' attributes and relations: Chromium builds its pages' objects only for such a
//     client), and the focused element is then the one it tells within the caller's budget.
//     Like the connection (2), the event thread lives until the process ends: it is detached and
//     shares ownership of the backend's state, which is never freed, so nothing the notifier
//     touches is freed under it either.
//  4. Events (focus changes, text and selection changes, value changes) are told on a notifier
//     thread of the backend, never the bus's event thread and never the subscriber's, so a handler
//     may read the tree again; one at a time, in the order the bus sent them. The notifier runs
//     only while events wait and ends 5 s (on the platform clock) after it took the last one, so
//     a process at rest holds no notifier; the next event starts another. When no thread can
//     start, the events wait for the next event's try (told once on stderr).
//  5. Roles map to control types: entries, password entries and texts are edits; documents
//     documents; buttons, check boxes, radio buttons, combo boxes, links, tab lists, tabs and
//     labels their kinds; frames, windows and scroll panes panes; panels, fillers and sections
//     groups; anything else custom. Offsets are UTF-16 units (the bus counts characters).
//  6. The text of a password entry is never read: its text, value and legacy value read empty.
//     A web document's value and legacy value are its address (the Document interface's "DocURL",
//     else "URI"), never its text. Only an object that stands for a top-level window (the active
//     frame of the process owning the active X window) has a native window handle.
//  7. Connecting listens for nothing: every event type listened for wakes the process for every
//     application's every event of that type. The focus is listened for while the bus is the
//     process's chosen backend or a `ScopedAtspiBus`'s (a reader of other applications' focus
//     needs it), and is told to the focus event hooks (DesktopWindows.h) as well; text,
//     selection and caret changes only while an automation or property-changed handler is
//     registered on some mirrored object, and only those objects' changes are read and told.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/uia/DesktopWindows.h"

namespace murmurquill::platform::uia {

struct Node;

class AtspiBus {
 public:
  // The process's connection to the accessibility bus of the session (DBUS_SESSION_BUS_ADDRESS or
  // AT_SPI_BUS_ADDRESS); null when none answers within `timeout` at the first call. A later call
  // answers the same bus, connected anew first when the session behind it was replaced (see 2).
  static std::shared_ptr<AtspiBus> connect(std::chrono::milliseconds timeout);
  ~AtspiBus();
  AtspiBus(const AtspiBus&) = delete;
  AtspiBus& operator=(const AtspiBus&) = delete;

  // The object that has the keyboard focus (the last one the bus told focused, or found by a
  // search of the active window when none was told yet); null when there is none.
  std::shared_ptr<Node> focusedNode(std::chrono::milliseconds budget);
  // The frame of the application that owns X window `window` (by its process), null when none.
  std::shared_ptr<Node> windowNode(WindowHandle window, std::chrono::milliseconds budget);
  // Focus changes the bus told so far (tests wait on it).
  std::uint64_t focusChanges() const;

  // What the bus holds of the applications of process `processId`: none, an application whose
  // windows hold nothing but their frames (even once read as a screen reader reads them, see 3),
  // or one with objects in its windows; unknown when the bus did not answer within `budget`.
  enum class Reach : std::int32_t { unknown, notOnBus, framesOnly, published };
  Reach applicationReach(std::uint32_t processId, std::chrono::milliseconds budget);
  // The applications the bus keeps a note of for a renewal (see 2), within `budget` (else
  // nothing): never more than the desktop still lists, however many came and went before.
  std::optional<std::size_t> notedApplications(std::chrono::milliseconds budget);

  // What the process listens for (see 7). A share of the focus events, registered before the
  // answer comes back (within `budget`), listened for until the last share is let go.
  std::shared_ptr<void> shareFocusListening(std::chrono::milliseconds budget);
  // Whether the focus, and the text, selection and caret changes, are registered now.
  bool listensForFocus() const;
  bool listensForChanges() const;
  // Text, selection and caret events the bus delivered to this process, and the reads of an
  // object they caused (only a watched object's text change causes one).
  std::uint64_t changeEventsHeard() const;
  std::uint64_t changeEventReads() const;

  // The bus library keeps one connection per process (2), so whatever else of this process
  // speaks on the bus (the publisher of our own windows' elements, platform/xdisplay) lives on
  // the same event thread and its GLib context: `post` runs `work` there (at once when called
  // on it, else later, in order); `glibContext` is that context (a GMainContext*).
  void post(std::function<void()> work);
  bool onEventThread() const;
  void* glibContext() const;

  struct Impl;
  explicit AtspiBus(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

enum class AccessibilityBackend : std::int32_t { scripted = 0, atspi = 1 };

// Picks the process's accessibility backend (see 1). Later calls return the first answer.
AccessibilityBackend chooseAccessibilityBackend(std::chrono::milliseconds timeout = std::chrono::milliseconds(1500));
AccessibilityBackend currentAccessibilityBackend();

// The bus in use: a `ScopedAtspiBus`'s, else the process's chosen one; null for the model.
std::shared_ptr<AtspiBus> activeAtspiBus();

class ScopedAtspiBus {
 public:
  explicit ScopedAtspiBus(std::shared_ptr<AtspiBus> bus);
  ~ScopedAtspiBus();
  ScopedAtspiBus(const ScopedAtspiBus&) = delete;
  ScopedAtspiBus& operator=(const ScopedAtspiBus&) = delete;

 private:
  std::shared_ptr<void> focusShare_;
  std::shared_ptr<AtspiBus> previous_;
  bool wasSet_ = false;
};

}  // namespace murmurquill::platform::uia
