// Voice edits end to end on manual time: the selection read from a scripted editor of another
// application (through UI Automation or by its copy chord), replaced by a paste or deleted by key,
// and checked by reading the field back, with the user's clipboard put back.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include "Services/Focus/FocusActivity.h"
#include "Services/TextInjection/Service/EndToEndTestSupport.h"
#include "platform/audio/DesktopSessionTestSupport.h"
#include "platform/core/Environment.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

using namespace std::chrono_literals;
namespace uia = platform::uia;
namespace cb = platform::clipboard;
using testing::clipboardText;

SessionId editSession(std::uint8_t n) {
  SessionId id;
  id.bytes[0] = 0xED;
  id.bytes[1] = n;
  return id;
}

constexpr std::u16string_view usersWords = u"the user's words";

class EditApplicationTest : public testing::EndToEndTest {
 protected:
  void SetUp() override { recordingDiagnosticSink.store(diagnostics); }

  uia::ScriptedField& open(std::u16string text, std::size_t start, std::size_t length, bool textPattern = true) {
    uia::ScriptedFieldOptions options;
    options.text = std::move(text);
    options.selectionStart = start;
    options.selectionLength = length;
    options.textPattern = textPattern;
    auto& field = desktop.openEditor(options);
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7900), usersWords);
    return field;
  }
  // The snapshot of an edit session whose field gave no selection at capture.
  TargetSnapshot editTarget(std::uint8_t n, bool appCopy = true) {
    auto snapshot = desktop.snapshot(editSession(n));
    snapshot.traits.acceptAppCopy = appCopy;
    return snapshot;
  }
  // This edit's answer, after any earlier edit's of the same test.
  EditApplyResult applyAndWait(EditPlan plan) {
    std::size_t before = 0;
    {
      std::lock_guard guard(answers.mutex);
      before = answers.edits.size();
    }
    service->applyEdit(std::move(plan), std::make_unique<testing::EditCallback>(answers));
    EXPECT_TRUE(answers.waitFor([before](testing::Answers& a) { return a.edits.size() > before; }));
    std::lock_guard guard(answers.mutex);
    return answers.edits.back();
  }
  EditPlan plan(std::uint8_t n, EditSelection selection, std::u16string replacement) {
    EditPlan p;
    p.sessionId = editSession(n);
    p.target = editTarget(n);
    p.selection = std::move(selection);
    p.replacement = std::move(replacement);
    return p;
  }
  // A terminal's command line with the command's argument ("two") selected.
  static uia::ScriptedFieldOptions terminalShowingCommand() {
    uia::ScriptedFieldOptions options;
    options.text = u"user@host:~$ echo two";
    options.selectionStart = 18;
    options.selectionLength = 3;
    options.className = u"terminal";
    options.valuePattern = false;
    return options;
  }
  static EditSelection copied(std::string text) {
    return EditSelection{EditSelectionSource::Clipboard, std::move(text), 0, 0, false, "", ""};
  }
  // The application's input hooks, which see the user's own keys and clicks.
  void watchUserInput() {
    desktop.desktop.input.setHookTimeout(std::chrono::seconds(30));
    hooks = testing::startInputActivityHooks();
  }
  void TearDown() override {
    EndToEndTest::TearDown();
    if (hooks.joinable()) {
      hooks.request_stop();
      hooks.join();
    }
  }

  std::jthread hooks;
};

TEST_F(EditApplicationTest, SelectionIsReadThroughUiAutomationWhereTheFieldOffersIt) {
  open(u"one two three", 4, 3);
  start();
  const auto selection = service->captureSelection(editTarget(1));
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->source, EditSelectionSource::Uia);
  EXPECT_EQ(selection->text, "two");
  EXPECT_EQ(selection->start, 4u);
  EXPECT_EQ(desktop.field->copies(), 0);
}

TEST_F(EditApplicationTest, SelectionCopiedWithTheCopyChordIsAcceptedByItsEvidence) {
  struct Case {
    const char* name;
    std::u16string text;
    std::size_t start;
    std::size_t length;
    bool appCopy;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"an application whose copies are trusted", u"one two three", 4, 3, true, "two"},
      {"no evidence that the copy was the selection", u"one two three", 4, 3, false, std::nullopt},
      {"only blanks", u"one \r\n three", 3, 3, true, std::nullopt},
      {"262144 units", std::u16string(262144, u'z'), 0, 262144, true, std::string(262144, 'z')},
      {"262145 units", std::u16string(262145, u'z'), 0, 262145, true, std::nullopt},
  };
  std::uint8_t n = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(c.text, c.start, c.length, /*textPattern=*/false);
    start();
    const auto selection = service->captureSelection(editTarget(n++, c.appCopy));
    service.reset();
    ASSERT_EQ(selection.has_value(), c.expected.has_value());
    if (selection) {
      EXPECT_EQ(selection->source, EditSelectionSource::Clipboard);
      EXPECT_EQ(selection->text, *c.expected);
      EXPECT_FALSE(selection->rangeKnown);
    }
    EXPECT_EQ(desktop.field->copies(), 1);
    // The copy replaced the user's clipboard only for the moment of the reading.
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
  }
}

TEST_F(EditApplicationTest, CodeEditorsNoteDecidesWhetherItsCopyIsTheSelection) {
  struct Case {
    const char* name;
    std::size_t length;
    bool appCopy;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"copied from a selection", 3, false, "two"},
      // Without a selection the editor copies its whole line: never taken for the selection, not
      // even from an application whose copies are otherwise trusted.
      {"copied from an empty selection", 0, true, std::nullopt},
  };
  std::uint8_t n = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& field = open(u"one two three", 4, c.length, /*textPattern=*/false);
    field.setBehaviour({.codeEditorCopy = true});
    start();
    const auto selection = service->captureSelection(editTarget(n++, c.appCopy));
    service.reset();
    ASSERT_EQ(selection.has_value(), c.expected.has_value());
    if (selection) {
      EXPECT_EQ(selection->text, *c.expected);
    }
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
  }
  EXPECT_EQ(diagnostics->matching("evidence=explicit_selection clipboard_restored=1").size(), 1u);
  EXPECT_EQ(diagnostics->matching("evidence=empty_selection clipboard_restored=1").size(), 1u);
}

TEST_F(EditApplicationTest, FieldIgnoringTheCopyChordLeavesTheClipboardAlone) {
  auto& field = open(u"one two three", 4, 3, /*textPattern=*/false);
  field.setBehaviour({.ignoresInput = true});
  start();
  const auto askedAt = clock.steadyNow();
  EXPECT_FALSE(service->captureSelection(editTarget(9)));
  const auto lines = diagnostics->matching("stage=edit_selection_copy_unavailable");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("reason=clipboard_unchanged cancelled=0 budget_ms=200"), std::string::npos);
  EXPECT_GE(clock.steadyNow() - askedAt, 200ms);
  EXPECT_LE(clock.steadyNow() - askedAt, 600ms);
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
}

TEST_F(EditApplicationTest, CopyWaitEndsWhenItsSessionIsCancelled) {
  auto& field = open(u"one two three", 4, 3, /*textPattern=*/false);
  field.setBehaviour({.ignoresInput = true});
  start();
  bool cancelledOnce = false;
  duringWait = [&] {
    // While the copy is awaited, an edit of the same session is queued and the session cancelled.
    if (clipboard.captures.load() == 0 || std::exchange(cancelledOnce, true)) return;
    service->applyEdit(plan(11, copied("two"), u"six"), std::make_unique<testing::EditCallback>(answers));
    service->cancelPendingWork(editSession(11));
  };
  // On manual time a wait that no longer pauses never reaches its deadline: past a real-time bound
  // the clock is moved beyond it, so the fault fails the test instead of hanging it.
  std::promise<void> answered;
  std::atomic<bool> rescued{false};
  std::jthread watchdog([&, done = answered.get_future()] {
    if (done.wait_for(5s) == std::future_status::ready) return;
    rescued = true;
    clock.advance(10s);
  });
  const auto selection = service->captureSelection(editTarget(11));
  answered.set_value();
  watchdog.join();
  EXPECT_FALSE(rescued.load()) << "the copy wait went on after its session was cancelled";
  EXPECT_TRUE(cancelledOnce);
  EXPECT_FALSE(selection);
  EXPECT_LE(clipboard.copyReads.load(), 30) << "the copy wait spun instead of pausing";
  const auto lines = diagnostics->matching("stage=edit_selection_copy_unavailable");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("cancelled=1"), std::string::npos);
}

TEST_F(EditApplicationTest, ReplacementIsPastedVerifiedAndUndoable) {
  auto& field = open(u"one two three", 4, 3);
  start();
  const auto selection = targets.captureEditSelection(editTarget(10), [] { return false; });
  ASSERT_TRUE(selection);
  const auto result = applyAndWait(plan(10, *selection, u"six"));
  waitForRestores(1);
  EXPECT_TRUE(result.applied);
  EXPECT_FALSE(result.unconfirmed);
  EXPECT_EQ(result.method, EditMethod::paste);
  EXPECT_FALSE(result.failure);
  EXPECT_EQ(result.appliedText, u"six");
  EXPECT_EQ(result.telemetry.verification, "verified");
  EXPECT_EQ(result.telemetry.evidence, std::optional<std::string>("pasteboard_requested"));
  EXPECT_EQ(field.text(), u"one six three");
  ASSERT_TRUE(result.undo);
  EXPECT_EQ(result.undo->textAfterEdit, u"one six three");
  EXPECT_EQ(result.undo->textAfterUndo, u"one two three");
  EXPECT_FALSE(diagnostics->matching("reported=success method=paste failure=-1 undo_available=1").empty());

  service->undoEdit(*result.undo, std::make_unique<testing::UndoCallback>(answers));
  ASSERT_TRUE(answers.waitFor([](testing::Answers& a) { return !a.undos.empty(); }));
  service.reset();
  EXPECT_TRUE(answers.undos[0]);
  EXPECT_EQ(field.text(), u"one two three");
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
}

// A clipboard manager that reads the staged replacement while it settles gets nothing before the
// paste, and its read is not the field's request: the field's own paste is.
TEST_F(EditApplicationTest, AClipboardManagersReadOfTheReplacementIsNotTheFieldsRequest) {
  auto& field = open(u"one two three", 4, 3);
  const cb::WindowId manager = desktop.clipboard.otherApplicationWindow(7300);
  std::optional<cb::PastedText> managerRead;
  duringWait = [&] {
    if (!managerRead && clipboard.stages.load() > 0) managerRead = desktop.clipboard.pasteText(manager);
  };
  start();
  const auto selection = targets.captureEditSelection(editTarget(11), [] { return false; });
  ASSERT_TRUE(selection);
  const auto result = applyAndWait(plan(11, *selection, u"six"));
  waitForRestores(1);
  service.reset();
  duringWait = nullptr;
  ASSERT_TRUE(managerRead);
  EXPECT_EQ(managerRead->text, std::nullopt);
  EXPECT_TRUE(result.applied);
  EXPECT_EQ(result.telemetry.evidence, std::optional<std::string>("pasteboard_requested"));
  EXPECT_FALSE(diagnostics->matching("requester_pid=" + std::to_string(desktop.processId()) + " counted=1").empty())
      << diagnostics->text();
  EXPECT_TRUE(diagnostics->matching("requester_pid=7300 counted=1").empty());
  EXPECT_EQ(field.text(), u"one six three");
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
}

TEST_F(EditApplicationTest, EmptyReplacementDeletesTheSelection) {
  struct Case {
    const char* name;
    bool copiedSelection;
  };
  for (const auto& c : {Case{"selection read through UI Automation", false}, Case{"selection read by copying", true}}) {
    SCOPED_TRACE(c.name);
    auto& field = open(u"one two three", 4, 3);
    start();
    const auto selection = c.copiedSelection ? std::optional<EditSelection>(copied("two"))
                                             : targets.captureEditSelection(editTarget(11), [] { return false; });
    ASSERT_TRUE(selection);
    answers.edits.clear();
    const auto result = applyAndWait(plan(11, *selection, u""));
    service.reset();
    EXPECT_TRUE(result.applied);
    EXPECT_EQ(result.method, EditMethod::deleteSelection);
    EXPECT_EQ(result.telemetry.method, "key_delete");
    EXPECT_EQ(field.text(), u"one  three");
    EXPECT_TRUE(field.pastes().empty());
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
  }
}

TEST_F(EditApplicationTest, EditEventsCarryTheSelectionRangeAndWhetherItWasRead) {
  open(u"one two three", 4, 3);
  start();
  const auto recorder = std::make_shared<testing::MutationRecorder>(answers);
  const auto connection = service->addObserver(std::weak_ptr<ITextMutationObserver>(recorder));
  const auto selection = targets.captureEditSelection(editTarget(13), [] { return false; });
  ASSERT_TRUE(selection);
  ASSERT_TRUE(selection->rangeKnown);
  const auto result = applyAndWait(plan(13, *selection, u"six"));
  waitForRestores(1);
  service.reset();
  ASSERT_TRUE(result.applied);
  std::lock_guard guard(answers.mutex);
  const auto dispatching = std::find_if(answers.events.begin(), answers.events.end(),
                                        [](const auto& e) { return e.kind == TextMutationKind::editDispatching; });
  ASSERT_NE(dispatching, answers.events.end());
  EXPECT_EQ(dispatching->editRange.start, 4);
  EXPECT_EQ(dispatching->editRange.length, 3);
  EXPECT_EQ(dispatching->editRange.flags & editRangeKnown, editRangeKnown);
  EXPECT_EQ(dispatching->editText, u"two");
  EXPECT_EQ(dispatching->insertedText, u"six");
}

TEST_F(EditApplicationTest, CopiedSelectionThatChangedIsLeftAlone) {
  auto& field = open(u"one six three", 4, 3);
  start();
  const auto result = applyAndWait(plan(12, copied("two"), u"four"));
  service.reset();
  EXPECT_FALSE(result.applied);
  EXPECT_EQ(result.method, EditMethod::skipped);
  EXPECT_EQ(result.failure, InsertionFailureReason::prePasteTargetValidationFailed);
  EXPECT_EQ(result.telemetry.reason, std::optional<std::string>("selection_changed"));
  EXPECT_EQ(field.text(), u"one six three");
  EXPECT_TRUE(field.pastes().empty());
  EXPECT_FALSE(diagnostics->matching("source=clipboard probe_available=1 text_match=0").empty());
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
}

TEST_F(EditApplicationTest, UserClickWhileTheSelectionIsReadPreventsTheDeletion) {
  watchUserInput();
  auto& field = open(u"one two three", 4, 3);
  bool clicked = false;
  clipboard.afterCopyRead = [&] {
    // The user clicks into the field (collapsing the selection) right after the copy was read.
    if (clicked) return;
    clicked = true;
    desktop.desktop.input.mouseDown(3);
    desktop.desktop.input.mouseUp(3);
    field.setText(u"one two three", 5, 0);
  };
  start();
  const auto result = applyAndWait(plan(13, copied("two"), u""));
  service.reset();
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(result.applied);
  EXPECT_EQ(result.failure, InsertionFailureReason::prePasteTargetValidationFailed);
  EXPECT_EQ(result.telemetry.reason, std::optional<std::string>("selection_changed"));
  EXPECT_EQ(field.text(), u"one two three");
}

TEST_F(EditApplicationTest, PasteThatCouldNotBeSentIsReportedAsAFailure) {
  auto& field = open(u"one two three", 4, 3);
  start();
  const auto selection = targets.captureEditSelection(editTarget(14), [] { return false; });
  ASSERT_TRUE(selection);
  // The input system refuses the paste chord.
  duringWait = [&] { desktop.desktop.input.limitNextSendInput(0, 5); };
  const auto result = applyAndWait(plan(14, *selection, u"six"));
  waitForRestores(1);
  service.reset();
  EXPECT_FALSE(result.applied);
  EXPECT_FALSE(result.unconfirmed);
  EXPECT_FALSE(result.deliveredUnverified);
  EXPECT_EQ(result.failure, InsertionFailureReason::pasteDispatchFailed);
  EXPECT_EQ(result.method, EditMethod::skipped);
  EXPECT_EQ(field.text(), u"one two three");
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
}

// A terminal of the xterm family pastes only the primary selection. Where the replacement cannot be
// lent there (no X display reached), its paste keys would insert whatever another client selected
// last, into a shell where a line break runs it: the edit sends no paste keys, fails as a staging
// failure and the user's clipboard comes back.
TEST_F(EditApplicationTest, ATerminalThatPastesOnlyThePrimarySelectionGetsNoKeysWhenTheReplacementCannotBeLentThere) {
  const platform::ScopedEnvironmentVariable noDisplay("DISPLAY", std::nullopt);
  auto& field = desktop.openEditor(terminalShowingCommand(), u"/usr/bin/xterm");
  desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7900), usersWords);
  start();
  const auto selection = targets.captureEditSelection(editTarget(15), [] { return false; });
  ASSERT_TRUE(selection);
  desktop.desktop.input.clearDeliveredKeys();
  const auto result = applyAndWait(plan(15, *selection, u"rm -rf build"));
  service.reset();
  EXPECT_FALSE(result.applied) << diagnostics->text();
  EXPECT_FALSE(result.unconfirmed);
  EXPECT_FALSE(result.deliveredUnverified);
  EXPECT_EQ(result.method, EditMethod::skipped);
  EXPECT_EQ(result.failure, InsertionFailureReason::pasteDispatchFailed);
  EXPECT_EQ(result.telemetry.reason, std::optional<std::string>("clipboard_stage_failed"));
  EXPECT_EQ(result.telemetry.status, DispatchStatus::notDispatched);
  const auto keys = desktop.desktop.input.deliveredKeys();
  EXPECT_TRUE(std::none_of(keys.begin(), keys.end(), [](const auto& k) { return k.event.vkCode == 0x2D; }))
      << "no paste keys reach the terminal";
  EXPECT_TRUE(field.pastes().empty());
  EXPECT_EQ(field.text(), u"user@host:~$ echo two");
  EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
}

// A terminal's own process on the display: when its paste keys arrive it asks the display for the
// primary selection (xclip, run in the place of the process the terminal window is of, so the
// display tells the request as that process's) and hands back what it got.
class TerminalProcess {
 public:
  TerminalProcess() {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execlp("sh", "sh", "-c", "read go && exec xclip -selection primary -t UTF8_STRING -o 2>/dev/null",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ask_ = in[1];
    answer_ = out[0];
  }
  ~TerminalProcess() {
    if (ask_ >= 0) ::close(ask_);
    if (answer_ >= 0) ::close(answer_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  bool started() const { return pid_ > 0; }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

  // Asks once; nothing when the ask failed. Bounded: the answer comes within 10 s or never.
  std::optional<std::u16string> pastePrimary() {
    if (ask_ < 0) return std::nullopt;
    (void)!::write(ask_, "\n", 1);
    ::close(ask_);
    ask_ = -1;
    std::string text;
    pollfd readable{answer_, POLLIN, 0};
    char buffer[256];
    while (::poll(&readable, 1, 10000) == 1) {  // a hang guard, never a pace
      const auto n = ::read(answer_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    reaped_ = platform::testing::childEndsWithin(pid_, std::chrono::seconds(10), &status);
    if (!reaped_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return platform::utf8ToUtf16(text);
  }

 private:
  pid_t pid_ = -1;
  int ask_ = -1;
  int answer_ = -1;
  bool reaped_ = false;
};

// A voice edit into a terminal of the xterm family lends the replacement on the display's primary
// selection. The edit's report takes its evidence where the terminal asks: its request of the lent
// selection is the paste's request (the clipboard, which it never reads, saw none), and a terminal
// that asked nowhere leaves the request unseen.
TEST_F(EditApplicationTest, ATerminalThatPastesThePrimarySelectionIsReportedAsAskingOnlyWhenItAskedThere) {
  platform::testing::ScopedDesktopSession session;
  ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
  struct Case {
    const char* name;
    bool terminalAsks;
    std::optional<std::string> evidence;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"the terminal asks for the lent selection", true, "pasteboard_requested", std::nullopt},
      {"the terminal asks for nothing", false, std::nullopt, "clipboard_request_not_observed"},
  };
  std::uint8_t n = 16;
  std::size_t restores = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalProcess terminal;
    ASSERT_TRUE(terminal.started());
    std::optional<std::u16string> pasted;
    auto options = terminalShowingCommand();
    options.processId = terminal.pid();
    options.threadId = terminal.pid() + 1;
    if (c.terminalAsks) {
      options.behaviour.pastePrimarySelection = [&] {
        pasted = terminal.pastePrimary();
        return pasted;
      };
    }
    auto& field = desktop.openEditor(options, u"/usr/bin/xterm");
    desktop.clipboard.copyText(desktop.clipboard.otherApplicationWindow(7900), usersWords);
    start();
    const auto selection = targets.captureEditSelection(editTarget(n), [] { return false; });
    ASSERT_TRUE(selection);
    const auto result = applyAndWait(plan(n++, *selection, u"three"));
    waitForRestores(++restores);
    service.reset();
    EXPECT_EQ(result.telemetry.evidence, c.evidence) << diagnostics->text();
    EXPECT_EQ(result.telemetry.reason, c.reason) << diagnostics->text();
    if (c.terminalAsks) {
      EXPECT_EQ(pasted, std::optional<std::u16string>(u"three")) << "the terminal pasted the lent replacement";
      EXPECT_EQ(field.text(), u"user@host:~$ echo three");
      EXPECT_TRUE(result.applied && !result.deliveredUnverified) << "read back: " << diagnostics->text();
    } else {
      // The keys went out, so the edit may have landed unseen; it is not confirmed.
      EXPECT_EQ(field.text(), u"user@host:~$ echo two");
      EXPECT_TRUE(result.deliveredUnverified) << diagnostics->text();
    }
    EXPECT_TRUE(field.pastes().empty()) << "the clipboard was never read";
    EXPECT_EQ(clipboardText(), std::optional<std::u16string>(usersWords));
  }
}

}  // namespace
}  // namespace murmurquill
