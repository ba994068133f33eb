/*
 * Turns a ranked list of microphone sources and the devices now present into one active choice,
 * and keeps that list stored. Commands and notifications change `working_` or `devices_`;
 * `reconcile` merges the two, `writePriorityList` sends the list to the preferences, and `publish`
 * rebuilds `state_` through `buildState` before telling observers. Writes complete later and carry
 * a sequence number, which ties a completion to a waiting prompt answer or dismissal and lets a
 * failure restore `persisted_`. `start` must run after a shared_ptr owns the object.
 */
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionService.h"

#include <algorithm>
#include <any>
#include <stdexcept>

#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {

// A policy source names a rule instead of an endpoint: the device behind it is looked up in the
// catalogue each time, so it can change while the stored entry stays the same.
bool isPolicyMicrophoneSource(std::string_view sourceId) noexcept {
  return sourceId == builtInMicrophoneSource || sourceId == defaultInputMicrophoneSource;
}

// The source is appended unchanged: "built-in" becomes "microphone-policy:built-in" and "{usb}"
// becomes "microphone-endpoint:{usb}". Commands find their option by comparing this text.
std::string microphoneOptionId(std::string_view sourceId) {
  return std::string(isPolicyMicrophoneSource(sourceId) ? "microphone-policy:" : "microphone-endpoint:") +
         std::string(sourceId);
}

namespace {

const std::string priorityKey(microphonePriorityPreferenceKey);
const std::string microphoneKey(microphonePreferenceKey);

MicrophonePreference defaultMicrophone() {
  return {std::string(windowsMicrophoneProvider), std::string(defaultInputMicrophoneSource)};
}

// Used when the chosen microphone is mirrored into its own preference. The result has no effect
// because `current_` already holds the choice, and a rollback concerns the priority list.
class IgnoreWriteResult final : public ILocalPreferenceWriteCallback {
 public:
  void onWriteCompleted(LocalPreferenceWriteResult) override {}
};

// An answer waits in `pendingAnswer_` until the write numbered `writeSequence` completes, then in
// `completedAnswer_` until the next `publish` turns it into a notice.
struct PromptAnswer {
  std::uint64_t writeSequence = 0;
  bool useNewMicrophone = false;
  std::string sourceId;
  std::string previousActiveEndpointId;
};

class MicrophoneSelectionService final : public IMicrophoneSelectionService,
                                         public IAudioInputDeviceCatalogObserver,
                                         public ILocalPreferencesObserver,
                                         public std::enable_shared_from_this<MicrophoneSelectionService> {
 public:
  MicrophoneSelectionService(IAudioInputDeviceCatalog& catalog, ILocalPreferencesSource& source,
                             ILocalPreferencesCommands& commands, ApplyMicrophonePreference apply)
      : catalog_(catalog), source_(source), commands_(commands), apply_(std::move(apply)) {}

  ~MicrophoneSelectionService() override {
    preferencesConnection_.reset();
    catalogConnection_.reset();
    observers_.close();
  }

  // Kept apart from the constructor because `shared_from_this` throws until a shared_ptr owns the
  // object. Observers are registered last, so no notification meets a half-loaded list.
  // `buildState` is called without `publish`, which leaves the revision at 0.
  void start() {
    const AudioInputDeviceCatalogSnapshot snapshot = catalog_.snapshot();
    catalogRevision_ = snapshot.revision;
    devices_ = snapshot.devices;
    if (auto stored = readValue<MicrophonePriorityPreference>(priorityKey)) working_ = std::move(*stored);
    // Copied before seeding, so a rollback of the first write returns to what was really stored
    // and the seeds are added again.
    persisted_ = working_;
    loadMicrophoneAndSeed();
    reconcile(false);
    // Revision 0 means that the catalogue has not scanned yet. The first snapshot after that is
    // merged without announcing, so microphones that were already plugged in raise no prompt.
    catalogueReady_ = catalogRevision_ != 0;
    buildState();
    catalogConnection_ =
        catalog_.addObserver(std::static_pointer_cast<IAudioInputDeviceCatalogObserver>(shared_from_this()));
    preferencesConnection_ = source_.addObserver(
        {microphoneKey, priorityKey}, std::static_pointer_cast<ILocalPreferencesObserver>(shared_from_this()));
  }

  // ---- Source ----

  MicrophoneSelectionState state() const override { return state_; }

  ObserverConnection addObserver(std::weak_ptr<IMicrophoneSelectionObserver> observer) override {
    return observers_.add(observer);
  }

  // ---- Commands ----

  void moveOption(std::string_view optionId, std::int32_t step) override {
    // Ends the watch set by `announceActive`, even if the move turns out to be out of range or the
    // id is unknown and throws.
    bluetoothWatchEndpointId_.reset();
    const std::size_t index = optionIndex(optionId);
    // Signed 64-bit arithmetic, so index 0 with step -1 gives -1 and fails the range test instead
    // of wrapping around.
    const std::int64_t target = static_cast<std::int64_t>(index) + step;
    if (step == 0 || target < 0 || target >= static_cast<std::int64_t>(state_.options.size())) return;
    pendingAnswer_.reset();
    notice_.reset();
    // An absent built-in microphone has an entry but no option, so the shown entries are permuted
    // among their own slots. With built-in (hidden), default-input, {usb}, {usb2}, moving {usb2}
    // by -2 fills slots 1, 2 and 3 with {usb2}, default-input, {usb}; slot 0 is untouched.
    std::vector<std::size_t> entryIndices;
    for (const MicrophoneOption& option : state_.options) entryIndices.push_back(entryIndex(option));
    std::vector<MicrophonePriorityEntry> copies;
    for (std::size_t i : entryIndices) copies.push_back(working_.entries[i]);
    MicrophonePriorityEntry moved = std::move(copies[index]);
    copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(index));
    copies.insert(copies.begin() + target, std::move(moved));
    for (std::size_t i = 0; i < entryIndices.size(); ++i) working_.entries[entryIndices[i]] = std::move(copies[i]);
    working_.hasUserOrder = true;
    // Left set, the flag would make the next load move the mirrored microphone to the front, over
    // the order just made.
    working_.hasUserSelection = false;
    hasUnsavedChanges_ = true;
    writePriorityList();
    publish(std::nullopt, false);
  }

  // Choosing puts the entry first, where `buildState` finds it before the others. The default
  // input may be chosen with no device behind it, since `buildState` falls back to it anyway;
  // another unavailable option throws, as does an unknown id.
  void selectOption(std::string_view optionId) override {
    bluetoothWatchEndpointId_.reset();
    // Refers into `state_`, which `publish` replaces, so it must not be used after that call.
    const MicrophoneOption& option = state_.options[optionIndex(optionId)];
    const std::size_t entry = entryIndex(option);
    if (!option.isAvailable && !option.isDefaultInput) throw std::invalid_argument("Unavailable microphone option");
    pendingAnswer_.reset();
    notice_.reset();
    moveToFront(entry);
    writePriorityList();
    publish(std::nullopt, false);
  }

  // An option that is not removable is ignored, whereas an unknown id throws. Should a removed
  // device become available again, `reconcile` finds no entry for it and appends it like a new
  // one.
  void removeOption(std::string_view optionId) override {
    bluetoothWatchEndpointId_.reset();
    const MicrophoneOption& option = state_.options[optionIndex(optionId)];
    const std::size_t entry = entryIndex(option);
    if (!option.isRemovable) return;
    pendingAnswer_.reset();
    notice_.reset();
    working_.entries.erase(working_.entries.begin() + static_cast<std::ptrdiff_t>(entry));
    working_.hasUserSelection = false;
    hasUnsavedChanges_ = true;
    writePriorityList();
    publish(std::nullopt, false);
  }

  // The quoted revision must be the current one, so an answer given on an older state is dropped
  // without an error. An accepted answer edits `working_` but publishes nothing;
  // `onPriorityWriteCompleted` does that once the write succeeds.
  void answerNewMicrophonePrompt(std::string_view optionId, std::uint64_t expectedRevision,
                                 bool useNewMicrophone) override {
    if (!pendingPromptEndpointId_ || expectedRevision != state_.revision || !preferencesReady() || writesSuspended_) {
      return;
    }
    const auto option = std::find_if(state_.options.begin(), state_.options.end(),
                                     [&](const MicrophoneOption& o) { return o.id == optionId; });
    if (option == state_.options.end() || option->sourceId != *pendingPromptEndpointId_) return;
    const std::size_t entry = entryIndex(*option);
    const std::string sourceId = option->sourceId;
    working_.entries[entry].prompted = true;
    // Cleared before the write, so the callback records that no prompt is open. If the write
    // fails, the prompt returns from `persistedPromptEndpointId_`.
    pendingPromptEndpointId_.reset();
    if (useNewMicrophone) moveToFront(entry);
    hasUnsavedChanges_ = true;
    // Set before the write goes out, with the number `writePriorityList` is about to take, so the
    // completion finds it even if it arrives from inside `apply`.
    pendingAnswer_ = PromptAnswer{writeSequence_ + 1, useNewMicrophone, sourceId, state_.activeEndpointId};
    writePriorityList();
  }

  void dismissNotice(std::uint64_t noticeId) override {
    // A warning whose dismissal is still being written waits here as a backup. Dropping it keeps a
    // failed write from showing it again.
    if (dismissedNoticeBackup_ && dismissedNoticeBackup_->second.id == noticeId) dismissedNoticeBackup_.reset();
    if (!notice_ || notice_->id != noticeId) return;
    notice_.reset();
    publish(std::nullopt, false);
  }

  void dismissBluetoothWarning(std::uint64_t noticeId) override {
    if (!notice_ || notice_->id != noticeId || notice_->kind != MicrophoneNoticeKind::bluetoothWarning ||
        !preferencesReady() || writesSuspended_) {
      return;
    }
    MicrophonePriorityEntry* entry = entryWithSource(notice_->endpointId);
    if (!entry) return;
    entry->bluetoothWarningDismissed = true;
    hasUnsavedChanges_ = true;
    // Holds the number the write below will take, which tells the failure path whether this
    // dismissal is the one to undo.
    dismissedNoticeBackup_.emplace(writeSequence_ + 1, *notice_);
    notice_.reset();
    writePriorityList();
    publish(std::nullopt, false);
  }

  // ---- Inputs ----

  void onCatalogChanged(const AudioInputDeviceCatalogSnapshot& snapshot) override {
    // Saved before the rebuild, because `publish` compares it with the new endpoint to announce a
    // switch. Commands pass nullopt instead, so a switch the user asked for in the list is not
    // announced.
    const std::string previousActive = state_.activeEndpointId;
    const bool wasReady = catalogueReady_;
    catalogRevision_ = snapshot.revision;
    devices_ = snapshot.devices;
    catalogueReady_ = true;
    // While an answer is being written the snapshot is just stored, which leaves the later
    // comparison of endpoints intact. If the microphone in question is gone, the answer is dropped
    // and the change handled at once.
    if (pendingAnswer_) {
      const AudioInputDevice* device = deviceWithId(pendingAnswer_->sourceId);
      if (device && device->isAvailable) return;  // reconciled once the answer's write completes
      pendingAnswer_.reset();
    }
    reconcile(wasReady);
    publish(previousActive, false);
  }

  void onLocalPreferencesChanged(const LocalPreferencesChange& change) override {
    // The completion of the answer's write reconciles and publishes, so a change of single keys
    // can be skipped here. A change of every key cancels the answer instead.
    if (pendingAnswer_ && !change.everyKey) return;
    if (change.everyKey) {
      bluetoothWatchEndpointId_.reset();
      dismissedNoticeBackup_.reset();
      pendingAnswer_.reset();
      completedAnswer_.reset();
      notice_.reset();
      // Emptied first because `reload` keeps `working_` when nothing is stored; otherwise an
      // account without a list would inherit the previous one.
      working_ = MicrophonePriorityPreference{};
      pendingPromptEndpointId_.reset();
      reload();
    } else if (change.changedKeys.count(priorityKey) != 0 && !hasUnsavedChanges_) {
      // Skipped while edits are unsaved, so the echo of an earlier write does not replace a list
      // changed since.
      reload();
    }
    hasUnsavedChanges_ = false;
    publish(std::nullopt, false);
  }

  void onPriorityWriteCompleted(std::uint64_t sequence, const MicrophonePriorityPreference& written,
                                const std::optional<std::string>& writtenPrompt, LocalPreferenceWriteResult result) {
    if (result == LocalPreferenceWriteResult::written) {
      if (dismissedNoticeBackup_ && dismissedNoticeBackup_->first == sequence) dismissedNoticeBackup_.reset();
      // Completions can arrive out of order: once 5 is recorded, a late success of 4 leaves
      // `persisted_` alone.
      if (sequence >= persistedSequence_) {
        persistedSequence_ = sequence;
        persisted_ = written;
        persistedPromptEndpointId_ = writtenPrompt;
      }
      if (pendingAnswer_ && pendingAnswer_->writeSequence == sequence) {
        completedAnswer_ = std::move(pendingAnswer_);
        pendingAnswer_.reset();
        hasUnsavedChanges_ = false;
        // Catches up with snapshots that `onCatalogChanged` merely stored while the answer was
        // waiting.
        reconcile(true);
        publish(std::nullopt, false);
      }
      return;
    }
    if (sequence != lastWriteSequence_) return;  // a newer write or a reload superseded it
    if (dismissedNoticeBackup_) {
      const auto [backupSequence, backupNotice] = *dismissedNoticeBackup_;
      dismissedNoticeBackup_.reset();
      // The warning returns if this very write carried the dismissal, its device is still in use
      // and no newer notice has been numbered.
      if (backupSequence == sequence && backupNotice.endpointId == state_.activeEndpointId &&
          backupNotice.id == noticeSequence_) {
        notice_ = backupNotice;
      }
    }
    pendingAnswer_.reset();
    completedAnswer_.reset();
    working_ = persisted_;
    pendingPromptEndpointId_ = persistedPromptEndpointId_;
    hasUnsavedChanges_ = false;
    // Seeding and merging can mark the list as changed again, and `reconcile` would then send it
    // straight back to a store that has just refused it. With writes suspended the additions stay
    // in `working_` and go out with the next write.
    writesSuspended_ = true;
    loadMicrophoneAndSeed();
    reconcile(true);
    hasUnsavedChanges_ = false;
    writesSuspended_ = false;
    publish(std::nullopt, true);
  }

 private:
  // Holds copies of the list and prompt as they were when the write was issued, since both may
  // have changed by the time it completes.
  class WriteCallback final : public ILocalPreferenceWriteCallback {
   public:
    WriteCallback(std::weak_ptr<MicrophoneSelectionService> service, std::uint64_t sequence,
                  MicrophonePriorityPreference written, std::optional<std::string> prompt)
        : service_(std::move(service)), sequence_(sequence), written_(std::move(written)), prompt_(std::move(prompt)) {}
    void onWriteCompleted(LocalPreferenceWriteResult result) override {
      if (auto service = service_.lock()) service->onPriorityWriteCompleted(sequence_, written_, prompt_, result);
    }

   private:
    std::weak_ptr<MicrophoneSelectionService> service_;
    std::uint64_t sequence_;
    MicrophonePriorityPreference written_;
    std::optional<std::string> prompt_;
  };

  // A value of another type counts as absent: the pointer form of any_cast returns null where the
  // value form would throw.
  template <class T>
  std::optional<T> readValue(const std::string& key) const {
    const std::optional<std::any> value = source_.value(key);
    if (!value) return std::nullopt;
    if (const T* typed = std::any_cast<T>(&*value)) return *typed;
    return std::nullopt;
  }

  bool preferencesReady() const { return source_.status().state == LocalPreferencesState::ready; }

  const AudioInputDevice* deviceWithId(std::string_view id) const {
    for (const AudioInputDevice& device : devices_) {
      if (device.id == id) return &device;
    }
    return nullptr;
  }

  // The pointer leads into `working_.entries`, so inserting, erasing or reordering there can leave
  // it pointing at something else or at nothing.
  MicrophonePriorityEntry* entryWithSource(std::string_view sourceId) {
    for (MicrophonePriorityEntry& entry : working_.entries) {
      if (entry.sourceId == sourceId) return &entry;
    }
    return nullptr;
  }

  std::size_t optionIndex(std::string_view optionId) const {
    for (std::size_t i = 0; i < state_.options.size(); ++i) {
      if (state_.options[i].id == optionId) return i;
    }
    throw std::invalid_argument("Unknown microphone option");
  }

  std::size_t entryIndex(const MicrophoneOption& option) const {
    for (std::size_t i = 0; i < working_.entries.size(); ++i) {
      if (working_.entries[i].sourceId == option.sourceId) return i;
    }
    throw std::invalid_argument("Unknown microphone priority entry");
  }

  // Policies match by a device flag and endpoints by id, with unavailable devices passed over. An
  // entry of another provider is not usable, whatever its source.
  bool entryAvailable(const MicrophonePriorityEntry& entry) const {
    if (entry.providerId != windowsMicrophoneProvider) return false;
    for (const AudioInputDevice& device : devices_) {
      if (!device.isAvailable) continue;
      if (entry.sourceId == defaultInputMicrophoneSource ? device.isDefault
          : entry.sourceId == builtInMicrophoneSource    ? device.isBuiltIn
                                                         : device.id == entry.sourceId) {
        return true;
      }
    }
    return false;
  }

  void addIfMissing(MicrophonePriorityEntry entry) {
    for (const MicrophonePriorityEntry& existing : working_.entries) {
      if (existing.providerId == entry.providerId && existing.sourceId == entry.sourceId) return;
    }
    working_.entries.push_back(std::move(entry));
    hasUnsavedChanges_ = true;
  }

  // Until the user orders the list, built-in stays first and default-input second. {usb},
  // default-input, built-in becomes built-in, {usb}, default-input after the first pin and
  // built-in, default-input, {usb} after the second. Swapping the pins would leave default-input
  // third here.
  void pinPolicyEntries() {
    if (working_.hasUserOrder) return;
    auto pin = [&](std::size_t position, std::string_view sourceId) {
      auto& entries = working_.entries;
      const auto found = std::find_if(entries.begin(), entries.end(),
                                      [&](const MicrophonePriorityEntry& e) { return e.sourceId == sourceId; });
      if (found == entries.end()) return;
      const auto index = static_cast<std::size_t>(found - entries.begin());
      if (index == position) return;
      MicrophonePriorityEntry entry = std::move(*found);
      entries.erase(found);
      // If default-input were the sole entry, erasing it would leave size 0 and position 1 past
      // the end; the clamp inserts at 0.
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(std::min(position, entries.size())),
                     std::move(entry));
      hasUnsavedChanges_ = true;
    };
    pin(0, builtInMicrophoneSource);
    pin(1, defaultInputMicrophoneSource);
  }

  // The flags are set for index 0 too: choosing the entry already on top still fixes the order and
  // ends the pinning.
  void moveToFront(std::size_t index) {
    working_.hasUserOrder = true;
    working_.hasUserSelection = false;
    hasUnsavedChanges_ = true;
    if (index == 0) return;
    MicrophonePriorityEntry entry = std::move(working_.entries[index]);
    working_.entries.erase(working_.entries.begin() + static_cast<std::ptrdiff_t>(index));
    working_.entries.insert(working_.entries.begin(), std::move(entry));
  }

  void loadMicrophoneAndSeed() {
    current_ = defaultMicrophone();
    if (auto stored = readValue<MicrophonePreference>(microphoneKey)) current_ = std::move(*stored);
    // The seeds are added as already prompted, so they are not offered as new microphones.
    addIfMissing({std::string(windowsMicrophoneProvider), std::string(builtInMicrophoneSource), u"", true, false});
    addIfMissing({std::string(windowsMicrophoneProvider), std::string(defaultInputMicrophoneSource), u"", true, false});
    if (!current_.sourceId.empty()) addIfMissing({current_.providerId, current_.sourceId, u"", true, false});
    // With this flag stored, the mirrored microphone is the choice and not the top entry. It is
    // turned into an order once: the matching entry moves to the front, which also stops the
    // pinning below.
    if (working_.hasUserSelection) {
      const auto found = std::find_if(working_.entries.begin(), working_.entries.end(), [&](const auto& e) {
        return e.providerId == current_.providerId && e.sourceId == current_.sourceId;
      });
      working_.hasUserSelection = false;
      hasUnsavedChanges_ = true;
      if (found != working_.entries.end()) moveToFront(static_cast<std::size_t>(found - working_.entries.begin()));
    }
    pinPolicyEntries();
  }

  // Appends unknown available devices and refreshes the names of known ones. Entries of missing
  // devices stay, so their rank survives unplugging. With `announce` false a new entry counts as
  // already prompted; with true the last new device in catalogue order becomes the pending prompt.
  void reconcile(bool announce) {
    std::optional<std::string> newlyConnected;
    for (const AudioInputDevice& device : devices_) {
      if (device.isBuiltIn) continue;  // represented by the "built-in" entry
      if (MicrophonePriorityEntry* entry = entryWithSource(device.id)) {
        if (!device.name.empty() && device.name != entry->displayName) {
          entry->displayName = device.name;
          hasUnsavedChanges_ = true;
        }
      } else if (device.isAvailable) {
        working_.entries.push_back({std::string(windowsMicrophoneProvider), device.id, device.name, !announce, false});
        hasUnsavedChanges_ = true;
        if (announce) newlyConnected = device.id;
      }
    }
    if (pendingPromptEndpointId_) {
      const AudioInputDevice* device = deviceWithId(*pendingPromptEndpointId_);
      if (!device || !device->isAvailable) pendingPromptEndpointId_.reset();
    }
    if (newlyConnected) pendingPromptEndpointId_ = newlyConnected;
    pinPolicyEntries();
    if (hasUnsavedChanges_ && preferencesReady()) writePriorityList();
  }

  // Sends the whole list, so one write also carries earlier unsaved edits. A write that is held
  // back takes no number.
  void writePriorityList() {
    const LocalPreferencesStatus status = source_.status();
    if (status.state != LocalPreferencesState::ready || writesSuspended_) return;
    lastWriteSequence_ = ++writeSequence_;
    auto callback =
        std::make_unique<WriteCallback>(weak_from_this(), writeSequence_, working_, pendingPromptEndpointId_);
    commands_.apply(status.revision, PendingMutation{priorityKey, std::any(working_)}, std::move(callback));
  }

  void writeMicrophonePreference() {
    const LocalPreferencesStatus status = source_.status();
    if (current_.sourceId.empty() || status.state != LocalPreferencesState::ready) return;
    commands_.apply(status.revision, PendingMutation{microphoneKey, std::any(current_)},
                    std::make_unique<IgnoreWriteResult>());
  }

  // The first match in catalogue order wins. A policy needs an available device and gives null
  // without one, while an endpoint is found by id even when unavailable.
  const AudioInputDevice* resolve(const MicrophonePriorityEntry& entry) const {
    for (const AudioInputDevice& device : devices_) {
      if (entry.sourceId == builtInMicrophoneSource) {
        if (device.isBuiltIn && device.isAvailable) return &device;
      } else if (entry.sourceId == defaultInputMicrophoneSource) {
        if (device.isDefault && device.isAvailable) return &device;
      } else if (device.id == entry.sourceId) {
        return &device;
      }
    }
    return nullptr;
  }

  // More than a query: it may call `apply_`, write the mirrored microphone and drop the pending
  // prompt. It carries the revision over and leaves the notice empty; `publish` sets both
  // afterwards.
  void buildState() {
    const MicrophonePriorityEntry* active = nullptr;
    if (catalogRevision_ != 0) {
      for (const MicrophonePriorityEntry& entry : working_.entries) {
        if (entryAvailable(entry)) {
          active = &entry;
          break;
        }
      }
      if (!active) active = entryWithSource(defaultInputMicrophoneSource);
    }
    const AudioInputDevice* device = active ? resolve(*active) : nullptr;
    const std::string wired = device && device->isWired ? device->id : std::string();
    // The source can stay "default-input" while the device behind it changes. Going from wired {a}
    // to wired {b} therefore applies again, whereas a device that is not wired empties the
    // remembered id and does not.
    const bool wiredChanged = !wired.empty() && wired != appliedWiredEndpointId_;
    appliedWiredEndpointId_ = wired;
    if (active && (!appliedSourceId_ || *appliedSourceId_ != active->sourceId || wiredChanged)) {
      appliedSourceId_ = active->sourceId;
      const MicrophonePreference chosen{active->providerId, active->sourceId};
      if (apply_) apply_(chosen);
      if (!(chosen == current_)) {
        current_ = chosen;
        writeMicrophonePreference();
      }
    }

    MicrophoneSelectionState next;
    next.revision = state_.revision;
    for (const AudioInputDevice& d : devices_) {
      if (d.isDefault && d.isAvailable) {
        next.defaultInputDisplayName = d.name;
        break;
      }
    }
    const MicrophonePriorityEntry* activeEntry = active;
    if (activeEntry) {
      next.activeIsBuiltIn = activeEntry->sourceId == builtInMicrophoneSource || (device && device->isBuiltIn);
      next.activeDisplayName = device ? device->name : activeEntry->displayName;
      if (device) next.activeEndpointId = device->id;
    }
    for (const MicrophonePriorityEntry& entry : working_.entries) {
      const bool available = entryAvailable(entry);
      // This makes option positions differ from entry positions, which `moveOption` has to allow
      // for.
      if (entry.sourceId == builtInMicrophoneSource && !available) continue;
      MicrophoneOption option;
      option.id = microphoneOptionId(entry.sourceId);
      option.providerId = entry.providerId;
      option.sourceId = entry.sourceId;
      if (!entry.displayName.empty()) {
        option.displayName = entry.displayName;
      } else if (const AudioInputDevice* named = deviceWithId(entry.sourceId)) {
        option.displayName = named->name;
      }
      option.isAvailable = available;
      option.isBuiltIn = entry.sourceId == builtInMicrophoneSource;
      option.isDefaultInput = entry.sourceId == defaultInputMicrophoneSource;
      option.isSelected = appliedSourceId_ && *appliedSourceId_ == entry.sourceId;
      option.isRemovable = !available && !isPolicyMicrophoneSource(entry.sourceId);
      next.options.push_back(std::move(option));
    }
    if (pendingPromptEndpointId_ && entryWithSource(*pendingPromptEndpointId_)) {
      const MicrophonePriorityEntry& prompted = *entryWithSource(*pendingPromptEndpointId_);
      if (activeEntry && activeEntry->sourceId == defaultInputMicrophoneSource && device &&
          device->id == *pendingPromptEndpointId_) {
        pendingPromptEndpointId_.reset();  // the default input already uses the new microphone
      } else if (!prompted.prompted && entryAvailable(prompted)) {
        for (const MicrophoneOption& option : next.options) {
          if (option.sourceId == *pendingPromptEndpointId_) {
            next.prompt = MicrophonePrompt{option.id, option.displayName};
            break;
          }
        }
      }
    }
    state_ = std::move(next);
  }

  // Numbers and stores the notice for the endpoint now in use; `publish` copies it into the state.
  void announceActive() {
    const AudioInputDevice* device = deviceWithId(state_.activeEndpointId);
    const MicrophonePriorityEntry* entry = entryWithSource(state_.activeEndpointId);
    const bool dismissed = entry && entry->bluetoothWarningDismissed;
    const MicrophoneNoticeKind kind = device && device->isBluetooth && !dismissed
                                          ? MicrophoneNoticeKind::bluetoothWarning
                                          : MicrophoneNoticeKind::switched;
    // The Bluetooth flag may turn true in a later snapshot. Remembering the endpoint lets
    // `publish` issue the warning then.
    if (device && !device->isBluetooth && !dismissed) {
      bluetoothWatchEndpointId_ = state_.activeEndpointId;
    } else {
      bluetoothWatchEndpointId_.reset();
    }
    notice_ = MicrophoneNotice{++noticeSequence_, kind, state_.activeDisplayName, state_.activeIsBuiltIn,
                               state_.activeEndpointId};
  }

  // The order matters: the completed answer is turned into a notice first, and the notice enters
  // the state after the prompt and endpoint checks have had their chance to drop it.
  void publish(const std::optional<std::string>& previousActive, bool force) {
    const MicrophoneSelectionState before = state_;
    buildState();
    if (completedAnswer_) {
      const PromptAnswer answer = std::move(*completedAnswer_);
      completedAnswer_.reset();
      // If the new microphone is refused and {builtin} was in use before and after, the result is
      // a keeping notice. An accepted one that leaves the endpoint unchanged gives none.
      if (!state_.activeEndpointId.empty() && state_.activeEndpointId != answer.previousActiveEndpointId) {
        announceActive();
      } else if (!answer.useNewMicrophone) {
        notice_ = MicrophoneNotice{++noticeSequence_, MicrophoneNoticeKind::keeping, state_.activeDisplayName,
                                   state_.activeIsBuiltIn, std::string()};
      }
    }
    if (previousActive && !previousActive->empty() && !state_.activeEndpointId.empty() &&
        *previousActive != state_.activeEndpointId && !state_.prompt) {
      announceActive();
    }
    if (bluetoothWatchEndpointId_) {
      if (*bluetoothWatchEndpointId_ == state_.activeEndpointId) {
        const AudioInputDevice* device = deviceWithId(*bluetoothWatchEndpointId_);
        if (device && device->isBluetooth) announceActive();
      } else {
        bluetoothWatchEndpointId_.reset();
      }
    }
    if (state_.prompt) notice_.reset();
    if (notice_ && notice_->kind == MicrophoneNoticeKind::bluetoothWarning &&
        notice_->endpointId != state_.activeEndpointId) {
      notice_.reset();
    }
    state_.notice = notice_;
    // `state_` still has its old revision here, so the comparison is about content, and the number
    // rises just when observers are told.
    if (!force && state_ == before) return;
    ++state_.revision;
    // A copy, because an observer that calls a command during the notification causes `state_` to
    // be replaced.
    const MicrophoneSelectionState published = state_;
    observers_.notify(&IMicrophoneSelectionObserver::onMicrophoneSelectionChanged, published);
  }

  void reload() {
    if (auto stored = readValue<MicrophonePriorityPreference>(priorityKey)) working_ = std::move(*stored);
    persisted_ = working_;
    persistedPromptEndpointId_.reset();
    // The reload takes a number of its own. Writes issued earlier now lie below
    // `persistedSequence_` and differ from `lastWriteSequence_`, so neither their success nor
    // their failure touches the loaded list.
    lastWriteSequence_ = persistedSequence_ = ++writeSequence_;
    hasUnsavedChanges_ = false;
    loadMicrophoneAndSeed();
    reconcile(false);
  }

  IAudioInputDeviceCatalog& catalog_;
  ILocalPreferencesSource& source_;
  ILocalPreferencesCommands& commands_;
  const ApplyMicrophonePreference apply_;

  std::uint64_t catalogRevision_ = 0;
  std::vector<AudioInputDevice> devices_;
  bool catalogueReady_ = false;
  MicrophonePriorityPreference working_;
  MicrophonePriorityPreference persisted_;
  MicrophonePreference current_ = defaultMicrophone();
  // The source last handed to `apply_`, empty before the first time; it also marks the selected
  // option.
  std::optional<std::string> appliedSourceId_;
  std::string appliedWiredEndpointId_;
  std::optional<std::string> pendingPromptEndpointId_;
  std::optional<std::string> persistedPromptEndpointId_;
  std::optional<PromptAnswer> pendingAnswer_;
  std::optional<PromptAnswer> completedAnswer_;
  std::optional<MicrophoneNotice> notice_;
  std::optional<std::string> bluetoothWatchEndpointId_;
  std::optional<std::pair<std::uint64_t, MicrophoneNotice>> dismissedNoticeBackup_;
  std::uint64_t noticeSequence_ = 0;
  std::uint64_t writeSequence_ = 0;
  std::uint64_t lastWriteSequence_ = 0;
  std::uint64_t persistedSequence_ = 0;
  bool hasUnsavedChanges_ = false;
  bool writesSuspended_ = false;
  MicrophoneSelectionState state_;
  ObserverConnection catalogConnection_;
  ObserverConnection preferencesConnection_;
  ObserverList<IMicrophoneSelectionObserver> observers_;
};

}  // namespace

std::shared_ptr<IMicrophoneSelectionService> makeMicrophoneSelectionService(IAudioInputDeviceCatalog& catalog,
                                                                            ILocalPreferencesSource& preferences,
                                                                            ILocalPreferencesCommands& commands,
                                                                            ApplyMicrophonePreference apply) {
  auto service = std::make_shared<MicrophoneSelectionService>(catalog, preferences, commands, std::move(apply));
  service->start();
  return service;
}

}  // namespace murmurquill
