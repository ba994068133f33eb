/*
 * Reads single preferences as typed values, with a default for whatever is absent or of another
 * type, and writes the theme. Reads share one helper and keep nothing between calls. The write
 * takes the current revision from the source and hands it to the commands, so both arguments must
 * belong to the same service.
 */
#include "Services/Preferences/PreferenceAccess.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Preferences/SwitchPreferences.h"

namespace murmurquill {
namespace {

// T is deduced from the fallback and must be exactly the type the definition stores. The pointer
// form of any_cast gives null on a mismatch instead of throwing, so asking for a bool under
// "ui.appearance" answers the fallback.
template <typename T>
T readOr(const ILocalPreferencesSource& source, std::string_view key, T fallback) {
  const auto value = source.value(std::string(key));
  if (!value) return fallback;
  const T* typed = std::any_cast<T>(&*value);
  return typed != nullptr ? *typed : fallback;
}

}  // namespace

bool readShowWidgetAlways(const ILocalPreferencesSource& source) {
  return readOr(source, widgetShowAlwaysPreferenceKey, true);
}

bool readMuteWhileDictating(const ILocalPreferencesSource& source) {
  return readOr(source, muteWhileDictatingPreferenceKey, true);
}

AppearancePreference readAppearancePreference(const ILocalPreferencesSource& source) {
  return readOr(source, appearancePreferenceKey, AppearancePreference::System);
}

bool readBooleanPreference(const ILocalPreferencesSource& source, const std::string& key) {
  return readOr(source, key, false);
}

void writeAppearancePreference(const ILocalPreferencesSource& source, ILocalPreferencesCommands& commands,
                               AppearancePreference value, std::unique_ptr<ILocalPreferenceWriteCallback> callback) {
  // State and revision come from one status call. If the revision moves on before the service
  // handles the write, the result is rejected.
  const LocalPreferencesStatus status = source.status();
  if (status.state != LocalPreferencesState::ready) {
    if (callback) {
      try {
        callback->onWriteCompleted(LocalPreferenceWriteResult::rejected);
      } catch (...) {
        // The service ignores what a write callback throws; so does this shortcut.
        writeRecordingDiagnostic("stage=preference_write_callback_failed dropped=rest_of_callback");
      }
    }
    return;
  }
  commands.apply(status.revision, PendingMutation{std::string(appearancePreferenceKey), std::any(value)},
                 std::move(callback));
}

}  // namespace murmurquill
