#include "Views/Notes/NotesView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "App/UiThread/DispatcherQueueSerialExecutor.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnosticTestSupport.h"
#include "ViewModels/RootWindow/Main/Notes/NotesPageTestSupport.h"
#include "ViewModels/RootWindow/Main/Notes/NotesStorePage.h"
#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"
#include "Views/Notes/NotePictures.h"
#include "platform/dialogs/FileDialogs.h"
#include "platform/process/LocalFileOpener.h"
#include "platform/winui/DateTimePickers.h"
#include "platform/core/Environment.h"
#include "platform/core/LocaleFormat.h"
#include "platform/fs/FsTestSupport.h"
#include "platform/imaging/ImagingTestSupport.h"
#include "ViewModels/RootWindow/RootWindowTestSupport.h"
#include "Views/RootWindow/Main/MainView.h"
#include "platform/http/HttpClient.h"
#include "platform/winui/Automation.h"
#include "platform/winui/ContentControls.h"
#include "platform/winui/ContentDialog.h"
#include "platform/winui/Hyperlink.h"
#include "platform/winui/Input.h"
#include "platform/winui/Layout.h"
#include "platform/winui/Menus.h"
#include "platform/winui/Panels.h"
#include "platform/winui/RichText.h"
#include "platform/winui/Shapes.h"
#include "platform/winui/ShareBroker.h"
#include "platform/winui/TextElements.h"
#include "platform/winui/ToggleControls.h"
#include "platform/winui/ToolTip.h"
#include "platform/winui/Window.h"
#include "platform/winui/WinuiTestSupport.h"
#include "Views/Shared/Controls/WinUI/KitTestSupport.h"
#include "standins/backend/BackendRestStandin.h"

namespace murmurquill::notes {
namespace {

namespace winui = platform::winui;
using testing::NotesFile;

constexpr const char* kAccount = "user_1";

class PageLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    if (key == "Notes_DictateHint") return u"Hold {0} and speak";
    return std::u16string(key.begin(), key.end());
  }
};

// The account's notes store, which refuses the editor's writes while `refuse` is set (as when
// the disk is full or the database is locked by another program).
class RefusingNotes final : public INotesData {
 public:
  RefusingNotes(std::unique_ptr<INotesData> inner, std::shared_ptr<std::atomic<bool>> refuse)
      : inner_(std::move(inner)), refuse_(std::move(refuse)) {}
  ObserverConnection addObserver(std::weak_ptr<INotesObserver> observer) override {
    return inner_->addObserver(std::move(observer));
  }
  bool introSeen(const std::string& version) override { return inner_->introSeen(version); }
  void markIntroSeen(const std::string& version) override { inner_->markIntroSeen(version); }
  std::vector<StoredNote> listNotes() override { return inner_->listNotes(); }
  StoredNote loadDraft() override { return inner_->loadDraft(); }
  std::map<std::string, std::uint64_t> imageSizes() override { return inner_->imageSizes(); }
  std::vector<NoteCalendarItem> calendarItems(const StoredNote& note) override { return inner_->calendarItems(note); }
  void saveDraft(const StoredNote& draft) override {
    refuseIfAsked();
    inner_->saveDraft(draft);
  }
  void saveEditorState(const StoredNote& edited, const StoredNote& stored) override {
    refuseIfAsked();
    inner_->saveEditorState(edited, stored);
  }
  void restoreEditor() override {
    refuseIfAsked();
    inner_->restoreEditor();
  }
  void saveNote(StoredNote draft, const StoredNote& stored) override { inner_->saveNote(std::move(draft), stored); }
  void deleteNote(const std::string& id) override { inner_->deleteNote(id); }
  void retryOrganization(const std::string& id) override { inner_->retryOrganization(id); }
  void pruneImages() override { inner_->pruneImages(); }
  void saveImage(const std::string& digest, const std::string& bytes) override { inner_->saveImage(digest, bytes); }
  void synchronize() override { inner_->synchronize(); }
  bool synchronizing() const override { return inner_->synchronizing(); }
  bool isDismissing(const std::string& noteId, const std::string& itemId) const override {
    return inner_->isDismissing(noteId, itemId);
  }
  void loadImage(std::string noteId, std::string digest, std::unique_ptr<INoteImageCallback> callback) override {
    inner_->loadImage(std::move(noteId), std::move(digest), std::move(callback));
  }
  void dismissSuggestion(std::string noteId, std::string itemId,
                         std::unique_ptr<INoteSuggestionDismissalCallback> callback) override {
    inner_->dismissSuggestion(std::move(noteId), std::move(itemId), std::move(callback));
  }
  CalendarActionResult addCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                       const std::string& location, const std::string& when) override {
    return inner_->addCalendarItem(noteId, itemId, title, location, when);
  }
  void saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                        const std::string& location, const std::string& when,
                        std::function<void(const CalendarActionResult&)> done) override {
    inner_->saveCalendarItem(noteId, itemId, title, location, when, std::move(done));
  }
  NotesViewModel* storeModel() noexcept override { return inner_->storeModel(); }

 private:
  void refuseIfAsked() {
    if (refuse_->load()) throw std::runtime_error("Could not access Notes data");
  }
  std::unique_ptr<INotesData> inner_;
  std::shared_ptr<std::atomic<bool>> refuse_;
};

class NotesPage : public winUI::testing::KitFixture {
 protected:
  winui::RoutedEventArgs clickArgs;
  void SetUp() override {
    tokens.useSubject(kAccount);
    HistoryServiceOptions options;
    options.accountId = kAccount;
    service = std::make_unique<HistoryService>(tokens, standin.restBase(), metrics, stop.get_token(), options);
  }
  void TearDown() override {
    if (page) settle();
    if (page) root->children().clear();
    page.reset();
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(murmurquill::testing::bound));
  }
  NotesPageServices services() {
    NotesPageSources sources;
    sources.localizer = &localizer;
    sources.metrics = &metrics;
    sources.historyService = service.get();
    sources.dataDirectory = file.path().parent_path();
    sources.serviceEnvironment = "test";
    sources.accountKey = kAccount;
    sources.applicationVersion = version;
    sources.uiExecutor = std::make_shared<DispatcherQueueSerialExecutor>(winui::DispatcherQueue::getForCurrentThread());
    // The notes' worker is the UI queue here, so a test may read and write the store between
    // turns; the worker's own thread is the page model's tests' matter.
    sources.worker = sources.uiExecutor;
    sources.makeSyncTimer = [] { return std::make_unique<testing::IdleTimer>(); };
    NotesPageServices s;
    s.model = makeNotesPage(sources, [sources, refuse = refuseWrites](std::shared_ptr<ISerialExecutor> worker) {
      return std::make_unique<RefusingNotes>(openStoreNotes(sources, std::move(worker)), refuse);
    });
    s.dictationLabels = [this] { return labels; };
    s.copyText = [this](const std::u16string& text) { copied.push_back(text); };
    s.clipboardPicture = [this] { return clipboardPicture; };
    s.openLink = [this](const std::u16string& target) { opened.push_back(target); };
    return s;
  }
  NotesView& showPage(bool hasHandoff = false) {
    root->children().clear();
    page = NotesView::create(services(), kAccount, nullptr, hasHandoff);
    show(page->root());
    return *page;
  }
  // Runs the UI queue until the synchronisation has answered (its replies come from a worker).
  void settle() { settle(page.get()); }
  void settle(NotesView* on) {
    const bool finished = ui.queue().runUntil([&] { return !on->opened() || !on->model().synchronizing(); },
                                              std::chrono::seconds(20));
    if (!finished) FAIL() << "synchronisation did not finish";
  }
  winui::TextDocument& body() { return *page->parts().bodyEditor->document(); }
  std::u16string bodyText() { return body().getText(winui::TextGetOptions::UseLf); }
  void typeBody(std::u16string text) {
    body().selection()->typeText(text);
    ui.queue().runUntilIdle();
  }
  NotesStore& store() { return dynamic_cast<NotesStorePage&>(page->model()).viewModel()->store; }
  // After a write to the store behind the page's back: the model reads the notes again and the
  // page hears of it.
  void reread(NotesView* on = nullptr) {
    dynamic_cast<NotesStorePage&>((on ? on : page.get())->model()).refresh();
    ui.queue().runUntilIdle();
  }
  // A note already in the store, shown after the page re-reads its list.
  PageNote stored(std::string id, std::u16string title, std::u16string text, std::string document = {}) {
    auto n = testing::note(std::move(id), std::move(title), std::move(text), std::move(document));
    store().createNote(n);
    reread();
    return toPage(*store().findNote(n.id));
  }
  std::vector<std::u16string> cardTexts() {
    std::vector<std::u16string> out;
    for (const auto& id : page->listedNotes()) {
      const auto* card = page->cardParts(id);
      if (!card || !card->textColumn) continue;
      std::u16string text;
      for (std::size_t k = 0; k < card->textColumn->children().size(); ++k) {
        auto block = std::dynamic_pointer_cast<winui::TextBlock>(card->textColumn->children().at(k));
        if (block && block->name() != u"NoteSyncPending") text += block->text() + u"|";
      }
      out.push_back(text);
    }
    return out;
  }

  // The card whose first text is `first` (its title, or its preview).
  const NotesView::CardParts* cardWith(std::u16string_view first) {
    for (const auto& id : page->listedNotes()) {
      const auto* card = page->cardParts(id);
      if (!card || !card->textColumn || card->textColumn->children().size() == 0) continue;
      auto& column = card->textColumn->children();
      std::size_t at = 0;
      auto block = std::dynamic_pointer_cast<winui::TextBlock>(column.at(at));
      if (block && block->name() == u"NoteSyncPending" && column.size() > 1)
        block = std::dynamic_pointer_cast<winui::TextBlock>(column.at(++at));
      if (block && block->text() == first) return card;
    }
    return nullptr;
  }
  // Its text column.
  std::shared_ptr<winui::StackPanel> cardOf(std::u16string_view first) {
    const auto* card = cardWith(first);
    return card ? card->textColumn : nullptr;
  }
  // A button of that card (in its text column or its actions) by its name.
  std::shared_ptr<winui::Button> cardButton(std::u16string_view first, std::u16string_view label) {
    const auto* card = cardWith(first);
    return card && card->row ? buttonIn(*card->row, label) : nullptr;
  }
  // The card's buttons by their labels (a button's content, or its text).
  static std::shared_ptr<winui::Button> buttonIn(winui::Panel& panel, std::u16string_view label) {
    for (std::size_t i = 0; i < panel.children().size(); ++i) {
      auto child = panel.children().at(i);
      if (auto inner = std::dynamic_pointer_cast<winui::Panel>(child)) {
        if (auto found = buttonIn(*inner, label)) return found;
      } else if (auto button = std::dynamic_pointer_cast<winui::Button>(child)) {
        if (button->get<std::u16string>(winui::AutomationProperties::NameProperty()) == label) return button;
      }
    }
    return nullptr;
  }

  NotesFile file;
  standins::BackendRestStandin standin;
  murmurquill::testing::ScriptedTokenProvider tokens;
  murmurquill::testing::RecordingMetrics metrics;
  PageLocalizer localizer;
  std::stop_source stop;
  std::unique_ptr<HistoryService> service;
  std::shared_ptr<NotesView> page;
  std::vector<std::u16string> labels{u"Ctrl + Space"};
  std::vector<std::u16string> copied;
  std::vector<std::u16string> opened;
  std::optional<std::string> clipboardPicture;
  std::string version = "1.0.0";
  // Set: the store refuses the editor's writes.
  std::shared_ptr<std::atomic<bool>> refuseWrites = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(NotesPage, AStoreThatCannotOpenLeavesThePageUpWithNewDisabled) {
  std::filesystem::create_directories(file.path());  // a folder where the database should be
  auto& view = showPage();
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_LoadFailed");
  EXPECT_EQ(view.parts().statusText->visibility(), winui::Visibility::Visible);
  EXPECT_FALSE(view.parts().newButton->isEnabled());
  EXPECT_FALSE(view.opened());
  EXPECT_TRUE(view.listedNotes().empty());
}

TEST_F(NotesPage, TheDraftIsWrittenOnEveryChangeAndTheNewButtonTellsWhetherItHoldsText) {
  auto& view = showPage();
  EXPECT_EQ(view.parts().statusText->visibility(), winui::Visibility::Collapsed);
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
  EXPECT_EQ(store().loadDraft().body, u"milk");

  // Save turns the draft into a note; the button reads New again.
  view.openEditor(toPage(store().loadDraft()));
  view.parts().saveButton->click.invoke(view.parts().saveButton, clickArgs);
  EXPECT_EQ(view.parts().newButton->content().get<std::u16string>(), u"+ Notes_New")
      << "the draft is gone at once, before the worker wrote the note";
  ui.queue().runUntilIdle();
  ASSERT_EQ(view.rows().size(), 1U);
  EXPECT_EQ(view.rows()[0].body, u"milk");
  EXPECT_EQ(view.parts().newButton->content().get<std::u16string>(), u"+ Notes_New");
}

TEST_F(NotesPage, EditingANoteKeepsItsStoredFieldsWhereTheEditCannotBeSavedAndCommitsOnClose) {
  auto& view = showPage();
  const auto note = stored("n1", u"Plan", u"first");
  view.openNoteFromCard(note);
  EXPECT_EQ(view.editingId(), "n1");
  view.parts().titleBox->setText(u"   ");
  body().getRange(0, body().length())->setText(u"second");
  ui.queue().runUntilIdle();
  // The blank title falls back to the stored one in the editor state; the body is the new one.
  view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs);
  ui.queue().runUntilIdle();  // the editor closes on the worker's word that the commit landed
  EXPECT_TRUE(view.editingId().empty());
  const auto after = store().findNote("n1");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->title, u"Plan");
  EXPECT_EQ(after->body, u"second");

  // An emptied body keeps the stored body while a new title stays.
  view.openNoteFromCard(toPage(*after));
  view.parts().titleBox->setText(u"Renamed");
  body().getRange(0, body().length())->setText(u"");
  ui.queue().runUntilIdle();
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
  ui.queue().runUntilIdle();
  settle();
  page.reset();  // no commit, as when the process is killed
  auto& next = showPage();
  const auto restored = store().findNote("n1");
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->body, u"typed before the crash");
  EXPECT_EQ(next.rows().size(), 1U);
}

TEST_F(NotesPage, PrefixCommandsActOnTheFirstParagraphAndNumberingNumbersEach) {
  struct Case {
    const char* name;
    std::u16string text;
    std::int32_t start, end;
    void (NotesView::*command)();
    std::u16string expected;
  };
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
    view.openEditor(PageNote{});
    body().setText(winui::TextSetOptions::None, c.text);
    body().selection()->setRange(c.start, c.end);
    (view.*c.command)();
    EXPECT_EQ(bodyText(), c.expected);
  }
}

TEST_F(NotesPage, KeystrokesOfOneTurnAreSavedOnceAndTheLastIsNotLostWhenThePageCloses) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  auto& model = dynamic_cast<NotesStorePage&>(view.model());
  const auto writes = model.editorWrites();
  // Each change the page hears hands the whole editor to the model; those of one turn make one write.
  for (const char16_t c : std::u16string_view(u"milk")) {
    body().selection()->typeText(std::u16string(1, c));
    EXPECT_TRUE(view.persistEditor());
  }
  EXPECT_EQ(model.editorWrites(), writes) << "nothing is written while the changes come";
  EXPECT_EQ(store().loadDraft().body, u"");
  ui.queue().runUntilIdle();
  EXPECT_EQ(model.editorWrites(), writes + 1) << "four changes, one write";
  EXPECT_EQ(store().loadDraft().body, u"milk");

  // The main view commits the page when it closes: keystrokes the page has not heard yet are
  // read from the editor and written.
  body().selection()->typeText(u" and eggs");
  EXPECT_TRUE(view.commit(false));
  root->children().clear();
  page.reset();
  auto& again = showPage();
  EXPECT_EQ(store().loadDraft().body, u"milk and eggs") << "closing the page wrote the last keystrokes";

  // A save still waiting for its turn when the page goes is written as the page closes its model.
  PageNote waiting = again.model().loadDraft();
  waiting.body = u"milk, eggs and tea";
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
  view.parts().titleBox->setText(std::u16string(1, char16_t{0xD800}));  // a lone surrogate the store refuses
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  EXPECT_EQ(store().loadDraft().title, u"") << "the refused save wrote nothing";

  view.parts().titleBox->setText(u"Groceries");
  ui.queue().runUntilIdle();
  const auto draft = store().loadDraft();
  EXPECT_EQ(draft.title, u"Groceries");
  EXPECT_EQ(draft.body, u"milk") << "the next save carries the whole editor";
}

TEST_F(NotesPage, FormatCommandsReachTheNoteDocument) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  typeBody(u"Title\nbody");
  body().selection()->setRange(0, 2);
  view.applyHeading();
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
  body().selection()->setRange(6, 10);
  view.toggleBold();
  EXPECT_EQ(body().getRange(6, 10)->characterFormat()->bold(), winui::FormatEffect::Off);

  // A fresh note starts in the default format again.
  view.openEditor(PageNote{});
  EXPECT_EQ(body().selection()->characterFormat()->bold(), winui::FormatEffect::Off);
}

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
  for (const auto& c : cases)
    EXPECT_EQ(isValidNoteLink(c.url), c.valid) << std::string(c.url.begin(), c.url.begin() + 12);

  auto& view = showPage();
  const auto note = stored("n1", u"Links", u"see docs");
  view.openNoteFromCard(note);
  view.applyLink(body().getRange(4, 8), u"ftp://example.test/");
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_InvalidLink");
  view.applyLink(body().getRange(8, 8), u"https://example.test/");
  EXPECT_EQ(body().getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden),
            u"see docshttps://example.test/");
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.commit(true));
  ui.queue().runUntilIdle();
  EXPECT_NE(store().findNote("n1")->document.find(R"("link":"https://example.test/")"), std::string::npos);
}

TEST_F(NotesPage, TheChecklistPanelTogglesTheBoxesOfAnOpenNote) {
  auto& view = showPage();
  const auto note = stored("n1", u"List", u"\u2610 eggs\n\u2611 milk\n\u2610\nplain");
  view.openNoteFromCard(note);
  auto& panel = *view.parts().checklistPanel;
  ASSERT_EQ(panel.children().size(), 2U) << "a box without its space is no checklist line";
  auto first = std::dynamic_pointer_cast<winui::CheckBox>(panel.children().at(0));
  auto second = std::dynamic_pointer_cast<winui::CheckBox>(panel.children().at(1));
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->isChecked());
  EXPECT_TRUE(second->isChecked());
  first->click.invoke(first, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(bodyText(), u"\u2611 eggs\n\u2611 milk\n\u2610\nplain");

  // The draft never shows the panel.
  view.openEditor(toPage(testing::note("", u"", u"\u2610 draft")));
  EXPECT_EQ(panel.children().size(), 0U);
}

TEST_F(NotesPage, AnEmptyListSaysSoAndASearchWithoutMatchesSaysThatInstead) {
  auto& view = showPage();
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
  EXPECT_EQ(view.parts().emptyState->children().size(), 3U) << "with its picture";
  EXPECT_EQ(view.parts().listHeader->visibility(), winui::Visibility::Collapsed) << "nothing to search";

  stored("n1", u"Alpha", u"first note");
  EXPECT_FALSE(view.parts().emptyState);
  EXPECT_EQ(view.parts().listHeader->visibility(), winui::Visibility::Visible);
  auto card = cardOf(u"Alpha");
  ASSERT_TRUE(card);
  auto pending = std::dynamic_pointer_cast<winui::TextBlock>(card->children().at(0));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->text(), u"Notes_SyncPending") << "a local change the server has not taken";

  view.parts().searchBox->setText(u"zebra");
  ui.queue().runUntilIdle();
  EXPECT_EQ(messages(), std::vector<std::u16string>{u"Notes_NoMatches"});
  EXPECT_EQ(view.parts().emptyState->children().size(), 1U) << "no picture, no hint";
  EXPECT_EQ(view.parts().listHeader->visibility(), winui::Visibility::Visible) << "the search can be changed";
}

TEST_F(NotesPage, CardsAreGroupedFilteredCopiedAndAnUnreadableOneShowsPlain) {
  auto& view = showPage();
  stored("n1", u"Alpha", u"first note");
  stored("n2", u"", u"bold text", R"({"formatting":[{"start":0,"length":4,"bold":true}],"images":[],"version":1})");
  stored("n3", u"Broken", u"kept anyway", "not json at all");
  EXPECT_EQ(view.parts().listHeading->text(), u"History_Today");
  auto cards = cardTexts();
  ASSERT_EQ(cards.size(), 3U);
  const auto joined = cards[0] + cards[1] + cards[2];
  EXPECT_NE(joined.find(u"Broken|kept anyway|"), std::u16string::npos);
  EXPECT_NE(joined.find(u"bold text|"), std::u16string::npos);

  view.parts().searchBox->setText(u"alpha");
  ui.queue().runUntilIdle();
  cards = cardTexts();
  ASSERT_EQ(cards.size(), 1U);
  EXPECT_EQ(cards[0].substr(0, 6), u"Alpha|");

  view.copyNote(toPage(*store().findNote("n1")));
  ASSERT_EQ(copied.size(), 1U);
  EXPECT_EQ(copied[0], u"Alpha\r\nfirst note");

  // Later changes still reach the page.
  store().createNote(testing::note("n4", u"Alphabet", u"late"));
  reread();
  EXPECT_EQ(cardTexts().size(), 2U);
}

// What the list shows, one entry a line: "# heading", "card Title" with "-" above a card that
// has a divider, and "(" / ")" for a day's rounded first and last card.
std::vector<std::string> listShape(const NotesView& view) {
  std::vector<std::string> out;
  for (const auto& item : view.listedItems()) {
    if (!item.note) {
      out.push_back("# " + std::string(item.heading.begin(), item.heading.end()));
      continue;
    }
    const auto* card = view.cardParts(item.note->id);
    std::string line = (card && card->divider ? "-" : "") + std::string(item.firstOfDay ? "(" : "") + "card " +
                       std::string(item.note->title.begin(), item.note->title.end()) + (item.lastOfDay ? ")" : "");
    out.push_back(line);
  }
  return out;
}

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
    platform::ScopedLocaleOverride locale({.locale = "en_US", .timeZone = c.zone, .nowUnixMilliseconds = now});
    auto& view = showPage();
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
  const auto before = view.cardParts("a")->frame;
  reread();
  EXPECT_EQ(view.cardParts("a")->frame, before) << "nothing changed: the card stays";
  {
    platform::ScopedLocaleOverride later({.nowUnixMilliseconds = beforeMidnight + 20 * 60 * 1000});
    reread();  // no note changed, only the day
    EXPECT_EQ(view.parts().listHeading->text(), u"History_Yesterday");
    EXPECT_NE(view.cardParts("a")->frame, before);
  }
}

TEST_F(NotesPage, AnOpenNoteIsEditedInItsCardAndTheEditorReturnsToThePageWhenItCloses) {
  auto& view = showPage();
  stored("n1", u"Alpha", u"first");
  const auto beta = stored("n2", u"Beta", u"second");
  const auto& p = view.parts();
  const auto pageIndex = [&] { return p.pageContent->children().indexOf(p.editorCard); };
  const auto onPage = pageIndex();
  ASSERT_GE(onPage, 0);
  EXPECT_EQ(static_cast<std::size_t>(onPage), p.pageContent->children().size() - 2) << "right above the list";

  view.openNoteFromCard(beta);
  ui.queue().runUntilIdle();
  EXPECT_LT(pageIndex(), 0) << "the editor left the page";
  const auto* card = view.cardParts("n2");
  ASSERT_TRUE(card);
  ASSERT_EQ(card->textColumn->children().size(), 1U);
  EXPECT_EQ(card->textColumn->children().at(0), std::static_pointer_cast<winui::UIElement>(p.editorCard));
  EXPECT_EQ(p.editorCard->get<winui::Thickness>(winui::Border::PaddingProperty()), winui::Thickness{});
  EXPECT_EQ(card->actions->visibility(), winui::Visibility::Collapsed);
  EXPECT_EQ(winui::Grid::getColumnSpan(*card->textColumn), 2);
  EXPECT_EQ(view.listedNotes(), (std::vector<std::string>{"n2", "n1"})) << "every note keeps its card";

  // Typing saves into the note's editor state; closing commits it and the card shows the edit.
  p.titleBox->setText(u"Beta renamed");
  ui.queue().runUntilIdle();
  p.dismissButton->click.invoke(p.dismissButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.editingId().empty());
  EXPECT_EQ(static_cast<std::size_t>(pageIndex()), p.pageContent->children().size() - 2) << "back on the page";
  EXPECT_EQ(store().findNote("n2")->title, u"Beta renamed");
  EXPECT_TRUE(cardOf(u"Beta renamed"));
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
  winui::ScopedShareBroker broker;
  auto share = cardButton(u"Trip", u"Notes_Share");
  share->click.invoke(share, clickArgs);
  ASSERT_EQ(broker.shared().size(), 1U);
  EXPECT_EQ(broker.shared()[0].text, u"Trip\r\npack bags");
  auto edit = cardButton(u"Trip", u"Common_Edit");
  edit->click.invoke(edit, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.editingId(), "n1");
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
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_TRUE(view.listedNotes().empty());
  EXPECT_FALSE(view.cardParts("n1")) << "the card's parts went with it";

  // An untitled note is asked about as a note, with no made-up name.
  view.confirmDelete(stored("n2", u"", u"no title here"));
  ui.queue().runUntilIdle();
  dialog = winui::ContentDialog::openDialog(*window->xamlRoot());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title().get<std::u16string>(), u"Notes_DeleteTitle");
  dialog->hide();
  ui.queue().runUntilIdle();
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_EQ(view.listedNotes(), std::vector<std::string>{"n2"}) << "cancelled: nothing deleted";
}

TEST_F(NotesPage, OpeningAndClosingTheEditorLeavesTheOtherCardsInPlaceAndOnlyTheirActionsFollowIt) {
  auto& view = showPage();
  stored("n1", u"Plan", u"first");
  const auto open = stored("n2", u"Shop", u"milk");
  stored("n3", u"Trip", u"pack");
  // In step with the server first, so no synchronisation changes a note while the editor moves.
  view.model().synchronize();
  settle();
  reread();
  const auto frames = [&] {
    std::map<std::string, const winui::Border*> out;
    for (const auto& id : view.listedNotes()) out[id] = view.cardParts(id)->frame.get();
    return out;
  };
  const auto before = frames();
  ASSERT_EQ(before.size(), 3U);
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
    ASSERT_EQ(view.parts().editorPanel->visibility() == winui::Visibility::Visible, step.editorOpen);
    const auto now = frames();
    for (const auto& id : {"n1", "n3"}) {
      ASSERT_TRUE(now.contains(id));
      EXPECT_EQ(now.at(id), before.at(id)) << id << " was drawn again";
    }
    for (const auto* title : {u"Plan", u"Trip"}) {
      EXPECT_EQ(usable(title), std::vector<bool>(2, !step.editorOpen)) << "edit and delete follow the editor";
    }
  }
}

TEST_F(NotesPage, ANotificationThatChangesNoNoteLeavesTheCardsAndTheirFocusAlone) {
  auto& view = showPage();
  stored("n1", u"Alpha", u"first note");
  stored("n2", u"Beta", u"second note");
  ASSERT_EQ(view.listedNotes().size(), 2U);
  const auto firstCard = view.cardParts(view.listedNotes()[0])->frame;
  const auto* alpha = cardWith(u"Alpha");
  ASSERT_TRUE(alpha);
  auto focused = buttonIn(*alpha->actions, u"Common_Delete");
  ASSERT_TRUE(focused);
  focused->focus(winui::FocusState::Keyboard);
  for (int sync = 0; sync < 3; ++sync) reread();  // three quiet synchronisations
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.cardParts(view.listedNotes()[0])->frame, firstCard) << "the same card, not a new one";
  EXPECT_EQ(window->xamlRoot()->focusedElement(), std::static_pointer_cast<winui::UIElement>(focused));
  store().createNote(testing::note("n3", u"Gamma", u"third"));
  reread();
  EXPECT_EQ(cardTexts().size(), 3U) << "a real change still reaches the list";

  // The server changes the middle note: its card alone is drawn again.
  ASSERT_EQ(view.listedNotes(), (std::vector<std::string>{"n3", "n2", "n1"}));
  const auto frameOf = [&](const char* id) { return view.cardParts(id)->frame; };
  const auto top = frameOf("n3"), middle = frameOf("n2"), bottom = frameOf("n1");
  auto changed = *store().findNote("n2");
  changed.title = u"Beta, revised";
  changed.server = R"({"note_id":"n2","revision":2})";
  store().applyServerNote(changed, changed.op);
  reread();
  ASSERT_EQ(view.listedNotes(), (std::vector<std::string>{"n3", "n2", "n1"}));
  EXPECT_EQ(frameOf("n3"), top);
  EXPECT_EQ(frameOf("n1"), bottom);
  EXPECT_NE(frameOf("n2"), middle);
  EXPECT_TRUE(cardOf(u"Beta, revised"));
}

TEST_F(NotesPage, AClickOnACardThatCanExpandOpensItUnlessTheEditorIsOpen) {
  auto& view = showPage();
  settle();  // the opening synchronisation is over: the note below stays unsent, as its card shows
  stored("n1", u"Packing", u"\u2610 Passport\n\u2610 Charger");
  window->appWindow().resize({1000, 1400});
  ui.queue().runUntilIdle();
  auto column = cardOf(u"Packing");
  ASSERT_TRUE(column);
  auto title = std::dynamic_pointer_cast<winui::TextBlock>(column->children().at(1));
  ASSERT_TRUE(title);
  ASSERT_EQ(title->text(), u"Packing");
  auto& xr = *window->xamlRoot();
  xr.updateLayout();
  const auto onTitle = winui::transformPoint(*title, nullptr, {title->actualWidth() / 2, title->actualHeight() / 2});
  winui::tap(xr, onTitle);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.editingId(), "n1") << "the card opened its note";
  view.closeEditor(false);
  view.openEditor(PageNote{});  // the draft open: a card's click opens nothing
  ui.queue().runUntilIdle();
  column = cardOf(u"Packing");
  ASSERT_TRUE(column);
  title = std::dynamic_pointer_cast<winui::TextBlock>(column->children().at(1));
  xr.updateLayout();
  winui::tap(xr, winui::transformPoint(*title, nullptr, {title->actualWidth() / 2, title->actualHeight() / 2}));
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.editingId().empty());
}

TEST_F(NotesPage, CardActionsOpenRetryAndFollowEveryLinkAndTheEditorDisablesTheOnesThatWouldLeaveIt) {
  auto& view = showPage();
  stored("n1", u"Links", u"see docs and mail",
         R"({"formatting":[{"start":4,"length":4,"link":"https://example.test/docs"},)"
         R"({"start":13,"length":4,"link":"mailto:team@example.test"}],"images":[],"version":1})");
  stored("n2", u"Packing", u"\u2610 Passport\n\u2610 Charger");
  stored("n3", u"Short", u"one line");
  auto failed = testing::note("n4", u"Organised", u"needs another go");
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
  found[1]->invoke();
  found[0]->invoke();
  EXPECT_EQ(opened, (std::vector<std::u16string>{u"mailto:team@example.test", u"https://example.test/docs"}));

  // Expand shows for a note with structure (a checklist) and not for a short plain one.
  struct ExpandCase {
    std::u16string card;
    bool shown;
  };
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
  settle();
  EXPECT_EQ(organizeRequests(), 1);

  // Expanding opens the note; the cards drawn meanwhile keep copy and share only.
  auto expandPacking = cardButton(u"Packing", u"Notes_Expand");
  expandPacking->click.invoke(expandPacking, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(view.parts().titleBox->text(), u"Packing");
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

TEST_F(NotesPage, TheBannerStaysDismissedForThisVersionOnly) {
  auto& view = showPage();
  EXPECT_EQ(view.parts().introBanner->visibility(), winui::Visibility::Visible);
  view.parts().dismissIntroButton->click.invoke(view.parts().dismissIntroButton, clickArgs);
  EXPECT_EQ(view.parts().introBanner->visibility(), winui::Visibility::Collapsed);
  settle();
  EXPECT_EQ(showPage().parts().introBanner->visibility(), winui::Visibility::Collapsed);
  settle();
  version = "1.0.1";
  EXPECT_EQ(showPage().parts().introBanner->visibility(), winui::Visibility::Visible);
}

TEST_F(NotesPage, TheBannerArtworkFollowsTheBannersSizeOnEveryChangeAndTheTheme) {
  auto& view = showPage();
  const auto& banner = view.parts().introBanner;
  auto viewport = banner->findName<winui::Viewbox>(u"ArtworkViewport");
  auto artwork = banner->findName<winui::Image>(u"Artwork");
  ASSERT_TRUE(viewport);
  ASSERT_TRUE(artwork);
  EXPECT_EQ(artwork->nineGridDesignSize(), (winui::Size{3112, 616}));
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
    if (width == 1400.0) EXPECT_EQ(k, 1.0) << "a banner as wide as designed or wider";
    if (width == 640.0) EXPECT_LT(k, 1.0) << "a banner narrower than designed";
  }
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
  ui.app().setHighContrast(false);
  ui.app().setRequestedTheme(winui::ApplicationTheme::Light);
  ui.queue().runUntilIdle();
}

TEST_F(NotesPage, SharingFillsOnePackagePerShareAndFailsPlainlyWithoutAShareSheet) {
  auto& view = showPage();
  const auto note = stored("n1", u"Trip", u"pack bags");
  view.share(note);
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_ShareFailed");
  winui::ScopedShareBroker broker;
  view.share(note);
  view.share(note);
  ASSERT_EQ(broker.shared().size(), 2U) << "one handler, one package per share";
  EXPECT_EQ(broker.shared()[1].title, u"Trip");
  EXPECT_EQ(broker.shared()[1].text, u"Trip\r\npack bags");
  // The page leaves no handler behind: sharing twice replaced the first, going away removed the last.
  auto manager = winui::DataTransferManager::getForWindow(window->xamlRoot());
  EXPECT_FALSE(manager->dataRequested.empty());
  root->children().clear();
  page.reset();
  EXPECT_TRUE(manager->dataRequested.empty());
}

TEST_F(NotesPage, TheToolbarButtonsCarryTheKitsTooltips) {
  auto& view = showPage();
  const auto& toolbar = view.parts().toolbar;
  ASSERT_TRUE(toolbar);
  ASSERT_GT(toolbar->children().size(), 0u);
  for (std::size_t i = 0; i < toolbar->children().size(); ++i) {
    auto button = std::dynamic_pointer_cast<winui::Button>(toolbar->children().at(i));
    if (!button) continue;
    SCOPED_TRACE(i);
    const auto tip = winui::as<winui::ToolTip>(winui::ToolTipService::getToolTip(*button).object());
    ASSERT_TRUE(tip) << "a kit ToolTip, not a bare text";
    EXPECT_EQ(tip->content().get<std::u16string>(), winui::AutomationProperties::getName(*button));
  }
}

TEST_F(NotesPage, TheToolbarIsIconButtonsAndTheParagraphStylesAreAMenu) {
  auto& view = showPage();
  const auto& toolbar = view.parts().toolbar;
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
  view.openEditor(PageNote{});
  typeBody(u"Plan");
  view.parts().paragraphStyleButton->invoke();
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.parts().paragraphMenu->isOpen());
  items[0]->invoke();
  ui.queue().runUntilIdle();
  EXPECT_NE(store().loadDraft().document.find(R"("paragraphStyle":"heading")"), std::string::npos)
      << "the menu's heading reached the note";
}

// In a narrow window the day's heading keeps its line and a card's text keeps its width: the
// search box goes under the heading, and a card's time above its title and its actions under it.
TEST_F(NotesPage, ANarrowWindowStacksTheSearchBoxAndACardsTimeAndActionsAroundTheirText) {
  auto& view = showPage();
  stored("n1", u"Plan", u"first");
  const auto& p = view.parts();
  for (const int width : {1000, 420, 1000}) {
    SCOPED_TRACE(width);
    window->appWindow().resize({width, 1400});
    ui.queue().runUntilIdle();
    winui::updateLayout(*window->xamlRoot());
    ui.queue().runUntilIdle();
    const bool narrow = width < 500;
    auto field = std::dynamic_pointer_cast<winui::FrameworkElement>(p.searchBox->visualParent());
    ASSERT_TRUE(field);
    EXPECT_EQ(winui::Grid::getRow(*field), narrow ? 1 : 0);
    const double fieldTop = field->transformToVisual(p.listHeader).transformPoint({0, 0}).y;
    const double headingBottom =
        p.listHeading->transformToVisual(p.listHeader).transformPoint({0, 0}).y + p.listHeading->actualHeight();
    if (narrow) {
      EXPECT_GE(fieldTop, headingBottom) << "the box is under the heading, not over it";
      EXPECT_DOUBLE_EQ(field->actualWidth(), p.listHeader->actualWidth());
    }
    const auto* card = view.cardParts("n1");
    ASSERT_NE(card, nullptr);
    const bool timeInText = [&] {
      for (std::size_t k = 0; k < card->textColumn->children().size(); ++k) {
        auto block = std::dynamic_pointer_cast<winui::TextBlock>(card->textColumn->children().at(k));
        if (block && block->text() == view.rows()[0].timeLabel) return true;
      }
      return false;
    }();
    EXPECT_EQ(timeInText, narrow);
    EXPECT_EQ(card->actions->visualParent().get() == card->textColumn.get(), narrow);
    EXPECT_TRUE(buttonIn(*card->row, u"Common_Delete")) << "the card's actions are still there";
  }
}

TEST_F(NotesPage, TheBodyAndItsToolbarAreOneFramedFieldWhoseToolbarScrollsInANarrowWindow) {
  window->appWindow().resize({380, 720});
  auto& view = showPage();
  view.openEditor(PageNote{});
  ui.queue().runUntilIdle();
  winui::updateLayout(*window->xamlRoot());
  const auto& p = view.parts();
  // The nearest ancestor of `element` of type T below the page's own scroller, or null.
  const auto ancestor = [&]<class T>(const winui::UIElement& element, T*) -> std::shared_ptr<T> {
    for (auto at = element.visualParent(); at && at != p.pageRoot; at = at->visualParent()) {
      if (auto found = std::dynamic_pointer_cast<T>(at)) return found;
    }
    return nullptr;
  };
  const auto scroller = ancestor(*p.toolbar, static_cast<winui::ScrollViewer*>(nullptr));
  ASSERT_TRUE(scroller) << "the toolbar lies in a scroller of its own";
  EXPECT_TRUE(scroller->scrollsHorizontally());
  ASSERT_GT(scroller->scrollableWidth(), 0.0) << "the window is too narrow for every button";
  EXPECT_LE(scroller->renderSize().width, p.editorCard->renderSize().width) << "the toolbar keeps inside its card";
  // Scrolled to its end, the last button is inside the scroller's view, not clipped away.
  scroller->changeView(scroller->scrollableWidth(), std::nullopt);
  const auto& last = *p.paragraphStyleButton;
  const auto right = winui::transformPoint(last, scroller.get(), {last.renderSize().width, 0}).x;
  EXPECT_LE(right, scroller->viewportWidth() + 0.5);
  EXPECT_GE(winui::transformPoint(last, scroller.get(), {0, 0}).x, -0.5);

  // The body and the toolbar share one frame.
  const auto frame = ancestor(*p.bodyEditor, static_cast<winui::Border*>(nullptr));
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame, p.editorFrame);
  EXPECT_EQ(ancestor(*scroller, static_cast<winui::Border*>(nullptr)), p.editorFrame);
  EXPECT_EQ(p.editorFrame->get<winui::Thickness>(winui::Border::BorderThicknessProperty()),
            (winui::Thickness{1, 1, 1, 1}));
  // Its underline marks the body's focus.
  p.bodyEditor->focus(winui::FocusState::Programmatic);
  EXPECT_EQ(p.focusUnderline->visibility(), winui::Visibility::Visible);
  p.titleBox->focus(winui::FocusState::Programmatic);
  EXPECT_EQ(p.focusUnderline->visibility(), winui::Visibility::Collapsed);

  // The title is the card's heading: no border or fill, one line as high as the least target.
  EXPECT_EQ(p.titleBox->borderThickness(), winui::Thickness{});
  EXPECT_FALSE(p.titleBox->background());
  EXPECT_EQ(p.titleBox->padding(), winui::Thickness{});
  EXPECT_EQ(p.titleBox->renderSize().height, 24.0);
}

TEST_F(NotesPage, DeletingANoteAsksFirstAndRemovesItsCardOnlyWhenConfirmed) {
  auto& view = showPage();
  const auto note = stored("n1", u"Gone", u"soon");
  const auto pressPrimary = [&] {
    auto dialog = winui::ContentDialog::openDialog(*window->xamlRoot());
    ASSERT_TRUE(dialog);
    auto primary = std::dynamic_pointer_cast<winui::Button>(dialog->getTemplateChild(u"PrimaryButton"));
    ASSERT_TRUE(primary);
    primary->click.invoke(primary, clickArgs);
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(std::chrono::milliseconds(500));  // the closing transition ends
  };
  view.confirmDelete(note);
  ui.queue().runUntilIdle();
  auto dialog = winui::ContentDialog::openDialog(*window->xamlRoot());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->defaultButton(), winui::ContentDialogButton::Close) << "Enter cancels";
  const auto deleteButton = std::dynamic_pointer_cast<winui::Button>(dialog->getTemplateChild(u"PrimaryButton"));
  ASSERT_TRUE(deleteButton);
  const auto destructive = deleteButton->findResource(u"MqDialogdestructiveButtonBackground");
  ASSERT_TRUE(destructive);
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
  body().selection()->setRange(4, 8);
  view.editLink();
  ui.queue().runUntilIdle();
  auto linkDialog = winui::ContentDialog::openDialog(*window->xamlRoot());
  ASSERT_TRUE(linkDialog);
  auto box = std::dynamic_pointer_cast<winui::TextBox>(linkDialog->content().object());
  ASSERT_TRUE(box);
  box->setText(u"https://example.test/docs");
  pressPrimary();
  EXPECT_EQ(
      body().getRange(0, body().length())->getText(winui::TextGetOptions::UseLf | winui::TextGetOptions::NoHidden),
      u"see docs");
  EXPECT_NE(view.readEditorDocument().document.find(R"("link":"https://example.test/docs")"), std::string::npos);
}

TEST_F(NotesPage, AHandedBackEditIsCommittedByTheNextPage) {
  auto& view = showPage(true);
  const auto note = stored("n1", u"Plan", u"first");
  auto edited = note;
  edited.body = u"from the last page";
  edited.rich.clear();
  EXPECT_TRUE(view.acceptHandoff(note, edited));
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.editingId().empty());
  EXPECT_EQ(store().findNote("n1")->body, u"from the last page");
}

TEST_F(NotesPage, ACommitTheStoreRefusesKeepsTheEditOpenAndSaysSoUntilOneLands) {
  auto lines = std::make_shared<murmurquill::testing::CollectedDiagnosticLines>();
  const auto previousSink = recordingDiagnosticSink.exchange(lines);
  auto& view = showPage();
  const auto note = stored("n1", u"Plan", u"first");
  view.openNoteFromCard(note);
  body().getRange(0, body().length())->setText(u"pick up the keys");
  ui.queue().runUntilIdle();
  refuseWrites->store(true);
  view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.editingId(), "n1") << "a commit that did not land leaves the editor open";
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
  EXPECT_EQ(bodyText(), u"pick up the keys");
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  EXPECT_EQ(store().findNote("n1")->body, u"first");
  EXPECT_TRUE(lines->contains("notes editor commit failed: Could not access Notes data")) << lines->text();
  EXPECT_FALSE(lines->contains("keys")) << "no note text in the log";

  // New waits for the commit too: the note is not swapped for the draft while its edit is unsaved.
  view.parts().newButton->click.invoke(view.parts().newButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(view.editingId(), "n1");
  EXPECT_EQ(bodyText(), u"pick up the keys");

  refuseWrites->store(false);
  view.parts().dismissButton->click.invoke(view.parts().dismissButton, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_TRUE(view.editingId().empty()) << "the next dismiss tries again and lands";
  EXPECT_EQ(store().findNote("n1")->body, u"pick up the keys");
  recordingDiagnosticSink.store(previousSink);
}

// The draft's last save is written on the worker: closing it waits for that write's answer as a
// stored note's commit does, so a refused write leaves the typed text in the open editor.
TEST_F(NotesPage, DismissingADraftTheStoreRefusesKeepsItOpenWithItsTextUntilASaveLands) {
  struct Case {
    const char* name;
    bool escape;  // dismissed with Escape, else with the dismiss button
  };
  const Case cases[] = {{"the dismiss button", false}, {"Escape", true}};
  auto& view = showPage();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refuseWrites->store(false);
    view.parts().newButton->click.invoke(view.parts().newButton, clickArgs);
    ASSERT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
    body().getRange(0, body().length())->setText(u"milk");
    ui.queue().runUntilIdle();
    ASSERT_EQ(store().loadDraft().body, u"milk");

    refuseWrites->store(true);
    body().getRange(0, body().length())->setText(u"milk and eggs");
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
    notesModel.viewModel()->store.createNote(testing::note(id, u"Plan", u"first"));
    notesModel.refresh();
    ui.queue().runUntilIdle();
    if (c.draft) {
      notesPage->parts().newButton->click.invoke(notesPage->parts().newButton, clickArgs);
    } else {
      notesPage->openNoteFromCard(*notesModel.findNote(id));
    }
    ui.queue().runUntilIdle();
    refuseWrites->store(c.refuse);
    notesPage->parts().bodyEditor->document()->selection()->typeText(u"pack bags ");
    if (c.dismissFirst) {
      notesPage->parts().dismissButton->click.invoke(notesPage->parts().dismissButton, clickArgs);
    }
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
      ASSERT_EQ(handedBack.size(), 1U) << "the edit is handed back, not lost";
      EXPECT_EQ(handedBack[0].first, c.draft ? "" : id);
      EXPECT_NE(handedBack[0].second.find(u"pack bags"), std::u16string::npos);
    }
    ui.queue().runUntilIdle();
    // What became of the edit in the store: written when it landed, untouched when refused.
    refuseWrites->store(false);
    showPage();
    const auto kept = c.draft ? store().loadDraft().body : store().findNote(id)->body;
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
  EXPECT_FALSE(winui::keyDown(*window->xamlRoot(), winui::VirtualKey::Escape, false));
  EXPECT_EQ(view.parts().editorPanel->visibility(), winui::Visibility::Visible);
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
  title.select(5, 0);
  title.beginComposition();
  title.updateComposition(u"\u304d\u3087");  // shown in the box, not yet chosen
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
  auto* notesPage = main->notesPage();
  ASSERT_NE(notesPage, nullptr);
  EXPECT_EQ(main->parts().pageHost->content().object(), notesPage->root());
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
  const auto id = notesPage->rows()[0].id;
  notesPage->openNoteFromCard(notesPage->rows()[0]);
  notesPage->parts().bodyEditor->document()->selection()->typeText(u" bags");
  ui.queue().runUntilIdle();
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
  EXPECT_TRUE(released.expired()) << "nothing keeps the page";
  EXPECT_EQ(model->state().selectedTab, MainTab::Home);
  EXPECT_TRUE(handedBack.empty()) << "the commit succeeded";
  EXPECT_NE(standin.notes().note(id, kAccount).value_or("").find("bags"), std::string::npos);
  main->close();
  EXPECT_TRUE(handedBack.empty());
  ui.queue().runUntilIdle();
}

// Pictures: the scripted person picks files, the clipboard hook holds the pasted picture.
class NotesPictures : public NotesPage {
 protected:
  std::filesystem::path pictureFile(const std::string& name, const std::string& bytes) {
    const auto path = folder.path() / name;
    platform::testing::writeFileBytes(path, bytes);
    return path;
  }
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
  int pictureCount() {
    const std::u16string text = bodyText();
    return static_cast<int>(std::count(text.begin(), text.end(), u'\uFFFC'));
  }

  platform::testing::TempFolder folder;
  std::filesystem::path chosen;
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

TEST_F(NotesPictures, RefusedPicturesSayTheyFailedAndACancelSaysNothing) {
  auto& view = showPage();
  view.openEditor(PageNote{});
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    std::u16string status;
  };
  const Case cases[] = {
      {"cancelled", "", "", u""},
      {"gif named png", "anim.png", "GIF89a\x01\x00\x01\x00", u"Notes_ImageFailed"},
      {"empty", "empty.png", "", u"Notes_ImageFailed"},
      {"declaring 30000 x 30000", "huge.png",
       platform::imaging::testing::withClaimedSize(platform::imaging::testing::solidPng(2, 2), 30000, 30000),
       u"Notes_ImageFailed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.parts().statusText->setText(u"");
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
  view.openEditor(next);
  ui.queue().runUntilIdle();
  EXPECT_EQ(file.count("images"), 0);
  EXPECT_EQ(bodyText(), u"Untouched");
}

TEST_F(NotesPictures, PlaceholdersOfAnOpenedNoteBecomeTheirPictures) {
  auto& view = showPage();
  const std::string png = platform::imaging::testing::solidPng(4, 4);
  const std::string digest = pictureDigest(png);
  const std::string missing(64, 'b');
  store().saveImage(digest, png);
  const std::string document = R"({"formatting":[],"images":[{"digest":")" + digest + R"(","start":4},{"digest":")" +
                               missing + R"(","start":16}],"version":1})";
  const PageNote n = stored("n1", u"Trip", u"See [Image] and [Image]", document);
  view.openEditor(n);
  ui.queue().runUntilIdle();
  EXPECT_EQ(bodyText(), u"See \uFFFC and [Image]") << "a picture the server cannot give keeps its placeholder";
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
    auto editor = std::dynamic_pointer_cast<winui::StackPanel>(dialog.content().object());
    auto details = std::dynamic_pointer_cast<winui::Expander>(editor->children().at(2));
    auto body = std::dynamic_pointer_cast<winui::StackPanel>(details->body());
    return std::dynamic_pointer_cast<winui::Button>(body->children().at(index));
  }
  platform::testing::TempFolder temp;
  platform::ScopedEnvironmentVariable tmpdir{"TMPDIR", temp.path().string()};
  platform::ScopedLocaleOverride zone{{.locale = {}, .timeZone = "Europe/Berlin", .nowUnixMilliseconds = {}}};
};

TEST_F(NotesCalendarCards, AnEventIsAddedFromItsDialogAndThenShowsAsAdded) {
  auto& view = pulled();
  ASSERT_TRUE(view.calendarCard("n1", "a1"));
  ASSERT_TRUE(view.calendarCard("n1", "a2"));
  EXPECT_FALSE(view.calendarCard("n1", "a3")) << "an added event has only its mark";
  EXPECT_TRUE(view.calendarCard("n1", "a1")->addButton->isEnabled());
  EXPECT_TRUE(view.calendarCard("n1", "a1")->removeButton->isEnabled());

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
  EXPECT_EQ(time->shownText(), u"14:30");

  // A time the clocks skip keeps the dialog open with the message and the details expanded.
  date->setDate(1743336000);  // 2025-03-30 12:00 UTC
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
  EXPECT_EQ(nlohmann::json::parse(additions[0])["item"]["dateTime"], "2025-03-01T13:30:00Z");
}

TEST_F(NotesCalendarCards, RemovingASuggestionGoesThroughTheEngine) {
  auto& view = pulled();
  const auto* card = view.calendarCard("n1", "a2");
  ASSERT_TRUE(card);
  card->remove();
  EXPECT_FALSE(card->addButton->isEnabled());
  EXPECT_FALSE(card->removeButton->isEnabled());
  // A second dismissal while one is in flight is refused at once and leaves its card usable.
  const auto* other = view.calendarCard("n1", "a1");
  other->remove();
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_SaveFailed");
  EXPECT_TRUE(other->addButton->isEnabled());
  settle();
  EXPECT_EQ(view.parts().statusText->text(), u"Notes_RemovedFromNote");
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
  EXPECT_EQ(copied[0], u"Team sync\r\n2025-03-01 14:30 Europe/Berlin\r\n");
  // A synchronisation or a hand-off draws the card again while the dialog is open.
  view.redrawCard("n1");
  ui.queue().runUntilIdle();
  ASSERT_TRUE(openDialog());
  copy->click.invoke(copy, clickArgs);
  ASSERT_EQ(copied.size(), 2u) << "the dialog's Copy still answers";
  EXPECT_EQ(copied[1], copied[0]);
  dialog->hide();
  ui.queue().runUntilIdle();
  ui.queue().advanceBy(std::chrono::milliseconds(500));
}

TEST_F(NotesCalendarCards, SavingAsksForAFileWithoutHoldingThePageAndTheAnswerClosesTheDialog) {
  auto& view = pulled();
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
  save->click.invoke(save, clickArgs);
  ui.queue().runUntilIdle();
  EXPECT_EQ(person.requests().size(), 1u) << "a second press while picking asks nothing";
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  EXPECT_NE(platform::testing::readFileBytes(temp.path() / "sync.ics").find("SUMMARY:Team sync\r\n"),
            std::string::npos);
  EXPECT_FALSE(openDialog()) << "handed off: the dialog closed";
  EXPECT_FALSE(view.calendarCard("n1", "a1")) << "the card shows the event as added";
}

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
  ui.queue().runUntilIdle();
  notesPage->parts().saveButton->click.invoke(notesPage->parts().saveButton, clickArgs);
  settle(notesPage);
  EXPECT_EQ(standin.notes().image(pictureDigest(picked), kAccount), picked);
  EXPECT_EQ(standin.notes().image(pictureDigest(pasted), kAccount), pasted);

  // The backend suggests an event; adding it goes to the scripted opener and back to the backend.
  ASSERT_EQ(notesPage->rows().size(), 1U);
  const std::string id = notesPage->rows()[0].id;
  standin.notes().editOnServer(
      id, R"({"items":[{"item_id":"a1","kind":"event","title":"Flight","dateTime":"2025-03-01T13:30:00Z"}]})",
      kAccount);
  notesPage->model().synchronize();
  settle(notesPage);
  reread(notesPage);
  const auto* event = notesPage->calendarCard(id, "a1");
  ASSERT_TRUE(event);
  platform::process::ScopedLocalFileOpenScript opener(
      [](const std::filesystem::path&) { return platform::process::LocalFileOpenResult::opened; });
  event->open();
  ui.queue().runUntilIdle();
  auto dialog = winui::ContentDialog::openDialog(*window->xamlRoot());
  ASSERT_TRUE(dialog);
  auto primary = std::dynamic_pointer_cast<winui::Button>(dialog->getTemplateChild(u"PrimaryButton"));
  ASSERT_TRUE(primary);
  primary->click.invoke(primary, clickArgs);
  ui.queue().runUntilIdle();
  ui.queue().advanceBy(std::chrono::milliseconds(500));
  settle(notesPage);
  EXPECT_EQ(opener.opened().size(), 1u);
  EXPECT_EQ(standin.notes().additions(kAccount).size(), 1u);
  main->close();
  ui.queue().runUntilIdle();
}

}  // namespace
}  // namespace murmurquill::notes
