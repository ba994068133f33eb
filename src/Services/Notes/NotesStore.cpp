/*
 * Keeps one account's notes, draft, editor state, pictures and calendar receipts in an SQLite
 * database. Each `Statement` binds the account as parameter 1, so one file can hold several
 * accounts. A local change gives the note a new random `op`, which marks it as pending. Server
 * answers replace an existing note only while its `op` is still the expected one, so a change made
 * in the meantime survives. Steps that belong together run in one `Transaction`, and database
 * failures are thrown as std::runtime_error.
 */
#include "Services/Notes/NotesStore.h"

#include <sqlite3.h>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "Services/Notes/NoteDocument.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/LocaleText.h"
#include "platform/core/Utf.h"
#include "platform/tz/TimeZones.h"

namespace murmurquill::notes {
namespace {

using Json = nlohmann::json;

constexpr const char* kOperationFailed = "Notes database operation failed";
constexpr const char* kPrepareFailed = "Could not prepare Notes query";
constexpr const char* kBindFailed = "Could not bind Notes query";
constexpr const char* kAccessFailed = "Could not access Notes data";
constexpr const char* kIdentifierUnreadable = "Could not read Notes identifier";
constexpr const char* kTextUnreadable = "Could not read Notes text";

// Runs at every opening, so each statement must do nothing when its object exists. The triggers do
// the follow-up deletions: a finished receipt takes its hand-off along, a server copy ends the
// stored creation request, and a deleted note takes its request, origin and hand-offs with it.
// Code that deletes from these tables relies on that.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS drafts(account TEXT PRIMARY KEY, title TEXT NOT NULL,body TEXT NOT NULL,rich TEXT "
    "NOT NULL);"
    "CREATE TABLE IF NOT EXISTS note_editor(account TEXT PRIMARY KEY,id TEXT NOT NULL,title TEXT NOT NULL,body TEXT "
    "NOT NULL,rich TEXT NOT NULL,document TEXT NOT NULL,server TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS notes_intro(account TEXT PRIMARY KEY,version TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS receipts(account TEXT NOT NULL,id TEXT NOT NULL,op TEXT NOT NULL,payload TEXT NOT "
    "NULL,PRIMARY KEY(account,op));"
    "CREATE TABLE IF NOT EXISTS handoffs(account TEXT,id TEXT,item TEXT,payload TEXT,op TEXT,PRIMARY "
    "KEY(account,id,item));"
    "CREATE TRIGGER IF NOT EXISTS finished_handoff AFTER DELETE ON receipts BEGIN DELETE FROM handoffs WHERE "
    "account=OLD.account AND op=OLD.op; END;"
    "CREATE TABLE IF NOT EXISTS images(account TEXT NOT NULL,digest TEXT NOT NULL,bytes BLOB NOT NULL,PRIMARY "
    "KEY(account,digest));"
    "CREATE TABLE IF NOT EXISTS create_requests(account TEXT,id TEXT,title TEXT,body TEXT,document TEXT,op "
    "TEXT,PRIMARY KEY(account,id));"
    "CREATE TABLE IF NOT EXISTS copy_origins(account TEXT,id TEXT,original TEXT,PRIMARY KEY(account,id));"
    "CREATE TABLE IF NOT EXISTS notes(account TEXT NOT NULL,id TEXT NOT NULL,title TEXT NOT NULL,body TEXT NOT "
    "NULL,rich TEXT NOT NULL,created TEXT NOT NULL DEFAULT(strftime('%Y-%m-%dT%H:%M:%fZ','now')),edited "
    "TEXT,document TEXT NOT NULL DEFAULT '',server TEXT NOT NULL DEFAULT '',op TEXT NOT NULL DEFAULT '',tz TEXT NOT "
    "NULL,deleted INTEGER NOT NULL DEFAULT 0,copy INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(account,id));"
    "CREATE TRIGGER IF NOT EXISTS acknowledged_create AFTER UPDATE OF server ON notes WHEN NEW.server!='' BEGIN "
    "DELETE FROM create_requests WHERE account=NEW.account AND id=NEW.id; END;"
    "CREATE TRIGGER IF NOT EXISTS removed_create AFTER DELETE ON notes BEGIN DELETE FROM create_requests WHERE "
    "account=OLD.account AND id=OLD.id; END;"
    "CREATE TRIGGER IF NOT EXISTS removed_origin AFTER DELETE ON notes BEGIN DELETE FROM copy_origins WHERE "
    "account=OLD.account AND id=OLD.id; END;"
    "CREATE TRIGGER IF NOT EXISTS removed_handoffs AFTER DELETE ON notes BEGIN DELETE FROM handoffs WHERE "
    "account=OLD.account AND id=OLD.id; END;";

// The order is fixed by `readNote`, which reads these columns by index 0 to 10; `listNotes` adds
// its own column as 11.
constexpr const char* kNoteColumns = "id,title,body,rich,document,server,created,op,tz,deleted,copy";

// The conversion serves only as a test and its result is dropped. It fails for text that is not
// valid UTF-16, such as a lone surrogate.
void checkNoteText(std::u16string_view text) {
  if (!platform::utf16ToUtf8(text)) throw std::invalid_argument("Invalid note text");
}

// One prepared statement and its lifetime. Parameters count from 1 and columns from 0. Column data
// belongs to SQLite and is valid only until the next step, so the readers return copies.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql, const std::string& account) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK || !statement_) {
      // The destructor does not run when the constructor throws, so the statement is finalized
      // here; a null one is accepted.
      sqlite3_finalize(statement_);
      throw std::runtime_error(kPrepareFailed);
    }
    text(1, account);
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& text(int index, std::string_view value) {
    // SQLite binds NULL for a null pointer, which the NOT NULL columns would refuse, so a view
    // without data is bound as empty text. SQLITE_TRANSIENT makes SQLite take its own copy, which
    // lets callers pass temporaries such as `nowStamp()`.
    check(sqlite3_bind_text(statement_, index, value.data() ? value.data() : "", static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // Note text, bound as UTF-16; refused when it is not valid UTF-16.
  Statement& text16(int index, std::u16string_view value) {
    checkNoteText(value);
    // The length is given in bytes, two for each UTF-16 unit: three letters are 6.
    check(sqlite3_bind_text16(statement_, index, value.data() ? value.data() : u"",
                              static_cast<int>(value.size() * sizeof(char16_t)), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& blob(int index, std::string_view value) {
    check(sqlite3_bind_blob(statement_, index, value.data() ? value.data() : "", static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // True means that a row is ready, false that the statement is finished. Everything else,
  // including a database still locked after the timeout, throws.
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw std::runtime_error(kAccessFailed);
  }
  // An INSERT, UPDATE or DELETE takes effect only when it is stepped, so a statement that was
  // merely bound changes nothing.
  void run() {
    while (step()) {
    }
  }
  bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  // SQLite converts numbers to decimal text here, which the flags in `readNote` and the picture
  // sizes rely on. NULL throws, so a query over a nullable column needs a `coalesce`.
  std::string identifier(int column) const {
    if (isNull(column)) throw std::runtime_error(kIdentifierUnreadable);
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text) : std::string();
  }
  std::u16string noteText(int column) const {
    if (isNull(column)) throw std::runtime_error(kTextUnreadable);
    const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(statement_, column));
    // Must follow the call that fetches the UTF-16 text, because the size refers to the form the
    // value was last converted to.
    const int bytes = sqlite3_column_bytes16(statement_, column);
    return text ? std::u16string(text, static_cast<std::size_t>(bytes) / sizeof(char16_t)) : std::u16string();
  }
  std::string bytes(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    // SQLite returns a null pointer for an empty blob, which becomes an empty string.
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  void check(int result) {
    if (result != SQLITE_OK) throw std::runtime_error(kBindFailed);
  }

  sqlite3_stmt* statement_ = nullptr;
};

// Expects the columns of `kNoteColumns` in their order. `edited` and the labels are not among them
// and stay empty.
StoredNote readNote(const Statement& s) {
  StoredNote note;
  note.id = s.identifier(0);
  note.title = s.noteText(1);
  note.body = s.noteText(2);
  note.rich = s.noteText(3);
  note.document = s.identifier(4);
  note.server = s.identifier(5);
  note.created = s.identifier(6);
  note.op = s.identifier(7);
  note.tz = s.identifier(8);
  note.deleted = s.identifier(9) == "1";
  note.copy = s.identifier(10) == "1";
  return note;
}

// Rolls back on destruction unless `commit` succeeded, so an exception undoes the whole group.
// IMMEDIATE takes the write lock at the start, so no other connection can write between a read and
// the write that depends on it. SQLite refuses a BEGIN inside a transaction, so methods called
// within one must not open their own.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(kOperationFailed);
    }
  }
  ~Transaction() {
    if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    // When COMMIT fails, `open_` stays true and the destructor still rolls back.
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(kOperationFailed);
    open_ = false;
  }
  // Rolls back now; false when the rollback itself failed.
  bool rollback() {
    // Cleared first, so the destructor does not try a second rollback.
    open_ = false;
    return sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  sqlite3* db_;
  bool open_ = true;
};

std::string sql(std::string_view head, std::string_view tail) {
  std::string text(head);
  text += kNoteColumns;
  text += tail;
  return text;
}

std::string isoDate(const date::year_month_day& day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

// Local day number and civil time of an instant in the current zone (UTC when the zone is not known).
struct LocalInstant {
  std::int64_t dayNumber = 0;
  platform::CivilTime civil;
};

// The offset is looked up for the given instant and not for the present, because a zone with
// daylight saving time has different offsets over the year.
LocalInstant localInstant(std::int64_t unixSeconds) {
  const std::int64_t offset = platform::tz::currentUtcOffsetSeconds(unixSeconds).value_or(0);
  const std::int64_t local = unixSeconds + offset;
  // Integer division cuts toward zero, so negative values are rounded down by hand. For -1 this
  // gives -((1 + 86399) / 86400) = -1, and the second of the day becomes 86399, the last second
  // before the epoch.
  const std::int64_t dayNumber = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  const std::int64_t secondOfDay = local - dayNumber * 86400;
  const date::year_month_day ymd{date::sys_days{date::days{dayNumber}}};
  LocalInstant result;
  result.dayNumber = dayNumber;
  result.civil = {static_cast<int>(ymd.year()),
                  static_cast<int>(static_cast<unsigned>(ymd.month())),
                  static_cast<int>(static_cast<unsigned>(ymd.day())),
                  static_cast<int>(secondOfDay / 3600),
                  static_cast<int>(secondOfDay % 3600 / 60),
                  0,
                  0};
  return result;
}

// Turns the platform's civil time back into UTC by subtracting its offset: 10:00 at an offset of
// 60 minutes gives 09:00 UTC. The millisecond clock is used when no local time is available.
std::int64_t nowUnixSeconds() {
  if (const auto now = platform::currentLocalTime()) {
    const auto& c = now->time;
    const date::year_month_day ymd{date::year{c.year}, date::month{static_cast<unsigned>(c.month)},
                                   date::day{static_cast<unsigned>(c.day)}};
    const std::int64_t local =
        date::sys_days{ymd}.time_since_epoch().count() * 86400LL + c.hour * 3600 + c.minute * 60 + c.second;
    return local - now->utcOffsetMinutes * 60LL;
  }
  return platform::systemTimeMs() / 1000;
}

// Creation and edit stamps come from the platform clock, as "now" does for the day labels, so a
// note written a moment ago is always "today" (SQLite's own clock would differ under a test's
// or a render's set time).
std::string nowStamp() {
  // The millisecond precision makes %S print three decimals, as in 2025-03-01T13:30:00.250Z, the
  // same shape as the default of the `created` column.
  const std::int64_t ms = platform::systemTimeMs();
  const auto instant = date::sys_time<std::chrono::milliseconds>{std::chrono::milliseconds{ms}};
  return date::format("%Y-%m-%dT%H:%M:%SZ", instant);
}

}  // namespace

NotesStore::NotesStore(const std::filesystem::path& path, std::string account) {
  if (account.empty()) throw std::invalid_argument("Notes requires an account");
  account_ = std::move(account);
  const std::string utf8Path = path.string();
  if (sqlite3_open_v2(utf8Path.c_str(), &database_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle that must be closed; closing a null one does nothing.
    sqlite3_close(database_);
    database_ = nullptr;
    throw std::runtime_error("Could not open Notes database");
  }
  try {
    // Waits up to one second for a lock held by another connection. It is set first so that the
    // statements below wait as well.
    sqlite3_busy_timeout(database_, 1000);
    // WAL lets readers continue during a write, and FULL syncs the log at each commit, so a
    // committed note outlasts a power failure.
    execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    execute(kSchema);
    bool hasDocument = false;
    {
      sqlite3_stmt* probe = nullptr;
      // `Statement` would bind the account to the only parameter, so this query uses the plain
      // API.
      if (sqlite3_prepare_v2(database_, "SELECT 1 FROM pragma_table_info('drafts') WHERE name=?", -1, &probe,
                             nullptr) != SQLITE_OK) {
        sqlite3_finalize(probe);
        throw std::runtime_error(kPrepareFailed);
      }
      const int bound = sqlite3_bind_text(probe, 1, "document", -1, SQLITE_TRANSIENT);
      const int result = bound == SQLITE_OK ? sqlite3_step(probe) : SQLITE_ERROR;
      // Finalized before the results are judged, so none of the throws below leaves the statement
      // open.
      sqlite3_finalize(probe);
      if (bound != SQLITE_OK) throw std::runtime_error(kBindFailed);
      if (result != SQLITE_ROW && result != SQLITE_DONE) throw std::runtime_error(kAccessFailed);
      hasDocument = result == SQLITE_ROW;
    }
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, and the one in the schema
    // lacks this column. Drafts saved before the column was added hold NULL in it, which
    // `loadDraft` and `pruneImages` take into account.
    if (!hasDocument) execute("ALTER TABLE drafts ADD COLUMN document TEXT");
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the connection is closed here.
    sqlite3_close(database_);
    database_ = nullptr;
    throw;
  }
}

NotesStore::~NotesStore() { sqlite3_close(database_); }

void NotesStore::execute(const char* text) {
  if (sqlite3_exec(database_, text, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(kOperationFailed);
}

std::vector<StoredNote> NotesStore::listNotes() {
  // Taken once, so all labels of one list refer to the same day even when midnight passes while it
  // is read.
  const LocalInstant today = localInstant(nowUnixSeconds());
  // The extra column is the time of the last edit, or of creation when there was none, in Unix
  // seconds. `julianday` compares instants instead of spellings, and `rowid` puts the later row
  // first among equals.
  Statement s(database_,
              sql("SELECT ",
                  ",strftime('%s',coalesce(edited,created)) FROM notes WHERE account=? AND deleted=0 "
                  "ORDER BY julianday(coalesce(edited,created)) DESC,rowid DESC"),
              account_);
  std::vector<StoredNote> notes;
  while (s.step()) {
    StoredNote note = readNote(s);
    const LocalInstant at = localInstant(s.integer(11));
    // The system's time formatting writes into 128 characters at most.
    if (auto time = platform::formatShortTime(at.civil); time && time->size() < 128) note.timeLabel = std::move(*time);
    // Calendar days are compared, not 24 hours: a note from 23:59 is already "yesterday" two
    // minutes later.
    if (at.dayNumber == today.dayNumber) {
      note.dateLabel = u"today";
    } else if (at.dayNumber == today.dayNumber - 1) {
      note.dateLabel = u"yesterday";
    } else if (auto formatted = platform::formatDate(at.civil, "MMM d, yyyy")) {
      note.dateLabel = std::move(*formatted);
    } else {
      // The fallback consists of ASCII digits and hyphens, so each char can be widened to one
      // UTF-16 unit.
      const std::string fallback = isoDate(date::year_month_day{date::sys_days{date::days{at.dayNumber}}});
      note.dateLabel.assign(fallback.begin(), fallback.end());
    }
    notes.push_back(std::move(note));
  }
  return notes;
}

// Notes marked as deleted are returned too, so a caller must look at `deleted`.
std::optional<StoredNote> NotesStore::findNote(const std::string& id) {
  Statement s(database_, sql("SELECT ", " FROM notes WHERE account=? AND id=?"), account_);
  s.text(2, id);
  if (!s.step()) return std::nullopt;
  return readNote(s);
}

// Inserts the note as a pending change and clears the draft in the same transaction, so a failure
// leaves the draft in place and no note behind. The zone, the creation time and `op` are set here,
// and the values in `note` for them are ignored.
void NotesStore::createNote(const StoredNote& note) {
  Transaction transaction(database_);
  {
    Statement s(database_,
                "INSERT INTO notes(account,id,title,body,rich,document,tz,op,copy,created) "
                "VALUES(?,?,?,?,?,?,?,lower(hex(randomblob(16))),?,?)",
                account_);
    s.text(2, note.id).text16(3, note.title).text16(4, note.body).text16(5, note.rich).text(6, note.document);
    s.text(7, platform::tz::currentZoneName()).text(8, note.copy ? "1" : "0").text(9, nowStamp());
    s.run();
  }
  Statement(database_, "DELETE FROM drafts WHERE account=?", account_).run();
  transaction.commit();
}

// Every call draws a new `op`, even when the text is the same, so an answer to an earlier request
// no longer matches the row. The stored server copy is replaced only when `note.server` is not
// empty: `nullif` turns '' into NULL and `coalesce` then keeps the old value.
void NotesStore::updateNote(const StoredNote& note) {
  Statement s(database_,
              "UPDATE notes SET title=?2,body=?3,rich=?4,document=?6,op=lower(hex(randomblob(16))),server=coalesce("
              "nullif(?7,''),server),edited=?8 WHERE account=?1 AND id=?5 AND "
              "deleted=0",
              account_);
  s.text16(2, note.title).text16(3, note.body).text16(4, note.rich).text(5, note.id).text(6, note.document);
  s.text(7, note.server).text(8, nowStamp());
  s.run();
  // SQLite counts matched rows even when their values stay the same, so 0 means that the note is
  // missing or marked as deleted.
  if (sqlite3_changes(database_) == 0) throw std::runtime_error("Note is unavailable");
}

// A note with neither a server copy nor a creation request was never prepared for sending and is
// removed at once. Any other note is only marked and gets a new `op`, so that `nextPendingNote`
// finds it and the deletion can be reported.
void NotesStore::deleteNote(const std::string& id) {
  {
    Statement s(database_,
                "DELETE FROM notes WHERE account=?1 AND id=?2 AND server='' AND NOT EXISTS (SELECT 1 FROM "
                "create_requests WHERE account=?1 AND id=?2)",
                account_);
    s.text(2, id).run();
    // Rows deleted by triggers are not counted, so this tells only whether the note itself was
    // removed.
    if (sqlite3_changes(database_) != 0) return;
  }
  Statement s(database_, "UPDATE notes SET deleted=1,op=lower(hex(randomblob(16))) WHERE account=? AND id=?", account_);
  s.text(2, id).run();
}

// Without a saved draft the result is an empty note. The `coalesce` covers drafts whose document
// is NULL, which `identifier` would refuse.
StoredNote NotesStore::loadDraft() {
  Statement s(database_, "SELECT title,body,rich,coalesce(document,'') FROM drafts WHERE account=?", account_);
  StoredNote draft;
  if (!s.step()) return draft;
  draft.title = s.noteText(0);
  draft.body = s.noteText(1);
  draft.rich = s.noteText(2);
  draft.document = s.identifier(3);
  return draft;
}

void NotesStore::saveDraft(const StoredNote& draft) {
  Statement s(database_, "INSERT OR REPLACE INTO drafts(account,title,body,rich,document) VALUES(?,?,?,?,?)", account_);
  s.text16(2, draft.title).text16(3, draft.body).text16(4, draft.rich).text(5, draft.document).run();
}

// Keeps unsaved edits for `restoreEditor`, one row for each account. When title, body and document
// equal the stored note, the row is deleted instead, so nothing is restored later; a difference in
// `rich` alone does not count. The delete also names the note, so it leaves the state of another
// note alone.
void NotesStore::saveEditorState(const StoredNote& edited, const StoredNote& stored) {
  if (edited.title == stored.title && edited.body == stored.body && sameDocument(edited.document, stored.document)) {
    Statement s(database_, "DELETE FROM note_editor WHERE account=? AND id=?", account_);
    s.text(2, edited.id).run();
    return;
  }
  // No columns are named, so the values must follow the order in `kSchema`.
  Statement s(database_, "INSERT OR REPLACE INTO note_editor VALUES(?,?,?,?,?,?,?)", account_);
  s.text(2, edited.id).text16(3, edited.title).text16(4, edited.body).text16(5, edited.rich);
  // Saves the server copy the edit started from, not the one in `edited`.
  s.text(6, edited.document).text(7, stored.server).run();
}

// Turns the saved editor state into a note. If the note still exists, it is updated and returned.
// If it is gone or deleted, the text becomes a new note marked as a copy, and the result is empty,
// just as when there was nothing to restore.
std::optional<StoredNote> NotesStore::restoreEditor() {
  Transaction transaction(database_);
  try {
    std::optional<StoredNote> editor;
    {
      Statement s(database_, "SELECT id,title,body,rich,document,server FROM note_editor WHERE account=?", account_);
      if (s.step()) {
        StoredNote state;
        state.id = s.identifier(0);
        state.title = s.noteText(1);
        state.body = s.noteText(2);
        state.rich = s.noteText(3);
        state.document = s.identifier(4);
        state.server = s.identifier(5);
        editor = std::move(state);
      }
    }
    if (!editor) {
      transaction.commit();
      return std::nullopt;
    }
    std::optional<StoredNote> result;
    const auto existing = findNote(editor->id);
    if (existing && !existing->deleted) {
      // Passes on the server copy saved with the edit, so a later update is built against the
      // state the person was editing.
      updateNote(*editor);
      result = findNote(editor->id);
    } else {
      {
        Statement s(database_,
                    "INSERT INTO notes(account,id,title,body,rich,document,tz,op,copy) "
                    "VALUES(?,lower(hex(randomblob(16))),?,?,?,?,?,lower(hex(randomblob(16))),1)",
                    account_);
        s.text16(2, editor->title).text16(3, editor->body).text16(4, editor->rich).text(5, editor->document);
        s.text(6, platform::tz::currentZoneName()).run();
      }
      // The copy's id was drawn inside the INSERT, so the row is found through its rowid. No other
      // insert may come between the two statements.
      Statement s(database_,
                  "INSERT INTO copy_origins(account,id,original) SELECT account,id,?2 FROM notes WHERE account=?1 "
                  "AND rowid=last_insert_rowid()",
                  account_);
      s.text(2, editor->id).run();
    }
    // Part of the same transaction, so the same text cannot be restored twice.
    Statement(database_, "DELETE FROM note_editor WHERE account=?", account_).run();
    transaction.commit();
    return result;
  } catch (...) {
    // Rolls back by hand so that a failed rollback is reported; otherwise the original exception
    // goes on to the caller.
    if (!transaction.rollback()) throw std::runtime_error(kOperationFailed);
    throw;
  }
}

bool NotesStore::introSeen(const std::string& version) {
  Statement s(database_, "SELECT 1 FROM notes_intro WHERE account=? AND version=?", account_);
  s.text(2, version);
  return s.step();
}

// The account is the primary key, so a new version replaces the old one and `introSeen` is then
// false for the old.
void NotesStore::markIntroSeen(const std::string& version) {
  Statement s(database_, "INSERT OR REPLACE INTO notes_intro(account,version) VALUES(?,?)", account_);
  s.text(2, version).run();
}

// The digest is the key, so a second save under the same digest keeps the bytes already stored.
void NotesStore::saveImage(const std::string& digest, const std::string& bytes) {
  Statement s(database_, "INSERT OR IGNORE INTO images(account,digest,bytes) VALUES(?,?,?)", account_);
  s.text(2, digest).blob(3, bytes).run();
}

std::optional<std::string> NotesStore::loadImage(const std::string& digest) {
  Statement s(database_, "SELECT bytes FROM images WHERE account=? AND digest=?", account_);
  s.text(2, digest);
  if (!s.step()) return std::nullopt;
  return s.bytes(0);
}

// Deletes the pictures whose digest appears in none of the account's drafts, notes, server copies,
// editor states or creation requests; the digest is searched as plain text. A draft with rich text
// but a NULL document keeps every picture, because its references cannot be told. Notes marked as
// deleted still count as users.
void NotesStore::pruneImages() {
  Statement(database_,
            "DELETE FROM images WHERE account=?1 AND NOT EXISTS(SELECT 1 FROM drafts WHERE account=?1 AND "
            "(instr(document,images.digest)>0 OR (document IS NULL AND rich!=''))) AND NOT EXISTS(SELECT 1 FROM "
            "notes WHERE account=?1 AND (instr(document,images.digest)>0 OR instr(server,images.digest)>0)) AND "
            "NOT EXISTS(SELECT 1 FROM note_editor WHERE account=?1 AND (instr(document,images.digest)>0 OR "
            "instr(server,images.digest)>0)) AND NOT EXISTS(SELECT 1 FROM create_requests WHERE account=?1 AND "
            "instr(document,images.digest)>0)",
            account_)
      .run();
}

// `length` of a blob is its size in bytes. A picture that is not stored counts as 0.
bool NotesStore::documentWithinLimits(const std::string& document) {
  return noteDocumentWithinLimits(document, [this](const std::string& digest) -> std::uint64_t {
    Statement s(database_, "SELECT length(bytes) FROM images WHERE account=? AND digest=?", account_);
    s.text(2, digest);
    return s.step() ? std::stoull(s.identifier(0)) : 0;
  });
}

std::map<std::string, std::uint64_t> NotesStore::imageSizes() {
  std::map<std::string, std::uint64_t> sizes;
  Statement s(database_, "SELECT digest,length(bytes) FROM images WHERE account=?", account_);
  while (s.step()) sizes[s.identifier(0)] = std::stoull(s.identifier(1));
  return sizes;
}

// Returns the pending note with the lowest rowid whose id is not in `skip`, so a caller can pass
// over notes that failed and go on. Deleted notes are included, because their deletion has to be
// sent.
std::optional<StoredNote> NotesStore::nextPendingNote(const std::set<std::string>& skip) {
  Statement s(database_, sql("SELECT ", " FROM notes WHERE account=? AND op!='' ORDER BY rowid"), account_);
  while (s.step()) {
    if (skip.contains(s.identifier(0))) continue;
    return readNote(s);
  }
  return std::nullopt;
}

// Fixes the content of a creation request at its first attempt. A later call does not overwrite
// the stored row and returns its title, body, document and `op` in place of the current ones. If
// the note changes from "A" to "B" between two attempts, the second still sends "A".
StoredNote NotesStore::pendingCreation(StoredNote note) {
  {
    Statement s(database_,
                "INSERT OR IGNORE INTO create_requests(account,id,title,body,document,op) VALUES(?,?,?,?,?,?)",
                account_);
    s.text(2, note.id).text16(3, note.title).text16(4, note.body).text(5, note.document).text(6, note.op).run();
  }
  Statement s(database_, "SELECT title,body,document,op FROM create_requests WHERE account=? AND id=?", account_);
  s.text(2, note.id);
  if (!s.step()) throw std::runtime_error("Missing pending note creation");
  note.title = s.noteText(0);
  note.body = s.noteText(1);
  note.document = s.identifier(2);
  note.op = s.identifier(3);
  return note;
}

void NotesStore::deleteCreateRequest(const std::string& id) {
  Statement s(database_, "DELETE FROM create_requests WHERE account=? AND id=?", account_);
  s.text(2, id).run();
}

void NotesStore::applyServerNote(const StoredNote& note, const std::string& expectedOp) {
  applyServerNoteUnlocked(note, expectedOp);
}

// Opens no transaction, so that `keepConflictCopy` can call it inside its own. A missing note is
// inserted. An existing one is overwritten and loses its `op` only if that equals `expectedOp`;
// otherwise nothing changes and no error is raised. The rich text is kept only when body and
// document are unchanged, since it would otherwise show the old text.
void NotesStore::applyServerNoteUnlocked(const StoredNote& note, const std::string& expectedOp) {
  Statement s(database_,
              "INSERT INTO notes(account,id,title,body,rich,document,server,created,edited,tz) "
              "VALUES(?1,?2,?3,?4,'',?5,?6,?7,nullif(?8,''),?9) ON CONFLICT(account,id) DO UPDATE SET "
              "server=excluded.server,title=excluded.title,body=excluded.body,document=excluded.document,rich=CASE "
              "WHEN notes.body=excluded.body AND notes.document=excluded.document THEN notes.rich ELSE '' "
              "END,created=excluded.created,edited=excluded.edited,op='' WHERE notes.op=?10",
              account_);
  s.text(2, note.id).text16(3, note.title).text16(4, note.body).text(5, note.document).text(6, note.server);
  s.text(7, note.created).text(8, note.edited).text(9, note.tz).text(10, expectedOp).run();
}

// Puts a pending note on a new server copy without ending the pending change: `op` stays. An edit
// saved in the meantime has drawn another `op`, so the row no longer matches and that edit is
// kept.
void NotesStore::rebaseNote(const StoredNote& note) {
  Statement s(database_,
              "UPDATE notes SET server=?2,title=?3,body=?4,document=?5,rich=?6 WHERE account=?1 AND id=?7 AND op=?8",
              account_);
  s.text(2, note.server).text16(3, note.title).text16(4, note.body).text(5, note.document).text16(6, note.rich);
  s.text(7, note.id).text(8, note.op).run();
}

// Replaces only the server copy, from which `updateBody` and `deleteBody` read the revision. A
// note without a pending change is left alone.
void NotesStore::setPendingRevision(const std::string& id, const std::string& server) {
  Statement s(database_, "UPDATE notes SET server=?2 WHERE account=?1 AND id=?3 AND op!=''", account_);
  s.text(2, server).text(3, id).run();
}

// Removes the row itself instead of marking it; the triggers clear its request, origin and
// hand-offs.
void NotesStore::removeNote(const std::string& id) {
  Statement s(database_, "DELETE FROM notes WHERE account=? AND id=?", account_);
  s.text(2, id).run();
}

// Saves the local text as a new note before the server's version takes its place. `copy` supplies
// the new id, the title and the expected `op`; the body, rich text, document and zone come from
// the stored row. If the note was changed again or deleted, no copy is made and the result is
// false.
bool NotesStore::keepConflictCopy(StoredNote copy, const StoredNote& serverNote) {
  Transaction transaction(database_);
  bool made = false;
  {
    Statement s(database_,
                "INSERT INTO notes(account,id,title,body,rich,document,tz,op,copy) SELECT "
                "account,?2,?3,body,rich,document,tz,lower(hex(randomblob(16))),1 FROM notes WHERE account=?1 AND "
                "id=?4 AND op=?5 AND deleted=0",
                account_);
    s.text(2, copy.id).text16(3, copy.title).text(4, serverNote.id).text(5, copy.op).run();
    made = sqlite3_changes(database_) != 0;
  }
  if (made) {
    Statement s(database_, "INSERT INTO copy_origins(account,id,original) VALUES(?,?,?)", account_);
    s.text(2, copy.id).text(3, serverNote.id).run();
  }
  // Must come after the copy was inserted, because it overwrites the text the copy is taken from.
  // It checks the same `op`, so a newer local change is neither copied nor lost.
  applyServerNoteUnlocked(serverNote, copy.op);
  transaction.commit();
  return made;
}

// Like `keepConflictCopy`, but the original goes away afterwards. A copy is made for any pending
// change that is not a deletion; the original is removed in either case.
bool NotesStore::keepLocalCopyAndRemove(const StoredNote& copy, const std::string& id) {
  Transaction transaction(database_);
  bool made = false;
  {
    Statement s(database_,
                "INSERT INTO notes(account,id,title,body,rich,document,tz,op,copy) SELECT "
                "account,?2,?3,body,rich,document,tz,lower(hex(randomblob(16))),1 FROM notes WHERE account=?1 AND "
                "id=?4 AND op!='' AND deleted=0",
                account_);
    s.text(2, copy.id).text16(3, copy.title).text(4, id).run();
    made = sqlite3_changes(database_) != 0;
  }
  if (made) {
    Statement s(database_, "INSERT INTO copy_origins(account,id,original) VALUES(?,?,?)", account_);
    s.text(2, copy.id).text(3, id).run();
  }
  {
    // The trigger deletes the origin row stored under the original's id. The row written above is
    // stored under the copy's id and stays.
    Statement s(database_, "DELETE FROM notes WHERE account=? AND id=?", account_);
    s.text(2, id).run();
  }
  transaction.commit();
  return made;
}

// Returns `id` itself for a note that is no copy. Only one step is followed, so a copy of a copy
// leads to the note it was taken from.
std::string NotesStore::copiedFrom(const std::string& id) {
  Statement s(database_, "SELECT original FROM copy_origins WHERE account=? AND id=?", account_);
  s.text(2, id);
  if (!s.step()) return id;
  return s.identifier(0);
}

// Stores what must still be reported and, when the item is known, the payload of its hand-off. A
// second hand-off of the same item replaces the row and its `op`, so finishing the first receipt
// no longer deletes it.
void NotesStore::saveReceipt(const CalendarReceipt& receipt) {
  Transaction transaction(database_);
  {
    // SQLite does not fire delete triggers for replaced rows while recursive triggers are off, the
    // default, so replacing a receipt leaves its hand-off in place.
    Statement s(database_, "INSERT OR REPLACE INTO receipts(account,id,op,payload) VALUES(?,?,?,?)", account_);
    s.text(2, receipt.id).text(3, receipt.op).text(4, receipt.payload).run();
  }
  if (!receipt.item.empty()) {
    Statement s(database_, "INSERT OR REPLACE INTO handoffs(account,id,item,payload,op) VALUES(?,?,?,?,?)", account_);
    s.text(2, receipt.id).text(3, receipt.item).text(4, receipt.payload).text(5, receipt.op).run();
  }
  transaction.commit();
}

// Works like `nextPendingNote`, but `skip` holds operations instead of note ids.
std::optional<CalendarReceipt> NotesStore::nextReceipt(const std::set<std::string>& skip) {
  Statement s(database_, "SELECT id,op,payload FROM receipts WHERE account=? ORDER BY rowid", account_);
  while (s.step()) {
    std::string op = s.identifier(1);
    if (skip.contains(op)) continue;
    return CalendarReceipt{s.identifier(0), std::move(op), s.identifier(2), {}};
  }
  return std::nullopt;
}

// The `finished_handoff` trigger also removes the hand-off with this `op`, after which
// `loadHandoff` no longer finds it.
void NotesStore::deleteReceipt(const std::string& op) {
  Statement s(database_, "DELETE FROM receipts WHERE account=? AND op=?", account_);
  s.text(2, op).run();
}

// The `receipts` table has no item column, so the payload of each of the note's receipts is
// searched for the item's id.
bool NotesStore::hasItemReceipt(const std::string& id, const std::string& itemId) {
  Statement s(database_, "SELECT payload FROM receipts WHERE account=? AND id=?", account_);
  s.text(2, id);
  while (s.step()) {
    // Parses without exceptions: malformed text gives a discarded value, which is no object and is
    // skipped on the next line.
    const Json payload = Json::parse(s.identifier(0), nullptr, false);
    if (!payload.is_object()) continue;
    const auto item = payload.find("item");
    if (item == payload.end() || !item->is_object()) continue;
    const std::string found = item->value("item_id", std::string());
    if (found == itemId) return true;
  }
  return false;
}

// An empty result means that no hand-off of this item is waiting to be reported.
std::optional<std::string> NotesStore::loadHandoff(const std::string& id, const std::string& item) {
  Statement s(database_, "SELECT payload FROM handoffs WHERE account=? AND id=? AND item=?", account_);
  s.text(2, id).text(3, item);
  if (!s.step()) return std::nullopt;
  return s.identifier(0);
}

}  // namespace murmurquill::notes
