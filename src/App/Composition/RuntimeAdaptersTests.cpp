/*
 * Tests the adapters that join services at run time. Hotkey events become dictation commands,
 * controller and onboarding state flow back as switches on the hotkey service, the phase arms
 * Escape, stored preferences reach their receivers, and bridge calls and dictionary feeds stop
 * once cancelled or orphaned. The fakes drop the observers they are given, so the tests call the
 * adapters' callbacks themselves. Commands are written as text into a log that fakes in one test
 * can share, which also shows their order. The hotkey and Escape adapters still call their fakes
 * while being destroyed, so the fakes must outlive them.
 */
#include "App/Composition/RuntimeAdapters.h"
#include "Services/Dictionary/DictionarySessionTestSupport.h"

#include "Services/Audio/AudioCaptureRecords.h"
#include "Services/Audio/MicrophoneSelection/CaptureSettingsFromPreferences.h"
#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Preferences/RecordingHotkeyPreference.h"
#include "platform/input/Input.h"
#include "platform/input/InputTestControl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace murmurquill {
namespace {

using Calls = std::vector<std::string>;

class FakeHotkeys final : public IRecordingHotkeyService {
 public:
  explicit FakeHotkeys(Calls& log) : log_(log) {}
  void start() override {}
  RecordingKeyboardLayoutState keyboardLayoutState() const override { return {}; }
  EffectiveRecordingHotkeys effectiveConfiguration() const override { return {}; }
  std::vector<std::u16string> shortcutLabels(const RecordingShortcut&) const override { return {}; }
  ObserverConnection addObserver(std::weak_ptr<IRecordingHotkeyObserver>) override { return {}; }
  // The three switches overwrite their last value, so a test sees the state the adapter left
  // behind, not how many calls led to it.
  void setActivationEnabled(bool enabled) override { activation = enabled; }
  void setRecordingActive(bool active) override { recording = active; }
  void setHandsFreeSession(bool active) override { handsFree = active; }
  void setConfiguration(RecordingHotkeyConfiguration configuration) override {
    // Logs the number of dictation shortcuts, not the shortcuts themselves: a configuration with
    // two of them gives "hotkeys:2", and so does any other with two.
    log_.push_back("hotkeys:" + std::to_string(configuration.dictation.size()));
  }
  bool probeHotkeyConflict(const RecordingShortcut&) const override { return false; }
  std::uint64_t beginCapture(const std::shared_ptr<IRecordingHotkeyCaptureObserver>&) override { return 0; }
  void cancelShortcutCapture(std::uint64_t) override {}
  void stop() override {}

  bool activation = false;
  bool recording = false;
  bool handsFree = false;

 private:
  // Held by reference so several fakes can write to one log; the log has to be constructed before
  // the fake and outlive it.
  Calls& log_;
};

class FakeDictation final : public IHotkeyDictationCommands {
 public:
  explicit FakeDictation(Calls& log) : log_(log) {}
  // Answers with whatever the test stored in `current`. Reporting a state to the adapter does not
  // change it, so a test can make a fresh reading disagree with the latest report.
  ControllerSnapshot snapshot() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IDictationStateObserver>) override { return {}; }
  void setOnboardingActive(bool active) override { onboardingActive = active; }
  void captureEditSelection() override { log_.push_back("captureEditSelection"); }
  void startRecordingFromHotkey(ActivationSource source, RecordingInteraction interaction,
                                std::shared_ptr<RecordingGestureTelemetry>) override {
    // The enumerators are logged as numbers, so the expected texts depend on their values: a
    // push-to-talk start ends in "interaction=1", a hands-free start in "interaction=0". The
    // telemetry argument leaves no trace.
    log_.push_back("start source=" + std::to_string(static_cast<int>(source)) +
                   " interaction=" + std::to_string(static_cast<int>(interaction)));
  }
  void stopRecording(StopSource source, std::shared_ptr<RecordingGestureTelemetry>) override {
    log_.push_back("stop source=" + std::to_string(static_cast<int>(source)));
  }
  void cancel(CancelReason reason) override {
    log_.push_back("cancel reason=" + std::to_string(static_cast<int>(reason)));
  }
  void prewarmCapture(bool practice) override {
    log_.push_back(practice ? "prewarm practice=1" : "prewarm practice=0");
  }
  void releasePrewarmedCapture() override { log_.push_back("releasePrewarm"); }

  ControllerSnapshot current;
  // Empty until the adapter calls `setOnboardingActive`. An empty optional equals neither true nor
  // false, so a call that never came fails the comparison even where false is expected.
  std::optional<bool> onboardingActive;

 private:
  Calls& log_;
};

class FakeOnboarding final : public IOnboardingStateSource {
 public:
  OnboardingState state() const override { return current; }
  ObserverConnection addObserver(std::weak_ptr<IOnboardingStateObserver>) override { return {}; }
  // The default is the state the tables describe as after onboarding, where the hotkey dictates
  // normally.
  OnboardingState current{4, 0};
};

// The log comes first because members are constructed in declaration order and destroyed in
// reverse, and both fakes below it keep a reference to it.
struct HotkeyAdapterFixture {
  Calls log;
  FakeHotkeys hotkeys{log};
  FakeDictation dictation{log};
  FakeOnboarding onboarding;
};

TEST(RecordingHotkeyRuntimeAdapter, RoutesEachEventKindByTheOnboardingState) {
  using Kind = RecordingHotkeyEventKind;
  // `expected` is the whole log after one event, so an empty list means the event must cause no
  // logged command at all.
  struct Case {
    std::string_view name;
    Kind kind;
    OnboardingState onboarding;
    Calls expected;
  };
  // In an onboarding state the first number is the stage and the second the step within stage 3.
  // While the steps show, starts, stops and edit selections are dropped. A prewarm passes as
  // practice at {3, 2} and {3, 3}, is dropped at {3, 0}, and passes as ordinary at {4, 0}. A
  // prewarm release passes even at {3, 0}, so a warm capture can be let go whatever the step.
  const Case cases[] = {
      {"edit selection after onboarding", Kind::inputsReleased, {4, 0}, {"captureEditSelection"}},
      {"push-to-talk start", Kind::pushToTalkStart, {4, 0}, {"start source=0 interaction=1"}},
      {"push-to-talk start on the welcome-back page", Kind::pushToTalkStart, {2, 0}, {"start source=0 interaction=1"}},
      {"stop", Kind::recordingStop, {4, 0}, {"stop source=0"}},
      {"hands-free start", Kind::handsFreeStart, {4, 0}, {"start source=0 interaction=0"}},
      {"cancel chord", Kind::recordingCancel, {4, 0}, {"cancel reason=2"}},
      {"stop while the onboarding steps show", Kind::recordingStop, {3, 2}, {}},
      {"start while the onboarding steps show", Kind::pushToTalkStart, {3, 3}, {}},
      {"edit selection while the onboarding steps show", Kind::inputsReleased, {3, 0}, {}},
      {"prewarm at the dictation practice", Kind::prewarm, {3, 2}, {"prewarm practice=1"}},
      {"prewarm at the editing practice", Kind::prewarm, {3, 3}, {"prewarm practice=1"}},
      {"prewarm at the first onboarding step", Kind::prewarm, {3, 0}, {}},
      {"prewarm after onboarding", Kind::prewarm, {4, 0}, {"prewarm practice=0"}},
      {"prewarm release during the steps", Kind::prewarmRelease, {3, 0}, {"releasePrewarm"}},
      {"prewarm release after onboarding", Kind::prewarmRelease, {4, 0}, {"releasePrewarm"}},
      {"configuration change", Kind::configurationChanged, {4, 0}, {}},
      {"primary input change", Kind::primaryInputChanged, {4, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HotkeyAdapterFixture f;
    // Set before `create`, since the adapter gets no onboarding report in this test and has to
    // take the state from the source.
    f.onboarding.current = c.onboarding;
    auto adapter = RecordingHotkeyRuntimeAdapter::create(f.hotkeys, f.dictation, f.onboarding);
    // Drops anything logged during creation, so that the comparison covers the one event alone.
    f.log.clear();
    RecordingHotkeyEvent event;
    event.kind = c.kind;
    adapter->onRecordingHotkeyEvent(event);
    EXPECT_EQ(f.log, c.expected);
  }
}

TEST(RecordingHotkeyRuntimeAdapter, KeepsTheServiceSwitchesInStepWithDictationAndOnboarding) {
  // Phase, source and interaction go in through the snapshot, onboarding through its source; the
  // last three are the switch values the service must end with.
  struct Case {
    std::string_view name;
    ControllerPhase phase;
    std::optional<ActivationSource> source;
    std::optional<RecordingInteraction> interaction;
    OnboardingState onboarding;
    bool recording, handsFree, activation;
  };
  using P = ControllerPhase;
  const auto hotkey = ActivationSource::hotkey;
  const auto widget = ActivationSource::toolkitClick;
  const auto free = RecordingInteraction::handsFree;
  const auto held = RecordingInteraction::pushToTalk;
  // Recording is on while arming or recording. Hands-free also needs both the hotkey as source and
  // the hands-free interaction, so the same recording started from the widget leaves it off, as do
  // missing codes. Activation is off while processing, unavailable or shut down, except at a
  // practice step: unavailable gives false at {4, 0} and {3, 0} but true at {3, 2}.
  const Case cases[] = {
      {"idle", P::ready, {}, {}, {4, 0}, false, false, true},
      {"arming from the hotkey, hands-free", P::arming, hotkey, free, {4, 0}, true, true, true},
      {"recording from the hotkey, hands-free", P::recording, hotkey, free, {4, 0}, true, true, true},
      {"recording from the widget, hands-free", P::recording, widget, free, {4, 0}, true, false, true},
      {"recording held", P::recording, hotkey, held, {4, 0}, true, false, true},
      {"recording without activation codes", P::recording, {}, {}, {4, 0}, true, false, true},
      {"processing", P::processing, hotkey, held, {4, 0}, false, false, false},
      {"no voice", P::noVoice, {}, {}, {4, 0}, false, false, true},
      {"failed", P::failed, {}, {}, {4, 0}, false, false, true},
      {"shut down", P::shutDown, {}, {}, {4, 0}, false, false, false},
      {"unavailable", P::unavailable, {}, {}, {4, 0}, false, false, false},
      {"unavailable at the dictation practice", P::unavailable, {}, {}, {3, 2}, false, false, true},
      {"unavailable at the first onboarding step", P::unavailable, {}, {}, {3, 0}, false, false, false},
      {"processing at the editing practice", P::processing, {}, {}, {3, 3}, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HotkeyAdapterFixture f;
    f.onboarding.current = c.onboarding;
    auto adapter = RecordingHotkeyRuntimeAdapter::create(f.hotkeys, f.dictation, f.onboarding);
    // The fake controller's `current` keeps its default here, so the expected switches can come
    // only from the snapshot handed over in the report.
    ControllerSnapshot snapshot;
    snapshot.phase = c.phase;
    snapshot.activationSource = c.source;
    snapshot.interaction = c.interaction;
    adapter->onDictationStateChanged(snapshot);
    EXPECT_EQ(f.hotkeys.recording, c.recording);
    EXPECT_EQ(f.hotkeys.handsFree, c.handsFree);
    EXPECT_EQ(f.hotkeys.activation, c.activation);
  }
}

// Each source reports on its own thread, so when one reports, a reading of the other may predate
// that other's latest report; the latest report must win.
TEST(RecordingHotkeyRuntimeAdapter, AReadingOlderThanTheOtherSourcesLatestReportDoesNotUndoIt) {
  {
    SCOPED_TRACE("the controller reported ready; an onboarding change reads the controller before that");
    HotkeyAdapterFixture f;
    // The fake keeps answering unavailable throughout this block, standing for a reading taken
    // before the controller's report of ready.
    f.dictation.current.phase = ControllerPhase::unavailable;
    auto adapter = RecordingHotkeyRuntimeAdapter::create(f.hotkeys, f.dictation, f.onboarding);
    ControllerSnapshot ready;
    ready.phase = ControllerPhase::ready;
    adapter->onDictationStateChanged(ready);
    // If the adapter trusted a new reading here, it would combine unavailable with {4, 0} and turn
    // activation off, undoing the ready it was told about.
    adapter->onOnboardingStateChanged({4, 0});
    EXPECT_TRUE(f.hotkeys.activation);
  }
  {
    SCOPED_TRACE("onboarding reached the dictation practice; a controller report reads onboarding before that");
    HotkeyAdapterFixture f;
    f.dictation.current.phase = ControllerPhase::unavailable;
    auto adapter = RecordingHotkeyRuntimeAdapter::create(f.hotkeys, f.dictation, f.onboarding);
    // The source's `current` stays at {4, 0}, so the practice step is known to the adapter from
    // this report alone.
    adapter->onOnboardingStateChanged({3, 2});
    ControllerSnapshot unavailable;
    unavailable.phase = ControllerPhase::unavailable;
    // Unavailable with a stale {4, 0} would mean off; with the reported {3, 2} it means on. The
    // result therefore shows which onboarding state was used.
    adapter->onDictationStateChanged(unavailable);
    EXPECT_TRUE(f.hotkeys.activation) << "the practice keeps the hotkey on";
  }
}

TEST(RecordingHotkeyRuntimeAdapter, TellsTheControllerWhenOnboardingNoLongerOwnsTheHotkeyAndLeavesTheServiceNeutral) {
  struct Case {
    std::string_view name;
    OnboardingState onboarding;
    bool onboardingActive;
  };
  // `onboardingActive` is the argument `setOnboardingActive` must receive. It is true where
  // onboarding has let go of the hotkey, {2, 0} and {4, 0}, and false where it has not, {3, 2} and
  // {0, 0}.
  const Case cases[] = {
      {"welcome-back page", {2, 0}, true},
      {"onboarding steps", {3, 2}, false},
      {"completed", {4, 0}, true},
      {"not started", {0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HotkeyAdapterFixture f;
    f.onboarding.current = c.onboarding;
    // A hands-free recording from the hotkey turns all three switches on, whatever the onboarding
    // state in this table. It has to be in place before `create`, because no state report follows.
    f.dictation.current.phase = ControllerPhase::recording;
    f.dictation.current.activationSource = ActivationSource::hotkey;
    f.dictation.current.interaction = RecordingInteraction::handsFree;
    auto adapter = RecordingHotkeyRuntimeAdapter::create(f.hotkeys, f.dictation, f.onboarding);
    EXPECT_EQ(f.dictation.onboardingActive, c.onboardingActive);
    // The first application reads a fresh controller snapshot.
    EXPECT_TRUE(f.hotkeys.recording);
    EXPECT_TRUE(f.hotkeys.handsFree);
    EXPECT_TRUE(f.hotkeys.activation);
    // The fakes hold no reference to the adapter, so this destroys it. Its destruction must switch
    // off all three, or the service would stay in a recording state that nobody updates any more.
    adapter.reset();
    EXPECT_FALSE(f.hotkeys.recording);
    EXPECT_FALSE(f.hotkeys.handsFree);
    EXPECT_FALSE(f.hotkeys.activation);
  }
}

class FakeEscape final : public IEscapeCancellationService {
 public:
  void start() override {}
  ObserverConnection addObserver(std::weak_ptr<IEscapeCancellationObserver>) override { return {}; }
  void setArmed(bool armed) override { armedCalls.push_back(armed); }
  void stop() override {}
  // Keeps the whole history and not just the last value, so that the disarming on release can be
  // told apart from an earlier false.
  std::vector<bool> armedCalls;
};

TEST(EscapeCancellationRuntimeAdapter, ArmsForArmingRecordingAndProcessingOnlyAndCancelsWithEscape) {
  using P = ControllerPhase;
  // Pairs each phase with whether Escape must be armed: on for the three phases in which a
  // dictation is under way, off at rest and after each way of ending.
  const std::pair<P, bool> phases[] = {
      {P::unavailable, false}, {P::ready, false},   {P::arming, true},         {P::recording, true},
      {P::processing, true},   {P::noVoice, false}, {P::emptyResponse, false}, {P::fallback, false},
      {P::cancelled, false},   {P::failed, false},  {P::shutDown, false},
  };
  Calls log;
  FakeDictation dictation{log};
  FakeEscape escape;
  auto adapter = EscapeCancellationRuntimeAdapter::create(escape, dictation);
  for (const auto& [phase, armed] : phases) {
    SCOPED_TRACE(static_cast<int>(phase));
    ControllerSnapshot snapshot;
    snapshot.phase = phase;
    adapter->onDictationStateChanged(snapshot);
    // Guards `back()` below, which is undefined on an empty vector. The history is not cleared
    // between phases, so an adapter that reports just the changes would pass as well.
    ASSERT_FALSE(escape.armedCalls.empty());
    EXPECT_EQ(escape.armedCalls.back(), armed);
  }
  // The last phase reported was shut down, yet the press still becomes a cancel: the adapter does
  // not check the phase again and relies on the service being disarmed.
  adapter->onEscapePressed();
  EXPECT_EQ(log, (Calls{"cancel reason=0"}));
  // Cleared so that the comparison after the release sees exactly one call, the disarming one.
  escape.armedCalls.clear();
  adapter.reset();
  EXPECT_EQ(escape.armedCalls, (std::vector<bool>{false})) << "a released adapter leaves Escape to the applications";
}

// With the real service: Escape typed in another application while a dictation records cancels it
// and never reaches that application; at rest it passes.
TEST(EscapeCancellationRuntimeAdapter, EscapeInAnotherApplicationCancelsARecordingAndPassesAtRest) {
  namespace in = platform::input;
  in::InputTestControl control;
  const in::WindowHandle editor = control.createWindow({4242, 4243});
  control.setForegroundWindow(editor);
  Calls log;
  FakeDictation dictation{log};
  WindowsEscapeCancellationService escape;
  escape.start();
  auto adapter = EscapeCancellationRuntimeAdapter::create(escape, dictation);
  // Counts Escape events that reached an application. A press and its release count separately, so
  // one keystroke that passes adds two.
  auto escapesDelivered = [&] {
    const auto delivered = control.deliveredKeys();
    return std::count_if(delivered.begin(), delivered.end(),
                         [](const auto& key) { return key.event.vkCode == in::vk::escape; });
  };
  ControllerSnapshot snapshot;
  snapshot.phase = ControllerPhase::recording;
  adapter->onDictationStateChanged(snapshot);
  // True means the key was swallowed. The release has to be swallowed too, or the editor would
  // receive a key-up without its key-down.
  EXPECT_TRUE(control.keyDown(in::keys::escape));
  EXPECT_TRUE(control.keyUp(in::keys::escape));
  // The cancel does not have to be in the log when `keyDown` returns, so the test pumps until it
  // arrives; reading the log at once could find it empty.
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return !log.empty(); }));
  EXPECT_EQ(log, (Calls{"cancel reason=0"}));
  EXPECT_EQ(escapesDelivered(), 0);
  snapshot.phase = ControllerPhase::cancelled;
  adapter->onDictationStateChanged(snapshot);
  // With the phase at cancelled the service is disarmed, so both halves pass and the delivered
  // count goes from 0 to 2.
  EXPECT_FALSE(control.keyDown(in::keys::escape));
  EXPECT_FALSE(control.keyUp(in::keys::escape));
  EXPECT_EQ(escapesDelivered(), 2);
  // Arms the service again, so that the key passing after the reset can be explained only by the
  // adapter's destruction, not by a phase at rest.
  snapshot.phase = ControllerPhase::processing;
  adapter->onDictationStateChanged(snapshot);
  adapter.reset();
  EXPECT_FALSE(control.keyDown(in::keys::escape)) << "the adapter disarmed the service as it went";
  control.keyUp(in::keys::escape);
  escape.stop();
  // Still the one cancel from the first Escape: neither of the two later presses produced another.
  EXPECT_EQ(log.size(), 1u);
}

class FakePreferences final : public ILocalPreferencesSource {
 public:
  LocalPreferencesStatus status() const override { return current; }
  // A missing key gives an empty optional. A stored value comes back as `std::any`, so the reader
  // has to ask for its exact type.
  std::optional<std::any> value(const std::string& key) const override {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  ObserverConnection addObserver(std::unordered_set<std::string> keys,
                                 std::weak_ptr<ILocalPreferencesObserver>) override {
    // Keeps the keys for the test to compare and drops the observer; changes reach the adapter
    // through direct calls.
    observedKeys = std::move(keys);
    return {};
  }
  LocalPreferencesStatus current{LocalPreferencesState::ready, 1};
  std::map<std::string, std::any> values;
  std::unordered_set<std::string> observedKeys;
};

class RecordingApplier final : public IDictationLanguagePreferenceApplier {
 public:
  explicit RecordingApplier(Calls& log) : log_(log) {}
  void applyDictationLanguagePreference(const DictationLanguagePreference& preference) override {
    // Logs the setting text and not the codes, so {"en", "de"} chosen manually appears as
    // "language:en,de".
    log_.push_back("language:" + dictationLanguageSetting(preference));
  }

 private:
  Calls& log_;
};

TEST(RecordingPreferenceRuntimeAdapter, AppliesTheLanguageFirstAndTheHotkeysSecondOnlyWhenReady) {
  Calls log;
  // Hotkeys and applier share one log, which is what makes the order between the two receivers
  // visible.
  FakeHotkeys hotkeys(log);
  RecordingApplier applier(log);
  FakePreferences preferences;
  RecordingHotkeyConfiguration configuration = defaultRecordingHotkeys(false);
  preferences.values[std::string(recordingHotkeysPreferenceKey)] = configuration;
  preferences.values[std::string(dictationLanguagePreferenceKey)] = DictationLanguagePreference{false, {"en", "de"}};

  auto adapter = RecordingPreferenceRuntimeAdapter::create(preferences, hotkeys, applier);
  EXPECT_EQ(preferences.observedKeys, (std::unordered_set<std::string>{std::string(recordingHotkeysPreferenceKey),
                                                                       std::string(dictationLanguagePreferenceKey)}));
  // Index 0 is the language entry and index 1 the hotkeys entry; the cases below pick from it by
  // these positions.
  const Calls reload{"language:en,de", "hotkeys:" + std::to_string(configuration.dictation.size())};
  EXPECT_EQ(log, reload) << "the first call is a reload";

  struct Case {
    std::string_view name;
    LocalPreferencesChange change;
    Calls expected;
  };
  // Each change holds a status, the changed keys and a reload flag. With the flag set, the empty
  // key list still applies both values; without it, just the listed keys count. A state other than
  // ready wins over the flag, so loading and unbound apply nothing.
  const Case cases[] = {
      {"loading changes nothing", {{LocalPreferencesState::loading, 2}, {}, true}, {}},
      {"unbound changes nothing", {{LocalPreferencesState::unbound, 2}, {}, true}, {}},
      {"reload", {{LocalPreferencesState::ready, 2}, {}, true}, reload},
      {"hotkeys only",
       {{LocalPreferencesState::ready, 3}, {std::string(recordingHotkeysPreferenceKey)}, false},
       {reload[1]}},
      {"language only",
       {{LocalPreferencesState::ready, 4}, {std::string(dictationLanguagePreferenceKey)}, false},
       {reload[0]}},
      {"another key", {{LocalPreferencesState::ready, 5}, {"appearance.theme"}, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    adapter->onLocalPreferencesChanged(c.change);
    EXPECT_EQ(log, c.expected);
  }

  // A value of another type is skipped; the other key is still applied.
  preferences.values[std::string(dictationLanguagePreferenceKey)] = std::string("en");
  log.clear();
  // A reload asks for both keys, so the skipped language and the applied hotkeys show up in the
  // same call.
  adapter->onLocalPreferencesChanged({{LocalPreferencesState::ready, 6}, {}, true});
  EXPECT_EQ(log, Calls{reload[1]});
}

TEST(RuntimePreferenceTables, DictationLanguageAndMicrophone) {
  struct LanguageCase {
    std::string_view name;
    DictationLanguagePreference preference;
    std::string expected;
  };
  // The codes are joined by commas in their given order. The automatic flag wins over any codes,
  // and a manual choice without codes gives an empty text, not "auto-detect".
  const LanguageCase languages[] = {
      {"automatic ignores the codes", {true, {"en", "de"}}, "auto-detect"},
      {"manual codes in order", {false, {"en", "de"}}, "en,de"},
      {"one code", {false, {"fr"}}, "fr"},
      {"no code", {false, {}}, ""},
  };
  for (const auto& c : languages) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dictationLanguageSetting(c.preference), c.expected);
  }
  struct MicrophoneCase {
    std::string_view name;
    MicrophonePreference preference;
    std::optional<std::string> expected;
  };
  // The special names count only under the provider "windows", compared with case: there
  // "built-in" maps to the built-in device id and "default-input" to no id. Under "Windows" or
  // "bluetooth" the same names pass through unchanged as device ids.
  const MicrophoneCase microphones[] = {
      {"built-in", {"windows", "built-in"}, std::string(builtInMicrophoneDeviceId)},
      {"system default", {"windows", "default-input"}, std::nullopt},
      {"an endpoint", {"windows", "{0.0.1.00000000}.{abc}"}, std::string("{0.0.1.00000000}.{abc}")},
      {"capital W is another provider", {"Windows", "built-in"}, std::string("built-in")},
      {"another provider's default", {"bluetooth", "default-input"}, std::string("default-input")},
  };
  for (const auto& c : microphones) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(captureDeviceIdForMicrophone(c.preference), c.expected);
  }
}

// Answers each call only when the test releases it, with the given reply.
class HeldBridge final : public IClerkJsBridge {
 public:
  std::optional<nlohmann::json> call(std::string_view, const nlohmann::json&, std::stop_token stop) override {
    std::unique_lock lock(mutex_);
    ++calls;
    entered_.notify_all();
    // The wait ignores the stop token on purpose of the test: the inner bridge still answers after
    // a stop. Once released it stays released, so later calls return at once.
    released_.wait(lock, [this] { return released; });
    // Read after the wait, so a stop requested while the call was held is seen.
    sawStop = stop.stop_requested();
    return nlohmann::json{{"status", "token"}};
  }
  void waitEntered() {
    std::unique_lock lock(mutex_);
    // The predicate checks the count, so it makes no difference whether the call arrived before or
    // after this wait began.
    entered_.wait(lock, [this] { return calls > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released = true;
    released_.notify_all();
  }
  int calls = 0;
  bool released = false;
  bool sawStop = false;

 private:
  std::mutex mutex_;
  std::condition_variable entered_;
  std::condition_variable released_;
};

TEST(CancellableClerkJsBridge, ACallInFlightAtTheStopAnswersNothingEvenWhenTheInnerBridgeAnswers) {
  HeldBridge inner;
  CancellableClerkJsBridge bridge(inner);
  // Needs a thread of its own, because the call blocks in the inner bridge until `release`; a
  // deferred launch would never enter it and `waitEntered` would hang.
  auto pending = std::async(std::launch::async, [&] { return bridge.call("getToken", nullptr, {}); });
  // The order matters: entered first, so the call is truly in flight; then cancelled; released
  // last, so the inner bridge is sure to see the stop and its answer arrives too late.
  inner.waitEntered();
  bridge.cancelAll();
  EXPECT_TRUE(bridge.stopToken().stop_requested());
  inner.release();
  EXPECT_FALSE(pending.get());
  EXPECT_TRUE(inner.sawStop) << "the inner call was told to stop";
  // Later calls do not reach the inner bridge.
  EXPECT_FALSE(bridge.call("getToken", nullptr, {}));
  EXPECT_EQ(inner.calls, 1);
}

TEST(CancellableClerkJsBridge, PassesRepliesThroughAndHonoursTheCallersStop) {
  HeldBridge inner;
  // Released before any call, so the inner bridge answers on this thread without blocking.
  inner.release();
  CancellableClerkJsBridge bridge(inner);
  const auto reply = bridge.call("getToken", nullptr, {});
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["status"], "token");
  std::stop_source caller;
  caller.request_stop();
  EXPECT_FALSE(bridge.call("getToken", nullptr, caller.get_token()));
  // The one call counted is the earlier one that returned a token.
  EXPECT_EQ(inner.calls, 1) << "a stopped caller never reaches the page";
}

class FeedRecordingDictionary final : public testing::NullDictionarySession {
 public:
  void setLearningSessionId(std::string id) override { sourceIds.push_back(std::move(id)); }
  void scheduleLearningFollowUp() override { ++followUps; }

  std::vector<std::string> sourceIds;
  int followUps = 0;
};

// `setText` arrives as the learning session id and `restartBackoff` as a scheduled follow-up.
TEST(PairDictionaryFeedAdapterTest, UploadedPairsReachTheSessionWhileItLives) {
  auto dictionary = std::make_shared<FeedRecordingDictionary>();
  PairDictionaryFeedAdapter feed(dictionary);
  feed.setText("dictation-1");
  feed.restartBackoff();
  EXPECT_EQ(dictionary->sourceIds, std::vector<std::string>{"dictation-1"});
  EXPECT_EQ(dictionary->followUps, 1);
  // The test gives up its only reference, and the adapter must not keep the session alive with one
  // of its own. The recorder is gone afterwards, so the last two calls are checked just by
  // returning normally.
  dictionary.reset();
  feed.setText("dictation-2");  // the account's session is gone: nothing to tell
  feed.restartBackoff();
}

}  // namespace
}  // namespace murmurquill
