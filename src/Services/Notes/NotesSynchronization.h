#pragma once
// Keeps the account's notes store and the backend's notes API in step: pushes local creations,
// edits and deletions (with the images they reference), sends stored calendar additions and the
// one pending suggestion dismissal, pulls the server's changes page by page, merges concurrent
// edits or keeps a conflict copy, and reports every push and pull as "note_sync_result".
//
// Contract
// 1. Everything runs on the executor's thread (the UI thread); answers come back from the
//    backend client's worker only as work items that hold the engine weakly, so an answer that
//    arrives after the engine is gone changes nothing.
// 2. At most one request of a run is outstanding; image downloads for the page and organize
//    requests travel beside it.
// 3. A local change is never lost to the server's answer: when the server reports a note deleted
//    (a deletion in a pull or a conflict answer) while it holds an unsent local change, the local
//    text is kept as a copy note first.
// 4. One note never blocks the account: a push refused or answered unexpectedly skips that note
//    for the rest of the run and the run goes on; only no answer, 401 and 403 stop it. A note
//    that keeps answering conflicts is skipped after a few rounds in one run.
// 5. A downloaded image is stored only when its bytes hash to the digest asked for.
// 6. Note texts and server documents never reach a log.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/Foundation/Threading/SerialExecutor.h"
#include "Services/Notes/NoteRecords.h"

namespace murmurquill {
class HistoryService;
class IMetrics;
}  // namespace murmurquill

namespace murmurquill::notes {

class NotesStore;

class INotesObserver {
 public:
  virtual ~INotesObserver() = default;
  virtual void onNotesChanged() = 0;
  virtual void onNotesConflict() = 0;
};

class INoteImageCallback {
 public:
  virtual ~INoteImageCallback() = default;
  // The image's bytes, or empty when none could be had.
  virtual void complete(std::string bytes) = 0;
};

class INoteSuggestionDismissalCallback {
 public:
  virtual ~INoteSuggestionDismissalCallback() = default;
  virtual void complete(bool dismissed) = 0;
};

class NotesSynchronization : public std::enable_shared_from_this<NotesSynchronization> {
 public:
  // Conflict answers one note may get in one run before it is left for the next run.
  static constexpr int kConflictRoundsPerRun = 3;

  NotesSynchronization(NotesStore& store, HistoryService& historyService, std::u16string editCopyTitle,
                       IMetrics& metrics, std::shared_ptr<ISerialExecutor> executor);
  ~NotesSynchronization();
  NotesSynchronization(const NotesSynchronization&) = delete;
  NotesSynchronization& operator=(const NotesSynchronization&) = delete;

  void synchronize();
  ObserverConnection addObserver(std::weak_ptr<INotesObserver> observer);
  void organize(const StoredNote& note);
  void loadImage(std::string noteId, std::string digest, std::unique_ptr<INoteImageCallback> callback);
  void dismissSuggestion(std::string noteId, std::string itemId,
                         std::unique_ptr<INoteSuggestionDismissalCallback> callback);
  bool isDismissing(const std::string& noteId, const std::string& itemId) const;
  // True while a request of a run is outstanding.
  bool busy() const noexcept { return requestInFlight_; }

 private:
  class PendingImageCallback;
  template <class... Bound>
  friend class NotesResponseCallback;

  void runNextStep();
  void resume();
  bool pushImages(const StoredNote& note);
  void handleSyncResponse(std::int32_t status, std::string body, std::optional<StoredNote> pushed, bool deletion,
                          std::chrono::steady_clock::time_point sent);
  void applySyncResponse(std::int32_t status, const std::string& body, const std::optional<StoredNote>& pushed,
                         bool deletion);
  void applyPushConflict(const StoredNote& pushed, bool deletion, const nlohmann::json& current);
  void keepLocalBeforeRemoval(const std::string& id);
  void handleImageUpload(std::int32_t status, std::string body, std::string noteId, std::string digest);
  void handleImageResponse(std::int32_t status, std::string body, std::string digest,
                           std::unique_ptr<INoteImageCallback> callback);
  void pendingImageDone(std::string noteId, bool fetched);
  void handleAdditionResponse(std::int32_t status, std::string body, CalendarReceipt receipt);
  void sendDismissal(const nlohmann::json& server, bool retryAllowed);
  void handleDismissalResponse(std::int32_t status, std::string body, bool retryAllowed);
  void finishDismissal(bool ok);
  void handleOrganizeResponse(std::int32_t status, std::string body, std::string noteId);
  void notifyChanged();
  void trackSync(bool push, const std::string& operationId, std::int64_t changed, bool success, std::int32_t status,
                 std::chrono::steady_clock::time_point sent);
  std::u16string conflictCopyTitle(const std::u16string& title) const;
  void forgetUploads(const std::string& noteId);

  template <class... Bound>
  void send(std::u16string method, std::string path, std::optional<std::string> body, std::u16string contentType,
            void (NotesSynchronization::*member)(std::int32_t, std::string, Bound...), Bound... bound);

  NotesStore& store_;
  HistoryService& historyService_;
  ObserverList<INotesObserver> observers_;
  std::u16string editCopyTitle_;
  IMetrics& metrics_;
  std::set<std::string> organizing_;
  std::shared_ptr<ISerialExecutor> executor_;
  std::string cursor_;
  std::set<std::pair<std::string, std::string>> uploadedImages_;
  std::set<std::string> skipped_;
  std::map<std::string, int> conflictRounds_;
  struct PendingDismissal {
    std::string noteId;
    std::string itemId;
    std::unique_ptr<INoteSuggestionDismissalCallback> callback;
    bool pending = false;
  } pendingDismissal_;
  bool requestInFlight_ = false;
};

}  // namespace murmurquill::notes
