// The Notes page on a scripted page model alone: no store, engine, localizer or backend behind it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Views/Notes/NotesView.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "platform/core/Utf.h"
#include "platform/winui/Panels.h"

namespace murmurquill::notes {
namespace {

namespace winui = platform::winui;

// A model driven by hand: reads answer from `notes`, and most commands are counted by name in
// `commands`. Completion callbacks for saves, deletes, pictures and the intro mark run before the
// command returns, so a page using this model can hear its answer inside its own call.
class ScriptedNotesPageModel final : public INotesPageModel {
 public:
  void open() override { ++opens; }
  ObserverConnection addObserver(std::weak_ptr<INotesPageObserver> observer) override {
    // Held weakly, so the model does not keep the page alive; `publish` skips an observer that is
    // gone.
    observers.push_back(std::move(observer));
    return ObserverConnection();
  }
  // The key stands for its own text, so no localizer is needed; a key that does not convert to
  // UTF-16 reads as "?".
  std::u16string text(std::string_view key) const override { return platform::utf8ToUtf16(key).value_or(u"?"); }
  bool loaded() const override { return true; }
  NotesPageRecord record() override { return {revision, true, true, notes, {}}; }
  bool introSeen() override { return true; }
  void markIntroSeen(std::function<void(bool)> done) override {
    ++commands["markIntroSeen"];
    if (done) done(true);
  }
  std::vector<PageNote> listNotes() override { return notes; }
  std::optional<PageNote> findNote(const std::string& id) override {
    for (const auto& note : notes)
      if (note.id == id) return note;
    return std::nullopt;
  }
  PageNote loadDraft() override { return {}; }
  void saveDraft(PageNote) override { ++commands["saveDraft"]; }
  void saveEditorState(PageNote, PageNote) override { ++commands["saveEditorState"]; }
  void flushEditor() override {}
  void restoreEditor() override { ++commands["restoreEditor"]; }
  void commitEditor(bool, std::function<void(bool)> done) override {
    ++commands["commitEditor"];
    done(true);
  }
  bool canSave(const PageNote&) override { return true; }
  std::u16string contentNotice(const PageNote&) override { return {}; }
  void saveNote(PageNote, const PageNote&, std::function<void(bool)> done) override {
    ++commands["saveNote"];
    if (done) done(true);
  }
  void deleteNote(const std::string&, std::function<void(bool)> done) override {
    ++commands["deleteNote"];
    if (done) done(true);
  }
  void retryOrganization(const std::string&) override { ++commands["retryOrganization"]; }
  // Left out of `commands`: closeEditor prunes while the page opens when no hand-off is waiting,
  // and the tests expect `commands` to be empty after plain rendering.
  void pruneImages() override {}
  void saveImage(const std::string&, const std::string&, std::function<void(bool)> done) override {
    ++commands["saveImage"];
    if (done) done(true);
  }
  // Counted apart from `commands` because opening the page asks for a synchronisation of its own;
  // a test compares the count before and after a change instead.
  void synchronize() override { ++synchronizations; }
  bool synchronizing() const override { return false; }
  void loadImage(std::string, std::string, std::unique_ptr<INotePictureReply>) override {}
  void dismissSuggestion(std::string, std::string, std::unique_ptr<INoteDismissalReply>) override {
    ++commands["dismissSuggestion"];
  }
  bool isDismissing(const std::string&, const std::string&) const override { return false; }
  std::vector<NoteCalendarItem> calendarItems(const PageNote&) override { return {}; }
  std::u16string scheduleLabel(std::string_view) const override { return {}; }
  void addCalendarItem(const std::string&, const std::string&, const std::string&, const std::string&,
                       const std::string&, std::function<void(const CalendarActionResult&)>) override {
    ++commands["addCalendarItem"];
  }
  void saveCalendarItem(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&, std::function<void(const CalendarActionResult&)>) override {
    ++commands["saveCalendarItem"];
  }
  void close() override { closed = true; }

  // Replaces the list and tells the living observers within the caller's turn. The revision rises
  // even when the list is equal to the last one, so the page has to compare the notes themselves
  // to know that nothing changed.
  void publish(std::vector<PageNote> next) {
    notes = std::move(next);
    ++revision;
    for (auto& weak : observers)
      if (auto observer = weak.lock()) observer->onNotesChanged(record());
  }

  std::vector<PageNote> notes;
  std::uint64_t revision = 0;
  std::vector<std::weak_ptr<INotesPageObserver>> observers;
  std::map<std::string, int> commands;
  int opens = 0;
  int synchronizations = 0;
  bool closed = false;
};

PageNote pageNote(std::string id, std::u16string title, std::u16string body) {
  PageNote note;
  note.id = std::move(id);
  note.title = std::move(title);
  note.body = std::move(body);
  note.dateLabel = u"today";
  note.timeLabel = u"09:00";
  return note;
}

class NotesPageModelViewTest : public winUI::testing::KitFixture {
 protected:
  NotesPageModelViewTest() {
    window->appWindow().resize({1000, 900});
    // Set before the page is created: opening reads the model's record, so the first list already
    // has three cards without a `publish`.
    model->notes = {pageNote("n1", u"Plan", u"First"), pageNote("n2", u"Trip", u"Second"),
                    pageNote("n3", u"List", u"Third")};
    NotesPageServices services;
    services.model = model;
    view = NotesView::create(std::move(services), "account", nullptr);
    show(view->root());
    ui.queue().runUntilIdle();
  }
  // The page leaves the tree before its last owner lets go, and the queue then runs out while the
  // window still exists. A test that already did this repeats it without effect, as clearing an
  // empty list and resetting a null pointer do nothing.
  ~NotesPageModelViewTest() override {
    root->children().clear();
    view.reset();
    ui.queue().runUntilIdle();
  }
  // Maps each listed note to the outer border of its card, so comparing pointers tells a kept card
  // from a redrawn one. The map owns the borders, which stops a new card from being allocated at
  // an old one's address and passing for it. A note without a card is left out.
  std::map<std::string, std::shared_ptr<winui::Border>> frames() const {
    std::map<std::string, std::shared_ptr<winui::Border>> out;
    for (const auto& id : view->listedNotes())
      if (const auto card = view->cardParts(id)) out[id] = card->frame;
    return out;
  }

  // Shared with the fixture, so that `closed` can still be read after the page has been destroyed.
  std::shared_ptr<ScriptedNotesPageModel> model = std::make_shared<ScriptedNotesPageModel>();
  std::shared_ptr<NotesView> view;
};

TEST_F(NotesPageModelViewTest, AChangedNoteRedrawsItsCardAloneAndAnUnchangedListDrawsNothing) {
  ASSERT_EQ(view->listedNotes(), (std::vector<std::string>{"n1", "n2", "n3"}));
  EXPECT_EQ(model->opens, 1);
  const auto before = frames();
  // Opening has already asked for a synchronisation, so the later check compares with this count
  // rather than with zero.
  const auto synchronizations = model->synchronizations;

  auto next = model->notes;
  next[1].body = u"Second, changed";
  model->publish(next);
  ui.queue().runUntilIdle();
  auto after = frames();
  EXPECT_EQ(after.at("n1"), before.at("n1")) << "an unchanged card is kept";
  EXPECT_NE(after.at("n2"), before.at("n2")) << "the changed card is drawn afresh";
  EXPECT_EQ(after.at("n3"), before.at("n3"));
  EXPECT_EQ(view->rows().at(1).body, u"Second, changed");

  // The revision differs but the notes equal the rows the page holds, so `render` returns before
  // it touches a card.
  model->publish(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(frames(), after) << "the same list again draws nothing";
  EXPECT_TRUE(model->commands.empty()) << "rendering sends nothing back to the model";
  EXPECT_EQ(model->synchronizations, synchronizations) << "a change heard asks for no synchronisation";
}

TEST_F(NotesPageModelViewTest, ANoteLeavingTheListTakesOnlyItsCardAndClosingThePageClosesItsModel) {
  const auto before = frames();
  // The two notes are copied into a new vector before `publish` assigns over the list they came
  // from.
  model->publish({model->notes[0], model->notes[2]});
  ui.queue().runUntilIdle();
  const auto after = frames();
  EXPECT_EQ(view->listedNotes(), (std::vector<std::string>{"n1", "n3"}));
  EXPECT_EQ(after.at("n1"), before.at("n1"));
  EXPECT_EQ(after.at("n3"), before.at("n3"));
  EXPECT_TRUE(model->commands.empty());

  root->children().clear();
  // The fixture holds the last owner, so the destructor runs here and closes the model at once;
  // the check needs no turn of the queue.
  view.reset();
  EXPECT_TRUE(model->closed) << "the page closes the model it owns";
}

}  // namespace
}  // namespace murmurquill::notes
