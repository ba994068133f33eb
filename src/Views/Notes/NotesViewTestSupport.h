/*
 * Runs a real Notes page on a test UI queue, so a test can type, press buttons and read the cards
 * back. A write goes from the page to its model, then through `RefusingNotes` to the account's
 * store, and the wrapper either throws or passes it on. The fixture and the wrapper share the
 * refusal flags, so a test can flip one while the page is up. `showPage` comes before the helpers
 * that read the page, and whatever is changed directly in the store needs `reread` before the
 * cards show it. Teardown lets the synchronisation finish before it drops the page and then the
 * history service the model points to.
 */
#pragma once
// The Notes page's test fixture: a real notes store of the account behind the page model, a
// backend stand-in, a store that refuses the editor's writes on request, and the lookups of a
// card's parts by its first text.

#include "Views/Notes/NotesView.h"

#include <gtest/gtest.h>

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

namespace murmurquill::notes::notesviewtest {

namespace winui = platform::winui;
using testing::NotesFile;

// One key for the token's subject, the history service's account and the page's account; the three
// are set from it so that they agree.
constexpr const char* kAccount = "user_1";

// Gives the key itself back as the text, so a test compares against "Notes_SaveFailed" and not
// against wording. Each byte of the key is widened to one UTF-16 unit, which is right for ASCII
// keys only.
class PageLocalizer final : public IStringLocalizer {
 public:
  std::u16string localize(std::string_view key) const override {
    // The one text with a placeholder, since a bare key would leave no place for a shortcut label
    // to go.
    if (key == "Notes_DictateHint") return u"Hold {0} and speak";
    return std::u16string(key.begin(), key.end());
  }
};

// What the test store refuses while set, each as when the disk is full or the database is
// locked by another program: the editor's writes, Save, a delete, the banner's mark and a picture.
struct StoreRefusals {
  // Read by `saveNote` alone. The editor's own writes follow the separate `refuseWrites` flag, so
  // Save can fail while drafts are still stored, and the other way round.
  std::atomic<bool> save{false};
  std::atomic<bool> remove{false};
  std::atomic<bool> intro{false};
  std::atomic<bool> image{false};
};

// The account's notes store, which refuses the editor's writes while `refuse` is set, and the
// other writes as `refusals` say.
class RefusingNotes final : public INotesData {
 public:
  // Owns the inner store but shares both sets of flags with the fixture, which keeps its pointers
  // to set them later.
  RefusingNotes(std::unique_ptr<INotesData> inner, std::shared_ptr<std::atomic<bool>> refuse,
                std::shared_ptr<StoreRefusals> refusals)
      : inner_(std::move(inner)), refuse_(std::move(refuse)), refusals_(std::move(refusals)) {}
  // Observers are registered with the inner store, so its change notifications reach them without
  // passing through this wrapper.
  ObserverConnection addObserver(std::weak_ptr<INotesObserver> observer) override {
    return inner_->addObserver(std::move(observer));
  }
  bool introSeen(const std::string& version) override { return inner_->introSeen(version); }
  void markIntroSeen(const std::string& version) override {
    // The check stands before the forwarded call here and in the other refusable writes: a refused
    // write throws with the inner store untouched.
    refuseIf(refusals_->intro);
    inner_->markIntroSeen(version);
  }
  // Reads are forwarded without a check, so the list and the draft can still be loaded while
  // writes are refused.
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
  // Counts as a write of the editor: it is refused by the same flag as `saveDraft` and
  // `saveEditorState`.
  void restoreEditor() override {
    refuseIfAsked();
    inner_->restoreEditor();
  }
  void saveNote(StoredNote draft, const StoredNote& stored) override {
    refuseIf(refusals_->save);
    inner_->saveNote(std::move(draft), stored);
  }
  void deleteNote(const std::string& id) override {
    refuseIf(refusals_->remove);
    inner_->deleteNote(id);
  }
  void retryOrganization(const std::string& id) override { inner_->retryOrganization(id); }
  void pruneImages() override { inner_->pruneImages(); }
  void saveImage(const std::string& digest, const std::string& bytes) override {
    refuseIf(refusals_->image);
    inner_->saveImage(digest, bytes);
  }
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
  // Hands out the inner store's model, so work done through it does not meet the refusals above.
  NotesViewModel* storeModel() noexcept override { return inner_->storeModel(); }

 private:
  void refuseIfAsked() { refuseIf(*refuse_); }
  // The flag is read at each call and is not reset by the throw: writes go on failing until the
  // test clears it.
  static void refuseIf(const std::atomic<bool>& refuse) {
    if (refuse.load()) throw std::runtime_error("Could not access Notes data");
  }
  std::unique_ptr<INotesData> inner_;
  std::shared_ptr<std::atomic<bool>> refuse_;
  std::shared_ptr<StoreRefusals> refusals_;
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
  // The order matters. The page settles first because replies may still be on their way, then the
  // visual tree lets go of the page's root, then the page goes, and only then the service, to
  // which the page's sources hold a raw pointer. A timeout in `settle` fails the test but returns
  // from `settle` alone, so the release below still runs.
  void TearDown() override {
    if (page) settle();
    if (page) root->children().clear();
    page.reset();
    service.reset();
    EXPECT_TRUE(platform::http::waitForNoActiveSessions(murmurquill::testing::bound));
  }
  // Builds a new model on each call, over the same data directory, so a second page finds what the
  // first one stored. The sources point at fixture members and the callbacks capture `this`, so
  // the page must not outlive the fixture.
  NotesPageServices services() {
    NotesPageSources sources;
    sources.localizer = &localizer;
    sources.metrics = &metrics;
    sources.historyService = service.get();
    sources.dataDirectory = file.path().parent_path();
    sources.serviceEnvironment = "test";
    sources.accountKey = kAccount;
    // Copied here, so a changed `version` takes effect with the next `showPage` and not on a page
    // already shown.
    sources.applicationVersion = version;
    // Takes the queue of the calling thread, so this has to run on the UI thread.
    sources.uiExecutor = std::make_shared<DispatcherQueueSerialExecutor>(winui::DispatcherQueue::getForCurrentThread());
    // The notes' worker is the UI queue here, so a test may read and write the store between
    // turns; the worker's own thread is the page model's tests' matter.
    sources.worker = sources.uiExecutor;
    sources.makeSyncTimer = [] { return std::make_unique<testing::IdleTimer>(); };
    NotesPageServices s;
    s.model = makeNotesPage(sources, [sources, refuse = refuseWrites,
                                      refusals = refusals](std::shared_ptr<ISerialExecutor> worker) {
      return std::make_unique<RefusingNotes>(openStoreNotes(sources, std::move(worker)), refuse, refusals);
    });
    // Labels and the clipboard picture are read when the page asks, so a test may change them
    // after the page is shown.
    s.dictationLabels = [this] { return labels; };
    s.copyText = [this](const std::u16string& text) { copied.push_back(text); };
    s.clipboardPicture = [this] { return clipboardPicture; };
    s.openLink = [this](const std::u16string& target) { opened.push_back(target); };
    return s;
  }
  NotesView& showPage(bool hasHandoff = false) {
    root->children().clear();
    // An earlier page still held in `page` lives until `create` has returned, so the two overlap
    // for that time. References returned by an earlier call end here.
    page = NotesView::create(services(), kAccount, nullptr, hasHandoff);
    show(page->root());
    return *page;
  }
  // Runs the UI queue until the synchronisation has answered (its replies come from a worker).
  void settle() { settle(page.get()); }
  void settle(NotesView* on) {
    // A page whose model did not open counts as finished at once, as it has no synchronisation to
    // wait for.
    const bool finished = ui.queue().runUntil([&] { return !on->opened() || !on->model().synchronizing(); },
                                              std::chrono::seconds(20));
    if (!finished) FAIL() << "synchronisation did not finish";
  }
  winui::TextDocument& body() { return *page->parts().bodyEditor->document(); }
  // `UseLf` gives paragraph ends as a line feed in place of the control's carriage return, so
  // expected texts can be written with "\n".
  std::u16string bodyText() { return body().getText(winui::TextGetOptions::UseLf); }
  void typeBody(std::u16string text) {
    // Types at the current selection, replacing whatever is selected; the queue then runs so that
    // work posted by the typing is done before the test looks.
    body().selection()->typeText(text);
    ui.queue().runUntilIdle();
  }
  // Needs a page on show. The cast to a reference throws `std::bad_cast` if the model is not the
  // store-backed one.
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
    // Reads the note back by its id, so the record returned is the one the store holds and not the
    // one passed in.
    return toPage(*store().findNote(n.id));
  }
  // One string for each card that has a text column, in list order, with "|" after each text: a
  // title "Milk" above a body "two" gives "Milk|two|". Children that are not text blocks and the
  // sync mark are left out.
  std::vector<std::u16string> cardTexts() {
    std::vector<std::u16string> out;
    for (const auto& id : page->listedNotes()) {
      const auto card = page->cardParts(id);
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

  // Presses the primary button of the open dialog and lets its closing transition end.
  void pressDialogPrimary() {
    // The assertions return from this helper only; a test that must stop as well has to check for
    // the failure itself.
    auto dialog = winui::ContentDialog::openDialog(*window->xamlRoot());
    ASSERT_TRUE(dialog);
    auto primary = std::dynamic_pointer_cast<winui::Button>(dialog->getTemplateChild(u"PrimaryButton"));
    ASSERT_TRUE(primary);
    primary->click.invoke(primary, clickArgs);
    ui.queue().runUntilIdle();
    ui.queue().advanceBy(std::chrono::milliseconds(500));  // the closing transition ends
  }

  // The card whose first text is `first` (its title, or its preview).
  std::optional<NotesView::CardParts> cardWith(std::u16string_view first) {
    // The first match in list order wins, so notes that share a title need different lookups. The
    // parts are those last drawn: look the card up again after a redraw.
    for (const auto& id : page->listedNotes()) {
      const auto card = page->cardParts(id);
      if (!card || !card->textColumn || card->textColumn->children().size() == 0) continue;
      auto& column = card->textColumn->children();
      std::size_t at = 0;
      auto block = std::dynamic_pointer_cast<winui::TextBlock>(column.at(at));
      // Steps over the sync mark when something follows it: with the mark at 0 and "Milk" at 1,
      // `at` becomes 1 and "Milk" is compared. A mark standing alone is compared itself.
      if (block && block->name() == u"NoteSyncPending" && column.size() > 1)
        block = std::dynamic_pointer_cast<winui::TextBlock>(column.at(++at));
      if (block && block->text() == first) return card;
    }
    return std::nullopt;
  }
  // Its text column.
  std::shared_ptr<winui::StackPanel> cardOf(std::u16string_view first) {
    const auto card = cardWith(first);
    return card ? card->textColumn : nullptr;
  }
  // A button of that card (in its text column or its actions) by its name.
  std::shared_ptr<winui::Button> cardButton(std::u16string_view first, std::u16string_view label) {
    const auto card = cardWith(first);
    return card && card->row ? buttonIn(*card->row, label) : nullptr;
  }
  // The card's buttons by their labels (a button's content, or its text).
  static std::shared_ptr<winui::Button> buttonIn(winui::Panel& panel, std::u16string_view label) {
    // Searches depth first and enters panels only, so a button inside a border or another
    // single-child element is not found.
    for (std::size_t i = 0; i < panel.children().size(); ++i) {
      auto child = panel.children().at(i);
      if (auto inner = std::dynamic_pointer_cast<winui::Panel>(child)) {
        if (auto found = buttonIn(*inner, label)) return found;
      } else if (auto button = std::dynamic_pointer_cast<winui::Button>(child)) {
        // Compares the automation name, so a button that shows only an icon can be found too.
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
  // Empty stands for a clipboard without a picture.
  std::optional<std::string> clipboardPicture;
  std::string version = "1.0.0";
  // Set: the store refuses the editor's writes.
  std::shared_ptr<std::atomic<bool>> refuseWrites = std::make_shared<std::atomic<bool>>(false);
  // Shared with the wrapper of each page this fixture makes, so a flag left set also holds for the
  // next page shown.
  std::shared_ptr<StoreRefusals> refusals = std::make_shared<StoreRefusals>();
};

}  // namespace murmurquill::notes::notesviewtest
