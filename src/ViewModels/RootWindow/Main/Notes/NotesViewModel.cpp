/*
 * Runs note edits and deletions through the local store first, then reports them as metrics and
 * asks the synchronisation engine to run. The constructor recovers what the editor left in the
 * store before it starts the timer, whose ticks reach the engine through a weak pointer. The free
 * functions below hold rules that need no view model: length limits, search, share text, and what
 * a note's server state and document say about retries, events and structure. The calendar
 * hand-offs use the same store and engine.
 */
#include "ViewModels/RootWindow/Main/Notes/NotesViewModel.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Notes/NoteDocument.h"
#include "Services/Notes/NotesProtocol.h"
#include "platform/core/LocaleText.h"
#include "platform/core/TextCase.h"

namespace murmurquill::notes {
namespace {

using Json = nlohmann::json;

constexpr std::chrono::milliseconds kSyncInterval{15000};

bool isBlank(std::u16string_view text) {
  for (const char16_t c : text) {
    if (!platform::isWideSpace(c)) return false;
  }
  return true;
}

// The result is a view into the caller's text, so that text must outlive it. All-blank text gives
// an empty view.
std::u16string_view trimmed(std::u16string_view text) {
  while (!text.empty() && platform::isWideSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && platform::isWideSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

// Counts every unit except low surrogates, so a surrogate pair counts once: "a" plus one emoji is
// three units but two code points. An unpaired high surrogate counts as one, an unpaired low one
// as none.
std::size_t codePointCount(std::u16string_view text) noexcept {
  std::size_t count = 0;
  for (const char16_t c : text) {
    if (c < 0xDC00 || c > 0xDFFF) ++count;
  }
  return count;
}

// Members initialise in the order the header declares them: the store must exist before the engine
// that receives it, and the engine takes its copy of `executor` before `executor_` moves the
// parameter away. Reordering the declarations would break both.
NotesViewModel::NotesViewModel(const std::filesystem::path& databasePath, std::string account,
                               HistoryService& historyService, IMetrics& metrics, const IStringLocalizer& localizer,
                               std::shared_ptr<ISerialExecutor> executor, std::unique_ptr<IRepeatingTimer> syncTimer)
    : localizer(localizer),
      metrics(metrics),
      store(databasePath, std::move(account)),
      synchronization(std::make_shared<NotesSynchronization>(store, historyService, localizer.localize("Notes_EditCopy"),
                                                             metrics, executor)),
      executor_(std::move(executor)) {
  restoreEditor();
  syncTimer_ = std::move(syncTimer);
  if (!syncTimer_) return;
  // The weak pointer keeps the timer from extending the engine's life; the lock holds the engine
  // for the length of one tick.
  syncTimer_->start(kSyncInterval, [engine = std::weak_ptr<NotesSynchronization>(synchronization)] {
    const auto live = engine.lock();
    if (!live) return;
    try {
      live->synchronize();
    } catch (const std::exception&) {
      // The next tick tries the same step again; the page reports failures of its own requests.
    }
  });
}

// The timer stops before the engine goes, so no tick starts against an engine being released. The
// store is a member and is destroyed after this body, once this reference to the engine is
// dropped.
NotesViewModel::~NotesViewModel() {
  if (syncTimer_) syncTimer_->stop();
  syncTimer_.reset();
  synchronization.reset();
}

void NotesViewModel::trackSaved(const StoredNote& note, const char* operation) {
  MetricEvent event;
  event.name = "note_saved";
  event.properties["note_id"] = note.id;
  event.properties["operation_id"] = note.op;
  event.properties["operation"] = std::string(operation);
  event.properties["input_source"] = std::string("editor");
  event.properties["sync_pending"] = true;
  event.properties["status"] = std::string("success");
  event.properties["platform"] = std::string("windows");
  metrics.track(std::move(event));
}

// Reports a recovered edit but does not synchronise; sending it is left to the timer or the next
// request.
void NotesViewModel::restoreEditor() {
  if (const auto restored = store.restoreEditor()) trackSaved(*restored, "edit");
}

bool NotesViewModel::canSave(const StoredNote& draft) {
  return noteCanBeSaved(draft, [this](const std::string& document) { return store.documentWithinLimits(document); });
}

std::u16string NotesViewModel::contentNotice(const StoredNote& draft) {
  return noteContentNotice(localizer, draft,
                           [this](const std::string& document) { return store.documentWithinLimits(document); });
}

// A blank title is allowed, a blank body is not. The document check comes last, so it runs only
// for drafts whose text already passes.
bool noteCanBeSaved(const StoredNote& draft, const DocumentLimitCheck& withinLimits) {
  return codePointCount(draft.title) <= kMaxTitleCodePoints && codePointCount(draft.body) <= kMaxBodyCodePoints &&
         !isBlank(draft.body) && withinLimits(draft.document);
}

// The notices that block saving come first. "Notes_Long" is advice for a body above the long mark
// but within the maximum. A blank body gets no notice here, although it cannot be saved.
std::u16string noteContentNotice(const IStringLocalizer& localizer, const StoredNote& draft,
                                 const DocumentLimitCheck& withinLimits) {
  const std::size_t body = codePointCount(draft.body);
  if (body > kMaxBodyCodePoints || codePointCount(draft.title) > kMaxTitleCodePoints) {
    return localizer.localize("Notes_TooLong");
  }
  if (!withinLimits(draft.document)) return localizer.localize("Notes_RichContentLimit");
  if (body > kLongBodyCodePoints) return localizer.localize("Notes_Long");
  return {};
}

// An empty id means a new note; otherwise `stored` is the version the draft is compared with.
void NotesViewModel::saveNote(StoredNote draft, const StoredNote& stored) {
  if (!canSave(draft)) throw std::invalid_argument("Invalid note length");
  const char* operation = "edit";
  if (!draft.id.empty()) {
    if (draft.title == stored.title && draft.body == stored.body && sameDocument(draft.document, stored.document)) {
      return;
    }
    store.updateNote(draft);
  } else {
    draft.id = newIdentifier();
    store.createNote(draft);
    operation = "create";
  }
  // Read back from the store because the metric needs the operation id of the stored row, which
  // the draft may not carry.
  if (const auto saved = store.findNote(draft.id)) trackSaved(*saved, operation);
  synchronization->synchronize();
}

void NotesViewModel::deleteNote(const std::string& id) {
  store.deleteNote(id);
  // A row that survives deletion supplies the operation id and means the deletion is still to be
  // sent. With no row left, a fresh identifier is used and `sync_pending` is false.
  const auto tombstone = store.findNote(id);
  MetricEvent event;
  event.name = "note_deleted";
  event.properties["note_id"] = id;
  event.properties["operation_id"] = tombstone ? tombstone->op : newIdentifier();
  event.properties["sync_pending"] = tombstone.has_value();
  event.properties["platform"] = std::string("windows");
  metrics.track(std::move(event));
  synchronization->synchronize();
}

void NotesViewModel::retryOrganization(const std::string& id) {
  const auto note = store.findNote(id);
  // Eligibility is judged on the row as stored now, so a stale request from the page does nothing.
  if (note && organizationStatus(*note).canRetry) synchronization->organize(*note);
}

ObserverConnection NotesViewModel::addObserver(std::weak_ptr<INotesObserver> observer) {
  return synchronization->addObserver(std::move(observer));
}

bool noteMatchesSearch(const StoredNote& note, const std::u16string& query) {
  const std::u16string_view wanted = trimmed(query);
  if (wanted.empty()) return true;
  // Title and body are searched separately, so a query spanning both does not match. A search that
  // yields no answer counts as no match.
  return (!note.title.empty() && platform::findIgnoringCaseAndAccents(note.title, wanted).value_or(false)) ||
         (!note.body.empty() && platform::findIgnoringCaseAndAccents(note.body, wanted).value_or(false));
}

std::u16string noteShareText(const StoredNote& note) {
  const auto lineEnd = note.body.find_first_of(u"\r\n");
  const std::u16string_view firstLine = std::u16string_view(note.body).substr(0, lineEnd);
  // Avoids sharing the title twice: title "Milk" with body "Milk\r\neggs" gives the body alone,
  // while title "Shop" is put on a line above it.
  if (note.title.empty() || firstLine == note.title) return note.body;
  return note.title + u"\r\n" + note.body;
}

NoteOrganization organizationStatus(const StoredNote& note) {
  NoteOrganization status;
  if (!note.server.empty()) {
    const Json server = Json::parse(note.server);
    // A retry is considered only for a live note with no pending operation.
    if (!note.deleted && note.op.empty()) {
      // Without this throw, `find` on a non-object would return the end and the bad state would
      // pass as "no retry".
      if (!server.is_object()) throw Json::type_error::create(302, "note state must be an object", &server);
      if (const auto refresh = server.find("can_refresh"); refresh != server.end() && refresh->get<bool>()) {
        status.canRetry = server.value("organization_status", std::string()) == "failed";
      }
    }
    if (server.is_object()) {
      if (const auto items = server.find("items"); items != server.end() && items->is_array()) {
        for (const Json& item : *items) {
          // The null default and the JSON comparison let a missing or non-string "kind" count as
          // no event instead of throwing.
          if (item.is_object() && item.value("kind", Json()) == Json("event")) status.hasEvents = true;
        }
      }
    }
  }
  const auto checklistAt = [&](std::size_t at) {
    // The size test covers both characters read, and also rejects the position just past a
    // trailing newline.
    return note.body.size() >= at + 2 && (note.body[at] == u'\u2610' || note.body[at] == u'\u2611') &&
           note.body[at + 1] == u' ';
  };
  bool checklist = checklistAt(0);
  for (std::size_t i = note.body.find(u'\n'); !checklist && i != std::u16string::npos;
       i = note.body.find(u'\n', i + 1)) {
    checklist = checklistAt(i + 1);
  }
  bool images = false;
  if (!note.document.empty()) {
    const Json document = Json::parse(note.document);
    if (const auto found = document.find("images"); found != document.end() && !found->is_null()) {
      images = !found->empty();
    }
  }
  status.hasStructure = status.hasEvents || checklist || images;
  return status;
}

}  // namespace murmurquill::notes
