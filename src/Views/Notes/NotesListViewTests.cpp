// The Notes page's list: cards grouped by day, search, empty states, card actions, what stays
// in place when the editor opens or a notification changes nothing, the banner and sharing.

#include "Views/Notes/NotesViewTestSupport.h"

namespace murmurquill::notes {
namespace {

namespace winui = platform::winui;
using namespace notesviewtest;

// The three states are taken in order on one page: no notes, one note, and one note hidden by the
// search. The search box is collapsed in the first state alone, because in the third it is the way
// back to the notes.
TEST_F(NotesPage, AnEmptyListSaysSoAndASearchWithoutMatchesSaysThatInstead) {
  auto& view = showPage();
  // Reads the empty state afresh on each call, since the view sets and clears it as the list
  // changes. Children that are not text, such as the picture, are skipped, and with no empty state
  // the result is an empty vector.
  const auto messages = [&] {
    std::vector<std::u16string> out;
    const auto& empty = view.parts().emptyState;
    if (!empty) return out;
    for (std::size_t i = 0; i < empty->children().size(); ++i) {
      if (auto block = std::dynamic_pointer_cast<winui::TextBlock>(empty->children().at(i)))
        out.push_back(block->text());
    }
    return out;
  };
  settle();  // the opening synchronisation is over: the note below stays unsent
  view.renderRows();
  ASSERT_TRUE(view.parts().emptyState);
  EXPECT_EQ(messages(), (std::vector<std::u16string>{u"Notes_Empty", u"Notes_EmptyHint"}));
  // The messages account for two of the three children. The picture is not a TextBlock, so it
  // shows up in this count and not in the texts above.
  EXPECT_EQ(view.parts().emptyState->children().size(), 3U) << "with its picture";
  EXPECT_EQ(view.parts().listHeader->visibility(), winui::Visibility::Collapsed) << "nothing to search";

  stored("n1", u"Alpha", u"first note");
  EXPECT_FALSE(view.parts().emptyState);
  EXPECT_EQ(view.parts().listHeader->visibility(), winui::Visibility::Visible);
  auto card = cardOf(u"Alpha");
  ASSERT_TRUE(card);
  // While a note is unsent its notice takes index 0 of the text column and pushes the title to
  // index 1. Code that looks up a card's title by position has to allow for this.
  auto pending = std::dynamic_pointer_cast<winui::TextBlock>(card->children().at(0));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->text(), u"Notes_SyncPending") << "a local change the server has not taken";

  // The new search text takes effect once the UI queue has run, so the queue is drained before
  // anything is read.
  view.parts().searchBox->setText(u"zebra");
  ui.queue().runUntilIdle();
  EXPECT_EQ(messages(), std::vector<std::u16string>{u"Notes_NoMatches"});
  EXPECT_EQ(view.parts().emptyState->children().size(), 1U) << "no picture, no hint";
  EXPECT_EQ(view.parts().listHeader->visibility(), winui::Visibility::Visible) << "the search can be changed";
}

// The three notes differ in what they carry: plain text, valid formatting without a title, and a
// document string that is not JSON. The last must still give a card with its title and text, so
// one bad document cannot cost the user a note or the rest of the list.
TEST_F(NotesPage, CardsAreGroupedFilteredCopiedAndAnUnreadableOneShowsPlain) {
  auto& view = showPage();
  stored("n1", u"Alpha", u"first note");
  stored("n2", u"", u"bold text", R"({"formatting":[{"start":0,"length":4,"bold":true}],"images":[],"version":1})");
  stored("n3", u"Broken", u"kept anyway", "not json at all");
  EXPECT_EQ(view.parts().listHeading->text(), u"History_Today");
  auto cards = cardTexts();
  ASSERT_EQ(cards.size(), 3U);
  // The texts are joined so that the checks do not depend on the order of the cards. Each part of
  // a card's text ends with a bar, which is why the title and body of the unreadable note are
  // looked for as one run.
  const auto joined = cards[0] + cards[1] + cards[2];
  EXPECT_NE(joined.find(u"Broken|kept anyway|"), std::u16string::npos);
  EXPECT_NE(joined.find(u"bold text|"), std::u16string::npos);

  // The search is in lower case and the title is not, so the match has to ignore case. The other
  // two notes contain the word in neither title nor text.
  view.parts().searchBox->setText(u"alpha");
  ui.queue().runUntilIdle();
  cards = cardTexts();
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0].substr(0, 6), u"Alpha|");

  // Copying joins title and text with a carriage return and line feed, so the body starts on its
  // own line when pasted.
  view.copyNote(toPage(*store().findNote("n1")));
  ASSERT_EQ(copied.size(), 1U);
  EXPECT_EQ(copied[0], u"Alpha\r\nfirst note");

  // Later changes still reach the page.
  store().createNote(testing::note("n4", u"Alphabet", u"late"));
  // The search for "alpha" is still in force here. "Alphabet" matches it, so the count goes from
  // one to two although four notes are now stored; four cards would mean that rereading had
  // dropped the filter.
  reread();
  EXPECT_EQ(cardTexts().size(), 2U);
}

// What the list shows, one entry a line: "# heading", "card Title" with "-" above a card that
// has a divider, and "(" / ")" for a day's rounded first and last card.
std::vector<std::string> listShape(const NotesView& view) {
  std::vector<std::string> out;
  // The first day's heading is not among the listed items, because it stands in the list header
  // beside the search. A shape therefore begins with a card, and "# " lines appear from the second
  // day on.
  for (const auto& item : view.listedItems()) {
    if (!item.note) {
      // Copying UTF-16 units into chars one by one keeps ASCII text intact, which is enough for
      // the headings and titles used in these tests.
      out.push_back("# " + std::string(item.heading.begin(), item.heading.end()));
      continue;
    }
    // The divider belongs to the drawn card, while the first and last flags belong to the list
    // item, so the line combines both sources. A day with a single card gives "(card Midnight)",
    // and the second of two gives "-card Morning)".
    const auto card = view.cardParts(item.note->id);
    std::string line = (card && card->divider ? "-" : "") + std::string(item.firstOfDay ? "(" : "") + "card " +
                       std::string(item.note->title.begin(), item.note->title.end()) + (item.lastOfDay ? ")" : "");
    out.push_back(line);
  }
  return out;
}

// Three fixed instants are shown under three time zones. The instants never change, so a different
// shape can come only from the zone used to turn them into local days.
TEST_F(NotesPage, NotesAreGroupedByTheirLocalDayInTheTimeZoneInForce) {
  // Now is 01:00 UTC on 11 March: 20:00 the evening before in New York, 14:00 in Auckland.
  constexpr std::int64_t now = 1773190800000;  // 2026-03-11T01:00:00Z
  struct Case {
    const char* zone;
    std::u16string heading;
    std::vector<std::string> shape;
  };
  const Case cases[] = {
      // 00:30 is today; 23:30 (an hour and a half ago, across midnight) and 10:00 are yesterday.
      {"UTC", u"History_Today", {"(card Midnight)", "# History_Yesterday", "(card Late", "-card Morning)"}},
      // The same three instants all fall on 10 March there, which is today.
      {"America/New_York", u"History_Today", {"(card Midnight", "-card Late", "-card Morning)"}},
      // In Auckland (UTC+13) 23:30 UTC is already the afternoon of 11 March; 10:00 UTC is 23:00 the day before.
      {"Pacific/Auckland", u"History_Today", {"(card Midnight", "-card Late)", "# History_Yesterday", "(card Morning)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    // Created before the page and alive until the end of the pass, so that the drawing, the
    // rereading and the final settling all see the same zone and clock.
    platform::ScopedLocaleOverride locale({.locale = "en_US", .timeZone = c.zone, .nowUnixMilliseconds = now});
    auto& view = showPage();
    // Notes are put in as server notes because the test needs to choose their creation time. The
    // server record repeats the note's own id, so each note and its record agree.
    const auto at = [&](std::string id, std::u16string title, std::string created) {
      auto n = testing::note(std::move(id), std::move(title), u"text");
      n.created = std::move(created);
      n.server = R"({"note_id":")" + n.id + R"(","revision":1})";
      store().applyServerNote(n, "");
    };
    at("m", u"Morning", "2026-03-10T10:00:00.000Z");
    at("l", u"Late", "2026-03-10T23:30:00.000Z");
    at("n", u"Midnight", "2026-03-11T00:30:00.000Z");
    reread();
    EXPECT_EQ(view.parts().listHeading->text(), c.heading) << "the first day's heading stands beside the search";
    EXPECT_EQ(listShape(view), c.shape);
    settle();
  }
}

// The clock moves past midnight while the stored note stays exactly as it was. A list that
// compared notes alone would find no difference and go on showing the old heading.
TEST_F(NotesPage, MidnightMovesTodaysNotesToYesterdayAtTheNextNotificationAlone) {
  constexpr std::int64_t beforeMidnight = 1773186600000;  // 2026-03-10T23:50:00Z
  platform::ScopedLocaleOverride locale({.locale = "en_US", .timeZone = "UTC", .nowUnixMilliseconds = beforeMidnight});
  auto& view = showPage();
  auto n = testing::note("a", u"Late", u"text");
  n.created = "2026-03-10T23:40:00.000Z";
  n.server = R"({"note_id":"a","revision":1})";
  store().applyServerNote(n, "");
  reread();
  EXPECT_EQ(view.parts().listHeading->text(), u"History_Today");
  // Holding the frame keeps the old card alive, so a card drawn later cannot sit at the same
  // address and pass for the same one.
  const auto before = view.cardParts("a")->frame;
  reread();
  EXPECT_EQ(view.cardParts("a")->frame, before) << "nothing changed: the card stays";
  {
    // Twenty minutes after 23:50 is 00:10 on 11 March, so the note created at 23:40 now belongs to
    // the day before. The override ends with this block.
    platform::ScopedLocaleOverride later({.nowUnixMilliseconds = beforeMidnight + 20 * 60 * 1000});
    reread();  // no note changed, only the day
    EXPECT_EQ(view.parts().listHeading->text(), u"History_Yesterday");
    // The day a note falls in is part of what its card is drawn from, so a change of day replaces
    // the card even when the note is unchanged.
    EXPECT_NE(view.cardParts("a")->frame, before);
  }
}

// There is one editor card, and it moves: into a note's card while that note is edited, and back
// to its place on the page afterwards. The test follows that single element through both moves and
// then through a new draft.
TEST_F(NotesPage, AnOpenNoteIsEditedInItsCardAndTheEditorReturnsToThePageWhenItCloses) {
  auto& view = showPage();
  stored("n1", u"Alpha", u"first");
  const auto beta = stored("n2", u"Beta", u"second");
  const auto& p = view.parts();
  // A negative index means that the editor card is not among the page's children at the moment of
  // the call.
  const auto pageIndex = [&] { return p.pageContent->children().indexOf(p.editorCard); };
  const auto onPage = pageIndex();
  ASSERT_GE(onPage, 0);
  // With the list as the last child, the editor belongs at size minus two. The same position is
  // checked again after closing, so a return to the wrong place would show.
  EXPECT_EQ(static_cast<std::size_t>(onPage), p.pageContent->children().size() - 2) << "right above the list";

  view.openNoteFromCard(beta);
  ui.queue().runUntilIdle();
  EXPECT_LT(pageIndex(), 0) << "the editor left the page";
  const auto card = view.cardParts("n2");
  ASSERT_TRUE(card);
  // The editor replaces the title and preview and is not added below them, hence exactly one
  // child.
  ASSERT_EQ(card->textColumn->children().size(), 1U);
  EXPECT_EQ(card->textColumn->children().at(0), std::static_pointer_cast<winui::UIElement>(p.editorCard));
  // The surrounding note card already has its own padding, so the editor gives up its own while it
  // is inside.
  EXPECT_EQ(p.editorCard->get<winui::Thickness>(winui::Border::PaddingProperty()), winui::Thickness{});
  EXPECT_EQ(card->actions->visibility(), winui::Visibility::Collapsed);
  // With the action buttons collapsed, the text column spans both grid columns and the editor gets
  // the full width of the card.
  EXPECT_EQ(winui::Grid::getColumnSpan(*card->textColumn), 2);
  EXPECT_EQ(view.listedNotes(), (std::vector<std::string>{"n2", "n1"})) << "every note keeps its card";

  // Typing saves into the note's editor state; closing commits it and the card shows the edit.
  p.titleBox->setText(u"Beta renamed");
  ui.queue().runUntilIdle();
  // Dismissing a note that already exists commits the typed title. The same button on an empty
  // draft further down is labelled Cancel and stores nothing.
  p.dismissButton->click.invoke(p.dismissButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.editingId().empty());
  // If the editor were not on the page, the index of -1 would become a huge unsigned number here
  // and the comparison would fail.
  EXPECT_EQ(static_cast<std::size_t>(pageIndex()), p.pageContent->children().size() - 2) << "back on the page";
  EXPECT_EQ(store().findNote("n2")->title, u"Beta renamed");
  EXPECT_TRUE(cardOf(u"Beta renamed"));
  // The card's parts are fetched again because the edited note may have been given a new card when
  // the editor left.
  EXPECT_EQ(view.cardParts("n2")->actions->visibility(), winui::Visibility::Visible);

  // A new note is written in the card on the page, never in a note's card; Cancel of an empty
  // draft leaves no note behind.
  view.openEditor(PageNote{});
  ui.queue().runUntilIdle();
  EXPECT_GE(pageIndex(), 0);
  EXPECT_EQ(winui::AutomationProperties::getName(*p.dismissButton), u"Common_Cancel");
  p.dismissButton->click.invoke(p.dismissButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(p.editorPanel->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(store().listNotes().size(), 2U);
}

TEST_F(NotesPage, TheCardActionsAreIconButtonsThatCopyShareEditAndDelete) {
  auto& view = showPage();
  stored("n1", u"Trip", u"pack bags");
  struct Action {
    std::u16string label;
    std::u16string icon;
  };
  const Action expected[] = {{u"Common_Copy", u"copy.svg"},
                             {u"Notes_Share", u"share.svg"},
                             {u"Common_Edit", u"edit.svg"},
                             {u"Common_Delete", u"trash.svg"}};
  // The label finds the button and is also its tooltip, so an icon without text can still be
  // identified. This loop also proves that the buttons exist before they are clicked below.
  for (const auto& a : expected) {
    SCOPED_TRACE(std::string(a.label.begin(), a.label.end()));
    auto button = cardButton(u"Trip", a.label);
    ASSERT_TRUE(button);
    auto icon = winui::as<winui::ImageIcon>(button->content().object());
    ASSERT_TRUE(icon) << "an icon, not a text label";
    EXPECT_TRUE(icon->tag().get<std::u16string>().ends_with(a.icon)) << "the action's own icon";
    const auto tip = winui::as<winui::ToolTip>(winui::ToolTipService::getToolTip(*button).object());
    ASSERT_TRUE(tip) << "the kit's tooltip";
    EXPECT_EQ(tip->content().get<std::u16string>(), a.label);
  }
  auto copy = cardButton(u"Trip", u"Common_Copy");
  copy->click.invoke(copy, clickArgs);
  EXPECT_EQ(copied, std::vector<std::u16string>{u"Trip\r\npack bags"});
  // The broker receives shares for as long as it lives. Without one a share fails, so it has to
  // exist before the click.
  winui::ScopedShareBroker broker;
  auto share = cardButton(u"Trip", u"Notes_Share");
  share->click.invoke(share, clickArgs);
  ASSERT_EQ(broker.shared().size(), 1U);
  EXPECT_EQ(broker.shared()[0].text, u"Trip\r\npack bags");
  auto edit = cardButton(u"Trip", u"Common_Edit");
  edit->click.invoke(edit, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.editingId(), "n1");
  // Closed before the delete, because a card's Delete button is disabled while the editor is open.
  view.closeEditor(false);
  ui.queue().runUntilIdle();
  auto remove = cardButton(u"Trip", u"Common_Delete");
  remove->click.invoke(remove, clickArgs);
  ui.queue().runUntilIdle();
  auto dialog = winui::ContentDialog::openDialog(*window->xamlRoot());
  ASSERT_TRUE(dialog) << "delete asks first";
  EXPECT_EQ(dialog->title().get<std::u16string>(), u"Notes_DeleteNamedTitle") << "a titled note is named";
  auto primary = std::dynamic_pointer_cast<winui::Button>(dialog->getTemplateChild(u"PrimaryButton"));
  primary->click.invoke(primary, clickArgs);
  ui.queue().runUntilIdle();
  // Moves the queue's clock on so that work timed to follow the dialog's closing is done before
  // the list is read.
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_TRUE(view.listedNotes().empty());
  EXPECT_FALSE(view.cardParts("n1")) << "the card's parts went with it";

  // An untitled note is asked about as a note, with no made-up name.
  view.confirmDelete(stored("n2", u"", u"no title here"));
  ui.queue().runUntilIdle();
  dialog = winui::ContentDialog::openDialog(*window->xamlRoot());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title().get<std::u16string>(), u"Notes_DeleteTitle");
  // Hiding the dialog counts as cancelling, so the note must still be listed afterwards.
  dialog->hide();
  ui.queue().runUntilIdle();
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_EQ(view.listedNotes(), std::vector<std::string>{"n2"}) << "cancelled: nothing deleted";
}

// Moving the editor must not redraw cards that it does not touch, yet their Edit and Delete
// buttons have to change state. Those buttons are therefore updated in place, on the cards that
// are already shown.
TEST_F(NotesPage, OpeningAndClosingTheEditorLeavesTheOtherCardsInPlaceAndOnlyTheirActionsFollowIt) {
  auto& view = showPage();
  stored("n1", u"Plan", u"first");
  const auto open = stored("n2", u"Shop", u"milk");
  stored("n3", u"Trip", u"pack");
  // In step with the server first, so no synchronisation changes a note while the editor moves.
  view.model().synchronize();
  settle();
  reread();
  // Maps each listed note to the address of its frame. Equal addresses before and after a step
  // mean that the same element is still in the list.
  const auto frames = [&] {
    std::map<std::string, const winui::Border*> out;
    for (const auto& id : view.listedNotes()) out[id] = view.cardParts(id)->frame.get();
    return out;
  };
  const auto before = frames();
  ASSERT_EQ(before.size(), 3U);
  // Gives one flag for Edit and one for Delete, in that order. A missing button counts as
  // unusable, so once the editor has closed a lost button fails the comparison just as a disabled
  // one does.
  const auto usable = [&](std::u16string_view title) {
    std::vector<bool> out;
    for (const auto* label : {u"Common_Edit", u"Common_Delete"}) {
      auto button = cardButton(title, label);
      out.push_back(button && button->isEnabled());
    }
    return out;
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    bool editorOpen;
  };
  // The steps build on each other: each opening is followed by its own closing, and the draft can
  // be started because the note's editor has gone. They cannot be reordered on their own.
  const Step steps[] = {
      {"a note opens", [&] { view.openNoteFromCard(open); }, true},
      {"it closes", [&] { view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs); }, false},
      {"the draft opens", [&] { view.parts().newButton->click.invoke(view.parts().newButton, clickArgs); }, true},
      {"the draft closes", [&] { view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs); },
       false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    ui.queue().runUntilIdle();
    settle();
    // Checked first, because the comparisons below would say nothing if the step had not really
    // opened or closed the editor.
    ASSERT_EQ(view.parts().editorPanel->visibility() == winui::Visibility::Visible, step.editorOpen);
    const auto now = frames();
    // The note in the middle is left out on purpose. It hosts the editor, so its card is allowed
    // to change.
    for (const auto& id : {"n1", "n3"}) {
      ASSERT_TRUE(now.contains(id));
      EXPECT_EQ(now.at(id), before.at(id)) << id << " was drawn again";
    }
    for (const auto* title : {u"Plan", u"Trip"}) {
      EXPECT_EQ(usable(title), std::vector<bool>(2, !step.editorOpen)) << "edit and delete follow the editor";
    }
  }
}

// Covers both directions: quiet notifications must keep the cards and the keyboard focus, while a
// real change must still reach the list. The second half narrows this down to a single note, whose
// neighbours keep their cards.
TEST_F(NotesPage, ANotificationThatChangesNoNoteLeavesTheCardsAndTheirFocusAlone) {
  auto& view = showPage();
  stored("n1", u"Alpha", u"first note");
  stored("n2", u"Beta", u"second note");
  ASSERT_EQ(view.listedNotes().size(), 2U);
  const auto firstCard = view.cardParts(view.listedNotes()[0])->frame;
  const auto alpha = cardWith(u"Alpha");
  ASSERT_TRUE(alpha);
  auto focused = buttonIn(*alpha->actions, u"Common_Delete");
  ASSERT_TRUE(focused);
  focused->focus(winui::FocusState::Keyboard);
  for (int sync = 0; sync < 3; ++sync) reread();  // three quiet synchronisations
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.cardParts(view.listedNotes()[0])->frame, firstCard) << "the same card, not a new one";
  // Focus belongs to the button element itself. Had the card been rebuilt, the user would have
  // lost their place in the list even though the new button looked the same.
  EXPECT_EQ(window->xamlRoot()->focusedElement(), std::static_pointer_cast<winui::UIElement>(focused));
  store().createNote(testing::note("n3", u"Gamma", u"third"));
  reread();
  EXPECT_EQ(cardTexts().size(), 3U) << "a real change still reaches the list";

  // The server changes the middle note: its card alone is drawn again.
  ASSERT_EQ(view.listedNotes(), (std::vector<std::string>{"n3", "n2", "n1"}));
  const auto frameOf = [&](const char* id) { return view.cardParts(id)->frame; };
  const auto top = frameOf("n3"), middle = frameOf("n2"), bottom = frameOf("n1");
  // Works on a copy of the stored note, which changes nothing until it is handed back with a
  // higher revision as the server's version.
  auto changed = *store().findNote("n2");
  changed.title = u"Beta, revised";
  changed.server = R"({"note_id":"n2","revision":2})";
  store().applyServerNote(changed, changed.op);
  reread();
  // The order is the same as before the change, so a revised note keeps its place and does not
  // jump to the top.
  ASSERT_EQ(view.listedNotes(), (std::vector<std::string>{"n3", "n2", "n1"}));
  EXPECT_EQ(frameOf("n3"), top);
  EXPECT_EQ(frameOf("n1"), bottom);
  EXPECT_NE(frameOf("n2"), middle);
  EXPECT_TRUE(cardOf(u"Beta, revised"));
}

// The same tap is made twice, first with no editor open and then over an open draft. The second
// must do nothing, or a stray click would take the user away from what they are writing.
TEST_F(NotesPage, AClickOnACardThatCanExpandOpensItUnlessTheEditorIsOpen) {
  auto& view = showPage();
  settle();  // the opening synchronisation is over: the note below stays unsent, as its card shows
  // The two ballot-box lines make this a checklist, the kind of note whose card can expand. A
  // short plain note would not offer that.
  stored("n1", u"Packing", u"\u2610 Passport\n\u2610 Charger");
  window->appWindow().resize({1000, 1400});
  ui.queue().runUntilIdle();
  auto column = cardOf(u"Packing");
  ASSERT_TRUE(column);
  // The title is at index 1 because the unsent notice occupies index 0. The text is checked
  // afterwards to make sure that the right block is tapped.
  auto title = std::dynamic_pointer_cast<winui::TextBlock>(column->children().at(1));
  ASSERT_TRUE(title);
  ASSERT_EQ(title->text(), u"Packing");
  auto& xr = *window->xamlRoot();
  xr.updateLayout();
  // Turns the centre of the title into window coordinates, which is what a tap needs. It relies on
  // the layout pass just before, as the title's size and position are known only after one.
  const auto onTitle = winui::transformPoint(*title, nullptr, {title->actualWidth() / 2, title->actualHeight() / 2});
  winui::tap(xr, onTitle);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.editingId(), "n1") << "the card opened its note";
  view.closeEditor(false);
  view.openEditor(PageNote{});  // the draft open: a card's click opens nothing
  ui.queue().runUntilIdle();
  // Fetched again, since opening and closing the editor may have replaced the card's contents. The
  // tap point is recalculated for the same reason.
  column = cardOf(u"Packing");
  ASSERT_TRUE(column);
  title = std::dynamic_pointer_cast<winui::TextBlock>(column->children().at(1));
  xr.updateLayout();
  winui::tap(xr, winui::transformPoint(*title, nullptr, {title->actualWidth() / 2, title->actualHeight() / 2}));
  ui.queue().runUntilIdle();
  // The draft has no id, so an empty id here means that it is still the draft that is open and not
  // the tapped note.
  EXPECT_TRUE(view.editingId().empty());
}

TEST_F(NotesPage, CardActionsOpenRetryAndFollowEveryLinkAndTheEditorDisablesTheOnesThatWouldLeaveIt) {
  auto& view = showPage();
  // The ranges count from zero: in "see docs and mail", "docs" covers 4 to 7 and "mail" covers 13
  // to 16, so each link has a length of 4.
  stored("n1", u"Links", u"see docs and mail",
         R"({"formatting":[{"start":4,"length":4,"link":"https://example.test/docs"},)"
         R"({"start":13,"length":4,"link":"mailto:team@example.test"}],"images":[],"version":1})");
  stored("n2", u"Packing", u"\u2610 Passport\n\u2610 Charger");
  stored("n3", u"Short", u"one line");
  auto failed = testing::note("n4", u"Organised", u"needs another go");
  // A failed status together with permission to refresh is what this note has and the plain one
  // lacks, and its card is the one that gets a Retry button.
  failed.server = R"({"note_id":"n4","revision":3,"can_refresh":true,"organization_status":"failed"})";
  store().applyServerNote(failed, "");
  reread();
  ui.queue().runUntilIdle();

  // Each link of a preview opens its own target.
  auto links = cardOf(u"Links");
  ASSERT_TRUE(links);
  std::vector<std::shared_ptr<winui::Hyperlink>> found;
  for (std::size_t i = 0; i < links->children().size(); ++i)
    if (auto block = std::dynamic_pointer_cast<winui::TextBlock>(links->children().at(i)))
      for (std::size_t k = 0; k < block->inlines().size(); ++k)
        if (auto link = std::dynamic_pointer_cast<winui::Hyperlink>(block->inlines().at(k))) found.push_back(link);
  ASSERT_EQ(found.size(), 2U);
  // Invoked in reverse, so the recorded order proves that each link carries its own target. If
  // both shared the last one, the second entry would be wrong.
  found[1]->invoke();
  found[0]->invoke();
  EXPECT_EQ(opened, (std::vector<std::u16string>{u"mailto:team@example.test", u"https://example.test/docs"}));

  // Expand shows for a note with structure (a checklist) and not for a short plain one.
  struct ExpandCase {
    std::u16string card;
    bool shown;
  };
  // The Expand button exists on both cards and differs in visibility, whereas Retry is missing
  // altogether from a card that has no use for it. A test has to look for each accordingly.
  for (const auto& c : {ExpandCase{u"Packing", true}, ExpandCase{u"Short", false}}) {
    auto expand = cardButton(c.card, u"Notes_Expand");
    ASSERT_TRUE(expand);
    EXPECT_EQ(expand->visibility() == winui::Visibility::Visible, c.shown);
  }

  // Retry asks the backend to organise the note again, once per click.
  const auto organizeRequests = [&] {
    int n = 0;
    for (const auto& r : standin.requests()) n += r.method == "POST" && r.path.ends_with("/n4/organize");
    return n;
  };
  auto retry = cardButton(u"Organised", u"Notes_RetryOrganization");
  ASSERT_TRUE(retry) << "a failed organisation offers a retry";
  EXPECT_FALSE(cardButton(u"Short", u"Notes_RetryOrganization"));
  retry->click.invoke(retry, clickArgs);
  // The request leaves from the engine's worker: turn the UI queue until the stand-in has it.
  ASSERT_TRUE(ui.queue().runUntil([&] { return organizeRequests() > 0; }, std::chrono::seconds(20)))
      << "the retried organisation never reached the stand-in";
  // Waiting stopped at the first request. Settling gives a second one time to arrive, so that the
  // exact count afterwards can catch a duplicate.
  settle();
  EXPECT_EQ(organizeRequests(), 1);

  // Expanding opens the note; the cards drawn meanwhile keep copy and share only.
  auto expandPacking = cardButton(u"Packing", u"Notes_Expand");
  expandPacking->click.invoke(expandPacking, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view.parts().titleBox->text(), u"Packing");
  // Draws the list while the editor is open, to show that new cards start with the right buttons
  // disabled and do not depend on a later update.
  view.renderRows();
  ASSERT_TRUE(cardOf(u"Short"));
  struct Enabled {
    std::u16string label;
    bool enabled;
  };
  for (const auto& e : {Enabled{u"Notes_Expand", false}, Enabled{u"Common_Copy", true}, Enabled{u"Notes_Share", true},
                        Enabled{u"Common_Edit", false}, Enabled{u"Common_Delete", false}}) {
    auto button = cardButton(u"Short", e.label);
    ASSERT_TRUE(button) << std::string(e.label.begin(), e.label.end());
    EXPECT_EQ(button->isEnabled(), e.enabled) << std::string(e.label.begin(), e.label.end());
  }
}

// Elements can outlive the page that made them, so their handlers may still be called once the
// view has been destroyed. They must then do nothing, neither touching the old view nor reaching
// the opener or the clipboard.
TEST_F(NotesPage, ACardLeftInTheWindowAfterItsPageClosedNeitherOpensLinksNorActs) {
  showPage();
  stored("n1", u"Links", u"see docs",
         R"({"formatting":[{"start":4,"length":4,"link":"https://example.test/docs"}],"images":[],"version":1})");
  reread();
  ui.queue().runUntilIdle();
  auto links = cardOf(u"Links");
  ASSERT_TRUE(links);
  std::shared_ptr<winui::Hyperlink> link;
  // Both loops stop at the first hyperlink found, as the note has just one.
  for (std::size_t i = 0; i < links->children().size() && !link; ++i)
    if (auto block = std::dynamic_pointer_cast<winui::TextBlock>(links->children().at(i)))
      for (std::size_t k = 0; k < block->inlines().size() && !link; ++k)
        link = std::dynamic_pointer_cast<winui::Hyperlink>(block->inlines().at(k));
  ASSERT_TRUE(link);
  auto copy = cardButton(u"Links", u"Common_Copy");
  ASSERT_TRUE(copy);

  // The window still holds the page's elements (its content changes later); the page is gone.
  const auto kept = page->root();
  page.reset();
  link->invoke();
  copy->click.invoke(copy, clickArgs);
  EXPECT_TRUE(opened.empty()) << "a closed page's card opened a link";
  EXPECT_TRUE(copied.empty()) << "a closed page's card copied its note";
}

TEST_F(NotesPage, TheBannerStaysDismissedForThisVersionOnly) {
  auto& view = showPage();
  EXPECT_EQ(view.parts().introBanner->visibility(), winui::Visibility::Visible);
  view.parts().dismissIntroButton->click.invoke(view.parts().dismissIntroButton, clickArgs);
  ui.queue().runUntilIdle();  // the banner goes on the worker's word that the mark landed
  EXPECT_EQ(view.parts().introBanner->visibility(), winui::Visibility::Collapsed);
  settle();
  // A second page is built over the same stored state, so a collapsed banner here means that the
  // dismissal was recorded and not merely hidden on the first page.
  EXPECT_EQ(showPage().parts().introBanner->visibility(), winui::Visibility::Collapsed);
  settle();
  // The dismissal is tied to the version in force when it was made. A page built under a different
  // version finds no mark for it and shows the banner again.
  version = "1.0.1";
  EXPECT_EQ(showPage().parts().introBanner->visibility(), winui::Visibility::Visible);
}

// A dismissal whose mark the store refuses keeps the banner, with the failure: hiding it would
// show a dismissal that the next page takes back.
TEST_F(NotesPage, ABannerDismissalTheStoreRefusesKeepsTheBannerShown) {
  auto& view = showPage();
  ASSERT_EQ(view.parts().introBanner->visibility(), winui::Visibility::Visible);
  // Set before the click, so that the write which records the dismissal is the one refused.
  refusals->intro.store(true);
  view.parts().dismissIntroButton->click.invoke(view.parts().dismissIntroButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.parts().introBanner->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  settle();
  auto& next = showPage();
  EXPECT_EQ(next.parts().introBanner->visibility(), winui::Visibility::Visible) << "nothing was recorded";

  refusals->intro.store(false);
  next.parts().dismissIntroButton->click.invoke(next.parts().dismissIntroButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(next.parts().introBanner->visibility(), winui::Visibility::Collapsed) << "the next dismissal lands";
}

// A delete the store refuses leaves the note listed with the failure: the card comes back
// rather than vanish from the page while the note is still stored.
TEST_F(NotesPage, ADeleteTheStoreRefusesKeepsTheNoteListedAndSaysSo) {
  auto& view = showPage();
  const auto note = stored("n1", u"Keep", u"still here");
  // Goes through the whole dialog each time, so the refused delete and the later one follow the
  // same path and differ only in the store's answer.
  const auto confirm = [&] {
    view.confirmDelete(note);
    ui.queue().runUntilIdle();
    pressDialogPrimary();
  };
  refusals->remove.store(true);
  confirm();
  ASSERT_EQ(view.rows().size(), 1U);
  EXPECT_EQ(view.rows()[0].id, "n1");
  EXPECT_TRUE(cardWith(u"Keep")) << "the card is shown again";
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  // The store is checked as well as the page, since a card on screen alone would not prove that
  // the note had survived.
  const auto kept = store().findNote("n1");
  EXPECT_TRUE(kept && !kept->deleted);

  refusals->remove.store(false);
  confirm();
  EXPECT_TRUE(view.rows().empty()) << "the next delete lands";
  const auto left = store().findNote("n1");
  // A successful delete may remove the record or leave it marked as deleted, and either is
  // accepted.
  EXPECT_TRUE(!left || left->deleted);
}

TEST_F(NotesPage, TheBannerArtworkFollowsTheBannersSizeOnEveryChangeAndTheTheme) {
  auto& view = showPage();
  const auto& banner = view.parts().introBanner;
  auto viewport = banner->findName<winui::Viewbox>(u"ArtworkViewport");
  auto artwork = banner->findName<winui::Image>(u"Artwork");
  ASSERT_TRUE(viewport);
  ASSERT_TRUE(artwork);
  EXPECT_EQ(artwork->nineGridDesignSize(), (winui::Size{3112, 616}));
  // The width 900 comes up twice, once after shrinking from 1400 and once after growing from 640.
  // Sizes built up from the previous ones would differ the second time.
  for (const double width : {1400.0, 900.0, 640.0, 900.0}) {
    SCOPED_TRACE(width);
    window->appWindow().resize({static_cast<int>(width), 1400});
    window->xamlRoot()->updateLayout();
    ui.queue().runUntilIdle();
    const double w = banner->actualWidth() + 6;
    const double h = banner->actualHeight() + 6;
    EXPECT_DOUBLE_EQ(viewport->width(), w) << "6 pixels more than the banner, not accumulated";
    EXPECT_DOUBLE_EQ(viewport->height(), h);
    EXPECT_DOUBLE_EQ(artwork->width(), w * 4);
    EXPECT_DOUBLE_EQ(artwork->height(), h * 4);
    // The cards keep their size as it widens, and shrink with it below the design's width.
    const double k = std::min(1.0, w * 4 / 3112);
    const auto insets = artwork->nineGrid();
    EXPECT_DOUBLE_EQ(insets.left, 96 * k);
    EXPECT_DOUBLE_EQ(insets.top, 448 * k);
    EXPECT_DOUBLE_EQ(insets.right, 1520 * k);
    EXPECT_DOUBLE_EQ(insets.bottom, 96 * k);
    if (width == 1400.0) {
      EXPECT_EQ(k, 1.0) << "a banner as wide as designed or wider";
    }
    if (width == 640.0) {
      EXPECT_LT(k, 1.0) << "a banner narrower than designed";
    }
  }
  // Looks at the current source on each call, because a theme change can replace the bitmap. No
  // source, or one that is not a bitmap, gives an empty string.
  const auto uri = [&] {
    auto bitmap = std::dynamic_pointer_cast<winui::BitmapImage>(artwork->source());
    return bitmap ? bitmap->uriSource() : std::u16string();
  };
  EXPECT_TRUE(uri().ends_with(u"notes-banner-light.png"));
  ui.app().setRequestedTheme(winui::ApplicationTheme::Dark);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(uri().ends_with(u"notes-banner-dark.png"));
  ui.app().setHighContrast(true);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(uri().empty()) << "high contrast shows no artwork";
  // Puts the application's contrast and theme back and lets the page react before the test ends.
  ui.app().setHighContrast(false);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
  ui.queue().runUntilIdle();
}

TEST_F(NotesPage, SharingFillsOnePackagePerShareAndFailsPlainlyWithoutAShareSheet) {
  auto& view = showPage();
  const auto note = stored("n1", u"Trip", u"pack bags");
  // No share broker exists yet, so this share has nowhere to go. The failure must appear as a
  // status text on the page.
  view.share(note);
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_ShareFailed");
  winui::ScopedShareBroker broker;
  view.share(note);
  view.share(note);
  // A handler left over from the first share would also answer the second, giving 1 + 2 = 3
  // packages and not two.
  ASSERT_EQ(broker.shared().size(), 2U) << "one handler, one package per share";
  EXPECT_EQ(broker.shared()[1].title, u"Trip");
  EXPECT_EQ(broker.shared()[1].text, u"Trip\r\npack bags");
  // The page leaves no handler behind: sharing twice replaced the first, going away removed the last.
  auto manager = winui::DataTransferManager::getForWindow(window->xamlRoot());
  EXPECT_FALSE(manager->dataRequested.empty());
  // The page's elements leave the window before the page itself is destroyed. After that the
  // window's share manager, which outlives the page, must have no handler left that points to it.
  root->children().clear();
  page.reset();
  EXPECT_TRUE(manager->dataRequested.empty());
}

// In a narrow window the day's heading keeps its line and a card's text keeps its width: the
// search box goes under the heading, and a card's time above its title and its actions under it.
TEST_F(NotesPage, ANarrowWindowStacksTheSearchBoxAndACardsTimeAndActionsAroundTheirText) {
  auto& view = showPage();
  stored("n1", u"Plan", u"first");
  const auto& p = view.parts();
  // The wide size is repeated after the narrow one, because going back has to undo each move as
  // well.
  for (const int width : {1000, 420, 1000}) {
    SCOPED_TRACE(width);
    window->appWindow().resize({width, 1400});
    ui.queue().runUntilIdle();
    // Layout can queue further work when sizes change, so the queue is run both before and after
    // it.
    winui::updateLayout(*window->xamlRoot());
    ui.queue().runUntilIdle();
    // Any limit between the two tested widths would do here. It sorts the test's own cases and
    // does not claim to be the width at which the page switches.
    const bool narrow = width < 500;
    auto field = std::dynamic_pointer_cast<winui::FrameworkElement>(p.searchBox->visualParent());
    ASSERT_TRUE(field);
    EXPECT_EQ(winui::Grid::getRow(*field), narrow ? 1 : 0);
    // Both positions are measured against the list header, which makes them comparable wherever
    // the header stands in the window.
    const double fieldTop = field->transformToVisual(p.listHeader).transformPoint({0, 0}).y;
    const double headingBottom =
        p.listHeading->transformToVisual(p.listHeader).transformPoint({0, 0}).y + p.listHeading->actualHeight();
    if (narrow) {
      EXPECT_GE(fieldTop, headingBottom) << "the box is under the heading, not over it";
      EXPECT_DOUBLE_EQ(field->actualWidth(), p.listHeader->actualWidth());
    }
    const auto card = view.cardParts("n1");
    ASSERT_TRUE(card);
    // Looks for the time by its text among the blocks of the text column, so the result does not
    // depend on its exact position there. Row 0 exists because one note is stored.
    const bool timeInText = [&] {
      for (std::size_t k = 0; k < card->textColumn->children().size(); ++k) {
        auto block = std::dynamic_pointer_cast<winui::TextBlock>(card->textColumn->children().at(k));
        if (block && block->text() == view.rows()[0].timeLabel) return true;
      }
      return false;
    }();
    EXPECT_EQ(timeInText, narrow);
    // The same action panel changes parent: it sits in the text column when narrow and outside it
    // when wide. An element has one visual parent, so it must leave the old one first.
    EXPECT_EQ(card->actions->visualParent().get() == card->textColumn.get(), narrow);
    EXPECT_TRUE(buttonIn(*card->row, u"Common_Delete")) << "the card's actions are still there";
  }
}

TEST_F(NotesPage, DeletingANoteAsksFirstAndRemovesItsCardOnlyWhenConfirmed) {
  auto& view = showPage();
  const auto note = stored("n1", u"Gone", u"soon");
  const auto pressPrimary = [&] { pressDialogPrimary(); };
  view.confirmDelete(note);
  ui.queue().runUntilIdle();
  auto dialog = winui::ContentDialog::openDialog(*window->xamlRoot());
  ASSERT_TRUE(dialog);
  // Deleting is the primary button but not the default one, so pressing Enter by habit does not
  // lose a note.
  EXPECT_EQ(dialog->defaultButton(), winui::ContentDialogButton::Close) << "Enter cancels";
  const auto deleteButton = std::dynamic_pointer_cast<winui::Button>(dialog->getTemplateChild(u"PrimaryButton"));
  ASSERT_TRUE(deleteButton);
  const auto destructive = deleteButton->findResource(u"MqDialogdestructiveButtonBackground");
  ASSERT_TRUE(destructive);
  // Compares the colours as numbers, so the check is on what is painted and not on whether both
  // are the same brush object.
  EXPECT_EQ(winui::testing::argbOf(deleteButton->getValue(winui::Control::BackgroundProperty())),
            winui::testing::argbOf(*destructive))
      << "Delete looks destructive";
  dialog->hide();
  ui.queue().runUntilIdle();
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_EQ(view.rows().size(), 1U) << "cancelled";
  view.confirmDelete(note);
  ui.queue().runUntilIdle();
  pressPrimary();
  EXPECT_TRUE(view.rows().empty());
  EXPECT_TRUE(cardTexts().empty());

  // The link dialog applies its address to the text selected when it opened.
  const auto linked = stored("n2", u"Links", u"see docs");
  view.openNoteFromCard(linked);
  // The range runs from 4 up to but not including 8, which is "docs" in "see docs". It is set
  // before the dialog opens, because that selection is what receives the link.
  body().selection()->setRange(4, 8);
  view.editLink();
  ui.queue().runUntilIdle();
  auto linkDialog = winui::ContentDialog::openDialog(*window->xamlRoot());
  ASSERT_TRUE(linkDialog);
  auto box = std::dynamic_pointer_cast<winui::TextBox>(linkDialog->content().object());
  ASSERT_TRUE(box);
  box->setText(u"https://example.test/docs");
  pressPrimary();
  // The visible text must be unchanged by the link. Hidden text is left out of the reading, and
  // the stored document is then checked for the address itself.
  EXPECT_EQ(
      body().getRange(0, body().length())->getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden),
      u"see docs");
  EXPECT_NE(view.readEditorDocument().document.find(R"("link":"https://example.test/docs")"), std::string::npos);
}

}  // namespace
}  // namespace murmurquill::notes
