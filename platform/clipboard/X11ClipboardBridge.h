#pragma once
// The clipboard of Clipboard.h joined to a real X display's CLIPBOARD selection (X11Selection.h),
// so copies of other X applications are on the clipboard and what this process puts there reaches
// them.
//
// Contract:
//  1. When another X client takes the selection, the bridge empties the clipboard with an owner
//     window of its own (a foreign owner: its process is unknown) and offers the formats the
//     owner's targets map to, for delayed rendering: UTF8_STRING (or text/plain;charset=utf-8,
//     text/plain) as CF_UNICODETEXT, image/png as the registered "PNG" format. Reading one asks the
//     X owner for the data then (INCR transfers included).
//  2. After a close of the clipboard that changed it, unless the bridge itself made that change,
//     the bridge takes the selection with what is there: "PNG" as image/png (read then), and
//     CF_UNICODETEXT as UTF8_STRING, text/plain;charset=utf-8 and text/plain, read only when an X
//     client asks for one, through an opener window whose process is the requesting client's
//     (X11Selection contract 5). So a text offered for delayed rendering is rendered for the
//     application that pastes it, never for the bridge; a request arriving after the clipboard
//     changed again is refused.
//  5. `awaitClipboardOnDisplay` answers whether the content of a sequence number was taken onto
//     the display's selection (X11Selection contract 6), waiting up to `limit` for the bridge;
//     false when the export failed or a later change replaced it first. Without a bridge the
//     clipboard is the desktop's own and it answers true at once.
//  3. The bridge's thread sleeps in its MessageQueue until the clipboard or the display has news.
//  4. `chooseClipboardBackend` decides once per process, as `chooseWindowBackend` does; tests keep
//     the scripted clipboard unless they bridge a selection of their own (`ScopedX11Clipboard`).
//     Only one bridge at a time: a program chooses at start, a test scopes its own.

#include <chrono>
#include <cstdint>
#include <memory>

namespace murmurquill::platform::clipboard {

class X11Selection;
class X11ClipboardBridge;

enum class ClipboardBackend : std::int32_t { scripted = 0, x11 = 1 };

ClipboardBackend chooseClipboardBackend();

bool awaitClipboardOnDisplay(std::uint32_t sequenceNumber, std::chrono::milliseconds limit);

class ScopedX11Clipboard {
 public:
  explicit ScopedX11Clipboard(std::shared_ptr<X11Selection> selection);
  ~ScopedX11Clipboard();
  ScopedX11Clipboard(const ScopedX11Clipboard&) = delete;
  ScopedX11Clipboard& operator=(const ScopedX11Clipboard&) = delete;

  // How many copies of other X clients the bridge has put on the clipboard so far.
  std::uint64_t imports() const;

 private:
  std::unique_ptr<X11ClipboardBridge> bridge_;
};

}  // namespace murmurquill::platform::clipboard
