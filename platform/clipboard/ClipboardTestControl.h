#pragma once
// Other applications on the clipboard, for tests: one that copies (now or with delayed rendering
// that may fail), one that holds the clipboard open, and a target that pastes text. Also failure
// injection for allocation and duplication. One control at a time.
//
// Contract:
//  1. Construction and destruction clear the clipboard (formats, owner, opener) and every injected
//     failure; the sequence number keeps rising.
//  2. Each action runs on the calling thread as the other application's window would, through the
//     same functions as the system (opening, emptying, setting, reading), so the owner window of the
//     application under test receives its messages as it would from a real application.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clipboard/Clipboard.h"
#include "platform/core/Clock.h"

namespace murmurquill::platform::clipboard {

struct OfferedFormat {
  Format format = 0;
  std::vector<std::byte> bytes;
  bool delayed = false;      // offered for delayed rendering
  bool renderFails = false;  // a delayed format whose rendering yields nothing
  // A bitmap object of this shape (CF_BITMAP) whose pixels are `bytes`, instead of a memory block.
  std::optional<BitmapObject> bitmap = std::nullopt;
};

struct PastedText {
  bool opened = false;
  std::optional<std::u16string> text;
};

class ClipboardTestControl {
 public:
  ClipboardTestControl();
  ~ClipboardTestControl();
  ClipboardTestControl(const ClipboardTestControl&) = delete;
  ClipboardTestControl& operator=(const ClipboardTestControl&) = delete;

  // A window of another application (process `processId`) that can open and own the clipboard.
  WindowId otherApplicationWindow(std::uint32_t processId);
  // That application copies: open, empty, set each format, close. False when it could not open.
  bool copy(WindowId window, const std::vector<OfferedFormat>& formats);
  bool copyText(WindowId window, std::u16string_view text);
  // That application adds formats to what it copied: open, set each format without emptying, close.
  bool addFormats(WindowId window, const std::vector<OfferedFormat>& formats);
  // The clipboard's own block for `format` right now (no rendering, no open needed); null if absent.
  static DataHandle currentData(Format format);
  // That application pastes: open, read CF_UNICODETEXT (rendering it if delayed), close.
  PastedText pasteText(WindowId window);
  // Holds the clipboard open from this thread as `window` until release.
  bool holdOpen(WindowId window);
  // Holds it open for `duration` on the platform's steady clock: the first attempt of another
  // thread to open it after that time finds it closed.
  bool holdOpenFor(WindowId window, std::chrono::milliseconds duration);
  void release();
  // The clock on which sleepBetweenAttempts lets time pass (nullptr: real time).
  void setSleepClock(ManualClock* clock);
  // How many messages to an owner window (render, destruction notices) its thread left unanswered
  // for the whole message time-out since this control was made: a thread that waited instead of
  // pumping.
  static std::size_t unansweredMessages();

  void failAllocations(bool fail);
  void failDuplicationOf(Format format, bool fail);

  static std::vector<std::byte> unicodeTextBytes(std::u16string_view text);  // with its NUL
  static std::optional<std::u16string> textOf(const DataHandle& data);       // up to the first NUL
};

}  // namespace murmurquill::platform::clipboard
