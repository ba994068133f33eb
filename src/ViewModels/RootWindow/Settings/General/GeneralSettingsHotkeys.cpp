// The shortcut half of the General settings view model: the displayed lists, the rows, the
// commands that edit them, the capture of a new shortcut and the "recording.hotkeys" write.

#include <algorithm>
#include <utility>
#include <stdexcept>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"
#include "ViewModels/DisplayNames/LanguageAndHotkeyNames.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsCallbacks.h"
#include "ViewModels/RootWindow/Settings/General/GeneralSettingsViewModel.h"

namespace murmurquill {
namespace {

// Keeps the two lists of recording shortcuts, edits them on command and turns them into rows for
// the page. A command checks the preference revision, works on the lists as displayed, and then
// starts a capture or applies a change. An accepted change goes through writeHotkeys, which shows
// the new lists at once and sends them to the preferences; the answer comes back to
// onHotkeysWritten, which hands saved lists to the hotkey service. The capture, the draft row, the
// refusal and the pending write are separate pieces of state that every render combines, so a
// change to one shows after rebuildAndPublish.
constexpr std::size_t maxDictationShortcuts = 4;
constexpr std::size_t maxHandsFreeShortcuts = 3;

// The limit counts the shortcuts in a list. A draft row is not part of the list yet, so it does
// not count.
std::size_t shortcutLimit(SettingsHotkeyFeature feature) {
  return feature == SettingsHotkeyFeature::dictation ? maxDictationShortcuts : maxHandsFreeShortcuts;
}

// Draft ids come from createDraftRow and stored rows get theirs from shortcutRowId, which starts
// with "shortcut", so the prefix is enough to tell the two apart.
bool isDraftRowId(const std::string& rowId) { return rowId.starts_with("draft:"); }

// Gives the single input behind a preset, for example scan code, extended 1 and mouse button 0 for
// right Alt. Custom has no fixed input and yields nullopt just like an unknown value, so a caller
// has to handle custom before it treats nullopt as an invalid preset.
std::optional<RecordingShortcut> presetShortcut(HotkeyPreset preset) {
  RecordingShortcutInput input;
  switch (preset) {
    case HotkeyPreset::leftCtrl:
      input = {scanCodeControl, 0, 0};
      break;
    case HotkeyPreset::leftAlt:
      input = {scanCodeAlt, 0, 0};
      break;
    case HotkeyPreset::leftShift:
      input = {scanCodeLeftShift, 0, 0};
      break;
    case HotkeyPreset::rightCtrl:
      input = {scanCodeControl, 1, 0};
      break;
    case HotkeyPreset::rightAlt:
      input = {scanCodeAlt, 1, 0};
      break;
    default:
      return std::nullopt;
  }
  const RecordingShortcutInput inputs[] = {input};
  return normalizeRecordingShortcut(inputs);
}

// Order does not matter here, and an inner shortcut without inputs counts as contained in any
// other.
bool containsAllInputs(const RecordingShortcut& outer, const RecordingShortcut& inner) {
  return std::all_of(inner.inputs.begin(), inner.inputs.end(), [&](const RecordingShortcutInput& input) {
    return std::find(outer.inputs.begin(), outer.inputs.end(), input) != outer.inputs.end();
  });
}

// Two shortcuts clash when one holds all inputs of the other, since pressing the larger one also
// presses the smaller. Left Ctrl clashes with Left Ctrl + Left Shift + K, but Right Ctrl does not,
// because its extended value is 1 instead of 0. Sharing just some inputs is no clash: Ctrl + K and
// Ctrl + S may stand side by side.
bool overlaps(const RecordingShortcut& a, const RecordingShortcut& b) {
  return a.inputs == b.inputs || containsAllInputs(a, b) || containsAllInputs(b, a);
}

bool isExactly(const std::vector<RecordingShortcutInput>& inputs, RecordingShortcutInput only) {
  return inputs.size() == 1 && inputs.front() == only;
}

std::u16string joinLabels(const std::vector<std::u16string>& names) {
  std::u16string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += u" + ";
    text += names[i];
  }
  return text;
}

}  // namespace

// The id is built from the inputs in their order, so right Alt gives "shortcut:56,1,0". It follows
// the shortcut and not the row: editing a row changes its id, and a command that still carries the
// old id no longer finds the row.
std::string shortcutRowId(const RecordingShortcut& shortcut) {
  std::string id = "shortcut";
  for (const auto& input : shortcut.inputs) {
    id += ':' + std::to_string(input.scanCode) + ',' + std::to_string(input.extended) + ',' +
          std::to_string(input.mouseButton);
  }
  return id;
}

// Picks a catalogue key for the kind and puts the notice's detail in the placeholder. The switch
// has no default, so a value outside the enumeration leaves the key null and gives an empty text,
// as none does.
std::u16string recordingShortcutNoticeText(const RecordingShortcutNotice& notice, const IStringLocalizer& localizer) {
  const char* key = nullptr;
  switch (notice.kind) {
    case RecordingShortcutNoticeKind::none:
      return {};
    case RecordingShortcutNoticeKind::noDisplay:
      key = "Settings_ShortcutNoticeNoDisplay";
      break;
    case RecordingShortcutNoticeKind::desktopChoosesKeys:
      key = "Settings_ShortcutNoticeDesktopChoosesKeys";
      break;
    case RecordingShortcutNoticeKind::addCompositorBinding:
      key = "Settings_ShortcutNoticeAddCompositorBinding";
      break;
    case RecordingShortcutNoticeKind::onlyUnderXWayland:
      key = "Settings_ShortcutNoticeOnlyUnderXWayland";
      break;
    case RecordingShortcutNoticeKind::unavailable:
      key = "Settings_ShortcutNoticeUnavailable";
      break;
    case RecordingShortcutNoticeKind::desktopBound:
      key = "Settings_ShortcutNoticeDesktopBound";
      break;
    case RecordingShortcutNoticeKind::desktopBoundWithoutKeys:
      key = "Settings_ShortcutNoticeDesktopBoundWithoutKeys";
      break;
    case RecordingShortcutNoticeKind::desktopRefused:
      key = "Settings_ShortcutNoticeDesktopRefused";
      break;
    case RecordingShortcutNoticeKind::desktopAsking:
      key = "Settings_ShortcutNoticeDesktopAsking";
      break;
    case RecordingShortcutNoticeKind::compositorBound:
      key = "Settings_ShortcutNoticeCompositorBound";
      break;
  }
  if (!key) return {};
  return replacePlaceholder(localizer.localize(key), notice.detail);
}

// These names serve both as menu labels and as the stored label of a shortcut chosen by preset.
// The second argument of hotkeyKeyName marks the right-hand key. An unknown preset gives an empty
// text.
std::u16string GeneralSettingsViewModel::presetLabel(HotkeyPreset preset) const {
  switch (preset) {
    case HotkeyPreset::leftCtrl:
      return hotkeyKeyName(u"Ctrl", false, localizer_);
    case HotkeyPreset::leftAlt:
      return hotkeyKeyName(u"Alt", false, localizer_);
    case HotkeyPreset::leftShift:
      return hotkeyKeyName(u"Shift", false, localizer_);
    case HotkeyPreset::rightCtrl:
      return hotkeyKeyName(u"Ctrl", true, localizer_);
    case HotkeyPreset::rightAlt:
      return hotkeyKeyName(u"Alt", true, localizer_);
    case HotkeyPreset::custom:
      return localizer_.localize("Settings_Custom");
  }
  return {};
}

// Returns the service's lists with their labels when they equal the stored ones or when nothing
// usable is stored. Otherwise the stored lists win and their labels are put together from the
// service's key names. A pending write is not considered here; displayedHotkeys does that.
GeneralSettingsViewModel::DisplayedHotkeys GeneralSettingsViewModel::currentHotkeys() const {
  const EffectiveRecordingHotkeys effective = hotkeys_.effectiveConfiguration();
  DisplayedHotkeys lists{effective.dictation, effective.dictationLabels, effective.handsFreeSingleTap,
                         effective.handsFreeSingleTapLabels};
  const auto stored = preferences_.value("recording.hotkeys");
  // The pointer form of any_cast gives null for a value of another type instead of throwing, so
  // such a value is treated like no stored value.
  const auto* configuration = stored ? std::any_cast<RecordingHotkeyConfiguration>(&*stored) : nullptr;
  if (!configuration ||
      (configuration->dictation == lists.dictation && configuration->handsFreeSingleTap == lists.handsFree)) {
    return lists;
  }
  // The service has not taken the stored lists yet (another account's, or a write of another
  // page): show what the account holds.
  auto labelsOf = [&](const std::vector<RecordingShortcut>& shortcuts) {
    std::vector<std::u16string> labels;
    // Label i must belong to shortcut i, so one label is added for each shortcut, even if it turns
    // out empty.
    for (const auto& shortcut : shortcuts) labels.push_back(joinLabels(hotkeys_.shortcutLabels(shortcut)));
    return labels;
  };
  return {configuration->dictation, labelsOf(configuration->dictation), configuration->handsFreeSingleTap,
          labelsOf(configuration->handsFreeSingleTap)};
}

// A pending write hides both the stored and the service's lists. Commands start from this result
// too, so quick edits build on each other: with one shortcut stored, three adds in a row give four
// rows before the first write has finished.
GeneralSettingsViewModel::DisplayedHotkeys GeneralSettingsViewModel::displayedHotkeys() const {
  if (pendingHotkeyWrite_) {
    return {pendingHotkeyWrite_->configuration.dictation, pendingHotkeyWrite_->dictationLabels,
            pendingHotkeyWrite_->configuration.handsFreeSingleTap, pendingHotkeyWrite_->handsFreeLabels};
  }
  return currentHotkeys();
}

// Finds the place of a row in its list. The draft row yields list.size(), one past the end, which
// applyShortcutToRow reads as "append"; a caller that indexes the list must rule that value out
// first. An id that matches nothing throws, and some callers use the method for that check alone.
std::size_t GeneralSettingsViewModel::hotkeyRowIndex(const DisplayedHotkeys& lists,
                                                     const HotkeyRowTarget& target) const {
  const auto& list = target.feature == SettingsHotkeyFeature::dictation ? lists.dictation : lists.handsFree;
  if (draftRow_ && *draftRow_ == target) return list.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (shortcutRowId(list[i]) == target.rowId) return i;
  }
  throw std::runtime_error("Unknown hotkey row");
}

// Replaces any earlier draft, so there is one at a time for both lists together. The counter gives
// each draft a new id, which keeps a late command for an old draft from hitting the new one. The
// row shows once a capture or a refusal refers to it.
HotkeyRowTarget GeneralSettingsViewModel::createDraftRow(SettingsHotkeyFeature feature) {
  ++draftCounter_;
  draftRow_ = HotkeyRowTarget{feature, "draft:" + std::to_string(draftCounter_)};
  return *draftRow_;
}

// Clears the capture without publishing, which is left to the caller. With cancelService the draft
// goes as well and a running capture is stopped in the service. Without it the draft stays,
// because the caller may still refuse or apply the captured shortcut on that row.
void GeneralSettingsViewModel::endHotkeyCapture(bool cancelService) {
  const std::optional<std::uint64_t> running = captureId_;
  // The id is cleared before the service is told to cancel, so an answer that still arrives for
  // this capture no longer matches and is ignored.
  captureId_.reset();
  captureRow_.reset();
  captureProgressInputs_.reset();
  captureProgressText_.clear();
  if (cancelService) {
    draftRow_.reset();
    if (running) hotkeys_.cancelShortcutCapture(*running);
  }
}

// Leaves draftRow_ alone. A refused draft disappears from the rows all the same, because
// shortcutRows shows a draft only while a capture or a refusal points at it.
void GeneralSettingsViewModel::clearHotkeyRejection() {
  rejectedRow_.reset();
  rejectedMessage_.reset();
  rejectedInputs_.reset();
  rejectedText_.clear();
  hotkeyError_.reset();
}

// Starts a capture on a stored row or on a draft, after ending one that still runs. The caller
// must have checked that the target exists. A failed start is not thrown but shown as the error
// message of the section.
void GeneralSettingsViewModel::startHotkeyCapture(const HotkeyRowTarget& target) {
  if (captureRow_) {
    const std::optional<std::uint64_t> old = captureId_;
    captureId_.reset();
    captureRow_.reset();
    captureProgressInputs_.reset();
    captureProgressText_.clear();
    // This also wipes a draft the caller created a moment ago for the new capture; the assignment
    // from target further down brings it back.
    draftRow_.reset();
    if (old) hotkeys_.cancelShortcutCapture(*old);
  }
  clearHotkeyRejection();
  captureProgressInputs_.reset();
  captureProgressText_.clear();
  captureRow_ = target;
  // Remembered so that onCaptureResult can tell whether the preferences still have the revision
  // the capture was started on.
  captureRevision_ = preferences_.status().revision;
  if (isDraftRowId(target.rowId)) draftRow_ = target;
  captureId_ = hotkeys_.beginCapture(std::shared_ptr<IRecordingHotkeyCaptureObserver>(shared_from_this()));
  // An id of 0 means that no capture began. The row is released, or it would stay in the capturing
  // state with no result to end it.
  if (*captureId_ == 0) {
    captureId_.reset();
    captureRow_.reset();
    hotkeyError_ = localizer_.localize("Settings_HotkeySaveError");
  }
  rebuildAndPublish();
}

// Tries to put a shortcut in a row and ends in one of two ways: a refusal shown on that row with
// nothing written, or a write of both lists. An invalid shortcut or an unknown row throws before
// any state changes.
void GeneralSettingsViewModel::applyShortcutToRow(const HotkeyRowTarget& target, const RecordingShortcut& shortcut,
                                                  std::u16string label) {
  if (classifyRecordingShortcut(shortcut)) throw std::runtime_error("Invalid recording hotkey");
  DisplayedHotkeys lists = displayedHotkeys();
  const std::size_t index = hotkeyRowIndex(lists, target);
  std::optional<std::u16string> message;
  const std::pair<SettingsHotkeyFeature, const std::vector<RecordingShortcut>*> searched[] = {
      {SettingsHotkeyFeature::dictation, &lists.dictation}, {SettingsHotkeyFeature::handsFree, &lists.handsFree}};
  // Both lists are searched, dictation first, and the first clash decides which list the message
  // names.
  for (const auto& [feature, list] : searched) {
    for (std::size_t i = 0; i < list->size() && !message; ++i) {
      // A row may be given its own shortcut again without being called a duplicate. For a draft
      // the index lies past the end, so no entry is skipped.
      if (feature == target.feature && i == index) continue;
      if (!overlaps((*list)[i], shortcut)) continue;
      message = replacePlaceholder(
          localizer_.localize("Settings_HotkeyDuplicate"),
          localizer_.localize(feature == SettingsHotkeyFeature::dictation ? "Settings_DictationTitle"
                                                                          : "Settings_HandsFreeTitle"));
    }
    if (message) break;
  }
  // The system is asked only when the lists themselves do not clash, so a duplicate is reported as
  // such even if the system uses the keys as well.
  if (!message && hotkeys_.probeHotkeyConflict(shortcut))
    message = localizer_.localize("Settings_HotkeySystemConflict");
  if (message) {
    // The old refusal must go before the new one is filled in, since this call clears the same
    // fields. The draft is kept, so a refused new shortcut stays visible as an extra row.
    clearHotkeyRejection();
    rejectedRow_ = target;
    rejectedMessage_ = std::move(message);
    rejectedInputs_ = shortcut.inputs;
    rejectedText_ = std::move(label);
    rebuildAndPublish();
    return;
  }
  auto& list = target.feature == SettingsHotkeyFeature::dictation ? lists.dictation : lists.handsFree;
  auto& labels = target.feature == SettingsHotkeyFeature::dictation ? lists.dictationLabels : lists.handsFreeLabels;
  // There may be fewer labels than shortcuts. With two shortcuts and one label, an append without
  // this padding would put the new label at index 1 and so name the wrong shortcut.
  labels.resize(list.size());
  if (index == list.size()) {
    list.push_back(shortcut);
    labels.push_back(std::move(label));
  } else {
    list[index] = shortcut;
    labels[index] = std::move(label);
  }
  writeHotkeys({lists.dictation, lists.handsFree}, std::move(lists.dictationLabels), std::move(lists.handsFreeLabels),
               false);
}

// Shows the new lists before they are saved and then sends them. Both lists travel in one value,
// so the list that did not change must be passed too. The reset flag only affects what
// onHotkeysWritten reports.
void GeneralSettingsViewModel::writeHotkeys(RecordingHotkeyConfiguration configuration,
                                            std::vector<std::u16string> dictationLabels,
                                            std::vector<std::u16string> handsFreeLabels, bool reset) {
  clearHotkeyRejection();
  const std::uint64_t writeId = ++writeCounter_;
  // An accepted draft is now a normal entry of the list. While a capture runs, the draft may be
  // the row being captured, so it has to survive a write that another row caused.
  if (!captureRow_) draftRow_.reset();
  // Takes the place of an earlier pending write. That one is still answered, but its id no longer
  // matches, so its answer cannot clear the newer lists from the page.
  pendingHotkeyWrite_ =
      PendingHotkeyWrite{writeId, configuration, std::move(dictationLabels), std::move(handsFreeLabels), reset};
  ++writesInFlight_;
  rebuildAndPublish();
  const LocalPreferencesStatus status = preferences_.status();
  // The callback holds a weak pointer, so an open write does not by itself keep the view model
  // alive. It carries the written lists and the id, because the pending write may have been
  // replaced by the time it runs.
  preferenceCommands_.apply(status.revision, PendingMutation{"recording.hotkeys", configuration},
                            std::make_unique<SaveCallback>(weak_from_this(), configuration, writeId));
}

// Settles one write. If the newest write fails, its lists are dropped and the page falls back to
// currentHotkeys with an error; a failed older write changes nothing on display. Lists that were
// saved go to the service even if a newer write is pending, but only the newest is reported.
void GeneralSettingsViewModel::onHotkeysWritten(LocalPreferenceWriteResult status,
                                                const RecordingHotkeyConfiguration& written, std::uint64_t writeId) {
  if (writesInFlight_ > 0) --writesInFlight_;
  const bool current = pendingHotkeyWrite_ && pendingHotkeyWrite_->writeId == writeId;
  if (status != LocalPreferenceWriteResult::written) {
    if (current) {
      hotkeyError_ = localizer_.localize("Settings_HotkeySaveError");
      pendingHotkeyWrite_.reset();
    }
  } else {
    // Must be read before setConfiguration below. Afterwards the service could already hold the
    // written lists, and the comparison would find no change to report.
    const EffectiveRecordingHotkeys previous = hotkeys_.effectiveConfiguration();
    if (current) {
      // A reset is reported as one event with the first default dictation shortcut, instead of one
      // event for each changed list.
      if (pendingHotkeyWrite_->reset) {
        if (!written.dictation.empty()) {
          reportSettingChange("hotkeys_reset_default", recordingShortcutDescriptor(written.dictation.front()));
        }
      } else {
        if (written.dictation != previous.dictation) {
          reportSettingChange("hotkey", recordingShortcutListDescriptor(written.dictation));
        }
        if (written.handsFreeSingleTap != previous.handsFreeSingleTap) {
          reportSettingChange("hands_free_hotkey", recordingShortcutListDescriptor(written.handsFreeSingleTap));
        }
      }
    }
    hotkeys_.setConfiguration(written);
    if (current) pendingHotkeyWrite_.reset();
  }
  rebuildAndPublish();
}

// Keeps at least one dictation shortcut that works. With right Alt and a combination the system
// has taken, the taken one may go, but right Alt may not, because it is the one usable entry. A
// single entry stays even if it conflicts.
bool GeneralSettingsViewModel::canRemoveDictationRow(const std::vector<RecordingShortcut>& list,
                                                     std::size_t index) const {
  if (list.size() < 2 || index >= list.size()) return false;
  if (hotkeys_.probeHotkeyConflict(list[index])) return true;
  const auto usable = std::count_if(list.begin(), list.end(),
                                    [&](const RecordingShortcut& s) { return !hotkeys_.probeHotkeyConflict(s); });
  return usable > 1;
}

// Builds the rows of one list from the stored or pending shortcuts, the draft, the capture and the
// refusal. The previous rows are needed only for their render keys, and the caller must pass those
// of the same list.
std::vector<RecordingShortcutRowUiState> GeneralSettingsViewModel::shortcutRows(
    SettingsHotkeyFeature feature, const std::vector<RecordingShortcut>& shortcuts,
    const std::vector<std::u16string>& labels, const std::vector<RecordingShortcutRowUiState>& previous) {
  const bool dictation = feature == SettingsHotkeyFeature::dictation;
  // A leftover draft that is neither captured nor refused adds no row.
  const bool extraRow = draftRow_ && draftRow_->feature == feature &&
                        ((captureRow_ && *draftRow_ == *captureRow_) || (rejectedRow_ && *draftRow_ == *rejectedRow_));
  const std::size_t count = shortcuts.size() + (extraRow ? 1 : 0);
  const std::u16string captureLabel = localizer_.localize("Settings_CaptureShortcut");
  std::vector<RecordingShortcutRowUiState> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const bool isExtra = i == shortcuts.size();
    RecordingShortcutRowUiState row;
    row.id = isExtra ? draftRow_->rowId : shortcutRowId(shortcuts[i]);
    const HotkeyRowTarget target{feature, row.id};
    const bool capturing = captureRow_ && *captureRow_ == target;
    const bool rejected = !capturing && rejectedRow_ && *rejectedRow_ == target && rejectedMessage_;
    // A refusal can come without inputs. The row then carries the message but goes on showing its
    // own shortcut.
    const bool showsRefused = rejected && rejectedInputs_;
    RecordingShortcut inputs;
    std::u16string label;
    // While a capture runs, the row shows what is held so far and stays empty until the first
    // progress arrives, so the old shortcut is not mistaken for the new one.
    if (capturing) {
      if (captureProgressInputs_) {
        inputs.inputs = *captureProgressInputs_;
        label = captureProgressText_;
      }
    } else if (showsRefused) {
      inputs.inputs = *rejectedInputs_;
      label = rejectedText_;
    } else if (!isExtra) {
      inputs = shortcuts[i];
      if (i < labels.size()) label = labels[i];
    }
    row.displayText = inputs.inputs.empty() ? std::u16string() : hotkeyDisplayText(inputs, label, localizer_);
    row.accessibleName =
        replacePlaceholder(localizer_.localize(dictation ? "Settings_HotkeyEditorAccessibleName"
                                                         : "Settings_HandsFreeHotkeyEditorAccessibleName"),
                           label.empty() ? captureLabel : hotkeyComboText(inputs, label, localizer_));
    // Keys still being held or just refused are not the row's choice, so no preset is marked as
    // selected for them.
    const bool plainSelection = !capturing && !showsRefused;
    // The fields are id, label, selected and whether a separator stands before the option. Left
    // Ctrl and left Shift are presets too but have no entry here, so a row holding one of them
    // gets the own-shortcut option below.
    const HotkeyPresetOptionUiState presets[] = {
        {1, presetLabel(HotkeyPreset::leftAlt), plainSelection && isExactly(inputs.inputs, {scanCodeAlt, 0, 0}), false},
        {3, presetLabel(HotkeyPreset::rightCtrl), plainSelection && isExactly(inputs.inputs, {scanCodeControl, 1, 0}),
         true},
        {4, presetLabel(HotkeyPreset::rightAlt), plainSelection && isExactly(inputs.inputs, {scanCodeAlt, 1, 0}),
         false},
    };
    row.options.assign(std::begin(presets), std::end(presets));
    const bool presetSelected =
        std::any_of(row.options.begin(), row.options.end(), [](const auto& o) { return o.selected; });
    // A shortcut that is none of the presets needs an entry of its own, or the menu would have
    // nothing selected. The separator moves with it: it stands before the own entry if there is
    // one, otherwise before Custom.
    const bool ownOption = !inputs.inputs.empty() && !presetSelected;
    if (ownOption) row.options.push_back({hotkeyOwnShortcutOption, row.displayText, true, true});
    row.options.push_back({hotkeyCustomOption, localizer_.localize("Settings_Custom"), false, !ownOption});
    row.status = capturing  ? RecordingShortcutRowStatus::capturing
                 : rejected ? RecordingShortcutRowStatus::rejected
                            : RecordingShortcutRowStatus::normal;
    // The draft is not in the list, so it cannot be removed; its clear button cancels the capture
    // or dismisses the refusal instead. Hands-free rows can all go, dictation rows only under the
    // rule above.
    row.removable = isExtra ? false : (!dictation || canRemoveDictationRow(shortcuts, i));
    if (capturing) row.captureId = captureId_;
    row.captureLabel = captureLabel;
    row.clearAccessibleName =
        capturing || rejected
            ? localizer_.localize("Settings_CancelShortcutAccessibleName")
            : replacePlaceholder(localizer_.localize("Settings_RemoveShortcutAccessibleName"), row.displayText);
    // The offset of 1001 keeps the two lists apart within a render. At state revision 7 the second
    // dictation row gets 9 and the first hands-free row 1008. The id grows with the revision, so
    // the same message on the same row gets a new id.
    const std::uint64_t messageId = state_.revision + (dictation ? 1 : 1001) + i;
    if (rejected) {
      row.message = RecordingShortcutRowMessage{messageId, 0, *rejectedMessage_};
    } else if (!capturing && !isExtra && hotkeys_.probeHotkeyConflict(shortcuts[i])) {
      row.message = RecordingShortcutRowMessage{messageId, 0, localizer_.localize("Settings_HotkeySystemConflict")};
    }
    rows.push_back(std::move(row));
  }
  // Keys that let the page keep a row's controls across renders.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row that had the same id before keeps its key. If the id is new and the number of rows has
    // changed, a row was added or removed and the key is fresh. With an equal number, the row is
    // taken as edited in place and inherits the key at its position.
    auto& row = rows[i];
    const auto same = std::find_if(previous.begin(), previous.end(), [&](const auto& p) { return p.id == row.id; });
    if (same != previous.end()) {
      row.renderKey = same->renderKey;
    } else if (previous.size() != rows.size()) {
      row.renderKey = ++rowKeyCounter_;
    } else {
      const auto& before = previous[i];
      // Guards against two rows with one key. If the rows go from A, B to B, C, then C stands
      // where B was, but B has already kept its key in the first place, so C needs a new one.
      const bool stillShown =
          std::any_of(rows.begin(), rows.end(), [&](const auto& other) { return other.id == before.id; });
      row.renderKey = stillShown ? ++rowKeyCounter_ : before.renderKey;
    }
  }
  return rows;
}

// Fills the shortcut part of the state on a rebuild. The lists are fetched once, so the rows, the
// summary text and the add buttons describe the same moment.
void GeneralSettingsViewModel::renderHotkeys(const LocalPreferencesStatus& status) {
  const DisplayedHotkeys lists = displayedHotkeys();
  auto& hotkeys = state_.hotkeys;
  hotkeys.title = localizer_.localize("Common_HotkeysTitle");
  hotkeys.help = localizer_.localize("Settings_HotkeysHelp");
  hotkeys.dictationTitle = localizer_.localize("Settings_DictationTitle");
  hotkeys.dictationDescription = localizer_.localize("Settings_DictationDescription");
  hotkeys.handsFreeTitle = localizer_.localize("Settings_HandsFreeTitle");
  hotkeys.handsFreeDescription = localizer_.localize("Settings_HandsFreeDescription");
  hotkeys.doubleTapLabel = localizer_.localize("Settings_DoubleTap");
  hotkeys.addLabel = localizer_.localize("Common_Add");
  hotkeys.resetLabel = localizer_.localize("Settings_ResetToDefault");
  // The old rows are passed by reference and replaced only after the new ones are complete, which
  // is how the render keys carry over.
  hotkeys.dictationRows =
      shortcutRows(SettingsHotkeyFeature::dictation, lists.dictation, lists.dictationLabels, hotkeys.dictationRows);
  hotkeys.dictationShortcutText =
      lists.dictation.empty()
          ? std::u16string()
          : hotkeyDisplayText(lists.dictation.front(),
                              lists.dictationLabels.empty() ? std::u16string() : lists.dictationLabels.front(),
                              localizer_);
  hotkeys.handsFreeRows =
      shortcutRows(SettingsHotkeyFeature::handsFree, lists.handsFree, lists.handsFreeLabels, hotkeys.handsFreeRows);
  // Counts the displayed lists, pending changes included, so the button goes off as soon as the
  // last free place is taken and not when the write finishes.
  hotkeys.canAddDictation = lists.dictation.size() < maxDictationShortcuts;
  hotkeys.canAddHandsFree = lists.handsFree.size() < maxHandsFreeShortcuts;
  hotkeys.preferencesReady = status.state == LocalPreferencesState::ready;
  // A translated text made up of blanks, tabs or line breaks would show as an empty error box, so
  // it is treated as no error.
  const bool visibleError = hotkeyError_ && std::any_of(hotkeyError_->begin(), hotkeyError_->end(), [](char16_t c) {
                              return c != u' ' && c != u'\t' && c != u'\n' && c != u'\r';
                            });
  hotkeys.errorMessage = visibleError ? hotkeyError_ : std::nullopt;
  // The desktop's answer may come late (its dialog answered): each rebuild takes the line anew.
  hotkeys.desktopNotice =
      shortcutNotice_ ? recordingShortcutNoticeText(shortcutNotice_->notice(), localizer_) : std::u16string();
}

// Progress for a capture that has ended or been replaced is dropped by its id. A report without a
// shortcut clears the inputs, and the row then shows nothing even if a label came with it.
void GeneralSettingsViewModel::onCaptureProgress(const RecordingHotkeyCaptureProgress& progress) {
  expectOnUiThread("GeneralSettingsViewModel::onCaptureProgress");
  if (!captureId_ || *captureId_ != progress.captureId || !captureRow_) return;
  if (progress.shortcut) {
    captureProgressInputs_ = progress.shortcut->inputs;
  } else {
    captureProgressInputs_.reset();
  }
  captureProgressText_ = progress.label;
  rebuildAndPublish();
}

// Ends the capture in one of three ways: the row is refused with a message, the row returns to
// what it was, or the shortcut goes on to applyShortcutToRow, which may still refuse it.
void GeneralSettingsViewModel::onCaptureResult(const RecordingHotkeyCaptureResult& result) {
  expectOnUiThread("GeneralSettingsViewModel::onCaptureResult");
  if (!captureId_ || *captureId_ != result.captureId || !captureRow_) return;
  // A copy, because endHotkeyCapture clears captureRow_ while the target is still needed
  // afterwards.
  const HotkeyRowTarget row = *captureRow_;
  const LocalPreferencesStatus status = preferences_.status();
  // The revision has moved on or the preferences are not ready, for example after another account
  // signed in. The shortcut was meant for the earlier lists, so it is dropped along with its
  // draft.
  if (status.state != LocalPreferencesState::ready || status.revision != captureRevision_) {
    endHotkeyCapture(true);
    rebuildAndPublish();
    return;
  }
  captureId_.reset();
  // If the result brings no shortcut, the inputs of the last progress stand in for it, so a
  // refusal can still show which keys were held. Both are copied next, before endHotkeyCapture
  // clears them.
  if (result.shortcut) {
    captureProgressInputs_ = result.shortcut->inputs;
    captureProgressText_ = result.label;
  }
  const auto held = captureProgressInputs_;
  const std::u16string text = captureProgressText_;
  switch (result.status) {
    case RecordingHotkeyCaptureStatus::tooManyInputs:
    case RecordingHotkeyCaptureStatus::rejectedSeveralMainInputs:
    case RecordingHotkeyCaptureStatus::rejectedSinglePlainKey: {
      // Passing false keeps the draft, and the refusal set below then makes it show as the extra
      // row.
      endHotkeyCapture(false);
      rejectedRow_ = row;
      rejectedMessage_ = localizer_.localize(result.status == RecordingHotkeyCaptureStatus::tooManyInputs
                                                 ? "Settings_HotkeyTooManyKeys"
                                             : result.status == RecordingHotkeyCaptureStatus::rejectedSeveralMainInputs
                                                 ? "Settings_HotkeyTooManyNonModifierKeys"
                                                 : "Settings_HotkeyNonModifierRequiresModifier");
      rejectedInputs_ = held;
      rejectedText_ = text;
      rebuildAndPublish();
      return;
    }
    case RecordingHotkeyCaptureStatus::captured:
      // A capture reported as successful but without inputs has nothing to apply and ends like a
      // cancelled one.
      if (held) break;
      [[fallthrough]];
    default:
      endHotkeyCapture(false);
      rebuildAndPublish();
      return;
  }
  // The capture has to be over before the shortcut is applied. Otherwise a refused row would still
  // render as capturing, and writeHotkeys would keep the draft.
  endHotkeyCapture(false);
  // No page command is waiting here to receive an exception, so an invalid shortcut or a row that
  // has vanished becomes the visible error.
  try {
    applyShortcutToRow(row, RecordingShortcut{*held}, text);
  } catch (const std::runtime_error&) {
    hotkeyError_ = localizer_.localize("Settings_HotkeySaveError");
    rebuildAndPublish();
  }
}

// Adds a row from a preset, or starts a capture for Custom. The checks come before any change, so
// a refused command leaves a running capture alone. The limit is tested first: an unknown preset
// on a full list is reported as a full list.
void GeneralSettingsViewModel::addHotkeyPreset(SettingsHotkeyFeature feature, HotkeyPreset preset,
                                               std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  const DisplayedHotkeys lists = displayedHotkeys();
  const auto& list = feature == SettingsHotkeyFeature::dictation ? lists.dictation : lists.handsFree;
  if (list.size() >= shortcutLimit(feature)) throw std::runtime_error("Cannot add another hotkey");
  const auto shortcut = presetShortcut(preset);
  if (preset != HotkeyPreset::custom && !shortcut) throw std::runtime_error("Invalid hotkey preset");
  // Has to come before createDraftRow, because cancelling a capture also drops the current draft.
  if (captureRow_) endHotkeyCapture(true);
  const HotkeyRowTarget draft = createDraftRow(feature);
  if (preset == HotkeyPreset::custom) {
    startHotkeyCapture(draft);
    return;
  }
  applyShortcutToRow(draft, *shortcut, presetLabel(preset));
}

void GeneralSettingsViewModel::applyHotkeyPreset(SettingsHotkeyFeature feature, const std::string& rowId,
                                                 HotkeyPreset preset, std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  const HotkeyRowTarget target{feature, rowId};
  // Called only for its exception: an unknown row must fail before a capture is started or ended.
  hotkeyRowIndex(displayedHotkeys(), target);
  if (preset == HotkeyPreset::custom) {
    startHotkeyCapture(target);
    return;
  }
  const auto shortcut = presetShortcut(preset);
  if (!shortcut) throw std::runtime_error("Invalid hotkey preset");
  if (captureRow_) endHotkeyCapture(true);
  applyShortcutToRow(target, *shortcut, presetLabel(preset));
}

// Without a row id this captures into a new row and the limit applies. With one it captures anew
// into that row, which is allowed in a full list since the number of shortcuts stays the same.
void GeneralSettingsViewModel::beginHotkeyCapture(SettingsHotkeyFeature feature,
                                                  const std::optional<std::string>& rowId,
                                                  std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  if (rowId) {
    const HotkeyRowTarget target{feature, *rowId};
    hotkeyRowIndex(displayedHotkeys(), target);
    startHotkeyCapture(target);
    return;
  }
  const DisplayedHotkeys lists = displayedHotkeys();
  const auto& list = feature == SettingsHotkeyFeature::dictation ? lists.dictation : lists.handsFree;
  if (list.size() >= shortcutLimit(feature)) throw std::runtime_error("Cannot add another hotkey");
  startHotkeyCapture(createDraftRow(feature));
}

// List, row and capture id must all match the running capture. A late click on the cancel button
// of an earlier capture therefore throws and leaves the newer one running.
void GeneralSettingsViewModel::cancelHotkeyCapture(SettingsHotkeyFeature feature, const std::string& rowId,
                                                   std::uint64_t captureId) {
  if (!captureRow_ || *captureRow_ != HotkeyRowTarget{feature, rowId} || !captureId_ || *captureId_ != captureId) {
    throw std::runtime_error("Stale hotkey capture");
  }
  endHotkeyCapture(true);
  rebuildAndPublish();
}

// On a refused row this only dismisses the refusal, and a stored shortcut underneath stays. That
// case comes first, so it works even on the last usable dictation shortcut, where a real removal
// throws.
void GeneralSettingsViewModel::removeHotkey(SettingsHotkeyFeature feature, const std::string& rowId,
                                            std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  DisplayedHotkeys lists = displayedHotkeys();
  const HotkeyRowTarget target{feature, rowId};
  const std::size_t index = hotkeyRowIndex(lists, target);
  if (rejectedRow_ && *rejectedRow_ == target) {
    clearHotkeyRejection();
    if (!captureRow_) draftRow_.reset();
    rebuildAndPublish();
    return;
  }
  auto& list = feature == SettingsHotkeyFeature::dictation ? lists.dictation : lists.handsFree;
  auto& labels = feature == SettingsHotkeyFeature::dictation ? lists.dictationLabels : lists.handsFreeLabels;
  // A draft that is not refused yields list.size() and must not reach the erase below.
  if (index >= list.size()) throw std::runtime_error("Unknown hotkey row");
  if (feature == SettingsHotkeyFeature::dictation && !canRemoveDictationRow(list, index)) {
    throw std::runtime_error("The last effective hotkey cannot be removed");
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < labels.size()) labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(index));
  writeHotkeys({lists.dictation, lists.handsFree}, std::move(lists.dictationLabels), std::move(lists.handsFreeLabels),
               false);
}

// Compares the defaults with the displayed lists, pending changes included. If they are equal it
// writes nothing and only clears a refusal and publishes, so a second reset while the first is
// being saved sends no second write.
void GeneralSettingsViewModel::resetHotkeys(std::uint64_t preferenceRevision) {
  checkPreferenceAccount(preferenceRevision);
  if (captureRow_) endHotkeyCapture(true);
  const RecordingHotkeyConfiguration defaults =
      defaultRecordingHotkeys(hotkeys_.keyboardLayoutState().altGrLayout != 0);
  const DisplayedHotkeys lists = displayedHotkeys();
  if (lists.dictation == defaults.dictation && lists.handsFree == defaults.handsFreeSingleTap) {
    clearHotkeyRejection();
    rebuildAndPublish();
    return;
  }
  // The defaults depend on the keyboard layout and come without labels, so the label is chosen
  // from the first input: the right Ctrl name for the Control scan code, otherwise the right Alt
  // name.
  const bool rightCtrl = !defaults.dictation.empty() && !defaults.dictation.front().inputs.empty() &&
                         defaults.dictation.front().inputs.front().scanCode == scanCodeControl;
  writeHotkeys(defaults, {presetLabel(rightCtrl ? HotkeyPreset::rightCtrl : HotkeyPreset::rightAlt)}, {}, true);
}

}  // namespace murmurquill
