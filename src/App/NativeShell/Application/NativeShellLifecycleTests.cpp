// The full mode's life after launch: the launcher's hand-off, presentation, shell events, session
// and runtime recovery, the authentication diagnostics and start at login, and the application on
// a real desktop.

#include "App/NativeShell/Application/NativeShellLifecycleTestSupport.h"
#include "platform/fs/File.h"
#include "platform/core/ThreadTestSupport.h"
#include "platform/winui/Panels.h"
#include "platform/winui/WinuiTestSupport.h"

namespace murmurquill::lifecycletest {
namespace {

// Hand-off

TEST_F(NativeShellLifecycleTest, WithoutThePipeVariableNothingIsCreatedWhateverElseIsSet) {
  handOff();
  // With the pipe name removed after handOff(), the remaining hand-off variables and the recovery
  // flag stay set, so the start runs with a hand-off that is complete except for the pipe.
  setVar("MURMURQUILL_LAUNCHER_PIPE", std::nullopt);
  setVar("MURMURQUILL_RECOVERY_LAUNCH", "1");
  launchReady();
  EXPECT_EQ(app->recovery(), nullptr);
  EXPECT_EQ(link, nullptr);
  EXPECT_FALSE(fs::exists(temp / "install" / "state" / "main-recovery.json"));
}

TEST_F(NativeShellLifecycleTest, AValidHandOffKeepsTheRecordStartsTheLinkAndReportsReadyOnce) {
  // The process id carries trailing letters on purpose: "12ab" must reach the link as 12, while a
  // text with no leading digit ends the start, as the inconsistent hand-offs further down show.
  handOff("12ab");
  launchReady();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->starts, 1);
  EXPECT_EQ(link->environment.launcherProcessId, 12u) << "the conversion stops at the first non-digit";
  EXPECT_EQ(link->environment.launcherExecutable, temp / "install" / "MurmurQuill.exe");
  EXPECT_EQ(link->environment.backendEnvironment, "production");
  EXPECT_EQ(link->environment.launcherCreationTime, "133000000000000000");
  ASSERT_NE(app->recovery(), nullptr);
  // A full second of queue time passes before the count is read, so a ready report repeated by a
  // timer would show as 2 here.
  queue.advanceBy(1s);
  EXPECT_EQ(link->readyReports, 1);
  link->state({{"kind", "idle"}, {"version", "2.0.0"}, {"activationRequested", false}});
  // The file is compared byte for byte. Its keys come out in alphabetical order,
  // activationRequested, kind, version, although the state was given with kind first.
  EXPECT_EQ(readFileBytes(options.stateRoot / "launcher-state.json"),
            R"({"activationRequested":false,"kind":"idle","version":"2.0.0"})");
  // The link reports its state every second: the same state leaves the file as it is (a
  // replacement is a new file), a changed one replaces it.
  const auto fileId = [&] { return platform::fs::fileIdentity(options.stateRoot / "launcher-state.json"); };
  // The identity is taken before the same state is sent again, because equal contents alone could
  // not tell a file left alone from one rewritten with the same bytes.
  const auto first = fileId();
  link->state({{"kind", "idle"}, {"version", "2.0.0"}, {"activationRequested", false}});
  EXPECT_EQ(fileId(), first);
  link->state({{"kind", "readyToInstall"}, {"version", "2.0.0"}, {"activationRequested", false}});
  EXPECT_NE(fileId(), first);
  EXPECT_EQ(readFileBytes(options.stateRoot / "launcher-state.json"),
            R"({"activationRequested":false,"kind":"readyToInstall","version":"2.0.0"})");
  end();
  // At least one stop is required, not exactly one, so the shutdown may stop the link more than
  // once. The recovery record has to outlive the application, hence the check after end().
  EXPECT_GE(link->stops, 1);
  EXPECT_TRUE(fs::exists(temp / "install" / "state" / "main-recovery.json"));
}

TEST_F(NativeShellLifecycleTest, WithALauncherTheApplicationShakesHandsReportsReadyOnceAndKeepsItsState) {
  testing::ScriptedLauncher launcher(launcherNonce, runJob);
  fs::create_directories(temp / "install");
  // The test process plays the launcher. The installed executable is a link to this process's own
  // image, and the process id set below is its own too, so path, id and creation time describe one
  // running process.
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), temp / "install" / "MurmurQuill.exe");
  setVar("MURMURQUILL_LAUNCHER_PIPE", launcher.pipeName());
  setVar("MURMURQUILL_RUNTIME_JOB", runJob);
  setVar("MURMURQUILL_LAUNCHER_NONCE", launcherNonce);
  setVar("MURMURQUILL_LAUNCHER_PID", std::to_string(platform::currentProcessId()));
  setVar("MURMURQUILL_LAUNCHER_CREATED", launcher.created());
  // This has to be set before the launch, which then uses the real link in place of the recording
  // one. That is why this test asks the scripted launcher for its counts and never reads `link`.
  realLauncherLink = true;
  launcher.setState(
      {{"kind", "readyToInstall"}, {"version", "2.0.0"}, {"latestVersion", "2.1.0"}, {"activationRequested", false}});
  launchReady();
  ASSERT_TRUE(launcher.waitFor("launcher.applicationReady", 1));
  // The limit is measured on the real clock, since the launcher at the other end of the pipe
  // answers in real time and advancing the queue's clock would not hurry it. If the 30 s run out,
  // the file comparison below fails.
  const auto deadline = platform::realSteadyNow() + 30s;
  while (!fs::exists(options.stateRoot / "launcher-state.json") && platform::realSteadyNow() < deadline) {
    queue.runUntilIdle();
    std::this_thread::yield();
  }
  EXPECT_EQ(readFileBytes(options.stateRoot / "launcher-state.json"),
            R"({"activationRequested":false,"kind":"readyToInstall","latestVersion":"2.1.0","version":"2.0.0"})");
  // Waiting for the fourth poll comes before the counts: by then the link has gone round several
  // times, so a second ready report or a second handshake would have had its chance to arrive.
  ASSERT_TRUE(launcher.waitFor("launcher.getState", 4)) << "the state is polled";
  EXPECT_EQ(launcher.count("launcher.applicationReady"), 1u);
  EXPECT_EQ(launcher.count("launcher.initialize"), 1u);
  end();
}

TEST_F(NativeShellLifecycleTest, AnInconsistentHandOffEndsTheStartWithExitCodeOne) {
  struct Case {
    std::string_view name;
    std::string pid;
    std::string job;
    std::string_view reason;  // the error's own message, as the launch failure's log line gives it
  };
  // The first id has no leading digit, the second is above 4294967295, and the third case has a
  // good id but a run identity with another prefix. Spaces in the error's message appear as
  // underscores in the log line, so "invalid stoul argument" becomes invalid_stoul_argument.
  const Case cases[] = {
      {"process id that is not a number", "ab12", runJob, "reason=invalid_stoul_argument"},
      {"process id beyond 32 bits", "99999999999", runJob, "reason=stoul_argument_out_of_range"},
      {"run identity without the runtime prefix", "4242", "Local\\Other.Runtime.1",
       "reason=Invalid_native_recovery_identity"},
  };
  const auto log = std::make_shared<testing::CollectedDiagnosticLines>();
  // The sink is shared beyond this test, so the previous one is kept and put back after the loop.
  const auto previousSink = recordingDiagnosticSink.exchange(log);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows over all the cases. Searching from this position keeps a line of an earlier
    // case from satisfying a later one.
    const std::size_t before = log->lines().size();
    handOff(c.pid, c.job);
    launch();
    EXPECT_EQ(options.exitCode, 1);
    // The default given to value() is the opposite of what is expected, so a result without the
    // "ready" key fails the check instead of passing it.
    EXPECT_EQ(result().value("ready", true), false);
    EXPECT_EQ(result().value("diagnostic", ""), "Native authentication startup failed");
    EXPECT_EQ(link, nullptr);
    const auto lines = log->lines();
    const auto namesItsCause = [&](const std::string& l) {
      return l.find("stage=native_launch result=failed") != std::string::npos &&
             l.ends_with(std::string(c.reason) + "\n");
    };
    EXPECT_TRUE(std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(), namesItsCause))
        << "the launch failure names its cause";
    end();
    // The options outlive a launch, so the exit code 1 of this case is cleared or it would be
    // carried into the next one.
    options.exitCode = 0;
  }
  recordingDiagnosticSink.store(previousSink);
}

TEST_F(NativeShellLifecycleTest, AnImageOutsideAnInstallationCountsAsNoHandOff) {
  handOff();
  // The hand-off variables are complete, but this path lacks the versions/<version>/app levels
  // from which the installation root is found. The start goes on normally instead of failing as it
  // does for a bad process id.
  image = temp / "MurmurQuill.exe";
  launchReady();
  EXPECT_EQ(app->recovery(), nullptr);
  EXPECT_EQ(link, nullptr);
}

TEST(LauncherHandOffTest, RecoveryFlagProcessIdAndLayout) {
  struct Flag {
    std::optional<std::string> value;
    bool recovery;
  };
  // The pipe variable stays set for the whole test, because without it there is no hand-off to
  // read and the flag could not be looked at.
  platform::ScopedEnvironmentVariable pipe("MURMURQUILL_LAUNCHER_PIPE", "p");
  // Exactly "1" means a recovery launch. "01" and "1 " would both convert to the number 1, so
  // these cases show that the text is compared and not its numeric value.
  for (const Flag& f :
       {Flag{"1", true}, Flag{"true", false}, Flag{"01", false}, Flag{"1 ", false}, Flag{std::nullopt, false}}) {
    SCOPED_TRACE(f.value.value_or("<unset>"));
    platform::ScopedEnvironmentVariable flag("MURMURQUILL_RECOVERY_LAUNCH", f.value);
    auto h = readLauncherHandOff("/opt/mq/versions/2.0.0/app/MurmurQuill.exe");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->recoveryLaunch, f.recovery);
    // The record lies under the installation root, four path components above the image: dropping
    // MurmurQuill.exe, app, 2.0.0 and versions from the path leaves /opt/mq, to which
    // state/main-recovery.json is added.
    EXPECT_EQ(h->recoveryRecordPath(), fs::path("/opt/mq/state/main-recovery.json"));
  }
  EXPECT_EQ(parseLauncherProcessId("12ab"), 12u);
  // Leading white space is skipped and the digits after it are read, but white space alone is
  // refused, as the " " among the bad values shows.
  EXPECT_EQ(parseLauncherProcessId(" 77"), 77u);
  for (std::string_view bad : {"ab12", "", "-", " "}) {
    SCOPED_TRACE(bad);
    try {
      parseLauncherProcessId(bad);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "invalid stoul argument");
    }
  }
  // 4294967296 is the first value that no longer fits in 32 bits. It raises out_of_range and not
  // invalid_argument, so the two causes stay apart in the launch failure's log line.
  EXPECT_THROW(parseLauncherProcessId("4294967296"), std::out_of_range);
  // The first two images lack the levels above them, the third would leave the file system's root
  // as the installation, the fourth lies in bin instead of app, and the last is a relative path.
  for (std::string_view image : {"/MurmurQuill.exe", "/app/MurmurQuill.exe", "/versions/2/app/MurmurQuill.exe",
                                 "/opt/mq/versions/2.0.0/bin/MurmurQuill.exe", "relative/versions/2/app/x"}) {
    SCOPED_TRACE(image);
    EXPECT_FALSE(installationRootOf(image));
  }
  // An overlong value raises an error; it is neither cut short nor taken as an absent hand-off,
  // which would let the start go on without its launcher.
  platform::ScopedEnvironmentVariable huge("MURMURQUILL_LAUNCHER_NONCE", std::string(40000, 'a'));
  EXPECT_THROW(readLauncherHandOff("/opt/mq/versions/2.0.0/app/MurmurQuill.exe"), std::invalid_argument);
}

// Presentation

TEST_F(NativeShellLifecycleTest, TheWindowStaysHiddenUntilContentIsReadyAndThePresentationIsWrittenOnce) {
  struct Case {
    std::string_view name;
    RootContentKind kind;
    std::string destination;
  };
  const Case cases[] = {{"main", RootContentKind::main, "Main"},
                        {"sign-in", RootContentKind::signIn, "Authentication"},
                        {"onboarding", RootContentKind::onboarding, "Onboarding"},
                        {"welcome", RootContentKind::welcome, "Other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind is set before the launch, while readiness comes later, so that the destination
    // written to the file can be told apart from the moment at which it is written.
    root->kind = c.kind;
    launch();
    // Ten of the 16 ms steps go by with the content not ready. The single step after `ready` is
    // set then has to be enough to show the window and write the file.
    queue.advanceBy(160ms);
    EXPECT_FALSE(app->mainWindow()->appWindow().isVisible());
    EXPECT_FALSE(fs::exists(options.stateRoot / "startup-presentation.json"));
    root->ready = true;
    queue.advanceBy(16ms);
    EXPECT_TRUE(app->mainWindow()->appWindow().isVisible());
    EXPECT_EQ(readFileBytes(options.stateRoot / "startup-presentation.json"),
              R"({"contentReady":true,"destination":")" + c.destination +
                  R"(","visibleAfterReady":true,"visibleBeforeReady":false})");
    EXPECT_EQ(stage(), "valid-content-presented");
    // The file is deleted so that a second write becomes visible: had the application gone on
    // writing, the file would be back after the next 160 ms.
    fs::remove(options.stateRoot / "startup-presentation.json");
    queue.advanceBy(160ms);
    EXPECT_FALSE(fs::exists(options.stateRoot / "startup-presentation.json")) << "written more than once";
    end();
  }
}

TEST_F(NativeShellLifecycleTest, ContentThatNeverBecomesReadyEndsAtTheDeadlineWithoutAPresentation) {
  launch();
  // The host reports its page as ready, yet the root window's content never is. The page alone
  // must therefore not end the start when a root window exists.
  host->report(1);
  // The deadline lies between these two steps, at 80 s of queue time: after 79 s the start is
  // still open and one second later it has finished with the timeout result.
  queue.advanceBy(79s);
  EXPECT_FALSE(app->finished());
  queue.advanceBy(1s);
  ASSERT_TRUE(app->finished());
  EXPECT_EQ(result().value("hresult", 0), lifecycleTimeoutHr);
  EXPECT_EQ(options.exitCode, 1);
  EXPECT_FALSE(fs::exists(options.stateRoot / "startup-presentation.json"));
  EXPECT_FALSE(app->mainWindow()->appWindow().isVisible());
}

TEST_F(NativeShellLifecycleTest, AReadyStartTrimsItsWorkingSetOnceWhenSettledAndNoOtherStartDoes) {
  enum class Start { ready, neverReady, closedBeforeSettled };
  struct Case {
    std::string_view name;
    Start start;
    int trimsAt29s, trimsAt90s;
  };
  // The trim falls due 30 s after a ready start. At 29 s none has happened, and the check at 90 s
  // also lies beyond the 80 s start deadline, so the case that never gets ready has ended by then
  // without a trim.
  const Case cases[] = {{"ready", Start::ready, 0, 1},
                        {"never ready (ends at the start deadline)", Start::neverReady, 0, 0},
                        {"closed before it settled", Start::closedBeforeSettled, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trims = 0;
    if (c.start == Start::neverReady) {
      launch();
      host->report(1);
    } else {
      launchReady();
    }
    queue.advanceBy(29s);
    EXPECT_EQ(trims, c.trimsAt29s);
    // The close comes at 29 s, one second before the trim would fall due, and the pending trim
    // must be dropped with the window.
    if (c.start == Start::closedBeforeSettled) app->closeMainWindow();
    queue.advanceBy(61s);
    EXPECT_EQ(trims, c.trimsAt90s);
    end();
  }
}

TEST_F(NativeShellLifecycleTest, ClosingTheWindowToTheTrayTrimsAgainOnceItHasStayedAwayAWhile) {
  struct Case {
    std::string_view name;
    // Seconds after the start's own trim at which the window is closed to the tray.
    std::vector<int> closesAt;
    // Seconds after that trim, and how many trims there have been by then.
    std::vector<std::pair<int, int>> trimsBy;
  };
  // A close to the tray makes a trim due 30 s later. Closing at 10 trims at 40; closing at 10 and
  // 25 trims once, at 55; closing at -20 moves the start's own trim from 0 to 10, and no other
  // follows it.
  const Case cases[] = {
      {"one close", {10}, {{39, 1}, {40, 2}, {200, 2}}},
      {"a second close restarts the wait", {10, 25}, {{40, 1}, {54, 1}, {55, 2}, {200, 2}}},
      {"a close before the start's own trim puts it off", {-20}, {{0, 0}, {9, 0}, {10, 1}, {200, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trims = 0;
    launchReady();
    const wm::WindowHandle window = wm::windowHandleOf(*app->mainWindow());
    // Time runs relative to the start's own trim, so the ready start lies at -30 and the first
    // advance to second 0 moves the queue by 30 s.
    int now = -30;  // the start's own trim falls due 30 s after the ready start
    auto advanceTo = [&](int second) {
      queue.advanceBy(std::chrono::seconds(second - now));
      now = second;
    };
    std::size_t close = 0;
    for (const auto& [second, expected] : c.trimsBy) {
      // Closes due up to the checked second are played first, in their order and at their own
      // times. For the check at 40 in the second case, the closes at 10 and 25 are both sent
      // before the clock goes on to 40.
      while (close < c.closesAt.size() && c.closesAt[close] <= second) {
        advanceTo(c.closesAt[close++]);
        // The window's close message hides the window and leaves the application running, unlike
        // closeMainWindow(), which the test above uses to end a start before its trim.
        wm::sendMessage(window, wm::wmClose, 0, 0);
        ASSERT_FALSE(app->mainWindow()->appWindow().isVisible());
      }
      advanceTo(second);
      EXPECT_EQ(trims, expected) << "at " << second << " s";
    }
    end();
  }
}

TEST_F(NativeShellLifecycleTest, AStartAtLoginOnTheMainContentIsPresentedHidden) {
  options.launchAtLogin = true;
  root->kind = RootContentKind::main;
  launchReady();
  // The start counts as presented although the window is hidden, so the presentation file is still
  // written, with visibleAfterReady false. The default of true below makes a missing key fail.
  EXPECT_TRUE(app->presented());
  EXPECT_FALSE(app->mainWindow()->appWindow().isVisible());
  EXPECT_EQ(stateFile("startup-presentation.json").value("visibleAfterReady", true), false);
  EXPECT_EQ(host->attached, 1) << "the host goes into the root window's container";
}

TEST_F(NativeShellLifecycleTest, TheWindowContentIsTheRootGridWithItsDragRegionLanguageAndBackdrop) {
  launchReady();
  auto grid = std::dynamic_pointer_cast<platform::winui::Grid>(app->mainWindow()->content());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->language(), u"en-US");
  ASSERT_EQ(grid->children().size(), 2u);
  // The root window's element lies in the viewport that holds it at the window's minimum size.
  auto viewport = std::dynamic_pointer_cast<platform::winui::ScrollViewer>(grid->children().at(1));
  ASSERT_NE(viewport, nullptr);
  EXPECT_EQ(viewport->content().object(), root->element);
  // The viewport spans both rows and therefore also lies under the drag region. It is the later
  // child and would be drawn on top, so the drag region needs the z-index of 1 to stay above it.
  EXPECT_EQ(platform::winui::Grid::getRowSpan(*viewport), 2);
  EXPECT_EQ(platform::winui::Canvas::getZIndex(*grid->children().at(0)), 1);
  EXPECT_EQ(app->mainWindow()->titleBarElement(), grid->children().at(0)) << "the drag region is the title bar";
  EXPECT_TRUE(app->mainWindow()->extendsContentIntoTitleBar());
  ASSERT_NE(app->mainWindow()->systemBackdrop(), nullptr);
  // The backdrop is checked by its type's name, so a different kind of backdrop fails here even
  // though the pointer above is set.
  EXPECT_EQ(app->mainWindow()->systemBackdrop()->type().name(), u"DesktopAcrylicBackdrop");
}

TEST_F(NativeShellLifecycleTest, WithoutRootWindowAndHostTheStartIsReadyAndSaysSo) {
  withHost = false;
  withRootWindow = false;
  launch();
  // With neither a page nor a root window to wait for, a single 16 ms step completes the start.
  // Its destination is "Other", the same as for the welcome content.
  queue.advanceBy(16ms);
  ASSERT_TRUE(app->finished());
  EXPECT_EQ(options.exitCode, 0);
  EXPECT_EQ(stateFile("startup-presentation.json").value("destination", ""), "Other");
}

TEST_F(NativeShellLifecycleTest, AReadyPageWithoutRootWindowStillTellsTheLauncher) {
  handOff();
  withRootWindow = false;
  launch();
  // Without a root window the host's ready page is enough to finish the start, and the launcher
  // still has to receive its one ready report.
  host->report(1);
  queue.advanceBy(1s);
  ASSERT_TRUE(app->finished());
  EXPECT_EQ(options.exitCode, 0);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->readyReports, 1);
}

// Shell events

TEST_F(NativeShellLifecycleTest, ExitRequestsOfAnotherProcessAreAnsweredByState) {
  struct Case {
    std::string_view name;
    // Each arrangement receives the test itself as its argument, since the table's lambdas capture
    // nothing. It launches the application and brings it into the state in which the exit request
    // arrives.
    std::function<void(NativeShellLifecycleTest&)> arrange;
    NativeExitOutcome outcome;
    int cancellations;
  };
  const Case cases[] = {
      {"before the start-up result", [](NativeShellLifecycleTest& t) { t.launch(); }, NativeExitOutcome::refused, 0},
      {"after a failed start",
       [](NativeShellLifecycleTest& t) {
         t.launch();
         // A report of 2 before the page is ready fails the start. The application object still
         // exists then, but it must refuse the request like one that has no result yet.
         t.host->report(2);
       },
       NativeExitOutcome::refused, 0},
      {"while an exit runs",
       [](NativeShellLifecycleTest& t) {
         t.handOff();
         t.launchReady();
         t.app->beginExit(false);
       },
       NativeExitOutcome::refused, 0},
      {"during an update",
       [](NativeShellLifecycleTest& t) {
         t.handOff();
         t.launchReady();
         // The launcher's state has to say readyToInstall before installReadyUpdate() is called;
         // the recovery test further down sets up its update in progress in the same two steps.
         t.link->state({{"kind", "readyToInstall"}});
         t.app->installReadyUpdate();
       },
       NativeExitOutcome::refused, 0},
      {"dictation refuses to suspend",
       [](NativeShellLifecycleTest& t) {
         t.launchReady();
         t.runtimeAgrees = false;
       },
       NativeExitOutcome::refused, 0},
      {"the dispatcher refuses the exit handler",
       [](NativeShellLifecycleTest& t) {
         t.launchReady();
         // A default-constructed queue accepts no work, so the exit handler cannot be scheduled.
         // The runtime has already agreed to suspend by then, and that has to be taken back: this
         // is the one case with a cancellation.
         t.app->state().uiQueue = platform::winui::DispatcherQueue();
       },
       NativeExitOutcome::refused, 1},
      {"accepted", [](NativeShellLifecycleTest& t) { t.launchReady(); }, NativeExitOutcome::exitScheduled, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtimeAgrees = true;
    cancellations = 0;
    c.arrange(*this);
    // One case is already exiting before the request, so the flag is compared with its earlier
    // value and not with false.
    const bool exitingBefore = app->exitIntentRequested();
    EXPECT_EQ(events().onNativeInstanceExitRequested(), c.outcome);
    EXPECT_EQ(cancellations, c.cancellations);
    EXPECT_EQ(app->exitIntentRequested(), exitingBefore) << "the exit must start later, on the UI thread";
    if (c.outcome == NativeExitOutcome::exitScheduled) {
      // The answer is returned before the exit begins; the exit itself waits in the queue and
      // starts when the queue runs.
      queue.runUntilIdle();
      EXPECT_TRUE(app->exitIntentRequested());
      EXPECT_TRUE(app->mainWindow()->isClosed()) << "without a launcher the window closes at once";
      EXPECT_EQ(options.exitCode, 0);
    }
    end();
    options.exitCode = 0;
    // The link and the pipe variable left by a case with a launcher are cleared, or the next case
    // would start with a hand-off it did not ask for and its exit would involve the launcher.
    link.reset();
    setVar("MURMURQUILL_LAUNCHER_PIPE", std::nullopt);
  }
}

TEST_F(NativeShellLifecycleTest, ForwardedActivationsReachTheRootWindowOrTheHostOnce) {
  withRootWindow = false;
  launchReady();
  const std::u16string share = u"murmurquill://tone-share?code=AB12CD34&n=Focus";
  events().onNativeInstanceActivation(share);
  // The share link waits in the options, which outlive the application object. The next launch,
  // this time with a root window, delivers it and empties the list, so it is not delivered twice.
  EXPECT_EQ(options.pendingToneShareLinks.size(), 1u) << "kept until the root window exists";
  end();
  withRootWindow = true;
  launchReady();
  EXPECT_EQ(root->toneShares, (std::vector<std::string>{"AB12CD34"}));
  EXPECT_TRUE(options.pendingToneShareLinks.empty());
  events().onNativeInstanceActivation(share);
  // With the root window present, a share link goes to it directly, and the callback address below
  // goes to the host instead. The scheme is the same for both, so the rest of the address decides.
  EXPECT_EQ(root->toneShares.size(), 2u);
  events().onNativeInstanceActivation(u"murmurquill://auth/callback?code=1");
  EXPECT_EQ(host->callbacks, (std::vector<std::string>{"murmurquill://auth/callback?code=1"}));
  app->mainWindow()->appWindow().hide();
  // The window is hidden first, because a visible one could not show that the empty activation
  // brings it back. The host's count stays at one, so nothing is passed on.
  events().onNativeInstanceActivation(u"");
  EXPECT_TRUE(app->mainWindow()->appWindow().isVisible()) << "an empty activation only shows the window";
  EXPECT_EQ(host->callbacks.size(), 1u);
}

TEST_F(NativeShellLifecycleTest, WidgetHealthIsWrittenReportedAndRecovered) {
  struct Case {
    std::string status;
    int failureReports;
    bool recovery;
  };
  // "failed" is reported by the message and again by the recovery it starts.
  for (const Case& c : {Case{"healthy", 0, false}, Case{"recovering", 1, false}, Case{"failed", 2, true}}) {
    SCOPED_TRACE(c.status);
    handOff();
    launchReady();
    app->runtime()->onWidgetNavigation("application.widgetRecoveryChanged", {{"status", c.status}, {"attempt", 2}});
    EXPECT_EQ(readFileBytes(options.stateRoot / "widget-health.json"),
              R"({"attempt":2,"status":")" + c.status + R"("})");
    EXPECT_EQ(link->failureReports, c.failureReports);
    // A recovery closes the window within 250 ms when the runtime agrees. A status of "recovering"
    // is reported to the launcher but must leave the window open.
    queue.advanceBy(250ms);
    EXPECT_EQ(app->mainWindow()->isClosed(), c.recovery);
    end();
    options.exitCode = 0;
  }
}

TEST_F(NativeShellLifecycleTest, OtherWidgetMessagesGoToTheRootWindowAndShowIt) {
  launchReady();
  app->mainWindow()->appWindow().hide();
  app->runtime()->onWidgetNavigation("application.openSettings", json::object());
  // The message reaches the root window by its name, and the hidden window is brought back so that
  // the page it asks for can be seen.
  EXPECT_EQ(root->messages, (std::vector<std::string>{"application.openSettings"}));
  EXPECT_TRUE(app->mainWindow()->appWindow().isVisible());
}

TEST_F(NativeShellLifecycleTest, TheUpdateChannelFollowsTheAccount) {
  handOff();
  launchReady();
  authentication->publish(AuthenticationState::signedIn, AuthenticationOperation::none, "beta");
  authentication->publish(AuthenticationState::restoring);
  // The signed-out account still names "beta", yet the channel falls back to "stable". The
  // restoring state in between sends nothing, which leaves two entries in the list and not three.
  authentication->publish(AuthenticationState::signedOut, AuthenticationOperation::none, "beta");
  EXPECT_EQ(link->channels, (std::vector<std::string>{"beta", "stable"}));
}

TEST_F(NativeShellLifecycleTest, DefaultAppearanceGivesTheDefaultThemes) {
  launchReady();
  auto content = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(app->mainWindow()->content());
  ASSERT_NE(content, nullptr);
  // Both themes are set to dark beforehand, so that the defaults expected below can only come from
  // the notification and not from the state after the launch.
  content->setRequestedTheme(platform::winui::ElementTheme::Dark);
  app->mainWindow()->appWindow().titleBar().preferredTheme = platform::winui::TitleBarTheme::Dark;
  events().onLocalPreferencesChanged({});
  EXPECT_EQ(content->requestedTheme(), platform::winui::ElementTheme::Default);
  EXPECT_EQ(app->mainWindow()->appWindow().titleBar().preferredTheme,
            platform::winui::TitleBarTheme::UseDefaultAppMode);
}

// The tests wait for the effect of a write on the window, so the completion result is of no use to
// them and is dropped.
struct IgnoreWrite final : ILocalPreferenceWriteCallback {
  void onWriteCompleted(LocalPreferenceWriteResult) override {}
};

// The window's appearance as the account's preferences give it, once they are read.
class NativeShellAppearanceTest : public NativeShellLifecycleTest {
 protected:
  // Runs the UI thread until `done`, while the preferences' own thread reads and writes the file.
  template <typename Done>
  bool pumpUntil(Done done) {
    // The limit is on the real clock because the preferences' thread works in real time. Without
    // it a change that never comes would keep the loop running for good.
    const auto deadline = platform::realSteadyNow() + 30s;
    while (!done() && platform::realSteadyNow() < deadline) {
      queue.runUntilIdle();
      std::this_thread::yield();
    }
    // The condition is asked once more at the end, so the result is right whether the loop ended
    // through success or through the time limit.
    return done();
  }
  // Launched, with an account's preferences bound and read; null when they could not be.
  LocalPreferencesService* launchWithAccountPreferences() {
    launchReady();
    auto* preferences = app->state().application()->localPreferencesService();
    if (!preferences) return nullptr;
    // Binding returns before the account's file has been read. Callers receive the service once
    // its state is ready, so that their first write does not race the first read.
    preferences->bindAccount({"production", "user_1"});
    if (!pumpUntil([&] { return preferences->status().state == LocalPreferencesState::ready; })) return nullptr;
    return preferences;
  }
  std::shared_ptr<platform::winui::FrameworkElement> content() const {
    return std::dynamic_pointer_cast<platform::winui::FrameworkElement>(app->mainWindow()->content());
  }
};

TEST_F(NativeShellAppearanceTest, AppearanceSetsTheContentAndTitleBarThemes) {
  auto* preferences = launchWithAccountPreferences();
  ASSERT_NE(preferences, nullptr);
  const auto content = this->content();
  ASSERT_NE(content, nullptr);
  auto& titleBar = app->mainWindow()->appWindow().titleBar();
  struct Case {
    AppearancePreference value;
    platform::winui::ElementTheme theme;
    platform::winui::TitleBarTheme titleBar;
    std::uint32_t tint;  // the window's own tint over the backdrop, 0 where the desktop decides
  };
  // Each value differs in its themes from the one before it, and the first differs from the
  // default after the launch. The wait below therefore cannot be satisfied by what the previous
  // case left behind.
  for (const Case& c : {Case{AppearancePreference::Dark, platform::winui::ElementTheme::Dark,
                             platform::winui::TitleBarTheme::Dark, 0xAB181818u},
                        Case{AppearancePreference::Light, platform::winui::ElementTheme::Light,
                             platform::winui::TitleBarTheme::Light, 0xE5EFEFF0u},
                        Case{AppearancePreference::System, platform::winui::ElementTheme::Default,
                             platform::winui::TitleBarTheme::UseDefaultAppMode, 0u}}) {
    SCOPED_TRACE(static_cast<int>(c.value));
    writeAppearancePreference(*preferences, *preferences, c.value, std::make_unique<IgnoreWrite>());
    // The wait is for both themes together, since the change arrives from the preferences' thread
    // through the queue and is not there when the write call returns.
    EXPECT_TRUE(
        pumpUntil([&] { return content->requestedTheme() == c.theme && titleBar.preferredTheme == c.titleBar; }));
    if (c.tint != 0) {
      EXPECT_EQ(platform::winui::testing::argbOf(content->getValue(platform::winui::Panel::BackgroundProperty())),
                c.tint);
    }
  }
}

// The appearance an account chose stays while no account's preferences are read: on the sign-in
// page after the sign-out, and at the next start, whose first page is the sign-in page too.
TEST_F(NativeShellAppearanceTest, TheLastChosenAppearanceStaysOnTheSignInPageAfterASignOutAndARestart) {
  auto* preferences = launchWithAccountPreferences();
  ASSERT_NE(preferences, nullptr);
  auto content = this->content();
  ASSERT_NE(content, nullptr);
  writeAppearancePreference(*preferences, *preferences, AppearancePreference::Dark, std::make_unique<IgnoreWrite>());
  // The dark theme must have arrived before the account is unbound; otherwise the test could not
  // tell a choice that was kept from one that had never been applied.
  ASSERT_TRUE(pumpUntil([&] { return content->requestedTheme() == platform::winui::ElementTheme::Dark; }));

  preferences->unbindAccount();
  queue.runUntilIdle();
  // This is the same notification that resets the themes to their defaults when no account has
  // chosen an appearance. Here a choice was made earlier, and it has to hold.
  events().onLocalPreferencesChanged({});
  EXPECT_EQ(content->requestedTheme(), platform::winui::ElementTheme::Dark) << "signed out";
  EXPECT_EQ(app->mainWindow()->appWindow().titleBar().preferredTheme, platform::winui::TitleBarTheme::Dark);

  end();
  launchReady();
  // The second launch has its own window, so the content is fetched again; the earlier pointer
  // still refers to the first window's content.
  content = this->content();
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->requestedTheme(), platform::winui::ElementTheme::Dark) << "the next start";
}

TEST_F(NativeShellLifecycleTest, NotificationsFromOtherThreadsAreHandledOnTheUiThread) {
  launchReady();
  auto content = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(app->mainWindow()->content());
  ASSERT_NE(content, nullptr);
  content->setRequestedTheme(platform::winui::ElementTheme::Dark);
  AuthenticationSnapshot failed;
  failed.state = AuthenticationState::failed;
  failed.operation = AuthenticationOperation::restoreSession;
  std::thread service([this, failed] {
    events().onLocalPreferencesChanged({});
    events().onAuthenticationStateChanged(failed);
  });
  // The thread is joined before the queue runs. Both notifications have then been given, and a
  // theme already changed at this point could only have been changed on the wrong thread.
  service.join();
  EXPECT_EQ(content->requestedTheme(), platform::winui::ElementTheme::Dark) << "touched off the UI thread";
  queue.runUntilIdle();
  EXPECT_EQ(content->requestedTheme(), platform::winui::ElementTheme::Default);
  // Three seconds is the first delay of the retry series. The retry shows that the authentication
  // notification also took effect through the queue, and that its timer runs there.
  queue.advanceBy(3s);
  EXPECT_EQ(authentication->retries, 1) << "the failed restore was scheduled on the UI thread";
}

TEST_F(NativeShellLifecycleTest, HostStatesAfterReadinessReportFailuresAndRecover) {
  handOff();
  launchReady();
  host->report(0);
  EXPECT_EQ(link->failureReports, 1);
  EXPECT_EQ(result().value("ready", false), true) << "a host restart records no result";
  // The second that passes is longer than the 250 ms in which a recovery closes the window, so a
  // window still open means that a report of 0 starts no recovery.
  queue.advanceBy(1s);
  EXPECT_FALSE(app->mainWindow()->isClosed());
  // A report of 3 adds two failure reports to the one from the restart, giving 3, and the recovery
  // then closes the window with exit code 1.
  host->report(3);
  EXPECT_EQ(link->failureReports, 3) << "the host's failure, then the recovery it starts";
  queue.advanceBy(250ms);
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_EQ(options.exitCode, 1);
}

// Session and runtime recovery

TEST_F(NativeShellLifecycleTest, FailedRestoresAreRetriedWithGrowingDelays) {
  launchReady();
  // The delay doubles from 3 s up to 24 s; the next doubling would give 48 s and is held at 30 s,
  // where it stays. Each round checks one second before the delay and then at it.
  const std::chrono::seconds delays[] = {3s, 6s, 12s, 24s, 30s, 30s};
  for (auto delay : delays) {
    SCOPED_TRACE(delay.count());
    const int before = authentication->retries;
    authentication->publish(AuthenticationState::failed);
    queue.advanceBy(delay - 1s);
    EXPECT_EQ(authentication->retries, before);
    queue.advanceBy(1s);
    EXPECT_EQ(authentication->retries, before + 1);
    // The restoring state between two failures does not reset the series; if it did, the second
    // round would retry after 3 s and fail its check at 5 s.
    authentication->publish(AuthenticationState::restoring);
  }
  authentication->publish(AuthenticationState::signedOut, AuthenticationOperation::none);
  const int before = authentication->retries;
  authentication->publish(AuthenticationState::failed);
  queue.advanceBy(3s);
  EXPECT_EQ(authentication->retries, before + 1) << "another state starts the next series at 3 s";
}

TEST_F(NativeShellLifecycleTest, OtherFailuresResetTheDelayAndLeaveTheTimerStopped) {
  launchReady();
  authentication->publish(AuthenticationState::failed);
  // The first failure has started the 3 s timer. A failure of another operation, here the password
  // sign-in, stops it, and 60 s without a retry is twice the longest delay.
  authentication->publish(AuthenticationState::failed, AuthenticationOperation::signInWithPassword);
  queue.advanceBy(60s);
  EXPECT_EQ(authentication->retries, 0);
  authentication->publish(AuthenticationState::failed);
  // A second failure in the same series would wait 6 s. The retry after 3 s shows that the other
  // failure also put the delay back to its start.
  queue.advanceBy(3s);
  EXPECT_EQ(authentication->retries, 1);
}

TEST_F(NativeShellLifecycleTest, NetworkChangesAndHostRequestsRetryAtOnce) {
  launchReady();
  wm::raiseNetworkStatusChanged();
  queue.runUntilIdle();
  EXPECT_EQ(authentication->retries, 1);
  host->restoreRequested = true;
  authentication->publish(AuthenticationState::failed);
  // The count is read without running the queue, so the retry happens within the notification
  // itself. The next failure then waits 3 s and not 6 s.
  EXPECT_EQ(authentication->retries, 2) << "a pending restore request retries at once";
  authentication->publish(AuthenticationState::failed);
  queue.advanceBy(3s);
  EXPECT_EQ(authentication->retries, 3) << "the immediate retry left the delay unchanged";
  // After the window is closed the same network event must have no effect, even though the
  // application object still exists and the queue is run.
  app->mainWindow()->close();
  wm::raiseNetworkStatusChanged();
  queue.runUntilIdle();
  EXPECT_EQ(authentication->retries, 3) << "nothing after the window closed";
}

TEST_F(NativeShellLifecycleTest, PowerResumeRetriesTheRestore) {
  launchReady();
  // The resume message is handled while it is being sent, so the retry is counted without running
  // the queue.
  wm::sendMessage(wm::windowHandleOf(*app->mainWindow()), wm::wmPowerBroadcast, wm::pbtApmResumeAutomatic, 0);
  EXPECT_EQ(authentication->retries, 1);
}

TEST_F(NativeShellLifecycleTest, RuntimeFailureEndsInARecoveryExitReportedOnce) {
  handOff();
  launchReady();
  // The runtime refuses before the failure is raised, which keeps the recovery waiting and gives
  // the second request something to run into.
  runtimeAgrees = false;
  events().onAuthenticatedRuntimeFailed();
  app->requestRecovery();
  EXPECT_EQ(link->failureReports, 1) << "a second request is not reported again";
  queue.advanceBy(10s);
  EXPECT_FALSE(app->mainWindow()->isClosed()) << "waits while the runtime refuses";
  runtimeAgrees = true;
  // The runtime is asked again at short intervals, so its agreement is noticed within 250 ms, even
  // after ten seconds of refusals.
  queue.advanceBy(250ms);
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_EQ(options.exitCode, 1);
  EXPECT_EQ(stage(), "runtime-recovery-exit");
}

TEST_F(NativeShellLifecycleTest, ARecoveryExitGoesOnWhenTheRuntimeNeverAgrees) {
  launchReady();
  runtimeAgrees = false;
  app->requestRecovery();
  // The wait for the runtime ends at 60 s. At 59 s the window is still open; one second later the
  // recovery goes on without the runtime's agreement.
  queue.advanceBy(59s);
  EXPECT_FALSE(app->mainWindow()->isClosed());
  queue.advanceBy(1s);
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_EQ(options.exitCode, 1);
}

TEST_F(NativeShellLifecycleTest, AnUpdateInProgressHoldsTheRecoveryExit) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  app->installReadyUpdate();
  app->requestRecovery();
  // Five seconds is twenty times the 250 ms after which a recovery would otherwise have closed the
  // window, so the update is what holds it back.
  queue.advanceBy(5s);
  EXPECT_FALSE(app->mainWindow()->isClosed());
}

// Authentication diagnostics

TEST_F(NativeShellLifecycleTest, HostDiagnosticsAreSentAsAuthDiagnosticEventsWithEveryProperty) {
  launchReady();
  NativeAuthDiagnostic browser;
  browser.phase = "desktop.commit";
  browser.code = "auth_request_timeout";
  browser.providerCode = "form_code_incorrect";
  browser.failure = "network";
  browser.operation = "signInWithBrowser";
  browser.outcome = "failure";
  browser.requestId = 7;
  browser.durationMs = 1250;
  browser.status = 503;
  browser.stage = "commit";
  browser.attemptId = "0f8e6d4c-2b1a-4c3d-9e8f-7a6b5c4d3e2f";
  NativeAuthDiagnostic google;
  google.phase = "oauth.end";
  google.operation = "signInWithGoogle";
  // The id does not fit in the signed 64-bit metric property. It is expected as the largest signed
  // value; a plain conversion would send -1.
  google.requestId = std::numeric_limits<std::uint64_t>::max();
  const NativeAuthDiagnostic empty;
  struct Case {
    const char* name;
    NativeAuthDiagnostic diagnostic;
    MetricProperties expected;
  };
  // Fields left empty are still sent, as empty strings or zeros, so an event has the same 13
  // properties in all three cases. The flow differs from case to case: desktop_browser_v2,
  // legacy_oauth and other.
  const std::vector<Case> cases = {
      {"desktop browser, every field",
       browser,
       {{"auth_phase", std::string("desktop.commit")},
        {"auth_error_code", std::string("auth_request_timeout")},
        {"auth_provider_code", std::string("form_code_incorrect")},
        {"failure_reason", std::string("network")},
        {"auth_operation", std::string("signInWithBrowser")},
        {"status", std::string("failure")},
        {"auth_stage", std::string("commit")},
        {"auth_flow", std::string("desktop_browser_v2")},
        {"auth_request_id", std::int64_t{7}},
        {"auth_duration_ms", std::int64_t{1250}},
        {"desktop_auth_attempt_id", std::string("0f8e6d4c-2b1a-4c3d-9e8f-7a6b5c4d3e2f")},
        {"http_status", std::int64_t{503}},
        {"diagnostic_version", std::int64_t{1}}}},
      {"legacy Google, an id beyond the signed range",
       google,
       {{"auth_phase", std::string("oauth.end")},
        {"auth_error_code", std::string()},
        {"auth_provider_code", std::string()},
        {"failure_reason", std::string()},
        {"auth_operation", std::string("signInWithGoogle")},
        {"status", std::string()},
        {"auth_stage", std::string()},
        {"auth_flow", std::string("legacy_oauth")},
        {"auth_request_id", std::numeric_limits<std::int64_t>::max()},
        {"auth_duration_ms", std::int64_t{0}},
        {"desktop_auth_attempt_id", std::string()},
        {"http_status", std::int64_t{0}},
        {"diagnostic_version", std::int64_t{1}}}},
      {"nothing filled in",
       empty,
       {{"auth_phase", std::string()},
        {"auth_error_code", std::string()},
        {"auth_provider_code", std::string()},
        {"failure_reason", std::string()},
        {"auth_operation", std::string()},
        {"status", std::string()},
        {"auth_stage", std::string()},
        {"auth_flow", std::string("other")},
        {"auth_request_id", std::int64_t{0}},
        {"auth_duration_ms", std::int64_t{0}},
        {"desktop_auth_attempt_id", std::string()},
        {"http_status", std::int64_t{0}},
        {"diagnostic_version", std::int64_t{1}}}},
  };
  // The application may record other metrics in between, so events are picked out by name and
  // counted against the number before the call, not against a fixed total.
  const auto sent = [&] {
    std::vector<MetricEvent> out;
    for (auto& event : metrics->events()) {
      if (event.name == "auth_diagnostic") out.push_back(std::move(event));
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sent().size();
    host->diagnose(c.diagnostic);
    const auto events = sent();
    ASSERT_EQ(events.size(), before + 1);
    // The whole property set is compared, so a property added, dropped or given another type fails
    // here and needs a change in the table above.
    EXPECT_EQ(events.back().properties, c.expected);
  }
  app->exit();
  const std::size_t before = sent().size();
  host->diagnose(browser);
  EXPECT_EQ(sent().size(), before) << "nothing once the application is closing";
}

// Start at login in the real run: the installed launcher's path reaches the service, whose first
// load writes the Run value once; a run without a launcher writes none.
TEST_F(NativeShellLifecycleTest, TheLaunchersPathReachesLoginStartupWhichAppliesTheDefaultOnce) {
  realLoginStartup = true;
  const fs::path installation = temp / "install";
  fs::create_directories(installation / "state");
  // A plain text file stands in for the launcher, since this test checks the path written into the
  // entry and never starts the program.
  std::ofstream(installation / "MurmurQuill.exe") << "launcher";
  platform::registry::RegistryHive hive = platform::registry::currentUserHive();
  // The registry names the same directory as the launcher path set further down, so the
  // installation is described consistently when the default is applied.
  ASSERT_EQ(hive.setString(loginStartup::installerKey, loginStartup::installLocationValue, installation.string()),
            platform::win32::success);
  // On this desktop the entry is the session's autostart file (the fixture's XDG_CONFIG_HOME).
  const fs::path entry = temp / "config" / "autostart" / "MurmurQuill.desktop";
  // Returns the text after "Exec=" in the entry. A missing file and a file without a command give
  // different markers, so a half-written entry is not mistaken for an absent one.
  const auto runValue = [&] {
    std::ifstream in(entry);
    if (!in) return std::string("<none>");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("Exec=")) return line.substr(5);
    }
    return std::string("<no command>");
  };
  const auto settled = [&](const std::shared_ptr<ILoginStartupService>& service) {
    queue.runUntil([&] { return service->state().known; }, 60s);
    return service->state();
  };

  launchReady();  // no launcher: the path is empty
  auto service = app->runtime()->application()->loginStartupService();
  ASSERT_NE(service, nullptr);
  // There is nothing to wait for here: without a launcher path the state never becomes known, so
  // settled() would use up its whole 60 s. Running the queue until it is idle is enough.
  queue.runUntilIdle();
  EXPECT_EQ(service->state(), LoginStartupState{});
  EXPECT_EQ(runValue(), "<none>");
  end();

  options.launcherExecutable = installation / "MurmurQuill.exe";
  launchReady();
  service = app->runtime()->application()->loginStartupService();
  const LoginStartupState first = settled(service);
  EXPECT_TRUE(first.enabled);
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(runValue(), (installation / "MurmurQuill.exe").string() + " --launch-at-login");
  // This marker remembers that the default was applied. It stays on disk after end(), and the next
  // part of the test depends on it.
  EXPECT_TRUE(fs::exists(installation / "state" / "login-startup-v1.applied"));
  end();

  // Removing the entry leaves the marker in place, as when start at login has been switched off
  // outside the application. The next launch has the same launcher path and must report the state
  // without writing the entry again.
  ASSERT_TRUE(fs::remove(entry));
  launchReady();
  const LoginStartupState later = settled(app->runtime()->application()->loginStartupService());
  EXPECT_FALSE(later.enabled) << "a later start never switches it on again";
  EXPECT_EQ(runValue(), "<none>");
}

// The application on a real desktop: its main window on the X server and its tray icon on the
// session bus, the desktop's notification host played by the test, the menu answered on the
// screen by the user.
class NativeShellOnDesktopTest : public NativeShellLifecycleTest {
 protected:
  // The order matters: the session has to run before anything connects to its display or bus, and
  // the notification area has to be in place before a test launches the application and its tray
  // icon is made.
  void SetUp() override {
    ASSERT_TRUE(session.started()) << "scripts/desktop could not start a session";
    ASSERT_TRUE(watcher.ok());
    xhost = platform::xdisplay::X11WindowHost::connect();
    ASSERT_TRUE(xhost);
    showing.emplace(xhost);
    area = platform::xdisplay::X11NotificationArea::connect();
    ASSERT_TRUE(area);
    wm::setNotificationAreaHost(area);
    ASSERT_TRUE(user.ok());
  }
  void TearDown() override {
    // The application ends first, while the notification area it shows its icon in is still
    // installed; after that the host is taken away so that later tests do not find it.
    end();
    wm::setNotificationAreaHost(nullptr);
  }

  bool pumpUntil(const std::function<bool()>& done) {
    // The X server answers on its own: synced and asked again in turn.
    return platform::becomesTrue([&] {
      xhost->sync();
      queue.runUntilIdle();
      return done();
    }, platform::xdisplay::testing::hungLimit, 5ms);
  }
  // The user opens the tray's menu and clicks its `row`-th item (0 Show, 1 About, 2 Exit).
  bool chooseFromTrayMenu(int row) {
    using platform::xdisplay::MenuMetrics;
    // The menu's unscaled height is made up of the padding above and below, three items and two
    // separators. It serves as the base for converting a row's position to the height the menu
    // really has.
    constexpr int rowsHeight =
        2 * MenuMetrics::padding + 3 * MenuMetrics::itemHeight + 2 * MenuMetrics::separatorHeight;
    // A row starts below the padding and below the items and separators before it. Row 2 lies two
    // items and two separators down, and half an item more gives its middle.
    const int middle = MenuMetrics::padding + row * (MenuMetrics::itemHeight + MenuMetrics::separatorHeight) +
                       MenuMetrics::itemHeight / 2;
    std::atomic<bool> clicked{false};
    // The user needs a thread of their own: the click waits for the menu to appear, and the menu
    // appears and answers while this thread runs the queue.
    std::thread person([&] {
      platform::xdisplay::testing::MenuUser u;
      if (auto menu = u.waitForMenu()) {
        // The position is scaled by the real height over the unscaled one, so a menu shown at
        // twice the size is clicked twice as far down and the same row is hit.
        u.click(menu->x + 40, menu->y + static_cast<int>(middle * static_cast<double>(menu->height) / rowsHeight));
        clicked = true;
      }
    });
    const bool asked = watcher.ask(area->itemName(), "ContextMenu");
    const bool answered = asked && pumpUntil([&] { return clicked.load(); });
    // The thread is joined on every path, also when the request or the wait failed, because
    // destroying a joinable thread would end the test program.
    person.join();
    // One more round of the display and the queue follows the click, as it may have been sent
    // before the application had a chance to handle it.
    return answered && pumpUntil([] { return true; });
  }

  // The session is declared first and so destroyed last, after the watcher, the hosts and the user
  // that are connected to it.
  platform::testing::ScopedDesktopSession session;
  platform::xdisplay::testing::TrayWatcher watcher;
  std::shared_ptr<platform::xdisplay::X11WindowHost> xhost;
  std::optional<platform::xdisplay::ScopedX11WindowHost> showing;
  std::shared_ptr<platform::xdisplay::X11NotificationArea> area;
  platform::xdisplay::testing::User user;
};

TEST_F(NativeShellOnDesktopTest, ClosingHidesToTheTrayWhoseMenuShowsTheWindowAndExitsWithCodeZero) {
  launchReady();
  auto window = app->mainWindow();
  ASSERT_TRUE(window);
  const std::uint32_t xWindow = xhost->xWindowOf(*window);
  ASSERT_NE(xWindow, 0u) << "the main window never showed on the display";
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  ASSERT_FALSE(area->itemName().empty());
  // The icon must be registered with the watcher before its menu is requested, because the request
  // is addressed to the item's name on the bus.
  ASSERT_TRUE(pumpUntil([&] { return watcher.registered() == area->itemName(); }));

  // The window manager's close button hides the window; the application goes on.
  user.requestClose(xWindow);
  ASSERT_TRUE(pumpUntil([&] { return !user.isMapped(xWindow); }));
  EXPECT_FALSE(window->isClosed());
  EXPECT_FALSE(app->exitIntentRequested());

  ASSERT_TRUE(chooseFromTrayMenu(0)) << "Show";
  ASSERT_TRUE(pumpUntil([&] { return user.isMapped(xWindow); }));
  EXPECT_FALSE(app->exitIntentRequested());

  ASSERT_TRUE(chooseFromTrayMenu(2)) << "Exit";
  ASSERT_TRUE(pumpUntil([&] { return window->isClosed(); }));
  EXPECT_TRUE(app->exitIntentRequested());
  // After the exit the closed window no longer has a window on the display, whereas hiding it to
  // the tray above only unmapped it and kept the same id for the Show command.
  EXPECT_EQ(xhost->xWindowOf(*window), 0u);
  EXPECT_EQ(options.exitCode, 0);
}

}  // namespace
}  // namespace murmurquill::lifecycletest
