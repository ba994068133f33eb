/*
 * Checks the scripted dialog through its public interface: creation, the delayed outcome, open
 * dialogs, injected faults and the need for a dispatcher queue. Outcomes are collected by handlers
 * that run only when the test drains the manual dispatcher, which lets a test look at the state
 * before and after delivery. Script and queue are local to each test, because a script left alive
 * would answer the dialogs of the next one.
 */
#include "platform/winmsg/FileDialogs.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/winui/DispatcherQueue.h"
#include "platform/winui/DispatcherQueueTestControl.h"

namespace murmurquill::platform::winmsg {
namespace {

namespace winui = platform::winui;

// The controller comes first because the control is built from its queue. One must exist on the
// thread before `show`, which looks up the current thread's queue.
struct DialogQueue {
  winui::DispatcherQueueController controller =
      winui::DispatcherQueueController::createOnCurrentThread(winui::DispatcherQueueTime::manual);
  winui::DispatcherQueueTestControl control{controller.dispatcherQueue()};
};

// Needs a live script without a `create` fault; otherwise the expectation fails and the result is
// null.
std::shared_ptr<FileOpenDialog> makeDialog() {
  auto made = createFileOpenDialog();
  EXPECT_EQ(made.error, platform::hr::ok);
  return made.dialog;
}

// Holds only while no script is alive anywhere in the process, since the active script is a
// global.
TEST(FileOpenDialog, WithoutAScriptNoDialogCanBeMade) {
  const auto made = createFileOpenDialog();
  EXPECT_EQ(made.dialog, nullptr);
  EXPECT_EQ(made.error, hr::classNotRegistered);
}

TEST(FileOpenDialog, TheOutcomeArrivesLaterOnTheShowingQueueOnce) {
  struct Case {
    const char* name;
    FileDialogAnswer answer;
    hresult outcome;
    // Set only for the case that ends with ok; without it `resultPath` must fail.
    std::optional<std::u16string> path;
  };
  const Case cases[] = {
      {"chosen", FileDialogAnswer::choose(u"/home/u/photo.jpg"), platform::hr::ok, u"/home/u/photo.jpg"},
      {"cancelled by the user", FileDialogAnswer::cancel(), platform::hr::cancelled, std::nullopt},
      {"failed", FileDialogAnswer::fail(platform::hr::accessDenied), platform::hr::accessDenied, std::nullopt},
  };
  // Each case gets a fresh queue and script, so the count of shown dialogs starts again and must
  // be exactly one at the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DialogQueue queue;
    ScopedFileDialogScript script([&](const ShownFileDialog&) { return c.answer; });
    auto dialog = makeDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->setFileTypes({{u"Images", u"*.jpg;*.png"}}), platform::hr::ok);
    ASSERT_EQ(dialog->setOptions(fileDialogOption::forceFileSystem | fileDialogOption::fileMustExist),
              platform::hr::ok);
    std::vector<hresult> outcomes;
    ASSERT_EQ(dialog->show(42, [&](hresult outcome) { outcomes.push_back(outcome); }), platform::hr::ok);
    EXPECT_TRUE(outcomes.empty()) << "the outcome never arrives inside show";
    queue.control.runUntilIdle();
    ASSERT_EQ(outcomes, std::vector<hresult>{c.outcome});
    std::u16string path;
    if (c.path) {
      ASSERT_EQ(dialog->resultPath(path), platform::hr::ok);
      EXPECT_EQ(path, *c.path);
    } else {
      EXPECT_NE(dialog->resultPath(path), platform::hr::ok);
    }
    EXPECT_EQ(dialog->close(platform::hr::cancelled), platform::hr::falseResult) << "an ended dialog stays ended";
    // Refused before anything is recorded or queued, which the single outcome and single shown
    // entry below confirm.
    EXPECT_EQ(dialog->show(42, [](hresult) {}), platform::hr::unexpected) << "shown once";
    queue.control.runUntilIdle();
    EXPECT_EQ(outcomes.size(), 1u);
    const auto shown = script.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].owner, 42u);
    EXPECT_EQ(shown[0].types, (std::vector<FileTypeFilter>{{u"Images", u"*.jpg;*.png"}}));
    // Both options combined: 0x40 | 0x1000 = 0x1040.
    EXPECT_EQ(shown[0].options, 0x1040u);
  }
}

TEST(FileOpenDialog, AnOpenDialogEndsByTheUserOrByTheProgramWhicheverComesFirst) {
  DialogQueue queue;
  ScopedFileDialogScript script([](const ShownFileDialog&) { return FileDialogAnswer::keepOpen(); });
  auto first = makeDialog();
  auto second = makeDialog();
  std::vector<hresult> firstOutcomes, secondOutcomes;
  ASSERT_EQ(first->show(1, [&](hresult o) { firstOutcomes.push_back(o); }), platform::hr::ok);
  ASSERT_EQ(second->show(1, [&](hresult o) { secondOutcomes.push_back(o); }), platform::hr::ok);
  // Draining here proves that a dialog kept open has queued no outcome.
  queue.control.runUntilIdle();
  EXPECT_TRUE(firstOutcomes.empty());
  EXPECT_EQ(script.openCount(), 2u);

  // The program closes the first while it is open, then the user's late answer finds the second.
  EXPECT_EQ(first->close(platform::hr::cancelled), platform::hr::ok);
  // The closed first dialog is still listed until the next look at the open ones, which drops it,
  // so the oldest one left is the second.
  EXPECT_TRUE(script.answerOpen(FileDialogAnswer::choose(u"/tmp/a.png")));
  EXPECT_FALSE(script.answerOpen(FileDialogAnswer::cancel())) << "nothing is open any more";
  queue.control.runUntilIdle();
  EXPECT_EQ(firstOutcomes, std::vector<hresult>{platform::hr::cancelled});
  EXPECT_EQ(secondOutcomes, std::vector<hresult>{platform::hr::ok});
  // Only `close` is recorded here; the user's answer to the second dialog is not.
  EXPECT_EQ(script.closedByProgram(), std::vector<hresult>{platform::hr::cancelled});
  std::u16string path;
  EXPECT_EQ(second->resultPath(path), platform::hr::ok);
  EXPECT_EQ(path, u"/tmp/a.png");
}

TEST(FileOpenDialog, FaultsAreAnsweredByTheCallThatMeetsThem) {
  DialogQueue queue;
  ScopedFileDialogScript script([](const ShownFileDialog&) { return FileDialogAnswer::choose(u"/tmp/x.webp"); });
  // The single value initialises the first member, `create`; the other faults stay ok.
  script.setFaults({platform::hr::outOfMemory});
  EXPECT_EQ(createFileOpenDialog().error, platform::hr::outOfMemory);

  FileDialogFaults faults;
  faults.setFileTypes = platform::hr::invalidArg;
  faults.setOptions = platform::hr::accessDenied;
  faults.resultPath = platform::hr::fail;
  // Calls read the faults from the shared script state when they run, so a change also reaches
  // dialogs made earlier.
  script.setFaults(faults);
  auto dialog = makeDialog();
  EXPECT_EQ(dialog->setFileTypes({}), platform::hr::invalidArg);
  EXPECT_EQ(dialog->setOptions(0), platform::hr::accessDenied);
  // Starts at a value other than ok, so the check below shows that the handler really ran.
  hresult outcome = 1;
  ASSERT_EQ(dialog->show(1, [&](hresult o) { outcome = o; }), platform::hr::ok);
  queue.control.runUntilIdle();
  EXPECT_EQ(outcome, platform::hr::ok);
  std::u16string path;
  // The outcome and the path fail separately: the dialog ended with ok, yet its choice cannot be
  // named.
  EXPECT_EQ(dialog->resultPath(path), platform::hr::fail);

  faults = {};
  faults.show = platform::hr::abort;
  script.setFaults(faults);
  auto unshown = makeDialog();
  bool called = false;
  // The fault returns before the handler is stored, so draining the queue finds nothing to call.
  EXPECT_EQ(unshown->show(1, [&](hresult) { called = true; }), platform::hr::abort);
  queue.control.runUntilIdle();
  EXPECT_FALSE(called) << "a failed show has no outcome to come";
}

// No `DialogQueue` is made here. Creating the dialog works without one, but `show` returns before
// it records anything, so the script sees no dialog.
TEST(FileOpenDialog, AThreadWithoutADispatcherQueueCannotShowOne) {
  ScopedFileDialogScript script([](const ShownFileDialog&) { return FileDialogAnswer::cancel(); });
  auto dialog = makeDialog();
  EXPECT_EQ(dialog->show(1, [](hresult) {}), platform::hr::wrongThread);
  EXPECT_TRUE(script.shown().empty());
}

}  // namespace
}  // namespace murmurquill::platform::winmsg
