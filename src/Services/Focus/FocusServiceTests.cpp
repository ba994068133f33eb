#include "Services/Focus/FocusService.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <utility>

#include "Services/Focus/FocusActivity.h"
#include "Services/Focus/FocusTestSupport.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "platform/core/Clock.h"
#include "platform/core/Utf.h"
#include "platform/uia/AutomationTestControl.h"

namespace murmurquill {
namespace {

using focustest::ScriptedDesktop;
using focustest::waitFor;
namespace uia = platform::uia;

class RecordingObserver final : public IForegroundObserver {
 public:
  void onForegroundChanged(std::optional<ForegroundContext> context) override {
    std::lock_guard lock(mutex);
    seen.push_back(std::move(context));
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return seen.size();
  }
  std::optional<ForegroundContext> last() {
    std::lock_guard lock(mutex);
    return seen.back();
  }
  std::mutex mutex;
  std::vector<std::optional<ForegroundContext>> seen;
};

SessionId session(std::uint8_t n) {
  SessionId id;
  id.bytes[15] = n;
  return id;
}

class FocusServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { recordingDiagnosticSink.store(sink); }
  void TearDown() override {
    service.reset();
    recordingDiagnosticSink.store(nullptr);
  }

  void startService(FocusServiceOptions options = {}) {
    service = std::make_unique<WindowsFocusService>(std::move(options));
    service->start();
    connection = service->addObserver(observer);
  }

  // An editor window of `pid` in front with its native focus inside.
  WindowHandle frontEditor(std::uint32_t pid, std::u16string path = u"C:\\Windows\\notepad.exe") {
    const WindowHandle window = desktop.editor(pid, std::move(path));
    desktop.focusInside(window, window);
    desktop.input.setForegroundWindow(window);
    return window;
  }

  // A text field of the foreground application, focused for UI Automation.
  uia::ElementId focusedField(std::uint32_t pid, const std::function<void(uia::ScriptedElement&)>& change = {}) {
    uia::ScriptedElement field;
    field.runtimeId = {42, static_cast<std::int32_t>(pid)};
    field.processId = pid;
    field.keyboardFocus = true;
    field.hasTextPattern = true;
    field.text = u"Hello world";
    field.selections = {{11, 0}};
    if (change) change(field);
    const auto id = automation.addElement(field);
    automation.setFocusedElement(id);
    return id;
  }

  // The capture budget and the safety poll run on this clock: they pass only when a test moves it.
  platform::ManualClock clock;
  platform::ScopedClockOverride clockOverride{clock};
  std::shared_ptr<testing::CollectedDiagnosticLines> sink = std::make_shared<testing::CollectedDiagnosticLines>();
  ScriptedDesktop desktop;
  uia::AutomationTestControl automation;
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  std::unique_ptr<WindowsFocusService> service;
  ObserverConnection connection;
};

TEST_F(FocusServiceTest, ForegroundChangesArePublishedAsContexts) {
  startService();
  const WindowHandle window = frontEditor(9100, u"C:\\Windows\\Notepad.exe");
  ASSERT_TRUE(waitFor([&] { return observer->count() == 1; }));
  const auto context = observer->last();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->targetId, formatTargetId(9100, window));
  EXPECT_EQ(context->appKey, "c:\\windows\\notepad.exe");
  EXPECT_EQ(context->displayName, u"Notepad");
  EXPECT_EQ(context->traits, FieldTraits{});
  EXPECT_EQ(service->currentForeground()->targetId, context->targetId);
  EXPECT_TRUE(sink->contains("stage=uia_focus_subscription enabled=1 hr=0"));

  const WindowHandle second = desktop.editor(9100, u"C:\\Windows\\Notepad.exe");
  desktop.input.setForegroundWindow(second);
  ASSERT_TRUE(waitFor([&] { return observer->count() == 2; })) << "a second window of the same process";
  EXPECT_EQ(observer->last()->targetId, formatTargetId(9100, second));
}

TEST_F(FocusServiceTest, ShellSurfacesKeepTheTargetAndIneligibleWindowsClearItOnce) {
  startService();
  const WindowHandle editor = frontEditor(9200);
  ASSERT_TRUE(waitFor([&] { return observer->count() == 1; }));

  ScriptedDesktop::AppWindow taskbar;
  taskbar.processId = 9201;
  taskbar.imagePath = u"C:\\Windows\\explorer.exe";
  taskbar.className = u"Shell_TrayWnd";
  desktop.input.setForegroundWindow(desktop.createWindow(taskbar));
  ScriptedDesktop::AppWindow hidden;
  hidden.processId = 9202;
  hidden.imagePath = u"C:\\x\\a.exe";
  hidden.visible = false;
  desktop.input.setForegroundWindow(desktop.createWindow(hidden));
  ASSERT_TRUE(waitFor([&] { return observer->count() == 2; }));
  EXPECT_FALSE(observer->last()) << "an ineligible window ends the target";
  EXPECT_FALSE(service->currentForeground());

  hidden.processId = 9203;
  desktop.input.setForegroundWindow(desktop.createWindow(hidden));
  desktop.input.setForegroundWindow(editor);
  ASSERT_TRUE(waitFor([&] { return observer->count() == 3; }));
  EXPECT_TRUE(observer->last()) << "the taskbar sent nothing and a second ineligible window nothing more";
}

TEST_F(FocusServiceTest, StartTwiceRunsOneWorkerAndRestartNeedsNewObservers) {
  startService();
  service->start();
  service->stop();
  EXPECT_FALSE(service->currentForeground());
  service->start();
  frontEditor(9300);
  ASSERT_TRUE(waitFor([&] { return service->currentForeground().has_value(); }));
  EXPECT_EQ(observer->count(), 0u) << "observers of the earlier run are not told";
}

TEST_F(FocusServiceTest, MissingForegroundHookFailsTheStart) {
  desktop.input.refuseHookInstallation(5);
  WindowsFocusService failing(FocusServiceOptions{});
  try {
    failing.start();
    ADD_FAILURE() << "start succeeded without hooks";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Unable to install foreground WinEvent hooks");
  }
  desktop.input.refuseHookInstallation(0);
  EXPECT_FALSE(failing.captureTarget("1:1", session(1), {}, false));
}

TEST_F(FocusServiceTest, FocusEventsCountOnlyInsideTheForegroundWindow) {
  startService();
  const WindowHandle editor = frontEditor(9400);
  ASSERT_TRUE(waitFor([&] { return observer->count() == 1; }));
  const WindowHandle background = desktop.editor(9401);
  const auto before = readFocusActivity().focusSequence;
  desktop.windows.raiseFocusEvent(background, -4, 0);
  desktop.windows.raiseFocusEvent(editor, -4, 1);
  ASSERT_TRUE(waitFor([&] { return readFocusActivity().focusSequence == before + 1; }));
  EXPECT_EQ(readFocusActivity().lastFocusWindow, editor);
  EXPECT_EQ(readFocusActivity().lastChildId, 1);
}

TEST_F(FocusServiceTest, CaptureOfAnEditableFieldCarriesItsSelectionContextAndIdentity) {
  startService();
  const WindowHandle window = frontEditor(9500);
  ASSERT_TRUE(waitFor([&] { return observer->count() == 1; }));
  focusedField(9500, [](uia::ScriptedElement& e) {
    e.text = u"First line\rSecond word here";
    e.selections = {{18, 4}};
  });
  const auto start = platform::steadyNow();
  const auto snapshot = service->captureTarget(formatTargetId(9500, window), session(1), start, false);
  ASSERT_TRUE(snapshot) << "answered within the 250 ms budget";
  EXPECT_EQ(snapshot->elementKey, "uia:42.9500");
  EXPECT_EQ(snapshot->traits.editability, Editability::editable);
  EXPECT_TRUE(snapshot->traits.canReadSelection);
  EXPECT_FALSE(snapshot->manualRequired);
  EXPECT_EQ(snapshot->requestTime, start);
  ASSERT_TRUE(snapshot->selection);
  EXPECT_EQ(snapshot->selection->text, "word");
  EXPECT_EQ(snapshot->selection->start, 18u);
  EXPECT_EQ(snapshot->selection->textBefore, "First line\rSecond ");
  EXPECT_EQ(snapshot->selection->textAfter, " here");
  EXPECT_EQ(snapshot->text.lineText, "Second word here");
  EXPECT_TRUE(snapshot->text.precedingText.empty()) << "nothing before the caret is read with a selection";
  EXPECT_FALSE(snapshot->browserPage.valid()) << "no page read for an ordinary application";
  EXPECT_TRUE(
      sink->contains("stage=dictation_target_capture session=00000000-0000-0000-0000-000000000001 manual_required=0"));
}

TEST_F(FocusServiceTest, CaptureReadsTextBeforeTheCaretOnlyWhenAllowed) {
  bool allowed = false;
  FocusServiceOptions options;
  options.isCaptureAllowed = [&] { return allowed; };
  startService(options);
  const WindowHandle window = frontEditor(9600);
  focusedField(9600);
  const std::string id = formatTargetId(9600, window);
  auto snapshot = service->captureTarget(id, session(2), {}, false);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->text.precedingText, "") << "signed out: no context";
  allowed = true;
  snapshot = service->captureTarget(id, session(3), {}, false);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->text.precedingText, "Hello world");
}

TEST_F(FocusServiceTest, SecureFieldsAreRefusedOrKeptWithoutContext) {
  bool allowed = true;
  FocusServiceOptions options;
  options.isCaptureAllowed = [&] { return allowed; };
  startService(options);
  auto selectWorld = [](uia::ScriptedElement& e) {
    e.text = u"Hello world again";
    e.selections = {{6, 5}};
  };
  struct Case {
    std::string_view name;
    std::function<void(uia::ScriptedElement&)> change;
    bool keyed;
    std::string preceding;
    // With a selection: whether the text around it (before, after, line) is read.
    std::optional<bool> selectionContext = std::nullopt;
    std::u16string process = u"C:\\Windows\\notepad.exe";
    bool captureAllowed = true;
  };
  const Case cases[] = {
      {"password field", [](auto& e) { e.password = true; }, false, ""},
      {"name speaks of an API key", [](auto& e) { e.name = u"Your API Key"; }, true, ""},
      {"help text asks for a one-time code", [](auto& e) { e.helpText = u"Enter the one-time code"; }, true, ""},
      {"value equals its placeholder",
       [](auto& e) {
         e.hasTextPattern = false;
         e.hasValuePattern = true;
         e.value = u"Search";
         e.ariaProperties = u"placeholder=Search";
       },
       true, ""},
      {"only zero-width spaces",
       [](auto& e) {
         e.text = u"\u200B\u200B";
         e.selections = {{2, 0}};
       },
       true, ""},
      {"disabled field", [](auto& e) { e.enabled = false; }, false, ""},
      {"read-only value",
       [](auto& e) {
         e.hasTextPattern = false;
         e.hasValuePattern = true;
         e.valueReadOnly = true;
       },
       false, ""},
      {"plain field", [](auto&) {}, true, "Hello world"},
      {"selection in a field named API key",
       [&](auto& e) {
         e.name = u"API key";
         selectWorld(e);
       },
       true, "", false},
      {"selection in a password manager", selectWorld, true, "", false, u"C:\\Apps\\KeePassXC.exe"},
      {"selection while context is not allowed", selectWorld, true, "", false, u"C:\\Windows\\notepad.exe", false},
      {"selection in a plain field", selectWorld, true, "", true},
  };
  std::uint8_t n = 10;
  std::uint32_t pid = 9700;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    allowed = c.captureAllowed;
    const WindowHandle window = frontEditor(pid, c.process);
    focusedField(pid, c.change);
    const auto snapshot = service->captureTarget(formatTargetId(pid, window), session(n++), {}, false);
    ++pid;
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->elementKey.has_value(), c.keyed);
    EXPECT_EQ(snapshot->manualRequired, !c.keyed);
    EXPECT_EQ(snapshot->text.precedingText, c.preceding);
    if (!c.selectionContext) continue;
    ASSERT_TRUE(snapshot->selection) << "the selection itself stays readable for a voice edit";
    EXPECT_EQ(snapshot->selection->text, "world");
    EXPECT_EQ(snapshot->selection->textBefore, *c.selectionContext ? "Hello " : "");
    EXPECT_EQ(snapshot->selection->textAfter, *c.selectionContext ? " again" : "");
    EXPECT_EQ(snapshot->text.lineText, *c.selectionContext ? "Hello world again" : "");
  }
}

TEST_F(FocusServiceTest, CaptureRefusesNilSessionsOtherTargetsAndStoppedServices) {
  startService();
  const WindowHandle window = frontEditor(9800);
  focusedField(9800);
  EXPECT_FALSE(service->captureTarget(formatTargetId(9800, window), SessionId{}, {}, false));
  EXPECT_FALSE(service->captureTarget(formatTargetId(9800, window + 1), session(4), {}, false));
  service->stop();
  EXPECT_FALSE(service->captureTarget(formatTargetId(9800, window), session(5), {}, true));
}

// Holds the focus worker inside a notification until released, so that captures queued meanwhile
// cannot be answered within their budget.
class BlockingObserver final : public IForegroundObserver {
 public:
  void onForegroundChanged(std::optional<ForegroundContext>) override {
    entered.set_value();
    release.wait_for(std::chrono::seconds(10));
  }
  std::promise<void> entered;
  std::promise<void> gate;
  std::shared_future<void> release = gate.get_future().share();
};

TEST_F(FocusServiceTest, MissedBudgetFallsBackToAMinimalSnapshotOnlyWhenAsked) {
  FocusServiceOptions options;
  options.captureBudgetMs = 30;
  startService(options);
  auto blocker = std::make_shared<BlockingObserver>();
  auto blockerConnection = service->addObserver(blocker);
  auto entered = blocker->entered.get_future();
  const WindowHandle window = frontEditor(9900);
  focusedField(9900);
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const std::string id = formatTargetId(9900, window);
  // Each capture below waits for the worker until the test's clock has passed its budget.
  auto pastBudget = [&](auto capture) {
    auto answer = std::async(std::launch::async, capture);
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
      clock.advance(std::chrono::milliseconds(10));
    }
    return answer.get();
  };
  const auto fallback = pastBudget([&] { return service->captureTarget(id, session(6), {}, true); });
  ASSERT_TRUE(fallback);
  EXPECT_TRUE(fallback->manualRequired);
  EXPECT_FALSE(fallback->elementKey);
  EXPECT_EQ(fallback->traits.editability, Editability::undetermined);
  EXPECT_FALSE(fallback->browserPage.valid());
  EXPECT_TRUE(sink->contains("reason=capture_timeout budget_ms=30"));
  EXPECT_FALSE(pastBudget([&] { return service->captureTarget(id, session(7), {}, false); }));
  EXPECT_FALSE(
      pastBudget([&] { return service->captureTarget(formatTargetId(9900, window + 1), session(8), {}, true); }));
  blocker->gate.set_value();
}

TEST_F(FocusServiceTest, OwnWidgetInFrontStillCapturesTheRememberedTarget) {
  startService();
  const WindowHandle editor = frontEditor(9990);
  ASSERT_TRUE(waitFor([&] { return observer->count() == 1; }));
  focusedField(9990);
  ScriptedDesktop::AppWindow widget;
  widget.processId = platform::currentProcessId();
  widget.extendedStyle = platform::uia::wsExToolWindow | platform::uia::wsExNoActivate;
  desktop.input.setForegroundWindow(desktop.createWindow(widget));
  EXPECT_EQ(service->currentForeground()->window, editor);
  const auto snapshot = service->captureTarget(formatTargetId(9990, editor), session(50), {}, false);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->window, editor);
  EXPECT_FALSE(service->captureTarget(formatTargetId(9990, editor + 1), session(51), {}, false));
  EXPECT_EQ(observer->count(), 1u) << "the widget in front told nobody";
}

TEST_F(FocusServiceTest, NativeFallbackWithoutAutomationElement) {
  startService();
  const WindowHandle window = frontEditor(9950);
  automation.setFocusedElement(0);
  const auto snapshot = service->captureTarget(formatTargetId(9950, window), session(9), {}, false);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->elementKey, "focus:" + std::to_string(window));
  EXPECT_EQ(snapshot->traits.editability, Editability::undetermined);
  EXPECT_TRUE(snapshot->traits.acceptsKeyboard);
  EXPECT_FALSE(snapshot->manualRequired);
}

TEST_F(FocusServiceTest, BrowserCaptureCarriesThePageReadLater) {
  startService();
  const WindowHandle window = frontEditor(9960, u"C:\\Program Files\\Browser\\Chrome.EXE");
  uia::ScriptedElement root;
  root.runtimeId = {1};
  root.nativeWindow = window;
  root.controlType = uia::controlType::pane;
  const auto rootId = automation.addElement(root);
  uia::ScriptedElement document;
  document.runtimeId = {2};
  document.controlType = uia::controlType::document;
  document.valueProperty = u"https://Example.org/path/page?q=secret#frag";
  const auto documentId = automation.addElement(document, rootId);
  uia::ScriptedElement field;
  field.runtimeId = {3, 9960};
  field.processId = 9960;
  field.keyboardFocus = true;
  field.hasTextPattern = true;
  field.text = u"abc";
  field.selections = {{3, 0}};
  automation.setFocusedElement(automation.addElement(field, documentId));

  const auto snapshot = service->captureTarget(formatTargetId(9960, window), session(10), {}, false);
  ASSERT_TRUE(snapshot);
  ASSERT_TRUE(snapshot->browserPage.valid());
  ASSERT_EQ(snapshot->browserPage.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto page = snapshot->browserPage.get();
  ASSERT_TRUE(page.page) << page.reason;
  EXPECT_EQ(page.page->host, "example.org");
  EXPECT_EQ(page.page->route, "/path/page");
  const TargetSnapshot copy = *snapshot;
  EXPECT_EQ(copy.browserPage.get(), page) << "copies share the one result";

  EXPECT_FALSE(service->requestBrowserPage(*snapshot, "").valid());
  const auto again = service->requestBrowserPage(*snapshot, "3.9960");
  ASSERT_EQ(again.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(again.get().page, page.page);
  service->stop();
  EXPECT_EQ(service->requestBrowserPage(*snapshot, "3.9960").get().reason, "worker_unavailable");
}

class FocusSafetyPollTest : public FocusServiceTest {
 protected:
  // Two capture round trips through the worker's queue: after the second answer the worker has
  // gone once through its loop since the first, so a poll due by now has run. (The capture budget
  // does not run out while the clock stands still.)
  void passThroughTheWorkerLoop(const std::string& targetId) {
    for (std::uint8_t n : {60, 61}) (void)service->captureTarget(targetId, session(n), {}, false);
  }
};

TEST_F(FocusSafetyPollTest, PollNoticesTheOwnMainWindowOnlyWhileTheUserPresses) {
  startService();
  // The input-activity hooks may come after the worker's foreground hook; a press before them
  // reaches nobody.
  ASSERT_TRUE(waitFor([] { return readFocusActivity().inputHooksActive; }));
  const WindowHandle editor = frontEditor(9970);
  ASSERT_TRUE(waitFor([&] { return observer->count() == 1; }));
  const std::string editorId = formatTargetId(9970, editor);
  ScriptedDesktop::AppWindow mainWindow;
  mainWindow.processId = platform::currentProcessId();
  mainWindow.threadId = platform::currentThreadId();
  const WindowHandle ownMain = desktop.createWindow(mainWindow);
  auto inFront = [&] {
    const auto context = service->currentForeground();
    return context ? context->window : WindowHandle{0};
  };

  // The worker arms its poll just after its first read of the foreground, which the observer was
  // told: a clock moved before that arms the poll from the moved time, and none falls due.
  passThroughTheWorkerLoop(editorId);
  // The hooks skip this process, so only the poll sees the main window come to the front.
  desktop.input.setForegroundWindow(ownMain);
  clock.advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(waitFor([&] { return inFront() == ownMain; })) << "noticed by the next poll";

  using Press = std::function<void()>;
  const std::pair<std::string_view, Press> presses[] = {
      {"a key press",
       [&] {
         desktop.input.keyDown(platform::input::keys::a);
         desktop.input.keyUp(platform::input::keys::a);
       }},
      {"a click",
       [&] {
         desktop.input.mouseDown(1);
         desktop.input.mouseUp(1);
       }},
  };
  for (const auto& [name, press] : presses) {
    SCOPED_TRACE(name);
    desktop.input.setForegroundWindow(editor);
    ASSERT_TRUE(waitFor([&] { return inFront() == editor; }));
    // Ten seconds without a press pause the poll.
    clock.advance(std::chrono::seconds(11));
    passThroughTheWorkerLoop(editorId);
    desktop.input.setForegroundWindow(ownMain);
    clock.advance(std::chrono::minutes(10));
    passThroughTheWorkerLoop(editorId);
    EXPECT_EQ(inFront(), editor) << "a paused poll looks at nothing, however long the clock runs";

    // The press resumes it with a look at once, without the clock moving.
    press();
    EXPECT_TRUE(waitFor([&] { return inFront() == ownMain; }));
  }
}

// A Scintilla editor control as the editor application answers its messages.
struct ScriptedScintilla {
  std::string document = "hello world";
  std::int64_t caret = 11;
  std::int64_t anchor = 11;
  std::int64_t readOnly = 0;
  std::int64_t selectionMode = 0;
  std::int64_t codePage = 65001;
  std::int64_t selections = 1;

  uia::ScriptedMessages messages() {
    uia::ScriptedMessages m;
    m.answer = [this](std::uint32_t message, std::uint64_t wParam, std::int64_t) -> std::optional<std::intptr_t> {
      switch (message) {
        case 2008:
          return caret;
        case 2009:
          return anchor;
        case 2357:
          return 0x5C1;
        case 2140:
          return readOnly;
        case 2423:
          return selectionMode;
        case 2137:
          return codePage;
        case 2570:
          return selections;
        case 2006:
          return static_cast<std::intptr_t>(document.size());
        case 0x000E:
          return static_cast<std::intptr_t>(platform::utf8ToUtf16OrThrow(document).size());
        case 0x000D:
          return 0;
        case 2007:
          return wParam < document.size() ? static_cast<unsigned char>(document[wParam]) : 0;
        default:
          return std::nullopt;
      }
    };
    m.text = [this] { return platform::utf8ToUtf16OrThrow(document); };
    return m;
  }
};

TEST_F(FocusServiceTest, ScintillaEditorGivesTextBeforeTheCaretOrItsSelection) {
  FocusServiceOptions options;
  options.isCaptureAllowed = [] { return true; };
  startService(options);
  const WindowHandle window = frontEditor(9980, u"C:\\Program Files\\Notepad++\\notepad++.exe");
  ScriptedDesktop::AppWindow editorControl;
  editorControl.processId = 9980;
  editorControl.className = u"Scintilla";
  editorControl.parent = window;
  const WindowHandle control = desktop.createWindow(editorControl);
  desktop.focusInside(window, control);
  ScriptedScintilla scintilla;
  desktop.windows.setMessageHandler(control, scintilla.messages());
  focusedField(9980, [](uia::ScriptedElement& e) {
    e.hasTextPattern = false;
    e.controlType = uia::controlType::document;
  });
  const std::string id = formatTargetId(9980, window);

  auto snapshot = service->captureTarget(id, session(40), {}, false);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->traits.editability, Editability::undetermined);
  EXPECT_EQ(snapshot->text.precedingText, "hello world");

  scintilla.caret = 6;
  snapshot = service->captureTarget(id, session(41), {}, false);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->text.precedingText, "");
  ASSERT_TRUE(snapshot->text.scintillaSelection);
  EXPECT_EQ(snapshot->text.scintillaSelection->text, "world");
  EXPECT_EQ(snapshot->text.scintillaSelection->start, 6u);
  EXPECT_EQ(snapshot->text.scintillaSelection->end, 11u);

  for (auto refuse : {&ScriptedScintilla::readOnly, &ScriptedScintilla::selectionMode}) {
    scintilla.*refuse = 1;
    snapshot = service->captureTarget(id, session(42), {}, false);
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->text.scintillaSelection) << "read-only or rectangular selections are not read";
    scintilla.*refuse = 0;
  }
  scintilla.codePage = 1252;
  snapshot = service->captureTarget(id, session(43), {}, false);
  ASSERT_TRUE(snapshot);
  EXPECT_FALSE(snapshot->text.scintillaSelection) << "only UTF-8 documents are read";
}

}  // namespace
}  // namespace murmurquill
