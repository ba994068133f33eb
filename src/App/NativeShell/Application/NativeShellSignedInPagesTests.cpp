// The signed-in runtime's pages through the shell, against the backend stand-in: Home's totals
// and rows, the Notes page, the contact dialog and the Tone page.

#include "App/NativeShell/Application/NativeShellSignInTestSupport.h"

namespace murmurquill::signintest {
namespace {

// The Home page of the signed-in runtime through the shell: its totals and heat map come from
// the account's dictations at the backend stand-in, its newest rows from local history, and a
// dictation saved to history shows up in those rows.
TEST_F(NativeShellSignInTest, TheHomePageShowsTheAccountsTotalsFromTheBackendAndItsNewestRowsFromHistory) {
  testing::BrowserSignInStandIns world;
  platform::ScopedLocaleOverride locale({.locale = "en-US", .timeZone = "UTC", .nowUnixMilliseconds = std::nullopt});
  constexpr std::int64_t dayMs = 86'400'000;
  const auto dayKey = [](std::int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return std::string(text);
  };
  const std::int64_t now = platform::systemTimeMs();
  world.backend->setDictationDays({{dayKey(now), 3, 1200}, {dayKey(now - dayMs), 1, 34}}, {}, "user_dev");
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return view->mainView() != nullptr && view->mainView()->homePage() != nullptr;
  }));
  HomeView& home = *view->mainView()->homePage();
  const auto state = [&home] { return home.model()->uiState(); };

  ASSERT_TRUE(pumpUntil([&] { return state().words.totalWordsText == u"1,234"; }))
      << "words " << platform::utf16ToUtf8(state().words.totalWordsText).value_or("?");
  const HomeUiState shown = state();
  ASSERT_EQ(shown.streak.cells.size(), homeHeatmapDays);
  EXPECT_EQ(shown.streak.cells[181].dayKey, dayKey(now)) << "today closes the heat map";
  EXPECT_EQ(shown.streak.cells[180].dayKey, dayKey(now - dayMs));
  EXPECT_GT(shown.streak.cells[181].level, 0);
  EXPECT_GT(shown.streak.cells[180].level, 0);
  EXPECT_EQ(shown.streak.cells[179].level, 0) << "a day without dictations";
  // The day bars stand for the days' dictations.
  EXPECT_EQ(shown.timeSaved.lastSevenDaysWords[6], 3);
  EXPECT_EQ(shown.timeSaved.lastSevenDaysWords[5], 1);
  // The page draws what its state says once its window shows: while the window is put away (the
  // shell keeps it hidden here) Home holds nothing drawn.
  const auto root = view->mainView()->root()->xamlRoot();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->window(), nullptr);
  if (!root->isHostVisible()) EXPECT_EQ(home.parts().words.valueRun, nullptr) << "drawn in a hidden window";
  root->window()->appWindow().show();
  ASSERT_TRUE(pumpUntil([&] { return home.parts().words.valueRun && home.parts().words.valueRun->text() == u"1,234"; }));
  EXPECT_TRUE(shown.recent.rows.empty()) << "nothing dictated on this computer yet";

  IHistoryStore* history = app->state().application()->historyStore();
  ASSERT_NE(history, nullptr);
  history->saveEntry(historytest::makeEntry(historytest::recordingId(1), now, u"Dictated through the shell"), nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    const auto rows = state().recent.rows;
    return rows.size() == 1 && rows[0].bodyText == u"Dictated through the shell";
  }));
  ASSERT_TRUE(pumpUntil([&] { return home.parts().recentRows->children().size() > 0; })) << "the row is drawn";
}

// The Notes page as the application composes it: with "windows-notes" on for the account, the main
// window offers Notes, a note typed there is committed and pushed to the backend stand-in when the
// page is left, and coming back shows the same page with the note.
TEST_F(NativeShellSignInTest, WithTheNotesFlagOnTheMainWindowsNotesPageSavesANoteAtTheBackend) {
  testing::BrowserSignInStandIns world;
  flagAnswers = std::make_shared<testing::ScriptedFlagProviderState>();
  updateChannel = "beta";
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  NativeApplication* application = app->state().application();
  ASSERT_NE(application, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    // Every fetch of the account's flags turns Notes on, whether it lands before or after the
    // main content is made.
    while (flagAnswers->count(FlagScope::account) > 0)
      flagAnswers->answer(FlagScope::account,
                          {FlagFetchStatus::complete, FlagFetchFailure::none, {{"windows-notes", true}}});
    finishOnboardingWhenShown();
    return view->mainView() != nullptr && application->isFeatureEnabled("windows-notes");
  }));
  ASSERT_TRUE(application->isFeatureEnabled("windows-notes")) << "fetches " << flagAnswers->fetched.size();
  MainView& main = *view->mainView();
  const auto offersNotes = [&] {
    const auto items = main.model()->state().navigation.items;
    return std::any_of(items.begin(), items.end(), [](const MainNavigationItem& i) { return i.tab == MainTab::Notes; });
  };
  ASSERT_TRUE(pumpUntil(offersNotes)) << "the main window offers Notes once the flag is on";

  main.model()->selectTab(MainTab::Notes);
  ASSERT_TRUE(pumpUntil([&] { return main.notesPage() != nullptr; }));
  notes::NotesView* page = main.notesPage();
  ASSERT_TRUE(page->opened());
  // The store opens on the page's worker; the page hears once it has.
  ASSERT_TRUE(pumpUntil([&] { return page->model().loaded(); }))
      << "the page opened its store in the application's data folder";
  EXPECT_TRUE(fs::exists(options.dataDirectory / "notes.sqlite"));
  platform::winui::RoutedEventArgs click;
  page->parts().newButton->click.invoke(page->parts().newButton, click);
  page->parts().titleBox->setText(u"Errands");
  page->parts().bodyEditor->document()->selection()->typeText(u"post office");
  queue.runUntilIdle();

  page->parts().saveButton->click.invoke(page->parts().saveButton, click);
  ASSERT_TRUE(pumpUntil([&] { return !page->model().listNotes().empty(); })) << "the note was saved";
  const std::string id = page->model().listNotes()[0].id;

  // Leaving the page with the note open commits the edit and pushes it.
  page->openNoteFromCard(*page->model().findNote(id));
  page->parts().bodyEditor->document()->selection()->typeText(u" and bakery");
  queue.runUntilIdle();
  main.model()->selectTab(MainTab::Home);
  ASSERT_TRUE(pumpUntil([&] {
    const auto pushed = world.backend->notes().note(id, "user_dev");
    return pushed && pushed->find("bakery") != std::string::npos;
  })) << "the edit reached the backend";

  main.model()->selectTab(MainTab::Notes);
  queue.runUntilIdle();
  EXPECT_EQ(main.notesPage(), page) << "the page made on first show is shown again";
  ASSERT_EQ(page->rows().size(), 1U);
  EXPECT_EQ(page->rows()[0].title, u"Errands");
}

// The account menu's contact dialog in the real main window, against the backend stand-in: the
// message goes out as the support-feedback request with the account's address, and the dialog
// closes once the backend accepted it.
TEST_F(NativeShellSignInTest, TheContactDialogSendsASupportMessageToTheBackend) {
  testing::BrowserSignInStandIns world;
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return view->mainView() != nullptr;
  }));
  ASSERT_NE(app->state().application()->supportFeedbackService(), nullptr);
  MainView& main = *view->mainView();
  main.parts().account->invoke();
  ASSERT_TRUE(main.parts().accountMenu);
  for (const auto& base : main.parts().accountMenu->items()) {
    auto item = std::dynamic_pointer_cast<platform::winui::MenuFlyoutItem>(base);
    if (item && item->tag().holds<std::u16string>() && item->tag().get<std::u16string>() == u"2") item->invoke();
  }
  queue.runUntilIdle();
  auto dialog = platform::winui::ContentDialog::openDialog(*main.parts().account->xamlRoot());
  ASSERT_TRUE(dialog) << "Contact opens the contact dialog";
  std::shared_ptr<platform::winui::TextBox> message;
  if (auto body = std::dynamic_pointer_cast<platform::winui::StackPanel>(
          dialog->content().get<std::shared_ptr<platform::winui::Object>>())) {
    for (std::size_t i = 0; i < body->children().size(); ++i) {
      auto box = std::dynamic_pointer_cast<platform::winui::TextBox>(body->children().at(i));
      if (box && box->name() == u"ContactMessage") message = box;
    }
  }
  ASSERT_TRUE(message);
  message->setText(u"The dictation bar stays hidden.");
  queue.runUntilIdle();
  auto send = winUI::findTemplatePart<platform::winui::Button>(dialog, u"PrimaryButton");
  ASSERT_TRUE(send);
  send->invoke();
  ASSERT_TRUE(pumpUntil([&] { return !world.backend->feedback().empty(); })) << "the request reached the backend";
  const auto received = world.backend->feedback().front();
  EXPECT_EQ(received.message, "The dictation bar stays hidden.");
  EXPECT_EQ(received.feedbackId.size(), 36u);
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(100));
    return !dialog->isShowing();
  })) << "accepted: the dialog closes";
}

// The Tone tab over the account's real tone session, against the backend stand-in: the page
// shows the stand-in's catalogue, a picked preset becomes the one in use there, and a preset made
// in the editor is created there.
TEST_F(NativeShellSignInTest, TheTonePageSelectsAndCreatesPresetsAtTheBackend) {
  testing::BrowserSignInStandIns world;
  world.backend->tones().setApps(
      R"([{"id":"notes.exe","name":"Notes","image_url":"","metadata":{"prompts_placeholders":["{name}"]},)"
      R"("stats":{"messages_sent":3},"tones":[)"
      R"({"id":"default","name":"Default","prompt":"","is_in_use":true,"metadata":{"system":true},"stats":{}},)"
      R"({"id":"default_formal","name":"Formal","prompt":"","is_in_use":false,"metadata":{"system":true},"stats":{}}]}])",
      "user_dev");
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return view->mainView() != nullptr;
  }));
  MainView& main = *view->mainView();
  ToneView* tone = main.tonePage();
  ASSERT_NE(tone, nullptr) << "the signed-in runtime's tone session makes the real page";
  main.model()->selectTab(MainTab::Tone);
  ASSERT_TRUE(pumpUntil([&] { return tone->card("notes.exe") != nullptr; })) << "the catalogue read at start";
  tone->card("notes.exe")->header->invoke();
  queue.runUntilIdle();
  ASSERT_EQ(tone->card("notes.exe")->radios.size(), 2u);
  tone->card("notes.exe")->radios[1]->invoke();
  const auto inUse = [&](const std::string& id) {
    const json catalog = json::parse(world.backend->tones().catalog("user_dev"));
    for (const auto& preset : catalog["apps"][0]["tones"])
      if (preset.value("id", "") == id) return preset.value("is_in_use", false);
    return false;
  };
  ASSERT_TRUE(pumpUntil([&] { return inUse("default_formal"); })) << world.backend->tones().catalog("user_dev");
  ASSERT_TRUE(pumpUntil([&] {
    const auto* card = tone->card("notes.exe");
    return card && card->radios.size() == 2 && card->radios[1]->isChecked();
  })) << "the page shows the selection once the catalogue reports it";

  tone->edit(tone->card("notes.exe")->app, tonepage::TonePreset{}, true, std::nullopt);
  queue.runUntilIdle();
  ASSERT_TRUE(tone->openDialog());
  tone->editor().name->setText(u"  Calm  ");
  tone->editor().prompt->setText(u"Keep it calm.");
  queue.runUntilIdle();
  auto createButton = winUI::findTemplatePart<platform::winui::Button>(tone->openDialog(), u"PrimaryButton");
  ASSERT_TRUE(createButton);
  EXPECT_TRUE(tone->openDialog()->get<bool>(platform::winui::ContentDialog::IsPrimaryButtonEnabledProperty()));
  EXPECT_TRUE(createButton->invoke());
  const auto created = [&] {
    const json catalog = json::parse(world.backend->tones().catalog("user_dev"));
    for (const auto& preset : catalog["apps"][0]["tones"])
      if (preset.value("name", "") == "Calm" && preset.value("prompt", "") == "Keep it calm." &&
          preset.value("is_in_use", false))
        return true;
    return false;
  };
  ASSERT_TRUE(pumpUntil(created)) << [&] {
    std::string seen = world.backend->tones().catalog("user_dev") + "\n";
    for (const auto& request : world.backend->requests())
      seen += request.method + " " + request.path + " " + request.body + "\n";
    seen += "busy " + std::to_string(tone->isDialogBusy()) + " dialog " + std::to_string(tone->openDialog() != nullptr);
    return seen;
  }();
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return !tone->openDialog();
  })) << "a confirmed create closes the editor";
  ASSERT_TRUE(pumpUntil([&] { return tone->card("notes.exe") && tone->card("notes.exe")->radios.size() == 3; }));

  // A share link for this account opens the shared preset in the editor and ends opened in the
  // inbox file.
  world.backend->tones().putShare(
      "SHARE001",
      R"({"app":{"app_id":"notes.exe","display_name":"Notes","source":"windows"},)"
      R"("tone":{"name":"Shared","prompt":"Be brief."},"example":{"raw_text":"um hi","polished_text":"Hi."}})");
  app->state().rootWindow->openToneShare(ToneShareLink{"SHARE001", "calm"});
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return tone->openDialog() && tone->editor().name && tone->editor().name->text() == u"Shared";
  }));
  const auto inboxText = [&] {
    std::string text;
    for (const auto& entry : fs::directory_iterator(options.dataDirectory / "Tone" / "Shares")) {
      std::ifstream in(entry.path());
      text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
  };
  const std::string saved = inboxText();
  const json inbox = json::parse(saved, nullptr, false);
  ASSERT_TRUE(inbox.contains("entries") && inbox["entries"].contains("0")) << saved;
  const json& entry = inbox["entries"]["0"];
  EXPECT_EQ(entry.at(0), "SHARE001") << saved;
  EXPECT_EQ(entry.at(4), true) << "opened: " << saved;
}

// The Tone page's learned rules and sharing over the account's real tone session, against the
// backend stand-in: the banner opens the rules the backend learned, a rule's evidence replaces
// the list, a deleted rule is gone at the backend, and a preset shared from one of the account's
// examples gives a link that lands whole on the clipboard.
TEST_F(NativeShellSignInTest, TheTonePageShowsLearnedRulesAndSharesAPresetAtTheBackend) {
  testing::BrowserSignInStandIns world;
  world.backend->tones().setApps(
      R"([{"id":"notes.exe","name":"Notes","image_url":"","metadata":{},"stats":{"messages_sent":3},"tones":[)"
      R"({"id":"default","name":"Default","prompt":"","is_in_use":true,"metadata":{"system":true},"stats":{}},)"
      R"({"id":"custom_brief","name":"Brief","prompt":"Be brief.","is_in_use":false,"metadata":{},"stats":{}}]}])",
      "user_dev");
  world.backend->tones().setRules(
      R"([{"id":7,"description":"Drop the greeting","app":{"name":"Notes","tone_app_id":"notes.exe"}},)"
      R"({"id":8,"description":"Short sentences","app":{"key":"Notes"}}])");
  world.backend->tones().setEvidence(
      7,
      R"([{"before":"Hello there, the build is green","after":"The build is green","closed_at":"2026-12-18T10:00:00Z"}])");
  world.backend->tones().setHistoryEntries(
      R"([{"source":"windows","text":"Ship it today.","created_at":"2026-12-19T08:00:00Z",)"
      R"("metadata":{"tone_app_id":"notes.exe","tone_id":"custom_brief","raw_transcription":"ship it today"}}])");
  withRootWindow = true;
  launch();
  RootWindowView* view = rootWindowViewOf(*app->state().rootWindow);
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pumpUntil([&] {
    finishOnboardingWhenShown();
    return view->mainView() != nullptr;
  }));
  MainView& main = *view->mainView();
  ToneView* tone = main.tonePage();
  ASSERT_NE(tone, nullptr);
  main.model()->selectTab(MainTab::Tone);
  ASSERT_TRUE(pumpUntil([&] { return tone->card("notes.exe") != nullptr && tone->rules().has_value(); }))
      << "the catalogue and the rules read on activation";
  ASSERT_EQ(tone->rules()->size(), 2u);
  EXPECT_EQ(tone->rules()->at(1).appName, "Notes") << "the application's key stands in for a missing name";

  tone->parts().rulesButton->invoke();
  ASSERT_TRUE(pumpUntil([&] { return tone->liveRulesContainer() != nullptr; })) << "the panel opens";
  tone->evidence(tone->rules()->at(0));
  const auto evidenceShown = [&] {
    auto dialog = tone->openDialog();
    if (!dialog) return false;
    std::vector<std::shared_ptr<platform::winui::DependencyObject>> pending{
        dialog->content().get<std::shared_ptr<platform::winui::UIElement>>()};
    while (!pending.empty()) {
      auto element = pending.back();
      pending.pop_back();
      if (!element) continue;
      if (auto block = std::dynamic_pointer_cast<platform::winui::TextBlock>(element);
          block && block->text() == u"The build is green")
        return true;
      for (std::size_t i = 0; i < platform::winui::VisualTreeHelper::getChildrenCount(*element); ++i)
        pending.push_back(platform::winui::VisualTreeHelper::getChild(*element, i));
    }
    return false;
  };
  ASSERT_TRUE(pumpUntil(evidenceShown)) << "the rule's evidence from the backend";

  tone->openDialog()->hide();
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return !tone->openDialog();
  }));
  tone->editRule(tone->rules()->at(1));
  ASSERT_TRUE(pumpUntil([&] { return tone->openDialog() != nullptr; }));
  auto deleteButton = winUI::findTemplatePart<platform::winui::Button>(tone->openDialog(), u"PrimaryButton");
  ASSERT_TRUE(deleteButton);
  deleteButton->invoke();
  ASSERT_TRUE(pumpUntil([&] { return world.backend->tones().rules().find("Short sentences") == std::string::npos; }))
      << "deleted at the backend";
  ASSERT_TRUE(pumpUntil([&] { return tone->rules()->size() == 1u; }));
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return tone->liveRulesContainer() != nullptr;
  })) << "back to the panel";
  tone->openDialog()->hide();
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return !tone->openDialog();
  }));

  tone->card("notes.exe")->header->invoke();
  queue.runUntilIdle();
  ASSERT_EQ(tone->card("notes.exe")->actions.size(), 2u);
  tone->card("notes.exe")->actions[1][0]->invoke();
  ASSERT_TRUE(pumpUntil([&] {
    queue.advanceBy(std::chrono::milliseconds(20));
    return tone->sharePanel().link && !tone->sharePanel().link->text().empty();
  })) << "a link made from the account's example";
  EXPECT_EQ(tone->sharePanel().radios.size(), 1u);
  const std::vector<std::string> created = world.backend->tones().sharesCreated();
  ASSERT_EQ(created.size(), 1u);
  const std::u16string shown = tone->sharePanel().link->text();
  EXPECT_EQ(shown.rfind(u"share.invalid/t/", 0), 0u) << "shown without its scheme";
  tone->sharePanel().copy->invoke();
  queue.runUntilIdle();
  namespace clip = platform::clipboard;
  EXPECT_EQ(clip::ClipboardTestControl::textOf(clip::ClipboardTestControl::currentData(clip::cfUnicodeText)),
            u"https://" + shown)
      << "copied whole";
}

}  // namespace
}  // namespace murmurquill::signintest
