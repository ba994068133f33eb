#include "platform/winmsg/WindowCursor.h"

namespace murmurquill::platform::winmsg {

namespace {

// System cursor handles are their numbers moved above the range of the numbers themselves, so a
// bare IDC_ number passed where a handle belongs is not taken for one.
constexpr CursorHandle systemCursorBase = 0x10000;

bool known(std::uint32_t id) {
  return (id >= 32512 && id <= 32516) || (id >= 32642 && id <= 32646) || (id >= 32648 && id <= 32651);
}

thread_local CursorHandle threadCursor = systemCursorBase + static_cast<CursorHandle>(SystemCursor::arrow);

}  // namespace

CursorHandle loadSystemCursor(SystemCursor cursor) { return systemCursorBase + static_cast<CursorHandle>(cursor); }

std::optional<SystemCursor> systemCursorOf(CursorHandle cursor) {
  if (cursor <= systemCursorBase) return std::nullopt;
  const CursorHandle id = cursor - systemCursorBase;
  if (id > 0xFFFFFFFFu || !known(static_cast<std::uint32_t>(id))) return std::nullopt;
  return static_cast<SystemCursor>(id);
}

CursorHandle setCursor(CursorHandle cursor) {
  const CursorHandle previous = threadCursor;
  threadCursor = cursor;
  return previous;
}

CursorHandle currentCursor() { return threadCursor; }

}  // namespace murmurquill::platform::winmsg
