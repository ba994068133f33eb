#pragma once
// What the recording shortcut can and cannot do on the desktop the application runs on, in plain
// words, for the line under the shortcut setting: on some desktops the hotkey needs the user's
// help (a key binding to add, a dialog of the desktop to answer) or works only in part, and the
// user must read that where the shortcut is chosen, not only in the log.
//
// Any thread. The line follows the desktop's answers (a dialog of the desktop answered long
// after the start): observers are told on the thread of that answer and read the line again.

#include <memory>
#include <string>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

class IRecordingShortcutNoticeObserver {
 public:
  virtual ~IRecordingShortcutNoticeObserver() = default;
  virtual void onRecordingShortcutNoticeChanged() = 0;
};

// What there is to say, as a kind and the one word of the desktop's or the program's it carries;
// the settings page words it from the application's string tables, so it reads in the user's
// language like every other line there.
enum class RecordingShortcutNoticeKind {
  none,                  // the shortcut works as the settings say: nothing to show
  noDisplay,             // no desktop display answers: the hotkey does not work
  desktopChoosesKeys,    // the desktop's shortcut settings choose the keys
  addCompositorBinding,  // detail: the command that prints the compositor's key bindings
  onlyUnderXWayland,     // it works only while an application under XWayland has the focus
  unavailable,           // the hotkey does not work on this desktop
  desktopBound,          // detail: the keys the desktop bound, as it names them
  desktopBoundWithoutKeys,
  desktopRefused,  // detail: the desktop's reason, as it gave it
  desktopAsking,   // the desktop's dialog asks for the keys
  compositorBound,  // the compositor's key binding runs the shortcut: it works through it
};

struct RecordingShortcutNotice {
  RecordingShortcutNoticeKind kind = RecordingShortcutNoticeKind::none;
  std::u16string detail;
  bool operator==(const RecordingShortcutNotice&) const = default;
};

class IRecordingShortcutNotice {
 public:
  virtual ~IRecordingShortcutNotice() = default;
  // Kind none where the shortcut works as the settings say and nothing needs saying.
  virtual RecordingShortcutNotice notice() const = 0;
  // Told after the line changed; not at registration.
  virtual ObserverConnection addObserver(std::weak_ptr<IRecordingShortcutNoticeObserver> observer) = 0;
};

}  // namespace murmurquill
