// Deliveries end to end on manual time: the text injection service with the real clipboard service
// and target interaction service, pasting into a scripted editor of another application.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Services/Clipboard/ClipboardService.h"
#include "Services/Focus/FocusActivity.h"
#include "Services/TargetInteraction/TargetInteractionTestSupport.h"
#include "Services/TargetInteraction/WindowsTargetInteractionService.h"
#include "Services/TextInjection/Service/TextInjectionService.h"
#include "Services/TextInjection/Service/TextInjectionServiceTestSupport.h"
#include "Services/TextInjection/Service/EndToEndTestSupport.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/core/Environment.h"
#include "platform/winmsg/MessageQueue.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace uia = platform::uia;
using testing::clipboardText;
using testing::RecordedClipboard;
namespace cb = platform::clipboard;
using Time = std::chrono::steady_clock::time_point;

SessionId deliverySession(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = 0xD0;
  id.bytes[1] = n;
  return id;
}

class DictationDeliveryTest : public testing::EndToEndTest {
 protected:
  void SetUp() override {
    recordingDiagnosticSink.store(diagnostics);
    uia::ScriptedFieldOptions options;
    options.text = u"Dear Sam,";
    options.selectionStart = 9;
    desktop.openEditor(options);
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"the user's words");
  }

  DeliveryRequest request(std::uint8_t n, std::string text) {
    DeliveryRequest r;
    r.sessionId = deliverySession(n);
    r.target = desktop.snapshot(r.sessionId);
    r.text = std::move(text);
    return r;
  }
  void deliver(DeliveryRequest r) {
    service->deliver(std::move(r), std::make_unique<testing::DeliveryCallback>(answers));
  }
  DeliveryResult deliverAndWait(DeliveryRequest r, std::size_t count = 1) {
    deliver(std::move(r));
    EXPECT_TRUE(answers.waitFor([count](testing::Answers& a) { return a.deliveries.size() >= count; }));
    std::lock_guard guard(answers.mutex);
    return answers.deliveries.back();
  }
  // One delivery on a service of its own, after which the clipboard is back and the service gone.
  DeliveryResult deliverOnFreshService(std::uint8_t n, std::string text) {
    answers.deliveries.clear();
    {
      std::lock_guard guard(clipboard.mutex);
      clipboard.restores.clear();
    }
    start();
    const auto result = deliverAndWait(request(n, std::move(text)));
    waitForRestores(1);
    service.reset();
    return result;
  }
  // Times (ms of the manual wall clock) of the field reads that showed the insertion.
  std::vector<std::int64_t> confirmingReads() {
    std::vector<std::int64_t> times;
    for (const auto& line : diagnostics->matching("readable=1 requested_match=1")) {
      const auto at = line.find("time_ms=") + 8;
      times.push_back(std::stoll(line.substr(at, line.find(' ', at) - at)));
    }
    return times;
  }
};

TEST_F(DictationDeliveryTest, TranscriptIsPastedConfirmedAndTheClipboardComesBack) {
  start();
  const auto result = deliverAndWait(request(1, "see you soon"));
  EXPECT_EQ(result.outcome, DeliveryOutcome::delivered);
  EXPECT_EQ(result.verification, DeliveryVerification::verified);
  EXPECT_EQ(result.clipboardRequest, ClipboardRequestEvidence::requested);
  waitForRestores(1);
  service.reset();
  EXPECT_EQ(desktop.field->text(), u"Dear Sam, see you soon ");
  const auto reads = confirmingReads();
  ASSERT_GE(reads.size(), 2u);
  EXPECT_GE(reads.back() - reads.front(), 50);
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(u"the user's words"));
  std::lock_guard guard(clipboard.mutex);
  ASSERT_EQ(clipboard.restores.size(), 1u);
  ASSERT_TRUE(clipboard.firstSeenRequested);
  EXPECT_GE(clipboard.restores[0] - *clipboard.firstSeenRequested, 500ms);
}

// On a display server the target gets each paste key as it is sent, and may ask for the staged
// text before the send has returned: that request is the paste's own, not one from before it.
TEST_F(DictationDeliveryTest, ARequestMadeWhileThePasteKeysAreStillBeingHandedOverCountsAsThePastes) {
  desktop.desktop.input.setDeliveredAsSent(true);
  desktop.field->setBehaviour({.afterPasteRead = [this] { clock.advance(5ms); }});
  start();
  const auto result = deliverAndWait(request(12, "see you soon"));
  EXPECT_EQ(result.outcome, DeliveryOutcome::delivered);
  EXPECT_EQ(result.clipboardRequest, ClipboardRequestEvidence::requested);
  ASSERT_TRUE(result.telemetry);
  EXPECT_EQ(result.telemetry->evidence, std::optional<std::string>("pasteboard_requested"));
  waitForRestores(1);
}

TEST_F(DictationDeliveryTest, IgnoredPasteLeavesTheTextForCopyingByHand) {
  desktop.field->setBehaviour({.ignoresInput = true});
  start();
  const auto result = deliverAndWait(request(2, "see you soon"));
  EXPECT_EQ(result.outcome, DeliveryOutcome::manualCopyAvailable);
  EXPECT_EQ(result.errorKey, std::optional<std::string>("Insertion.PasteFailed"));
  EXPECT_EQ(result.failureReason, InsertionFailureReason::pasteNotConsumedOrVerified);
  EXPECT_EQ(result.retainedText, std::optional<std::u16string>(u"see you soon "));
  ASSERT_TRUE(result.telemetry && result.telemetry->dispatchedAt);
  waitForRestores(1);
  service.reset();
  EXPECT_EQ(desktop.field->text(), u"Dear Sam,");
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(u"the user's words"));
  std::lock_guard guard(clipboard.mutex);
  ASSERT_EQ(clipboard.restores.size(), 1u);
  EXPECT_GE(clipboard.restores[0] - *result.telemetry->dispatchedAt, 1600ms);
}

TEST_F(DictationDeliveryTest, FieldBehavioursDecideTheOutcome) {
  struct Case {
    const char* name;
    uia::ScriptedFieldBehaviour behaviour;
    bool textPattern;  // without it (or a timely read) no baseline: the text is pasted as spoken
    DeliveryOutcome outcome;
    DeliveryVerification verification;
    std::string telemetryVerification;
    std::optional<std::string> verificationReason;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {"pastes late",
       {.pasteDelay = 300ms},
       true,
       DeliveryOutcome::delivered,
       DeliveryVerification::verified,
       "verified",
       std::nullopt,
       u"Dear Sam, see you soon "},
      // The field asked for the text at once but shows it only after the read-back's budget: it
      // took the text, and the words are not offered again for a second paste.
      {"shows the text only after the read-back",
       {.pasteDelay = 900ms},
       true,
       DeliveryOutcome::delivered,
       DeliveryVerification::verified,
       "verified",
       std::nullopt,
       u"Dear Sam, see you soon "},
      {"value only, read back by the bound field",
       {},
       false,
       DeliveryOutcome::delivered,
       DeliveryVerification::verified,
       "verified",
       std::nullopt,
       u"Dear Sam,see you soon "},
      // Asked for the text, but the field does not hold it as dictated: the user is told.
      {"pastes twice",
       {.pastesTwice = true},
       true,
       DeliveryOutcome::manualCopyAvailable,
       DeliveryVerification::unavailable,
       "mismatch",
       "inserted_text_mismatch",
       u"Dear Sam, see you soon  see you soon "},
      {"re-creates its element",
       {.recreatesElement = true},
       true,
       DeliveryOutcome::delivered,
       DeliveryVerification::unavailable,
       "unverifiable",
       "target_element_changed",
       u"Dear Sam, see you soon "},
      {"reads back slowly",
       {.readLatency = 300ms},
       true,
       DeliveryOutcome::delivered,
       DeliveryVerification::unavailable,
       "unverifiable",
       "baseline_unavailable",
       u"Dear Sam,see you soon "},
  };
  desktop.automation.setProviderClock(&clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uia::ScriptedFieldOptions options;
    options.text = u"Dear Sam,";
    options.selectionStart = 9;
    options.textPattern = c.textPattern;
    desktop.openEditor(options);
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"the user's words");
    answers.deliveries.clear();
    {
      std::lock_guard guard(clipboard.mutex);
      clipboard.restores.clear();
    }
    start();
    desktop.field->setBehaviour(c.behaviour);
    const auto result = deliverAndWait(request(7, "see you soon"));
    waitForRestores(1);
    service.reset();
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.verification, c.verification);
    ASSERT_TRUE(result.telemetry);
    EXPECT_EQ(result.telemetry->verification, c.telemetryVerification);
    EXPECT_EQ(result.telemetry->verificationReason, c.verificationReason);
    EXPECT_EQ(desktop.field->text(), c.text);
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(u"the user's words"));
  }
  desktop.automation.setProviderClock(nullptr);
}

// A field that took the paste but reads back without the text fails the delivery; a terminal's
// screen reads back the program's output, not what the terminal handed it, so there the
// terminal's request of the text stands and the delivery is reported, unverified.
TEST_F(DictationDeliveryTest, AReadBackWithoutTheTextFailsAnEditorButNotATerminalsScreen) {
  struct Case {
    const char* name;
    std::u16string className;  // of the focused element; a terminal's text is "terminal" on the bus
    DeliveryOutcome outcome;
    DeliveryVerification verification;
  };
  for (const Case& c :
       {Case{"an editor", u"Edit", DeliveryOutcome::manualCopyAvailable, DeliveryVerification::unavailable},
        Case{"a terminal", u"terminal", DeliveryOutcome::delivered, DeliveryVerification::unavailable}}) {
    SCOPED_TRACE(c.name);
    uia::ScriptedFieldOptions options;
    options.text = u"user@host:~$ ";
    options.selectionStart = options.text.size();
    options.className = c.className;
    options.valuePattern = false;  // its text only, as a terminal's on the bus
    options.behaviour.showsNoPaste = true;
    desktop.openEditor(options);
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"the user's words");
    const auto result = deliverOnFreshService(13, "see you soon");
    EXPECT_EQ(result.outcome, c.outcome) << diagnostics->text();
    EXPECT_EQ(result.verification, c.verification);
    EXPECT_EQ(result.clipboardRequest, ClipboardRequestEvidence::requested);
    ASSERT_TRUE(result.telemetry);
    EXPECT_EQ(result.telemetry->verification, "mismatch") << "the screen was read and is unlike the text";
    EXPECT_EQ(desktop.field->pastes().size(), 1u);
    EXPECT_EQ(desktop.field->text(), u"user@host:~$ ");
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(u"the user's words"));
  }
}

// A clipboard manager on the desktop reads every new content as it appears, and some take the
// clipboard over with what they read. Neither is the target's request, and neither is the user's
// change of the clipboard; a copy of the user's own still is.
TEST_F(DictationDeliveryTest, AClipboardManagerNeitherStandsForTheTargetNorChangesTheClipboard) {
  enum class Meanwhile { managerReads, managerTakesOverTheSameText, userCopies };
  struct Case {
    const char* name;
    Meanwhile meanwhile;  // while the staged text settles before the paste
    uia::ScriptedFieldBehaviour behaviour;
    DeliveryOutcome outcome;
    ClipboardRequestEvidence evidence;
    std::optional<InsertionFailureReason> detail;
    std::u16string fieldAfter;
    std::u16string clipboardAfter;
  };
  const std::vector<Case> cases = {
      {"the manager reads, the field takes the paste", Meanwhile::managerReads, {}, DeliveryOutcome::delivered,
       ClipboardRequestEvidence::requested, std::nullopt, u"Dear Sam, see you soon ", u"the user's words"},
      // Without a read-back only the target's request tells that it took the text: the manager's
      // read must not pass for it.
      {"the manager reads, an unreadable field ignores the paste",
       Meanwhile::managerReads,
       {.ignoresInput = true, .readLatency = 300ms},
       DeliveryOutcome::manualCopyAvailable,
       ClipboardRequestEvidence::notRequested,
       InsertionFailureReason::pasteNotConsumedOrVerified,
       u"Dear Sam,",
       u"the user's words"},
      {"the manager reads, an unreadable field takes the paste",
       Meanwhile::managerReads,
       {.readLatency = 300ms},
       DeliveryOutcome::delivered,
       ClipboardRequestEvidence::requested,
       std::nullopt,
       u"Dear Sam,see you soon ",  // unread, its neighbourhood does not fit the text
       u"the user's words"},
      // The field then reads the text from the manager, where no request can be seen.
      {"the manager takes the clipboard over with the same text", Meanwhile::managerTakesOverTheSameText, {},
       DeliveryOutcome::delivered, ClipboardRequestEvidence::probeUnavailable, std::nullopt,
       u"Dear Sam, see you soon ", u"the user's words"},
      {"the user copies something else", Meanwhile::userCopies, {}, DeliveryOutcome::manualCopyAvailable,
       ClipboardRequestEvidence::notRequested, InsertionFailureReason::clipboardChanged, u"Dear Sam,",
       u"copied meanwhile"},
  };
  desktop.automation.setProviderClock(&clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uia::ScriptedFieldOptions options;
    options.text = u"Dear Sam,";
    options.selectionStart = 9;
    desktop.openEditor(options);
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"the user's words");
    const cb::WindowId manager = desktop.clipboard.otherApplicationWindow(7300);
    answers.deliveries.clear();
    {
      std::lock_guard guard(clipboard.mutex);
      clipboard.restores.clear();
    }
    clipboard.stages = 0;
    bool acted = false;
    std::optional<std::u16string> managerRead;
    duringWait = [&] {
      if (acted || clipboard.stages.load() == 0) return;
      acted = true;
      switch (c.meanwhile) {
        case Meanwhile::managerReads:
          managerRead = desktop.clipboard.pasteText(manager).text;
          break;
        case Meanwhile::managerTakesOverTheSameText:
          desktop.clipboard.copyText(manager, u" see you soon ");
          break;
        case Meanwhile::userCopies:
          desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"copied meanwhile");
          break;
      }
    };
    start();
    desktop.field->setBehaviour(c.behaviour);
    const auto result = deliverAndWait(request(14, "see you soon"));
    waitForRestores(1);
    service.reset();
    duringWait = nullptr;
    EXPECT_TRUE(acted);
    EXPECT_EQ(result.outcome, c.outcome) << diagnostics->text();
    EXPECT_EQ(result.clipboardRequest, c.evidence);
    EXPECT_EQ(result.failureDetail, c.detail);
    EXPECT_EQ(managerRead, std::nullopt) << "nothing is handed out before the paste";
    EXPECT_EQ(desktop.field->text(), c.fieldAfter);
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(c.clipboardAfter));
  }
  desktop.automation.setProviderClock(nullptr);
}

// A clipboard manager that reads each new content the moment the paste keys reach the target
// takes the staged text first; the target's own read is then served from the clipboard without a
// request we could see. That proves nothing either way: a terminal, whose screen tells nothing,
// keeps its delivery, while a field read back without the text still fails.
TEST_F(DictationDeliveryTest, AManagerReadingAsThePasteKeysArriveLeavesTheRequestUnseenNotRefused) {
  struct Case {
    const char* name;
    std::u16string className;
    bool valuePattern;
    bool showsNoPaste;
    DeliveryOutcome outcome;
    std::u16string fieldAfter;
  };
  const std::vector<Case> cases = {
      {"a terminal", u"terminal", false, true, DeliveryOutcome::delivered, u"user@host:~$ "},
      {"an editor that shows the paste", u"Edit", true, false, DeliveryOutcome::delivered,
       u"user@host:~$ see you soon "},
      {"an editor read back without the text", u"Edit", true, true, DeliveryOutcome::manualCopyAvailable,
       u"user@host:~$ "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uia::ScriptedFieldOptions options;
    options.text = u"user@host:~$ ";
    options.selectionStart = options.text.size();
    options.className = c.className;
    options.valuePattern = c.valuePattern;
    desktop.openEditor(options);
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"the user's words");
    const cb::WindowId manager = desktop.clipboard.otherApplicationWindow(7300);
    std::optional<std::u16string> managerRead;
    desktop.field->setBehaviour({.showsNoPaste = c.showsNoPaste,
                                 .beforePasteRead = [&] { managerRead = desktop.clipboard.pasteText(manager).text; }});
    const auto result = deliverOnFreshService(15, "see you soon");
    EXPECT_EQ(managerRead, std::optional<std::u16string>(u"see you soon ")) << "the manager read first";
    EXPECT_EQ(desktop.field->pastes().size(), 1u);
    EXPECT_EQ(result.outcome, c.outcome) << diagnostics->text();
    EXPECT_EQ(result.clipboardRequest, ClipboardRequestEvidence::probeUnavailable);
    EXPECT_EQ(desktop.field->text(), c.fieldAfter);
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(u"the user's words"));
  }
}

// A terminal of the xterm family pastes only the primary selection. Where the text cannot be lent
// there (no X display reached), its paste keys would insert whatever another client selected, and
// a clipboard manager that keeps the staged text alive on the clipboard, which hides every
// request, tells nothing about a paste that never reads the clipboard: no key is sent, the user's
// clipboard comes back and the text stays for copying by hand.
TEST_F(DictationDeliveryTest, ATerminalThatPastesOnlyThePrimarySelectionGetsNoKeysWhenTheTextCannotBeLentThere) {
  enum class Meanwhile { nothing, managerTakesOverTheSameText, managerReadsAfterTheKeys };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
  };
  const platform::ScopedEnvironmentVariable noDisplay("DISPLAY", std::nullopt);
  for (const Case& c : {Case{"nothing else on the desktop", Meanwhile::nothing},
                        Case{"a manager takes the clipboard over with the same text",
                             Meanwhile::managerTakesOverTheSameText},
                        Case{"a manager reads after the keys", Meanwhile::managerReadsAfterTheKeys}}) {
    SCOPED_TRACE(c.name);
    uia::ScriptedFieldOptions options;
    options.text = u"user@host:~$ ";
    options.selectionStart = options.text.size();
    options.className = u"terminal";
    options.valuePattern = false;
    desktop.openEditor(options, u"/usr/bin/xterm");
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7800), u"the user's words");
    const cb::WindowId manager = desktop.clipboard.otherApplicationWindow(7300);
    clipboard.stages = 0;
    bool acted = false;
    duringWait = [&] {
      if (acted || clipboard.stages.load() == 0) return;
      if (c.meanwhile == Meanwhile::managerTakesOverTheSameText) {
        acted = true;
        desktop.clipboard.copyText(manager, u"see you soon ");
      } else if (c.meanwhile == Meanwhile::managerReadsAfterTheKeys && !desktop.desktop.input.deliveredKeys().empty()) {
        acted = true;
        (void)desktop.clipboard.pasteText(manager);
      }
    };
    desktop.desktop.input.clearDeliveredKeys();
    const auto result = deliverOnFreshService(16, "see you soon");
    duringWait = nullptr;
    EXPECT_EQ(result.outcome, DeliveryOutcome::manualCopyAvailable) << diagnostics->text();
    EXPECT_EQ(result.failureReason, InsertionFailureReason::clipboardStageFailed);
    EXPECT_EQ(result.retainedText, std::optional<std::u16string>(u"see you soon "));
    EXPECT_FALSE(result.inputDispatched);
    EXPECT_TRUE(desktop.desktop.input.deliveredKeys().empty()) << "no paste keys reach the terminal";
    EXPECT_EQ(desktop.field->text(), u"user@host:~$ ");
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(u"the user's words"));
  }
}

TEST_F(DictationDeliveryTest, EmptyTranscriptTouchesNoClipboard) {
  start();
  const auto result = deliverAndWait(request(3, ""));
  EXPECT_EQ(result.outcome, DeliveryOutcome::failed);
  EXPECT_EQ(result.errorKey, std::optional<std::string>("Insertion.InvalidText"));
  service.reset();
  EXPECT_EQ(clipboard.captures.load(), 0);
  EXPECT_TRUE(desktop.field->pastes().empty());
}

TEST_F(DictationDeliveryTest, KeystrokesBeforeThePasteRestartTheDeliveryAtMostTwice) {
  // The user's own keystrokes are seen by the application's input hooks; its own paste is not.
  // A loaded machine must not make the hook's answer late: a late answer passes the key unseen.
  desktop.desktop.input.setHookTimeout(std::chrono::seconds(30));
  std::jthread hooks = testing::startInputActivityHooks();
  int keystrokes = 0;
  duringWait = [&] {
    // While the staged text settles, the user presses Shift: on the first two attempts.
    if (keystrokes < 2 && clipboard.stages.load() == keystrokes + 1) {
      ++keystrokes;
      desktop.desktop.input.keyDown(platform::input::keys::leftShift);
      desktop.desktop.input.keyUp(platform::input::keys::leftShift);
    }
  };
  desktop.field->setText(u"end.", 4, 0);
  start();
  const auto result = deliverAndWait(request(4, "next"));
  EXPECT_EQ(result.outcome, DeliveryOutcome::delivered);
  waitForRestores(3);
  service.reset();
  EXPECT_EQ(keystrokes, 2);
  // Three attempts staged the text; the first two were refused before sending and put the user's
  // clipboard back; the third pasted the text as spoken, without fitting it to "end.".
  EXPECT_EQ(clipboard.stages.load(), 3);
  EXPECT_EQ(clipboard.restores.size(), 3u);
  EXPECT_EQ(desktop.field->pastes().size(), 1u);
  EXPECT_EQ(desktop.field->text(), u"end.next ");
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(u"the user's words"));
  hooks.request_stop();
}

TEST_F(DictationDeliveryTest, QueuedDeliveryRefusesAFieldTheUserLeft) {
  struct Case {
    const char* name;
    std::function<void()> userMoves;
    InsertionFailureReason detail;
  };
  const std::vector<Case> cases = {
      {"caret moved in the field", [this] { desktop.field->setText(u"Dear Sam,", 0, 0); },
       InsertionFailureReason::queuedTargetChanged},
      {"another field focused",
       [this] {
         uia::ScriptedElement other;
         other.runtimeId = {88, 2};
         other.processId = desktop.processId();
         other.keyboardFocus = true;
         other.hasTextPattern = true;
         other.hasValuePattern = true;
         other.selections = {{0, 0}};
         desktop.automation.setFocusedElement(desktop.automation.addElement(other));
       },
       InsertionFailureReason::queuedTargetChanged},
      {"no field any more", [this] { desktop.automation.failFocusedElement(platform::hr::fail); },
       InsertionFailureReason::queuedTargetUnavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop.field->setText(u"Dear Sam,", 9, 0);
    desktop.automation.setFocusedElement(desktop.field->element());
    desktop.automation.failFocusedElement(0);
    answers.deliveries.clear();
    bool queuedOnce = false;
    // While the first delivery settles, the second one arrives, and then the user moves on.
    duringWait = [&] {
      if (queuedOnce) return;
      queuedOnce = true;
      deliver(request(6, "second"));
      c.userMoves();
    };
    start();
    deliver(request(5, "first"));
    ASSERT_TRUE(answers.waitFor([](testing::Answers& a) { return a.deliveries.size() == 2; }));
    service.reset();
    duringWait = nullptr;
    const auto& second = answers.deliveries[1];
    EXPECT_EQ(second.sessionId, deliverySession(6));
    EXPECT_EQ(second.outcome, DeliveryOutcome::manualCopyAvailable);
    EXPECT_EQ(second.failureReason, InsertionFailureReason::initialTargetValidationFailed);
    EXPECT_EQ(second.failureDetail, c.detail);
    EXPECT_EQ(second.retainedText, std::optional<std::u16string>(u"second "));
  }
}

}  // namespace
}  // namespace murmurquill
