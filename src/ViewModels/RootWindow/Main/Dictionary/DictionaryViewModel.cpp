/*
 * The session's snapshot, the search text and the draft are kept in fields, and `rebuild()`
 * derives the texts, flags, errors and rows from them and publishes the result. It also reads the
 * filter and the editor flags from `state_` itself, so these must be set before it runs, and the
 * error counter there carries over from one run to the next. Snapshots enter through `apply()`,
 * which can also close the editor. The entries are never edited here: `submitEditor()` hands the
 * draft to the session and reads the outcome back.
 */
#include "ViewModels/RootWindow/Main/Dictionary/DictionaryViewModel.h"

#include <algorithm>

#include "Services/Foundation/Text/DateText.h"
#include "Services/Foundation/Threading/WeakMemberWorkItem.h"

namespace murmurquill {
namespace {

// Only the first occurrence is replaced; a missing placeholder leaves the text as it is.
std::u16string replaceFirst(std::u16string text, std::u16string_view placeholder, const std::u16string& value) {
  const auto at = text.find(placeholder);
  if (at != std::u16string::npos) text.replace(at, placeholder.size(), value);
  return text;
}

// An entry without a source compares unequal, so it counts as manual.
bool isLearned(const DictionaryEntry& entry) { return entry.source == std::optional<std::string>("learned"); }

}  // namespace

std::shared_ptr<DictionaryViewModel> DictionaryViewModel::create(IDictionaryDataSession& session,
                                                                 const IStringLocalizer& localizer,
                                                                 ISerialExecutor& uiExecutor) {
  // `weak_from_this()` works only on an object held by a shared pointer, so construction goes
  // through here. The constructor is private, which rules out `std::make_shared`.
  std::shared_ptr<DictionaryViewModel> model(new DictionaryViewModel(session, localizer, uiExecutor));
  // Observing before reading the snapshot leaves no gap in which a change could be missed.
  // `apply()` runs while `publisher_` is still null, so this first record is built but not
  // published.
  model->sessionConnection_ = session.addObserver(std::weak_ptr<IDictionaryObserver>(model));
  model->apply(session.snapshot());
  // The first record is what the page renders when it opens; later ones are delivered.
  model->publisher_ = PageStatePublisher<DictionaryUiState, IDictionaryUiObserver>::create(
      uiExecutor, &IDictionaryUiObserver::onDictionaryUiChanged, model->state_);
  return model;
}

DictionaryViewModel::DictionaryViewModel(IDictionaryDataSession& session, const IStringLocalizer& localizer,
                                         ISerialExecutor& uiExecutor)
    : session_(session), localizer_(localizer), uiExecutor_(uiExecutor) {}

DictionaryViewModel::~DictionaryViewModel() {
  // The publisher is null if creation failed before it was made.
  if (publisher_) publisher_->close();
  sessionConnection_.reset();
}

void DictionaryViewModel::close() {
  if (publisher_) publisher_->close();
}

void DictionaryViewModel::onDictionaryChanged(const DictionarySnapshot&) {
  postWeakMember(uiExecutor_, weak_from_this(), &DictionaryViewModel::refreshFromSession);
}

void DictionaryViewModel::refreshFromSession() { apply(session_.snapshot()); }

ObserverConnection DictionaryViewModel::addObserver(std::weak_ptr<IDictionaryUiObserver> observer) {
  // No null check is needed, because `create()` sets the publisher before anyone else gets the
  // model.
  return publisher_->addObserver(std::move(observer));
}

void DictionaryViewModel::apply(DictionarySnapshot snapshot) {
  snapshot_ = std::move(snapshot);
  // Zero means that no request is awaited; without that test, an initial completed id of 0 would
  // match. Once request 8 has closed the editor, the reset keeps later snapshots that still say 8
  // from closing an editor opened since.
  if (submittedRequestId_ != 0 && submittedRequestId_ == snapshot_.completedRequestId) {
    state_.editorOpen = false;
    submittedRequestId_ = 0;
  }
  rebuild();
}

void DictionaryViewModel::setFilter(DictionaryFilter filter) {
  state_.filter = filter;
  rebuild();
}

void DictionaryViewModel::setSearchText(std::u16string text) {
  searchText_ = trimWhitespace(text);
  rebuild();
}

void DictionaryViewModel::openEditor(std::int64_t entryId, bool deleteConfirmation) {
  // While a change is pending, the draft and the editor stay as they were submitted;
  // `updateDraft()` and `closeEditor()` return early for the same reason.
  if (snapshot_.mutationPending) return;
  // A new entry starts from what a dismissed add dialog held.
  DictionaryEntry draft = entryId == 0 && !deleteConfirmation ? keptNewDraft_ : DictionaryEntry{};
  notFoundReported_ = false;
  if (entryId != 0) {
    const auto found = std::find_if(snapshot_.entries.begin(), snapshot_.entries.end(),
                                    [&](const DictionaryEntry& e) { return e.id == entryId; });
    // Returning before `draft_` is assigned leaves an editor that is already open with its own
    // draft.
    if (found == snapshot_.entries.end() || !isSupportedEntry(*found)) return;
    // The whole entry is copied, so fields the page does not edit go back to the session with a
    // save.
    draft = *found;
  }
  draft_ = std::move(draft);
  state_.deleteConfirmation = deleteConfirmation;
  state_.editorOpen = true;
  state_.editingExisting = entryId != 0;
  state_.mapping = draft_.type == "mapping";
  // Forgets an earlier request, so its late completion cannot close this editor.
  submittedRequestId_ = 0;
  rebuild();
}

void DictionaryViewModel::updateDraft(std::u16string key, std::u16string value, bool mapping) {
  if (snapshot_.mutationPending) return;
  draft_.key = std::move(key);
  draft_.value = std::move(value);
  // An existing entry keeps its type: a word stays a word even when `mapping` is true.
  if (!state_.editingExisting) draft_.type = mapping ? "mapping" : "word";
  state_.mapping = draft_.type == "mapping";
  rebuild();
}

void DictionaryViewModel::closeEditor(DictionaryEditorClose how) {
  if (snapshot_.mutationPending) return;
  // Closing an editor the state already closed (after a save) keeps nothing.
  if (state_.editorOpen && !state_.editingExisting && !state_.deleteConfirmation) {
    keptNewDraft_ = how == DictionaryEditorClose::dismissed ? draft_ : DictionaryEntry{};
  }
  state_.editorOpen = false;
  submittedRequestId_ = 0;
  rebuild();
}

void DictionaryViewModel::submitEditor() {
  // `canSave` comes from the last `rebuild()` and takes no account of a pending change, which is
  // why that is tested separately.
  if (!state_.editorOpen || !state_.canSave || snapshot_.mutationPending) return;
  const auto pending = static_cast<std::uint64_t>(snapshot_.pendingRequestId);
  const auto completed = static_cast<std::uint64_t>(snapshot_.completedRequestId);
  // With pending 7 and completed 5 the new id is 8. The addition is done unsigned because a signed
  // one would be undefined at the largest value.
  const std::int64_t requestId = static_cast<std::int64_t>(std::max(pending, completed) + 1);
  submittedRequestId_ = requestId;
  if (state_.deleteConfirmation) {
    (void)session_.deleteEntry(draft_.id, requestId);
  } else {
    session_.saveEntry(draft_, requestId);
    // A new word that was sent is no longer the user's unsaved text.
    if (!state_.editingExisting) keptNewDraft_ = DictionaryEntry{};
  }
  // Reading the session right away shows the pending state without waiting for its notification.
  apply(session_.snapshot());
}

void DictionaryViewModel::retryLoad() { session_.refresh(true); }

void DictionaryViewModel::dismissBanner() { session_.dismissBanner(); }

bool DictionaryViewModel::entryVanished() const {
  // Before the entries are loaded, a missing id proves nothing.
  if (!state_.editorOpen || !state_.editingExisting || !snapshot_.loaded) return false;
  return std::none_of(snapshot_.entries.begin(), snapshot_.entries.end(),
                      [&](const DictionaryEntry& e) { return e.id == draft_.id; });
}

void DictionaryViewModel::rebuild() {
  DictionaryUiState& s = state_;
  const auto text = [&](std::string_view key) { return localizer_.localize(key); };
  s.bannerVisible = !snapshot_.bannerDismissed;
  s.bannerTitle = text("Dictionary_BannerTitle");
  s.bannerBody = text("Dictionary_BannerBody");
  s.bannerCloseText = text("Common_Close");
  s.allFilterText = text("Dictionary_FilterAll");
  s.learnedFilterText = text("Dictionary_FilterLearned");
  s.manualFilterText = text("Dictionary_FilterManual");

  const auto inSnapshot = std::find_if(snapshot_.entries.begin(), snapshot_.entries.end(),
                                       [&](const DictionaryEntry& e) { return e.id == draft_.id; });
  // The stored entry is preferred, so typing in the editor does not alter the evidence shown. The
  // draft serves when the snapshot has no such id, as for a new entry.
  const LearnedEvidence evidence = learnedEvidence(inSnapshot != snapshot_.entries.end() ? *inSnapshot : draft_);
  s.draft = {draft_.id, draft_.key, draft_.value};
  s.editorEvidence = {evidence.before, evidence.removed, evidence.inserted, evidence.after, {}};
  for (const auto& segment : evidence.afterSegments) {
    s.editorEvidence.afterSegments.push_back({segment.text, segment.highlighted});
  }
  s.editorLearnedText.clear();
  if (!evidence.originalText.empty()) {
    const std::u16string date = formatIsoDateShort(evidence.dictatedAt);
    s.editorLearnedText =
        date.empty() ? text("Dictionary_LearnedFrom") : replaceFirst(text("Dictionary_LearnedOn"), u"{0}", date);
  }

  s.title = text("Dictionary_Title");
  s.subtitle = text("Dictionary_Subtitle");
  s.addText = text("Dictionary_Add");
  s.addButtonText = text("Dictionary_AddButton");
  s.searchPlaceholder = text("Common_Search");
  s.emptyText = text("Dictionary_Empty");
  s.retryText = text("Common_Retry");
  s.editText = text("Common_Edit");
  s.deleteText = text("Common_Delete");
  s.cancelText = text("Common_Cancel");
  s.saveText = text("Common_Save");
  s.correctionText = text("Dictionary_Correction");
  s.explanationText = text("Dictionary_Explanation");
  s.deleteMessage = text("Dictionary_DeleteMessage");
  s.misspellingLabel = text("Dictionary_Misspelling");
  s.inputLabel = text(s.mapping ? "Dictionary_CorrectSpelling" : "Dictionary_Input");
  if (s.deleteConfirmation) {
    s.editorTitle = text("Dictionary_DeleteTitle");
  } else if (s.editingExisting) {
    s.editorTitle = text(s.mapping ? "Dictionary_EditMapping" : "Dictionary_EditWord");
  } else {
    s.editorTitle = text("Dictionary_AddTitle");
  }

  s.loaded = snapshot_.loaded;
  s.refreshing = snapshot_.refreshing;
  s.saving = snapshot_.mutationPending;
  // Deletion is tested first, so its button keeps the delete text even while the request is
  // pending.
  s.editorPrimaryText = s.deleteConfirmation ? s.deleteText
                        : s.saving           ? text("Common_Saving")
                        : s.editingExisting  ? s.saveText
                                             : s.addText;
  s.loadFailedText = text("Dictionary_LoadFailed");
  // Both flags need an unloaded dictionary, so a refresh that fails after a successful load sets
  // neither and the rows stay.
  s.loadFailed = !snapshot_.loaded && snapshot_.refreshFailure.error != 0;
  s.loading = !snapshot_.loaded && snapshot_.refreshFailure.error == 0;
  s.loadFailureSequence = static_cast<std::uint64_t>(snapshot_.refreshFailureCount);
  s.savingBlocked = snapshot_.mutationsBlocked;

  const bool vanished = entryVanished();
  s.draftProblemText.clear();
  if (s.deleteConfirmation) {
    s.canSave = true;
  } else {
    // Measured as the session will save it: trimmed, and the spoken form only for a correction.
    DictionaryEntry measured;
    measured.value = trimWhitespace(draft_.value);
    // For a plain word the key stays empty, so text left in that field cannot push the entry over
    // the limit.
    if (s.mapping) measured.key = trimWhitespace(draft_.key);
    const bool withinLimit = withinTermLimit(measured);
    if (!withinLimit) s.draftProblemText = text("Dictionary_TooLong");
    s.canSave = withinLimit && !measured.value.empty() && (!s.mapping || !measured.key.empty());
  }
  // This comes after the delete branch on purpose, since it must also withdraw the `canSave` that
  // a delete confirmation was just given.
  if (vanished) {
    s.canSave = false;
  } else if (s.savingBlocked) {
    s.canSave = false;
  }

  const std::int32_t error = snapshot_.mutationFailure.error;
  // A failure shows as a request id that is still set while nothing is being saved. Since
  // `rebuild()` runs on every keystroke, the reported id is remembered; otherwise one failure
  // would count again each time. A failed local write is not reported here.
  if (snapshot_.pendingRequestId != 0 && !s.saving && error != 0 &&
      error != errorNumber(DictionaryError::localWriteFailed) && snapshot_.pendingRequestId != reportedRequestId_) {
    reportedRequestId_ = snapshot_.pendingRequestId;
    // The counter makes the record differ even when the same text is reported twice, so the second
    // error is still published.
    ++s.errorSequence;
    s.errorText = text(error == errorNumber(DictionaryError::conflict)   ? "Dictionary_Duplicate"
                       : error == errorNumber(DictionaryError::notFound) ? "Dictionary_NotFound"
                                                                         : "Common_ErrorGeneric");
    // The request's error has already told the user, so the branch below must not add a second
    // message for the same entry.
    if (vanished) notFoundReported_ = true;
  } else if (vanished && !notFoundReported_) {
    notFoundReported_ = true;
    ++s.errorSequence;
    s.errorText = text("Dictionary_NotFound");
  }

  s.rows.clear();
  for (const DictionaryEntry& entry : snapshot_.entries) {
    if (s.filter != DictionaryFilter::all) {
      const bool wantLearned = s.filter == DictionaryFilter::learned;
      if (isLearned(entry) != wantLearned) continue;
    }
    // The key is searched for every type of entry, so a correction is found by its misspelling as
    // well as by its written form.
    if (!containsIgnoringCase(entry.value, searchText_) && !containsIgnoringCase(entry.key, searchText_)) continue;
    const LearnedEvidence evidence = learnedEvidence(entry);
    const std::u16string date = formatIsoDateShort(evidence.dictatedAt.empty() ? entry.createdAt : evidence.dictatedAt);
    DictionaryRowUiState row;
    row.entryId = entry.id;
    // A correction with key "teh" and value "the" reads "teh → the".
    row.text = entry.type == "mapping" ? entry.key + u" \u2192 " + entry.value : entry.value;
    row.editable = isSupportedEntry(entry);
    if (!evidence.heardAs.empty()) {
      row.detail = date.empty()
                       ? replaceFirst(text("Dictionary_HeardAsWithoutDate"), u"{0}", evidence.heardAs)
                       : replaceFirst(replaceFirst(text("Dictionary_HeardAs"), u"{0}", evidence.heardAs), u"{1}", date);
    } else {
      row.detail = date;
    }
    row.iconPath = isLearned(entry) ? u"Icons/Status/magic-star.svg" : u"Icons/Objects/person-bust.svg";
    row.iconBrushKey = isLearned(entry) ? u"MqLearnedIcon" : u"MqTextSecondary";
    s.rows.push_back(std::move(row));
  }
  // A filter or search without matches also counts as empty, but an unloaded dictionary does not.
  s.empty = s.loaded && s.rows.empty();
  if (publisher_) publisher_->publish(state_);
}

}  // namespace murmurquill
