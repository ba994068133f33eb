/*
 * Keeps the local note store in step with the notes server by running a chain of small steps.
 * runNextStep picks one job, send hands it to the backend client, and the answer returns as a work
 * item on the executor, where a handler updates the store and usually calls runNextStep again.
 * requestInFlight_ keeps that chain to one request at a time, while organize requests and pictures
 * loaded directly through loadImage run beside it. skipped_ and conflictRounds_ stop a refused or
 * contested item from holding up the others. Callbacks reach the engine through weak_from_this(),
 * so it has to be owned by a shared_ptr.
 */
#include "Services/Notes/NotesSynchronization.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <type_traits>

#include "Services/Analytics/Metrics/Metrics.h"
#include "Services/Backend/BackendConventions.h"
#include "Services/Backend/HistoryService.h"
#include "Services/Foundation/Text/Digest.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"
#include "Services/Notes/NoteDocument.h"
#include "Services/Notes/NotesProtocol.h"
#include "Services/Notes/NotesStore.h"
#include "platform/core/Clock.h"

namespace murmurquill::notes {

using Json = nlohmann::json;

// Carries one answer from the backend client's worker to the engine's executor.
template <class... Bound>
class NotesResponseCallback final : public INotesResponseCallback {
 public:
  using Member = void (NotesSynchronization::*)(std::int32_t, std::string, Bound...);

  NotesResponseCallback(std::weak_ptr<NotesSynchronization> engine, std::shared_ptr<ISerialExecutor> executor,
                        Member member, Bound... bound)
      : engine_(std::move(engine)), executor_(std::move(executor)), member_(member), bound_(std::move(bound)...) {}

  // The bound values are moved into the work item, so one callback object can deliver one answer;
  // a second call would pass on emptied values.
  void complete(std::int32_t status, std::string body) override {
    try {
      std::apply(
          [&](Bound&... bound) {
            executor_->post(makeWeakMemberWorkItem<NotesSynchronization>(engine_, member_, status, std::move(body),
                                                                         std::move(bound)...));
          },
          bound_);
    } catch (const std::exception&) {
      // The queue is gone with its page: the answer has nobody left to reach.
    }
  }

 private:
  // Weak, so that an outstanding request does not keep the engine alive.
  std::weak_ptr<NotesSynchronization> engine_;
  std::shared_ptr<ISerialExecutor> executor_;
  Member member_;
  std::tuple<Bound...> bound_;
};

// Leads a picture fetch started by pushImages back into the step chain. Empty bytes count as a
// failed fetch. It calls the engine directly instead of posting, on whatever thread completes it.
class NotesSynchronization::PendingImageCallback final : public INoteImageCallback {
 public:
  PendingImageCallback(std::weak_ptr<NotesSynchronization> engine, std::string noteId)
      : engine_(std::move(engine)), noteId_(std::move(noteId)) {}
  void complete(std::string bytes) override {
    if (const auto engine = engine_.lock()) engine->pendingImageDone(noteId_, !bytes.empty());
  }

 private:
  std::weak_ptr<NotesSynchronization> engine_;
  std::string noteId_;
};

namespace {

constexpr char16_t kJson[] = u"application/json";

// Returns a discarded value instead of throwing on malformed text, so callers have to test
// is_object() or is_discarded() before reading from it.
Json lenient(const std::string& text) { return Json::parse(text, nullptr, false); }

std::string codeOf(const Json& answer) {
  if (!answer.is_object()) return {};
  const auto code = answer.find("code");
  return code != answer.end() && code->is_string() ? code->get<std::string>() : std::string();
}

// Needs a JSON object: value() throws on other types, and also when "deleted" is present but not a
// boolean.
bool isDeletedOnServer(const Json& note) { return note.value("deleted", false); }

}  // namespace

NotesSynchronization::NotesSynchronization(NotesStore& store, HistoryService& historyService,
                                           std::u16string editCopyTitle, IMetrics& metrics,
                                           std::shared_ptr<ISerialExecutor> executor)
    : store_(store),
      historyService_(historyService),
      editCopyTitle_(std::move(editCopyTitle)),
      metrics_(metrics),
      executor_(std::move(executor)) {}

NotesSynchronization::~NotesSynchronization() = default;

// Binds the extra arguments to the response so that the handler gets back the state the request
// was made from. It leaves requestInFlight_ alone: callers that belong to the step chain set it
// before sending, and the handler clears it.
template <class... Bound>
void NotesSynchronization::send(std::u16string method, std::string path, std::optional<std::string> body,
                                std::u16string contentType,
                                void (NotesSynchronization::*member)(std::int32_t, std::string, Bound...),
                                Bound... bound) {
  auto callback =
      std::make_unique<NotesResponseCallback<Bound...>>(weak_from_this(), executor_, member, std::move(bound)...);
  historyService_.syncNotes(std::move(method), std::move(path), std::move(body), std::move(callback),
                            std::move(contentType));
}

// Starts a fresh run. Clearing both sets gives notes and receipts that were refused or conflicted
// too often another turn. While a request is out the sets stay untouched, because the running
// chain still relies on them.
void NotesSynchronization::synchronize() {
  if (requestInFlight_) return;
  skipped_.clear();
  conflictRounds_.clear();
  runNextStep();
}

ObserverConnection NotesSynchronization::addObserver(std::weak_ptr<INotesObserver> observer) {
  return observers_.add(observer);
}

bool NotesSynchronization::isDismissing(const std::string& noteId, const std::string& itemId) const {
  return pendingDismissal_.pending && pendingDismissal_.noteId == noteId && pendingDismissal_.itemId == itemId;
}

void NotesSynchronization::resume() {
  if (!requestInFlight_) runNextStep();
}

// Picks work in a fixed order: pending notes, calendar receipts, a waiting dismissal, then the
// pull. Local changes therefore go out before server pages come in, and a dismissal is tried once
// no unskipped edit is waiting. It returns after starting one job; the handler of that job calls
// it again.
void NotesSynchronization::runNextStep() {
  if (requestInFlight_) return;
  if (auto pending = store_.nextPendingNote(skipped_)) {
    StoredNote p = std::move(*pending);
    // An empty server field means that no server revision of this note is stored yet, so it has to
    // be created rather than patched.
    if (p.server.empty() && !p.deleted) p = store_.pendingCreation(std::move(p));
    // Pictures go ahead of the document that names them. Each pass starts at most one transfer and
    // leaves; with two pictures missing on the server, the note itself is sent on the third pass.
    if (!p.deleted && !p.document.empty() && pushImages(p)) return;
    std::u16string method;
    std::string path;
    std::string body;
    if (p.server.empty() && !p.deleted) {
      method = u"POST";
      body = createBody(p);
    } else if (p.deleted) {
      method = u"DELETE";
      path = notePath(p.id);
      body = deleteBody(p);
    } else {
      // No body means there is nothing to send, so the stored server revision is applied and the
      // note is done. The next step is posted rather than called, so a row of such notes does not
      // nest calls.
      auto update = updateBody(p);
      if (!update) {
        store_.applyServerNote(noteFromJson(Json::parse(p.server)), p.op);
        executor_->post(makeWeakMemberWorkItem<NotesSynchronization>(weak_from_this(), &NotesSynchronization::resume));
        return;
      }
      method = u"PATCH";
      path = notePath(p.id);
      body = std::move(*update);
    }
    // Read here because p is moved into the request below.
    const bool deletion = p.deleted;
    requestInFlight_ = true;
    send<std::optional<StoredNote>, bool, std::chrono::steady_clock::time_point>(
        std::move(method), std::move(path), std::move(body), kJson, &NotesSynchronization::handleSyncResponse,
        std::optional<StoredNote>(std::move(p)), deletion, platform::steadyNow());
    return;
  }
  if (auto receipt = store_.nextReceipt(skipped_)) {
    requestInFlight_ = true;
    // Path and payload are copied out first, since the receipt is moved in the same call and the
    // order in which arguments are evaluated is not fixed.
    std::string path = notePath(receipt->id) + "/addition";
    std::string payload = receipt->payload;
    send<CalendarReceipt>(u"PATCH", std::move(path), std::move(payload), kJson,
                          &NotesSynchronization::handleAdditionResponse, std::move(*receipt));
    return;
  }
  // A dismissal edits the item list of the stored server revision. Without a readable one there is
  // nothing to build the request from, so it ends as failed, and this run stops without a pull.
  if (pendingDismissal_.pending) {
    Json server;
    if (const auto note = store_.findNote(pendingDismissal_.noteId); note && !note->server.empty()) {
      server = lenient(note->server);
    }
    if (server.is_object()) {
      sendDismissal(server, true);
    } else {
      finishDismissal(false);
    }
    return;
  }
  // The empty optional in place of a note is what tells handleSyncResponse that this was a pull.
  requestInFlight_ = true;
  send<std::optional<StoredNote>, bool, std::chrono::steady_clock::time_point>(
      u"GET", pullPath(cursor_), std::nullopt, kJson, &NotesSynchronization::handleSyncResponse, std::nullopt, false,
      platform::steadyNow());
}

// Returns true when a transfer was started, in which case the caller must stop and wait for its
// answer. A picture is left out if the last server revision lists its digest or this engine has
// already uploaded it for the note. With A and B in the server copy and A, B and C in the local
// document, only C is sent.
bool NotesSynchronization::pushImages(const StoredNote& note) {
  std::set<std::string> known;
  if (!note.server.empty()) {
    const Json server = lenient(note.server);
    if (server.is_object()) {
      const auto document = server.find("rich_document");
      if (document != server.end() && document->is_object()) {
        const auto images = document->find("images");
        if (images != document->end() && images->is_array()) {
          for (const Json& anchor : *images) {
            if (anchor.is_object() && anchor.contains("digest") && anchor["digest"].is_string()) {
              known.insert(anchor["digest"].get<std::string>());
            }
          }
        }
      }
    }
  }
  const Json document = Json::parse(note.document);
  const auto images = document.find("images");
  if (images == document.end() || !images->is_array()) return false;
  for (const Json& anchor : *images) {
    const std::string digest = anchor.at("digest").get<std::string>();
    // A digest that is not one names no picture this device could have stored or upload.
    if (!isImageDigest(digest)) continue;
    if (known.contains(digest) || uploadedImages_.contains({note.id, digest})) continue;
    if (const auto bytes = store_.loadImage(digest)) {
      // The same boundary has to appear in the body and in the content type, or the server cannot
      // split the parts.
      const std::string boundary = "MurmurQuill" + newIdentifier();
      std::string body = multipartBody(boundary, *bytes);
      std::u16string contentType = u"multipart/form-data; boundary=";
      contentType.append(boundary.begin(), boundary.end());
      requestInFlight_ = true;
      send<std::string, std::string>(u"POST", notePath(note.id) + "/images", std::move(body), std::move(contentType),
                                     &NotesSynchronization::handleImageUpload, note.id, digest);
      return true;
    }
    // The picture is not on this device, so it is fetched under the note this one was copied from.
    // loadImage does not set the flag itself; it is held here until pendingImageDone clears it.
    requestInFlight_ = true;
    loadImage(store_.copiedFrom(note.id), digest, std::make_unique<PendingImageCallback>(weak_from_this(), note.id));
    return true;
  }
  return false;
}

// Receives both push and pull answers. The flag is cleared first because applySyncResponse may
// start the next request, which runNextStep would refuse while the flag is set. An exception while
// applying turns the result into a failure, whatever the status was.
void NotesSynchronization::handleSyncResponse(std::int32_t status, std::string body, std::optional<StoredNote> pushed,
                                              bool deletion, std::chrono::steady_clock::time_point sent) {
  requestInFlight_ = false;
  bool success = status == 200 || status == 201;
  // A push counts as one change. A pull counts both lists, so 3 notes and 2 deleted ids give 5. A
  // successful pull that brought nothing is not reported.
  std::int64_t changed = 1;
  if (!pushed) {
    changed = 0;
    const Json answer = lenient(body);
    if (answer.is_object() && answer.contains("notes")) {
      changed = static_cast<std::int64_t>(answer["notes"].size());
      if (const auto ids = answer.find("deleted_ids"); ids != answer.end()) changed += ids->size();
    }
  }
  try {
    applySyncResponse(status, body, pushed, deletion);
  } catch (const std::exception&) {
    success = false;
  }
  if (pushed || !success || changed != 0) {
    trackSync(pushed.has_value(), pushed ? pushed->op : newIdentifier(), changed, success, status, sent);
  }
  // A dismissal requested during the transfer has only been stored so far. If the chain has come
  // to rest, it gets its turn now, or its answer if the transfer failed. If another request is
  // already out, the handler of that one takes over.
  if (pendingDismissal_.pending && !requestInFlight_) {
    if (success) {
      runNextStep();
    } else {
      finishDismissal(false);
    }
  }
}

void NotesSynchronization::applySyncResponse(std::int32_t status, const std::string& body,
                                             const std::optional<StoredNote>& pushed, bool deletion) {
  // Status 0 stands for a network failure: the run ends here and the pending note stays as it is
  // for a later one.
  if (status == 0) return;
  if (!pushed) {
    const Json answer = Json::parse(body);
    // The server no longer accepts the cursor, so the pull starts again from the beginning. If the
    // cursor was empty already, a restart would repeat the same request without end, so the run
    // stops.
    if (status == 410) {
      if (!cursor_.empty()) {
        cursor_.clear();
        runNextStep();
      }
      return;
    }
    if (status != 200) return;
    std::string next = answer.at("next_cursor").get<std::string>();
    const bool more = answer.at("has_more") == Json(true);
    // Checked before anything from the page is stored. Without it, an answer that claims more
    // pages but repeats its cursor would keep the pull going forever.
    if (!pageMovesOn(more, next, cursor_)) throw std::runtime_error("Notes page repeats its cursor");
    for (const Json& resource : answer.at("notes")) store_.applyServerNote(noteFromJson(resource), "");
    for (const Json& id : answer.at("deleted_ids")) keepLocalBeforeRemoval(id.get<std::string>());
    // The cursor moves on after the whole page has been applied. If a note in it throws, the old
    // cursor remains and the next pull asks for the same page again.
    cursor_ = std::move(next);
    notifyChanged();
    // Looks for pending notes as well, so that edits made during the pull are pushed in the same
    // run.
    if (more || store_.nextPendingNote(skipped_)) runNextStep();
    return;
  }

  const StoredNote& p = *pushed;
  Json answer = lenient(body);
  if (status == 200 || status == 201) {
    if (answer.is_discarded()) throw std::runtime_error("Unreadable notes answer");
    forgetUploads(p.id);
    if (deletion) {
      store_.removeNote(p.id);
    } else {
      const StoredNote server = noteFromJson(answer);
      auto current = store_.findNote(p.id);
      // A different op means the note was edited again while p was under way, so the answer must
      // not overwrite it. Fields unchanged since sending take the server's value and the others
      // stay local: if the title went from "A" to "B" meanwhile, "B" stays while an untouched body
      // follows the server.
      if (current && current->op != p.op) {
        StoredNote merged = std::move(*current);
        if (merged.title == p.title) merged.title = server.title;
        if (merged.body == p.body && sameDocument(merged.document, p.document)) {
          const bool alreadyServers = merged.body == server.body && merged.document == server.document;
          merged.body = server.body;
          merged.document = server.document;
          // The rich form belongs to the text being replaced, so it is dropped unless the server's
          // content equals what was there already.
          if (!alreadyServers) merged.rich.clear();
        }
        // The accepted revision becomes the new base, so the newer edit goes out next as an update
        // of it.
        merged.server = server.server;
        store_.rebaseNote(merged);
      } else {
        store_.applyServerNote(server, p.op);
        // Reached for updates, not for a creation, whose p.server is empty.
        if (!p.server.empty()) {
          const auto refresh = answer.find("can_refresh");
          if (refresh != answer.end() && refresh->get<bool>() &&
              answer.value("organization_status", std::string()) != "failed") {
            organize(server);
          }
        }
      }
    }
    conflictRounds_.erase(p.id);
    notifyChanged();
    runNextStep();
    return;
  }
  if (answer.is_discarded()) answer = Json::object();
  // These answers carry the server's current note, which is what resolving the conflict needs.
  // Without one they fall through to the general handling below.
  if ((status == 409 || status == 410) && answer.is_object() && answer.contains("note") && answer["note"].is_object()) {
    applyPushConflict(p, deletion, answer["note"]);
    return;
  }
  // The note is already unknown to the server, which is what the deletion was after, so it counts
  // as done.
  if (deletion && status == 404 && codeOf(answer) == "note_not_found") {
    store_.removeNote(p.id);
    notifyChanged();
    runNextStep();
    return;
  }
  // The server refuses this note as it stands, and repeating it at once would bring the same
  // answer. It is set aside until skipped_ is cleared, and its uploads are forgotten so that a
  // later attempt checks its pictures afresh.
  if (status == 400 || status == 404 || status == 413 || status == 422) {
    forgetUploads(p.id);
    if (p.server.empty() && !p.deleted && status != 404) store_.deleteCreateRequest(p.id);
    skipped_.insert(p.id);
    runNextStep();
    return;
  }
  // Without a session nothing else would get through either.
  if (status == 401 || status == 403) return;
  // Anything else concerns this note only; the others and the pull still get their turn.
  skipped_.insert(p.id);
  runNextStep();
}

// Compares three versions: base (the server revision the edit started from), the server's current
// note and the local one. Changes on one side are merged; different changes to the same part on
// both sides produce a conflict copy. In either case the chain goes on.
void NotesSynchronization::applyPushConflict(const StoredNote& p, bool deletion, const Json& current) {
  // The count is raised before the test: with a limit of 3, the third conflict sets the note
  // aside. That conflict is still resolved below; only the next push has to wait.
  if (++conflictRounds_[p.id] >= kConflictRoundsPerRun) skipped_.insert(p.id);
  if (isDeletedOnServer(current)) {
    if (deletion) {
      store_.removeNote(p.id);
    } else {
      keepLocalBeforeRemoval(p.id);
    }
    notifyChanged();
    runNextStep();
    return;
  }
  if (p.server.empty()) {
    // For a deletion the repeated request carries this revision; for a creation (an earlier
    // attempt got through but its answer was lost) the note continues as an update of it.
    store_.setPendingRevision(p.id, compactJson(current));
    notifyChanged();
    runNextStep();
    return;
  }
  const StoredNote base = noteFromJson(Json::parse(p.server));
  const StoredNote server = noteFromJson(current);
  const bool localChanged = p.body != base.body || !sameDocument(p.document, base.document);
  const bool serverChanged = server.body != base.body || !sameDocument(server.document, base.document);
  // With base "A", server "B" and local "C" the titles conflict. Local "B" is agreement, and local
  // "A" means that only the server renamed the note.
  const bool titleConflict = server.title != base.title && p.title != base.title && p.title != server.title;
  const bool contentConflict =
      localChanged && serverChanged && (p.body != server.body || !sameDocument(p.document, server.document));
  // A deletion makes no conflict copy. It goes through the merge below, is rebased on the current
  // revision and then sent again.
  if (!deletion && (titleConflict || contentConflict)) {
    StoredNote copy = p;
    copy.id = newIdentifier();
    copy.title = conflictCopyTitle(p.title);
    if (store_.keepConflictCopy(copy, server)) observers_.notify(&INotesObserver::onNotesConflict);
  } else {
    // The server's title and content are taken where the local side left them untouched; a local
    // change stays and is pushed again on top of the new base.
    StoredNote merged = p;
    if (p.title == base.title) merged.title = server.title;
    if (!localChanged) {
      merged.body = server.body;
      merged.document = server.document;
      merged.rich.clear();
    }
    merged.server = server.server;
    store_.rebaseNote(merged);
  }
  notifyChanged();
  runNextStep();
}

// Handles a note that is gone on the server. Without a pending edit, or when it was to be deleted
// here too, the local note is simply removed. Otherwise the unsent work survives as a copy under a
// new id, and observers hear of a conflict if the store reports that it kept one.
void NotesSynchronization::keepLocalBeforeRemoval(const std::string& id) {
  const auto local = store_.findNote(id);
  if (!local) return;
  if (local->op.empty() || local->deleted) {
    store_.removeNote(id);
    return;
  }
  StoredNote copy;
  copy.id = newIdentifier();
  copy.title = conflictCopyTitle(local->title);
  if (store_.keepLocalCopyAndRemove(copy, id)) observers_.notify(&INotesObserver::onNotesConflict);
}

void NotesSynchronization::handleImageUpload(std::int32_t status, std::string body, std::string noteId,
                                             std::string digest) {
  requestInFlight_ = false;
  const Json answer = lenient(body);
  const auto answered = [&](const char* key) {
    if (!answer.is_object()) return std::string();
    const auto value = answer.find(key);
    return value != answer.end() && value->is_string() ? value->get<std::string>() : std::string();
  };
  // The upload counts only if the server names the same digest. Once it is recorded, the next pass
  // of pushImages moves on to the next picture, or the note itself is sent.
  if (status == 200 && answered("digest") == digest) {
    uploadedImages_.insert({noteId, digest});
    runNextStep();
    return;
  }
  if (status == 410 && answered("code") == "note_deleted") {
    keepLocalBeforeRemoval(noteId);
    notifyChanged();
  } else if (status == 400 || status == 413) {
    store_.deleteCreateRequest(noteId);
  }
  // After a failed upload the note is left out of this run, since its document would refer to a
  // picture the server does not have.
  skipped_.insert(noteId);
  runNextStep();
}

// Looks in the store first and then asks the server. The callback may run before this function
// returns, and empty bytes mean that the picture could not be had.
void NotesSynchronization::loadImage(std::string noteId, std::string digest,
                                     std::unique_ptr<INoteImageCallback> callback) {
  // The digest becomes part of the request path below, so anything that is not one is turned away
  // first.
  if (!isImageDigest(digest)) {
    callback->complete({});
    return;
  }
  if (auto bytes = store_.loadImage(digest)) {
    callback->complete(std::move(*bytes));
    return;
  }
  std::string path = notePath(noteId) + "/images/" + digest;
  send<std::string, std::unique_ptr<INoteImageCallback>>(u"GET", std::move(path), std::nullopt, kJson,
                                                         &NotesSynchronization::handleImageResponse, std::move(digest),
                                                         std::move(callback));
}

// Completes the callback on failure too. For a fetch begun by pushImages that call is what clears
// requestInFlight_, and without it the chain would stand still.
void NotesSynchronization::handleImageResponse(std::int32_t status, std::string body, std::string digest,
                                               std::unique_ptr<INoteImageCallback> callback) {
  std::string bytes;
  if (status == 200) {
    try {
      // A reply that is not the picture asked for would be kept, shown and uploaded under its name.
      if (sha256Hex(body) == digest) {
        store_.saveImage(digest, body);
        bytes = std::move(body);
      }
    } catch (const std::exception&) {
      bytes.clear();
    }
  }
  callback->complete(std::move(bytes));
}

// After a successful fetch the next step comes back to the same note, finds the picture in the
// store and uploads it. After a failed one the note is set aside so that others can proceed.
void NotesSynchronization::pendingImageDone(std::string noteId, bool fetched) {
  requestInFlight_ = false;
  if (!fetched) skipped_.insert(std::move(noteId));
  runNextStep();
}

// Settles a calendar receipt. It is deleted once the server has accepted it, the target is gone,
// or a conflict cannot be solved by a newer revision. Otherwise it stays stored for another
// attempt.
void NotesSynchronization::handleAdditionResponse(std::int32_t status, std::string body, CalendarReceipt receipt) {
  requestInFlight_ = false;
  bool gone = status == 404 || status == 410;
  if (status == 200) {
    store_.applyServerNote(noteFromJson(Json::parse(body)), "");
    gone = true;
  } else if (status == 409) {
    const Json answer = Json::parse(body);
    const auto note = answer.find("note");
    if (codeOf(answer) == "revision_conflict" && note != answer.end() && note->is_object() &&
        !isDeletedOnServer(*note)) {
      // skipped_ and conflictRounds_ hold receipts by their op, next to notes held by their id.
      if (++conflictRounds_[receipt.op] >= kConflictRoundsPerRun) skipped_.insert(receipt.op);
      Json payload = Json::parse(receipt.payload);
      // Only the base revision is replaced: a payload built on revision 4 is stored again with 5
      // if that is what the server reports. The receipt keeps its op, so the retry is the same
      // operation.
      payload["base_revision"] = note->at("revision");
      store_.saveReceipt({receipt.id, receipt.op, compactJson(payload), {}});
      runNextStep();
      return;
    }
    gone = true;
  }
  if (gone) {
    store_.deleteReceipt(receipt.op);
    notifyChanged();
    runNextStep();
    return;
  }
  if (status == 400 || status == 422) {
    skipped_.insert(receipt.op);
    runNextStep();
    return;
  }
  // Other statuses end the run and leave the receipt in the store. A waiting dismissal is answered
  // now, as no further step would reach it.
  if (pendingDismissal_.pending) finishDismissal(false);
}

// Takes one dismissal at a time; a second one is refused at once with false. If a request is out,
// the dismissal just waits in pendingDismissal_ until the chain gets to it.
void NotesSynchronization::dismissSuggestion(std::string noteId, std::string itemId,
                                             std::unique_ptr<INoteSuggestionDismissalCallback> callback) {
  if (pendingDismissal_.pending) {
    callback->complete(false);
    return;
  }
  pendingDismissal_ = {std::move(noteId), std::move(itemId), std::move(callback), true};
  if (!requestInFlight_) runNextStep();
}

// Removes one item by sending back the list without it, based on the revision in server. Unsent
// edits, a handoff or a receipt for the item make it fail, because they concern the same note or
// item.
void NotesSynchronization::sendDismissal(const Json& server, bool retryAllowed) {
  try {
    // These refer into pendingDismissal_, which finishDismissal resets, so they must not be used
    // after that call.
    const std::string& noteId = pendingDismissal_.noteId;
    const std::string& itemId = pendingDismissal_.itemId;
    const auto note = store_.findNote(noteId);
    if (!note || note->deleted || !note->op.empty() || store_.loadHandoff(noteId, itemId) ||
        store_.hasItemReceipt(noteId, itemId) || isDeletedOnServer(server)) {
      finishDismissal(false);
      return;
    }
    const auto items = server.find("items");
    if (items == server.end() || !items->is_array()) {
      // No list, or no such item in it, means the suggestion is already gone, which is reported as
      // success.
      finishDismissal(true);
      return;
    }
    const auto item = std::find_if(items->begin(), items->end(), [&](const Json& candidate) {
      return candidate.is_object() && candidate.contains("item_id") && candidate["item_id"] == Json(itemId);
    });
    if (item == items->end()) {
      finishDismissal(true);
      return;
    }
    std::string result;
    if (const auto addition = item->find("addition"); addition != item->end() && addition->is_object()) {
      result = addition->value("result", std::string());
    }
    if (item->value("kind", std::string()) != "event" || result == "added" || result == "handed_off") {
      finishDismissal(false);
      return;
    }
    // The request replaces the list as a whole: dismissing b from a, b, c sends a and c.
    Json remaining = Json::array();
    for (auto it = items->begin(); it != items->end(); ++it) {
      if (it != item) remaining.push_back(*it);
    }
    const Json body{{"base_revision", server.at("revision")}, {"items", remaining}, {"operation_id", newIdentifier()}};
    requestInFlight_ = true;
    send<bool>(u"PATCH", notePath(noteId), compactJson(body), kJson, &NotesSynchronization::handleDismissalResponse,
               retryAllowed);
  } catch (const std::exception&) {
    finishDismissal(false);
  }
}

void NotesSynchronization::handleDismissalResponse(std::int32_t status, std::string body, bool retryAllowed) {
  try {
    if (status == 200) {
      const StoredNote server = noteFromJson(Json::parse(body));
      const auto local = store_.findNote(server.id);
      // If the note was edited while the request was out, only its base revision is moved forward;
      // applying the server's note here would put that edit at risk.
      if (!local || local->op.empty()) {
        store_.applyServerNote(server, "");
      } else {
        store_.setPendingRevision(server.id, server.server);
      }
      finishDismissal(true);
      return;
    }
    // One retry, built on the note that came with the conflict. The second attempt passes false,
    // so two conflicts in a row end the dismissal instead of looping.
    if (status == 409 && retryAllowed) {
      const Json answer = Json::parse(body);
      if (codeOf(answer) == "revision_conflict") {
        const Json note = answer.at("note");
        if (!isDeletedOnServer(note)) store_.applyServerNote(noteFromJson(note), "");
        requestInFlight_ = false;
        sendDismissal(note, false);
        return;
      }
    }
  } catch (const std::exception&) {
    // An unreadable answer ends the dismissal below like any other failure.
  }
  if (pendingDismissal_.pending) finishDismissal(false);
}

// The pending state is cleared before observers and the callback run, so isDismissing already
// answers false and either may ask for a new dismissal. They may also have started a request,
// hence the second look at the flag. After a failure the chain is not continued from here.
void NotesSynchronization::finishDismissal(bool ok) {
  requestInFlight_ = false;
  auto callback = std::move(pendingDismissal_.callback);
  pendingDismissal_ = {};
  notifyChanged();
  if (callback) callback->complete(ok);
  if (ok && !requestInFlight_) runNextStep();
}

// Asks the server to organize a note that has no unsent edit, with one such request per note at a
// time. The revision is read before the id is marked: if that throws, the note is not left marked
// as busy.
void NotesSynchronization::organize(const StoredNote& note) {
  if (note.server.empty() || !note.op.empty() || organizing_.contains(note.id)) return;
  const Json revision = Json::parse(note.server).at("revision");
  organizing_.insert(note.id);
  send<std::string>(u"POST", notePath(note.id) + "/organize", organizeBody(newIdentifier(), revision), kJson,
                    &NotesSynchronization::handleOrganizeResponse, note.id);
}

void NotesSynchronization::handleOrganizeResponse(std::int32_t status, std::string, std::string noteId) {
  organizing_.erase(noteId);
  // The result reaches this device through a new run, whose pull fetches the changed note. If a
  // request is already out, that chain is left to carry on by itself.
  if (status == 200 && !requestInFlight_) {
    skipped_.clear();
    conflictRounds_.clear();
    runNextStep();
  }
}

void NotesSynchronization::notifyChanged() { observers_.notify(&INotesObserver::onNotesChanged); }

void NotesSynchronization::forgetUploads(const std::string& noteId) {
  std::erase_if(uploadedImages_, [&](const auto& pair) { return pair.first == noteId; });
}

// The duration runs from sending until the answer is handled, so waiting in the executor's queue
// is included. On failure the count is reported as 0 and the status becomes the error code: 409
// gives "http_409", and a 200 whose body could not be applied gives "http_200".
void NotesSynchronization::trackSync(bool push, const std::string& operationId, std::int64_t changed, bool success,
                                     std::int32_t status, std::chrono::steady_clock::time_point sent) {
  MetricEvent event;
  event.name = "note_sync_result";
  event.properties["direction"] = std::string(push ? "push" : "pull");
  event.properties["operation_id"] = operationId;
  event.properties["changed_count"] = success ? changed : std::int64_t{0};
  event.properties["status"] = std::string(success ? "success" : "failed");
  event.properties["platform"] = std::string("windows");
  event.properties["duration_ms"] = static_cast<std::int64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(platform::steadyNow() - sent).count());
  if (!success) {
    event.properties["error_code"] = status == 0 ? std::string("network") : "http_" + std::to_string(status);
  }
  metrics_.track(std::move(event));
}

// Puts the title into the "{0}" of the template and shortens it so that the result stays within 60
// UTF-16 units, provided the fixed text fits. For "{0} (copy)" the fixed text takes 7 units,
// leaving 53 for the title. A template without the marker is returned as it is.
std::u16string NotesSynchronization::conflictCopyTitle(const std::u16string& title) const {
  const std::size_t length = editCopyTitle_.size();
  const auto marker = editCopyTitle_.find(u"{0}");
  if (length < 3 || marker == std::u16string::npos) return editCopyTitle_;
  // Capping the subtrahend at 60 keeps the unsigned difference from wrapping around when the fixed
  // text is longer than that.
  const std::size_t room = 60 - std::min<std::size_t>(length - 3, 60);
  std::u16string prefix = title.substr(0, std::min(title.size(), room));
  // The cut may fall inside a surrogate pair; a high surrogate left alone at the end would be
  // invalid UTF-16, so it is dropped.
  if (!prefix.empty() && prefix.back() >= 0xD800 && prefix.back() <= 0xDBFF) prefix.pop_back();
  std::u16string result = editCopyTitle_;
  result.replace(marker, 3, prefix);
  return result;
}

}  // namespace murmurquill::notes
