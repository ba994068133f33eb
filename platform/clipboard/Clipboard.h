#pragma once
// The desktop's clipboard: formats with their data, opening and closing by a window, emptying
// (which makes the opener the owner), delayed rendering through the owner window, the sequence
// number, the owner and the opener, registered format names and change notification.
// One clipboard per process; other applications act on it through ClipboardTestControl.
//
// Contract:
//  1. A thread opens the clipboard with one of its owner windows (or 0); while it is open no other
//     thread can open it (openClipboard fails with accessDenied). getClipboardData,
//     setClipboardData, emptyClipboard and enumClipboardFormats need the clipboard open on the
//     calling thread (else clipboardNotOpen).
//  2. Data handles are blocks of bytes (global memory). setClipboardData hands the block to the
//     clipboard; a null block offers the format for delayed rendering. getClipboardData returns the
//     clipboard's own block; callers copy it with duplicateClipboardData before keeping it.
//  3. Reading a format offered for delayed rendering sends WM_RENDERFORMAT to the owner window and
//     waits for its answer (up to 5 s); the owner answers with setClipboardData from inside the
//     message, without opening the clipboard. A format still without data afterwards reads as a
//     null block with last error 0.
//  4. emptyClipboard first sends WM_DESTROYCLIPBOARD to the previous owner (when it is another
//     window), then clears every format and makes the opener the owner.
//  5. The sequence number rises by one with every emptyClipboard and every setClipboardData of an
//     opener; rendering a delayed format does not change it.
//  6. Destroying an owner window that still owns unrendered formats first sends it
//     WM_RENDERALLFORMATS; formats still without data afterwards are removed.
//  7. Messages to an owner window run on the thread that created it, inside its MessageQueue
//     dispatch (platform/winmsg), or directly when that thread itself is the sender. No lock of this
//     module is held while a message is handled. A sender waits 5 s for the window's thread to
//     take the message (else the window counts as hung) and then up to 60 s for its answer.
//  8. Every function sets the calling thread's last error (lastClipboardError).
//  9. Formats the original platform synthesizes (CF_TEXT from CF_UNICODETEXT and the like) are not
//     synthesized here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Errors.h"

namespace murmurquill::platform::clipboard {

using Format = std::uint32_t;
using WindowId = std::uint64_t;

inline constexpr Format cfText = 1;
inline constexpr Format cfBitmap = 2;
inline constexpr Format cfMetafilePict = 3;
inline constexpr Format cfDib = 8;
inline constexpr Format cfPalette = 9;
inline constexpr Format cfUnicodeText = 13;
inline constexpr Format cfHDrop = 15;
inline constexpr Format cfEnhMetafile = 14;
inline constexpr Format cfHdrop = 15;

inline constexpr std::uint32_t wmTimer = 0x0113;
inline constexpr std::uint32_t wmRenderFormat = 0x0305;
inline constexpr std::uint32_t wmRenderAllFormats = 0x0306;
inline constexpr std::uint32_t wmDestroyClipboard = 0x0307;
inline constexpr std::uint32_t wmClipboardUpdate = 0x031D;

inline constexpr win32Error clipboardNotOpen = 1418;
inline constexpr win32Error invalidWindowHandle = 1400;

// The shape of a bitmap object (GetObjectW's BITMAP, as far as callers read it).
struct BitmapObject {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// A block of global memory, or a bitmap object (CF_BITMAP's handles) whose bytes are its pixels as
// 32-bit BGRA rows, top row first.
struct Data {
  std::vector<std::byte> bytes;
  std::optional<BitmapObject> bitmap;
};
using DataHandle = std::shared_ptr<Data>;

// GlobalAlloc: a zeroed block; null when ClipboardTestControl makes allocation fail.
DataHandle allocateClipboardData(std::size_t bytes);
// OleDuplicateData / CopyEnhMetaFileW: an independent copy; null (last error set) when the copy
// fails or ClipboardTestControl refuses it for the format.
DataHandle duplicateClipboardData(Format format, const DataHandle& data);

// CreateDIBSection filled with `bgraRows` (width × height × 4 bytes); null when a side is not
// positive or the rows do not match it.
DataHandle createBitmap(std::int32_t width, std::int32_t height, std::span<const std::byte> bgraRows);
// GetObjectW on a bitmap handle: nothing for a handle that is not a bitmap object.
std::optional<BitmapObject> bitmapObjectOf(const DataHandle& handle);
// CopyImage(IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION): an independent bitmap the caller owns; null
// (last error set) when the handle is not a bitmap or the copy fails.
DataHandle copyBitmapAsDibSection(const DataHandle& handle);

// A window that can open and own the clipboard (a message-only window of the caller's class).
class OwnerWindow {
 public:
  // (window, message, wParam) -> result; runs on the creating thread (contract 7).
  using Procedure = std::function<std::intptr_t(WindowId window, std::uint32_t message, std::uint64_t wParam)>;
  ~OwnerWindow();  // destroy() with 5 s, then detach() if that failed
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;

  WindowId id() const noexcept;
  // Destroys the window on its thread (directly when called there, else through its queue within
  // `timeout`); contract 6 applies. False when the window's thread did not answer in time.
  bool destroy(std::chrono::milliseconds timeout);
  // Stops delivering messages to the procedure; the window itself goes when its thread runs the
  // destruction already queued.
  void detach() noexcept;
  // SetTimer: WM_TIMER with `timerId` every `interval` (at least 10 ms) on the window's thread, as
  // its MessageQueue ticks timers (on the platform clock); setting an armed id restarts it. Only on
  // the window's thread; false for a destroyed or detached window or one whose procedure runs inline.
  bool setTimer(std::uint64_t timerId, std::chrono::milliseconds interval);
  // KillTimer: false when the id is not armed. Destroying the window stops its timers.
  bool killTimer(std::uint64_t timerId);

  struct Impl;
  explicit OwnerWindow(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

// Creates an owner window on the calling thread; nullptr (last error set) when the class name is
// empty or the procedure missing.
std::unique_ptr<OwnerWindow> createOwnerWindow(std::u16string_view className, std::u16string_view title,
                                               OwnerWindow::Procedure procedure);

win32Error lastClipboardError() noexcept;
void setLastClipboardError(win32Error error) noexcept;

bool openClipboard(WindowId opener);
bool closeClipboard();
// Sleep, as callers wait between two attempts to open the clipboard: the time passes on the clock
// ClipboardTestControl names, or really without one.
void sleepBetweenAttempts(std::chrono::milliseconds duration);
bool emptyClipboard();
DataHandle getClipboardData(Format format);
bool setClipboardData(Format format, DataHandle data);
// The format after `previous` (0 starts); 0 at the end (last error success) or on failure.
Format enumClipboardFormats(Format previous);
std::int32_t countClipboardFormats();
bool isClipboardFormatAvailable(Format format);
// Whether the format is offered for delayed rendering and has no data yet: reading it would ask
// its owner to render it. Needs no open clipboard and renders nothing.
bool isClipboardFormatDelayed(Format format);
std::uint32_t clipboardSequenceNumber();
WindowId clipboardOwner();
WindowId openClipboardWindow();
// The process of a clipboard window; 0 for none or unknown.
std::uint32_t clipboardWindowProcessId(WindowId window);

// RegisterClipboardFormatW: the same id (0xC000 and above) for the same name (case-insensitive).
Format registerClipboardFormat(std::u16string_view name);
// GetClipboardFormatNameW into a buffer of `bufferUnits` (terminator included); empty for standard
// or unknown formats.
std::u16string clipboardFormatName(Format format, std::size_t bufferUnits = 256);

// AddClipboardFormatListener: `listener` runs on the calling thread (posted to its MessageQueue)
// after each close of the clipboard that changed it. Destroying the handle stops it.
class ClipboardListener {
 public:
  ~ClipboardListener();
  ClipboardListener(const ClipboardListener&) = delete;
  ClipboardListener& operator=(const ClipboardListener&) = delete;
  struct Impl;
  explicit ClipboardListener(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};
std::unique_ptr<ClipboardListener> addClipboardListener(std::function<void()> listener);

}  // namespace murmurquill::platform::clipboard
