#pragma once
// The Notes page's model over the notes view model of one account: the page's records converted
// to and from the store's, the engine's notices passed on, and the editor's saves coalesced.
// Made by the composition root (`makeNotesPage`); the page sees it only as `INotesPageModel`.
//
// Contract: that of INotesPageModel (NotesPageModel.h). Besides:
// 1. Each save carries the editor's whole state, so a newer one replaces a waiting one whole. A
//    save that fails is reported once and not tried again (the next change saves everything the
//    editor holds): when its turn comes, as `onNotesSaveFailed`; in a flush or a later command,
//    as the store's exception.
// 2. Destroying the model closes it.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/RepeatingTimer.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Notes/NoteRecords.h"
#include "Services/Notes/NotesSynchronization.h"
#include "ViewModels/RootWindow/Main/Notes/NotesPageModel.h"

namespace murmurquill {
class HistoryService;
class IMetrics;
}  // namespace murmurquill

namespace murmurquill::notes {

class NotesViewModel;

// What the Notes page model of one account is made from.
struct NotesPageSources {
  const IStringLocalizer* localizer = nullptr;
  IMetrics* metrics = nullptr;
  HistoryService* historyService = nullptr;  // null: no signed-in runtime, `open` throws
  std::filesystem::path dataDirectory;
  std::string serviceEnvironment;
  std::string accountKey;
  std::string applicationVersion;
  // The UI thread's executor: the engine's answers and the coalesced saves run there.
  std::shared_ptr<ISerialExecutor> uiExecutor;
  // The 15-second synchronisation timer, ticking on the UI thread.
  std::function<std::unique_ptr<IRepeatingTimer>()> makeSyncTimer;
};

PageNote toPage(const StoredNote& note);
StoredNote toStore(const PageNote& note);

class NotesStorePage final : public INotesPageModel,
                             public INotesObserver,
                             public std::enable_shared_from_this<NotesStorePage> {
 public:
  explicit NotesStorePage(NotesPageSources sources);
  ~NotesStorePage() override;
  NotesStorePage(const NotesStorePage&) = delete;
  NotesStorePage& operator=(const NotesStorePage&) = delete;

  void open() override;
  ObserverConnection addObserver(std::weak_ptr<INotesPageObserver> observer) override;
  std::u16string text(std::string_view key) const override;
  bool introSeen() override;
  void markIntroSeen() override;
  std::vector<PageNote> listNotes() override;
  std::optional<PageNote> findNote(const std::string& id) override;
  PageNote loadDraft() override;
  void saveDraft(PageNote draft) override;
  void saveEditorState(PageNote edited, PageNote stored) override;
  void flushEditor() override;
  void restoreEditor() override;
  bool canSave(const PageNote& draft) override;
  std::u16string contentNotice(const PageNote& draft) override;
  void saveNote(PageNote draft, const PageNote& stored) override;
  void deleteNote(const std::string& id) override;
  void retryOrganization(const std::string& id) override;
  void pruneImages() override;
  void saveImage(const std::string& digest, const std::string& bytes) override;
  void synchronize() override;
  bool synchronizing() const override;
  void loadImage(std::string noteId, std::string digest, std::unique_ptr<INotePictureReply> reply) override;
  void dismissSuggestion(std::string noteId, std::string itemId, std::unique_ptr<INoteDismissalReply> reply) override;
  bool isDismissing(const std::string& noteId, const std::string& itemId) const override;
  std::vector<NoteCalendarItem> calendarItems(const PageNote& note) override;
  std::u16string scheduleLabel(std::string_view when) const override;
  CalendarActionResult addCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                                       const std::string& location, const std::string& when) override;
  void saveCalendarItem(const std::string& noteId, const std::string& itemId, const std::string& title,
                        const std::string& location, const std::string& when,
                        std::function<void(const CalendarActionResult&)> done) override;
  void close() override;

  void onNotesChanged() override;
  void onNotesConflict() override;

  // The view model behind the page (null before a successful `open` and after `close`), for the
  // composition root's tests.
  NotesViewModel* viewModel() const noexcept { return viewModel_.get(); }
  // How many coalesced saves were written to the store.
  std::uint64_t editorWrites() const noexcept { return editorWrites_; }

 private:
  struct PendingSave {
    bool draft = false;
    StoredNote edited;
    StoredNote stored;
  };
  NotesViewModel& opened() const;
  void queue(PendingSave save);
  void writeQueued();

  NotesPageSources sources_;
  std::unique_ptr<NotesViewModel> viewModel_;
  ObserverConnection engineConnection_;
  ObserverList<INotesPageObserver> observers_;
  std::optional<PendingSave> pending_;
  bool writePosted_ = false;
  bool closed_ = false;
  std::uint64_t editorWrites_ = 0;
};

// The model of the account's Notes page; nothing is opened before `open`.
std::shared_ptr<NotesStorePage> makeNotesPage(NotesPageSources sources);

}  // namespace murmurquill::notes
