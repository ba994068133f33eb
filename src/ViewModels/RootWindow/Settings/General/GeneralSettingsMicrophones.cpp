// The microphones of the General settings view model. With the selection service the dialog
// shows and forwards its options; without it the view model offers the built-in microphone,
// the system's default and each endpoint, and writes "audio.microphone" itself.

#include <algorithm>
#include <stdexcept>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsCallbacks.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"

namespace murmurquill {
namespace {

// Goes to AudioSaveCallback together with the write id, to mark the completion as that of a
// microphone write.
constexpr int microphoneWriteKind = 1;
// The largest move in either direction, inclusive: moveMicrophone accepts 128 and -128 and rejects
// 129.
constexpr std::int32_t maxMicrophoneStep = 128;

}  // namespace

// Looks in three places in order: the write still under way, the stored value, then following the
// system's default. A choice therefore shows at once, and when a failed write is dropped the
// stored value shows again.
MicrophonePreference GeneralSettingsViewModel::effectiveMicrophonePreference() const {
  if (pendingMicrophoneWrite_) return pendingMicrophoneWrite_->preference;
  if (const auto stored = preferences_.value("audio.microphone")) {
    // The pointer form of std::any_cast gives null for a value of another type instead of
    // throwing, so such a value leads to the default below.
    if (const auto* preference = std::any_cast<MicrophonePreference>(&*stored)) return *preference;
  }
  return MicrophonePreference{std::string(windowsMicrophoneProvider), std::string(defaultInputMicrophoneSource)};
}

// Names the device only if it is both the default and present, as in "Follow system (USB)".
// Otherwise the label is the plain text without a device.
std::u16string GeneralSettingsViewModel::followSystemLabel() const {
  const auto device =
      std::find_if(devices_.begin(), devices_.end(), [](const auto& d) { return d.isDefault && d.isPresent; });
  if (device == devices_.end()) return localizer_.localize("Settings_FollowSystem");
  return replacePlaceholder(localizer_.localize("Settings_FollowSystemDevice"), device->name);
}

std::u16string GeneralSettingsViewModel::microphoneOptionLabel(const MicrophoneOption& option) const {
  if (option.isBuiltIn) return localizer_.localize("Settings_BuiltInMicrophoneRecommended");
  if (option.isDefaultInput) return followSystemLabel();
  return option.displayName;
}

// For the default-input source the device is looked up by its default flag, since that source is
// no device id. The caption is empty when the device is unknown, not present or not Bluetooth.
std::u16string GeneralSettingsViewModel::microphoneCaption(const std::string& sourceId) const {
  const bool followsSystem = sourceId == defaultInputMicrophoneSource;
  const auto device = std::find_if(devices_.begin(), devices_.end(),
                                   [&](const auto& d) { return followsSystem ? d.isDefault : d.id == sourceId; });
  if (device != devices_.end() && device->isPresent && device->isBluetooth) {
    return localizer_.localize("Settings_BluetoothMicrophoneCaption");
  }
  return {};
}

// Rebuilds the summary, the dialog's texts, its rows and the targets behind the rows from the
// current fields. It does not publish; the methods below call rebuildAndPublish() after changing a
// field.
void GeneralSettingsViewModel::renderMicrophones() {
  const MicrophonePreference preference = effectiveMicrophonePreference();
  const std::u16string followLabel = followSystemLabel();
  auto& audio = state_.audio;
  const auto& options = selectionState_.options;
  // An empty option list from the service makes the summary fall back to the preference. The rows
  // further down don't do so: with a service they follow its list even when it is empty.
  if (microphoneSelection_ && !options.empty()) {
    const auto inUse = std::find_if(options.begin(), options.end(), [](const auto& o) { return o.isSelected; });
    audio.microphoneSummary =
        inUse == options.end() ? localizer_.localize("Settings_FollowSystem") : microphoneOptionLabel(*inUse);
  } else if (preference.sourceId == defaultInputMicrophoneSource) {
    audio.microphoneSummary = followLabel;
  } else if (preference.sourceId == builtInMicrophoneSource) {
    audio.microphoneSummary = localizer_.localize("Settings_BuiltInMicrophone");
  } else {
    // A device that is listed but unplugged still gives its name. An id that is not in the list,
    // such as "{gone}", gives the plain follow-system text.
    const auto device =
        std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.id == preference.sourceId; });
    audio.microphoneSummary = device == devices_.end() ? localizer_.localize("Settings_FollowSystem") : device->name;
  }

  auto& dialog = audio.microphoneDialog;
  dialog.open = microphoneDialogOpen_;
  dialog.ranking = microphoneRanking_;
  dialog.title = localizer_.localize("Settings_MicrophoneTitle");
  dialog.description =
      localizer_.localize(microphoneRanking_ && microphoneSelection_ ? "Settings_MicrophonePriorityDescription"
                                                                     : "Settings_SelectInputDevice");
  dialog.inUseLabel = localizer_.localize("Settings_InUse");
  dialog.doneLabel = localizer_.localize("Settings_Done");
  dialog.editRankingLabel = localizer_.localize("Settings_EditMicrophoneRanking");
  dialog.closeLabel = localizer_.localize("Common_Close");
  dialog.moveUpLabel = localizer_.localize("Settings_MoveMicrophoneUp");
  dialog.moveDownLabel = localizer_.localize("Settings_MoveMicrophoneDown");
  dialog.reorderLabel = localizer_.localize("Settings_ReorderMicrophone");
  dialog.removeLabel = localizer_.localize("Settings_RemoveMicrophone");
  dialog.rows.clear();
  // Cleared together with the rows, so that a row id from an earlier list cannot select a target
  // that is no longer offered.
  microphoneOptionTargets_.clear();

  if (microphoneSelection_) {
    // A copy, because hiding and reordering below are for display and must leave the service's
    // order in selectionState_ as it is.
    std::vector<MicrophoneOption> shown = options;
    if (!microphoneRanking_) {
      // Remembered microphones that are not connected only matter while ordering the list.
      std::erase_if(shown, [](const auto& o) { return !o.isAvailable && o.isRemovable; });
      const auto inUse = std::find_if(shown.begin(), shown.end(), [](const auto& o) { return o.isSelected; });
      // Brings the microphone in use to the front and keeps the others in order: A, B, C with C in
      // use becomes C, A, B. Ranking mode skips this, as the user must see the real order there.
      if (inUse != shown.end()) std::rotate(shown.begin(), inUse, inUse + 1);
    }
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const auto& option = shown[i];
      microphoneOptionTargets_.emplace_back(option.id, MicrophonePreference{option.providerId, option.sourceId});
      // The first row cannot move up and the last cannot move down; a single row can do neither.
      // The built-in microphone and unavailable ones get no caption.
      dialog.rows.push_back(
          {option.id, microphoneOptionLabel(option), option.isSelected, option.isAvailable, i > 0, i + 1 < shown.size(),
           option.isRemovable,
           option.isAvailable && !option.isBuiltIn ? microphoneCaption(option.sourceId) : std::u16string()});
    }
    return;
  }

  const std::string provider(windowsMicrophoneProvider);
  // The provider must match too, so a preference from another provider marks none of the fallback
  // rows as selected.
  auto isPreference = [&](std::string_view source) {
    return preference.providerId == provider && preference.sourceId == source;
  };
  const bool arrayPresent =
      std::any_of(devices_.begin(), devices_.end(), [](const auto& d) { return d.isMicrophoneArray && d.isPresent; });
  microphoneOptionTargets_.emplace_back("microphone-built-in",
                                        MicrophonePreference{provider, std::string(builtInMicrophoneSource)});
  dialog.rows.push_back({"microphone-built-in",
                         localizer_.localize("Settings_BuiltInMicrophoneRecommended"),
                         isPreference(builtInMicrophoneSource),
                         arrayPresent,
                         false,
                         false,
                         false,
                         {}});
  microphoneOptionTargets_.emplace_back("microphone-follow-system",
                                        MicrophonePreference{provider, std::string(defaultInputMicrophoneSource)});
  dialog.rows.push_back({"microphone-follow-system", followLabel, isPreference(defaultInputMicrophoneSource), true,
                         false, false, false, microphoneCaption(std::string(defaultInputMicrophoneSource))});
  // The first microphone array is left out of the endpoint rows, present or not, because the
  // built-in row stands for it. Further arrays get rows of their own, and without an array no
  // endpoint is skipped.
  const auto builtIn =
      std::find_if(devices_.begin(), devices_.end(), [](const auto& d) { return d.isMicrophoneArray; });
  for (auto device = devices_.begin(); device != devices_.end(); ++device) {
    if (device == builtIn) continue;
    // The prefix keeps endpoint rows apart from the two fixed ids: device {usb} becomes
    // "microphone-endpoint:{usb}", while its target keeps the bare device id that is stored.
    const std::string rowId = "microphone-endpoint:" + device->id;
    microphoneOptionTargets_.emplace_back(rowId, MicrophonePreference{provider, device->id});
    dialog.rows.push_back({rowId, device->name, isPreference(device->id), device->isPresent, false, false, false,
                           microphoneCaption(device->id)});
  }
}

// The account check comes before the fields change. Ranking is reset, so the dialog opens on the
// list of choices.
void GeneralSettingsViewModel::openMicrophoneDialog(std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  microphoneDialogOpen_ = true;
  microphoneRanking_ = false;
  rebuildAndPublish();
}

void GeneralSettingsViewModel::closeMicrophoneDialog() {
  microphoneDialogOpen_ = false;
  microphoneRanking_ = false;
  rebuildAndPublish();
}

// Needs the open dialog and the service, because the fallback rows have no order that could be
// edited.
void GeneralSettingsViewModel::openMicrophoneRanking() {
  if (!microphoneDialogOpen_ || !microphoneSelection_) throw std::runtime_error("Microphone ranking is unavailable");
  microphoneRanking_ = true;
  rebuildAndPublish();
}

void GeneralSettingsViewModel::closeMicrophoneRanking() {
  if (!microphoneDialogOpen_ || !microphoneRanking_) throw std::runtime_error("Microphone ranking is not open");
  microphoneRanking_ = false;
  rebuildAndPublish();
}

// Checks the mode and the step, then hands the row id to the service, which knows the options.
// Nothing is rebuilt here; the new order shows once the service reports it.
void GeneralSettingsViewModel::moveMicrophone(const std::string& rowId, std::int32_t step,
                                              std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  const bool valid = microphoneDialogOpen_ && microphoneRanking_ && microphoneSelection_ && step != 0 &&
                     step >= -maxMicrophoneStep && step <= maxMicrophoneStep;
  if (!valid) throw std::invalid_argument("Invalid microphone move");
  microphoneSelection_->moveOption(rowId, step);
}

void GeneralSettingsViewModel::removeMicrophone(const std::string& rowId, std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  if (!microphoneDialogOpen_ || !microphoneRanking_ || !microphoneSelection_) {
    throw std::invalid_argument("Microphone priority is unavailable");
  }
  microphoneSelection_->removeOption(rowId);
}

// With the service the choice is forwarded and the dialog stays open. Without it the row's target
// is written here, the dialog closes and the summary shows the choice before the write is done.
void GeneralSettingsViewModel::selectMicrophoneSource(const std::string& rowId, std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  if (microphoneSelection_) {
    microphoneSelection_->selectOption(rowId);
    return;
  }
  const auto target = std::find_if(microphoneOptionTargets_.begin(), microphoneOptionTargets_.end(),
                                   [&](const auto& entry) { return entry.first == rowId; });
  if (target == microphoneOptionTargets_.end()) throw std::invalid_argument("Unknown microphone option");
  // Copied out of the list, because rebuildAndPublish() clears microphoneOptionTargets_ and would
  // leave the iterator dangling.
  const MicrophonePreference preference = target->second;
  microphoneDialogOpen_ = false;
  auto applier = microphoneApplier_;
  // A new id for each write lets a completion tell whether it is still the pending one: if write 2
  // starts before write 1 ends, the end of write 1 must not clear the choice of write 2.
  const std::uint64_t writeId = ++audioWriteCounter_;
  pendingMicrophoneWrite_ = PendingMicrophoneWrite{writeId, preference};
  std::function<void()> onWritten;
  // Holds copies of the applier and the preference instead of this, so a written choice still
  // reaches the runtime after the page has gone. The callback likewise gets a weak pointer and
  // does not keep the view model alive.
  if (applier) onWritten = [applier, preference] { applier(preference); };
  preferenceCommands_.apply(
      preferenceRevision, PendingMutation{"audio.microphone", preference},
      std::make_unique<AudioSaveCallback>(weak_from_this(), microphoneWriteKind, writeId, std::move(onWritten)));
  rebuildAndPublish();
}

}  // namespace murmurquill
