/*
 * Builds the history page's record from the store's entries and the page's own state: search, open
 * days, running deletes and retries, copy confirmations and the feedback dialog. A command or
 * notification that alters the page takes `mutex_`, changes its members, rebuilds or edits
 * `state_`, and copies it; the copy is published after the lock is released. `rebuild` and
 * `findEntry` rely on the caller holding that lock. Callbacks given to services hold the model
 * weakly, so a late answer to a destroyed model is dropped.
 */
#include "ViewModels/RootWindow/Main/History/HistoryViewModel.h"

#include <date/date.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <utility>

#include "platform/core/LocaleFormat.h"
#include "platform/core/LocaleText.h"
#include "platform/core/Utf.h"

namespace murmurquill {
namespace {

enum class MutationKind { remove, feedback };

std::string dayKeyOf(const platform::CivilTime& time) {
  char buffer[16];
  // Zero padding gives each day one fixed spelling: year 987, month 3, day 5 becomes "0987-03-05".
  // Keys are compared as strings, so every day key has to come from here.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", time.year, time.month, time.day);
  return buffer;
}

std::optional<platform::CivilTime> localCivilTime(std::int64_t createdAtTicks) {
  // Whole seconds: the day of an entry never depends on its fraction of a second.
  std::int64_t seconds = createdAtTicks / 10'000'000;
  // Division rounds toward zero, so times before the epoch are moved down to the second they fall
  // in: -5'000'000 ticks gives 0 and then -1, while -10'000'000 divides evenly and stays -1.
  if (createdAtTicks < 0 && createdAtTicks % 10'000'000 != 0) --seconds;
  const auto local = platform::localTimeFromUnixMilliseconds(seconds * 1000);
  if (!local) return std::nullopt;
  return local->time;
}

// The calendar day before `today`, with month and year borrowed as the calendar does.
std::string previousDayKey(const platform::CivilTime& today) {
  const date::year_month_day ymd{date::year{today.year}, date::month{static_cast<unsigned>(today.month)},
                                 date::day{static_cast<unsigned>(today.day)}};
  // Going through a count of days lets the library do the borrowing: the first of March minus one
  // day gives the 28th or 29th of February, depending on the year.
  const date::year_month_day yesterday{date::sys_days{ymd} - date::days{1}};
  // Only the year, month and day are filled in, which is all `dayKeyOf` reads.
  platform::CivilTime previous;
  previous.year = static_cast<int>(yesterday.year());
  previous.month = static_cast<int>(static_cast<unsigned>(yesterday.month()));
  previous.day = static_cast<int>(static_cast<unsigned>(yesterday.day()));
  return dayKeyOf(previous);
}

struct DayLabels {
  std::string todayKey;
  std::string yesterdayKey;
};

DayLabels currentDayLabels() {
  DayLabels labels;
  // If the local time can't be read, both keys stay empty, and `dayTitle` then gives every day its
  // date as title.
  if (const auto now = platform::currentLocalTime()) {
    labels.todayKey = dayKeyOf(now->time);
    labels.yesterdayKey = previousDayKey(now->time);
  }
  return labels;
}

std::u16string dayTitle(const std::string& dayKey, const platform::CivilTime& date, const DayLabels& labels,
                        const IStringLocalizer& localizer) {
  if (!labels.todayKey.empty() && dayKey == labels.todayKey) return localizer.localize("History_Today");
  if (!labels.yesterdayKey.empty() && dayKey == labels.yesterdayKey) return localizer.localize("History_Yesterday");
  if (auto formatted = platform::formatDate(date, "MMM d, yyyy")) return std::move(*formatted);
  // Without the system's date formatting the day still needs a readable, stable title.
  return platform::utf8ToUtf16(dayKey).value_or(std::u16string());
}

}  // namespace

// Uses the same conversion as `rebuild`, so the result equals the id of the group that holds the
// entry. A time that can't be converted gives an empty key.
std::string historyDayKey(std::int64_t createdAtTicks) {
  const auto time = localCivilTime(createdAtTicks);
  return time ? dayKeyOf(*time) : std::string();
}

// Applied to the query as well as to the searched text, so both sides are trimmed and lowercased
// alike: "  CUBE " finds "cube control". Lowercasing works on one UTF-16 unit at a time and never
// changes the length.
std::u16string historySearchForm(std::u16string_view text) {
  std::u16string result = trimWhiteSpace(text);
  for (auto& unit : result) unit = static_cast<char16_t>(std::towlower(static_cast<std::wint_t>(unit)));
  return result;
}

std::u16string historyFlowText(std::string_view flow) {
  if (auto converted = platform::utf8ToUtf16(flow)) return std::move(*converted);
  std::u16string widened;
  widened.reserve(flow.size());
  // Fallback for a flow that did not convert: each byte becomes one unit, with its sign extended.
  // ASCII stays as it is, while the byte 0xE9 is -23 as a signed char and becomes 0xFFE9.
  for (const char byte : flow) widened.push_back(static_cast<char16_t>(static_cast<signed char>(byte)));
  return widened;
}

// The clipboard service owns this callback and may keep it longer than the page lives, hence the
// weak pointer.
class HistoryViewModel::CopyCallback final : public IClipboardCopyCallback {
 public:
  CopyCallback(std::weak_ptr<HistoryViewModel> model, std::string entryId)
      : model_(std::move(model)), entryId_(std::move(entryId)) {}
  void onCopied(bool copied) override {
    if (const auto model = model_.lock()) model->onCopied(entryId_, copied);
  }

 private:
  std::weak_ptr<HistoryViewModel> model_;
  std::string entryId_;
};

class HistoryViewModel::MutationCallback final : public IHistoryMutationCallback {
 public:
  MutationCallback(std::weak_ptr<HistoryViewModel> model, std::string entryId, MutationKind kind, std::string dialogId)
      : model_(std::move(model)), entryId_(std::move(entryId)), kind_(kind), dialogId_(std::move(dialogId)) {}
  void onHistoryMutation(HistoryMutationResult result) override {
    const auto model = model_.lock();
    if (!model) return;
    if (kind_ == MutationKind::remove) {
      // The result is not passed on: `onDeleteFinished` reads the store again and lets its list
      // show whether the entry is gone.
      model->onDeleteFinished(entryId_);
    } else {
      model->onFeedbackSaved(entryId_, dialogId_, result);
    }
  }

 private:
  std::weak_ptr<HistoryViewModel> model_;
  std::string entryId_;
  MutationKind kind_;
  std::string dialogId_;
};

class HistoryViewModel::RetryCallback final : public IHistoryRetryCallback {
 public:
  explicit RetryCallback(std::weak_ptr<HistoryViewModel> model) : model_(std::move(model)) {}
  // Whatever the retry ended with, the row shows what the store then holds.
  void onRetryFinished(std::string entryId, HistoryRetryError) override {
    if (const auto model = model_.lock()) model->onRetryFinished(entryId);
  }

 private:
  std::weak_ptr<HistoryViewModel> model_;
};

std::shared_ptr<HistoryViewModel> HistoryViewModel::create(const HistoryViewModelServices& services,
                                                           ISerialExecutor& uiExecutor) {
  // Creation takes two steps because `start` calls `shared_from_this`, which works only once a
  // shared pointer owns the object.
  std::shared_ptr<HistoryViewModel> model(new HistoryViewModel(services));
  model->start(uiExecutor);
  return model;
}

HistoryViewModel::HistoryViewModel(const HistoryViewModelServices& services) : services_(services) {
  state_.retryLoad.visible = true;
  state_.retryLoad.enabled = true;
}

HistoryViewModel::~HistoryViewModel() {
  // The services are disconnected before the publisher is closed and the members go away. The
  // publisher is checked because it exists only once `start` has created it.
  playbackConnection_.reset();
  dictationConnection_.reset();
  storeConnection_.reset();
  if (publisher_) publisher_->close();
}

void HistoryViewModel::start(ISerialExecutor& uiExecutor) {
  const auto self = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    entries_ = services_.historyStore.entries();
    rebuild();
    // The first record is what the page renders when it opens; later ones are delivered.
    publisher_ = PageStatePublisher<HistoryUiState, IHistoryUiStateObserver>::create(
        uiExecutor, &IHistoryUiStateObserver::onHistoryUiStateChanged, state_);
  }
  // Registered once the publisher exists: a service may call an observer at once, on its own
  // thread (the dictation state's first snapshot does).
  if (services_.playback) {
    playbackConnection_ = services_.playback->addObserver(std::weak_ptr<IHistoryAudioPlaybackObserver>(self));
  }
  storeConnection_ = services_.historyStore.addObserver(std::weak_ptr<IHistoryStoreObserver>(self));
  dictationConnection_ = services_.dictationState.addObserver(std::weak_ptr<IDictationStateObserver>(self));
  // A change between the first read and the store's registration is not lost.
  {
    std::lock_guard lock(mutex_);
    entries_ = services_.historyStore.entries();
  }
  // Publishes only if the second read, or a service state that changed meanwhile, gives a record
  // different from the first.
  rebuildAndPublish(false);
}

ObserverConnection HistoryViewModel::addObserver(std::weak_ptr<IHistoryUiStateObserver> observer) {
  return publisher_->addObserver(std::move(observer));
}

// Ends delivery only. Later commands and callbacks still update `state_`, but their records no
// longer reach an observer.
void HistoryViewModel::close() { publisher_->close(); }

HistoryUiState HistoryViewModel::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

void HistoryViewModel::publish(const HistoryUiState& state) { publisher_->publish(state); }

void HistoryViewModel::rebuildAndPublish(bool always) {
  std::optional<HistoryUiState> copy;
  {
    std::lock_guard lock(mutex_);
    // `rebuild` stands first so that it runs even when `always` is true; the other order would
    // skip it and copy an outdated record.
    if (rebuild() || always) copy = state_;
  }
  if (copy) publish(*copy);
}

// The pointer leads into `entries_`, so it is valid only while `mutex_` is held and the list is
// not replaced. Callers copy what they need before unlocking. Null means the entry is no longer
// listed.
const HistoryItem* HistoryViewModel::findEntry(const std::string& entryId) const {
  for (const auto& entry : entries_) {
    if (entry.id == entryId) return &entry;
  }
  return nullptr;
}

bool HistoryViewModel::matchesSearch(CachedEntry& cached) const {
  // Both search forms are made on first use and kept with the entry, so typing further in the
  // search box does not convert every text again. The flow is converted only when the text did not
  // match.
  if (!cached.searchText) cached.searchText = historySearchForm(cached.entry.text);
  if (cached.searchText->find(searchText_) != std::u16string::npos) return true;
  // The flow is searched as the words it holds, so a flow in any script can be found.
  if (!cached.searchFlow) cached.searchFlow = historySearchForm(historyFlowText(cached.entry.flow));
  return cached.searchFlow->find(searchText_) != std::u16string::npos;
}

// Computes a complete new record, replaces `state_` with it and returns true only if the two
// differ. What can't be derived from the entries, the last reveal and the feedback dialog, is
// carried over from the old `state_`. It also has lasting effects on the row cache, the open days
// and a waiting reveal, so call it only with `mutex_` held.
bool HistoryViewModel::rebuild() {
  const auto& localizer = services_.localizer;
  const HistoryPlaybackState playback = services_.playback ? services_.playback->state() : HistoryPlaybackState{};
  const std::optional<TranscriptionFeedbackUiState> oldDialog = state_.feedback;

  HistoryUiState next;
  next.title = localizer.localize("History_Title");
  next.description = localizer.localize("History_Description");
  next.searchPlaceholder = localizer.localize("Common_Search");
  next.backText = localizer.localize("History_Back");
  next.emptyTitle = localizer.localize("History_EmptyTitle");
  next.emptyDescription = localizer.localize("History_EmptyDescription");
  next.loadFailedText = localizer.localize("History_LoadFailed");
  next.retryLoad.label = localizer.localize(reloading_ ? "History_Retrying" : "Common_Retry");
  next.retryLoad.accessibleName = next.retryLoad.label;
  next.retryLoad.visible = true;
  next.retryLoad.enabled = !reloading_;
  next.retryLoad.busy = reloading_;
  next.showMoreText = localizer.localize("History_ShowMore");
  next.showLessText = localizer.localize("History_ShowLess");
  next.reloading = reloading_;
  next.loadFailed = loadFailed_;
  // Carried over unchanged, because a new serial would make the page scroll to the entry again on
  // an unrelated rebuild.
  next.revealEntryId = state_.revealEntryId;
  next.revealSerial = state_.revealSerial;

  // Each entry meets what was kept for its id; a changed entry drops its row record. An id the
  // store lists twice gets a record of its own for the second, never the first one's.
  const std::uint64_t generation = ++rebuildGeneration_;
  std::vector<CachedEntry> repeated;
  // `sorted` keeps pointers into this vector. Reserving room for every entry up front prevents a
  // reallocation that would leave them dangling.
  repeated.reserve(entries_.size());
  std::vector<CachedEntry*> sorted;
  sorted.reserve(entries_.size());
  for (const auto& entry : entries_) {
    CachedEntry* cached = &rowCache_[entry.id];
    if (cached->generation == generation) {
      cached = &repeated.emplace_back();
      cached->entry = entry;
    } else if (cached->generation == 0 || !(cached->entry == entry)) {
      *cached = CachedEntry{.entry = entry};
    }
    cached->generation = generation;
    // An entry the search leaves out is still marked with this generation, so its cached row
    // survives and is reused when the search is cleared.
    if (searchText_.empty() || matchesSearch(*cached)) sorted.push_back(cached);
  }
  // Forgets ids the store no longer lists. Every pointer in `sorted` leads to a record of the
  // current generation, so none of those is removed.
  std::erase_if(rowCache_, [&](const auto& kept) { return kept.second.generation != generation; });
  // Newest first, which also puts the entries of one day next to each other; the grouping below
  // depends on it, as it compares only with the last group.
  std::sort(sorted.begin(), sorted.end(),
            [](const CachedEntry* a, const CachedEntry* b) { return a->entry.createdAt > b->entry.createdAt; });

  // Read once per rebuild, so all groups of a record are titled against the same moment.
  const DayLabels labels = currentDayLabels();
  for (CachedEntry* cached : sorted) {
    const HistoryItem* entry = &cached->entry;
    // Hidden as soon as the deletion starts, and skipped before the reveal check so that a reveal
    // can't point at a row that is not shown.
    if (pendingDeletes_.contains(entry->id)) continue;
    const auto civil = localCivilTime(entry->createdAt);
    const std::string dayKey = civil ? dayKeyOf(*civil) : std::string();
    // Only an entry that passed the search and is not being deleted can answer a reveal. If none
    // matches, the audio id stays waiting, and a later rebuild completes the reveal once the entry
    // appears. The first match clears it, so the serial rises by one per reveal, for example from
    // 4 to 5.
    if (!pendingRevealAudioId_.empty() && entry->audioId && *entry->audioId == pendingRevealAudioId_) {
      if (searchText_.empty()) {
        expandedDays_.insert(dayKey);
      } else {
        // While searching, the set lists closed days instead of open ones, so opening a day means
        // removing it.
        collapsedSearchDays_.erase(dayKey);
      }
      next.revealEntryId = entry->id;
      ++next.revealSerial;
      pendingRevealAudioId_.clear();
    }
    if (next.days.empty() || next.days.back().dayKey != dayKey) {
      HistoryDayGroupUiState group;
      group.dayKey = dayKey;
      group.title = civil ? dayTitle(dayKey, *civil, labels, localizer) : std::u16string();
      next.days.push_back(std::move(group));
    }
    const auto token = copyTokens_.find(entry->id);
    // Everything apart from the entry that decides how the row looks. As long as these values and
    // the entry are unchanged, the old row record is reused and keeps its address; a new value
    // that the row builder reads must therefore be added here too, or rows would go stale.
    RowInputs inputs{.localTime = civil,
                     .retrying = retryingEntries_.contains(entry->id),
                     .retryServiceBusy = services_.retryService.isBusy(),
                     .copyToken = token == copyTokens_.end() ? std::string() : token->second,
                     .playbackActive = playback.entryId == entry->id && (playback.playing || playback.loading),
                     .playable = playback.playableEntryIds.contains(entry->id),
                     .captureActive = playback.captureActive};
    if (!cached->row || !(cached->inputs == inputs)) {
      cached->row = std::make_shared<const RecentRecordingRowUiState>(
          recordingRowUiState(*entry, localizer, inputs.retrying, inputs.retryServiceBusy, inputs.copyToken, playback));
      cached->inputs = std::move(inputs);
    }
    next.days.back().rows.push_back(cached->row);
  }

  // Opens the newest day once, in the first record without a search that has any days. The flag
  // stays set, so a day the user closes is not opened again by the next rebuild.
  if (searchText_.empty() && !firstDayExpanded_ && !next.days.empty()) {
    expandedDays_.insert(next.days.front().dayKey);
    firstDayExpanded_ = true;
  }
  for (auto& group : next.days) {
    // The two sets have opposite meanings: without a search a day is closed unless listed, during
    // a search it is open unless listed. Search results are thus visible at once, and the normal
    // open days are still there afterwards.
    group.expanded =
        searchText_.empty() ? expandedDays_.contains(group.dayKey) : !collapsedSearchDays_.contains(group.dayKey);
  }

  if (oldDialog) {
    const HistoryItem* entry = findEntry(oldDialog->entryId);
    if (entry && entry->serverEntryId) {
      // The dialog's texts are made anew from the current entry under the same dialog id, and its
      // progress is copied over. If the entry is gone or has no server id, the new record simply
      // has no dialog.
      auto dialog = feedbackUiState(*entry, localizer, oldDialog->dialogId, services_.languages);
      dialog.saving = oldDialog->saving;
      dialog.detailsExpanded = oldDialog->detailsExpanded;
      dialog.errorText = oldDialog->errorText;
      // During a save the buttons must stay as the save left them; the freshly made ones know
      // nothing of it.
      if (oldDialog->saving) {
        dialog.closeAction = oldDialog->closeAction;
        dialog.cancelAction = oldDialog->cancelAction;
        dialog.saveAction = oldDialog->saveAction;
      }
      next.feedback = std::move(dialog);
    }
  }

  if (next == state_) return false;
  state_ = std::move(next);
  return true;
}

// Page commands.

void HistoryViewModel::reload() {
  std::optional<HistoryUiState> copy;
  {
    std::lock_guard lock(mutex_);
    entries_ = services_.historyStore.entries();
    reloading_ = false;
    loadFailed_ = false;
    if (rebuild()) copy = state_;
  }
  if (copy) publish(*copy);
}

void HistoryViewModel::setSearchText(const std::u16string& text) {
  auto normalized = historySearchForm(text);
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    // Compared in search form, so adding a space at the end or changing the case neither rebuilds
    // the page nor reopens days closed during the search.
    if (normalized == searchText_) return;
    searchText_ = std::move(normalized);
    // Days closed for the previous query are forgotten, so each new search starts with every day
    // open.
    collapsedSearchDays_.clear();
    rebuild();
    copy = state_;
  }
  publish(copy);
}

void HistoryViewModel::toggleDay(const std::string& dayKey) {
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    const auto group = std::find_if(state_.days.begin(), state_.days.end(),
                                    [&](const HistoryDayGroupUiState& day) { return day.dayKey == dayKey; });
    if (group == state_.days.end()) return;
    auto& days = searchText_.empty() ? expandedDays_ : collapsedSearchDays_;
    // Erasing returns 0 when the day was not listed, and then it is added. This flips the day in
    // either set, whichever meaning the set has.
    if (days.erase(dayKey) == 0) days.insert(dayKey);
    // Edited in place because nothing else changes. The set above must be flipped too, since the
    // next rebuild computes `expanded` from it.
    group->expanded = !group->expanded;
    copy = state_;
  }
  publish(copy);
}

void HistoryViewModel::reveal(const std::string& audioId) {
  if (audioId.empty()) return;
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    pendingRevealAudioId_ = audioId;
    // Until a match is found the record names no entry, while the serial stays as it was, so the
    // page is not asked to show anything yet.
    state_.revealEntryId.clear();
    rebuild();
    copy = state_;
  }
  publish(copy);
}

// Row commands.

void HistoryViewModel::copyEntry(const std::string& entryId) {
  std::u16string text;
  {
    std::lock_guard lock(mutex_);
    const HistoryItem* entry = findEntry(entryId);
    if (!entry) return;
    // Copied under the lock, because the entry may be replaced as soon as it is released and the
    // clipboard is called outside it.
    text = entry->text;
  }
  if (text.empty()) return;
  services_.textInjection.copyTextToClipboard(std::move(text),
                                              std::make_unique<CopyCallback>(weak_from_this(), entryId));
}

void HistoryViewModel::onCopied(const std::string& entryId, bool copied) {
  if (!copied) return;
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    if (!findEntry(entryId)) return;
    // The counter gives a new value each time, so copying the same entry twice turns "1" into "2"
    // and the row differs again; a plain flag would not show the second confirmation. Dialog ids
    // use the same counter.
    copyTokens_[entryId] = std::to_string(++tokenCounter_);
    rebuild();
    copy = state_;
  }
  publish(copy);
}

void HistoryViewModel::retryEntry(const std::string& entryId) {
  {
    std::lock_guard lock(mutex_);
    const HistoryItem* entry = findEntry(entryId);
    if (!entry || !entry->audioAvailable || !entry->recordingArtifactId ||
        entry->transcriptionStatus == HistoryTranscriptionStatus::failedPermanent) {
      return;
    }
  }
  if (services_.retryService.isBusy()) return;
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    // Marked before the service is called. A second call for the same entry finds it already
    // listed and ends here, so one retry runs per entry.
    if (!retryingEntries_.insert(entryId).second) return;
    rebuild();
    copy = state_;
  }
  // Published before the retry starts, so a retry that finishes at once can't have its result
  // overtaken by the older "retrying" record.
  publish(copy);
  services_.retryService.retry(entryId, std::make_unique<RetryCallback>(weak_from_this()));
}

void HistoryViewModel::onRetryFinished(const std::string& entryId) {
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    retryingEntries_.erase(entryId);
    entries_ = services_.historyStore.entries();
    rebuild();
    copy = state_;
  }
  publish(copy);
}

void HistoryViewModel::deleteEntry(const std::string& entryId) {
  if (services_.playback && services_.playback->state().entryId == entryId) services_.playback->stop();
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    if (!findEntry(entryId)) return;
    // A repeated command while the deletion runs stops here, so the store is asked once.
    if (!pendingDeletes_.insert(entryId).second) return;
    rebuild();
    copy = state_;
  }
  // The record without the row goes out before the store is called, so a quick failure, which
  // brings the row back, is published after it.
  publish(copy);
  services_.historyStore.deleteLocalEntry(
      entryId, std::make_unique<MutationCallback>(weak_from_this(), entryId, MutationKind::remove, std::string()));
}

void HistoryViewModel::onDeleteFinished(const std::string& entryId) {
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    pendingDeletes_.erase(entryId);
    // The store's list decides: a deletion that failed shows the row again.
    entries_ = services_.historyStore.entries();
    // Cleared before `rebuild`, which would otherwise carry the dialog over from `state_` whenever
    // the entry is still listed.
    if (state_.feedback && state_.feedback->entryId == entryId) state_.feedback.reset();
    rebuild();
    copy = state_;
  }
  publish(copy);
}

void HistoryViewModel::togglePlayback(const std::string& entryId) {
  if (services_.playback) services_.playback->toggle(entryId);
}

// The feedback dialog.

void HistoryViewModel::openFeedback(const std::string& entryId) {
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    const HistoryItem* entry = findEntry(entryId);
    if (!entry || !entry->serverEntryId) return;
    // Replaces a dialog that is already open. The new id lets calls and save results meant for the
    // earlier one be recognised and ignored.
    state_.feedback =
        feedbackUiState(*entry, services_.localizer, std::to_string(++tokenCounter_), services_.languages);
    copy = state_;
  }
  publish(copy);
}

void HistoryViewModel::closeFeedback(const std::string& dialogId) {
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    if (!closeFeedbackDialog(state_.feedback, dialogId)) return;
    copy = state_;
  }
  publish(copy);
}

void HistoryViewModel::toggleFeedbackDetails(const std::string& dialogId) {
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    // The qualified name is needed: inside this method the plain name finds the member function,
    // not the helper that changes the dialog.
    if (!murmurquill::toggleFeedbackDetails(state_.feedback, dialogId)) return;
    copy = state_;
  }
  publish(copy);
}

void HistoryViewModel::submitFeedback(const std::string& dialogId, const std::u16string& text) {
  const auto trimmed = trimWhiteSpace(text);
  std::int64_t serverEntryId = 0;
  std::string entryId;
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    if (!state_.feedback) return;
    const HistoryItem* entry = findEntry(state_.feedback->entryId);
    if (!entry || !entry->serverEntryId) return;
    // The helper decides whether this dialog may start saving. When it refuses, nothing is
    // published or sent.
    if (!beginFeedbackSave(state_.feedback, dialogId, trimmed, services_.localizer)) return;
    serverEntryId = *entry->serverEntryId;
    entryId = entry->id;
    copy = state_;
  }
  publish(copy);
  services_.historyMutations.sendEntryFeedback(
      serverEntryId, trimmed.empty() ? std::nullopt : std::optional<std::u16string>(trimmed),
      std::make_unique<MutationCallback>(weak_from_this(), entryId, MutationKind::feedback, dialogId));
}

void HistoryViewModel::onFeedbackSaved(const std::string& entryId, const std::string& dialogId,
                                       const HistoryMutationResult& result) {
  // A success without the updated entry counts as a failure, so the dialog then stays open with an
  // error.
  const bool succeeded = result.status == HistoryMutationStatus::succeeded && result.entry.has_value();
  HistoryUiState copy;
  {
    std::lock_guard lock(mutex_);
    auto& dialog = state_.feedback;
    // The dialog may have been closed or replaced while the save ran: a result for dialog "3" must
    // not close or mark dialog "4", even for the same entry.
    if (!dialog || dialog->dialogId != dialogId || dialog->entryId != entryId) return;
    if (succeeded) {
      entries_ = services_.historyStore.entries();
      dialog.reset();
    } else {
      showFeedbackSaveFailed(*dialog, services_.localizer);
    }
    copy = state_;
  }
  publish(copy);
}

// Service notifications.

void HistoryViewModel::onHistoryChanged(const HistoryChange&) {
  auto entries = services_.historyStore.entries();
  std::optional<HistoryUiState> copy;
  {
    std::lock_guard lock(mutex_);
    entries_ = std::move(entries);
    if (rebuild()) copy = state_;
  }
  if (copy) publish(*copy);
}

// The snapshot itself is not read. The notification only prompts a rebuild, which asks the
// services for their current state and publishes if a row or text came out different.
void HistoryViewModel::onDictationStateChanged(const ControllerSnapshot&) { rebuildAndPublish(false); }

void HistoryViewModel::onPlaybackChanged(const HistoryPlaybackState&) { rebuildAndPublish(false); }

}  // namespace murmurquill
