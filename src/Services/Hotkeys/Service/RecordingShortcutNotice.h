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

class IRecordingShortcutNotice {
 public:
  virtual ~IRecordingShortcutNotice() = default;
  // Empty where the shortcut works as the settings say and nothing needs saying.
  virtual std::u16string settingsLine() const = 0;
  // Told after the line changed; not at registration.
  virtual ObserverConnection addObserver(std::weak_ptr<IRecordingShortcutNoticeObserver> observer) = 0;
};

}  // namespace murmurquill
