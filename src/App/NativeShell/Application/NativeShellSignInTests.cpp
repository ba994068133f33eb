// The real run's sign-in path end to end inside the shell: the shell's own authentication host
// with a page peer that holds a session, the composition root's authentication controller
// restoring it once flags are prepared, the signed-in runtime taking its token through the page,
// and the published states in the diagnostic log; the page's own sign-ups, resets and browser
// sign-ins.

#include "App/NativeShell/Application/NativeShellSignInTestSupport.h"

namespace murmurquill::signintest {
namespace {

TEST_F(NativeShellSignInTest, RestoresThePagesSessionAtStartAndRunsThatAccountsRuntimeOnThePagesToken) {
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedIn; }))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, "user_dev");
  // The shell reads the same state as the composition root.
  EXPECT_EQ(app->state().authentication->snapshot().accountId, "user_dev");
  ASSERT_TRUE(pumpUntil([&] { return runtimeState() == AuthenticatedRuntimeState::running; }));
  EXPECT_EQ(app->state().application()->authenticatedAccountId(), "user_dev");

  // The runtime's backend client asks the host for its bearer token; the host has the page issue
  // the business token of the restored session.
  ASSERT_TRUE(pumpUntil([&] {
    const auto done = answered();
    return std::find(done.begin(), done.end(), "issueBusinessToken") != done.end();
  }));
  const auto done = answered();
  EXPECT_EQ(std::count(done.begin(), done.end(), "restoreSession"), 1);

  ASSERT_FALSE(issuedTokenText().empty());
  // Each published state is in the log by its number, never with the account or the token.
  EXPECT_EQ(log->authenticationStates(), (std::vector<int>{0, 5}));
  for (const auto& line : log->lines()) {
    if (line.find("stage=authentication_state") == std::string::npos) continue;
    EXPECT_EQ(line.find("user_dev"), std::string::npos) << line;
    EXPECT_EQ(line.find(issuedTokenText()), std::string::npos) << line;
  }

  // Signing out through the page stops the runtime.
  authentication()->signOut();
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));
  ASSERT_TRUE(pumpUntil([&] { return runtimeState() == AuthenticatedRuntimeState::stopped; }));
  EXPECT_EQ(log->authenticationStates(), (std::vector<int>{0, 5, 4, 1}));
}

// The real run's page: the default page of the program, against the sign-in stand-in with the
// development account a local run names. Nothing is stored yet, so the page signs that account in;
// the runtime's token is the business token the stand-in minted for it.
// The root window through the shell: the sign-in page while nobody is signed in, the main content
// with its sidebar once the runtime runs, the account menu and the widget's navigation requests,
// and a new main content after a sign-out and a new sign-in.
TEST_F(NativeShellSignInTest, TheRootWindowFollowsTheSignInAndRebuildsTheMainContent) {
  restoreSignedIn = false;
  withRootWindow = true;
  launch();
  ASSERT_NE(authentication(), nullptr) << [&] {
    std::string text;
    for (const auto& line : log->lines()) text += line + "\n";
    return text;
  }();
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->content(), RootWindowContent::Authentication);
  EXPECT_EQ(app->state().rootWindow->contentKind(), RootContentKind::signIn);
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return app->presented();
  }));
  std::ifstream presentationFile(options.stateRoot / "startup-presentation.json");
  const json presentation = json::parse(presentationFile, nullptr, false);
  EXPECT_EQ(presentation.value("destination", ""), "Authentication") << presentation.dump();
  // Messages before the signed-in content exists do nothing.
  app->state().rootWindow->handleApplicationMessage("application.openDictionary", json::object());

  restoreSignedIn = true;
  authentication()->signInWithPassword({"dev@example.com", SensitiveString(std::string("pw"))});
  // The account has not finished onboarding: the root window shows onboarding until it has.
  ASSERT_TRUE(pumpUntil([&] { return app->state().rootWindow->contentKind() == RootContentKind::onboarding; }));
  EXPECT_EQ(view->mainView(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return view->onboardingView() != nullptr; }))
      << "the onboarding page replaces the placeholder";
  {
    auto shown = view->parts().pageHost->content().get<std::shared_ptr<platform::winui::Object>>();
    EXPECT_EQ(shown, std::static_pointer_cast<platform::winui::Object>(view->onboardingView()->root()));
    EXPECT_EQ(view->onboardingView()->currentState().step, 0);
  }
  EXPECT_TRUE(finishOnboardingWhenShown());
  ASSERT_TRUE(pumpUntil([&] { return view->mainView() != nullptr; }))
      << "state " << static_cast<int>(authentication()->snapshot().state) << " runtime "
      << static_cast<int>(runtimeState());
  EXPECT_EQ(app->state().rootWindow->contentKind(), RootContentKind::main);
  MainView& main = *view->mainView();
  // Settings shows over both columns; every other page in the page area.
  const auto pageName = [&main] {
    auto page = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(main.shownPage());
    return page ? page->name() : std::u16string();
  };
  EXPECT_EQ(pageName(), u"HomePage") << "the signed-in runtime's Home page";
  const std::vector<std::u16string> pages = {u"HomePage", u"DictionaryPage", u"TonePage"};
  ASSERT_EQ(main.parts().tabs.size(), pages.size());
  for (std::size_t n = pages.size(); n-- > 0;) {
    main.parts().tabs[n].button->invoke();
    EXPECT_EQ(pageName(), pages[n]);
  }
  main.parts().account->invoke();
  ASSERT_TRUE(main.parts().accountMenu);
  // The runtime's account menu: the account's e-mail first, then the secondary actions.
  const auto menuItem = [&main](std::u16string_view id) -> std::shared_ptr<platform::winui::MenuFlyoutItem> {
    for (const auto& base : main.parts().accountMenu->items()) {
      auto item = std::dynamic_pointer_cast<platform::winui::MenuFlyoutItem>(base);
      if (item && item->tag().holds<std::u16string>() && item->tag().get<std::u16string>() == id) return item;
    }
    return nullptr;
  };
  ASSERT_TRUE(menuItem(u"identity"));
  ASSERT_TRUE(menuItem(u"signOut"));
  auto settings = menuItem(u"0");
  ASSERT_TRUE(settings);
  settings->invoke();
  EXPECT_EQ(pageName(), u"SettingsPage") << "the real Settings page";
  ASSERT_NE(main.settingsPage(), nullptr);
  // The System and Profile sections are the runtime's real pages.
  for (const auto& [tab, sectionName] : {std::pair{SettingsTab::system, u"SystemSettingsPage"},
                                         std::pair{SettingsTab::profile, u"ProfileSettingsPage"}}) {
    for (const auto& entry : main.settingsPage()->navigationEntries()) {
      if (entry.tab == tab) entry.button.button->invoke();
    }
    ASSERT_NE(main.settingsPage()->sectionPage(), nullptr);
    auto section =
        std::dynamic_pointer_cast<platform::winui::FrameworkElement>(main.settingsPage()->sectionPage()->root());
    ASSERT_TRUE(section);
    EXPECT_EQ(section->name(), sectionName);
  }
  // The tray's About command: one window while it is open, themed like the main window.
  {
    auto content = std::dynamic_pointer_cast<platform::winui::FrameworkElement>(app->mainWindow()->content());
    ASSERT_TRUE(content);
    content->setRequestedTheme(platform::winui::ElementTheme::Dark);
    app->state().events->openAbout();
    AboutWindowView* about = app->state().aboutWindow.get();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->window().isVisible());
    EXPECT_EQ(about->root()->requestedTheme(), platform::winui::ElementTheme::Dark);
    content->setRequestedTheme(platform::winui::ElementTheme::Light);
    app->state().events->openAbout();
    EXPECT_EQ(app->state().aboutWindow.get(), about) << "still one window";
    EXPECT_EQ(about->root()->requestedTheme(), platform::winui::ElementTheme::Light);
    about->window().close();
    app->state().events->openAbout();
    ASSERT_NE(app->state().aboutWindow, nullptr);
    EXPECT_FALSE(app->state().aboutWindow->isClosed()) << "a closed window is replaced by a new one";
    content->setRequestedTheme(platform::winui::ElementTheme::Default);
  }
  {
    // General is the real section over the account's services: a preset chosen in the first
    // shortcut row is the stored dictation shortcut.
    for (const auto& entry : main.settingsPage()->navigationEntries()) {
      if (entry.tab == SettingsTab::general) entry.button.button->invoke();
    }
    auto* general = dynamic_cast<GeneralSettingsView*>(main.settingsPage()->sectionPage());
    ASSERT_NE(general, nullptr);
    const auto& rows = general->hotkeyFeature(SettingsHotkeyFeature::dictation).rows;
    std::int32_t rightCtrl = -1;
    std::u16string labels;
    ASSERT_TRUE(pumpUntil([&] {
      queue.runUntilIdle();
      if (rows.empty()) return false;
      labels.clear();
      const auto& items = rows.front()->comboBox->items();
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto item = items[i].get<std::shared_ptr<platform::winui::ComboBoxItem>>();
        if (!item) continue;
        labels += item->content().get<std::u16string>() + u"|";
        if (item->tag().get<std::u16string>() == u"3") rightCtrl = static_cast<std::int32_t>(i);  // right Ctrl
      }
      return rightCtrl >= 0;
    })) << platform::utf16ToUtf8(labels).value_or("");
    const auto& row = *rows.front();
    row.comboBox->setSelectedIndex(rightCtrl);
    auto* preferences = app->state().application()->localPreferencesService();
    ASSERT_TRUE(pumpUntil([&] {
      queue.runUntilIdle();
      const auto stored = preferences->value("recording.hotkeys");
      return stored && std::any_cast<RecordingHotkeyConfiguration>(*stored).dictation ==
                           std::vector{RecordingShortcut{{RecordingShortcutInput{0x1D, 1, 0}}}};
    }));
    // The widget's microphone request opens the section with its dialog.
    app->state().rootWindow->handleApplicationMessage("application.openMicrophoneSettings",
                                                      json{{"openSelector", true}});
    ASSERT_TRUE(pumpUntil([&] {
      queue.runUntilIdle();
      return general->dialogKind() == GeneralSettingsView::DialogKind::microphone;
    }));
  }
  main.settingsPage()->backButton()->invoke();
  EXPECT_EQ(pageName(), u"HomePage") << "back to the page Settings was opened from";
  // Leaving Settings closed the microphone dialog; its closing transition ends on the queue's
  // clock, and until then it is the window's one open dialog.
  queue.advanceBy(std::chrono::milliseconds(200));
  queue.runUntilIdle();
  EXPECT_EQ(platform::winui::ContentDialog::openDialog(*main.parts().account->xamlRoot()), nullptr);
  app->state().rootWindow->handleApplicationMessage("application.openSettings", json{{"focusClipboard", true}});
  ASSERT_NE(main.settingsPage(), nullptr);
  EXPECT_EQ(main.settingsPage()->shownTab(), SettingsTab::clipboard);
  EXPECT_NE(dynamic_cast<ClipboardSettingsView*>(main.settingsPage()->sectionPage()), nullptr)
      << "the runtime's Clipboard page";
  for (const auto& entry : main.settingsPage()->navigationEntries()) {
    if (entry.tab == SettingsTab::privacyData) entry.button.button->invoke();
  }
  EXPECT_NE(dynamic_cast<PrivacySettingsView*>(main.settingsPage()->sectionPage()), nullptr)
      << "the runtime's Privacy and data page";
  app->state().rootWindow->handleApplicationMessage("application.openDictionary", json::object());
  EXPECT_EQ(pageName(), u"DictionaryPage");
  // The account's tone session takes requests: the widget's tone request opens the Tone page.
  ASSERT_NE(app->state().application()->toneDataSession(), nullptr);
  app->state().rootWindow->handleApplicationMessage("application.openTone", json::object());
  EXPECT_EQ(pageName(), u"TonePage");
  app->state().rootWindow->handleApplicationMessage("application.openDictionary", json::object());
  EXPECT_THROW(app->state().rootWindow->handleApplicationMessage("application.openHistory", json::array()),
               json::type_error);
  EXPECT_EQ(pageName(), u"DictionaryPage");
  // The history opens on a recording as the real history page; its back button returns Home.
  app->state().rootWindow->handleApplicationMessage("application.openHistory", json{{"audioId", "none-yet"}});
  EXPECT_EQ(pageName(), u"HistoryPage");
  ASSERT_NE(main.historyPage(), nullptr);
  main.historyPage()->backButton()->invoke();
  EXPECT_EQ(pageName(), u"HomePage");

  // The runtime's content released and changed, as the shell hears it: a new main content.
  app->state().events->onRuntimeContentReleased();
  EXPECT_EQ(view->mainView(), nullptr);
  EXPECT_FALSE(app->state().rootWindow->isContentReady());
  app->state().events->onRuntimeContentChanged();
  ASSERT_NE(view->mainView(), nullptr);
  EXPECT_EQ(view->mainModel()->state().selectedTab, MainTab::Home) << "a new main content starts at Home";

  // Signing out from the account menu, behind its confirmation.
  {
    MainView& renewed = *view->mainView();
    renewed.parts().account->invoke();
    ASSERT_TRUE(renewed.parts().accountMenu);
    std::shared_ptr<platform::winui::MenuFlyoutItem> signOutItem;
    for (const auto& base : renewed.parts().accountMenu->items()) {
      auto item = std::dynamic_pointer_cast<platform::winui::MenuFlyoutItem>(base);
      if (item && item->tag().holds<std::u16string>() && item->tag().get<std::u16string>() == u"signOut") {
        signOutItem = item;
      }
    }
    ASSERT_TRUE(signOutItem);
    signOutItem->invoke();
    queue.runUntilIdle();
    auto dialog = platform::winui::ContentDialog::openDialog(*renewed.parts().account->xamlRoot());
    ASSERT_TRUE(dialog) << "the sign-out asks first";
    EXPECT_EQ(authentication()->snapshot().state, AuthenticationState::signedIn);
    auto confirm = winUI::findTemplatePart<platform::winui::Button>(dialog, u"PrimaryButton");
    ASSERT_TRUE(confirm);
    confirm->invoke();
  }
  ASSERT_TRUE(pumpUntil([&] { return runtimeState() == AuthenticatedRuntimeState::stopped; }));
  ASSERT_TRUE(pumpUntil([&] { return view->content() == RootWindowContent::Authentication; }));
  EXPECT_EQ(view->mainView(), nullptr);
  EXPECT_EQ(authentication()->snapshot().state, AuthenticationState::signedOut);
}

TEST_F(NativeShellSignInTest, TheDefaultPageSignsInTheDevelopmentAccountAtTheSignInStandIn) {
  testing::SignInServiceRig service;
  const std::string userId = service.service->addAccount("dev@murmurquill.local", "murmurquill-dev");
  platform::ScopedEnvironmentVariable email("MURMURQUILL_DEV_EMAIL", std::string("dev@murmurquill.local"));
  platform::ScopedEnvironmentVariable password("MURMURQUILL_DEV_PASSWORD", std::string("murmurquill-dev"));
  installDefaultAuthPage("test");
  EXPECT_FALSE(platform::environmentVariable("MURMURQUILL_DEV_PASSWORD")) << "no child process inherits it";

  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedIn; }))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);
  ASSERT_TRUE(pumpUntil([&] { return runtimeState() == AuthenticatedRuntimeState::running; }));
  const auto minted = [&] {
    for (const auto& request : service.service->requests()) {
      if (request.path.ends_with("/tokens/murmurquill-api-test-v1")) return true;
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil(minted)) << "the runtime's token call reached the stand-in through the host and the page";
  EXPECT_EQ(log->authenticationStates().back(), 5);
  for (const auto& line : log->lines()) {
    for (const std::string& secret : {std::string("murmurquill-dev"), std::string("ctok_"), std::string("eyJ")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// Through the sign-in page itself, against the page peer and the sign-in stand-in: a new user
// signs up with the code the stand-in e-mails (its log shows it), signs out and signs in again
// with the password; an account with a second factor verifies its e-mailed code. Each ends on the
// main content.
TEST_F(NativeShellSignInTest, TheSignInPageSignsUpWithAnEmailedCodeSignsInAgainAndPassesASecondFactor) {
  testing::SignInServiceRig service;
  const std::string guarded =
      service.service->addAccount("guarded@murmurquill.local", "guarded-password", "Grace", "Hopper");
  service.service->requireSecondFactor("guarded@murmurquill.local");
  installDefaultAuthPage("test");
  withRootWindow = true;
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));
  RootWindowView* root = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(root, nullptr);
  const auto page = [&] { return root->authenticationView(); };
  const auto signedOutPage = [&] {
    return page() != nullptr && authentication()->snapshot().state == AuthenticationState::signedOut &&
           page()->state().route == AuthenticationRoute::emailEntry;
  };
  const auto onRoute = [&](AuthenticationRoute route) {
    return pumpUntil([&] { return page() != nullptr && page()->state().route == route; });
  };
  const auto submitEmail = [&](const std::u16string& email) {
    page()->parts().emailBox->setText(email);
    page()->parts().primaryButton->invoke();
  };
  const auto typeCode = [&](const std::string& code) {
    const auto fields = page()->parts().codeFields;
    ASSERT_EQ(fields.size(), code.size());
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->setText(std::u16string(1, code[i]));
    page()->parts().primaryButton->invoke();
  };
  const auto onMainContent = [&] {
    return pumpUntil([&] {
      finishOnboardingWhenShown();
      return root->mainView() != nullptr;
    });
  };
  const auto signOut = [&] {
    authentication()->signOut();
    return pumpUntil(signedOutPage);
  };
  ASSERT_TRUE(pumpUntil(signedOutPage));

  submitEmail(u"new@murmurquill.local");
  ASSERT_TRUE(onRoute(AuthenticationRoute::signUp));
  page()->parts().passwordBox->setPassword(u"new-password");
  page()->parts().fullNameBox->setText(u"Ada Lovelace");
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::verification))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  const auto code = service.service->lastEmailedCode("new@murmurquill.local");
  ASSERT_TRUE(code) << "the stand-in e-mailed a code";
  typeCode(*code);
  ASSERT_TRUE(onMainContent()) << "state " << static_cast<int>(authentication()->snapshot().state);
  const auto created = authentication()->snapshot().accountId;
  ASSERT_TRUE(created);
  EXPECT_EQ(authentication()->snapshot().profile->email, "new@murmurquill.local");
  authentication()->updateProfile({"Augusta", "King", std::nullopt});
  ASSERT_TRUE(pumpUntil([&] {
    const auto profile = authentication()->snapshot().profile;
    return profile && profile->firstName == "Augusta" && !authentication()->snapshot().profileUpdateInProgress;
  })) << "the new names reach the stand-in and come back";
  EXPECT_EQ(authentication()->snapshot().profile->lastName, "King");

  ASSERT_TRUE(signOut());
  submitEmail(u"new@murmurquill.local");
  ASSERT_TRUE(onRoute(AuthenticationRoute::signIn));
  page()->parts().passwordBox->setPassword(u"new-password");
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onMainContent());
  EXPECT_EQ(authentication()->snapshot().accountId, created) << "the same account again";

  ASSERT_TRUE(signOut());
  submitEmail(u"guarded@murmurquill.local");
  ASSERT_TRUE(onRoute(AuthenticationRoute::signIn));
  page()->parts().passwordBox->setPassword(u"guarded-password");
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::verification));
  EXPECT_EQ(authentication()->snapshot().challenge, AuthenticationChallenge::secondFactor);
  const auto second = service.service->lastEmailedCode("guarded@murmurquill.local");
  ASSERT_TRUE(second);
  typeCode(*second);
  ASSERT_TRUE(onMainContent());
  EXPECT_EQ(authentication()->snapshot().accountId, guarded);
  for (const auto& line : log->lines()) {
    for (const std::string& secret : {std::string("new-password"), std::string("guarded-password"), *code, *second}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// A user who forgot the password resets it on the page with the code the stand-in e-mails, lands
// on the main content, signs out and signs in again with an e-mailed code instead of a password.
TEST_F(NativeShellSignInTest, TheSignInPageResetsAPasswordAndSignsInWithAnEmailedCode) {
  testing::SignInServiceRig service;
  const std::string userId = service.service->addAccount("reset@murmurquill.local", "old-password", "Ada", "Byron");
  installDefaultAuthPage("test");
  withRootWindow = true;
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));
  RootWindowView* root = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(root, nullptr);
  const auto page = [&] { return root->authenticationView(); };
  const auto onRoute = [&](AuthenticationRoute route) {
    return pumpUntil([&] { return page() != nullptr && page()->state().route == route; });
  };
  const auto toSignIn = [&] {
    page()->parts().emailBox->setText(u"reset@murmurquill.local");
    page()->parts().primaryButton->invoke();
    return onRoute(AuthenticationRoute::signIn);
  };
  const auto codeSent = [&](const std::optional<std::string>& before) {
    return pumpUntil([&] { return service.service->lastEmailedCode("reset@murmurquill.local") != before; });
  };
  ASSERT_TRUE(pumpUntil([&] { return page() != nullptr; }));

  ASSERT_TRUE(toSignIn());
  queue.runUntilIdle();
  page()->parts().forgotPasswordLink->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::passwordResetRequest));
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::verification));
  ASSERT_TRUE(codeSent(std::nullopt));
  const std::string resetCode = *service.service->lastEmailedCode("reset@murmurquill.local");
  const auto fields = page()->parts().codeFields;
  ASSERT_EQ(fields.size(), 6u);
  // The request's answer may still be on its way; the code is sent once the form is ready for it.
  ASSERT_TRUE(pumpUntil([&] { return page()->state().canSubmit && !page()->state().busy; }));
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->setText(std::u16string(1, resetCode[i]));
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(onRoute(AuthenticationRoute::newPassword))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  page()->parts().passwordBox->setPassword(u"brand-new-password");
  page()->parts().confirmPasswordBox->setPassword(u"brand-new-password");
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return root->mainView() != nullptr;
  })) << "state "
      << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);

  authentication()->signOut();
  ASSERT_TRUE(pumpUntil([&] {
    return page() != nullptr && authentication()->snapshot().state == AuthenticationState::signedOut &&
           page()->state().route == AuthenticationRoute::emailEntry;
  }));
  ASSERT_TRUE(toSignIn());
  page()->parts().secondaryLinks.back()->invoke();  // use a code instead
  ASSERT_TRUE(codeSent(resetCode));
  ASSERT_TRUE(pumpUntil([&] { return page()->state().canSubmit; }));
  const std::string signInCode = *service.service->lastEmailedCode("reset@murmurquill.local");
  const std::u16string typedCode = platform::utf8ToUtf16OrThrow(signInCode);
  ASSERT_EQ(page()->parts().emailCodeFields.size(), typedCode.size());
  for (std::size_t i = 0; i < typedCode.size(); ++i)
    page()->parts().emailCodeFields[i]->setText(std::u16string(1, typedCode[i]));
  page()->parts().primaryButton->invoke();
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return root->mainView() != nullptr;
  })) << "state "
      << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);
}

// A second start of the program with the callback address on its command line: it hands the
// address to the running instance's activation window, as the program's entry does.
TEST(NativeShellSignInChild, DISABLED_SecondStartHandsTheCallbackOver) {
  const auto root = platform::environmentVariable("MQ_TEST_STATE_ROOT");
  const auto link = platform::environmentVariable("MQ_TEST_CALLBACK");
  ASSERT_TRUE(root && link);
  ASSERT_TRUE(forwardNativeAuthCallback(*root, "test", platform::utf8ToUtf16(*link).value()));
}

// The Google button with the flag off (its default): the legacy sign-in leaves through the
// user's browser, the provider sends the browser back to the application's callback address, a
// second start of the program hands that address to this instance, and the controller ends signed
// in with that account through the page and the sign-in stand-in.
TEST_F(NativeShellSignInTest, GoogleSignInReturnsThroughTheCallbackThatASecondStartHandsOver) {
  testing::BrowserSignInStandIns world;
  const std::string userId = world.signIn->addAccount("g@murmurquill.local", "unused-password", "Grace", "Hopper");
  world.signIn->setGoogleAccount("g@murmurquill.local");
  installDefaultAuthPage("test");
  withRootWindow = true;
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }))
      << "state " << static_cast<int>(authentication()->snapshot().state);

  // The user presses the sign-in page's Google button.
  RootWindowView* root = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(root, nullptr);
  ASSERT_TRUE(
      pumpUntil([&] { return root->authenticationView() && root->authenticationView()->parts().googleButton; }));
  root->authenticationView()->parts().googleButton->invoke();
  ASSERT_TRUE(pumpUntil([&] { return world.opened().size() == 1; }));
  EXPECT_EQ(authentication()->snapshot().operation, AuthenticationOperation::signInWithGoogle);
  const auto provider = testing::BrowserSignInStandIns::visit(u"GET", world.opened()[0]);
  ASSERT_EQ(provider.status, 302u);
  ASSERT_TRUE(provider.location.starts_with("murmurquill://auth/?code=")) << provider.location;

  platform::testing::ChildProcess second(
      "NativeShellSignInChild.DISABLED_SecondStartHandsTheCallbackOver",
      {{"MQ_TEST_STATE_ROOT", options.stateRoot.string()}, {"MQ_TEST_CALLBACK", provider.location}});
  auto exited = std::async(std::launch::async, [&second] { return second.wait(); });
  ASSERT_TRUE(pumpUntil([&] { return exited.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(exited.get(), 0) << "the running instance took the callback";

  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedIn; }))
      << "state " << static_cast<int>(authentication()->snapshot().state);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);
  EXPECT_EQ(world.opened().size(), 1u);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return root->mainView() != nullptr;
  })) << "the sign-in ends on the main content";
  bool reported = false;
  for (const auto& event : metrics->events()) {
    if (event.name != "user_signed_in") continue;
    reported = true;
    EXPECT_EQ(std::get<std::string>(event.properties.at("auth_flow")), "legacy_oauth");
    EXPECT_EQ(std::get<std::string>(event.properties.at("auth_method")), "google");
    EXPECT_EQ(std::get<std::string>(event.properties.at("status")), "success");
  }
  EXPECT_TRUE(reported);
  for (const auto& line : log->lines()) {
    for (const std::string& secret : {std::string("oac_"), std::string("ctok_")}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
}

// With "windows-desktop-browser-auth" on (a local override), the Google button runs the
// desktop-browser sign-in: the page follows the backend attempt while the user continues in the
// browser, the stages reach the snapshot, and the host commits the session the controller then
// publishes signed in.
TEST_F(NativeShellSignInTest, WithTheFlagOnTheGoogleButtonSignsInThroughTheBackendsDesktopAttempt) {
  fs::create_directories(options.dataDirectory / "FeatureFlags");
  std::ofstream(options.dataDirectory / "FeatureFlags" / "overrides-test.json")
      << R"({"schemaVersion":1,"environmentId":"test","entries":{"windows-desktop-browser-auth":)"
      << R"({"value":true,"compatibilityVersion":1}}})";
  testing::BrowserSignInStandIns world;
  const std::string userId = world.signIn->addAccount("d@murmurquill.local", "unused-password", "Dana", "Scott");
  world.backend->desktopAttempts().setBrowserAccount(userId);
  installDefaultAuthPage("test");
  launch();
  ASSERT_NE(authentication(), nullptr);
  ASSERT_TRUE(pumpUntil([&] { return authentication()->snapshot().state == AuthenticationState::signedOut; }));

  authentication()->signInWithGoogle();
  ASSERT_TRUE(pumpUntil([&] { return world.opened().size() == 1; }));
  EXPECT_EQ(authentication()->snapshot().operation, AuthenticationOperation::signInWithBrowser);
  ASSERT_TRUE(
      pumpUntil([&] { return authentication()->snapshot().browserStage == BrowserAuthenticationStage::waiting; }));
  ASSERT_EQ(testing::BrowserSignInStandIns::visit(u"POST", world.opened()[0]).status, 200u);

  // The page looks at the attempt once a second; a few seconds are let pass, never so many that
  // the ticket's redemption deadline or other timers come due.
  const auto deadline = platform::realSteadyNow() + signInHungLimit;
  const auto messages = platform::winmsg::MessageQueue::forCurrentThread();
  int seconds = 5;
  int idleTurns = 0;
  while (authentication()->snapshot().state != AuthenticationState::signedIn && platform::realSteadyNow() < deadline) {
    if (queue.runUntilIdle() + messages->dispatchPending() != 0) {
      idleTurns = 0;
    } else if (++idleTurns > 2000 && seconds > 0) {
      queue.advanceBy(std::chrono::seconds(1));
      --seconds;
      idleTurns = 0;
    } else {
      std::this_thread::yield();
    }
  }
  ASSERT_EQ(authentication()->snapshot().state, AuthenticationState::signedIn);
  EXPECT_EQ(authentication()->snapshot().accountId, userId);
  EXPECT_EQ(authentication()->snapshot().browserStage, BrowserAuthenticationStage::exchanging);
  const auto attempts = world.backend->desktopAttempts().attempts();
  ASSERT_EQ(attempts.size(), 1u);
  EXPECT_EQ(attempts[0].status, "acknowledged");
  EXPECT_TRUE(attempts[0].cancelReasons.empty());
  bool reported = false;
  for (const auto& event : metrics->events()) {
    if (event.name != "user_signed_in") continue;
    reported = true;
    EXPECT_EQ(std::get<std::string>(event.properties.at("auth_flow")), "desktop_browser_v2");
    EXPECT_EQ(std::get<std::string>(event.properties.at("auth_method")), "browser");
  }
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace murmurquill::signintest
