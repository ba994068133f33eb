// The Notes page's editor: drafts, edits and their commits, formats, links, the checklist,
// the toolbar, and handing an unfinished edit to the next page.

#include "Views/Notes/NotesViewTestSupport.h"

namespace murmurquill::notes {
namespace {

namespace winui = platform::winui;
using namespace notesviewtest;

// The directory has to exist before showPage, because the page tries to open its database as it
// comes up. The failure must still leave a whole page to look at: a visible message, New disabled,
// opened() false and an empty list, with nothing thrown at the caller.
TEST_F(NotesPage, AStoreThatCannotOpenLeavesThePageUpWithNewDisabled) {
  std::filesystem::create_directories(file.path());  // a folder where the database should be
  auto& view = showPage();
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_LoadFailed");
  EXPECT_EQ(view.parts().statusText->visibility(), winui::Visibility::Visible);
  EXPECT_FALSE(view.parts().newButton->isEnabled());
  EXPECT_FALSE(view.opened());
  EXPECT_TRUE(view.listedNotes().empty());
}

// The New button's label follows the draft through three states: New while the draft is empty,
// Continue once the editor has closed on a draft with text, and New again after Save has turned
// that text into a note. The dismiss button's accessible name changes with it, from Cancel to
// Close, as soon as there is text to keep.
TEST_F(NotesPage, TheDraftIsWrittenOnEveryChangeAndTheNewButtonTellsWhetherItHoldsText) {
  auto& view = showPage();
  EXPECT_EQ(view.parts().statusText->visibility(), winui::Visibility::Collapsed);
  // Labels are compared as resource keys such as Notes_New, with the plus sign put in front of the
  // key, so the check does not depend on the wording of a translation.
  EXPECT_EQ(view.parts().newButton->content().get<std::u16string>(), u"+ Notes_New");
  view.parts().newButton->click.invoke(view.parts().newButton, clickArgs);
  ASSERT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view.parts().dictationHint->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(winui::AutomationProperties::getName(*view.parts().dismissButton), u"Common_Cancel");
  view.parts().titleBox->setText(u"Groceries");
  typeBody(u"milk");
  auto draft = store().loadDraft();
  EXPECT_EQ(draft.title, u"Groceries");
  EXPECT_EQ(draft.body, u"milk");
  EXPECT_EQ(view.parts().dictationHint->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(winui::AutomationProperties::getName(*view.parts().dismissButton), u"Common_Close");
  // The hint names the recording shortcut.
  EXPECT_EQ(view.parts().bodyEditor->get<std::u16string>(winui::AutomationProperties::HelpTextProperty()),
            u"Hold Ctrl + Space and speak");

  winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape, false);
  ui.queue().runUntilIdle();  // the draft closes on the worker's word that its last save landed
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(view.parts().newButton->content().get<std::u16string>(), u"+ Notes_Continue");
  // Closing is not discarding: the draft row keeps its text, which is why the button now offers to
  // continue.
  EXPECT_EQ(store().loadDraft().body, u"milk");

  // Save turns the draft into a note; the editor closes on the worker's word that the note
  // landed, and the button reads New again.
  view.openEditor(toPage(store().loadDraft()));
  // Nothing may run the queue between this click and the next check. The page cannot have handled
  // the worker's answer yet, so a visible panel there proves that the click alone does not close
  // the editor.
  view.parts().saveButton->click.invoke(view.parts().saveButton, clickArgs);
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible)
      << "the editor waits for the note to be written";
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Collapsed);
  // A fatal check, since the next line indexes the first row.
  ASSERT_EQ(view.rows().size(), 1U);
  EXPECT_EQ(view.rows()[0].body, u"milk");
  EXPECT_EQ(view.parts().newButton->content().get<std::u16string>(), u"+ Notes_New");
}

// Each field falls back on its own. In the first edit a title of three spaces keeps "Plan" while
// the body becomes "second"; in the second edit an empty body keeps "second" while the title
// becomes "Renamed". One unusable field must not throw away the change to the other.
TEST_F(NotesPage, EditingANoteKeepsItsStoredFieldsWhereTheEditCannotBeSavedAndCommitsOnClose) {
  auto& view = showPage();
  const auto note = stored("n1", u"Plan", u"first");
  view.openNoteFromCard(note);
  EXPECT_EQ(view.editingId(), "n1");
  view.parts().titleBox->setText(u"   ");
  // Setting the text of the range from 0 to the length replaces the whole body, wherever the caret
  // is.
  body().getRange(0, body().length())->setText(u"second");
  ui.queue().runUntilIdle();
  // The blank title falls back to the stored one in the editor state; the body is the new one.
  view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs);
  ui.queue().runUntilIdle();  // the editor closes on the worker's word that the commit landed
  EXPECT_TRUE(view.editingId().empty());
  // The second edit is opened from this fresh copy and not from `note`, whose body is still
  // "first". The body that the emptied editor falls back on is therefore "second".
  const auto after = store().findNote("n1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->title, u"Plan");
  EXPECT_EQ(after->body, u"second");

  // An emptied body keeps the stored body while a new title stays.
  view.openNoteFromCard(toPage(*after));
  view.parts().titleBox->setText(u"Renamed");
  body().getRange(0, body().length())->setText(u"");
  ui.queue().runUntilIdle();
  // A true result here does not show that the note was written. The queue has to run before the
  // store is read, as after a click on the dismiss button.
  EXPECT_TRUE(view.commit(true));
  ui.queue().runUntilIdle();
  EXPECT_EQ(store().findNote("n1")->title, u"Renamed");
  EXPECT_EQ(store().findNote("n1")->body, u"second");
}

TEST_F(NotesPage, AnEditLeftByAKilledPageIsRestoredByTheNextPage) {
  showPage();
  const auto note = stored("n1", u"Plan", u"first");
  page->openNoteFromCard(note);
  body().getRange(0, body().length())->setText(u"typed before the crash");
  // The page hears the change and saves the unfinished edit during this run. Without it, the next
  // page's restore would not be tested on text that had been saved before the page went.
  ui.queue().runUntilIdle();
  settle();
  page.reset();  // no commit, as when the process is killed
  auto& next = showPage();
  const auto restored = store().findNote("n1");
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->body, u"typed before the crash");
  // One row means the edit went back into the note it came from; a restore that made a new note
  // would show two.
  EXPECT_EQ(next.rows().size(), 1U);
}

// A bullet or a checklist box goes only in front of the paragraph where the selection starts,
// however many paragraphs it covers, while numbering gives each covered paragraph its own number.
// The commands are member function pointers, so one loop can run all three against the table.
TEST_F(NotesPage, PrefixCommandsActOnTheFirstParagraphAndNumberingNumbersEach) {
  struct Case {
    const char* name;
    std::u16string text;
    std::int32_t start, end;
    void (NotesView::*command)();
    std::u16string expected;
  };
  // Offsets count characters, line breaks included. In "a\nb\nc" position 2 is the b, so the range
  // 2 to 5 puts the box before b. In "12. x\ny" the y is at 6 and the paragraph above ends the
  // count at 12, so y becomes 13. Six digits, or a letter before the dot, are not taken as a
  // number, and numbering starts at 1.
  const std::vector<Case> cases = {
      {"bullet", u"a\nb\nc", 0, 5, &NotesView::insertBullet, u"\u2022 a\nb\nc"},
      {"checklist", u"a\nb\nc", 2, 5, &NotesView::insertChecklistBox, u"a\n\u2610 b\nc"},
      {"numbering three", u"a\nb\nc", 0, 5, &NotesView::numberParagraphs, u"1. a\n2. b\n3. c"},
      {"numbering continues", u"12. x\ny", 6, 7, &NotesView::numberParagraphs, u"12. x\n13. y"},
      {"six digits start over", u"123456. x\ny", 10, 10, &NotesView::numberParagraphs, u"123456. x\n1. y"},
      {"no number above", u"x. y\nz", 5, 5, &NotesView::numberParagraphs, u"x. y\n1. z"},
  };
  auto& view = showPage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening an empty note for each case keeps the text and editor state of the case before out
    // of this one.
    view.openEditor(PageNote{});
    body().setText(winui::TextSetOptions::None, c.text);
    body().selection()->setRange(c.start, c.end);
    (view.*c.command)();
    EXPECT_EQ(bodyText(), c.expected);
  }
}

// Two promises are tested together: many changes in one turn of the queue cost one write, and the
// delay this brings loses nothing when the page goes before that turn comes.
TEST_F(NotesPage, KeystrokesOfOneTurnAreSavedOnceAndTheLastIsNotLostWhenThePageCloses) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  // The write counter belongs to the store-backed model and not to the interface the view returns.
  // A cast to a reference throws when the model is of another type, so the test cannot go on with
  // a null pointer.
  auto& model = dynamic_cast<NotesStorePage&>(view.model());
  // Later counts are compared with this number and not with zero, so writes made while the editor
  // was opening do not matter.
  const auto writes = model.editorWrites();
  // Each change the page hears hands the whole editor to the model; those of one turn make one write.
  for (const char16_t c : std::u16string_view(u"milk")) {
    body().selection()->typeText(std::u16string(1, c));
    EXPECT_TRUE(view.persistEditor());
  }
  // The queue has not run since the first keystroke, so the counter and the draft row must both be
  // unchanged even though persistEditor returned true four times. True means the change was taken,
  // not that it was written.
  EXPECT_EQ(model.editorWrites(), writes) << "nothing is written while the changes come";
  EXPECT_EQ(store().loadDraft().body, u"");
  ui.queue().runUntilIdle();
  EXPECT_EQ(model.editorWrites(), writes + 1) << "four changes, one write";
  EXPECT_EQ(store().loadDraft().body, u"milk");

  // The main view commits the page when it closes: keystrokes the page has not heard yet are
  // read from the editor and written.
  body().selection()->typeText(u" and eggs");
  EXPECT_TRUE(view.commit(false));
  // The old page's elements leave the fixture's root before the page is dropped, so the next
  // showPage starts with an empty root.
  root->children().clear();
  page.reset();
  auto& again = showPage();
  EXPECT_EQ(store().loadDraft().body, u"milk and eggs") << "closing the page wrote the last keystrokes";

  // A save still waiting for its turn when the page goes is written as the page closes its model.
  PageNote waiting = again.model().loadDraft();
  waiting.body = u"milk, eggs and tea";
  // This goes straight to the model and the queue is not run afterwards, so the save is still
  // pending when the page is reset. Only the closing of the model can write it.
  again.model().saveDraft(waiting);
  root->children().clear();
  page.reset();
  showPage();
  EXPECT_EQ(store().loadDraft().body, u"milk, eggs and tea");
}

TEST_F(NotesPage, ASaveTheStoreRefusesIsReportedAndTheNextChangeSavesEverything) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  typeBody(u"milk");
  // A code unit of this kind without its partner has no valid UTF-8 form. The refusal therefore
  // comes from the text itself, with the store's writes still switched on, and goes away once the
  // title is replaced.
  view.parts().titleBox->setText(std::u16string(1, char16_t{0xD800}));  // a lone surrogate the store refuses
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  EXPECT_EQ(store().loadDraft().title, u"") << "the refused save wrote nothing";

  // Only the title is touched after the failure. Finding "milk" in the draft as well shows that
  // the user need not retype anything to recover.
  view.parts().titleBox->setText(u"Groceries");
  ui.queue().runUntilIdle();
  const auto draft = store().loadDraft();
  EXPECT_EQ(draft.title, u"Groceries");
  EXPECT_EQ(draft.body, u"milk") << "the next save carries the whole editor";
}

// The saved document is compared as a whole string, so the order of its keys and the way runs are
// joined are part of what is tested. The offsets in it are those of the editor's plain text.
TEST_F(NotesPage, FormatCommandsReachTheNoteDocument) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  typeBody(u"Title\nbody");
  // The selection covers two letters, but a heading belongs to the paragraph: the stored run
  // starts at 0 and has length 6, the five letters of "Title" and its line break.
  body().selection()->setRange(0, 2);
  view.applyHeading();
  // The range 6 to 10 is "body". Four separate commands on it end up in one run of length 4, not
  // four runs over the same text.
  body().selection()->setRange(6, 10);
  view.toggleBold();
  view.toggleItalic();
  view.toggleUnderline();
  view.applyMonospace();
  ui.queue().runUntilIdle();  // the coalesced save's turn
  const auto draft = store().loadDraft();
  EXPECT_EQ(draft.document,
            R"({"formatting":[{"length":6,"paragraphStyle":"heading","start":0},)"
            R"({"bold":true,"italic":true,"length":4,"paragraphStyle":"monospaced","start":6,"underline":true}],)"
            R"("images":[],"version":1})");
  // The same range is bold already, so a second toggle must take bold off. This is read from the
  // editor's own format, without waiting for a save.
  body().selection()->setRange(6, 10);
  view.toggleBold();
  EXPECT_EQ(body().getRange(6, 10)->characterFormat()->bold(), winui::FormatEffect::Off);

  // A fresh note starts in the default format again.
  view.openEditor(PageNote{});
  EXPECT_EQ(body().selection()->characterFormat()->bold(), winui::FormatEffect::Off);
}

// The first half tests the check alone and the second half its use by applyLink, where a refused
// address becomes a message and an accepted one reaches the stored note.
TEST_F(NotesPage, LinksAreCheckedBeforeTheyReachTheEditor) {
  struct Case {
    std::u16string url;
    bool valid;
  };
  const std::vector<Case> cases = {
      {u"https://example.test/", true},
      {u"mailto:" + std::u16string(2048 - 7, u'a'), true},
      {u"HTTPS://example.test/", false},
      {u"example.test", false},
      {u"https://" + std::u16string(2049 - 8, u'a'), false},
      {u"https://example.test/\"x", false},
      {u"https://example.test/\nx", false},
  };
  // The failure message takes the first 12 characters of the address. "example.test" has exactly
  // 12 and is the shortest case, so a shorter address added to the table would need a shorter cut.
  for (const auto& c : cases)
    EXPECT_EQ(isValidNoteLink(c.url), c.valid) << std::string(c.url.begin(), c.url.begin() + 12);

  auto& view = showPage();
  const auto note = stored("n1", u"Links", u"see docs");
  view.openNoteFromCard(note);
  // In "see docs" the range 4 to 8 is the word "docs". An address with another scheme is refused
  // even though there is text to link.
  view.applyLink(body().getRange(4, 8), u"ftp://example.test/");
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_InvalidLink");
  // An empty range has no text to carry the link, so the address itself is inserted as the visible
  // text. It goes in at 8, the end of the body, with no space added before it.
  view.applyLink(body().getRange(8, 8), u"https://example.test/");
  // NoHidden leaves hidden text out of the result, so the comparison is with what the user sees.
  // UseLf gives line breaks in the form the tests write them.
  EXPECT_EQ(body().getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden),
            u"see docshttps://example.test/");
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.commit(true));
  ui.queue().runUntilIdle();
  EXPECT_NE(store().findNote("n1")->document.find(R"("link":"https://example.test/")"), std::string::npos);
}

// The panel is built from the body's text, and a click on one of its boxes is written back into
// that text, so the body stays the one place where the state of a line is kept.
TEST_F(NotesPage, TheChecklistPanelTogglesTheBoxesOfAnOpenNote) {
  auto& view = showPage();
  const auto note = stored("n1", u"List", u"\u2610 eggs\n\u2611 milk\n\u2610\nplain");
  view.openNoteFromCard(note);
  auto& panel = *view.parts().checklistPanel;
  // Of the four lines, "eggs" and "milk" have a box followed by a space. The third is a box alone
  // and the fourth is plain text, so neither gets a check box. The check is fatal because the next
  // lines take the first two children.
  ASSERT_EQ(panel.children().size(), 2U) << "a box without its space is no checklist line";
  auto first = std::dynamic_pointer_cast<winui::CheckBox>(panel.children().at(0));
  auto second = std::dynamic_pointer_cast<winui::CheckBox>(panel.children().at(1));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->isChecked());
  EXPECT_TRUE(second->isChecked());
  // Ticking swaps one character, U+2610 for U+2611, in the first line. The other three lines must
  // come through unchanged.
  first->click.invoke(first, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(bodyText(), u"\u2611 eggs\n\u2611 milk\n\u2610\nplain");

  // The draft never shows the panel.
  view.openEditor(toPage(testing::note("", u"", u"\u2610 draft")));
  // The note opened here has an empty id, as the draft does, and its body holds a proper checklist
  // line. The panel is empty because a draft is open, not for lack of boxes.
  EXPECT_EQ(panel.children().size(), 0U);
}

TEST_F(NotesPage, TheToolbarButtonsCarryTheKitsTooltips) {
  auto& view = showPage();
  const auto& toolbar = view.parts().toolbar;
  ASSERT_TRUE(toolbar);
  // An empty toolbar would let the loop below pass without testing one button.
  ASSERT_GT(toolbar->children().size(), 0u);
  for (std::size_t i = 0; i < toolbar->children().size(); ++i) {
    auto button = std::dynamic_pointer_cast<winui::Button>(toolbar->children().at(i));
    // Separators are children of the toolbar too; they fail the cast and need no tooltip.
    if (!button) continue;
    SCOPED_TRACE(i);
    const auto tip = winui::as<winui::ToolTip>(winui::ToolTipService::getToolTip(*button).object());
    ASSERT_TRUE(tip) << "a kit ToolTip, not a bare text";
    // The tooltip and the accessible name must be the same text, so a person who hovers and a
    // person with a screen reader are told the same thing about an icon.
    EXPECT_EQ(tip->content().get<std::u16string>(), winui::AutomationProperties::getName(*button));
  }
}

TEST_F(NotesPage, TheToolbarIsIconButtonsAndTheParagraphStylesAreAMenu) {
  auto& view = showPage();
  const auto& toolbar = view.parts().toolbar;
  // The toolbar is flattened into one list with a bar for each separator, so a single comparison
  // covers the buttons, their order and their grouping. Moving or adding a button means changing
  // the expected list.
  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < toolbar->children().size(); ++i) {
    auto button = std::dynamic_pointer_cast<winui::Button>(toolbar->children().at(i));
    if (!button) {
      names.push_back(u"|");  // a separator
      continue;
    }
    EXPECT_TRUE(winui::as<winui::ImageIcon>(button->content().object())) << "an icon, not a text label";
    names.push_back(winui::AutomationProperties::getName(*button));
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Notes_Bold", u"Notes_Italic", u"Notes_Underline", u"Notes_Link", u"|",
                                                u"Notes_Bullets", u"Notes_Numbering", u"Notes_Checklist", u"|",
                                                u"Notes_Image", u"Notes_ParagraphStyle"}));
  ASSERT_TRUE(view.parts().paragraphMenu);
  std::vector<std::shared_ptr<winui::MenuFlyoutItem>> items;
  for (const auto& base : view.parts().paragraphMenu->items())
    if (auto item = std::dynamic_pointer_cast<winui::MenuFlyoutItem>(base)) items.push_back(item);
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(items[0]->text(), u"Notes_Heading");
  EXPECT_EQ(items[1]->text(), u"Notes_Subheading");
  EXPECT_EQ(items[2]->text(), u"Notes_Monospace");
  // From here the heading is applied the way a user does it, through the button and its menu item
  // and not through applyHeading, so the wiring between them is tested as well.
  view.openEditor(PageNote{});
  typeBody(u"Plan");
  view.parts().paragraphStyleButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.parts().paragraphMenu->isOpen());
  items[0]->invoke();
  // The format change is saved on a later turn, so the draft is read only after the queue has run
  // again.
  ui.queue().runUntilIdle();
  EXPECT_NE(store().loadDraft().document.find(R"("paragraphStyle":"heading")"), std::string::npos)
      << "the menu's heading reached the note";
}

TEST_F(NotesPage, TheBodyAndItsToolbarAreOneFramedFieldWhoseToolbarScrollsInANarrowWindow) {
  // The window is narrowed before the page is shown, so the first layout already lacks the room
  // for every button.
  window->appWindow().resize({380, 720});
  auto& view = showPage();
  view.openEditor(PageNote{});
  ui.queue().runUntilIdle();
  // The sizes, offsets and scrollable width read below come from layout, so a layout pass is
  // forced after the editor has opened.
  winui::updateLayout(*window->xamlRoot());
  const auto& p = view.parts();
  // The nearest ancestor of `element` of type T below the page's own scroller, or null.
  const auto ancestor = [&]<class T>(const winui::UIElement& element, T*) -> std::shared_ptr<T> {
    // The walk begins at the parent, so an element is not returned as its own ancestor.
    for (auto at = element.visualParent(); at && at != p.pageRoot; at = at->visualParent()) {
      if (auto found = std::dynamic_pointer_cast<T>(at)) return found;
    }
    return nullptr;
  };
  // The null pointer is there only for its type, from which the lambda deduces T; its value is not
  // used.
  const auto scroller = ancestor(*p.toolbar, static_cast<winui::ScrollViewer*>(nullptr));
  ASSERT_TRUE(scroller) << "the toolbar lies in a scroller of its own";
  EXPECT_TRUE(scroller->scrollsHorizontally());
  ASSERT_GT(scroller->scrollableWidth(), 0.0) << "the window is too narrow for every button";
  EXPECT_LE(scroller->renderSize().width, p.editorCard->renderSize().width) << "the toolbar keeps inside its card";
  // Scrolled to its end, the last button is inside the scroller's view, not clipped away.
  scroller->changeView(scroller->scrollableWidth(), std::nullopt);
  const auto& last = *p.paragraphStyleButton;
  // The button's top right corner is converted to the scroller's coordinates. Both edges are
  // checked, since a right edge inside the view would also be true of a button scrolled off to the
  // left. Half a unit is allowed for rounding.
  const auto right = winui::transformPoint(last, scroller.get(), {last.renderSize().width, 0}).x;
  EXPECT_LE(right, scroller->viewportWidth() + 0.5);
  EXPECT_GE(winui::transformPoint(last, scroller.get(), {0, 0}).x, -0.5);

  // The body and the toolbar share one frame.
  const auto frame = ancestor(*p.bodyEditor, static_cast<winui::Border*>(nullptr));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame, p.editorFrame);
  // The toolbar is looked up from its scroller, and the same Border must be found as from the
  // body. Two frames that look alike would fail here.
  EXPECT_EQ(ancestor(*scroller, static_cast<winui::Border*>(nullptr)), p.editorFrame);
  EXPECT_EQ(p.editorFrame->get<winui::Thickness>(winui::Border::BorderThicknessProperty()),
            (winui::Thickness{1, 1, 1, 1}));
  // Its underline marks the body's focus.
  p.bodyEditor->focus(winui::FocusState::Programmatic);
  EXPECT_EQ(p.focusUnderline->visibility(), winui::Visibility::Visible);
  // Focus goes to another field of the same card, which shows that the underline follows the body
  // alone and not the card.
  p.titleBox->focus(winui::FocusState::Programmatic);
  EXPECT_EQ(p.focusUnderline->visibility(), winui::Visibility::Collapsed);

  // The title is the card's heading: no border or fill, one line as high as the least target.
  EXPECT_EQ(p.titleBox->borderThickness(), winui::Thickness{});
  EXPECT_FALSE(p.titleBox->background());
  EXPECT_EQ(p.titleBox->padding(), winui::Thickness{});
  EXPECT_EQ(p.titleBox->renderSize().height, 24.0);
}

TEST_F(NotesPage, AHandedBackEditIsCommittedByTheNextPage) {
  auto& view = showPage(true);
  const auto note = stored("n1", u"Plan", u"first");
  auto edited = note;
  edited.body = u"from the last page";
  // The copy still carries the rich content made for "first". It is cleared so that the new body
  // stands without formatting that belongs to other text.
  edited.rich.clear();
  // Accepting does not finish the job: the queue has to run before the editor is closed and the
  // store holds the new body.
  EXPECT_TRUE(view.acceptHandoff(note, edited));
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.editingId().empty());
  EXPECT_EQ(store().findNote("n1")->body, u"from the last page");
}

TEST_F(NotesPage, ACommitTheStoreRefusesKeepsTheEditOpenAndSaysSoUntilOneLands) {
  auto lines = std::make_shared<murmurquill::testing::CollectedDiagnosticLines>();
  // The previous sink is kept so that the last line can put it back. The checks in between are
  // EXPECTs, which go on after a failure, so a failed one does not skip that line.
  const auto previousSink = recordingDiagnosticSink.exchange(lines);
  auto& view = showPage();
  const auto note = stored("n1", u"Plan", u"first");
  view.openNoteFromCard(note);
  body().getRange(0, body().length())->setText(u"pick up the keys");
  ui.queue().runUntilIdle();
  // Refusal starts only after the typed text has been through the queue, so it is the commit that
  // fails. The store still has "first" while the editor holds the new text.
  refuseWrites->store(true);
  view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.editingId(), "n1") << "a commit that did not land leaves the editor open";
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(bodyText(), u"pick up the keys");
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  EXPECT_EQ(store().findNote("n1")->body, u"first");
  EXPECT_TRUE(lines->contains("notes editor commit failed: Could not access Notes data")) << lines->text();
  // "keys" is taken from the note's body and is not part of the expected log message, so finding
  // it would mean that the user's text had been logged.
  EXPECT_FALSE(lines->contains("keys")) << "no note text in the log";

  // New waits for the commit too: the note is not swapped for the draft while its edit is unsaved.
  view.parts().newButton->click.invoke(view.parts().newButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.editingId(), "n1");
  EXPECT_EQ(bodyText(), u"pick up the keys");

  // Nothing is typed again before this retry. The text that lands is what the editor kept through
  // both failures.
  refuseWrites->store(false);
  view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.editingId().empty()) << "the next dismiss tries again and lands";
  EXPECT_EQ(store().findNote("n1")->body, u"pick up the keys");
  recordingDiagnosticSink.store(previousSink);
}

// Save writes the note on the worker: one the store refuses leaves the draft in the open editor
// with the failure, rather than close an editor whose text was never made a note.
TEST_F(NotesPage, ASaveTheStoreRefusesKeepsTheDraftOpenWithItsTextUntilOneLands) {
  auto& view = showPage();
  view.parts().newButton->click.invoke(view.parts().newButton, clickArgs);
  body().getRange(0, body().length())->setText(u"call the plumber");
  ui.queue().runUntilIdle();

  // The draft row was written by the queue run above, so the refusal meets only the step that
  // makes a note of it. That row must survive, or a failed Save would cost the text its stored
  // copy.
  refusals->save.store(true);
  view.parts().saveButton->click.invoke(view.parts().saveButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible)
      << "a Save that did not land leaves the editor open";
  EXPECT_EQ(bodyText(), u"call the plumber");
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  // The page's list and the store are both checked: a row shown for a note that was not written
  // would be as wrong as a note nobody sees.
  EXPECT_TRUE(view.rows().empty());
  EXPECT_TRUE(store().listNotes().empty());
  EXPECT_EQ(store().loadDraft().body, u"call the plumber") << "the draft row stays";

  refusals->save.store(false);
  view.parts().saveButton->click.invoke(view.parts().saveButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Collapsed) << "the next Save lands";
  ASSERT_EQ(view.rows().size(), 1U);
  EXPECT_EQ(view.rows()[0].body, u"call the plumber");
  EXPECT_EQ(view.parts().newButton->content().get<std::u16string>(), u"+ Notes_New");
}

// The draft's last save is written on the worker: closing it waits for that write's answer as a
// stored note's commit does, so a refused write leaves the typed text in the open editor.
TEST_F(NotesPage, DismissingADraftTheStoreRefusesKeepsItOpenWithItsTextUntilASaveLands) {
  struct Case {
    const char* name;
    bool escape;  // dismissed with Escape, else with the dismiss button
  };
  // Both ways of closing have to wait for the write, so they share one script. A shortcut in
  // either one could close the editor over unsaved text.
  const Case cases[] = {{"the dismiss button", false}, {"Escape", true}};
  auto& view = showPage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refuseWrites->store(false);
    view.parts().newButton->click.invoke(view.parts().newButton, clickArgs);
    ASSERT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
    // The whole body is replaced because the second case opens the draft the first one left, which
    // reads "milk and eggs". Both cases then start from "milk".
    body().getRange(0, body().length())->setText(u"milk");
    ui.queue().runUntilIdle();
    ASSERT_EQ(store().loadDraft().body, u"milk");

    refuseWrites->store(true);
    // The queue is not run after this change, so its save is still due when the editor is
    // dismissed. That is the write whose answer decides whether the editor closes.
    body().getRange(0, body().length())->setText(u"milk and eggs");
    // The queue is run as part of dismissing, since closing depends on the worker's answer. The
    // same steps serve the refused attempt and the one that lands.
    const auto dismiss = [&] {
      if (c.escape) {
        winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape, false);
      } else {
        view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs);
      }
      ui.queue().runUntilIdle();
    };
    dismiss();
    EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible)
        << "a draft whose save did not land stays open";
    EXPECT_EQ(bodyText(), u"milk and eggs");
    EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
    EXPECT_EQ(store().loadDraft().body, u"milk") << "the earlier row stays";

    refuseWrites->store(false);
    dismiss();
    EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Collapsed)
        << "the next dismiss writes the draft and closes";
    EXPECT_EQ(store().loadDraft().body, u"milk and eggs");
    EXPECT_EQ(view.parts().newButton->content().get<std::u16string>(), u"+ Notes_Continue");
  }
}

// The main window lets the page go while the store refuses the edit: the edit is handed back.
TEST_F(NotesPage, AnEditWhoseCommitDidNotLandWhenThePageIsDiscardedIsHandedBack) {
  enum class Discard { signOut, notesTurnedOff };
  struct Case {
    const char* name;
    bool draft;         // the draft is open, else a stored note
    bool dismissFirst;  // the commit is on its way when the window lets the page go
    Discard how;
    bool refuse;
  };
  // The order matters for drafts. Notes get an id for each case, but the cases share one draft row
  // and nothing empties it. The draft case that lands leaves "pack bags" there, so a refused draft
  // case placed after it would find that text in the store and fail.
  const Case cases[] = {
      {"sign-out with an edit still waiting", false, false, Discard::signOut, true},
      {"sign-out while the commit is on its way", false, true, Discard::signOut, true},
      {"Notes turned off with an edit waiting", false, false, Discard::notesTurnedOff, true},
      {"sign-out with a draft waiting", true, false, Discard::signOut, true},
      {"sign-out while a draft's dismiss is on its way", true, true, Discard::signOut, true},
      {"a draft's dismiss that lands before the sign-out", true, true, Discard::signOut, false},
      {"a store that takes the edit", false, true, Discard::signOut, false},
  };
  root_window_testing::KeyLocalizer mainLocalizer;
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so each needs its own id, n1 for the first, to keep the notes
    // of earlier cases out of its checks.
    const std::string id = "n" + std::to_string(++number);
    refuseWrites->store(false);
    murmurquill::testing::ScriptedAuthenticationStateSource authentication;
    auto snapshot = root_window_testing::snapshotIn(AuthenticationState::signedIn, kAccount);
    snapshot.profile->updateChannel = "beta";
    authentication.setSilently(snapshot);
    auto model = MainViewModel::create(authentication, mainLocalizer, {&metrics, true});
    model->setNotesAccount(kAccount);
    std::vector<std::pair<std::string, std::u16string>> handedBack;
    MainView::PageFactories pages;
    pages.notes = [&] { return NotesView::create(services(), kAccount, nullptr); };
    // The id and the body are copied out while the callback runs, because the reference to the
    // page is not to be kept after it.
    pages.notesDiscarded = [&](NotesView& discarded) {
      handedBack.emplace_back(discarded.editingNote().id, discarded.readEditorDocument().body);
    };
    auto main = MainView::create(model, std::move(pages));
    show(main->root());
    model->selectTab(MainTab::Notes);
    ui.queue().runUntilIdle();
    auto* notesPage = main->notesPage();
    ASSERT_NE(notesPage, nullptr);
    auto& notesModel = dynamic_cast<NotesStorePage&>(notesPage->model());
    // The note is written straight to the store, so the page's model is refreshed and the queue
    // run before the note is opened.
    notesModel.viewModel()->store.createNote(testing::note(id, u"Plan", u"first"));
    notesModel.refresh();
    ui.queue().runUntilIdle();
    if (c.draft) {
      notesPage->parts().newButton->click.invoke(notesPage->parts().newButton, clickArgs);
    } else {
      notesPage->openNoteFromCard(*notesModel.findNote(id));
    }
    ui.queue().runUntilIdle();
    // The store is switched only once the editor is open, so setting up the case is not refused
    // along with the edit.
    refuseWrites->store(c.refuse);
    notesPage->parts().bodyEditor->document()->selection()->typeText(u"pack bags ");
    // The queue is not run after the click, so the window lets the page go before the page has
    // heard how the commit ended.
    if (c.dismissFirst) {
      notesPage->parts().dismissButton->click.invoke(notesPage->parts().dismissButton, clickArgs);
    }
    // Signing out closes the main view at once. Turning Notes off makes the page go first, and the
    // later close must not hand the same edit back again, which the check for exactly one entry
    // covers.
    if (c.how == Discard::signOut) {
      main->close();
    } else {
      model->setNotesAccount("");
      ui.queue().runUntilIdle();
      ASSERT_EQ(main->notesPage(), nullptr);
      main->close();
    }
    if (!c.refuse) {
      EXPECT_TRUE(handedBack.empty()) << "an edit that landed is not handed back";
    } else {
      // This is checked before the queue runs again, so the edit must have been handed back by the
      // time close returns and not on some later turn.
      ASSERT_EQ(handedBack.size(), 1U) << "the edit is handed back, not lost";
      // The draft is known by its empty id, which tells the receiver whether the edit belongs to a
      // stored note.
      EXPECT_EQ(handedBack[0].first, c.draft ? "" : id);
      EXPECT_NE(handedBack[0].second.find(u"pack bags"), std::u16string::npos);
    }
    ui.queue().runUntilIdle();
    // What became of the edit in the store: written when it landed, untouched when refused.
    refuseWrites->store(false);
    showPage();
    const auto kept = c.draft ? store().loadDraft().body : store().findNote(id)->body;
    // The two sides are equal when the store has the text exactly if the write was allowed. With
    // the checks above, each edit ends up in one place: in the store when it landed, handed back
    // when it was refused.
    EXPECT_EQ(kept.find(u"pack bags") != std::u16string::npos, !c.refuse) << platform::utf16ToUtf8(kept).value_or("?");
    settle();
    root->children().clear();
    page.reset();
  }
}

TEST_F(NotesPage, EscapeWhileComposingIsLeftToTheInputMethod) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  view.parts().bodyEditor->beginComposition();
  EXPECT_TRUE(view.composing());
  EXPECT_EQ(view.parts().dictationHint->visibility(), winui::Visibility::Collapsed);
  // False means the page did not take the key, so the input method can use it to cancel its own
  // composition.
  EXPECT_FALSE(winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape, false));
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
  // Ending the composition is an ordinary change to the page: the chosen character is saved on the
  // next turn.
  view.parts().bodyEditor->endComposition(u"\u304b");
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view.composing());
  EXPECT_EQ(store().loadDraft().body, u"\u304b");
}

TEST_F(NotesPage, HalfTypedTitleTextIsNotSavedAndEscapeMidCompositionDoesNotClose) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  auto& title = *view.parts().titleBox;
  title.setText(u"Trip ");
  ui.queue().runUntilIdle();
  ASSERT_EQ(store().loadDraft().title, u"Trip ");
  title.focus(winui::FocusState::Programmatic);
  // "Trip " has five characters, so this puts the caret at its end and the composed text follows
  // it.
  title.select(5, 0);
  title.beginComposition();
  title.updateComposition(u"\u304d\u3087");  // shown in the box, not yet chosen
  // The queue is run in the middle of the composition on purpose. A save that took the half-typed
  // text would happen here, and the draft title below would show it.
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.composing());
  EXPECT_EQ(title.text(), u"Trip \u304d\u3087");
  EXPECT_EQ(store().loadDraft().title, u"Trip ") << "half-typed text is not saved";
  EXPECT_FALSE(winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape, false)) << "Escape is the input method's";
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(store().loadDraft().title, u"Trip ") << "and commits nothing";
  title.endComposition(u"\u4eac\u90fd");
  ui.queue().runUntilIdle();
  EXPECT_FALSE(view.composing());
  EXPECT_EQ(title.text(), u"Trip \u4eac\u90fd");
  EXPECT_EQ(store().loadDraft().title, u"Trip \u4eac\u90fd") << "what was committed is saved";
}

TEST_F(NotesPage, TheMainWindowOffersNotesForItsAccountAndCommitsWhenThePageIsLeftOrDiscarded) {
  murmurquill::testing::ScriptedAuthenticationStateSource authentication;
  root_window_testing::KeyLocalizer mainLocalizer;
  auto snapshot = root_window_testing::snapshotIn(AuthenticationState::signedIn, kAccount);
  snapshot.profile->updateChannel = "beta";
  authentication.setSilently(snapshot);
  auto model = MainViewModel::create(authentication, mainLocalizer, {&metrics, true});
  // The navigation items are read afresh at each call, so the same question can be asked before
  // and after the account is set.
  const auto offersNotes = [&] {
    const auto& items = model->uiState().navigation.items;
    return std::any_of(items.begin(), items.end(), [](const MainNavigationItem& i) { return i.tab == MainTab::Notes; });
  };
  EXPECT_FALSE(offersNotes()) << "the flag is off until the notes account is set";
  model->setNotesAccount(kAccount);
  ASSERT_TRUE(offersNotes());

  int made = 0;
  std::vector<std::u16string> handedBack;
  MainView::PageFactories pages;
  pages.notes = [&] {
    ++made;
    return NotesView::create(services(), kAccount, nullptr);
  };
  pages.notesDiscarded = [&](NotesView& discarded) { handedBack.push_back(discarded.readEditorDocument().body); };
  int openings = 0;
  pages.notesOpened = [&] { ++openings; };
  const auto notesOpenings = [&] { return openings; };
  auto main = MainView::create(model, std::move(pages));
  show(main->root());
  model->selectTab(MainTab::Notes);
  ui.queue().runUntilIdle();
  // This pointer does not own the page; the main view does. It may be used while the page is held,
  // which includes a visit to another tab, but not after Notes is turned off below.
  auto* notesPage = main->notesPage();
  ASSERT_NE(notesPage, nullptr);
  EXPECT_EQ(main->shownPage(), notesPage->root());
  EXPECT_EQ(notesPage->root()->visibility(), platform::winui::Visibility::Visible);
  // Choosing the tab that is already shown must not count as an opening, so the counter stays at
  // 1.
  model->selectTab(MainTab::Notes);  // a re-render of the same page
  ui.queue().runUntilIdle();
  ASSERT_EQ(notesOpenings(), 1);

  // Type a note and save it, then change it and leave the page: the edit is committed and pushed.
  notesPage->parts().newButton->click.invoke(notesPage->parts().newButton, clickArgs);
  notesPage->parts().titleBox->setText(u"Trip");
  notesPage->parts().bodyEditor->document()->selection()->typeText(u"pack");
  ui.queue().runUntilIdle();
  notesPage->parts().saveButton->click.invoke(notesPage->parts().saveButton, clickArgs);
  settle(notesPage);
  ASSERT_EQ(notesPage->rows().size(), 1U);
  // The id is copied because the rows may change as the note is edited and saved.
  const auto id = notesPage->rows()[0].id;
  notesPage->openNoteFromCard(notesPage->rows()[0]);
  notesPage->parts().bodyEditor->document()->selection()->typeText(u" bags");
  ui.queue().runUntilIdle();
  // Leaving the tab is the only thing that ends this edit: neither Save nor the dismiss button is
  // used. The editor must be closed when the queue has run, and the edit must reach the notes
  // service once the page has settled.
  model->selectTab(MainTab::Home);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(notesPage->editingId().empty());
  settle(notesPage);
  const auto pushed = standin.notes().note(id, kAccount);
  ASSERT_TRUE(pushed);
  EXPECT_NE(pushed->find("bags"), std::string::npos);

  // Coming back shows the same page; discarding it with the editor open commits without a push.
  model->selectTab(MainTab::Notes);
  ui.queue().runUntilIdle();
  // The same pointer, together with one call of the factory, shows that the page was kept while
  // Home was shown and not built again.
  EXPECT_EQ(main->notesPage(), notesPage);
  EXPECT_EQ(notesOpenings(), 2) << "each opening is counted";
  EXPECT_EQ(made, 1);
  notesPage->openNoteFromCard(*notesPage->model().findNote(id));
  notesPage->parts().bodyEditor->document()->selection()->typeText(u"! ");
  ui.queue().runUntilIdle();
  settle(notesPage);

  // The tab goes (the feature was turned off): the page is committed and let go, Home shows.
  const std::weak_ptr<NotesView> released = notesPage->weak_from_this();
  model->setNotesAccount("");
  ui.queue().runUntilIdle();
  EXPECT_EQ(main->notesPage(), nullptr);
  // An expired weak pointer shows that the last owner is gone, so a callback that held the page
  // strongly would be caught here.
  EXPECT_TRUE(released.expired()) << "nothing keeps the page";
  EXPECT_EQ(model->state().selectedTab, MainTab::Home);
  EXPECT_TRUE(handedBack.empty()) << "the commit succeeded";
  EXPECT_NE(standin.notes().note(id, kAccount).value_or("").find("bags"), std::string::npos);
  // The page has gone already, so closing the main view has no edit left to hand back.
  main->close();
  EXPECT_TRUE(handedBack.empty());
  ui.queue().runUntilIdle();
}

// Pictures: the scripted person picks files, the clipboard hook holds the pasted picture.

}  // namespace
}  // namespace murmurquill::notes
