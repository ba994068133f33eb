#pragma once
// The pointer shape of the application's windows: the system cursors by their IDC_ numbers
// (LoadCursor with no module) and SetCursor. This desktop draws no pointer of its own, so the
// shape set last is kept for whatever shows the pointer, and for tests.
//
// Like SetCursor, the shape belongs to the calling thread's input (each thread keeps its own).

#include <cstdint>
#include <optional>

namespace murmurquill::platform::winmsg {

enum class SystemCursor : std::uint32_t {
  arrow = 32512,
  ibeam = 32513,
  wait = 32514,
  cross = 32515,
  upArrow = 32516,
  sizeNwse = 32642,
  sizeNesw = 32643,
  sizeWe = 32644,
  sizeNs = 32645,
  sizeAll = 32646,
  no = 32648,
  hand = 32649,
  appStarting = 32650,
  help = 32651,
};

using CursorHandle = std::uint64_t;  // 0: no cursor (the pointer is hidden)

// The shared handle of a system cursor (the same handle every time).
CursorHandle loadSystemCursor(SystemCursor cursor);
// Which system cursor a handle is; nothing for 0 and for handles that are none.
std::optional<SystemCursor> systemCursorOf(CursorHandle cursor);
// Sets the calling thread's cursor; returns the one it replaces. The arrow until set.
CursorHandle setCursor(CursorHandle cursor);
CursorHandle currentCursor();

}  // namespace murmurquill::platform::winmsg
