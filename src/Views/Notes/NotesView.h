#pragma once
// The Notes page: a header with the New button, the intro banner, a status line, one editor card
// (title, rich body with its toolbar, checklist panel, Save and dismiss) and the note cards grouped
// by day under a search box, over the page model of the signed-in account, which it owns.
//
// Contract
// 1. UI thread only; every handler holds the page weakly and does nothing once it is gone.
// 2. Every change of the editor is handed to the model as the draft of a new note or the editor
//    state of an existing one (each field falls back to the stored value where the model would
//    refuse it); the model coalesces them, and closing the editor or the page writes the last. The
//    dismiss button and Escape close the editor, a draft's as a stored note's, only once the
//    worker says that last write landed; one that did not leaves the text in the open editor.
// 3. A store that cannot be opened leaves the page up with "Notes_LoadFailed" and New disabled.
// 4. One card whose document, calendar items or thumbnail cannot be read shows as a plain card
//    with its title and body; the rest of the list still draws and later changes still arrive.
// 5. Edited text stays in memory and the store only; none of it is written to a log.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ViewModels/RootWindow/Main/Notes/NotesPageModel.h"
#include "Views/Notes/NoteEditorMapping.h"
#include "Views/Notes/NotePictures.h"
#include "Views/Shared/Controls/WinUI/PageRender.h"
#include "platform/winui/Event.h"

namespace murmurquill::winUI {
template <class Record>
class KeyedList;
}

namespace murmurquill {
namespace winUI {
class MessageToast;
}
namespace platform::winui {
class Border;
class Button;
class Grid;
class MenuFlyout;
class RichEditBox;
class ScrollViewer;
class StackPanel;
class TextBlock;
class TextBox;
class TextCharacterFormat;
class TextParagraphFormat;
class TextRange;
class UIElement;
class DataTransferManager;
class FrameworkElement;
}  // namespace platform::winui
}  // namespace murmurquill

namespace murmurquill::notes {

// What the page needs of the application.
struct NotesPageServices {
  // The page's model (never null); the page opens it and closes it with itself.
  std::shared_ptr<INotesPageModel> model;
  // The display labels of the dictation shortcuts ("Ctrl + Space", ...).
  std::function<std::vector<std::u16string>()> dictationLabels;
  // The user's explicit copy; throws when the clipboard refuses.
  std::function<void(const std::u16string&)> copyText;
  // Opens a card's link target (already checked against the allowed schemes).
  std::function<void(const std::u16string&)> openLink;
  // The clipboard's picture as PNG or JPEG bytes (a bitmap re-encoded as PNG), nothing when it
  // holds none; null: pasting a picture is left to the editor.
  std::function<std::optional<std::string>()> clipboardPicture;
};

// The intro banner: its artwork (sized to the banner on every size change, through a handler
// `render` holds), title, body and the dismiss button, which it gives back in `dismissOut`.
// Throws hresult_error E_UNEXPECTED "Notes banner artwork is missing" when its template lacks the
// artwork.
std::shared_ptr<platform::winui::Grid> noteBanner(const INotesPageModel& model, winUI::PageRender& render,
                                                  std::shared_ptr<platform::winui::Button>& dismissOut);

inline constexpr std::size_t kMaxLinkUnits = 2048;
// True when `url` may become a link: an allowed scheme, at most 2048 units, no quote or line end.
bool isValidNoteLink(std::u16string_view url) noexcept;
// The number a numbered paragraph below `above` (the paragraph's text with its mark) starts at.
std::uint64_t numberAfter(std::u16string_view above) noexcept;

// One entry of the note list: a day's heading (every group's but the first, whose heading stands
// beside the search box) or a note's card. The cards of a day make one surface: its first card
// has the rounded top, its last the rounded bottom, and a divider stands above every card but
// the first. An entry is drawn again only when its record changes.
struct NoteListItem {
  std::u16string heading{};         // a heading's text; empty for a card
  std::optional<PageNote> note{};  // the card's note
  bool firstOfDay = false;
  bool lastOfDay = false;
  bool editorClosed = true;         // expand, edit and delete work only while the editor is closed
  bool editing = false;             // the card holds the editor (the note is open)
  std::uint64_t revision = 0;       // a change the note does not show (a calendar hand-off)
  friend bool operator==(const NoteListItem&, const NoteListItem&) = default;
};

class NotesView final : public INotesPageObserver, public std::enable_shared_from_this<NotesView> {
 public:
  // `hasHandoff`: the main window holds an edit of this account whose commit failed; the first
  // close then keeps the images that edit may still use.
  static std::shared_ptr<NotesView> create(NotesPageServices services, const std::string& accountKey,
                                           std::shared_ptr<winUI::MessageToast> toast, bool hasHandoff = false);
  ~NotesView() override;
  NotesView(const NotesView&) = delete;
  NotesView& operator=(const NotesView&) = delete;

  std::shared_ptr<platform::winui::UIElement> root() const;

  void onNotesChanged(const NotesPageRecord& record) override { render(record); }
  // Draws what `record` shows (the banner, the New button's label, the list) under one rendering
  // scope; a list equal to the one shown leaves the cards alone.
  void render(const NotesPageRecord& record);
  void onNotesConflict() override;
  void onNotesSaveFailed() override;
  void onNotesLoadFailed() override;

  // The editor.
  void openEditor(PageNote note);
  void openNoteFromCard(PageNote note);
  PageNote readEditorDocument();
  bool persistEditor();
  // Writes what the editor holds now: a draft stays open; a stored note's editor closes once the
  // worker says the commit landed (and the synchronisation starts then when `syncNow`), and
  // stays open with its content and "Notes_SaveFailed" when it did not. False, with
  // "Notes_SaveFailed", when the edit could not even be handed over.
  bool commit(bool syncNow);
  // The main window lets the page go: commits what the editor holds, closes the model (which
  // carries out what it was handed) and says whether the edit landed; false means the window
  // must keep `editingNote` and `readEditorDocument` for the account's next page.
  bool discard();
  void closeEditor(bool pruneImages);
  bool acceptHandoff(const PageNote& stored, const PageNote& edited);
  void refreshChecklist();
  void toggleBold();
  void toggleItalic();
  void toggleUnderline();
  void applyHeading();
  void applySubheading();
  void applyMonospace();
  void insertBullet();
  void insertChecklistBox();
  void numberParagraphs();
  // Asks for a link target for the selection (the link dialog).
  void editLink();
  // Applies a confirmed link target to `range` (what the dialog's Save does).
  void applyLink(const std::shared_ptr<platform::winui::TextRange>& range, const std::u16string& url);

  // Pictures (NotesImageView.cpp): added from a file dialog or the clipboard into the editor, the
  // placeholders of an opened note replaced as their bytes arrive, and a card's thumbnail.
  // From the clipboard at once; from a file through the chooser, whose answer comes later on the
  // page's queue (the UI thread is not held while the person chooses).
  void insertImage(bool fromClipboard);
  void loadEditorImages(const PageNote& note);
  std::shared_ptr<platform::winui::Border> noteThumbnail(const PageNote& note);

  // Suggested calendar events on a note's card (NotesCalendarView.cpp): the add-to-calendar dialog
  // (open, save as a file, copy) and removing the suggestion through the engine.
  struct CalendarCardHandles {
    std::shared_ptr<platform::winui::UIElement> card;
    std::shared_ptr<platform::winui::Button> addButton;
    std::shared_ptr<platform::winui::Button> removeButton;
    std::function<void()> open;    // what the add button does
    std::function<void()> remove;  // what the remove button does
  };
  const CalendarCardHandles* calendarCard(const std::string& noteId, const std::string& itemId) const;
  class SuggestionDismissalCallback;

  // The list (NotesListView.cpp). `redrawNote`: the card of that note is drawn again although the
  // note is unchanged.
  void renderRows(const std::string& redrawNote = {});
  // Draws the note's card again although the note is unchanged (its calendar items changed).
  void redrawCard(const std::string& noteId);
  void copyNote(const PageNote& note);
  // Offers the note to the window's share sheet ("Notes_ShareFailed" where there is none).
  void share(const PageNote& note);
  // Asks for confirmation, then deletes.
  void confirmDelete(const PageNote& note);
  void deleteNote(const std::string& id);

  struct Parts {
    std::shared_ptr<platform::winui::ScrollViewer> pageRoot;
    std::shared_ptr<platform::winui::StackPanel> pageContent;
    std::shared_ptr<platform::winui::Button> newButton;
    std::shared_ptr<platform::winui::Grid> introBanner;
    std::shared_ptr<platform::winui::Button> dismissIntroButton;
    std::shared_ptr<platform::winui::TextBlock> statusText;
    std::shared_ptr<platform::winui::Border> editorCard;
    std::shared_ptr<platform::winui::StackPanel> editorPanel;
    std::shared_ptr<platform::winui::TextBox> titleBox;
    // The body and its toolbar share one framed field, whose underline shows while the body
    // holds the focus.
    std::shared_ptr<platform::winui::Border> editorFrame;
    std::shared_ptr<platform::winui::Border> focusUnderline;
    std::shared_ptr<platform::winui::RichEditBox> bodyEditor;
    std::shared_ptr<platform::winui::StackPanel> dictationHint;
    // The toolbar scrolls sideways in a window too narrow for all of its buttons.
    std::shared_ptr<platform::winui::ScrollViewer> toolbarScroller;
    std::shared_ptr<platform::winui::StackPanel> toolbar;
    // The toolbar's last button and the menu it opens: heading, subheading, monospace.
    std::shared_ptr<platform::winui::Button> paragraphStyleButton;
    std::shared_ptr<platform::winui::MenuFlyout> paragraphMenu;
    std::shared_ptr<platform::winui::StackPanel> checklistPanel;
    std::shared_ptr<platform::winui::Button> saveButton;
    std::shared_ptr<platform::winui::Button> dismissButton;
    std::shared_ptr<platform::winui::TextBlock> listHeading;
    // The row above the list (heading and search), collapsed while there is no note at all.
    std::shared_ptr<platform::winui::Grid> listHeader;
    // What the list shows when no card was made: no notes yet, or none matching the search.
    std::shared_ptr<platform::winui::StackPanel> emptyState;
    std::shared_ptr<platform::winui::TextBox> searchBox;
    std::shared_ptr<platform::winui::StackPanel> notesList;
  };
  const Parts& parts() const noexcept { return parts_; }
  // The parts of a note's card as last drawn, or nothing when the note has no card.
  struct CardParts {
    std::shared_ptr<platform::winui::Border> frame;
    std::shared_ptr<platform::winui::Grid> row;
    std::shared_ptr<platform::winui::StackPanel> textColumn;
    std::shared_ptr<platform::winui::StackPanel> actions;
    std::shared_ptr<platform::winui::Border> divider;  // null on a day's first card
  };
  std::optional<CardParts> cardParts(const std::string& noteId) const;
  // The ids of the notes with a card, in the order shown.
  std::vector<std::string> listedNotes() const;
  // The list's entries (headings and cards) in the order shown, and their records.
  std::vector<NoteListItem> listedItems() const;
  INotesPageModel& model() const noexcept { return *model_; }
  // The model opened (else the page shows "Notes_LoadFailed").
  bool opened() const noexcept { return opened_; }
  const std::string& editingId() const noexcept { return editingId_; }
  // The stored version of the note in the editor (what a hand-off pairs with the edit).
  const PageNote& editingNote() const noexcept { return editingNote_; }
  // The signed-in account the page was made for.
  const std::string& accountKey() const noexcept { return accountKey_; }
  bool composing() const noexcept { return composing_; }
  std::uint64_t editorGeneration() const noexcept { return editorGeneration_; }
  const std::vector<PageNote>& rows() const noexcept { return rows_; }
  std::vector<PendingImage>& pendingImages() noexcept { return pendingImages_; }

 private:
  explicit NotesView(NotesPageServices services);
  void build();
  void open(bool hasHandoff);
  void bindActions();
  void bindImageActions();
  class Card;
  void appendCalendarItems(platform::winui::StackPanel& panel, const PageNote& note, Card& card);
  // The handles of the event `itemId` on the note's listed card, or null.
  CalendarCardHandles* calendarHandles(const std::string& noteId, const std::string& itemId) const;
  void placeEditorImage(std::shared_ptr<platform::winui::TextRange> range, std::string bytes, std::uint64_t generation);
  class EditorImageCallback;
  void loadBody(const PageNote& note);
  void buildDictationHint();
  void updateDismissButton(const PageNote& note);
  // The intro banner shown while the notes say it was not dismissed.
  void showIntro(const NotesPageRecord& record);
  // "New note" or "Continue note" by the draft.
  void showNewButtonLabel(const PageNote& draft);
  void setStatus(std::u16string text);
  std::u16string text(std::string_view key) const;
  std::shared_ptr<platform::winui::FrameworkElement> listEntry(const NoteListItem& item);
  // What a note's card keeps while it is listed: its parts, its handlers, the buttons that would
  // leave an open editor, and the record it shows. It rides on the card's frame, so the list's
  // updater finds it on the element it is handed, and it goes with the frame the list drops.
  static std::shared_ptr<Card> cardOn(const platform::winui::FrameworkElement& element);
  // Ends the listed cards' handlers (the page is closing).
  void releaseCards();
  std::shared_ptr<platform::winui::UIElement> card(const NoteListItem& item, Card& built);
  // Brings a listed card up to `next` in place where only the editor's state changed.
  bool updateEntry(platform::winui::FrameworkElement& element, const NoteListItem& next);
  void putEditorCardOnPage();
  std::shared_ptr<platform::winui::Button> toolbarButton(std::string_view labelKey, std::u16string_view iconPath);
  void placePicture(std::uint64_t generation, PictureSource source, std::string bytes);
  std::shared_ptr<platform::winui::StackPanel> emptyState(bool noNotes);
  std::shared_ptr<platform::winui::StackPanel> plainColumn(const PageNote& note);
  void afterCommand();
  void insertPrefix(std::u16string_view prefix);
  void dismiss(bool keyboardFocus);
  void newOrContinue();
  void saveDraft();
  // `commit`, and `then` once a stored note's commit landed and its editor closed.
  bool commitThen(bool syncNow, std::function<void()> then);
  void committed(std::uint64_t generation, bool landed);
  // The answer to the Save of the draft of editor `generation`.
  void saved(std::uint64_t generation, bool landed);

  NotesPageServices services_;
  // The page's handlers and the scope of each render.
  winUI::PageRender render_;
  // What the last record said of the notes' state (the list itself is `rows_`).
  bool loaded_ = false;
  std::string accountKey_;
  std::uint64_t editorGeneration_ = 0;
  bool composing_ = false;
  std::shared_ptr<winUI::MessageToast> toast_;
  std::shared_ptr<INotesPageModel> model_;
  bool opened_ = false;
  ObserverConnection observerConnection_;
  std::string editingId_;
  PageNote editingNote_;
  std::vector<PageNote> rows_;
  std::vector<std::string> openedFromSearch_;
  std::vector<std::string> expanded_;
  Parts parts_;
  std::u16string emptyRtf_;
  std::shared_ptr<platform::winui::TextCharacterFormat> defaultCharacterFormat_;
  std::shared_ptr<platform::winui::TextParagraphFormat> defaultParagraphFormat_;
  std::optional<std::u16string> baselineRtf_;
  // The editor generation whose commit is on its way (one at a time), whether it synchronises
  // when it lands and what follows then; and the answer to the newest commit sent.
  std::optional<std::uint64_t> committing_;
  bool commitSync_ = false;
  std::function<void()> afterCommit_;
  std::optional<bool> commitLanded_;
  // The editor generation whose Save is on its way, and the draft it saves.
  std::optional<std::uint64_t> saving_;
  PageNote savingDraft_;
  bool discarding_ = false;
  std::vector<PendingImage> pendingImages_;
  std::unique_ptr<winUI::KeyedList<NoteListItem>> list_;
  std::vector<platform::winui::EventRevoker> checklistRevokers_;
  // The one DataRequested handler of the page on its window's manager.
  platform::winui::EventRevoker shareRequest_;
};

}  // namespace murmurquill::notes
