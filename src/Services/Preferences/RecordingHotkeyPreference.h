#pragma once
// "recording.hotkeys": the dictation shortcuts and the hands-free single-tap shortcuts, in the form
// the recording hotkey service may receive. Values are std::any holding RecordingHotkeyConfiguration.
//
// Stored form (compact, members in byte order):
//   {"dictation":[[input,...],...],"handsFreeSingleTap":[[input,...],...]}
//   keyboard input {"extended":bool,"scanCode":n}, mouse input {"mouseButton":3|4|5}.
// The older form, a bare array of dictation shortcuts, is still read.

#include "Services/Preferences/LocalPreferenceDefinition.h"
#include "Services/Hotkeys/Shortcuts/RecordingShortcuts.h"

#include <cstddef>
#include <functional>

namespace murmurquill {

inline constexpr std::string_view recordingHotkeysPreferenceKey = "recording.hotkeys";

// Answers whether the keyboard layout of the foreground window types characters with AltGr.
using ForegroundLayoutAltGrProbe = std::function<bool()>;

// Right Ctrl on layouts where right Alt is AltGr, right Alt everywhere else; no hands-free shortcut.
RecordingHotkeyConfiguration defaultRecordingHotkeys(bool layoutUsesAltGr);

// True when every input of one shortcut is also an input of the other.
bool recordingShortcutsOverlap(const RecordingShortcut& a, const RecordingShortcut& b);

// Refuses an empty list (unless allowed), a list longer than maxCount, a shortcut that
// classifyRecordingShortcut rejects, and a shortcut that overlaps a later one of the same list.
bool validateRecordingShortcutList(const std::vector<RecordingShortcut>& shortcuts, std::size_t maxCount,
                                   bool allowEmpty);

// 1 to 4 dictation shortcuts, 0 to 3 hands-free ones, each list valid, and no hands-free shortcut
// overlapping a dictation shortcut.
bool validateRecordingHotkeyConfiguration(const RecordingHotkeyConfiguration& configuration);

// Equal values have the same shortcuts with the same inputs in the same order.
class RecordingHotkeyPreferenceDefinition : public TypedPreferenceDefinition<RecordingHotkeyConfiguration> {
 public:
  // The probe is asked on every defaultValue(), so the default follows the foreground layout.
  // Throws std::invalid_argument "Keyboard layout probe is required" for an empty probe.
  explicit RecordingHotkeyPreferenceDefinition(ForegroundLayoutAltGrProbe layoutUsesAltGr);

 protected:
  RecordingHotkeyConfiguration typedDefault() const override;
  std::optional<RecordingHotkeyConfiguration> read(std::string_view stored) const override;
  // A valid configuration is kept exactly as given (not re-sorted).
  std::optional<RecordingHotkeyConfiguration> validated(const RecordingHotkeyConfiguration& value) const override;
  std::string write(const RecordingHotkeyConfiguration& value) const override;

 private:
  ForegroundLayoutAltGrProbe layoutUsesAltGr_;
};

}  // namespace murmurquill
