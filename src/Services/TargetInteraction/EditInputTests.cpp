/*
 * Drives the Windows target interaction service against a scripted desktop and compares the keys,
 * field text, outcomes and diagnostic lines that come out. A test opens a field, takes a snapshot
 * of it as the target, then hands that snapshot to a paste, copy, delete, undo, baseline or
 * verification call. Whatever changes between snapshot and call is what the refusal cases are
 * about, so the order of those steps matters. Key sends are followed by a wait for the input queue
 * to go idle before their effects are read. The fixture's desktop, service and collected lines are
 * shared by all the cases inside one test.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Hotkeys/Shortcuts/OwnInputMarker.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "Services/TargetInteraction/WindowsTargetInteractionService.h"

namespace murmurquill {
namespace {

namespace uia = platform::uia;
namespace input = platform::input;
using Reason = InsertionFailureReason;

// Gives the same id on each call, with one byte set, so a test can build the session text it
// expects in a log line with formatUuid(inputSession()).
SessionId inputSession() {
  SessionId id;
  id.bytes[3] = 0x31;
  return id;
}

class EditInputTest : public ::testing::Test {
 protected:
  // The sink lives outside the fixture, so TearDown has to detach the collector; otherwise later
  // tests would go on writing into this one.
  void SetUp() override { recordingDiagnosticSink.store(lines); }
  void TearDown() override { recordingDiagnosticSink.store(nullptr); }

  // Start and length count UTF-16 units. Length 0 is a plain caret, and a start equal to the
  // text's size puts it at the end. The field belongs to the desktop, so the reference must not
  // outlive the fixture.
  uia::ScriptedField& open(std::u16string text, std::size_t start, std::size_t length = 0) {
    uia::ScriptedFieldOptions options;
    options.text = std::move(text);
    options.selectionStart = start;
    options.selectionLength = length;
    return desktop.openEditor(options);
  }
  // Another application copies `text` with delayed rendering.
  void clipboardHolds(std::u16string_view text) {
    desktop.clipboard.copy(
        desktop.clipboard.otherApplicationWindow(7700),
        {platform::clipboard::OfferedFormat{platform::clipboard::cfUnicodeText,
                                            platform::clipboard::ClipboardTestControl::unicodeTextBytes(text), true}});
  }

  // Shared ownership lets the sink and the fixture hold the same collector. Members are built in
  // the order written here, so the scripted desktop exists before the service and is destroyed
  // after it.
  std::shared_ptr<testing::CollectedDiagnosticLines> lines = std::make_shared<testing::CollectedDiagnosticLines>();
  testing::DeliveryDesktop desktop;
  WindowsTargetInteractionService service{UiaBudgets{}};
  // Passed wherever a test is not about cancelling, so that a refusal there must have another
  // cause.
  const CancelPredicate never = [] { return false; };
};

// Follows one field through paste, copy, delete and undo. Pasting "six" over the selected "two"
// turns "one two" into "one six", and the log counts four key events: Ctrl down, V down, V up,
// Ctrl up.
TEST_F(EditInputTest, ChordsReachTheFieldMarkedAsOwnInput) {
  auto& field = open(u"one two", 4, 3);
  const auto snapshot = desktop.snapshot(inputSession());
  clipboardHolds(u"six");
  const auto report = service.dispatchDeliveryPaste(snapshot, never, std::nullopt, {}, false);
  // Dispatch reports that the keys were sent, not that the field has handled them, so text and
  // delivered keys are read after the queue is idle.
  desktop.desktop.input.waitUntilIdle();
  EXPECT_EQ(report.outcome.status, DispatchStatus::dispatched);
  EXPECT_TRUE(report.sameContext);
  EXPECT_EQ(field.text(), u"one six");
  for (const auto& key : desktop.desktop.input.deliveredKeys()) EXPECT_EQ(key.event.extraInfo, ownInputMarker);
  // Has to be an ASSERT, because the next check indexes the first match.
  ASSERT_EQ(lines->matching("method=paste sent=").size(), 1u);
  EXPECT_NE(lines->matching("method=paste sent=")[0].find("method=paste sent=4 expected=4 win32_error=0"),
            std::string::npos);
  EXPECT_EQ(lines->matching("stage=paste_input_context").size(), 1u);

  // Restores the text and the selection of "two" that the paste replaced. The calls below each
  // take a new snapshot, so they work on the field as it is then.
  field.setText(u"one two", 4, 3);
  EXPECT_TRUE(service.sendEditCopy(desktop.snapshot(inputSession()), never));
  // The copy before it leaves the selection alone, so the delete still finds "two" selected and
  // leaves "one " with its trailing space.
  EXPECT_EQ(service.sendEditDelete(desktop.snapshot(inputSession()), never).status, DispatchStatus::dispatched);
  desktop.desktop.input.waitUntilIdle();
  EXPECT_EQ(field.text(), u"one ");
  EXPECT_EQ(field.copies(), 1);
  EXPECT_TRUE(service.sendEditUndo(desktop.snapshot(inputSession()), never));
  desktop.desktop.input.waitUntilIdle();
  EXPECT_EQ(field.text(), u"one two");
  // Nothing in this test clears the delivered keys, so this loop covers the paste again together
  // with the copy, delete and undo chords.
  for (const auto& key : desktop.desktop.input.deliveredKeys()) EXPECT_EQ(key.event.extraInfo, ownInputMarker);
}

// A terminal pastes with Shift added and is never sent Ctrl+C, which would interrupt what runs in
// it; known by its program or, for one that runs under an interpreter, by its window's class.
TEST_F(EditInputTest, TerminalsArePastedWithShiftAndNeverCopiedFrom) {
  // Program path and window class are set separately, so a case can be a terminal by its class
  // alone: the python3.11 path says nothing, the class Terminator does.
  struct Case {
    const char* name;
    std::u16string image;
    std::u16string windowClass;
    bool terminal;
  };
  const std::vector<Case> cases = {
      {"a Windows console", u"C:\\Windows\\System32\\cmd.exe", u"ConsoleWindowClass", true},
      {"a Linux terminal", u"/usr/bin/lxterminal", u"Lxterminal", true},
      {"a terminal under an interpreter", u"/usr/bin/python3.11", u"Terminator", true},
      {"a text editor", u"/usr/bin/mousepad", u"Mousepad", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uia::ScriptedFieldOptions options;
    options.text = u"$ ";
    options.selectionStart = 2;
    desktop.openEditor(options, c.image);
    uia::WindowFacts facts;
    facts.className = c.windowClass;
    // The facts belong to the window of the field just opened and must be in place before the
    // snapshot below, since the choice of chord depends on them.
    desktop.desktop.windows.setWindowFacts(desktop.field->window(), facts);
    clipboardHolds(u"ls");
    // The desktop is shared by the cases, and the comparison below is of the exact sequence, so
    // keys from the previous case have to go first.
    desktop.desktop.input.clearDeliveredKeys();
    const auto report = service.dispatchDeliveryPaste(desktop.snapshot(inputSession()), never, std::nullopt, {}, false);
    desktop.desktop.input.waitUntilIdle();
    EXPECT_EQ(report.outcome.status, DispatchStatus::dispatched);
    // Reduces each delivered event to its virtual key and whether it went down. Windows reports
    // some presses as WM_SYSKEYDOWN, so both messages count as down.
    std::vector<std::pair<std::uint32_t, bool>> keys;
    for (const auto& key : desktop.desktop.input.deliveredKeys()) {
      keys.emplace_back(key.event.vkCode, key.message == input::wmKeyDown || key.message == input::wmSysKeyDown);
    }
    // 0x11 is Ctrl, 0x10 is Shift and 86 is V. Keys come up in the reverse order of going down, so
    // a terminal gets six events with Shift nested inside Ctrl, and an editor gets four.
    const std::vector<std::pair<std::uint32_t, bool>> expected =
        c.terminal ? std::vector<std::pair<std::uint32_t, bool>>{{0x11, true}, {0x10, true},  {86, true},
                                                                 {86, false},  {0x10, false}, {0x11, false}}
                   : std::vector<std::pair<std::uint32_t, bool>>{{0x11, true}, {86, true}, {86, false}, {0x11, false}};
    EXPECT_EQ(keys, expected);

    desktop.desktop.input.clearDeliveredKeys();
    // The copy answers false for a terminal, and the key list cleared just above must then stay
    // empty; the editor case proves that the same call does send keys elsewhere.
    EXPECT_EQ(service.sendEditCopy(desktop.snapshot(inputSession()), never), !c.terminal);
    desktop.desktop.input.waitUntilIdle();
    EXPECT_EQ(desktop.desktop.input.deliveredKeys().empty(), c.terminal) << "no Ctrl+C reaches a terminal";
  }
}

// When Windows accepts only part of the chord, the keys must still come up, or Ctrl could stay
// held for whatever the user types next. The releases follow as two extra events, V before Ctrl,
// and carry no marker.
TEST_F(EditInputTest, ShortSendsReleaseTheKeysUnmarked) {
  // `allowed` is how many of the chord's four events get through. Some of them give partial, none
  // gives failed.
  struct Case {
    const char* name;
    std::uint32_t allowed;
    DispatchStatus status;
  };
  for (const Case c : {Case{"two of four", 2, DispatchStatus::partial}, Case{"none", 0, DispatchStatus::failed}}) {
    SCOPED_TRACE(c.name);
    open(u"text", 4);
    desktop.desktop.input.clearDeliveredKeys();
    // The limit covers the next send alone, which is why the releases that follow arrive in full.
    // The second argument is the error code expected in the log line below.
    desktop.desktop.input.limitNextSendInput(c.allowed, 5);
    const auto report = service.dispatchDeliveryPaste(desktop.snapshot(inputSession()), never, std::nullopt, {}, false);
    desktop.desktop.input.waitUntilIdle();
    EXPECT_EQ(report.outcome.status, c.status);
    const auto keys = desktop.desktop.input.deliveredKeys();
    // With two events accepted, four arrive: Ctrl down and V down with the marker, then V up and
    // Ctrl up without it. With none accepted, just the two releases arrive. The ASSERT also guards
    // the indexing below.
    ASSERT_EQ(keys.size(), c.allowed + 2);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(keys[i].event.extraInfo, i < c.allowed ? ownInputMarker : 0u) << i;
    }
    EXPECT_EQ(keys[c.allowed].message, input::wmKeyUp);
    EXPECT_EQ(keys[c.allowed].event.vkCode, 86u);
    EXPECT_EQ(keys[c.allowed + 1].event.vkCode, 0x11u);
    EXPECT_FALSE(lines->matching("win32_error=5").empty());
  }
}

// One focus move inside the window costs one attempt, and the second attempt pastes. A second move
// spoils that one too. When the format context counts, a single move is already enough to stop the
// paste.
TEST_F(EditInputTest, FocusMovingInsideTheWindowRetriesOnceThenFails) {
  // `moves` is the number of attempts to disturb, and `checkFormat` becomes the last argument of
  // the dispatch. A dispatched case expects no detail.
  struct Case {
    const char* name;
    int moves;
    bool checkFormat;
    DispatchStatus status;
    std::optional<std::string> detail;
  };
  const std::vector<Case> cases = {
      {"one move", 1, false, DispatchStatus::dispatched, std::nullopt},
      {"two moves", 2, false, DispatchStatus::notDispatched, "native_focus_changed"},
      {"one move while the format context counts", 1, true, DispatchStatus::notDispatched, "format_context_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& field = open(u"", 0);
    clipboardHolds(u"hi");
    const auto snapshot = desktop.snapshot(inputSession());
    // A fresh copy for each case, because the predicate counts it down. With two moves, the first
    // two calls record a focus event and a third would not.
    int moves = c.moves;
    // Right before the keys go out, the target moves its focus inside the window.
    const BeforeDispatchPredicate beforeDispatch = [&] {
      if (moves-- > 0) recordFocusEvent(field.window(), -4, moves);
      // Answering true keeps the predicate itself from being the reason for a refusal; only the
      // recorded focus event can be.
      return true;
    };
    const auto report = service.dispatchDeliveryPaste(snapshot, never, std::nullopt, beforeDispatch, c.checkFormat);
    desktop.desktop.input.waitUntilIdle();
    EXPECT_EQ(report.outcome.status, c.status);
    EXPECT_EQ(report.outcome.detail, c.detail);
    // Also shows that a disturbed attempt typed nothing: a retried paste leaves one "hi", not two,
    // and a failed one leaves the field empty.
    EXPECT_EQ(field.text(), c.status == DispatchStatus::dispatched ? u"hi" : u"");
  }
}

TEST_F(EditInputTest, PasteRefusedBeforeSendingSaysWhy) {
  // `change` acts after the snapshot and the queued selection are taken, while `beforeDispatch`
  // acts inside the dispatch call, so the cases can interfere at two different moments.
  struct Case {
    const char* name;
    std::function<void(TargetSnapshot&)> change;
    BeforeDispatchPredicate beforeDispatch;
    std::string detail;
  };
  // A predicate that answers false is reported as clipboard_changed. The second case answers true
  // but moves the foreground first, so it passes only if the foreground is looked at again after
  // the predicate has run.
  const std::vector<Case> cases = {
      {"clipboard lost the staged text", [](auto&) {}, [] { return false; }, "clipboard_changed"},
      {"other window came to the front after the check", [](auto&) {},
       [&] {
         // Changes the desktop from within the predicate, the last point at which a test can step
         // in before the keys go out.
         desktop.desktop.input.setForegroundWindow(desktop.desktop.editor(6800));
         return true;
       },
       "foreground_changed"},
      {"queued field gone",
       [&](auto&) { desktop.automation.refuseAutomation(platform::hr::fail); },
       {},
       "queued_target_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& field = open(u"abc", 3);
    auto snapshot = desktop.snapshot(inputSession());
    // Must be taken while automation still answers, since the last case makes it refuse right
    // afterwards.
    const auto queued = service.captureFocusedSelection(never, std::nullopt);
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->selectionStart, 3u);
    c.change(snapshot);
    // Only the last case hands over the queued selection; the others pass none, so a queued target
    // cannot be what stops them.
    const bool withQueue = std::string(c.name) == "queued field gone";
    const auto report =
        service.dispatchDeliveryPaste(snapshot, never, withQueue ? queued : std::nullopt, c.beforeDispatch, false);
    EXPECT_EQ(report.outcome.status, DispatchStatus::notDispatched);
    EXPECT_EQ(report.outcome.detail, std::optional<std::string>(c.detail));
    EXPECT_EQ(field.text(), u"abc");
    // The refusal is set on the shared desktop and would outlast its case, so it is lifted here
    // before another field is opened.
    desktop.automation.refuseAutomation(0);
  }
}

// Passing an earlier selection ties the capture to that field. An unchanged selection compares
// equal, a moved caret gives a different value, and another window gives nothing.
TEST_F(EditInputTest, FocusedSelectionFollowsTheCaretAndTheField) {
  auto& field = open(u"hello world", 6, 5);
  const auto first = service.captureFocusedSelection(never, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->selectionStart, 6u);
  EXPECT_EQ(first->selectionLength, 5u);
  EXPECT_EQ(service.captureFocusedSelection(never, first), first);
  field.setText(u"hello world", 2, 0);
  const auto moved = service.captureFocusedSelection(never, first);
  ASSERT_TRUE(moved);
  EXPECT_NE(*moved, *first);
  // A caller that has already cancelled gets nothing, although the field could be read.
  EXPECT_FALSE(service.captureFocusedSelection([] { return true; }, std::nullopt));
  FocusedSelection elsewhere = *first;
  // Any other window value will do: the field in focus no longer matches the one asked for.
  elsewhere.window += 1;
  EXPECT_FALSE(service.captureFocusedSelection(never, elsewhere));
}

// A baseline records the text around the caret before an insertion, so the result can be checked
// later. The cases cover what counts as blank, what is too long and what cannot be read.
TEST_F(EditInputTest, InsertionBaselines) {
  struct Case {
    const char* name;
    std::u16string text;
    std::size_t start;
    std::size_t length;
    std::function<void(testing::DeliveryDesktop&)> change;
    // Its parts are the text before, the text after, the selected text and a flag. Selecting
    // "two\r" at 4 in "one two\r" gives "one ", "\r", "two\r" and true: the final carriage return
    // is in the selection and still counts as text after it.
    std::optional<InsertionBaseline> expected;
    bool bounded;
    const char* unavailable = nullptr;  // the reason its log line gives when no baseline comes back
  };
  // One unit over the 20000 named in the case, with the caret at the very end.
  const std::u16string longText(20001, u'x');
  const std::vector<Case> cases = {
      {"caret in the middle", u"Dear Sam", 4, 0, nullptr, InsertionBaseline{u"Dear", u" Sam", u"", false}, false},
      {"edit whose text pattern shows text but whose value is empty", u"Type here", 0, 0,
       [](auto& d) { d.automation.update(d.field->element(), [](uia::ScriptedElement& e) { e.value.clear(); }); },
       InsertionBaseline{u"", u"", u"", false}, false},
      {"selection with the final carriage return", u"one two\r", 4, 4, nullptr,
       InsertionBaseline{u"one ", u"\r", u"two\r", true}, false},
      {"more than 20000 units", longText, 20001, 0, nullptr, std::nullopt, true, "bounded_context"},
      {"field without a text pattern", u"Dear Sam", 4, 0,
       [](auto& d) {
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) { e.hasTextPattern = false; });
       },
       std::nullopt, false, "text_unavailable"},
      {"rich editor showing only its placeholder", u"Write a message", 0, 0,
       [](auto& d) {
         // Without a value pattern there is no empty value to show that the field is blank, so
         // only the child elements added below can tell.
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) {
           e.controlType = uia::controlType::group;
           e.hasValuePattern = false;
         });
         uia::ScriptedElement node;
         node.processId = d.processId();
         node.className = u"placeholder";
         // The visible sentence and the trailing break both hang under the element of class
         // "placeholder". All the text therefore belongs to the placeholder, and the baseline is
         // blank.
         const auto placeholder = d.automation.addElement(node, d.field->element());
         node.className = u"p";
         node.name = u"Write a message";
         d.automation.addElement(node, placeholder);
         node.className = u"ProseMirror-trailingBreak";
         node.name.clear();
         d.automation.addElement(node, placeholder);
       },
       InsertionBaseline{u"", u"", u"", false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.text, c.start, c.length);
    // Runs before the snapshot, so the target is taken with the altered element already in place.
    if (c.change) c.change(desktop);
    std::optional<InsertionBaseline> bounded;
    const auto snapshot = desktop.snapshot(inputSession());
    // Cleared after the snapshot, so the count below covers just the lines of the baseline call.
    lines->clear();
    const auto baseline = service.captureInsertionBaseline(snapshot, false, &bounded);
    EXPECT_EQ(baseline, c.expected);
    EXPECT_EQ(bounded.has_value(), c.bounded);
    const auto said = lines->matching("stage=insertion_baseline_unavailable");
    if (c.unavailable) {
      ASSERT_EQ(said.size(), 1u);
      // The closing line break pins the reason to the end of the line, so a longer reason starting
      // with the same words would not pass. edit=0 mirrors the false argument above.
      EXPECT_NE(said[0].find(" session=" + formatUuid(inputSession()) + " edit=0 reason=" + c.unavailable + "\n"),
                std::string::npos)
          << said[0];
    } else {
      // The streamed said[0] is evaluated only when the check fails, and then there is at least
      // one line to show.
      EXPECT_TRUE(said.empty()) << said[0];
    }
    if (c.bounded) {
      // For an over-long field the full baseline is missing, but the out parameter holds a shorter
      // piece of the text before the caret. Nothing follows the caret, so its text after is empty.
      EXPECT_GE(bounded->textBefore.size(), 256u);
      EXPECT_LT(bounded->textBefore.size(), 20000u);
      EXPECT_TRUE(bounded->textAfter.empty());
    }
  }
  // Another window came to the front after the target was taken.
  open(u"Dear Sam", 4);
  const auto snapshot = desktop.snapshot(inputSession());
  desktop.desktop.input.setForegroundWindow(desktop.desktop.editor(6950));
  lines->clear();
  // Here the argument is true, which the log shows as edit=1, and a caller that does not want the
  // bounded piece passes null.
  EXPECT_FALSE(service.captureInsertionBaseline(snapshot, true, nullptr));
  EXPECT_EQ(lines
                ->matching("stage=insertion_baseline_unavailable session=" + formatUuid(inputSession()) +
                           " edit=1 reason=target_validation\n")
                .size(),
            1u)
      << lines->text();
  // An edit reads the whole field.
  open(longText, 20001);
  // The same 20001 units that gave no baseline for an insertion are returned whole here.
  const auto edit = service.captureInsertionBaseline(desktop.snapshot(inputSession()), true, nullptr);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->textBefore.size(), 20001u);
}

// No keys are sent here: each field is opened already showing a result, and verifyEdit compares it
// with the baseline and the replacement.
TEST_F(EditInputTest, VerificationOfAnInsertionOrEdit) {
  // `before` is the text the field shows when verifyEdit runs; what it held earlier is in
  // `baseline`. The reason is empty for a match.
  struct Case {
    const char* name;
    std::u16string before;
    InsertionBaseline baseline;
    std::u16string replacement;
    std::function<void(testing::DeliveryDesktop&)> change;
    ObservationVerdict verdict;
    std::string reason;
  };
  // A match means text before, replacement and text after in a row: "one " + "six" + " three".
  // Losing the last "e" is a mismatch. Replacing "two" with "two" reads the same whether or not it
  // happened, so no verdict is possible. Zero-width content and a final line break do not spoil a
  // match.
  const std::vector<Case> cases = {
      {"inserted at the caret",
       u"Dear Sam, hi",
       {u"Dear Sam,", u"", u"", false},
       u" hi",
       nullptr,
       ObservationVerdict::Matched,
       ""},
      {"blank field whose zero-width content the editor replaced",
       u"hi",
       {u"\u200B", u"", u"", false},
       u"hi",
       nullptr,
       ObservationVerdict::Matched,
       ""},
      {"empty rich edit reporting its final line break",
       u"hi\r",
       {u"", u"\r", u"", false},
       u"hi",
       nullptr,
       ObservationVerdict::Matched,
       ""},
      {"replaced in the middle",
       u"one six three",
       {u"one ", u" three", u"two", false},
       u"six",
       nullptr,
       ObservationVerdict::Matched,
       ""},
      {"text around the edit changed",
       u"one six thre",
       {u"one ", u" three", u"two", false},
       u"six",
       nullptr,
       ObservationVerdict::Mismatch,
       "inserted_text_mismatch"},
      {"replacement equal to the selection",
       u"one two",
       {u"one ", u"", u"two", false},
       u"two",
       nullptr,
       ObservationVerdict::Unavailable,
       "baseline_unavailable"},
      {"field without a text pattern",
       u"x",
       {u"", u"", u"", false},
       u"x",
       [](auto& d) {
         // The field does show the expected "x", but without a text pattern the verdict is
         // Unavailable, not Matched.
         d.automation.update(d.field->element(), [](uia::ScriptedElement& e) { e.hasTextPattern = false; });
       },
       ObservationVerdict::Unavailable,
       "readback_unsupported"},
      {"target moved to another window",
       u"x",
       {u"", u"", u"", false},
       u"x",
       [](auto& d) { d.desktop.input.setForegroundWindow(d.desktop.editor(6900)); },
       ObservationVerdict::Unavailable,
       "target_app_changed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.before, c.before.size());
    const auto snapshot = desktop.snapshot(inputSession());
    // Unlike in the baseline test, the change comes after the snapshot, so the target alters
    // between being captured and being verified.
    if (c.change) c.change(desktop);
    const auto observation = service.verifyEdit(snapshot, c.baseline, c.replacement);
    EXPECT_EQ(observation.verdict, c.verdict);
    EXPECT_EQ(observation.reason, c.reason);
    // Both Matched and Mismatch must hand back the text they were judged on, tied to the captured
    // element by its key.
    if (c.verdict != ObservationVerdict::Unavailable) {
      ASSERT_TRUE(observation.fieldRead);
      EXPECT_EQ(observation.fieldRead->text, c.before);
      EXPECT_EQ(observation.fieldRead->identity, snapshot.elementKey);
    }
  }
  // A field still showing its old text, as its value confirms.
  open(u"one two", 7);
  // The paste would have made "one six", but the field still reads "one two". That is a mismatch,
  // and the method shows that the value pattern supplied the final reading.
  const auto unchanged = service.verifyEdit(desktop.snapshot(inputSession()), {u"one ", u"", u"two", false}, u"six");
  EXPECT_EQ(unchanged.verdict, ObservationVerdict::Mismatch);
  ASSERT_TRUE(unchanged.fieldRead);
  EXPECT_EQ(unchanged.fieldRead->method, "uia_value_pattern");
}

// Contrasts two entry points on one read-only field: dispatchPaste refuses with value_read_only,
// while dispatchDeliveryPaste sends the keys and returns the same reason as an advisory.
TEST_F(EditInputTest, ReadOnlyFieldIsPastedOnlyByACallerThatTakesTheAdvisory) {
  auto& field = open(u"abc", 3);
  // Set before the snapshot, so the field is read-only from the moment it becomes the target.
  desktop.automation.update(field.element(), [](uia::ScriptedElement& e) { e.valueReadOnly = true; });
  clipboardHolds(u"x");
  const auto snapshot = desktop.snapshot(inputSession());

  // A plain paste has nowhere to report the advisory: the field validation called unsuitable
  // receives no keys.
  for (const PasteKind kind : {PasteKind::currentForeground, PasteKind::capturedTarget, PasteKind::sameProcess}) {
    SCOPED_TRACE(static_cast<int>(kind));
    desktop.desktop.input.clearDeliveredKeys();
    const auto outcome = service.dispatchPaste(snapshot, never, kind, {});
    desktop.desktop.input.waitUntilIdle();
    EXPECT_EQ(outcome.status, DispatchStatus::notDispatched);
    EXPECT_EQ(outcome.detail, std::optional<std::string>("value_read_only"));
    EXPECT_TRUE(desktop.desktop.input.deliveredKeys().empty());
  }
  // The lines are not cleared between the kinds, so three matches mean one refusal logged for
  // each.
  EXPECT_EQ(lines->matching("method=paste dispatched=0 reason=target_validation_failed").size(), 3u);

  // The delivery paste reports it and goes ahead.
  const auto report = service.dispatchDeliveryPaste(snapshot, never, std::nullopt, {}, false);
  desktop.desktop.input.waitUntilIdle();
  // Dispatched says only that the keys went out; whether a read-only field took the text is not
  // checked here.
  EXPECT_EQ(report.outcome.status, DispatchStatus::dispatched);
  EXPECT_EQ(report.advisory, std::optional<Reason>(Reason::valueReadOnly));
}

TEST_F(EditInputTest, DeleteRefusedByValidationNamesTheReason) {
  open(u"abc", 1, 1);
  auto snapshot = desktop.snapshot(inputSession());
  // The snapshot still names the first field, so a delete sent now would land in another window.
  // It must be refused, and logged as sent=0.
  desktop.desktop.input.setForegroundWindow(desktop.desktop.editor(6950));
  const auto outcome = service.sendEditDelete(snapshot, never);
  EXPECT_EQ(outcome.status, DispatchStatus::notDispatched);
  EXPECT_EQ(outcome.detail, std::optional<std::string>("foreground_changed"));
  EXPECT_EQ(lines->matching("method=delete sent=0").size(), 1u);
}

}  // namespace
}  // namespace murmurquill
