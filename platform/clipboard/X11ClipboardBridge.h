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
//     the bridge reads what is there (rendering delayed formats) and takes the selection with it:
//     CF_UNICODETEXT as UTF8_STRING, text/plain;charset=utf-8 and text/plain; "PNG" as image/png.
//  3. The bridge's thread sleeps in its MessageQueue until the clipboard or the display has news.
//  4. `chooseClipboardBackend` decides once per process, as `chooseWindowBackend` does; tests keep
//     the scripted clipboard unless they bridge a selection of their own (`ScopedX11Clipboard`).
//     Only one bridge at a time: a program chooses at start, a test scopes its own.

#include <cstdint>
#include <memory>

namespace murmurquill::platform::clipboard {

class X11Selection;
class X11ClipboardBridge;

enum class ClipboardBackend : std::int32_t { scripted = 0, x11 = 1 };

ClipboardBackend chooseClipboardBackend();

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
