// The full mode's updates and exit under the launcher: installing a ready update, its dialogs, the
// smoke run's supervision, the termination request and the window's close.

#include "App/NativeShell/Application/NativeShellLifecycleTestSupport.h"

namespace murmurquill::lifecycletest {
namespace {

// Updates and exit

TEST_F(NativeShellLifecycleTest, InstallReadyUpdateFollowsKindRuntimeAndAnswer) {
  // A row gives the launcher's presence, the reported kind, the runtime's consent and the
  // launcher's reply, then what must follow. An empty answer leaves the activation pending, so
  // "sent" stops at update-activate where "accepted" goes on to update-accepted.
  struct Case {
    std::string_view name;
    bool launcher;
    std::string kind;
    bool agrees;
    std::optional<NativeLauncherResult> answer;
    std::string stage;
    bool exiting;
    int cancellations;
  };
  // Only the accepted row starts the exit and only the rejected one cancels the preparation. The
  // uncertain row does neither, because the launcher may still have taken the request.
  const Case cases[] = {
      {"no launcher", false, "readyToInstall", true, std::nullopt, "update-unavailable", false, 0},
      {"nothing ready", true, "downloading", true, std::nullopt, "update-unavailable", false, 0},
      {"dictation refuses", true, "readyToInstall", false, std::nullopt, "update-blocked", false, 0},
      {"sent", true, "readyToInstall", true, std::nullopt, "update-activate", false, 0},
      {"accepted", true, "readyToInstall", true, NativeLauncherResult::accepted, "update-accepted", true, 0},
      {"uncertain", true, "readyToInstall", true, NativeLauncherResult::uncertain, "update-uncertain", false, 0},
      {"rejected", true, "readyToInstall", true, NativeLauncherResult::rejected, "update-rejected", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row makes no hand-off, so `link` stays null there and the later uses of it are
    // guarded or skipped.
    if (c.launcher) {
      handOff();
    }
    launchReady();
    // One fixture serves all rows, so the consent is set and the counter cleared anew before each
    // press.
    runtimeAgrees = c.agrees;
    cancellations = 0;
    if (link) link->state({{"kind", c.kind}});
    app->installReadyUpdate();
    if (c.answer) link->answer(*c.answer);
    EXPECT_EQ(stage(), c.stage);
    EXPECT_EQ(app->exitIntentRequested(), c.exiting);
    EXPECT_EQ(cancellations, c.cancellations);
    // The unavailable and blocked rows end before the launcher is asked, so there is no request to
    // look at.
    if (link && c.stage != "update-unavailable" && c.stage != "update-blocked") {
      ASSERT_FALSE(link->requests.empty());
      ASSERT_FALSE(root->updateStates.empty());
      // The first entry is compared rather than the whole list, since an accepted activation is
      // followed by an exitIntent request.
      EXPECT_EQ(link->requests.front(), "activate:relaunch");
      // A rejection puts the root window back to readyToInstall so the update is offered again;
      // while pending, accepted or uncertain it keeps showing installing.
      EXPECT_EQ(root->updateStates.back(),
                c.answer == NativeLauncherResult::rejected ? "readyToInstall" : "installing");
    }
    if (c.exiting) {
      EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch", "exitIntent"}));
    }
    end();
    // The exit code, the link and the pipe variable outlive the shell, so they are put back by
    // hand; otherwise a row would start with the previous row's launcher or exit code.
    options.exitCode = 0;
    link.reset();
    setVar("MURMURQUILL_LAUNCHER_PIPE", std::nullopt);
  }
}

// The launcher fetches an update again whose files failed their check at installation: the root
// window is told with each state, before its kind, and only a true boolean counts.
TEST_F(NativeShellLifecycleTest, TheRootWindowIsToldThatTheUpdateIsDownloadedAgain) {
  handOff();
  launchReady();
  link->state({{"kind", "downloading"}, {"downloadingAgain", true}});
  ASSERT_FALSE(root->downloadingAgain.empty());
  EXPECT_TRUE(root->downloadingAgain.back());
  EXPECT_EQ(root->updateStates.back(), "downloading");
  // The last value was true, so this also proves that a state overwrites the flag: the text "yes"
  // is no boolean and gives false.
  link->state({{"kind", "readyToInstall"}, {"downloadingAgain", "yes"}});
  EXPECT_FALSE(root->downloadingAgain.back());
  // A state without the flag counts as false too, not as "unchanged".
  link->state({{"kind", "readyToInstall"}});
  EXPECT_FALSE(root->downloadingAgain.back());
}

// The first press is left unanswered. The reported kind is still readyToInstall, yet the pending
// activation makes the second press end at update-unavailable, and the launcher gets one request,
// not two.
TEST_F(NativeShellLifecycleTest, ASecondPressAfterTheActivationIsUnavailable) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  app->installReadyUpdate();
  app->installReadyUpdate();
  EXPECT_EQ(stage(), "update-unavailable");
  EXPECT_EQ(link->requests.size(), 1u);
}

// Two shells run in turn: the first shows that the button takes the same path as
// installReadyUpdate, the second that a press after exit() no longer does.
TEST_F(NativeShellLifecycleTest, TheRootWindowsUpdateButtonActivatesTheReadyUpdateUntilTheShellCloses) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  auto button = commands.lock();
  ASSERT_NE(button, nullptr) << "the root window is given the shell's commands";
  button->requestApplicationUpdate();
  EXPECT_EQ(stage(), "update-activate");
  EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch"}));
  ASSERT_FALSE(root->updateStates.empty());
  EXPECT_EQ(root->updateStates.back(), "installing");
  // `commands` is only a weak reference. The strong one taken for the press is dropped before
  // end(), so that the test does not keep the shell's command object alive past the shell.
  button.reset();
  end();
  link.reset();

  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  app->exit();
  queue.runUntilIdle();
  // Whether the command object still exists at this point is left open; both outcomes are fine as
  // long as no relaunching activation is sent.
  if (auto late = commands.lock()) late->requestApplicationUpdate();
  // Only "activate:relaunch" is counted, because an exit with a ready update may itself send a
  // plain "activate", as the tray exit does.
  EXPECT_EQ(std::count(link->requests.begin(), link->requests.end(), "activate:relaunch"), 0)
      << "a press while the shell closes installs nothing";
  end();
  // There is nothing to compare after the shell has ended; the press must simply do no harm if the
  // object can still be reached.
  if (auto gone = commands.lock()) gone->requestApplicationUpdate();
}

// An uncertain answer leaves the activation marked as requested. The next state settles it through
// its activationRequested flag: true starts the exit, false drops the request, and a missing flag
// leaves the question open.
TEST_F(NativeShellLifecycleTest, AnUncertainActivationIsDecidedByTheNextLauncherState) {
  struct Case {
    std::string_view name;
    json state;
    bool exiting;
    bool stillRequested;
  };
  // The last two rows report the same kind and differ only in the flag, so a readyToInstall state
  // alone must not be taken as a refusal.
  const Case cases[] = {
      {"requested true exits", {{"kind", "installing"}, {"activationRequested", true}}, true, true},
      {"requested false rolls back", {{"kind", "readyToInstall"}, {"activationRequested", false}}, false, false},
      {"without the flag nothing changes", {{"kind", "readyToInstall"}}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handOff();
    launchReady();
    link->state({{"kind", "readyToInstall"}});
    app->installReadyUpdate();
    link->answer(NativeLauncherResult::uncertain);
    link->state(c.state);
    EXPECT_EQ(app->exitIntentRequested(), c.exiting);
    EXPECT_EQ(app->updateActivationRequested(), c.stillRequested);
    end();
    link.reset();
  }
}

// The exit sends two requests at once, the activation and the exit intent, and their answers come
// back in that order. Only the answer to the exit intent closes the window, whatever it says.
TEST_F(NativeShellLifecycleTest, TrayExitAnnouncesTheExitRecordsItAndClosesOnTheAnswer) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  // The choice is set before the click, since the click opens the menu and takes the prepared
  // command.
  desktop.chooseNextMenuCommand(trayCommandExit);
  ASSERT_TRUE(desktop.clickTrayIcon(wm::windowHandleOf(*app->mainWindow()), trayIconId, wm::wmRButtonUp));
  // The activation carries no ":relaunch" here, unlike the update button's: the user is leaving,
  // so the application is not to be started again.
  EXPECT_EQ(link->requests, (std::vector<std::string>{"activate", "exitIntent"}))
      << "a user's exit installs the update";
  EXPECT_EQ(stage(), "exit-update-activate");
  EXPECT_FALSE(app->mainWindow()->isClosed());
  link->answer(NativeLauncherResult::accepted);  // the activation: the exit already runs
  EXPECT_FALSE(app->mainWindow()->isClosed());
  link->answer(NativeLauncherResult::rejected);  // the exit intent: any answer closes
  EXPECT_TRUE(app->mainWindow()->isClosed());
  EXPECT_EQ(options.exitCode, 0);
  // The services are released first, so the record checked is the one left on disk after the shell
  // has let go of them.
  app->releaseServices();
  const auto record = json::parse(readFileBytes(temp / "install" / "state" / "main-recovery.json"), nullptr, false);
  EXPECT_EQ(record.value("intent", ""), "exit");
}

TEST_F(NativeShellLifecycleTest, ASessionEndNeverActivatesAnUpdateAndClosesAfterTwoSecondsUnanswered) {
  // The smoke run makes the shell leave exit-request.json in the state root, which is compared
  // below.
  options.smoke = true;
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  // A wParam of 1 tells the window that the session really is ending; with 0 the message would
  // mean that the end was called off.
  wm::sendMessage(wm::windowHandleOf(*app->mainWindow()), wm::wmEndSession, 1, 0);
  EXPECT_EQ(link->requests, (std::vector<std::string>{"exitIntent"}));
  // The whole text is compared, so key order and spacing count as well. installReadyUpdate is
  // false although the kind is readyToInstall: a session end leaves the update alone.
  EXPECT_EQ(readFileBytes(options.stateRoot / "exit-request.json"),
            R"({"installReadyUpdate":false,"kind":"readyToInstall","prepared":false,"updateRequested":false})");
  // The queue's clock is moved by hand: at 1999 ms the shell still waits for the launcher, and one
  // more millisecond reaches the two-second limit.
  queue.advanceBy(1999ms);
  EXPECT_FALSE(app->mainWindow()->isClosed());
  queue.advanceBy(1ms);
  queue.runUntilIdle();
  EXPECT_TRUE(app->mainWindow()->isClosed());
}

// Update dialogs

std::shared_ptr<platform::winui::ContentDialog> openDialogOf(NativeShellApplication& app) {
  // The window may have no content, and the content no XAML root; both give null, which callers
  // read as "no dialog is open".
  auto content = app.mainWindow()->content();
  auto root = content ? content->xamlRoot() : nullptr;
  return root ? platform::winui::ContentDialog::openDialog(*root) : nullptr;
}

// Text that is not valid UTF-16 becomes "?", so a comparison fails with a readable value. The
// expected texts are keys such as ApplicationUpdate_BlockedTitle, not sentences in some language.
std::string textOf(const platform::winui::Value& value) {
  return platform::utf16ToUtf8(value.get<std::u16string>()).value_or("?");
}

// Lets a closing dialog fade out and complete.
void settleDialog(platform::winui::DispatcherQueueTestControl& queue) { queue.advanceBy(1s); }

// updateDialogOpen is what holds back a second dialog: it is set while the first is shown, and
// must be cleared when that one has closed or later refusals would stay silent.
TEST_F(NativeShellLifecycleTest, AnUpdateBlockedByADictationShowsOneDialogUntilItCloses) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  runtimeAgrees = false;
  app->installReadyUpdate();
  EXPECT_EQ(stage(), "update-blocked");
  auto dialog = openDialogOf(*app);
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(app->state().updateDialogOpen);
  EXPECT_EQ(textOf(dialog->title()), "ApplicationUpdate_BlockedTitle");
  EXPECT_EQ(textOf(dialog->content()), "ApplicationUpdate_BlockedMessage");
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->closeButtonText()), "Common_Close");
  // The close button is the only one: with a dictation running there is nothing to retry or
  // download.
  EXPECT_TRUE(dialog->primaryButtonText().empty());
  EXPECT_TRUE(dialog->secondaryButtonText().empty());
  EXPECT_TRUE(app->mainWindow()->appWindow().isVisible()) << "the window comes forward for it";

  // The stage already reads update-blocked, so the file is removed to prove that the second press
  // writes it again.
  fs::remove(options.stateRoot / "startup-stage.txt");
  app->installReadyUpdate();
  EXPECT_EQ(stage(), "update-blocked") << "recorded again";
  EXPECT_EQ(openDialogOf(*app), dialog) << "no second dialog";
  EXPECT_TRUE(link->requests.empty());

  auto close = winUI::findTemplatePart<platform::winui::Button>(dialog, u"CloseButton");
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->invoke());
  // Invoking the button only starts the closing; the dialog is gone and its flag cleared once the
  // queue's clock has moved on.
  settleDialog(queue);
  EXPECT_EQ(openDialogOf(*app), nullptr);
  EXPECT_FALSE(app->state().updateDialogOpen);
  app->installReadyUpdate();
  EXPECT_NE(openDialogOf(*app), nullptr) << "a later refusal shows it again";
}

// A dialog needs the content's XAML root. Without one the refusal is still recorded, but
// updateDialogOpen must stay false, or the press made after the content is back would show
// nothing.
TEST_F(NativeShellLifecycleTest, NoDialogOpensWithoutContentAndAnOpenOneClearsWhileTheShellCloses) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  runtimeAgrees = false;
  auto content = app->mainWindow()->content();
  app->mainWindow()->setContent(nullptr);
  app->installReadyUpdate();
  EXPECT_EQ(stage(), "update-blocked");
  EXPECT_FALSE(app->state().updateDialogOpen);
  app->mainWindow()->setContent(content);
  app->installReadyUpdate();
  ASSERT_NE(openDialogOf(*app), nullptr);

  // The window closes with the dialog still open and no button pressed, so the flag has to be
  // cleared on this path as well.
  app->mainWindow()->close();
  settleDialog(queue);
  EXPECT_FALSE(app->state().updateDialogOpen) << "closed with the shell";
}

// A rejected activation under a launcher that needs an upgrade arms the start-failed dialog.
TEST_F(NativeShellLifecycleTest, AStartFailedDialogOffersRetryAndOnlyASafeDownload) {
  // The variable fixes the one host that the rows may download from, and the scope puts the former
  // value back afterwards.
  platform::ScopedEnvironmentVariable downloadHost("MURMURQUILL_DOWNLOAD_HOST", std::string("downloads.example"));
  struct Case {
    std::string_view name;
    std::string url;
    bool download;
  };
  // The download is offered only for https, exactly the configured host and no foreign port.
  // "downloads.example.evil.test" begins with the permitted name, so comparing just the start of
  // the host would let it through.
  const Case cases[] = {
      {"the download host", "https://downloads.example/windows-launcher-prod-x64/MurmurQuill-Setup.exe", true},
      {"a local file", "file:///C:/Windows/System32/calc.exe", false},
      {"plain http", "http://downloads.example/MurmurQuill-Setup.exe", false},
      {"another host", "https://downloads.example.evil.test/MurmurQuill-Setup.exe", false},
      {"another port", "https://downloads.example:8443/MurmurQuill-Setup.exe", false},
      {"a program", "C:\\Users\\Public\\setup.exe", false},
      {"none", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The semaphore starts at zero and is released by the scripted browser, so the test can wait
    // for a launch made on another thread.
    std::counting_semaphore<> opened(0);
    platform::process::ScopedBrowserLaunchScript browser([&](const std::u16string&) {
      opened.release();
      return true;
    });
    handOff();
    launchReady();
    json state{{"kind", "readyToInstall"}, {"minimumLauncherVersion", "3.0.0"}};
    // The last row leaves the key out of the state altogether instead of sending an empty address.
    if (!c.url.empty()) state["installerUrl"] = c.url;
    link->state(state);
    app->installReadyUpdate();
    link->answer(NativeLauncherResult::rejected);
    EXPECT_EQ(openDialogOf(*app), nullptr) << "armed, shown by the next ready state";
    // Ready, rejected, downloading, ready: the state in between drops the armed dialog, so the
    // final ready state shows nothing.
    link->state({{"kind", "downloading"}});
    link->state(state);
    EXPECT_EQ(openDialogOf(*app), nullptr) << "a state of another kind disarmed it";

    // This time the ready state follows the rejection directly, and the dialog appears.
    app->installReadyUpdate();
    link->answer(NativeLauncherResult::rejected);
    link->state(state);
    auto dialog = openDialogOf(*app);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textOf(dialog->title()), "ApplicationUpdate_DownloadFailedTitle");
    EXPECT_EQ(textOf(dialog->content()), "ApplicationUpdate_StartFailed");
    EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->primaryButtonText()), "Recovery_Retry");
    EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->closeButtonText()), "Common_Cancel");
    EXPECT_EQ(dialog->defaultButton(), platform::winui::ContentDialogButton::Primary);
    EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->secondaryButtonText()), c.download ? "Common_Download" : "");
    if (c.download) {
      winUI::findTemplatePart<platform::winui::Button>(dialog, u"SecondaryButton")->invoke();
      settleDialog(queue);
      // The opener runs on the shell's worker; real time only bounds the wait.
      ASSERT_TRUE(opened.try_acquire_for(30s)) << "the download address never reached the browser";
      EXPECT_EQ(browser.launched(), (std::vector<std::u16string>{platform::utf8ToUtf16(c.url).value()}));
    } else {
      winUI::findTemplatePart<platform::winui::Button>(dialog, u"CloseButton")->invoke();
      settleDialog(queue);
    }
    EXPECT_FALSE(app->state().updateDialogOpen);
    end();
    // Counted after end(), so a launch made during the shutdown would be noticed too.
    EXPECT_TRUE(browser.launched().size() == (c.download ? 1u : 0u)) << "nothing else is ever opened";
    link.reset();
  }
}

TEST_F(NativeShellLifecycleTest, RetryInTheStartFailedDialogRunsTheUpdateChecksAgain) {
  for (const bool agrees : {true, false}) {
    SCOPED_TRACE(agrees);
    handOff();
    launchReady();
    const json state{{"kind", "readyToInstall"}, {"minimumLauncherVersion", "3.0.0"}};
    link->state(state);
    app->installReadyUpdate();
    link->answer(NativeLauncherResult::rejected);
    link->state(state);
    auto dialog = openDialogOf(*app);
    ASSERT_NE(dialog, nullptr);
    // The runtime's consent changes while the dialog is open, so the retry has to ask again;
    // reusing the first answer would activate in the second round as well.
    runtimeAgrees = agrees;
    winUI::findTemplatePart<platform::winui::Button>(dialog, u"PrimaryButton")->invoke();
    settleDialog(queue);
    if (agrees) {
      EXPECT_EQ(stage(), "update-activate");
      // The first entry is the press that was rejected, the second the retry.
      EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch", "activate:relaunch"}));
    } else {
      EXPECT_EQ(stage(), "update-blocked");
      EXPECT_NE(openDialogOf(*app), nullptr) << "now the blocked dialog";
    }
    end();
    link.reset();
    runtimeAgrees = true;
  }
}

// After a turn-down under a launcher that needs an upgrade, the dialog shown on the next ready
// state is drawn over the page and takes the pointer where it is drawn; a click on the update
// button behind its smoke cancels the dialog and goes no further, and its retry installs again.
TEST_F(NativeShellLifecycleTest, TheStartFailedDialogIsDrawnOverThePageAndAClickOnItsSmokeCancelsIt) {
  namespace winui = platform::winui;
  withRootWindow = true;
  // The page's update button in the header, as the root window shows it over every content.
  auto update = std::make_shared<winui::Button>();
  update->setContent(winui::Value(std::u16string(u"Restart to update")));
  update->setWidth(160);
  update->setHeight(32);
  update->setHorizontalAlignment(winui::HorizontalAlignment::Left);
  update->setVerticalAlignment(winui::VerticalAlignment::Top);
  // Within the root element the button covers x 16 to 176 and y 8 to 40, so its middle lies at
  // (96, 24).
  update->setMargin(winui::Thickness{16, 8, 0, 0});
  int updateClicks = 0;
  update->click.add([&](const std::shared_ptr<winui::Object>&, winui::RoutedEventArgs&) {
    ++updateClicks;
    app->installReadyUpdate();
  });
  root->element->children().append(update);
  handOff();
  launchReady();
  auto xamlRoot = app->mainWindow()->xamlRoot();
  ASSERT_NE(xamlRoot, nullptr);
  // A fixed size keeps the positions and the two images comparable.
  xamlRoot->setSize({1080, 720});
  // Works on actual sizes, so the layout must be up to date before it is called.
  const auto middleOf = [](const winui::FrameworkElement& e) {
    return winui::localToWindow(e).transform({e.actualWidth() / 2, e.actualHeight() / 2});
  };
  const json state{{"kind", "readyToInstall"}, {"minimumLauncherVersion", "3.0.0"}};
  link->state(state);
  xamlRoot->updateLayout();
  const winui::Point updateAt = middleOf(*update);
  winui::tap(*xamlRoot, updateAt);
  EXPECT_EQ(updateClicks, 1);
  EXPECT_EQ(stage(), "update-activate");
  link->answer(NativeLauncherResult::rejected);
  EXPECT_EQ(stage(), "update-rejected");
  // Taken before the dialog exists, as the picture that the later one is compared with.
  const auto page = winui::renderToImage(*xamlRoot);

  link->state(state);  // the first state over the link made again
  queue.runUntilIdle();
  auto dialog = openDialogOf(*app);
  ASSERT_NE(dialog, nullptr);
  auto retry = winUI::findTemplatePart<winui::Button>(dialog, u"PrimaryButton");
  ASSERT_NE(retry, nullptr);
  EXPECT_EQ(platform::utf16ToUtf8OrThrow(dialog->primaryButtonText()), "Recovery_Retry");
  const auto drawn = winui::renderToImage(*xamlRoot);
  ASSERT_EQ(drawn.width, page.width);
  ASSERT_GT(retry->actualWidth(), 0) << "the dialog is laid out in the window";
  const winui::Point retryAt = middleOf(*retry);
  const auto pixelAt = [](const winui::RenderedImage& image, winui::Point p) {
    return image.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  EXPECT_NE(pixelAt(drawn, retryAt), pixelAt(page, retryAt)) << "the dialog's button is drawn";
  EXPECT_NE(pixelAt(drawn, updateAt), pixelAt(page, updateAt)) << "the smoke dims the page";
  const auto hit = winui::hitTest(*xamlRoot, retryAt);
  bool onRetry = false;
  // The hit may be a part inside the button's template, so the visual parents are climbed until
  // the button itself is found.
  for (auto e = hit; e && !onRetry; e = e->visualParent()) onRetry = e == retry;
  EXPECT_TRUE(onRetry) << "the retry takes the pointer where it is drawn";

  // A click outside it, on the update button behind the smoke, closes it as the kit's dialogs
  // close on a tap on their smoke (a cancel) and reaches nothing behind it; the next click on the
  // button is the button's.
  winui::tap(*xamlRoot, updateAt);
  settleDialog(queue);
  EXPECT_EQ(openDialogOf(*app), nullptr);
  EXPECT_FALSE(app->state().updateDialogOpen);
  // Still 1 after the second tap: the smoke took it. The third tap, with the dialog gone, raises
  // the count to 2.
  EXPECT_EQ(updateClicks, 1);
  EXPECT_EQ(stage(), "update-rejected");
  EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch"}));
  winui::tap(*xamlRoot, updateAt);
  EXPECT_EQ(updateClicks, 2);
  EXPECT_EQ(stage(), "update-activate");

  // Turned down once more: the user answers the dialog with its retry, where it is drawn.
  link->answer(NativeLauncherResult::rejected);
  link->state(state);
  queue.runUntilIdle();
  dialog = openDialogOf(*app);
  ASSERT_NE(dialog, nullptr);
  retry = winUI::findTemplatePart<winui::Button>(dialog, u"PrimaryButton");
  ASSERT_NE(retry, nullptr);
  xamlRoot->updateLayout();
  winui::tap(*xamlRoot, middleOf(*retry));
  settleDialog(queue);
  EXPECT_EQ(openDialogOf(*app), nullptr);
  EXPECT_EQ(updateClicks, 2);
  EXPECT_EQ(stage(), "update-activate") << "the retry installs the update again";
  // Two taps on the page's button and one retry make three activations, while updateClicks stays
  // at 2.
  EXPECT_EQ(link->requests, (std::vector<std::string>{"activate:relaunch", "activate:relaunch", "activate:relaunch"}));
}

// Smoke supervision of the full runtime

TEST_F(NativeShellLifecycleTest, AFullSmokeRunWritesItsSystemResultOnEveryTickAndExitsOnTheUsersMarker) {
  options.smoke = true;
  launchReady();
  // The process id is the only part that varies; everything else is the state of a shell nobody
  // has signed in to.
  const std::string expected = std::string(R"({"authenticationAttemptId":0,"busy":false,"processId":)") +
                               std::to_string(::getpid()) +
                               R"(,"runtimeReady":false,"schemaVersion":1,"sessionRecoveryDelaySeconds":0,)"
                               R"("sessionRecoveryScheduled":false,"signedIn":false})";
  queue.advanceBy(100ms);
  EXPECT_EQ(readFileBytes(options.stateRoot / "system-result.json"), expected);

  // The state is changed without being published and the file removed, so the next tick must read
  // the controller itself and write the file anew.
  authentication->current.attemptId = 7;
  authentication->current.state = AuthenticationState::working;
  fs::remove(options.stateRoot / "system-result.json");
  queue.advanceBy(100ms);
  const auto working = stateFile("system-result.json");
  EXPECT_EQ(working.value("authenticationAttemptId", 0u), 7u);
  EXPECT_EQ(working.value("busy", false), true);

  authentication->publish(AuthenticationState::failed);  // a failed restore: the retry is scheduled
  queue.advanceBy(100ms);
  const auto failed = stateFile("system-result.json");
  EXPECT_EQ(failed.value("sessionRecoveryScheduled", false), true);
  EXPECT_EQ(failed.value("sessionRecoveryDelaySeconds", 0), 3);

  // An empty file is enough as the marker. The tick removes it, so one request is not acted on
  // twice.
  std::ofstream(options.stateRoot / "user-exit-requested") << "";
  queue.advanceBy(100ms);
  EXPECT_FALSE(fs::exists(options.stateRoot / "user-exit-requested"));
  // installReadyUpdate is true, as for any exit the user asks for, and the kind is empty because
  // no launcher has reported a state.
  EXPECT_EQ(readFileBytes(options.stateRoot / "exit-request.json"),
            R"({"installReadyUpdate":true,"kind":"","prepared":false,"updateRequested":false})");
  EXPECT_TRUE(app->exitIntentRequested());
}

// The first request waits for the launcher's answer to the exit intent; the second closes without
// it. No time is advanced, so the two-second limit plays no part.
TEST_F(NativeShellLifecycleTest, ATerminationRequestEndsTheSessionInOrder) {
  handOff();
  launchReady();
  link->state({{"kind", "readyToInstall"}});
  app->endSession();
  EXPECT_EQ(link->requests, (std::vector<std::string>{"exitIntent"})) << "announced, and no update installed";
  EXPECT_FALSE(app->mainWindow()->isClosed());
  app->endSession();
  queue.runUntilIdle();
  EXPECT_TRUE(app->mainWindow()->isClosed()) << "a second request does not wait for the launcher";
  EXPECT_EQ(options.exitCode, 0);
}

// A close message hides the window and the shell runs on: neither isClosed nor closing may become
// true.
TEST_F(NativeShellLifecycleTest, ClosingTheWindowOnlyHidesIt) {
  launchReady();
  wm::sendMessage(wm::windowHandleOf(*app->mainWindow()), wm::wmClose, 0, 0);
  EXPECT_FALSE(app->mainWindow()->isClosed());
  EXPECT_FALSE(app->mainWindow()->appWindow().isVisible());
  EXPECT_FALSE(app->closing());
}

TEST_F(NativeShellLifecycleTest, ActivationRefreshesLoginStartupAndTellsTheRootWindow) {
  launchReady();
  ASSERT_NE(app->runtime()->application(), nullptr);
  EXPECT_EQ(app->runtime()->application()->loginStartupService(), loginStartup)
      << "the composition root keeps the service the shell created";
  // The launch may have refreshed already, so only the difference counts: two state changes, but a
  // single refresh, for the activation.
  const int before = loginStartup->refreshes;
  app->mainWindow()->setActivationState(platform::winui::WindowActivationState::Deactivated);
  app->mainWindow()->setActivationState(platform::winui::WindowActivationState::PointerActivated);
  EXPECT_EQ(loginStartup->refreshes, before + 1);
  ASSERT_GE(root->activeStates.size(), 2u);
  // The launch may have reported states of its own, so only the last two entries are compared.
  EXPECT_EQ(root->activeStates[root->activeStates.size() - 2], false);
  EXPECT_EQ(root->activeStates.back(), true);
}

}  // namespace
}  // namespace murmurquill::lifecycletest
