#pragma once
// The clipboard of Clipboard.h joined to a real X display's CLIPBOARD selection (X11Selection.h),
// so copies of other X applications are on the clipboard and what this process puts there reaches
// them.
//
// Contract:
//  1. When another X client takes the selection, the bridge empties the clipboard with an owner
//     window of its own (a foreign owner: its process is unknown) and offers every target the
//     owner lists, for delayed rendering: UTF8_STRING (else text/plain;charset=utf-8, else
//     text/plain) as CF_UNICODETEXT, image/png as the registered "PNG" format, and each other
//     target (the other text targets, text/html, text/rtf, image/jpeg, an application's own) as the
//     registered format of its own name; the conventions' targets (TARGETS, MULTIPLE, TIMESTAMP,
//     TEXT, ...) are not copies. Reading one asks the X owner for the data then (INCR transfers
//     included): at most 10,000,000 bytes a target and 40,000,000 a copy; a target over that
//     reads as without data, and the line "stage=clipboard_import result=over_budget target=..."
//     goes to the notices (`setClipboardBridgeNotices`). Once a read of a copy fell silent, its
//     owner is not asked again for that copy (a hung application would hold a capture for each
//     of its targets).
//  6. Markers, as the clipboard's readers know them: x-kde-passwordManagerHint "secret" (a
//     password manager's copy; a hint that cannot be read counts as one) adds
//     "ExcludeClipboardContentFromMonitorProcessing";
//     x-special/gnome-copied-files, or a text/uri-list naming file: URIs, adds CF_HDROP with the
//     local paths (X11SelectionFiles.h). Those targets are read when the copy comes in.
//  2. After a close of the clipboard that changed it, unless the bridge itself made that change,
//     the bridge takes the selection with what is there: "PNG" as image/png and every format
//     registered for a target (contract 1) as that target, with its bytes (read then), and
//     CF_UNICODETEXT as those of UTF8_STRING, text/plain;charset=utf-8 and text/plain that no
//     format of their own holds, read only when an X client asks for one, through an opener
//     window whose process is the requesting client's (X11Selection contract 5). So a copy
//     captured before a paste and put back after it is offered again target by target, byte for
//     byte, and a text offered for delayed rendering is rendered for the application that pastes
//     it, never for the bridge; a request arriving after the clipboard changed again is refused.
//     A change that leaves nothing to offer gives the selection up (while no other client took it).
//  5. `awaitClipboardOnDisplay` answers whether the content of a sequence number was taken onto
//     the display's selection (X11Selection contract 6), waiting up to `limit` for the bridge;
//     false when the export failed or a later change replaced it first. Without a bridge the
//     clipboard is the desktop's own and it answers true at once.
//  3. The bridge's thread sleeps in its MessageQueue until the clipboard or the display has news.
//  7. What the bridge put on the display outlives the process (ClipboardHolder.h): each export
//     whose content is all there (a copy put back after a paste, a copy of ours) goes to the
//     holder as well, so a crash leaves it served; an export of a staged text, not yet rendered,
//     and another client's copy make the holder forget. `keepClipboardAfterExit`, as the process
//     ends in order, hands what we still own to the desktop's clipboard manager where there is
//     one, else to the holder, and says which in the line "stage=clipboard_keep result=...".
//  4. `chooseClipboardBackend` decides once per process, as `chooseWindowBackend` does; tests keep
//     the scripted clipboard unless they bridge a selection of their own (`ScopedX11Clipboard`).
//     Only one bridge at a time: a program chooses at start, a test scopes its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace murmurquill::platform::clipboard {

class X11Selection;
class X11ClipboardBridge;

// desktopSelection: the selection the desktop session handed over (`preferClipboardSelection`).
enum class ClipboardBackend : std::int32_t { scripted = 0, x11 = 1, desktopSelection = 2 };

ClipboardBackend chooseClipboardBackend();
// The selection `chooseClipboardBackend` bridges instead of the X display's, when the desktop
// session decided before that its own reaches the other applications (X11Selection contract 8).
void preferClipboardSelection(std::shared_ptr<X11Selection> selection);

bool awaitClipboardOnDisplay(std::uint32_t sequenceNumber, std::chrono::milliseconds limit);

// Where the user's copy went as the process ends (contract 7).
enum class ClipboardKept : std::int32_t {
  nothing = 0,           // no bridge, or nothing on the display to keep
  notOurs = 1,           // another client owns the selection: its copy stays with it
  clipboardManager = 2,  // the desktop's clipboard manager saved it
  holder = 3,            // the holder serves it
  lost = 4,              // neither could take it
};
ClipboardKept keepClipboardAfterExit();
// The holder program started for contract 7 (ClipboardHolder.h's default unless set); an empty
// path starts none. Bridges made from then on start it.
void setClipboardHolderProgram(std::filesystem::path program);

// Where the bridge's diagnostic lines go (the program's log); any thread, empty to drop them.
void setClipboardBridgeNotices(std::function<void(const std::string&)> sink);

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
