#pragma once
// Decides which microphone the application records from. It keeps the account's priority list
// ("audio.microphonePriority"), follows the input device catalogue, picks the first usable
// entry, hands that choice to the capture side through the apply function, mirrors it into
// "audio.microphone", and publishes a `MicrophoneSelectionState` with the options in priority
// order, the microphone in use, an offer to use a newly connected microphone and one-shot
// notices (switched, keeping, Bluetooth warning).
//
// Contract:
//  1. No lock and no executor of its own: commands, `state`, `addObserver`, the catalogue's and
//     the preferences' notifications and the write completions must all arrive on one thread
//     (the catalogue's owner executor, which is the preferences' executor too). Observers are
//     called synchronously from there; the apply function is called while the state is built.
//  2. Nothing is written while the preferences are not ready; edits wait in the working list.
//  3. A failed write of the priority list rolls back to the list last stored and always
//     notifies observers.
//  4. Destruction disconnects from the preferences, then the catalogue, then closes the
//     observer list; completions that arrive later do nothing.

#include <functional>
#include <memory>

#include "Services/Audio/InputDeviceCatalog.h"
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionRecords.h"
#include "Services/Preferences/LocalPreferences.h"
#include "Services/Preferences/MicrophonePreferences.h"

namespace murmurquill {

using ApplyMicrophonePreference = std::function<void(const MicrophonePreference&)>;

// Runs the start sequence: reads the catalogue's snapshot and the preferences, may call
// `apply` (empty: never called) and write both preferences, then registers with both. The
// three references must outlive the service.
std::shared_ptr<IMicrophoneSelectionService> makeMicrophoneSelectionService(IAudioInputDeviceCatalog& catalog,
                                                                            ILocalPreferencesSource& preferences,
                                                                            ILocalPreferencesCommands& commands,
                                                                            ApplyMicrophonePreference apply);

}  // namespace murmurquill
