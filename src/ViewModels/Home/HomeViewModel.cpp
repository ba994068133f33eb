/*
 * Runs the page's commands, service notifications and request answers through one pattern: change
 * the shared state under the mutex, copy the record, release the mutex, then publish the copy and
 * call the services. Most changes go through rebuildState, which derives the record from the
 * inputs kept here; the dialog and single day counts are patched into the record directly and
 * survive later rebuilds. Commands that send a request hand over a callback object, whose answer
 * comes back to an on... method that follows the same pattern. Successful retries, deletes and
 * feedback saves end in a reload of the home data.
 */
#include "ViewModels/Home/HomeViewModel.h"

#include <utility>

namespace murmurquill {
namespace {

// Deletes and feedback saves share one callback class; the kind picks the handler for the answer.
enum class MutationKind { remove, feedback };

// The comparison goes by position, so the same days in another order count as different. That
// costs no more than a cleared cache.
bool heatmapsEqual(const std::vector<HomeHeatmapDay>& a, const std::vector<HomeHeatmapDay>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].date != b[i].date || a[i].count != b[i].count || a[i].level != b[i].level) return false;
  }
  return true;
}

// The day counts stay valid while the summary's heat map and total words stay the same.
bool dailyWordsStillValid(const HomeSnapshot& before, const HomeSnapshot& after) {
  // Two missing summaries count as unchanged, while one that appears or disappears makes the
  // cached counts invalid.
  if (!before.summary && !after.summary) return true;
  if (!before.summary || !after.summary) return false;
  return heatmapsEqual(before.summary->heatmap, after.summary->heatmap) &&
         before.summary->totalWords == after.summary->totalWords;
}

// Copy confirmations and dialog ids are both drawn from confirmationCounter_ through this, so a
// value is not handed out twice in a view model's life.
std::string counterText(std::uint64_t value) { return std::to_string(value); }

}  // namespace

// The answer itself is a bare count, so the callback remembers which day and generation it was
// asked for. Locking the weak pointer keeps the model alive while the handler runs; once the model
// is gone the answer has no effect. The other callbacks here hold the model the same way.
class HomeViewModel::DailyWordsCallback final : public IDailyWordsCallback {
 public:
  DailyWordsCallback(std::weak_ptr<HomeViewModel> model, std::uint64_t generation, std::string dayKey)
      : model_(std::move(model)), generation_(generation), dayKey_(std::move(dayKey)) {}
  void complete(std::optional<std::int64_t> words) override {
    if (const auto model = model_.lock()) model->onDailyWords(generation_, dayKey_, words);
  }

 private:
  std::weak_ptr<HomeViewModel> model_;
  std::uint64_t generation_;
  std::string dayKey_;
};

class HomeViewModel::CopyCallback final : public IClipboardCopyCallback {
 public:
  CopyCallback(std::weak_ptr<HomeViewModel> model, std::string entryId)
      : model_(std::move(model)), entryId_(std::move(entryId)) {}
  void onCopied(bool copied) override {
    if (const auto model = model_.lock()) model->onCopyFinished(entryId_, copied);
  }

 private:
  std::weak_ptr<HomeViewModel> model_;
  std::string entryId_;
};

// The dialog id is empty for a delete and is read on the feedback path alone.
class HomeViewModel::MutationCallback final : public IHistoryMutationCallback {
 public:
  MutationCallback(std::weak_ptr<HomeViewModel> model, std::string entryId, MutationKind kind, std::string dialogId)
      : model_(std::move(model)), entryId_(std::move(entryId)), kind_(kind), dialogId_(std::move(dialogId)) {}
  void onHistoryMutation(HistoryMutationResult result) override {
    const auto model = model_.lock();
    if (!model) return;
    if (kind_ == MutationKind::remove) {
      model->onDeleteFinished(entryId_, result);
    } else {
      model->onFeedbackSaved(entryId_, dialogId_, result);
    }
  }

 private:
  std::weak_ptr<HomeViewModel> model_;
  std::string entryId_;
  MutationKind kind_;
  std::string dialogId_;
};

// Needs no entry id of its own, as the service names the entry in its answer.
class HomeViewModel::RetryCallback final : public IHistoryRetryCallback {
 public:
  explicit RetryCallback(std::weak_ptr<HomeViewModel> model) : model_(std::move(model)) {}
  void onRetryFinished(std::string entryId, HistoryRetryError error) override {
    if (const auto model = model_.lock()) model->onRetryFinished(entryId, error);
  }

 private:
  std::weak_ptr<HomeViewModel> model_;
};

std::shared_ptr<HomeViewModel> HomeViewModel::create(const HomeViewModelServices& services, ISerialExecutor& uiExecutor,
                                                     HomePageNavigation navigation) {
  // The constructor is private, so make_shared cannot reach it. Starting is a separate step
  // because shared_from_this works only once a shared_ptr owns the object.
  std::shared_ptr<HomeViewModel> model(new HomeViewModel(services, std::move(navigation)));
  model->start(uiExecutor);
  return model;
}

HomeViewModel::HomeViewModel(const HomeViewModelServices& services, HomePageNavigation navigation)
    : services_(services), navigation_(std::move(navigation)) {
  homeSnapshot_ = services_.homeData.snapshot();
  hotkeyConfiguration_ = services_.hotkeys.effectiveConfiguration();
  // rebuildState expects the mutex held, and the constructor keeps to that although no other
  // thread knows the object yet.
  std::lock_guard lock(mutex_);
  rebuildState();
}

// The publisher is still null if start threw before creating it, hence the check.
HomeViewModel::~HomeViewModel() {
  stop();
  if (publisher_) publisher_->close();
}

// Must not be called with mutex_ held: the resets wait for running callbacks, and those take
// mutex_ themselves, so both sides would wait for ever.
void HomeViewModel::stop() {
  // Each reset waits for that service's callbacks running on other threads.
  playbackConnection_.reset();
  dictationStateConnection_.reset();
  hotkeyConnection_.reset();
  homeDataConnection_.reset();
}

// Requests already sent are not cancelled. Their answers may still change state_, but the closed
// publisher delivers nothing of it.
void HomeViewModel::close() {
  stop();
  publisher_->close();
}

void HomeViewModel::start(ISerialExecutor& uiExecutor) {
  const auto self = shared_from_this();
  {
    // The first record is what the page renders when it opens; later ones are delivered.
    std::lock_guard lock(mutex_);
    publisher_ = PageStatePublisher<HomeUiState, IHomeUiStateObserver>::create(
        uiExecutor, &IHomeUiStateObserver::onHomeUiStateChanged, state_);
  }
  // Registered once the publisher exists: a service may call an observer at once, on its own
  // thread (the dictation state's first snapshot does).
  if (services_.playback) {
    playbackConnection_ = services_.playback->addObserver(std::weak_ptr<IHistoryAudioPlaybackObserver>(self));
  }
  homeDataConnection_ = services_.homeData.addObserver(std::weak_ptr<IHomeDataObserver>(self));
  hotkeyConnection_ = services_.hotkeys.addObserver(std::weak_ptr<IRecordingHotkeyObserver>(self));
  dictationStateConnection_ = services_.dictationState.addObserver(std::weak_ptr<IDictationStateObserver>(self));
  // Comes after the registrations, so the home data observer is in place even if the answer
  // arrives at once.
  services_.homeData.refresh();
}

HomeUiState HomeViewModel::uiState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// publisher_ is set in start, before create returns the model, and is not replaced afterwards, so
// it is read without the mutex.
ObserverConnection HomeViewModel::addObserver(std::weak_ptr<IHomeUiStateObserver> observer) {
  return publisher_->addObserver(std::move(observer));
}

void HomeViewModel::refreshHomeData() { services_.homeData.refresh(); }

void HomeViewModel::openHistory() {
  // Calling an empty std::function throws std::bad_function_call, so an unset way out is skipped.
  if (navigation_.openHistory) navigation_.openHistory();
}

void HomeViewModel::openHotkeySettings() {
  if (navigation_.openHotkeySettings) navigation_.openHotkeySettings();
}

void HomeViewModel::publish(const HomeUiState& state) { publisher_->publish(state); }

void HomeViewModel::rebuildAndPublish(bool always) {
  std::optional<HomeUiState> copy;
  {
    std::lock_guard lock(mutex_);
    // The rebuild stands first in the condition on purpose: with the operands swapped, a true
    // always would skip it and publish the old record.
    if (rebuildState() || always) copy = state_;
  }
  if (copy) publish(*copy);
}

// Returns a copy, so callers can go on using the entry after they release the mutex. An id found
// in both lists is taken from the snapshot's own recent entries. Entries hidden by a running
// delete are found too.
std::optional<HistoryItem> HomeViewModel::findEntry(const std::string& entryId) const {
  for (const auto& entry : homeSnapshot_.recentEntries) {
    if (entry.id == entryId) return entry;
  }
  if (homeSnapshot_.summary) {
    for (const auto& entry : homeSnapshot_.summary->recentEntries) {
      if (entry.id == entryId) return entry;
    }
  }
  return std::nullopt;
}

void HomeViewModel::onHomeDataChanged(const HomeSnapshot& snapshot) {
  std::optional<HomeUiState> copy;
  {
    std::lock_guard lock(mutex_);
    // Compared before homeSnapshot_ is overwritten. When the counts no longer hold, the waiting
    // day goes as well, but a request in flight keeps its slot until it is answered; the raised
    // generation then makes its answer worthless.
    if (!dailyWordsStillValid(homeSnapshot_, snapshot)) {
      ++dailyWordsGeneration_;
      dailyWordsCache_.clear();
      hoveredDayKey_.clear();
    }
    homeSnapshot_ = snapshot;
    if (rebuildState()) copy = state_;
  }
  if (copy) publish(*copy);
}

void HomeViewModel::onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) {
  if (event.kind != RecordingHotkeyEventKind::configurationChanged) return;
  std::optional<HomeUiState> copy;
  {
    std::lock_guard lock(mutex_);
    // The configuration is read afresh from the service, not taken from the event.
    hotkeyConfiguration_ = services_.hotkeys.effectiveConfiguration();
    if (rebuildState()) copy = state_;
  }
  if (copy) publish(*copy);
}

// The snapshot passed in is not read: the rebuild asks the services itself, for the retry
// service's busy flag among others. onPlaybackChanged works alike and lets the rebuild read the
// playback state.
void HomeViewModel::onDictationStateChanged(const ControllerSnapshot&) { rebuildAndPublish(false); }

void HomeViewModel::onPlaybackChanged(const HistoryPlaybackState&) { rebuildAndPublish(false); }

// Word counts of heat-map days.

void HomeViewModel::hoverDay(std::string dayKey) {
  {
    std::lock_guard lock(mutex_);
    // One request runs at a time and one day can wait; a newer hover replaces the waiting one. Say
    // A is in flight when B and then C are hovered: B is dropped, and C is sent once A is
    // answered. Clearing first means that a hover which needs no request also drops the day that
    // waited.
    hoveredDayKey_.clear();
    if (!homeSnapshot_.summary) return;
    const HomeHeatmapDay* day = nullptr;
    for (const auto& candidate : homeSnapshot_.summary->heatmap) {
      if (candidate.date == dayKey) {
        day = &candidate;
        break;
      }
    }
    // A day without words needs no request, since rebuildState writes its zero text by itself.
    if (day == nullptr || day->count < 1) return;
    // The same day in flight counts only if its generation is current; an answer of an older one
    // will be dropped, so the day has to be asked for again.
    if (dailyWordsInFlight_ && dailyWordsInFlight_->generation == dailyWordsGeneration_ &&
        dailyWordsInFlight_->dayKey == dayKey) {
      return;
    }
    const auto cached = dailyWordsCache_.find(dayKey);
    // A cached entry without a value records a failed answer, and hovering that day tries again.
    if (cached != dailyWordsCache_.end() && cached->second) return;
    hoveredDayKey_ = std::move(dayKey);
  }
  startNextDailyWordsRequest();
}

// Drops just the waiting day. A request in flight goes on, and its answer is still cached.
void HomeViewModel::clearHoveredDay() {
  std::lock_guard lock(mutex_);
  hoveredDayKey_.clear();
}

void HomeViewModel::startNextDailyWordsRequest() {
  std::optional<HomeUiState> copy;
  std::string key;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // The check and the filling of the slot happen under one lock, so two threads cannot both
    // start a request.
    if (dailyWordsInFlight_ || hoveredDayKey_.empty()) return;
    key = std::exchange(hoveredDayKey_, std::string());
    generation = dailyWordsGeneration_;
    dailyWordsInFlight_ = DailyWordsRequest{generation, key};
    // Forgets an earlier failed answer and blanks its text in the cell, so the day does not read
    // as unavailable while the new request runs.
    if (dailyWordsCache_.erase(key) != 0) {
      for (auto& cell : state_.streak.cells) {
        if (cell.dayKey == key) {
          cell.wordsText.clear();
          copy = state_;
          break;
        }
      }
    }
  }
  if (copy) publish(*copy);
  // Sent after the mutex is released: onDailyWords locks it, and an answer given within this call
  // would otherwise deadlock.
  services_.homeData.requestDailyWords(key, std::make_unique<DailyWordsCallback>(weak_from_this(), generation, key));
}

void HomeViewModel::onDailyWords(std::uint64_t generation, const std::string& dayKey,
                                 std::optional<std::int64_t> words) {
  std::optional<HomeUiState> copy;
  {
    std::lock_guard lock(mutex_);
    // The slot is freed for outdated answers too; if it stayed taken, no later day could be
    // requested.
    dailyWordsInFlight_.reset();
    if (generation == dailyWordsGeneration_) {
      // A missing count is stored as well, so later rebuilds keep showing the day as unavailable.
      dailyWordsCache_[dayKey] = words;
      for (auto& cell : state_.streak.cells) {
        if (cell.dayKey == dayKey) {
          // This is the text rebuildState would make from the cache, so patching the one cell
          // agrees with the next rebuild.
          cell.wordsText = dailyWordsText(services_.localizer, words);
          copy = state_;
          break;
        }
      }
    }
  }
  if (copy) publish(*copy);
  // Sends the day that was hovered while this request was running, if there is one.
  startNextDailyWordsRequest();
}

// Row actions.

void HomeViewModel::copyEntry(const std::string& entryId) {
  std::optional<HistoryItem> entry;
  {
    std::lock_guard lock(mutex_);
    entry = findEntry(entryId);
  }
  if (!entry || entry->text.empty()) return;
  services_.textInjection.copyTextToClipboard(entry->text, std::make_unique<CopyCallback>(weak_from_this(), entryId));
}

void HomeViewModel::onCopyFinished(const std::string& entryId, bool copied) {
  if (!copied) return;
  std::optional<HomeUiState> copy;
  {
    std::lock_guard lock(mutex_);
    // The entry may have left the snapshot while the copy was under way.
    if (!findEntry(entryId)) return;
    // A fresh number makes a repeated copy visible: the row goes from 1 to 2, where a plain flag
    // would stay equal and nothing would be delivered.
    copyConfirmations_[entryId] = counterText(++confirmationCounter_);
    rebuildState();
    copy = state_;
  }
  publish(*copy);
}

void HomeViewModel::retryEntry(const std::string& entryId) {
  std::optional<HistoryItem> entry;
  {
    std::lock_guard lock(mutex_);
    entry = findEntry(entryId);
  }
  if (!entry || !entry->audioAvailable || !entry->recordingArtifactId ||
      entry->transcriptionStatus == HistoryTranscriptionStatus::failedPermanent) {
    return;
  }
  if (services_.retryService.isBusy()) return;
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    // The insert doubles as the guard against a second retry of the same entry, as two callers may
    // both get past the busy check above.
    if (!retryingEntryIds_.insert(entryId).second) return;
    rebuildState();
    copy = state_;
  }
  // The retrying row is published before the request goes out, so it cannot overtake the record of
  // an early answer.
  publish(copy);
  services_.retryService.retry(entryId, std::make_unique<RetryCallback>(weak_from_this()));
}

void HomeViewModel::onRetryFinished(const std::string& entryId, HistoryRetryError error) {
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    // Erased whatever the outcome, so a failed entry can be retried.
    retryingEntryIds_.erase(entryId);
    rebuildState();
    copy = state_;
  }
  publish(copy);
  if (error == HistoryRetryError::noError) services_.homeData.reload();
}

void HomeViewModel::deleteEntry(const std::string& entryId) {
  // Done before the mutex is taken, because stopping may notify onPlaybackChanged, which locks it.
  if (services_.playback && services_.playback->state().entryId == entryId) services_.playback->stop();
  std::optional<HistoryItem> entry;
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    entry = findEntry(entryId);
    if (!entry) return;
    // A second delete of the same entry finds its id already hidden and ends here, without another
    // request.
    if (!hiddenEntryIds_.insert(entryId).second) return;
    rebuildState();
    copy = state_;
  }
  publish(copy);
  services_.historyStore.deleteLocalEntry(
      entry->id, std::make_unique<MutationCallback>(weak_from_this(), entryId, MutationKind::remove, std::string()));
}

void HomeViewModel::onDeleteFinished(const std::string& entryId, const HistoryMutationResult& result) {
  const bool succeeded = result.status == HistoryMutationStatus::succeeded;
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    if (succeeded) {
      // The entry leaves the snapshot before its id is unhidden below; otherwise the deleted row
      // would show again until the reload brings new data.
      const auto matches = [&](const HistoryItem& item) { return item.id == entryId; };
      std::erase_if(homeSnapshot_.recentEntries, matches);
      if (homeSnapshot_.summary) std::erase_if(homeSnapshot_.summary->recentEntries, matches);
    }
    hiddenEntryIds_.erase(entryId);
    if (state_.feedback && state_.feedback->entryId == entryId) state_.feedback.reset();
    rebuildState();
    copy = state_;
  }
  publish(copy);
  if (succeeded) services_.homeData.reload();
}

void HomeViewModel::togglePlayback(const std::string& entryId) {
  if (services_.playback) services_.playback->toggle(entryId);
}

// The feedback dialog.

void HomeViewModel::openFeedback(const std::string& entryId) {
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    const auto entry = findEntry(entryId);
    if (!entry || !entry->serverEntryId) return;
    // A new id replaces whatever dialog was open, so answers and commands that name the old one no
    // longer match.
    state_.feedback =
        feedbackUiState(*entry, services_.localizer, counterText(++confirmationCounter_), services_.languages);
    copy = state_;
  }
  publish(copy);
}

void HomeViewModel::closeFeedback(const std::string& dialogId) {
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    if (!closeFeedbackDialog(state_.feedback, dialogId)) return;
    copy = state_;
  }
  publish(copy);
}

void HomeViewModel::toggleFeedbackDetails(const std::string& dialogId) {
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    // Qualified because the member function of the same name hides the free one.
    if (!murmurquill::toggleFeedbackDetails(state_.feedback, dialogId)) return;
    copy = state_;
  }
  publish(copy);
}

void HomeViewModel::submitFeedback(const std::string& dialogId, const std::u16string& text) {
  const auto trimmed = trimWhiteSpace(text);
  std::int64_t serverEntryId = 0;
  std::string entryId;
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    if (!state_.feedback) return;
    const auto entry = findEntry(state_.feedback->entryId);
    // Checked before beginFeedbackSave, so the dialog is not put into its saving state when there
    // is no server id to send to.
    if (!entry || !entry->serverEntryId) return;
    if (!beginFeedbackSave(state_.feedback, dialogId, trimmed, services_.localizer)) return;
    serverEntryId = *entry->serverEntryId;
    entryId = entry->id;
    copy = state_;
  }
  publish(copy);
  // Text that is empty after trimming is sent as no value at all.
  services_.historyMutations.sendEntryFeedback(
      serverEntryId, trimmed.empty() ? std::nullopt : std::optional<std::u16string>(trimmed),
      std::make_unique<MutationCallback>(weak_from_this(), entryId, MutationKind::feedback, dialogId));
}

void HomeViewModel::onFeedbackSaved(const std::string& entryId, const std::string& dialogId,
                                    const HistoryMutationResult& result) {
  // A success that brings no entry back is treated as a failure, and the dialog stays open with
  // its error.
  const bool succeeded = result.status == HistoryMutationStatus::succeeded && result.entry.has_value();
  HomeUiState copy;
  {
    std::lock_guard lock(mutex_);
    auto& dialog = state_.feedback;
    if (!dialog || dialog->dialogId != dialogId || dialog->entryId != entryId) return;
    if (succeeded) {
      dialog.reset();
    } else {
      showFeedbackSaveFailed(*dialog, services_.localizer);
    }
    copy = state_;
  }
  publish(copy);
  if (succeeded) services_.homeData.reload();
}

}  // namespace murmurquill
