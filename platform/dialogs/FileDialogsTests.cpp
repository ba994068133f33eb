/*
 * Exercises the dialogs with two kinds of person: a script in this process that returns its answer
 * directly, and a small shell program named through the environment variable that answers by
 * output and exit code. Blocking requests are judged by their return value or exception. Started
 * ones report through `post`, either into PostedOutcomes, whose lock covers outcomes arriving from
 * another thread, or into a plain queue that the test runs itself. Only one dialog can show per
 * process, so scripts and variables are scoped, and a started chooser program is waited for before
 * its test ends.
 */
#include "platform/dialogs/FileDialogs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/core/Environment.h"
#include "platform/fs/FsTestSupport.h"

namespace murmurquill::platform::dialogs {
namespace {

// A failing HRESULT that differs from the three in the header, so seeing it in a result proves the
// script's own code came through unchanged.
constexpr std::int32_t kAccessDenied = static_cast<std::int32_t>(0x80070005u);

FileDialogRequest pictureRequest() {
  return {FileDialogKind::open, 7, {{u"PNG, JPEG", u"*.png;*.jpg;*.jpeg"}}, u"", u""};
}
// The default extension matters here: an answer of "/home/a/trip" has to come back as
// "/home/a/trip.ics".
FileDialogRequest calendarRequest() {
  return {FileDialogKind::save, 7, {{u"iCalendar (*.ics)", u"*.ics"}}, u"ics", u"event.ics"};
}

// One scripted answer and what the caller should see. When `thrown` is set, `path` is not looked
// at; when both are empty, the request must answer nothing without throwing.
struct AnswerCase {
  const char* name;
  FileDialogRequest request;
  FileDialogAnswer answer;
  std::optional<std::filesystem::path> path;
  std::optional<std::int32_t> thrown;
};

TEST(FileDialogs, ThePersonsAnswerIsAPathNothingOrAFailure) {
  // The last case reports success with an empty path. It must surface as a failure, since
  // answering nothing would look like a cancel.
  const AnswerCase cases[] = {
      {"open chosen", pictureRequest(), FileDialogAnswer::chosen("/home/a/cat.png"), "/home/a/cat.png", {}},
      {"open cancelled", pictureRequest(), FileDialogAnswer::cancelled(), std::nullopt, {}},
      {"open failed", pictureRequest(), FileDialogAnswer::failed(kAccessDenied), std::nullopt, kAccessDenied},
      {"save chosen", calendarRequest(), FileDialogAnswer::chosen("/home/a/trip.ics"), "/home/a/trip.ics", {}},
      {"save without extension", calendarRequest(), FileDialogAnswer::chosen("/home/a/trip"), "/home/a/trip.ics", {}},
      {"save cancelled", calendarRequest(), FileDialogAnswer::cancelled(), std::nullopt, {}},
      {"save failed", calendarRequest(), FileDialogAnswer::failed(fileDialogFailed), std::nullopt, fileDialogFailed},
      {"success without a path", pictureRequest(), FileDialogAnswer::chosen({}), std::nullopt, fileDialogFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so `requests()` starts empty and the check at the end of the loop
    // sees this case's request alone.
    ScopedFileDialogScript person([&](const FileDialogRequest&) { return c.answer; });
    if (c.thrown) {
      try {
        showFileDialog(c.request);
        ADD_FAILURE() << "no failure";
      } catch (const FileDialogError& error) {
        EXPECT_EQ(error.hresult(), *c.thrown);
      }
    } else {
      EXPECT_EQ(showFileDialog(c.request), c.path);
    }
    // Checked after failures too: the request must reach the person once and unaltered, whatever
    // the answer was.
    EXPECT_EQ(person.requests(), std::vector<FileDialogRequest>{c.request});
  }
}

TEST(FileDialogs, OneDialogAtATimeAndClosingFromCodeCancels) {
  // Starts as a path, so that finding it empty later proves the nested call ran and answered
  // nothing.
  std::optional<std::filesystem::path> second = std::filesystem::path("unset");
  {
    ScopedFileDialogScript person([&](const FileDialogRequest& request) {
      // Asks again from inside the showing dialog. The nested request is a save, so if it did
      // reach this script it would not recurse any further.
      if (request.kind == FileDialogKind::open) second = showFileDialog(calendarRequest());
      return FileDialogAnswer::chosen("/home/a/cat.png");
    });
    EXPECT_EQ(showFileDialog(pictureRequest()), std::filesystem::path("/home/a/cat.png"));
    EXPECT_EQ(second, std::nullopt) << "a second dialog while one shows answers cancelled";
    EXPECT_EQ(person.requests().size(), 1u) << "and never reaches the person";
  }
  {
    ScopedFileDialogScript person([](const FileDialogRequest&) {
      // The close comes before the answer, so the path chosen on the next line has to be dropped.
      closeShowingFileDialog();
      return FileDialogAnswer::chosen("/home/a/cat.png");
    });
    EXPECT_EQ(showFileDialog(pictureRequest()), std::nullopt);
    // The close applied to that dialog only.
    ScopedFileDialogScript next([](const FileDialogRequest&) { return FileDialogAnswer::chosen("/home/a/dog.png"); });
    // Both scripts are alive here, and the one made last is the one that answers.
    EXPECT_EQ(showFileDialog(pictureRequest()), std::filesystem::path("/home/a/dog.png"));
  }
  closeShowingFileDialog();  // nothing showing: no effect on the next one
  ScopedFileDialogScript person([](const FileDialogRequest&) { return FileDialogAnswer::chosen("/home/a/x.png"); });
  EXPECT_EQ(showFileDialog(pictureRequest()), std::filesystem::path("/home/a/x.png"));
}

// Writes an executable shell script that first records its arguments, one per line, in a file
// named after itself with ".args" added, and then runs `body`. Recording comes first so that the
// arguments are there even when the body exits with an error or kills itself.
std::filesystem::path chooser(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  const auto program = folder / name;
  // The temporary stream closes at the end of this statement. A program file still open for
  // writing could not be executed.
  std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" << body;
  ::chmod(program.c_str(), 0700);
  return program;
}

// Gives an empty string when the program never ran, which then fails the comparison with the
// expected arguments.
std::string argumentsSeen(const std::filesystem::path& program) {
  std::ifstream in(program.string() + ".args");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileDialogs, TheDesktopsChooserAnswersOnItsOutputAndExitCode) {
  testing::TempFolder folder;
  struct Case {
    const char* name;
    FileDialogRequest request;
    std::string body;
    std::optional<std::filesystem::path> path;
    // Expects a FileDialogError of whatever HRESULT, in which case `path` is not compared.
    bool fails;
    std::string arguments;
  };
  // The request's pattern "*.png;*.jpg;*.jpeg" reaches the program with blanks in place of
  // semicolons, behind the type's name and a bar.
  const std::string openArguments =
      "--file-selection\n--modal\n--title=Open\n--file-filter=PNG, JPEG | *.png *.jpg *.jpeg\n";
  const std::string saveArguments =
      "--file-selection\n--modal\n--title=Save As\n--save\n--confirm-overwrite\n--filename=event.ics\n"
      "--file-filter=iCalendar (*.ics) | *.ics\n";
  // Exit 0 with an absolute path succeeds, blanks in the name included, and exit 1 is a cancel.
  // Another exit code, a relative path or death by a signal must throw.
  const Case cases[] = {
      {"open chosen", pictureRequest(), "echo '/home/a/my cat.png'\nexit 0\n", "/home/a/my cat.png", false,
       openArguments},
      {"open cancelled", pictureRequest(), "exit 1\n", std::nullopt, false, openArguments},
      {"open broken", pictureRequest(), "exit 5\n", std::nullopt, true, openArguments},
      {"relative answer", pictureRequest(), "echo cat.png\nexit 0\n", std::nullopt, true, openArguments},
      {"save chosen", calendarRequest(), "echo /home/a/trip\nexit 0\n", "/home/a/trip.ics", false, saveArguments},
      {"killed", calendarRequest(), "kill -9 $$\n", std::nullopt, true, saveArguments},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new file name for each case keeps the arguments recorded by an earlier run from passing
    // for this one's.
    const auto program = chooser(folder.path(), "chooser" + std::to_string(n++), c.body);
    ScopedEnvironmentVariable named("MURMURQUILL_FILE_CHOOSER_PROGRAM", program.string());
    // Stops the test here if the variable is not honoured, before a real chooser could open and
    // wait for someone.
    ASSERT_EQ(fileChooserProgram(), program.string());
    if (c.fails) {
      EXPECT_THROW(showFileDialog(c.request), FileDialogError);
    } else {
      EXPECT_EQ(showFileDialog(c.request), c.path);
    }
    EXPECT_EQ(argumentsSeen(program), c.arguments);
  }
}

// The outcomes `post` was handed, as the caller's thread would run them.
struct PostedOutcomes {
  // Guards `outcomes`. The functions from `post()` and `done()` keep a pointer to this object, so
  // it must outlive the dialog they were given to.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<FileDialogOutcome> outcomes;
  FileDialogPost post() {
    return [this](std::function<void()> run) {
      // Held while `run` calls the `done` function, which therefore takes no lock itself: locking
      // this mutex twice on one thread is not allowed.
      std::lock_guard lock(mutex);
      run();
      // Notified under the lock, so a waiter cannot go on and destroy this object before the call
      // has returned.
      changed.notify_all();
    };
  }
  std::function<void(const FileDialogOutcome&)> done() {
    return [this](const FileDialogOutcome& outcome) { outcomes.push_back(outcome); };
  }
  // Waits until at least `count` outcomes have arrived in total, for up to 30 seconds, and returns
  // false if they have not. The caller must not hold `mutex`.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return outcomes.size() >= count; });
  }
};

TEST(FileDialogs, AStartedDialogLeavesTheCallerFreeWhileThePersonChooses) {
  testing::TempFolder folder;
  // The chooser looks for this file every 0.1 seconds, up to 300 times. After about 30 seconds it
  // answers anyway, so a failed test does not leave it running for good.
  const auto go = folder.path() / "go";
  // The person answers only once the caller, free meanwhile, says so.
  const auto program = chooser(
      folder.path(), "slow",
      "for i in $(seq 300); do [ -e '" + go.string() + "' ] && break; sleep 0.1; done\necho /home/a/cat.png\nexit 0\n");
  ScopedEnvironmentVariable named("MURMURQUILL_FILE_CHOOSER_PROGRAM", program.string());
  PostedOutcomes posted;
  startFileDialog(pictureRequest(), posted.post(), posted.done());
  {
    std::lock_guard lock(posted.mutex);
    EXPECT_TRUE(posted.outcomes.empty()) << "returned before the chooser answered";
  }
  // Called with the lock released, because the refusal goes through `post`, which takes that lock
  // and may run on this thread.
  startFileDialog(pictureRequest(), posted.post(), posted.done());
  ASSERT_TRUE(posted.waitFor(1));
  {
    std::lock_guard lock(posted.mutex);
    // Outcomes are in order of arrival, not of starting: the first dialog cannot answer before
    // `go` exists, so index 0 belongs to the second request.
    EXPECT_EQ(posted.outcomes[0].path, std::nullopt) << "a second request while one shows answers nothing";
    EXPECT_EQ(posted.outcomes[0].hresult, 0);
  }
  std::ofstream(go) << "";
  ASSERT_TRUE(posted.waitFor(2));
  // Declared after `posted`, so it is released before the mutex it holds is destroyed.
  std::lock_guard lock(posted.mutex);
  EXPECT_EQ(posted.outcomes[1].path, std::filesystem::path("/home/a/cat.png"));
}

TEST(FileDialogs, AStartedDialogClosedFromCodeAnswersNothingAndAScriptAnswersThroughPost) {
  testing::TempFolder folder;
  // With `exec` the sleep takes over the shell's process, so ending the chooser ends the sleep as
  // well and leaves no child behind.
  const auto program = chooser(folder.path(), "stuck", "exec sleep 30\n");
  {
    ScopedEnvironmentVariable named("MURMURQUILL_FILE_CHOOSER_PROGRAM", program.string());
    PostedOutcomes posted;
    startFileDialog(pictureRequest(), posted.post(), posted.done());
    // Until the chooser runs a close may come before it: either way the dialog answers nothing.
    closeShowingFileDialog();
    ASSERT_TRUE(posted.waitFor(1));
    std::lock_guard lock(posted.mutex);
    EXPECT_EQ(posted.outcomes[0].path, std::nullopt);
  }
  // Keeps the posted functions without running them, which shows that the outcome arrives only
  // when the caller's side runs what it was handed.
  std::vector<std::function<void()>> queued;
  std::vector<FileDialogOutcome> outcomes;
  ScopedFileDialogScript person([](const FileDialogRequest&) { return FileDialogAnswer::failed(kAccessDenied); });
  startFileDialog(
      pictureRequest(), [&](std::function<void()> run) { queued.push_back(std::move(run)); },
      [&](const FileDialogOutcome& outcome) { outcomes.push_back(outcome); });
  EXPECT_TRUE(outcomes.empty()) << "not inside the call";
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].hresult, kAccessDenied);
}

// A caller ends the dialog it started, never one that another part of the program shows.
TEST(FileDialogs, ATicketClosesOnlyTheDialogItNames) {
  std::vector<std::function<void()>> queued;
  const FileDialogPost post = [&](std::function<void()> run) { queued.push_back(std::move(run)); };
  FileDialogTicket earlier = 0;
  {
    ScopedFileDialogScript person([](const FileDialogRequest&) { return FileDialogAnswer::chosen("/home/a/cat.png"); });
    // A script answers during this call, so the dialog is already over when its ticket comes back.
    // The ticket is still not 0, and now names a dialog that has ended.
    earlier = startFileDialog(pictureRequest(), post, [](const FileDialogOutcome&) {});
    EXPECT_NE(earlier, 0u);
  }
  {
    ScopedFileDialogScript person([&](const FileDialogRequest&) {
      closeFileDialog(earlier);  // the dialog that ended before this one
      closeFileDialog(0);
      return FileDialogAnswer::chosen("/home/a/dog.png");
    });
    // The path arriving shows that neither the old ticket nor 0 cancelled the dialog that was
    // showing.
    EXPECT_EQ(showFileDialog(pictureRequest()), std::filesystem::path("/home/a/dog.png"));
  }

  testing::TempFolder folder;
  const auto program = chooser(folder.path(), "stuck", "exec sleep 30\n");
  ScopedEnvironmentVariable named("MURMURQUILL_FILE_CHOOSER_PROGRAM", program.string());
  PostedOutcomes posted;
  const FileDialogTicket ticket = startFileDialog(pictureRequest(), posted.post(), posted.done());
  ASSERT_NE(ticket, 0u);
  EXPECT_NE(ticket, earlier);
  EXPECT_EQ(startFileDialog(pictureRequest(), posted.post(), posted.done()), 0u) << "none shown while one shows";
  // Waits for the refused request's outcome before closing, so that index 1 below is surely the
  // closed dialog's.
  ASSERT_TRUE(posted.waitFor(1));
  closeFileDialog(ticket);
  ASSERT_TRUE(posted.waitFor(2));
  std::lock_guard lock(posted.mutex);
  EXPECT_EQ(posted.outcomes[1].path, std::nullopt);
  // Closing by ticket counts as a cancel, so no failure code may appear although the chooser never
  // answered.
  EXPECT_EQ(posted.outcomes[1].hresult, 0);
}

TEST(FileDialogs, WithoutAChooserEveryRequestFailsAsUnavailable) {
  testing::TempFolder folder;
  // A named chooser that cannot be run stands for a desktop without one, whatever is installed.
  const auto plain = folder.path() / "plain";
  // Created without the execute permission, which is what makes it unusable; its content would
  // otherwise answer with success.
  std::ofstream(plain) << "#!/bin/sh\nexit 0\n";
  ScopedEnvironmentVariable named("MURMURQUILL_FILE_CHOOSER_PROGRAM", plain.string());
  // A variable that is set but unusable means no chooser at all, without falling back to an
  // installed one.
  EXPECT_EQ(fileChooserProgram(), "");
  for (const FileDialogRequest& request : {pictureRequest(), calendarRequest()}) {
    try {
      (void)showFileDialog(request);
      ADD_FAILURE() << "a request without a chooser answered as if a person had cancelled";
    } catch (const FileDialogError& error) {
      EXPECT_EQ(error.hresult(), fileDialogUnavailable);
    }
  }
  PostedOutcomes posted;
  // Does not throw as the blocking form does: the failure is delivered as an outcome, where only
  // `hresult` tells it from a cancel.
  startFileDialog(pictureRequest(), posted.post(), posted.done());
  ASSERT_TRUE(posted.waitFor(1));
  std::lock_guard lock(posted.mutex);
  EXPECT_EQ(posted.outcomes[0].path, std::nullopt);
  EXPECT_EQ(posted.outcomes[0].hresult, fileDialogUnavailable);
}

}  // namespace
}  // namespace murmurquill::platform::dialogs
