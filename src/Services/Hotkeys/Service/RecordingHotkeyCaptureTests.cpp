// Shortcut capture for the editors, driven by scripted input into the application's own window.

#include <gtest/gtest.h>

#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "platform/core/Thread.h"

namespace murmurquill {
namespace {

using hotkeytest::CaptureRecorder;
using hotkeytest::EngineHarness;
using Status = RecordingHotkeyCaptureStatus;
namespace in = platform::input;
namespace keys = platform::input::keys;

// Two distinct non-zero handles that exist only for the scripted host. CaptureHarness marks both
// as shown, so a switch between them is a change of foreground and not a window disappearing.
constexpr in::WindowHandle editorWindow = 0x7000;
constexpr in::WindowHandle otherApplication = 0x7200;

// Builds the normalised form in which the engine reports a key, so expectations can be compared
// with results field by field. The last field is the mouse button and stays 0 for keys; the middle
// button is written {0, 0, 3} instead.
RecordingShortcutInput inputOf(const in::Key& key) {
  return normalizeRecordingInput({key.scan, static_cast<std::uint8_t>(key.extended ? 1 : 0), 0});
}

// The settings window (the assisted-input window) is in front and an editor captures.
struct CaptureHarness : EngineHarness {
  // The host has to know the windows and the foreground before the engine is told which window is
  // assisted, and the pump lets that take effect before the capture begins. Events are cleared
  // last, so a test sees only what its own input causes.
  CaptureHarness() {
    host.shown[editorWindow] = true;
    host.shown[otherApplication] = true;
    host.foreground = editorWindow;
    engine.setAssistedInputWindowStep(editorWindow);
    pump();
    captureId = engine.beginCaptureStep(editor);
    host.events.clear();
  }
  // The harness holds this reference for the test. One test resets it and expects the capture to
  // stop with it, so the engine must not keep the recorder alive.
  std::shared_ptr<CaptureRecorder> editor = std::make_shared<CaptureRecorder>();
  std::uint64_t captureId = 0;
};

TEST(ShortcutCapture, ThreeKeysAreReportedAsTheyGrowAndCapturedInNormalisedOrder) {
  CaptureHarness h;
  ASSERT_NE(h.captureId, 0u);
  std::vector<bool> swallowed;
  // Keys go up in another order than they went down. The result must not depend on that: releasing
  // Space first still yields Ctrl, Shift, Space.
  for (const auto& key : {keys::leftCtrl, keys::leftShift, keys::space}) swallowed.push_back(h.down(key));
  for (const auto& key : {keys::space, keys::leftCtrl, keys::leftShift}) swallowed.push_back(h.up(key));
  EXPECT_EQ(swallowed, std::vector<bool>(6, true));
  ASSERT_EQ(h.editor->progressReports.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(h.editor->progressReports[i].shortcut);
    // One report for each key-down, holding 1, 2 and then 3 inputs. The three key-ups add no
    // report, which is why the count above is exactly three.
    EXPECT_EQ(h.editor->progressReports[i].shortcut->inputs.size(), i + 1);
    EXPECT_EQ(h.editor->progressReports[i].captureId, h.captureId);
  }
  ASSERT_EQ(h.editor->results.size(), 1u);
  const auto& result = h.editor->results[0];
  EXPECT_EQ(result.status, Status::captured);
  ASSERT_TRUE(result.shortcut);
  EXPECT_EQ(result.shortcut->inputs,
            (std::vector{inputOf(keys::leftCtrl), inputOf(keys::leftShift), inputOf(keys::space)}));
  // The final label is the one the editor already showed after the third key, so the text does not
  // change when the keys are released.
  EXPECT_EQ(result.label, h.editor->progressReports[2].label);
  EXPECT_FALSE(result.label.empty());
  EXPECT_TRUE(h.gestureKinds().empty() || h.gestureKinds() == std::vector<int>{3})
      << "no gesture starts from the captured keys";
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::prewarm), 0);
}

TEST(ShortcutCapture, HowACaptureEnds) {
  struct Case {
    std::string_view name;
    // The third value is what the hook returns for that event: true keeps it from the focused
    // window, false lets it through.
    std::vector<std::tuple<in::Key, bool, bool>> keys;  // (key, down, swallowed) in order
    Status status;
    // Set for rejected shortcuts too, since a rejection still reports the inputs it refused.
    // Without a value the result must have neither a shortcut nor a label.
    std::optional<std::vector<in::Key>> shortcut;
  };
  const Case cases[] = {
      {"a single plain key",
       {{keys::a, true, true}, {keys::a, false, true}},
       Status::rejectedSinglePlainKey,
       std::vector{keys::a}},
      {"two main keys end at the second key-down; their key-ups drain",
       {{keys::a, true, true}, {keys::b, true, true}, {keys::a, false, true}, {keys::b, false, true}},
       Status::rejectedSeveralMainInputs,
       std::vector{keys::a, keys::b}},
      {"a fourth input is too many",
       {{keys::leftCtrl, true, true},
        {keys::leftShift, true, true},
        {keys::leftAlt, true, true},
        {keys::leftWin, true, true},
        {keys::leftWin, false, true},
        {keys::leftAlt, false, true},
        {keys::leftShift, false, true},
        {keys::leftCtrl, false, true}},
       Status::tooManyInputs,
       std::nullopt},
      {"right Alt alone is a modifier shortcut",
       {{keys::rightAlt, true, true}, {keys::rightAlt, false, true}},
       Status::captured,
       std::vector{keys::rightAlt}},
      // Escape's own release is no longer the capture's: it reaches the editor's window.
      {"Escape cancels and is not recorded",
       {{keys::leftCtrl, true, true},
        {keys::escape, true, true},
        {keys::escape, false, false},
        {keys::leftCtrl, false, true}},
       Status::cancelled,
       std::nullopt},
      {"a key-up alone captures nothing", {{keys::a, false, true}}, Status::cancelled, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case, so no held or draining key carries over into the next one.
    CaptureHarness h;
    for (const auto& [key, down, swallowed] : c.keys) EXPECT_EQ(h.key(key, down), swallowed);
    // Checked after the whole sequence, so key-ups that drain must not produce a second result.
    // With A and B the result comes at B's key-down, and the two releases that follow are
    // swallowed without adding to it.
    ASSERT_EQ(h.editor->results.size(), 1u);
    EXPECT_EQ(h.editor->results[0].status, c.status);
    if (c.shortcut) {
      std::vector<RecordingShortcutInput> expected;
      for (const auto& key : *c.shortcut) expected.push_back(inputOf(key));
      ASSERT_TRUE(h.editor->results[0].shortcut);
      // The expectation goes through the same normalisation as the engine's result, so a row may
      // list its keys in any order.
      EXPECT_EQ(h.editor->results[0].shortcut->inputs, normalizeRecordingShortcut(expected)->inputs);
    } else {
      EXPECT_FALSE(h.editor->results[0].shortcut);
      EXPECT_TRUE(h.editor->results[0].label.empty());
    }
    EXPECT_FALSE(h.key(keys::c, true)) << "after the end, keys reach the focused window again";
    h.key(keys::c, false);
  }
}

TEST(ShortcutCapture, AQuickMiddleClickWhileCtrlIsHeldRestartsTheCapture) {
  CaptureHarness h;
  h.down(keys::leftCtrl);
  EXPECT_TRUE(h.mouse(3, true));
  // 40 ms counts as a quick click here, while the next test holds the button for 150 ms and has it
  // recorded.
  h.advance(40);
  EXPECT_TRUE(h.mouse(3, false));
  // The reports are Ctrl, then Ctrl with the middle button, then the empty set of the restart.
  ASSERT_EQ(h.editor->progressReports.size(), 3u);
  EXPECT_FALSE(h.editor->progressReports[2].shortcut) << "the restart reports an empty set";
  EXPECT_TRUE(h.editor->progressReports[2].label.empty());
  EXPECT_TRUE(h.up(keys::leftCtrl)) << "Ctrl drains";
  EXPECT_TRUE(h.editor->results.empty()) << "the capture goes on";
  // A fresh shortcut after the restart. The result must hold right Alt alone, which shows that
  // neither Ctrl nor the click was carried over.
  h.down(keys::rightAlt);
  h.up(keys::rightAlt);
  ASSERT_EQ(h.editor->results.size(), 1u);
  EXPECT_EQ(h.editor->results[0].status, Status::captured);
  EXPECT_EQ(h.editor->results[0].shortcut->inputs, std::vector{inputOf(keys::rightAlt)});
}

// Same input as the quick click except for the time the button is held. The capture ends when
// Ctrl, the last held input, is released.
TEST(ShortcutCapture, ASlowMiddleClickIsPartOfTheShortcut) {
  CaptureHarness h;
  h.down(keys::leftCtrl);
  h.mouse(3, true);
  h.advance(150);
  h.mouse(3, false);
  h.up(keys::leftCtrl);
  ASSERT_EQ(h.editor->results.size(), 1u);
  EXPECT_EQ(h.editor->results[0].status, Status::captured);
  EXPECT_EQ(h.editor->results[0].shortcut->inputs,
            (std::vector{inputOf(keys::leftCtrl), RecordingShortcutInput{0, 0, 3}}));
}

TEST(ShortcutCapture, ANewCaptureCancelsTheRunningOneAndOldNumbersAreIgnored) {
  CaptureHarness h;
  auto second = std::make_shared<CaptureRecorder>();
  // Starting the second capture ends the first at once: its cancelled result is checked without a
  // pump, and it carries the first capture's number.
  const std::uint64_t secondId = h.engine.beginCaptureStep(second);
  EXPECT_GT(secondId, h.captureId);
  ASSERT_EQ(h.editor->results.size(), 1u);
  EXPECT_EQ(h.editor->results[0].status, Status::cancelled);
  EXPECT_EQ(h.editor->results[0].captureId, h.captureId);
  // Neither the finished capture's number nor 0 may touch the running one. Otherwise a late cancel
  // from one editor would end the capture of another.
  h.engine.cancelCaptureStep(h.captureId);
  h.engine.cancelCaptureStep(0);
  EXPECT_TRUE(second->results.empty()) << "an older number cancels nothing";
  h.engine.cancelCaptureStep(secondId);
  ASSERT_EQ(second->results.size(), 1u);
  EXPECT_EQ(second->results[0].status, Status::cancelled);
  EXPECT_EQ(h.engine.beginCaptureStep(nullptr), 0u) << "no observer, no capture";
}

TEST(ShortcutCapture, SwitchingToAnotherApplicationCancelsAndTheHeldKeyDrains) {
  CaptureHarness h;
  EXPECT_TRUE(h.down(keys::leftCtrl));
  // The host's foreground and the tracked window are changed together, as the engine asks the host
  // for the foreground as well as being told about it.
  h.host.foreground = otherApplication;
  h.engine.trackAssistedInput(otherApplication);
  h.pump();
  ASSERT_EQ(h.editor->results.size(), 1u);
  EXPECT_EQ(h.editor->results[0].status, Status::cancelled);
  EXPECT_TRUE(h.up(keys::leftCtrl)) << "the key down at the switch is swallowed until released";
  EXPECT_FALSE(h.down(keys::a)) << "then keys pass again";
}

TEST(ShortcutCapture, AnEditorThatWentAwayHearsNothingAndTheCaptureStillDrains) {
  CaptureHarness h;
  h.down(keys::leftCtrl);
  h.editor.reset();
  // Unlike the cancelled capture in the test before, the release is not swallowed here and no
  // result can be delivered.
  EXPECT_FALSE(h.up(keys::leftCtrl)) << "without a live observer no capture runs";
}

// Runs the service itself on simulated system input instead of the engine on a scripted host, so
// results arrive through the message loop of the thread that started it.
TEST(ShortcutCapture, ReachesTheEditorOnTheStartingThread) {
  in::InputTestControl control;
  // The window belongs to this process and thread, which makes it the application's own window for
  // the service.
  const in::WindowHandle own = control.createWindow({platform::currentProcessId(), platform::currentThreadId()});
  control.setForegroundWindow(own);
  WindowsRecordingHotkeyService service(200, nullptr);
  auto editor = std::make_shared<CaptureRecorder>();
  // 0 is the answer for a capture that did not start, the same value the engine gives for a
  // missing observer.
  EXPECT_EQ(service.beginCapture(editor), 0u) << "not started";
  service.start();
  service.setAssistedInputWindow(own);
  service.setActivationEnabled(true);
  const std::uint64_t id = service.beginCapture(editor);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(control.keyDown(keys::leftCtrl));
  EXPECT_TRUE(control.keyDown(keys::space));
  EXPECT_TRUE(control.keyUp(keys::space));
  EXPECT_TRUE(control.keyUp(keys::leftCtrl));
  // The hook calls above return before the editor has necessarily heard anything, so the test
  // pumps messages until the result is there.
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return !editor->results.empty(); }));
  EXPECT_EQ(editor->results[0].captureId, id);
  EXPECT_EQ(editor->results[0].status, Status::captured);
  EXPECT_EQ(editor->progressReports.size(), 2u);
  EXPECT_TRUE(control.deliveredKeys().empty()) << "the focused window saw none of the captured keys";
  const std::uint64_t next = service.beginCapture(editor);
  // The first capture's number is already finished and must be ignored. The second result
  // therefore has to carry the number in next, cancelled by the following call.
  service.cancelShortcutCapture(id);
  service.cancelShortcutCapture(next);
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return editor->results.size() >= 2; }));
  EXPECT_EQ(editor->results[1].captureId, next);
  EXPECT_EQ(editor->results[1].status, Status::cancelled);
  service.stop();
}

}  // namespace
}  // namespace murmurquill
