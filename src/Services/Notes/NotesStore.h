#pragma once
// The notes database of one account: "notes.sqlite" holds the notes, the new-note draft, the
// editor state of a note being edited, the intro marker, the note images and the bookkeeping of
// the synchronisation (first creation requests, copy origins, calendar receipts and hand-offs).
//
// Contract
// 1. Every row carries the account; one file may hold several accounts, and one store sees only
//    its own account's rows.
// 2. Every change is written at once (WAL, synchronous=FULL); multi-statement operations run in
//    one BEGIN IMMEDIATE transaction and roll back on any failure.
// 3. Failures are exceptions with fixed texts ("Could not access Notes data", ...) that never quote
//    row values. Titles, bodies and rich text that are not valid UTF-16 are refused with
//    std::invalid_argument "Invalid note text" before anything is written.
// 4. Not thread-safe: the owner uses it from one thread (the UI thread). No statement stays
//    prepared between calls.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services/Notes/NoteRecords.h"

struct sqlite3;

namespace murmurquill::notes {

class NotesStore {
 public:
  NotesStore(const std::filesystem::path& path, std::string account);
  ~NotesStore();
  NotesStore(const NotesStore&) = delete;
  NotesStore& operator=(const NotesStore&) = delete;

  const std::string& account() const noexcept { return account_; }

  // Notes, drafts, editor state, intro and images.
  std::vector<StoredNote> listNotes();
  std::optional<StoredNote> findNote(const std::string& id);
  void createNote(const StoredNote& note);
  void updateNote(const StoredNote& note);
  void deleteNote(const std::string& id);
  StoredNote loadDraft();
  void saveDraft(const StoredNote& draft);
  void saveEditorState(const StoredNote& edited, const StoredNote& stored);
  std::optional<StoredNote> restoreEditor();
  bool introSeen(const std::string& version);
  void markIntroSeen(const std::string& version);
  void saveImage(const std::string& digest, const std::string& bytes);
  std::optional<std::string> loadImage(const std::string& digest);
  void pruneImages();
  bool documentWithinLimits(const std::string& document);
  // The size in bytes of every stored image of the account, by digest.
  std::map<std::string, std::uint64_t> imageSizes();

  // Synchronisation bookkeeping.
  std::optional<StoredNote> nextPendingNote(const std::set<std::string>& skip);
  StoredNote pendingCreation(StoredNote note);
  void deleteCreateRequest(const std::string& id);
  void applyServerNote(const StoredNote& note, const std::string& expectedOp);
  void rebaseNote(const StoredNote& note);
  void setPendingRevision(const std::string& id, const std::string& server);
  void removeNote(const std::string& id);
  bool keepConflictCopy(StoredNote copy, const StoredNote& serverNote);
  // Keeps the local content of `id` as the new note `copy` (its id and title) when `id` still
  // holds an unsent change and is no tombstone, then removes `id`; true when a copy was made.
  bool keepLocalCopyAndRemove(const StoredNote& copy, const std::string& id);
  std::string copiedFrom(const std::string& id);
  void saveReceipt(const CalendarReceipt& receipt);
  std::optional<CalendarReceipt> nextReceipt(const std::set<std::string>& skip);
  void deleteReceipt(const std::string& op);
  bool hasItemReceipt(const std::string& id, const std::string& itemId);
  std::optional<std::string> loadHandoff(const std::string& id, const std::string& item);

 private:
  void execute(const char* sql);
  void applyServerNoteUnlocked(const StoredNote& note, const std::string& expectedOp);

  sqlite3* database_ = nullptr;
  std::string account_;
};

}  // namespace murmurquill::notes
