// Pictures in the Notes editor and on cards, and the calendar events suggested on a card.

#include "Views/Notes/NotesViewTestSupport.h"

namespace murmurquill::notes {
namespace {

namespace winui = platform::winui;
using namespace notesviewtest;

// Runs the editor with a scripted file dialog that answers with `chosen`, so a test picks a
// picture by setting that path before it calls insertImage.
class NotesPictures : public NotesPage {
 protected:
  // The name and the bytes are independent, which lets a case give a .png name to something that
  // is not a PNG.
  std::filesystem::path pictureFile(const std::string& name, const std::string& bytes) {
    const auto path = folder.path() / name;
    platform::testing::writeFileBytes(path, bytes);
    return path;
  }
  // Lists the digests of the pictures anchored in the editor's document, in anchor order and with
  // repeats, so one picture placed twice gives two entries. A text without formatting or pictures
  // can have an empty document, which would not parse as JSON and so returns early.
  std::vector<std::string> anchoredDigests() {
    const auto edited = page->readEditorDocument();
    std::vector<std::string> digests;
    if (edited.document.empty()) return digests;
    const auto parsed = nlohmann::json::parse(edited.document);
    for (const auto& anchor : parsed.at("images")) {
      digests.push_back(anchor.at("digest").get<std::string>());
    }
    return digests;
  }
  // An embedded object takes one U+FFFC character in the editor's plain text, so counting that
  // character counts the placed pictures. A placeholder that is still the text "[Image]" is not
  // counted.
  int pictureCount() {
    const std::u16string text = bodyText();
    return static_cast<int>(std::count(text.begin(), text.end(), u'\uFFFC'));
  }

  platform::testing::TempFolder folder;
  // Read when the dialog is asked, not when the script is set up, so a test may change it between
  // two insertions; an empty path means the person cancelled.
  std::filesystem::path chosen;
  // Declared after `chosen`, so it is destroyed first and its callback cannot outlive the path it
  // reads. Each request is also checked for the one PNG and JPEG filter.
  platform::dialogs::ScopedFileDialogScript person{[this](const platform::dialogs::FileDialogRequest& request) {
    EXPECT_EQ(request.types, (std::vector<platform::dialogs::FileType>{{u"PNG, JPEG", u"*.png;*.jpg;*.jpeg"}}));
    return chosen.empty() ? platform::dialogs::FileDialogAnswer::cancelled()
                          : platform::dialogs::FileDialogAnswer::chosen(chosen);
  }};
};

TEST_F(NotesPictures, PicturesFromAFileAndTheClipboardAreStoredOnceAndPlaced) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  typeBody(u"Trip ");
  const std::string png = platform::imaging::testing::solidPng(640, 480);
  chosen = pictureFile("cat.png", png);
  view.insertImage(false);
  EXPECT_EQ(pictureCount(), 0) << "the decode completes on a later turn";
  ui.queue().runUntilIdle();
  EXPECT_EQ(pictureCount(), 1);
  // The same file again gives a second anchor with the same digest; since pictures are stored by
  // digest, the count in the store stays at 1 while the text holds two.
  view.insertImage(false);
  ui.queue().runUntilIdle();
  EXPECT_EQ(pictureCount(), 2);
  EXPECT_EQ(anchoredDigests(), (std::vector<std::string>{pictureDigest(png), pictureDigest(png)}));
  EXPECT_EQ(file.count("images"), 1) << "the same picture is stored once";
  EXPECT_EQ(store().loadImage(pictureDigest(png)), png);

  // Pasting a picture is taken over; without one the editor pastes as before.
  const std::string pasted = platform::imaging::testing::solidPng(1000, 333, 0xff00ff00U);
  clipboardPicture = pasted;
  EXPECT_TRUE(view.parts().bodyEditor->pasteFromClipboard());
  ui.queue().runUntilIdle();
  EXPECT_EQ(pictureCount(), 3);
  EXPECT_EQ(store().loadImage(pictureDigest(pasted)), pasted);
  EXPECT_EQ(view.parts().statusText->text(), u"");
}

// Neither a picture that cannot be read nor one the store cannot write reaches the editor.
TEST_F(NotesPictures, RefusedPicturesSayTheyFailedAndACancelSaysNothing) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  // An empty `file` stands for a cancelled dialog. `storeRefuses` comes last with a default, so
  // the rows that do not need it can leave it out.
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    std::u16string status;
    bool storeRefuses = false;
  };
  // The cases share one editor and none may leave a picture behind, so the expected count stays 0
  // throughout. The last one claims 30000 x 30000, or 900 million pixels, in a file built from a 2
  // x 2 picture: its declared size, not its length, has to be refused.
  const Case cases[] = {
      {"cancelled", "", "", u""},
      {"a picture the store cannot write", "cat.png", platform::imaging::testing::solidPng(8, 8), u"Notes_ImageFailed",
       true},
      {"gif named png", "anim.png", "GIF89a\x01\x00\x01\x00", u"Notes_ImageFailed"},
      {"empty", "empty.png", "", u"Notes_ImageFailed"},
      {"declaring 30000 x 30000", "huge.png",
       platform::imaging::testing::withClaimedSize(platform::imaging::testing::solidPng(2, 2), 30000, 30000),
       u"Notes_ImageFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Four of the five cases expect the same message, so text left from the case before would let
    // the next one pass without having reported anything.
    view.parts().statusText->setText(u"");
    // Set in each round, so that the refusal asked for by one case does not carry over into the
    // following ones.
    refusals->image.store(c.storeRefuses);
    chosen = c.file.empty() ? std::filesystem::path() : pictureFile(c.file, c.bytes);
    view.insertImage(false);
    ui.queue().runUntilIdle();
    EXPECT_EQ(view.parts().statusText->text(), c.status);
    EXPECT_EQ(pictureCount(), 0);
  }
  EXPECT_EQ(file.count("images"), 0);
}

TEST_F(NotesPictures, ClosingTheEditorWhileAPictureDecodesLeavesEverythingAlone) {
  auto& view = showPage();
  const PageNote next = stored("n2", u"Next", u"Untouched");
  view.openEditor(PageNote{});
  chosen = pictureFile("cat.png", platform::imaging::testing::solidPng(8, 8));
  view.insertImage(false);
  // Opened before the queue runs, so the decode finishes for an editor that has already been
  // replaced. The picture may then reach neither the store nor the text of the second note.
  view.openEditor(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(file.count("images"), 0);
  EXPECT_EQ(bodyText(), u"Untouched");
}

TEST_F(NotesPictures, PlaceholdersOfAnOpenedNoteBecomeTheirPictures) {
  auto& view = showPage();
  const std::string png = platform::imaging::testing::solidPng(4, 4);
  const std::string digest = pictureDigest(png);
  // No picture is saved under this digest, so its placeholder has nothing to become.
  const std::string missing(64, 'b');
  store().saveImage(digest, png);
  // The anchors count characters of the stored body "See [Image] and [Image]": "See " puts the
  // first at 4, its 7 characters end at 11, and " and " takes 5 more, which gives 16 for the
  // second.
  const std::string document = R"({"formatting":[],"images":[{"digest":")" + digest + R"(","start":4},{"digest":")" +
                               missing + R"(","start":16}],"version":1})";
  const PageNote n = stored("n1", u"Trip", u"See [Image] and [Image]", document);
  view.openEditor(n);
  ui.queue().runUntilIdle();
  EXPECT_EQ(bodyText(), u"See \uFFFC and [Image]") << "a picture the server cannot give keeps its placeholder";
  // The anchor whose picture was placed stays in this list beside the unfilled one;
  // readEditorDocument passes both on when it builds the document again.
  EXPECT_EQ(view.pendingImages().size(), 2u);
  const auto edited = view.readEditorDocument();
  EXPECT_EQ(edited.body, n.body) << "the body still names both pictures";
  // Placing pictures is no edit: the note commits unchanged.
  EXPECT_TRUE(view.commit(false));
  EXPECT_EQ(store().findNote("n1")->body, n.body);
  EXPECT_EQ(store().findNote("n1")->document, n.document);
  EXPECT_EQ(file.count("images"), 1) << "the closing prune keeps a picture the note still names";
}

// Suggested events on a note card, the add-to-calendar dialog and removing a suggestion.
class NotesCalendarCards : public NotesPage {
 protected:
  // One note with three events: a1 has a time, a2 lasts all day and a3 already carries an
  // addition. It is put in the backend's copy before any page exists, and reaches the page through
  // `pulled`.
  void SetUp() override {
    NotesPage::SetUp();
    standin.notes().editOnServer(
        "n1",
        R"({"title":"Plans","body":"Team sync on Saturday","capture_timezone":"Europe/Berlin","items":[)"
        R"({"item_id":"a1","kind":"event","title":"Team sync","dateTime":"2025-03-01T13:30:00Z"},)"
        R"({"item_id":"a2","kind":"event","title":"Trip","allDay":true,"dateOnly":"2025-03-08"},)"
        R"({"item_id":"a3","kind":"event","title":"Lunch","dateOnly":"2025-03-02","addition":{"result":"added"}}]})",
        kAccount);
  }
  // Brings the note in by a synchronisation instead of planting it in the store. The page has to
  // be shown first because the synchronisation is asked of its model.
  NotesView& pulled() {
    auto& view = showPage();
    view.model().synchronize();
    settle();
    reread();
    return view;
  }
  std::shared_ptr<winui::ContentDialog> openDialog() { return winui::ContentDialog::openDialog(*window->xamlRoot()); }
  // The button at `index` in the details of an event's open dialog (2: save, 3: copy).
  static std::shared_ptr<winui::Button> detailsButton(const winui::ContentDialog& dialog, std::size_t index) {
    // The dialog's content is reached by position: pickers at 0, the error text at 1, the details
    // at 2. This holds while the note is in the current zone, since no zone line is then placed
    // among them.
    auto editor = std::dynamic_pointer_cast<winui::StackPanel>(dialog.content().object());
    auto details = std::dynamic_pointer_cast<winui::Expander>(editor->children().at(2));
    auto body = std::dynamic_pointer_cast<winui::StackPanel>(details->body());
    return std::dynamic_pointer_cast<winui::Button>(body->children().at(index));
  }
  platform::testing::TempFolder temp;
  // Points temporary files at `temp`, which is declared first so that its path exists here and its
  // folder outlasts this setting.
  platform::ScopedEnvironmentVariable tmpdir{"TMPDIR", temp.path().string()};
  // The same zone as the note's capture zone, which keeps the expected times independent of the
  // machine and leaves the zone line out of the dialog.
  platform::ScopedLocaleOverride zone{{.locale = {}, .timeZone = "Europe/Berlin", .nowUnixMilliseconds = {}}};
};

TEST_F(NotesCalendarCards, AnEventIsAddedFromItsDialogAndThenShowsAsAdded) {
  auto& view = pulled();
  ASSERT_TRUE(view.calendarCard("n1", "a1"));
  ASSERT_TRUE(view.calendarCard("n1", "a2"));
  EXPECT_FALSE(view.calendarCard("n1", "a3")) << "an added event has only its mark";
  EXPECT_TRUE(view.calendarCard("n1", "a1")->addButton->isEnabled());
  EXPECT_TRUE(view.calendarCard("n1", "a1")->removeButton->isEnabled());

  // Answers in place of the system's file opener and records what it was given, so no calendar
  // program is started.
  platform::process::ScopedLocalFileOpenScript opener(
      [](const std::filesystem::path&) { return platform::process::LocalFileOpenResult::opened; });
  view.calendarCard("n1", "a1")->open();
  ui.queue().runUntilIdle();
  auto dialog = openDialog();
  ASSERT_TRUE(dialog);
  auto editor = std::dynamic_pointer_cast<winui::StackPanel>(dialog->content().object());
  ASSERT_TRUE(editor);
  // The pickers show the event in the note's zone.
  auto pickers = std::dynamic_pointer_cast<winui::StackPanel>(editor->children().at(0));
  auto dateColumn = std::dynamic_pointer_cast<winui::StackPanel>(pickers->children().at(0));
  auto timeColumn = std::dynamic_pointer_cast<winui::StackPanel>(pickers->children().at(1));
  auto date = std::dynamic_pointer_cast<winui::CalendarDatePicker>(dateColumn->children().at(1));
  auto time = std::dynamic_pointer_cast<winui::TimePicker>(timeColumn->children().at(1));
  ASSERT_TRUE(date && time);
  EXPECT_EQ(date->shownText(), u"2025-03-01");
  // The event is stored as 13:30 UTC, and Berlin is one hour ahead on 1 March, so the picker has
  // to show 14:30.
  EXPECT_EQ(time->shownText(), u"14:30");

  // A time the clocks skip keeps the dialog open with the message and the details expanded.
  date->setDate(1743336000);  // 2025-03-30 12:00 UTC
  // 150 minutes after midnight, that is 02:30. On 30 March 2025 Berlin's clocks go from 02:00
  // straight to 03:00, so this time does not exist on the chosen day.
  time->setSelectedTime(2 * 60 + 30);
  auto primary = std::dynamic_pointer_cast<winui::Button>(dialog->getTemplateChild(u"PrimaryButton"));
  ASSERT_TRUE(primary);
  primary->click.invoke(primary, clickArgs);
  ui.queue().runUntilIdle();
  ASSERT_TRUE(openDialog());
  auto error = std::dynamic_pointer_cast<winui::TextBlock>(
      editor->children().at(1));  // no zone line: the note is in the current zone
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), u"Notes_MissingDateTime");
  EXPECT_EQ(error->visibility(), winui::Visibility::Visible);
  auto details = std::dynamic_pointer_cast<winui::Expander>(editor->children().at(2));
  ASSERT_TRUE(details);
  EXPECT_TRUE(details->isExpanded());
  // The refused time was stopped before the hand-off, so no file was opened.
  EXPECT_TRUE(opener.opened().empty());

  date->setDate(1740830400);  // 2025-03-01 12:00 UTC
  time->setSelectedTime(14 * 60 + 30);
  primary->click.invoke(primary, clickArgs);
  ui.queue().runUntilIdle();
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_EQ(opener.opened().size(), 1u);
  EXPECT_FALSE(view.calendarCard("n1", "a1")) << "re-rendered as handed off";
  settle();
  const auto additions = standin.notes().additions(kAccount);
  ASSERT_EQ(additions.size(), 1u);
  // The pickers held 14:30 Berlin time; the backend must receive the same moment in UTC, 13:30,
  // which shows that the conversion works in both directions.
  EXPECT_EQ(nlohmann::json::parse(additions[0])["item"]["dateTime"], "2025-03-01T13:30:00Z");
}

TEST_F(NotesCalendarCards, RemovingASuggestionGoesThroughTheEngine) {
  auto& view = pulled();
  const auto* card = view.calendarCard("n1", "a2");
  ASSERT_TRUE(card);
  card->remove();
  // Both buttons go off within the call itself, before any answer from the backend, so the same
  // suggestion cannot be removed twice.
  EXPECT_FALSE(card->addButton->isEnabled());
  EXPECT_FALSE(card->removeButton->isEnabled());
  // A second dismissal while one is in flight is refused at once and leaves its card usable.
  const auto* other = view.calendarCard("n1", "a1");
  other->remove();
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  EXPECT_TRUE(other->addButton->isEnabled());
  settle();
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_RemovedFromNote");
  // Checked in the backend's copy, since the page's own list would not show that the removal was
  // sent.
  const auto server = nlohmann::json::parse(*standin.notes().note("n1", kAccount));
  for (const auto& item : server["items"]) EXPECT_NE(item["item_id"], "a2");
}

TEST_F(NotesCalendarCards, CopyingGivesThreeLinesAlsoAfterTheCardBehindTheDialogIsDrawnAgain) {
  auto& view = pulled();
  view.calendarCard("n1", "a1")->open();
  ui.queue().runUntilIdle();
  auto dialog = openDialog();
  ASSERT_TRUE(dialog);
  auto copy = detailsButton(*dialog, 3);
  ASSERT_TRUE(copy);
  copy->click.invoke(copy, clickArgs);
  ASSERT_EQ(copied.size(), 1u);
  // The time is given in the note's zone, and the closing line break makes the third line, which
  // is empty for this event.
  EXPECT_EQ(copied[0], u"Team sync\r\n2025-03-01 14:30 Europe/Berlin\r\n");
  // A synchronisation or a hand-off draws the card again while the dialog is open.
  view.redrawCard("n1");
  ui.queue().runUntilIdle();
  ASSERT_TRUE(openDialog());
  // The same button object as before the redraw: its handler must not depend on the card that
  // opened the dialog.
  copy->click.invoke(copy, clickArgs);
  ASSERT_EQ(copied.size(), 2u) << "the dialog's Copy still answers";
  EXPECT_EQ(copied[1], copied[0]);
  dialog->hide();
  ui.queue().runUntilIdle();
  ui.queue().advanceBy(std::chrono::milliseconds(500));
}

TEST_F(NotesCalendarCards, SavingAsksForAFileWithoutHoldingThePageAndTheAnswerClosesTheDialog) {
  auto& view = pulled();
  // Chosen without an extension; the file is expected as sync.ics, so saving adds it.
  const auto target = temp.path() / "sync";
  platform::dialogs::ScopedFileDialogScript person(
      [&](const platform::dialogs::FileDialogRequest&) { return platform::dialogs::FileDialogAnswer::chosen(target); });
  view.calendarCard("n1", "a1")->open();
  ui.queue().runUntilIdle();
  auto dialog = openDialog();
  ASSERT_TRUE(dialog);
  auto save = detailsButton(*dialog, 2);
  ASSERT_TRUE(save);
  save->click.invoke(save, clickArgs);
  // The click returned before the answer was handled: the page's queue brings it.
  EXPECT_FALSE(save->isEnabled()) << "one pick at a time";
  EXPECT_TRUE(dialog->isShowing());
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "sync.ics"));
  // Invoking the event directly gets past the disabled state that would stop a real press, so the
  // handler itself has to refuse the second request.
  save->click.invoke(save, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(person.requests().size(), 1u) << "a second press while picking asks nothing";
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_NE(platform::testing::readFileBytes(temp.path() / "sync.ics").find("SUMMARY:Team sync\r\n"),
            std::string::npos);
  EXPECT_FALSE(openDialog()) << "handed off: the dialog closed";
  EXPECT_FALSE(view.calendarCard("n1", "a1")) << "the card shows the event as added";
}

// Takes the page through the main window and its page factory, and follows pictures and an event
// from the editor to the backend and back.
TEST_F(NotesPictures, TheMainWindowsNotesPageSyncsPicturesAndHandsAnEventToTheCalendar) {
  murmurquill::testing::ScriptedAuthenticationStateSource authentication;
  root_window_testing::KeyLocalizer mainLocalizer;
  auto snapshot = root_window_testing::snapshotIn(AuthenticationState::signedIn, kAccount);
  snapshot.profile->updateChannel = "beta";
  authentication.setSilently(snapshot);
  auto model = MainViewModel::create(authentication, mainLocalizer, {&metrics, true});
  model->setNotesAccount(kAccount);
  MainView::PageFactories pages;
  pages.notes = [&] { return NotesView::create(services(), kAccount, nullptr); };
  auto main = MainView::create(model, std::move(pages));
  show(main->root());
  model->selectTab(MainTab::Notes);
  ui.queue().runUntilIdle();
  // Borrowed from the main window, which owns the page; the pointer must not be used after
  // `close`.
  auto* notesPage = main->notesPage();
  ASSERT_NE(notesPage, nullptr);

  // One picture from the file dialog, one pasted from the clipboard, saved and pushed.
  const std::string picked = platform::imaging::testing::solidPng(640, 480);
  const std::string pasted = platform::imaging::testing::solidPng(1000, 333, 0xff00ff00U);
  chosen = pictureFile("cat.png", picked);
  clipboardPicture = pasted;
  notesPage->parts().newButton->click.invoke(notesPage->parts().newButton, clickArgs);
  notesPage->parts().titleBox->setText(u"Trip");
  notesPage->parts().bodyEditor->document()->selection()->typeText(u"pack ");
  notesPage->insertImage(false);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(notesPage->parts().bodyEditor->pasteFromClipboard());
  // The queue runs out after each picture, so both are placed in the editor before Save reads it.
  ui.queue().runUntilIdle();
  notesPage->parts().saveButton->click.invoke(notesPage->parts().saveButton, clickArgs);
  settle(notesPage);
  EXPECT_EQ(standin.notes().image(pictureDigest(picked), kAccount), picked);
  EXPECT_EQ(standin.notes().image(pictureDigest(pasted), kAccount), pasted);

  // The backend suggests an event; adding it goes to the scripted opener and back to the backend.
  ASSERT_EQ(notesPage->rows().size(), 1U);
  // The note was new when it was saved, so its id is not known beforehand and is read from the
  // page.
  const std::string id = notesPage->rows()[0].id;
  standin.notes().editOnServer(
      id, R"({"items":[{"item_id":"a1","kind":"event","title":"Flight","dateTime":"2025-03-01T13:30:00Z"}]})",
      kAccount);
  notesPage->model().synchronize();
  settle(notesPage);
  reread(notesPage);
  // Looked up after the reread, because the cards may have been drawn again and an earlier pointer
  // could belong to a card that is gone.
  const auto* event = notesPage->calendarCard(id, "a1");
  ASSERT_TRUE(event);
  platform::process::ScopedLocalFileOpenScript opener(
      [](const std::filesystem::path&) { return platform::process::LocalFileOpenResult::opened; });
  event->open();
  ui.queue().runUntilIdle();
  pressDialogPrimary();
  settle(notesPage);
  EXPECT_EQ(opener.opened().size(), 1u);
  EXPECT_EQ(standin.notes().additions(kAccount).size(), 1u);
  // The window is closed and its queued work run while the local model, localizer and
  // authentication source it was built on still exist.
  main->close();
  ui.queue().runUntilIdle();
}

}  // namespace
}  // namespace murmurquill::notes
