/*
 * Checks target validation against a scripted desktop: a table test sets up one situation per row
 * and names the status and reason that must come back. The same loop holds the diagnostic
 * contract, one line for a refused target and none for a valid one, which is why the fixture
 * collects lines in a sink. A browser page with an editor document inside serves the document rows
 * and the second test. The last test needs no desktop and compares two element descriptions
 * directly.
 */
#include "Services/TargetInteraction/TargetValidation.h"

#include <gtest/gtest.h>

#include <functional>

#include "Services/Focus/ApplicationIdentity.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "platform/core/Thread.h"

namespace murmurquill {
namespace {

namespace uia = platform::uia;
namespace input = platform::input;
using Status = TargetValidationStatus;
using Reason = InsertionFailureReason;

// Returns the same id on every call, because the snapshot takes it from one call and the expected
// diagnostic text from another.
SessionId session() {
  SessionId id;
  id.bytes[0] = 0xAB;
  return id;
}

class TargetValidationTest : public ::testing::Test {
 protected:
  // The sink pointer lives outside the fixture, so it is installed before a test and taken out
  // afterwards; left in place, lines from later code would still land in this collection.
  void SetUp() override { recordingDiagnosticSink.store(sink); }
  void TearDown() override { recordingDiagnosticSink.store(nullptr); }

  std::shared_ptr<testing::CollectedDiagnosticLines> sink = std::make_shared<testing::CollectedDiagnosticLines>();
};

// A browser window in front whose outer document is an editor document, with a field inside it.
struct BrowserPage {
  // Builds a chain of window root 61, outer document 62 and field 63.1, with the focus on the
  // field. The outer document is thus an ancestor of the focused element, not the focused element
  // itself.
  explicit BrowserPage(testing::DeliveryDesktop& d) {
    window = d.desktop.editor(6600, u"C:\\Apps\\chrome.exe");
    d.desktop.focusInside(window, window);
    d.desktop.input.setForegroundWindow(window);
    uia::ScriptedElement root;
    root.runtimeId = {61};
    root.nativeWindow = window;
    const auto rootId = d.automation.addElement(root);
    uia::ScriptedElement outer;
    outer.runtimeId = {62};
    outer.controlType = uia::controlType::document;
    outer.valueProperty = u"https://docs.google.com/document/d/PageOne/edit";
    outerId = d.automation.addElement(outer, rootId);
    uia::ScriptedElement field;
    field.runtimeId = {63, 1};
    field.processId = 6600;
    field.keyboardFocus = true;
    field.hasTextPattern = true;
    field.text = u"draft";
    field.selections = {{5, 0}};
    d.automation.setFocusedElement(d.automation.addElement(field, outerId));
    snapshot.sessionId = session();
    snapshot.application = resolveApplicationIdentity(window);
    snapshot.window = window;
    // Has to agree with the field's runtime id {63, 1}, joined with a dot.
    snapshot.elementKey = "uia:63.1";
    snapshot.traits = {Editability::editable, true};
    // This is the outer document's value without its closing /edit. Turning PageOne into PageTwo
    // there moves the page to another document while field 63.1, and with it the element key,
    // stays the same.
    snapshot.documentId = "https://docs.google.com/document/d/PageOne";
    // Read after the focus was put inside the window, so the snapshot matches the desktop until a
    // test changes something.
    snapshot.nativeFocus = readNativeFocusState(window);
  }
  WindowHandle window = 0;
  uia::ElementId outerId = 0;
  TargetSnapshot snapshot;
};

TEST_F(TargetValidationTest, ModesAgainstDesktopSituations) {
  using Setup = std::function<void(testing::DeliveryDesktop&, TargetSnapshot&)>;
  struct Case {
    const char* name;
    ValidationMode mode;
    // Runs after the editor is open and the snapshot is taken, so a change to the desktop counts
    // as happening after capture, while a change to the snapshot rewrites what was captured.
    Setup setup;
    Status status;
    // Empty for a valid result, which also means that no diagnostic line may be written.
    std::optional<Reason> reason;
  };
  // Moves the snapshot along with the foreground to the high-integrity window, so that the row
  // cannot end as a foreground change and the integrity level has to decide. Four rows use it, one
  // per mode, since the answer must not depend on the mode.
  const auto elevated = [](testing::DeliveryDesktop& d, TargetSnapshot& s) {
    const auto w =
        d.desktop.input.createWindow({6400, 6401, input::usEnglishLayout, true, false, input::integrityHigh});
    d.desktop.windows.setProcess(6400, uia::ScriptedProcess{u"C:\\Apps\\admin.exe", std::nullopt});
    d.desktop.input.setForegroundWindow(w);
    s.window = w;
    s.application = resolveApplicationIdentity(w);
  };
  // Turns the field's window into a Scintilla control whose answers come from a handler. With
  // leavesForeground the foreground moves while the question is being answered, so a check made
  // before the question passes and one made after it must fail; that row expects foregroundChanged
  // to win over textReadOnly.
  const auto asScintilla = [](testing::DeliveryDesktop& d, bool leavesForeground) {
    uia::WindowFacts facts;
    facts.className = u"Scintilla";
    d.desktop.windows.setWindowFacts(d.field->window(), facts);
    uia::ScriptedMessages messages;
    messages.answer = [&d, leavesForeground](std::uint32_t message, std::uint64_t,
                                             std::int64_t) -> std::optional<std::intptr_t> {
      // Other messages get 0, so the read-only result can come from this one answer alone.
      if (message != 2140) return 0;
      if (leavesForeground) d.desktop.input.setForegroundWindow(d.desktop.editor(6500));
      return 1;
    };
    d.desktop.windows.setMessageHandler(d.field->window(), messages);
  };
  // Makes a target known by its native focus alone. The focus event is recorded before the state
  // is read, so the snapshot already contains it and the unchanged target is valid; an event
  // recorded later counts as a change.
  const auto keyboardOnlyWithoutAutomation = [](testing::DeliveryDesktop& d, TargetSnapshot& s) {
    s.traits.editability = Editability::undetermined;
    recordFocusEvent(s.window, -4, 0);
    s.nativeFocus = readNativeFocusState(s.window);
    d.automation.refuseAutomation(platform::hr::fail);
  };
  const std::vector<Case> cases = {
      {"foreground changed", ValidationMode::keyboardFocus,
       [](auto& d, auto&) { d.desktop.input.setForegroundWindow(d.desktop.editor(6300)); }, Status::changed,
       Reason::foregroundChanged},
      {"elevated, captured context", ValidationMode::capturedContext, elevated, Status::elevated,
       Reason::targetElevated},
      {"elevated, keyboard focus", ValidationMode::keyboardFocus, elevated, Status::elevated, Reason::targetElevated},
      {"elevated, focused element", ValidationMode::focusedElement, elevated, Status::elevated, Reason::targetElevated},
      {"elevated, edit element", ValidationMode::editElement, elevated, Status::elevated, Reason::targetElevated},
      {"integrity unreadable", ValidationMode::keyboardFocus,
       [](auto& d, auto& s) { d.desktop.input.failIntegrityQuery(s.application.processId, 5); }, Status::unavailable,
       Reason::securityQueryFailed},
      {"button offering Invoke", ValidationMode::keyboardFocus,
       [](auto& d, auto&) {
         // Differs from the next row in the Invoke pattern alone: a button that offers it is
         // refused, a button without it still passes for keyboard input.
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) {
           e.controlType = uia::controlType::button;
           e.hasValuePattern = false;
           e.hasTextPattern = false;
           e.hasInvokePattern = true;
         });
       },
       Status::unsuitable, Reason::keyboardTargetUnavailable},
      {"button without Invoke", ValidationMode::keyboardFocus,
       [](auto& d, auto&) {
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) {
           e.controlType = uia::controlType::button;
           e.hasValuePattern = false;
           e.hasTextPattern = false;
         });
       },
       Status::valid, std::nullopt},
      {"read-only Edit", ValidationMode::keyboardFocus,
       [](auto& d, auto&) {
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) { e.valueReadOnly = true; });
       },
       Status::unsuitable, Reason::valueReadOnly},
      {"read-only Scintilla", ValidationMode::keyboardFocus, [&](auto& d, auto&) { asScintilla(d, false); },
       Status::unsuitable, Reason::textReadOnly},
      {"read-only Scintilla that left the foreground", ValidationMode::keyboardFocus,
       [&](auto& d, auto&) { asScintilla(d, true); }, Status::changed, Reason::foregroundChanged},
      {"changed browser document", ValidationMode::capturedContext,
       [](auto& d, auto& s) {
         // The page object ends with this lambda. Its window and elements belong to the desktop
         // and the snapshot is copied out, so the row keeps working afterwards.
         BrowserPage page(d);
         s = page.snapshot;
         d.automation.update(page.outerId, [](uia::ScriptedElement& e) {
           e.valueProperty = u"https://docs.google.com/document/d/PageTwo/edit";
         });
       },
       Status::changed, Reason::uiaIdentityChanged},
      {"browser document unreadable for now", ValidationMode::capturedContext,
       [](auto& d, auto& s) {
         // A document that cannot be read must not pass as unchanged: the status is the same as
         // for a changed document, and the reason tells the two apart.
         BrowserPage page(d);
         s = page.snapshot;
         d.automation.update(page.outerId,
                             [](uia::ScriptedElement& e) { e.failures["valueProperty"] = platform::hr::fail; });
       },
       Status::changed, Reason::documentReadUnavailable},
      {"keyboard-only target without automation", ValidationMode::capturedContext, keyboardOnlyWithoutAutomation,
       Status::valid, std::nullopt},
      {"keyboard-only target after a focus event", ValidationMode::capturedContext,
       [&](auto& d, auto& s) {
         keyboardOnlyWithoutAutomation(d, s);
         // The focus window stays as captured, so the newer event is the one thing left to report.
         recordFocusEvent(s.window, -4, 7);
       },
       Status::changed, Reason::focusEventChanged},
      {"keyboard-only target whose focus window changed", ValidationMode::capturedContext,
       [&](auto& d, auto& s) {
         // Both the focus window and the last focus event differ from the snapshot here; the
         // expected reason shows that the window is the one reported.
         keyboardOnlyWithoutAutomation(d, s);
         focustest::ScriptedDesktop::AppWindow app;
         app.processId = d.processId();
         app.className = u"Child";
         app.parent = s.window;
         const auto child = d.desktop.createWindow(app);
         d.desktop.focusInside(s.window, child);
         recordFocusEvent(child, -4, 0);
       },
       Status::changed, Reason::nativeFocusChanged},
      {"offscreen Edit keeping the focus", ValidationMode::capturedContext,
       [](auto& d, auto&) {
         // Offscreen alone does not disqualify a field that still holds the keyboard focus; the
         // next row takes the focus away as well and is refused.
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) { e.offscreen = true; });
       },
       Status::valid, std::nullopt},
      {"offscreen text without the focus", ValidationMode::capturedContext,
       [](auto& d, auto&) {
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) {
           e.offscreen = true;
           e.keyboardFocus = false;
         });
       },
       Status::unsuitable, Reason::controlOffscreen},
      {"another element focused", ValidationMode::capturedContext,
       [](auto& d, auto&) {
         uia::ScriptedElement other;
         other.runtimeId = {77};
         other.hasValuePattern = true;
         d.automation.setFocusedElement(d.automation.addElement(other));
       },
       Status::changed, Reason::uiaIdentityChanged},
      {"no element key", ValidationMode::capturedContext, [](auto&, auto& s) { s.elementKey.reset(); },
       Status::unavailable, Reason::targetHandleMissing},
      {"without automation, another process", ValidationMode::focusedElement,
       [](auto& d, auto&) { d.automation.refuseAutomation(platform::hr::fail); }, Status::valid, std::nullopt},
      {"without automation, this process", ValidationMode::focusedElement,
       [](auto& d, auto& s) {
         // Automation is refused in the row above too, yet that target is valid because it belongs
         // to another process. A window of the running process gets no such allowance.
         const auto pid = platform::currentProcessId();
         const auto w = d.desktop.input.createWindow({pid, platform::currentThreadId()});
         d.desktop.input.setForegroundWindow(w);
         s.window = w;
         s.application = resolveApplicationIdentity(w);
         d.automation.refuseAutomation(platform::hr::fail);
       },
       Status::unsuitable, Reason::keyboardTargetUnavailable},
      {"password field", ValidationMode::focusedElement,
       [](auto& d, auto&) {
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) { e.password = true; });
       },
       Status::unsuitable, Reason::passwordControl},
      {"focused password field, keyboard focus", ValidationMode::keyboardFocus,
       [](auto& d, auto&) {
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) { e.password = true; });
       },
       Status::unsuitable, Reason::passwordControl},
      {"focused writable field, keyboard focus", ValidationMode::keyboardFocus, [](auto&, auto&) {}, Status::valid,
       std::nullopt},
  };
  // A new desktop per row keeps one row's windows and failures out of the next. The sink is shared
  // by the whole test, so it is cleared instead; otherwise the line counts below would add up.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink->clear();
    testing::DeliveryDesktop d;
    uia::ScriptedFieldOptions options;
    options.text = u"hello";
    // Puts the caret behind the fifth and last letter of "hello".
    options.selectionStart = 5;
    d.openEditor(options);
    TargetSnapshot snapshot = d.snapshot(session());
    c.setup(d, snapshot);
    uia::Element element;
    const auto result = validateTarget(snapshot, UiaBudgets{}, &element, nullptr, c.mode);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.hasReason, c.reason.has_value());
    const auto lines = sink->matching("stage=target_validation");
    if (c.reason) {
      EXPECT_EQ(result.reason, *c.reason);
      // Asserted rather than expected, because the next check indexes the first line and would
      // read past an empty list.
      ASSERT_EQ(lines.size(), 1u);
      // Matches the fields as one run of text, so their order (session, reason, numeric status) is
      // checked along with their values.
      EXPECT_NE(lines[0].find(" session=" + formatUuid(session()) +
                              " reason=" + std::string(insertionFailureReasonName(*c.reason)) +
                              " status=" + std::to_string(static_cast<int>(c.status))),
                std::string::npos)
          << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(TargetValidationTest, ChangedDocumentIsReportedWithItsReason) {
  testing::DeliveryDesktop d;
  BrowserPage page(d);
  d.automation.update(page.outerId, [](uia::ScriptedElement& e) {
    e.valueProperty = u"https://docs.google.com/document/d/PageTwo/edit";
  });
  // The result is ignored because the table above already checks it. What counts here is the
  // separate document line, whose reason is finer than the uiaIdentityChanged that callers get.
  validateTarget(page.snapshot, UiaBudgets{}, nullptr, nullptr, ValidationMode::capturedContext);
  const auto lines = sink->matching("stage=edit_document_validation");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("reason=different_document"), std::string::npos);
}

TEST(SameFocusedElement, IdentityOrBoundsWithinTheSameFocusWindow) {
  NativeFocusState focus{0x500, 0, 3, 0, 0, 0, true};
  // Most rows below rename the class so that the identity no longer matches and the bounds must
  // decide. A shift of 9 px misses the 8 px tolerance but still leaves more than 90% in common; a
  // shift of 60 px leaves at most 70% and fails.
  ElementDescriptor captured{50004, u"", u"RichEdit", u"Win32", 10, 10, 200, 40, true};
  struct Case {
    const char* name;
    std::function<void(ElementDescriptor&, NativeFocusState&)> change;
    bool same;
  };
  const std::vector<Case> cases = {
      {"same framework and class", [](auto&, auto&) {}, true},
      {"bounds moved by 8 px", [](auto& d, auto&) { d.className = u"Other", d.left += 8; }, true},
      {"bounds moved by 9 px but overlapping 80%", [](auto& d, auto&) { d.className = u"Other", d.left += 9; }, true},
      {"overlap below 80%", [](auto& d, auto&) { d.className = u"Other", d.left += 60; }, false},
      {"another focus window", [](auto&, auto& n) { n.focusWindow = 0x501; }, false},
      {"another control type with other bounds", [](auto& d, auto&) { d.controlType = 50030, d.top += 100; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides start out equal, so the change made by the row is the sole difference.
    ElementDescriptor current = captured;
    NativeFocusState now = focus;
    c.change(current, now);
    EXPECT_EQ(isSameFocusedElement(captured, current, focus, now), c.same);
  }
}

}  // namespace
}  // namespace murmurquill
