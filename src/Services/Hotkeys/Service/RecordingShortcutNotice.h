#pragma once
// What the recording shortcut can and cannot do on the desktop the application runs on, in plain
// words, for the line under the shortcut setting: on some desktops the hotkey needs the user's
// help (a key binding to add, a dialog of the desktop to answer) or works only in part, and the
// user must read that where the shortcut is chosen, not only in the log.
//
// Any thread. The line follows the desktop's answers, so a reader takes it anew each time it
// shows the setting.

#include <string>

namespace murmurquill {

class IRecordingShortcutNotice {
 public:
  virtual ~IRecordingShortcutNotice() = default;
  // Empty where the shortcut works as the settings say and nothing needs saying.
  virtual std::u16string settingsLine() const = 0;
};

}  // namespace murmurquill
