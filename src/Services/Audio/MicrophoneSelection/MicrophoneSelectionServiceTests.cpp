/*
 * Runs the service through its public interface against a scripted catalogue and preferences that
 * hold each write until a test completes it. The fixture connects both fakes, collects what
 * reaches the apply function in `applied` and what observers hear in `recorder`. A typical test
 * publishes a device list or issues a command, completes some writes, and compares option ids, the
 * last written list and the notice. The tests at the end need no fixture and cover option ids, the
 * mapping to a capture device and the mute setting.
 */
#include "Services/Audio/MicrophoneSelection/MicrophoneSelectionService.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "Services/Audio/MicrophoneSelection/CaptureSettingsFromPreferences.h"
#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {
namespace {

using Written = LocalPreferenceWriteResult;

// ---- Doubles ----

class FakeCatalog final : public IAudioInputDeviceCatalog {
 public:
  AudioInputDeviceCatalogSnapshot snapshot() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IAudioInputDeviceCatalogObserver> observer) override {
    return observers.add(observer);
  }
  // The given devices replace the whole list, so one that is left out looks unplugged. The
  // revision rises before observers hear, and `current` already has the new content if they ask
  // for a snapshot.
  void publish(std::vector<AudioInputDevice> devices) {
    current = {current.revision + 1, std::move(devices)};
    observers.notify(&IAudioInputDeviceCatalogObserver::onCatalogChanged, current);
  }
  AudioInputDeviceCatalogSnapshot current;
  ObserverList<IAudioInputDeviceCatalogObserver> observers;
};

// Preferences whose writes wait until the test completes them.
class FakePreferences final : public ILocalPreferencesSource, public ILocalPreferencesCommands {
 public:
  // A write as the service handed it over; an empty `callback` marks it as completed.
  struct Write {
    std::uint64_t revision = 0;
    PendingMutation mutation;
    std::unique_ptr<ILocalPreferenceWriteCallback> callback;
  };

  LocalPreferencesStatus status() const override { return status_; }
  std::optional<std::any> value(const std::string& key) const override {
    // Hides any content while the state is not ready, so the service has to start from its
    // defaults.
    if (status_.state != LocalPreferencesState::ready) return std::nullopt;
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  ObserverConnection addObserver(std::unordered_set<std::string>,
                                 std::weak_ptr<ILocalPreferencesObserver> observer) override {
    // The requested keys are ignored: an observer also hears about other keys and has to look at
    // `changedKeys` itself.
    return observers.add(observer);
  }
  void apply(std::uint64_t revision, PendingMutation mutation,
             std::unique_ptr<ILocalPreferenceWriteCallback> callback) override {
    // Queued without an answer, which lets a test issue more commands or unplug a device before it
    // decides the outcome.
    writes.push_back({revision, std::move(mutation), std::move(callback)});
  }

  // As the real service: a stored value is announced to observers, then its callback hears.
  void complete(std::size_t index, Written result) {
    Write& write = writes.at(index);
    // Moved out before observers are notified, because one of them may issue another write. That
    // can reallocate `writes` and leave the reference dangling, so `write` is not touched after
    // the notification.
    auto callback = std::move(write.callback);
    ASSERT_TRUE(callback) << "completed twice";
    if (result == Written::written) {
      values[write.mutation.key] = write.mutation.value;
      observers.notify(&ILocalPreferencesObserver::onLocalPreferencesChanged,
                       LocalPreferencesChange{status_, {write.mutation.key}, false});
    }
    callback->onWriteCompleted(result);
  }
  void completeAll() {
    // Goes by index and reads the size on each pass, since completing one write can append more;
    // those are completed as well.
    for (std::size_t i = 0; i < writes.size(); ++i) {
      if (writes[i].callback) complete(i, Written::written);
    }
  }
  // Another account's file, or the first load: every key may have changed.
  void bind(std::map<std::string, std::any> content) {
    values = std::move(content);
    // The raised revision is the one later writes have to quote, and the `everyKey` flag below
    // makes the service discard its list, prompt and notice.
    status_ = {LocalPreferencesState::ready, status_.revision + 1};
    observers.notify(&ILocalPreferencesObserver::onLocalPreferencesChanged, LocalPreferencesChange{status_, {}, true});
  }
  std::vector<std::string> writtenKeys() const {
    std::vector<std::string> keys;
    for (const auto& w : writes) keys.push_back(w.mutation.key);
    return keys;
  }
  template <class T>
  T lastWritten(std::string_view key) const {
    // Searches from the newest write backwards, whether completed or not. A key that was never
    // written throws, and so does a value of another type.
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
      if (it->mutation.key == key) return std::any_cast<T>(it->mutation.value);
    }
    throw std::logic_error("never written");
  }

  LocalPreferencesStatus status_{LocalPreferencesState::ready, 7};
  std::map<std::string, std::any> values;
  ObserverList<ILocalPreferencesObserver> observers;
  std::vector<Write> writes;
};

class StateRecorder final : public IMicrophoneSelectionObserver {
 public:
  void onMicrophoneSelectionChanged(const MicrophoneSelectionState& state) override { seen.push_back(state); }
  std::vector<MicrophoneSelectionState> seen;
};

// The tests fill this by position: default, built-in, Bluetooth, wired, available. {false, false,
// true} is thus an available Bluetooth device that is not the default.
struct DeviceTraits {
  bool isDefault = false;
  bool isBuiltIn = false;
  bool isBluetooth = false;
  bool isWired = true;
  bool isAvailable = true;
};

AudioInputDevice device(std::string id, std::u16string name, DeviceTraits t = {}) {
  AudioInputDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.isDefault = t.isDefault;
  d.isBuiltIn = t.isBuiltIn;
  d.isBluetooth = t.isBluetooth;
  // Bluetooth wins over the wired default, so {true, false, true} gives a default device that is
  // not wired.
  d.isWired = t.isWired && !t.isBluetooth;
  d.isAvailable = t.isAvailable;
  return d;
}

const AudioInputDevice builtInArray = device("{builtin}", u"Microphone Array", {false, true, false, false});
const AudioInputDevice usbHeadset = device("{usb}", u"USB Headset", {true});

// ---- Fixture ----

class MicrophoneSelection : public ::testing::Test {
 protected:
  // Starts over a catalogue whose first scan found `devices`.
  void startWith(std::vector<AudioInputDevice> devices) {
    // Revision 1 counts as a finished scan. Calling `start` alone leaves the catalogue as it was,
    // which is how a test gets a service that still waits for one.
    catalog.current = {1, std::move(devices)};
    start();
  }
  void start() {
    // One fake plays both the source and the command side. Writes made during start stay open
    // until a test completes them.
    service = makeMicrophoneSelectionService(catalog, preferences, preferences,
                                             [this](const MicrophonePreference& m) { applied.push_back(m.sourceId); });
    // Added after start, so the recorder sees later changes but not the initial state.
    connection = service->addObserver(recorder);
  }
  // Reads the list from the last write instead of asking the service, so it shows what would be
  // stored, including a built-in entry that has no option.
  std::vector<std::string> entrySources() const {
    std::vector<std::string> out;
    for (const auto& e :
         preferences.lastWritten<MicrophonePriorityPreference>(microphonePriorityPreferenceKey).entries) {
      out.push_back(e.sourceId + (e.prompted ? "" : " (new)"));
    }
    return out;
  }
  std::vector<std::string> optionIds() const {
    std::vector<std::string> out;
    for (const auto& o : service->state().options) out.push_back(o.id + (o.isSelected ? " *" : ""));
    return out;
  }
  // A headset connected after start: the prompt it raises, with the state's revision.
  MicrophoneSelectionState plugIn(const AudioInputDevice& headset) {
    // The devices already present are published again along with the new one; without them the
    // service would see them unplugged.
    auto devices = catalog.current.devices;
    devices.push_back(headset);
    catalog.publish(devices);
    return service->state();
  }

  FakeCatalog catalog;
  FakePreferences preferences;
  std::vector<std::string> applied;
  std::shared_ptr<StateRecorder> recorder = std::make_shared<StateRecorder>();
  // Declared after the fakes it refers to, so it is destroyed before them.
  std::shared_ptr<IMicrophoneSelectionService> service;
  ObserverConnection connection;
};

// ---- Start ----

TEST_F(MicrophoneSelection, FreshAccountSeedsPoliciesFirstAppliesTheBuiltInAndWritesBoth) {
  startWith({builtInArray, usbHeadset});
  // The headset is the system's default device, yet the built-in microphone is chosen because its
  // policy entry ranks first.
  EXPECT_EQ(applied, (std::vector<std::string>{"built-in"}));
  EXPECT_EQ(entrySources(), (std::vector<std::string>{"built-in", "default-input", "{usb}"}))
      << "a device present at start is added already prompted";
  EXPECT_FALSE(preferences.lastWritten<MicrophonePriorityPreference>(microphonePriorityPreferenceKey).hasUserOrder);
  // With nothing stored the service assumes default-input, and the built-in choice differs from
  // that, so the mirrored preference is written too.
  EXPECT_EQ(preferences.lastWritten<MicrophonePreference>(microphonePreferenceKey),
            (MicrophonePreference{"windows", "built-in"}));
  const MicrophoneSelectionState state = service->state();
  EXPECT_EQ(state.revision, 0u);
  EXPECT_EQ(optionIds(), (std::vector<std::string>{"microphone-policy:built-in *", "microphone-policy:default-input",
                                                   "microphone-endpoint:{usb}"}));
  EXPECT_EQ(state.activeDisplayName, u"Microphone Array");
  EXPECT_TRUE(state.activeIsBuiltIn);
  EXPECT_EQ(state.activeEndpointId, "{builtin}");
  EXPECT_EQ(state.defaultInputDisplayName, u"USB Headset");
  EXPECT_FALSE(state.prompt);
}

TEST_F(MicrophoneSelection, StartWhileLoadingWritesOnlyOnceReadyAndAppliesOnce) {
  preferences.status_ = {LocalPreferencesState::loading, 7};
  startWith({builtInArray, usbHeadset});
  EXPECT_TRUE(preferences.writes.empty());
  preferences.bind({});
  // Binding writes just the list: the mirrored microphone is written when a choice is newly
  // applied, and "built-in" was applied during start.
  EXPECT_EQ(preferences.writtenKeys(), (std::vector<std::string>{std::string(microphonePriorityPreferenceKey)}));
  EXPECT_EQ(applied, (std::vector<std::string>{"built-in"})) << "the same entry stays applied";
}

TEST_F(MicrophoneSelection, BeforeTheFirstScanNothingIsAppliedAndNothingIsAvailable) {
  start();
  EXPECT_TRUE(applied.empty());
  for (const auto& option : service->state().options) EXPECT_FALSE(option.isAvailable) << option.id;
  // There is no star because nothing has been applied yet.
  EXPECT_EQ(optionIds(), (std::vector<std::string>{"microphone-policy:default-input"}))
      << "an unavailable built-in entry has no option";
  catalog.publish({builtInArray});
  EXPECT_EQ(applied, (std::vector<std::string>{"built-in"}));
  EXPECT_FALSE(service->state().prompt) << "the first snapshot after start never prompts";
}

TEST_F(MicrophoneSelection, WithNoDeviceTheDefaultInputIsChosenAndStaysSelectable) {
  startWith({device("{gone}", u"Old", {false, false, false, true, false})});
  EXPECT_EQ(applied, (std::vector<std::string>{"default-input"}));
  EXPECT_NO_THROW(service->selectOption("microphone-policy:default-input"));
  // An unavailable device that the list does not know gets no entry, so there is no such option
  // and the id is rejected as unknown.
  EXPECT_THROW(service->selectOption("microphone-endpoint:{gone}"), std::invalid_argument);
}

// ---- A new microphone ----

struct PromptCase {
  std::string_view name;
  AudioInputDevice headset;
  bool useNew;
  std::optional<MicrophoneNoticeKind> notice;
  // An endpoint id, not a source: the built-in microphone appears here as {builtin}, while
  // `applied` records it as "built-in".
  std::string activeAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class MicrophoneSelectionPrompt : public MicrophoneSelection, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(MicrophoneSelectionPrompt, AnswerTakesEffectWhenItsWriteCompletes) {
  const PromptCase& c = GetParam();
  startWith({builtInArray});
  // Settles the writes made during start, so their completions do not mix with those that follow
  // the prompt.
  preferences.completeAll();
  const MicrophoneSelectionState prompted = plugIn(c.headset);
  ASSERT_TRUE(prompted.prompt);
  EXPECT_EQ(prompted.prompt->optionId, "microphone-endpoint:" + c.headset.id);
  EXPECT_EQ(prompted.prompt->displayName, c.headset.name);

  const std::size_t notified = recorder->seen.size();
  service->answerNewMicrophonePrompt(prompted.prompt->optionId, prompted.revision, c.useNew);
  EXPECT_EQ(recorder->seen.size(), notified) << "nothing is published before the write completes";
  // The last write is the one the answer issued. The key notification is skipped while the answer
  // waits; the callback that follows reconciles and publishes.
  preferences.complete(preferences.writes.size() - 1, Written::written);

  const MicrophoneSelectionState after = service->state();
  EXPECT_FALSE(after.prompt);
  EXPECT_EQ(after.activeEndpointId, c.activeAfter);
  ASSERT_EQ(after.notice.has_value(), c.notice.has_value());
  if (c.notice) {
    EXPECT_EQ(after.notice->kind, *c.notice);
    // A keeping notice names no endpoint, whereas the other two kinds name the one switched to.
    EXPECT_EQ(after.notice->endpointId, *c.notice == MicrophoneNoticeKind::keeping ? "" : c.headset.id);
  }
  EXPECT_EQ(applied.back(), c.useNew ? c.headset.id : "built-in");
}

// Both accepted cases end on the new endpoint and differ in the notice, because `device` sets the
// Bluetooth flag for one of them. The refused case stays on {builtin}.
INSTANTIATE_TEST_SUITE_P(Cases, MicrophoneSelectionPrompt,
                         ::testing::Values(PromptCase{"WiredUsed", device("{usb}", u"USB Headset"), true,
                                                      MicrophoneNoticeKind::switched, "{usb}"},
                                           PromptCase{"BluetoothUsed",
                                                      device("{bt}", u"Anna's Buds", {false, false, true}), true,
                                                      MicrophoneNoticeKind::bluetoothWarning, "{bt}"},
                                           PromptCase{"Kept", device("{usb}", u"USB Headset"), false,
                                                      MicrophoneNoticeKind::keeping, "{builtin}"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicrophoneSelection, StaleOrUnpluggedPromptAnswersChangeNothing) {
  startWith({builtInArray});
  preferences.completeAll();
  const MicrophoneSelectionState prompted = plugIn(usbHeadset);
  ASSERT_TRUE(prompted.prompt);
  const std::size_t writes = preferences.writes.size();
  service->answerNewMicrophonePrompt(prompted.prompt->optionId, prompted.revision + 1, true);
  EXPECT_EQ(preferences.writes.size(), writes) << "an answer quoting another revision is ignored";

  service->answerNewMicrophonePrompt(prompted.prompt->optionId, prompted.revision, true);
  catalog.publish({builtInArray});  // unplugged while the answer is written
  // Unplugging made `reconcile` write the list once more, as the answer's edit was still unsaved.
  // This completes that newer write; the answer's own stays open.
  preferences.complete(preferences.writes.size() - 1, Written::written);
  EXPECT_FALSE(service->state().notice) << "the dropped answer announces nothing";
  EXPECT_EQ(service->state().activeEndpointId, "{builtin}");
}

TEST_F(MicrophoneSelection, DefaultInputAlreadyOnTheNewMicrophoneRaisesNoPrompt) {
  startWith({device("{old}", u"Old", {true})});
  preferences.completeAll();
  ASSERT_EQ(applied, (std::vector<std::string>{"default-input"}));
  plugIn(device("{new}", u"New", {true}));  // two defaults: the new one wins
  // Now {new} is the sole default, so default-input resolves to the very endpoint the prompt is
  // about, and `buildState` withdraws it.
  catalog.publish({device("{old}", u"Old"), device("{new}", u"New", {true})});
  EXPECT_FALSE(service->state().prompt);
}

// ---- The default device behind "default-input" ----

TEST_F(MicrophoneSelection, DefaultInputIsAppliedAgainOnlyWhenItMovesToAWiredDevice) {
  startWith({device("{a}", u"A", {true})});
  preferences.completeAll();
  // The source remains "default-input", but the wired endpoint behind it goes from {a} to {b},
  // which is enough to apply it again.
  catalog.publish({device("{a}", u"A"), device("{b}", u"B", {true})});
  EXPECT_EQ(applied, (std::vector<std::string>{"default-input", "default-input"}));
  catalog.publish({device("{a}", u"A"), device("{b}", u"B"), device("{bt}", u"BT", {true, false, true})});
  EXPECT_EQ(applied.size(), 2u) << "a Bluetooth default is not applied again";
}

// ---- Commands ----

TEST_F(MicrophoneSelection, MovesOutsideTheListChangeNothing) {
  startWith({builtInArray, usbHeadset});
  preferences.completeAll();
  const std::size_t writes = preferences.writes.size();
  const std::size_t notified = recorder->seen.size();
  // With three options and index 0 the targets are 0, -1 and 3: no move, before the first and past
  // the last.
  for (const std::int32_t step : {0, -1, 3}) service->moveOption("microphone-policy:built-in", step);
  EXPECT_EQ(preferences.writes.size(), writes);
  EXPECT_EQ(recorder->seen.size(), notified);
  EXPECT_THROW(service->moveOption("microphone-endpoint:{nothing}", 1), std::invalid_argument);

  service->moveOption("microphone-endpoint:{usb}", -2);
  EXPECT_EQ(optionIds(), (std::vector<std::string>{"microphone-endpoint:{usb} *", "microphone-policy:built-in",
                                                   "microphone-policy:default-input"}));
  EXPECT_TRUE(preferences.lastWritten<MicrophonePriorityPreference>(microphonePriorityPreferenceKey).hasUserOrder);
  EXPECT_EQ(applied.back(), "{usb}");
  ASSERT_FALSE(recorder->seen.empty());
  // Start and the completed writes left the state's content as it was, so this move is the first
  // change to be published.
  EXPECT_EQ(recorder->seen.back().revision, 1u);
}

TEST_F(MicrophoneSelection, MovingAroundAMissingBuiltInLeavesItsEntryInPlace) {
  startWith({usbHeadset, device("{usb2}", u"Second")});
  preferences.completeAll();
  EXPECT_EQ(optionIds(), (std::vector<std::string>{"microphone-policy:default-input *", "microphone-endpoint:{usb}",
                                                   "microphone-endpoint:{usb2}"}));
  service->moveOption("microphone-endpoint:{usb2}", -2);
  // The list is built-in, default-input, {usb}, {usb2} at first. The built-in entry has no option
  // and keeps slot 0, while the other three are reordered around it.
  EXPECT_EQ(entrySources(), (std::vector<std::string>{"built-in", "{usb2}", "default-input", "{usb}"}));
  EXPECT_EQ(applied.back(), "{usb2}");
}

TEST_F(MicrophoneSelection, RemovingOnlyTakesAnUnavailableEndpoint) {
  startWith({builtInArray, usbHeadset});
  preferences.completeAll();
  service->removeOption("microphone-endpoint:{usb}");
  EXPECT_EQ(optionIds().size(), 3u) << "an available microphone is not removable";
  // Still in the catalogue but unavailable, which makes the option removable. `reconcile` appends
  // unknown devices just when they are available, so the entry does not come back after its
  // removal.
  catalog.publish({builtInArray, device("{usb}", u"USB Headset", {false, false, false, true, false})});
  service->removeOption("microphone-endpoint:{usb}");
  EXPECT_EQ(optionIds(), (std::vector<std::string>{"microphone-policy:built-in *", "microphone-policy:default-input"}));
}

MicrophonePriorityEntry btEntry(const MicrophonePriorityPreference& list) {
  for (const auto& entry : list.entries) {
    if (entry.sourceId == "{bt}") return entry;
  }
  // A list without {bt} gives a default-constructed entry, not an error.
  return {};
}

TEST_F(MicrophoneSelection, FailedWriteOfABluetoothDismissalBringsTheWarningBack) {
  startWith({builtInArray});
  preferences.completeAll();
  const auto prompted = plugIn(device("{bt}", u"Buds", {false, false, true}));
  service->answerNewMicrophonePrompt(prompted.prompt->optionId, prompted.revision, true);
  preferences.complete(preferences.writes.size() - 1, Written::written);
  const auto warning = service->state().notice;
  ASSERT_TRUE(warning);
  ASSERT_EQ(warning->kind, MicrophoneNoticeKind::bluetoothWarning);

  service->dismissBluetoothWarning(warning->id);
  EXPECT_FALSE(service->state().notice);
  EXPECT_TRUE(btEntry(preferences.lastWritten<MicrophonePriorityPreference>(microphonePriorityPreferenceKey))
                  .bluetoothWarningDismissed);
  const std::size_t notified = recorder->seen.size();
  preferences.complete(preferences.writes.size() - 1, Written::failed);
  // The whole notice is compared, its id included: it is restored and not issued again under a new
  // number.
  EXPECT_EQ(service->state().notice, warning) << "the warning comes back";
  EXPECT_EQ(recorder->seen.size(), notified + 1) << "a rollback is always announced";

  // The restored notice kept its id, so the same value dismisses it a second time.
  service->dismissBluetoothWarning(warning->id);
  const auto dismissed = preferences.lastWritten<MicrophonePriorityPreference>(microphonePriorityPreferenceKey);
  preferences.complete(preferences.writes.size() - 1, Written::written);
  EXPECT_FALSE(service->state().notice);
  EXPECT_TRUE(btEntry(dismissed).bluetoothWarningDismissed);
}

TEST_F(MicrophoneSelection, FailureOfASupersededWriteIsIgnored) {
  startWith({builtInArray, usbHeadset});
  preferences.completeAll();
  service->moveOption("microphone-endpoint:{usb}", -2);
  const std::size_t first = preferences.writes.size() - 1;
  service->moveOption("microphone-policy:default-input", -2);
  preferences.complete(first, Written::failed);
  EXPECT_EQ(service->state().options.front().id, "microphone-policy:default-input") << "no rollback";
}

TEST_F(MicrophoneSelection, AnotherAccountReplacesListNoticesAndPrompts) {
  startWith({builtInArray});
  preferences.completeAll();
  ASSERT_TRUE(plugIn(usbHeadset).prompt);
  MicrophonePriorityPreference other;
  other.entries = {{"windows", "default-input", u"", true, false}, {"windows", "built-in", u"", true, false}};
  // Keeps the stored order; without it the pinning would put built-in back in front.
  other.hasUserOrder = true;
  preferences.bind({{std::string(microphonePriorityPreferenceKey), std::any(other)}});
  const auto state = service->state();
  EXPECT_FALSE(state.prompt);
  EXPECT_FALSE(state.notice);
  // {usb} is still plugged in, so it is appended to the other account's list. It counts as already
  // prompted there, which is why no prompt follows.
  EXPECT_EQ(optionIds(), (std::vector<std::string>{"microphone-policy:default-input *", "microphone-policy:built-in",
                                                   "microphone-endpoint:{usb}"}));
}

TEST_F(MicrophoneSelection, DestroyedServiceIgnoresLateCompletions) {
  startWith({builtInArray, usbHeadset});
  service.reset();
  // The writes from start are still open, and their callbacks hold weak pointers that can no
  // longer be locked.
  preferences.completeAll();
  catalog.publish({builtInArray});
  EXPECT_TRUE(recorder->seen.empty());
}

// ---- Records and the composition root's mapping ----

TEST(MicrophoneSelectionRecords, OptionIdsCarryTheSourceUnchangedAndStatesCompareWhole) {
  EXPECT_EQ(microphoneOptionId("default-input"), "microphone-policy:default-input");
  // Braces, dots and mixed case pass through as they are, so the source can be compared exactly.
  EXPECT_EQ(microphoneOptionId("{0.0.1.00000000}.{AbC-1}"), "microphone-endpoint:{0.0.1.00000000}.{AbC-1}");
  MicrophoneSelectionState a;
  a.options.resize(2);
  a.options[0].id = "x";
  a.options[1].id = "y";
  MicrophoneSelectionState b = a;
  // The revision takes part in the comparison. `publish` relies on comparing before it raises the
  // number; otherwise each call would count as a change.
  b.revision = 1;
  EXPECT_NE(a, b);
  b = a;
  std::swap(b.options[0], b.options[1]);
  EXPECT_NE(a, b);
}

TEST(MicrophoneSelectionRecords, ChosenMicrophoneMapsToTheCaptureDeviceId) {
  // The built-in policy has a fixed id of its own, default-input yields no id at all, and an
  // endpoint is passed through unchanged.
  EXPECT_EQ(captureDeviceIdForMicrophone({"windows", "built-in"}),
            std::optional<std::string>("murmurquill:windows-built-in-microphone"));
  EXPECT_EQ(captureDeviceIdForMicrophone({"windows", "default-input"}), std::nullopt);
  EXPECT_EQ(captureDeviceIdForMicrophone({"windows", "{usb}"}), std::optional<std::string>("{usb}"));
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

TEST(MicrophoneSelectionRecords, MutePreferenceIsReadAtEveryCall) {
  FakePreferences preferences;
  const MuteWhileDictatingSource mute = muteWhileDictatingFrom(preferences);
  EXPECT_TRUE(mute()) << "on unless stored off";
  // Put straight into the map with no notification, so the same `mute` object can give a new
  // result just by reading again.
  preferences.values["audio.muteWhileDictating"] = std::any(false);
  EXPECT_FALSE(mute());
  preferences.values["audio.muteWhileDictating"] = std::any(std::string("no"));
  EXPECT_TRUE(mute()) << "a value of another type counts as absent";
}

}  // namespace
}  // namespace murmurquill
