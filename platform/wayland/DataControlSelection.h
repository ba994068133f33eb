#pragma once
// The clipboard of a Wayland session as the clipboard bridge's selection (X11Selection.h,
// contract 8), through the compositor's data-control protocol (wlroots compositors). XWayland
// hands the X display's selection to Wayland applications, and theirs to X clients, only while
// one of its own windows has the focus: while the user works in a native Wayland window, as a
// dictation's target is, our X selection reaches nobody. Data control reads and sets the
// session's clipboard whatever window has the focus.
//
// Contract:
//  1. The X11Selection promises hold with Wayland's words: a target is a MIME type; the owner is
//     a number standing for the current offer (0 for an empty clipboard); a copy of ours is
//     recognised by a type of its own among its offered types (so another client's copy that
//     arrives while ours is being set is never taken for ours), which is neither listed by
//     `targets` nor served.
//  2. The process's selections share one connection, data-control device and event thread, which
//     sleeps in poll on the compositor's socket and a wake descriptor: the second connect joins
//     the first's, and the last object gone ends it. A read waits up to its timeout between two
//     pieces of the other application's data on the caller's thread, never on the event thread,
//     so no object waits on the event thread for another's answer (a renderer of 3 runs on it and
//     must not read either selection in turn); what it writes to an
//     application that pastes goes out on a thread of its own, which gives up after a bounded
//     silence of the reader, so a stalled application never holds either selection's events.
//  3. `own` answers true once the compositor handled the new selection; deferred types are
//     rendered when an application asks, with requestor process 0 (the compositor does not tell).
//  4. Each object serves one selection: the primary selection's sees only primary-selection
//     events and sets only it, the clipboard's only the clipboard's, although one device carries
//     both. An object's copy goes with it (its source is taken back from the compositor).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clipboard/X11Selection.h"

namespace murmurquill::platform::wayland {

// Which of the session's selections: the clipboard, or the primary selection (the text last
// selected, which a middle click or a terminal's paste keys insert).
enum class DataControlTarget { clipboard, primary };

// The session's clipboard (or primary selection); null, with the reason, when the compositor does
// not answer within `timeout` or offers no data control, or, for the primary selection, when its
// data control is older than the version that carries one (2).
std::shared_ptr<clipboard::X11Selection> connectDataControlSelection(
    std::chrono::milliseconds timeout, std::string* why = nullptr,
    DataControlTarget target = DataControlTarget::clipboard);

// How many compositor connections (each with its one event thread) the process's selections hold
// now: one while any of them lives, none once the last is gone.
std::size_t openDataControlConnections();

// Binds no newer data control than `version` on connections made from now on, as a compositor
// that offers only that version would (0 lifts the limit).
void limitDataControlVersionForTesting(std::uint32_t version);

}  // namespace murmurquill::platform::wayland
