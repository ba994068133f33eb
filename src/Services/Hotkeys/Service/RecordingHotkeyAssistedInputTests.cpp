// Injected input around the application's own assisted-input window: input deferred while the
// foreground is changing, keys handed over when the window loses the foreground, and the system's
// on-screen keyboards.

#include <gtest/gtest.h>

#include "Services/Hotkeys/Service/OnScreenKeyboards.h"
#include "Services/Hotkeys/Service/RecordingHotkeyEngineTestSupport.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/Hotkeys/Service/HotkeyTestSupport.h"
#include "platform/core/Thread.h"
#include "platform/uia/DesktopWindowsTestControl.h"

namespace murmurquill {
namespace {

using hotkeytest::EngineHarness;
namespace in = platform::input;
namespace keys = platform::input::keys;

constexpr in::WindowHandle assisted = 0x7000;
constexpr in::WindowHandle onScreenKeyboard = 0x7100;
constexpr in::WindowHandle otherApplicationWindow = 0x7200;

// Activation is off (an editor or onboarding has the assisted-input window) and the window is in
// front and tracked.
struct AssistedHarness : EngineHarness {
  AssistedHarness() : EngineHarness(200, /*activate=*/false) {
    host.shown[assisted] = true;
    host.shown[onScreenKeyboard] = true;
    host.shown[otherApplicationWindow] = true;
    host.onScreenKeyboards.insert(onScreenKeyboard);
    host.foreground = assisted;
    engine.setAssistedInputWindowStep(assisted);
    pump();
    host.events.clear();
  }
  // An injected key event that arrives before the hook thread has heard of the foreground change.
  bool injected(const in::Key& key, bool down) {
    return this->key(key, down, std::nullopt, in::llkhfInjected, 0, /*pumpAfter=*/false);
  }
  std::vector<bool> primaryPresses() const {
    std::vector<bool> presses;
    for (const auto& event : host.events) {
      if (event.kind == RecordingHotkeyEventKind::primaryInputChanged) presses.push_back(event.pressed);
    }
    return presses;
  }
};

TEST(DeferredInjectedInput, KeysTypedWhileTheForegroundChangesAreReplayedInOrder) {
  AssistedHarness h;
  h.host.foreground = onScreenKeyboard;
  EXPECT_FALSE(h.injected(keys::rightAlt, true)) << "deferred input passes on to the focused window";
  EXPECT_FALSE(h.injected(keys::rightAlt, false));
  EXPECT_FALSE(h.injected(keys::rightAlt, true));
  EXPECT_TRUE(h.primaryPresses().empty()) << "nothing is decided before the drain";
  h.engine.trackAssistedInput(onScreenKeyboard);  // the foreground event
  h.pump();
  EXPECT_EQ(h.primaryPresses(), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(h.engine.isAssistedInputForeground()) << "an on-screen keyboard keeps the window tracked";
  EXPECT_FALSE(h.injected(keys::rightAlt, false)) << "the replayed key-down's release passes up";
  h.pump();
  EXPECT_EQ(h.primaryPresses(), (std::vector<bool>{true, false, true, false}));
}

TEST(DeferredInjectedInput, AChangeBetweenQueuingAndReplayDropsTheInput) {
  struct Case {
    std::string_view name;
    std::function<void(AssistedHarness&)> between;
    std::size_t replayed;
  };
  const auto editor = std::make_shared<hotkeytest::CaptureRecorder>();
  const Case cases[] = {
      {"nothing changed", [](AssistedHarness& h) { h.engine.trackAssistedInput(onScreenKeyboard); }, 2},
      {"the foreground generation", [](AssistedHarness& h) { h.engine.trackAssistedInput(otherApplicationWindow); }, 0},
      {"the configuration revision",
       [](AssistedHarness& h) {
         h.engine.trackAssistedInput(onScreenKeyboard);
         h.engine.setConfigurationStep(RecordingHotkeyConfiguration{{RecordingShortcut{{{0x1D, 1, 0}}}}, {}});
       },
       0},
      {"the shortcut capture",
       [editor](AssistedHarness& h) {
         h.engine.trackAssistedInput(onScreenKeyboard);
         h.engine.beginCaptureStep(editor);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AssistedHarness h;
    h.host.foreground = onScreenKeyboard;
    h.injected(keys::rightAlt, true);
    h.injected(keys::rightAlt, false);
    c.between(h);
    h.pump();
    EXPECT_EQ(h.primaryPresses().size(), c.replayed);
  }
}

TEST(DeferredInjectedInput, TheSixtyFifthEntryOverflowsTheQueueAndTheDrainDropsTracking) {
  for (const std::size_t events : {std::size_t{64}, std::size_t{65}}) {
    SCOPED_TRACE(events);
    AssistedHarness h;
    h.host.foreground = onScreenKeyboard;
    for (std::size_t i = 0; i < events; ++i) h.injected(keys::rightAlt, i % 2 == 0);
    h.engine.trackAssistedInput(onScreenKeyboard);
    h.pump();
    const bool overflowed = events > 64;
    EXPECT_EQ(h.primaryPresses().size(), overflowed ? 0u : events);
    EXPECT_EQ(h.engine.isAssistedInputForeground(), !overflowed);
    EXPECT_EQ(h.count(RecordingHotkeyEventKind::assistedInputFocusChanged), overflowed ? 1 : 0);
  }
}

TEST(DeferredInjectedInput, AFailedDrainPostEmptiesTheQueue) {
  AssistedHarness h;
  bool failNext = true;
  h.host.postFailure = [&](std::uint32_t message, std::uint64_t) -> platform::win32Error {
    if (message != hotkeyMessage::replayDeferredInput || !failNext) return 0;
    failNext = false;
    return 1816;
  };
  h.host.foreground = onScreenKeyboard;
  h.injected(keys::rightAlt, true);   // queued, its drain cannot be posted: dropped
  h.injected(keys::rightAlt, false);  // queued again with a drain of its own
  h.engine.trackAssistedInput(onScreenKeyboard);
  h.pump();
  EXPECT_TRUE(h.primaryPresses().empty()) << "the dropped key-down is not replayed; its key-up alone means nothing";
}

TEST(DeferredInjectedInput, InputIsNotDeferredWhileActivationIsOnOrTheWindowIsInFront) {
  AssistedHarness h;
  h.injected(keys::rightAlt, true);
  h.pump();
  EXPECT_EQ(h.primaryPresses(), std::vector<bool>{true}) << "the assisted-input window itself is in front";
  h.injected(keys::rightAlt, false);
  h.engine.applyActivationEnabled(true);
  h.host.foreground = onScreenKeyboard;
  h.host.events.clear();
  h.injected(keys::rightAlt, true);
  EXPECT_TRUE(h.host.messages.empty() || h.host.messages.front().message != hotkeyMessage::replayDeferredInput);
  h.pump();
  EXPECT_EQ(h.count(RecordingHotkeyEventKind::prewarm), 1) << "with activation on the key is a gesture at once";
}

TEST(InjectedKeyHandOver, AKeyDownWhenTheWindowLosesTheForegroundGetsItsDecisionAtTheKeyUp) {
  // Not owned: its key-down reached the focused window, so its key-up must too.
  {
    AssistedHarness h;
    h.injected(keys::rightAlt, true);
    h.pump();
    h.host.foreground = otherApplicationWindow;
    h.engine.trackAssistedInput(otherApplicationWindow);
    h.pump();
    h.host.events.clear();
    EXPECT_FALSE(h.injected(keys::rightAlt, false));
    h.pump();
    EXPECT_TRUE(h.host.events.empty()) << "the handed-over key-up is not seen as hotkey input";
    EXPECT_TRUE(h.host.injected.empty());
  }
  // An owned Alt is released with our own marked input, so its key-up is swallowed.
  {
    AssistedHarness h;
    h.engine.applyActivationEnabled(true);
    h.pump();
    h.injected(keys::rightAlt, true);
    h.pump();
    h.advance(250);
    ASSERT_EQ(h.count(RecordingHotkeyEventKind::pushToTalkStart), 1);
    h.engine.applyActivationEnabled(false);
    h.pump();
    h.host.foreground = otherApplicationWindow;
    h.engine.trackAssistedInput(otherApplicationWindow);
    h.pump();
    ASSERT_EQ(h.host.injected.size(), 3u);
    for (const auto& input : h.host.injected) EXPECT_EQ(input.extraInfo, ownInputMarker);
    EXPECT_EQ(h.host.injected[1].vk, in::vk::rMenu);
    EXPECT_TRUE(h.injected(keys::rightAlt, false));
    EXPECT_FALSE(h.injected(keys::rightAlt, false)) << "the decision answers one key-up only";
  }
}

TEST(OnScreenKeyboards, TheFiveImagesAreRecognisedWithoutCase) {
  const std::u16string windows = u"C:\\Windows";
  const std::u16string common = u"C:\\Program Files\\Common Files";
  struct Case {
    std::string_view name;
    std::u16string image;
    std::u16string windowsDirectory;
    std::u16string commonFiles;
    bool keyboard;
  };
  const Case cases[] = {
      {"osk", u"c:\\windows\\system32\\OSK.EXE", windows, common, true},
      {"text input host (CBS)",
       u"C:\\Windows\\SystemApps\\MicrosoftWindows.Client.CBS_cw5n1h2txyewy\\textinputhost.exe", windows, common, true},
      {"text input host (Core)",
       u"C:\\WINDOWS\\SystemApps\\MicrosoftWindows.Client.Core_cw5n1h2txyewy\\TextInputHost.exe", windows, common,
       true},
      {"input app", u"C:\\Windows\\SystemApps\\InputApp_cw5n1h2txyewy\\InputApp.exe", windows, common, true},
      {"touch keyboard", u"C:\\Program Files\\Common Files\\Microsoft Shared\\ink\\tabtip.EXE", windows, common, true},
      {"touch keyboard without a common files folder",
       u"C:\\Program Files\\Common Files\\microsoft shared\\ink\\TabTip.exe", windows, u"", false},
      {"an ordinary program", u"C:\\Windows\\System32\\notepad.exe", windows, common, false},
      {"osk under another folder", u"D:\\Tools\\System32\\osk.exe", windows, common, false},
      {"no image path", u"", windows, common, false},
      {"no Windows directory", u"\\System32\\osk.exe", u"", common, false},
      {"a Windows directory that does not fit", u"", std::u16string(260, u'W'), common, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isOnScreenKeyboardImage(c.image, c.windowsDirectory, c.commonFiles), c.keyboard);
  }
}

platform::uia::ScriptedProcess image(std::u16string path) {
  platform::uia::ScriptedProcess process;
  process.imagePath = std::move(path);
  return process;
}

TEST(OnScreenKeyboards, AWindowIsAskedThroughItsProcessImage) {
  in::InputTestControl input;
  platform::uia::DesktopWindowsTestControl windows;
  const in::WindowHandle keyboard = input.createWindow({5100, 5101});
  const in::WindowHandle unreadable = input.createWindow({5200, 5201});
  windows.setProcess(5100, image(u"C:\\Program Files\\Common Files\\microsoft shared\\ink\\TabTip.exe"));
  windows.setProcess(5200, image(u""));
  EXPECT_TRUE(isOnScreenKeyboardWindow(keyboard));
  EXPECT_FALSE(isOnScreenKeyboardWindow(unreadable));
  EXPECT_FALSE(isOnScreenKeyboardWindow(0));
  EXPECT_FALSE(isOnScreenKeyboardWindow(0x99990)) << "an unknown window";
  windows.setCommonProgramFilesDirectory(u"");
  EXPECT_FALSE(isOnScreenKeyboardWindow(keyboard)) << "the common files folder cannot be read";
}

class FocusObserver final : public IRecordingHotkeyObserver {
 public:
  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override {
    if (event.kind == RecordingHotkeyEventKind::assistedInputFocusChanged)
      focus.push_back(event.assistedInputForeground);
  }
  std::vector<bool> focus;
};

TEST(OnScreenKeyboards, TrackingFollowsTheAssistedInputWindowIntoAnOnScreenKeyboard) {
  in::InputTestControl input;
  platform::uia::DesktopWindowsTestControl windows;
  const in::WindowHandle own = input.createWindow({platform::currentProcessId(), platform::currentThreadId()});
  const in::WindowHandle keyboard = input.createWindow({5100, 5101});
  const in::WindowHandle other = input.createWindow({5300, 5301});
  windows.setProcess(5100, image(u"C:\\Windows\\System32\\osk.exe"));
  windows.setProcess(5300, image(u"C:\\Windows\\System32\\notepad.exe"));
  input.setForegroundWindow(own);
  WindowsRecordingHotkeyService service(200, nullptr);
  auto observer = std::make_shared<FocusObserver>();
  auto connection = service.addObserver(observer);
  service.start();
  service.setAssistedInputWindow(own);  // tracked, then told once more by the call itself
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return observer->focus.size() >= 2; }));
  input.setForegroundWindow(keyboard);
  service.setAssistedInputWindow(own);  // runs after the foreground change: tells what it left
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return observer->focus.size() >= 3; }));
  input.setForegroundWindow(other);
  ASSERT_TRUE(hotkeytest::pumpUntil([&] { return observer->focus.size() >= 4; }));
  EXPECT_EQ(observer->focus, (std::vector<bool>{true, true, true, false}))
      << "the on-screen keyboard in front kept the window tracked; the other program ended it";
  service.stop();
}

}  // namespace
}  // namespace murmurquill
