// Which shortcuts are in force: validated replacement only while the keys are idle, the default
// that follows the keyboard layout until a configuration arrives, and the configuration analytics.

#include <gtest/gtest.h>

#include "Services/Hotkeys/Service/RecordingHotkeyEngineTestSupport.h"

namespace murmurquill {
namespace {

using hotkeytest::EngineHarness;
namespace in = platform::input;

// The fields are scan code, extended flag and mouse button. Left and right Ctrl share 0x1D and
// differ only in the extended flag.
const RecordingShortcutInput rightAlt{0x38, 1, 0};
const RecordingShortcutInput rightCtrl{0x1D, 1, 0};
const RecordingShortcutInput leftCtrl{0x1D, 0, 0};
const RecordingShortcutInput space{0x39, 0, 0};
const RecordingShortcutInput keyA{0x1E, 0, 0};
const RecordingShortcutInput keyB{0x30, 0, 0};

RecordingShortcut shortcut(std::initializer_list<RecordingShortcutInput> inputs) { return RecordingShortcut{inputs}; }

// Gives a marker text instead of failing, so a mismatch shows whether the property was absent or
// held another type.
std::string property(const MetricEvent& event, const std::string& name) {
  auto it = event.properties.find(name);
  if (it == event.properties.end()) return "<missing>";
  const auto* text = std::get_if<std::string>(&it->second);
  return text ? *text : "<not text>";
}

TEST(RecordingHotkeyConfiguration, InvalidConfigurationsAreDroppedAndTheLayoutDefaultStays) {
  // One more than the four dictation shortcuts allowed, and below one more than the three
  // hands-free ones. Each shortcut is acceptable by itself, so only the number can cause the
  // refusal.
  const std::vector<RecordingShortcut> five(5, shortcut({rightCtrl}));
  const std::vector<RecordingShortcut> four(4, shortcut({leftCtrl, space}));
  struct Case {
    std::string_view name;
    RecordingHotkeyConfiguration configuration;
  };
  const Case cases[] = {
      {"five dictation shortcuts", {five, {}}},
      {"four hands-free shortcuts", {{shortcut({rightCtrl})}, four}},
      {"no dictation shortcut", {{}, {shortcut({leftCtrl, space})}}},
      {"two plain keys", {{shortcut({keyA, keyB})}, {}}},
      {"a rejected hands-free shortcut", {{shortcut({rightCtrl})}, {shortcut({keyA})}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    h.engine.setConfigurationStep(c.configuration);
    h.pump();
    EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})});
    // Revision 2 is the layout default set by the start; a refused configuration must not raise
    // it.
    EXPECT_EQ(h.engine.effectiveConfiguration().revision, 2u);
    EXPECT_TRUE(h.host.events.empty());
    // Ending a recording makes the engine look at the foreground layout again. The German layout
    // uses AltGr, so the default moves to right Ctrl, which could not happen if the refused
    // configuration had counted as explicit.
    h.host.layout = in::germanLayout;
    h.engine.applyRecordingActive(true);
    h.engine.applyRecordingActive(false);
    h.pump();
    EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightCtrl})})
        << "an invalid configuration does not make the configuration explicit";
  }
}

TEST(RecordingHotkeyConfiguration, AConfigurationWhileStoppedIsDropped) {
  EngineHarness h;
  // Without a window the step returns before it looks at the shortcuts, so the default from the
  // start remains.
  h.host.window = false;
  h.engine.setConfigurationStep({{shortcut({rightCtrl})}, {}});
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})});
}

TEST(RecordingHotkeyConfiguration, ReplacementPublishesNewListsLabelsAndRevisionTogether) {
  EngineHarness h;
  h.configure({shortcut({leftCtrl, space}), shortcut({rightCtrl})}, {shortcut({rightAlt})});
  const auto effective = h.engine.effectiveConfiguration();
  EXPECT_EQ(effective.dictationLabels, (std::vector<std::u16string>{u"Left Ctrl + Space", u"Right Ctrl"}));
  EXPECT_EQ(effective.handsFreeSingleTapLabels, std::vector<std::u16string>{u"Right Alt"});
  // One above the layout default's 2. The keyboard layout state has to show the same number, as
  // both are written together.
  EXPECT_EQ(effective.revision, 3u);
  EXPECT_EQ(h.engine.keyboardLayoutState().revision, 3u);
  ASSERT_EQ(h.count(RecordingHotkeyEventKind::configurationChanged), 1);
  EXPECT_TRUE(h.host.events[0].current);
}

// Each row gives the flag before and after the change. Only a single right Alt or right Ctrl in
// first place may alter it.
TEST(RecordingHotkeyConfiguration, TheFirstShortcutDecidesWhetherRightCtrlIsPrimary) {
  struct Case {
    std::string_view name;
    RecordingShortcut first;
    std::uint32_t before;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"right Alt alone", shortcut({rightAlt}), 1, 0},
      {"right Ctrl alone", shortcut({rightCtrl}), 0, 1},
      {"Ctrl with Space leaves it", shortcut({leftCtrl, space}), 1, 1},
      {"Ctrl with Space leaves it off", shortcut({leftCtrl, space}), 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineHarness h;
    // The harness starts with the right Alt default, which means 0, so a starting value of 1 is
    // reached by configuring right Ctrl first.
    if (c.before == 1) h.configure({shortcut({rightCtrl})});
    h.configure({c.first});
    EXPECT_EQ(h.engine.keyboardLayoutState().rightControlPrimary, c.expected);
    EXPECT_EQ(h.engine.keyboardLayoutState().altGrLayout, 0u) << "the layout flag is not the configuration's";
  }
}

TEST(RecordingHotkeyConfiguration, AConfigurationDuringAGestureWaitsUntilTheKeysAreReleased) {
  EngineHarness h;
  h.down(in::keys::rightAlt);
  // Holding the key for 250 ms puts a gesture in progress, so both configurations that follow have
  // to wait.
  h.advance(250);
  h.host.metrics.clear();
  h.host.events.clear();
  h.configure({shortcut({leftCtrl, space})});
  // Overwrites the waiting Ctrl with Space. Applying both in turn would give two change events
  // instead of the one expected after the release.
  h.configure({shortcut({rightCtrl})});
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})});
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::configurationChanged), 0);
  ASSERT_FALSE(h.host.metrics.empty());
  // The last metric is normally $set, which keeps its values one level deeper, so the lookup steps
  // back to the event before it.
  EXPECT_EQ(
      property(h.host.metrics.back().name == "$set" ? h.host.metrics[h.host.metrics.size() - 2] : h.host.metrics.back(),
               "configured_dictation_hotkeys"),
      "rightControl")
      << "the configured lists are reported at once";
  // With the key up nothing is held and no gesture runs, so the waiting configuration goes in.
  h.up(in::keys::rightAlt);
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightCtrl})})
      << "only the second configuration of the gesture is applied";
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::configurationChanged), 1);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{5, 3}));
}

TEST(RecordingHotkeyConfiguration, AnEqualConfigurationDropsThePendingOneWithoutAnEvent) {
  EngineHarness h;
  h.configure({shortcut({rightAlt})});
  // The revision stays, yet the configuration now counts as explicit, which the end of this test
  // relies on.
  EXPECT_EQ(h.engine.effectiveConfiguration().revision, 2u) << "equal to the layout default: no new revision";
  h.host.events.clear();
  h.down(in::keys::rightAlt);
  h.configure({shortcut({rightCtrl})});
  // Equal to what is in force, so it removes the waiting right Ctrl instead of queueing behind it.
  h.configure({shortcut({rightAlt})});
  h.advance(50);
  h.up(in::keys::rightAlt);
  // Leaves time for the short tap to settle completely. A configuration that was still waiting
  // would be applied by then.
  h.advance(600);
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})});
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::configurationChanged), 0);
  // Explicit now: layout switches no longer change the shortcut.
  h.host.layout = in::germanLayout;
  // A key event makes the engine notice a changed foreground layout, so an unrelated key is enough
  // to test that nothing follows.
  h.down(in::keys::a);
  h.up(in::keys::a);
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})});
  EXPECT_EQ(h.engine.keyboardLayoutState().altGrLayout, 0u);
}

TEST(RecordingHotkeyConfiguration, TheDefaultFollowsTheForegroundLayoutExceptWhileRecording) {
  EngineHarness h;
  EXPECT_EQ(h.host.probes, 1) << "start probes the foreground layout once";
  h.host.layout = in::germanLayout;
  h.down(in::keys::a);  // the layout is not cached yet: the probe is deferred to the hook window
  h.up(in::keys::a);
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightCtrl})});
  // The flag for right Ctrl, the AltGr flag and revision 3, one above the start. Unlike a
  // configuration, a layout change sets both flags.
  EXPECT_EQ(h.engine.keyboardLayoutState(), (RecordingKeyboardLayoutState{1, 1, 3}));
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::configurationChanged), 1);
  h.host.layout = in::usEnglishLayout;
  h.down(in::keys::a);
  h.up(in::keys::a);
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})});
  // One probe for the US layout at the start and one for the German layout. The return to US adds
  // none.
  EXPECT_EQ(h.host.probes, 2) << "known layouts come from the cache";
  h.engine.applyRecordingActive(true);
  h.host.layout = in::germanLayout;
  // The same key press that switched the default earlier must leave it alone while a recording is
  // active.
  h.down(in::keys::a);
  h.up(in::keys::a);
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})})
      << "the shortcut that started a recording stays until it ends";
  // The layout passed over during the recording is taken up when it ends, without a further key
  // press.
  h.engine.applyRecordingActive(false);
  h.pump();
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightCtrl})});
}

TEST(RecordingHotkeyConfiguration, AnUnprobedLayoutBlocksThePressThatMetIt) {
  EngineHarness h;
  h.host.layout = in::germanLayout;
  h.host.events.clear();
  // Right Ctrl is not yet the shortcut when it goes down. The probe makes it so while it is held,
  // and this press must not turn into a gesture halfway.
  h.down(in::keys::rightCtrl);
  h.advance(300);
  h.up(in::keys::rightCtrl);
  EXPECT_EQ(h.gestureKinds(), std::vector<int>{3}) << "the key that met the new layout starts nothing";
  h.host.events.clear();
  // The same key held for the same 300 ms now starts a gesture, because the layout is known and no
  // key was held over the change.
  h.down(in::keys::rightCtrl);
  h.advance(300);
  EXPECT_EQ(h.gestureKinds(), (std::vector<int>{8, 4}));
}

TEST(RecordingHotkeyConfiguration, AnalyticsAreSentOncePerChangeAndAgainAfterARestart) {
  EngineHarness h;
  h.configure({shortcut({leftCtrl, space})}, {shortcut({rightAlt})});
  // Each change is sent as a pair: the named event first, then $set with the same lists.
  ASSERT_EQ(h.host.metrics.size(), 2u);
  EXPECT_EQ(h.host.metrics[0].name, "hotkey_configuration_changed");
  // 57 is the scan code 0x39 of Space written in decimal.
  EXPECT_EQ(property(h.host.metrics[0], "effective_dictation_hotkeys"), "combo:leftControl+key:57:encoded:Space");
  EXPECT_EQ(property(h.host.metrics[0], "configured_hands_free_hotkeys"), "rightAlt");
  EXPECT_EQ(property(h.host.metrics[0], "hotkey_configuration_status"), "active");
  EXPECT_EQ(std::get<std::int64_t>(h.host.metrics[0].properties.at("attempt_telemetry_version")), 1);
  EXPECT_EQ(h.host.metrics[1].name, "$set");
  const auto& set = std::get<std::map<std::string, std::string>>(h.host.metrics[1].properties.at("$set"));
  EXPECT_EQ(set.at("effective_hands_free_hotkeys"), "rightAlt");
  h.host.metrics.clear();
  // Takes the equal path, which still calls the report; only the comparison with the last sent
  // properties keeps it quiet.
  h.configure({shortcut({leftCtrl, space})}, {shortcut({rightAlt})});
  h.engine.windowProcedure(hotkeyMessage::command, 0, 0);
  EXPECT_TRUE(h.host.metrics.empty()) << "unchanged properties are not sent again";
  // Stopping and starting must forget what was last sent, although the lists themselves are
  // unchanged.
  h.engine.stopSteps();
  h.engine.startSteps();
  h.pump();
  h.engine.windowProcedure(hotkeyMessage::command, 0, 0);
  EXPECT_EQ(h.host.metrics.size(), 2u) << "the first report after a start is always sent";
}

// Missing metrics silence the report only; the shortcut must still change.
TEST(RecordingHotkeyConfiguration, WithoutAnalyticsNothingIsSent) {
  EngineHarness h;
  h.host.metricsPresent = false;
  h.configure({shortcut({rightCtrl})});
  EXPECT_TRUE(h.host.metrics.empty());
  EXPECT_EQ(h.engine.effectiveConfiguration().dictation, std::vector{shortcut({rightCtrl})});
}

}  // namespace
}  // namespace murmurquill

namespace murmurquill {
namespace {

TEST(RecordingHotkeyConfiguration, AStartWithoutAnyKeyboardLayoutStillHasTheRightAltDefault) {
  // A null layout equals the "nothing applied yet" state; the start must not leave the service
  // without a dictation shortcut.
  platform::ManualClock clock;
  // Declared before the engine and after the clock, so the engine is destroyed first and the clock
  // outlives its override.
  platform::ScopedClockOverride clockOverride(clock);
  hotkeytest::ScriptedHost host;
  host.layout = 0;
  RecordingHotkeyEngine engine(200, host);
  // No pump follows, so the default must already be in place when this call returns.
  engine.startSteps();
  EXPECT_EQ(engine.effectiveConfiguration().dictation, std::vector{shortcut({rightAlt})});
  // Revision 2 is the same as after a start with a normal layout, and both flags are 0 because no
  // AltGr was found.
  EXPECT_EQ(engine.keyboardLayoutState(), (RecordingKeyboardLayoutState{0, 0, 2}));
}

}  // namespace
}  // namespace murmurquill
