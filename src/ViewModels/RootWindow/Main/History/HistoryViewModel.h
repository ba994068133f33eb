#pragma once
// The history page's state: the local dictation history grouped by local day, newest first,
// filtered by a search text, with the row and feedback-dialog actions of its recordings.
//
// Contract
// 1. Commands and service notifications run on the thread that delivers them, under one mutex.
//    Under it the view model reads only the playback state, the retry service's busy flag and
//    the localizer; it never holds it while a request is handed to a service.
// 2. Records reach observers through the page state publisher: on the UI executor, the newest
//    of a burst, only when it changed. Nothing is delivered before `create` returns; the first
//    record is `state()`.
// 3. Day groups and their labels (today, yesterday, the date) follow the local calendar day of
//    each entry, decided anew at every rebuild.
// 4. A reveal of an entry not listed yet waits; the first rebuild that lists it completes it,
//    with the next `revealSerial`.
// 5. Completions hold the view model weakly; late answers are dropped.
// 6. A rebuild does work in proportion to what changed: each entry's row record is kept with
//    what it was built from (the entry, its local time, its retry, copy and playback flags) and
//    is rebuilt only when one of those differs; an unchanged row is the same shared record in
//    the next state. The localizer is fixed for the view model's life; a change of time zone
//    changes the entries' local times and so rebuilds their rows.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Services/Dictation/DictationRecords.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "Services/History/HistoryMutationService.h"
#include "Services/History/HistoryStore.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"
#include "ViewModels/Recordings/RecordingRowUiState.h"
#include "ViewModels/RootWindow/Main/History/HistoryPageModel.h"
#include "ViewModels/Shared/PageStatePublisher.h"
#include "platform/core/LocaleFormat.h"

namespace murmurquill {

struct HistoryViewModelServices {
  IHistoryStore& historyStore;
  IHistoryMutationService& historyMutations;
  IHistoryRetryService& retryService;
  IDictationStateSource& dictationState;
  ITextInjectionService& textInjection;
  const IStringLocalizer& localizer;
  const IDictationLanguageCatalog& languages;
  IHistoryAudioPlayback* playback = nullptr;  // may be null: no playback
};

class HistoryViewModel final : public IHistoryPageModel,
                               public IHistoryStoreObserver,
                               public IDictationStateObserver,
                               public IHistoryAudioPlaybackObserver,
                               public std::enable_shared_from_this<HistoryViewModel> {
 public:
  // `uiExecutor` outlives the view model; records reach observers there (PageStatePublisher).
  static std::shared_ptr<HistoryViewModel> create(const HistoryViewModelServices& services,
                                                  ISerialExecutor& uiExecutor);
  ~HistoryViewModel() override;
  HistoryViewModel(const HistoryViewModel&) = delete;
  HistoryViewModel& operator=(const HistoryViewModel&) = delete;

  ObserverConnection addObserver(std::weak_ptr<IHistoryUiStateObserver> observer) override;
  HistoryUiState state() const override;
  void reload() override;
  void setSearchText(const std::u16string& text) override;
  void toggleDay(const std::string& dayKey) override;
  void reveal(const std::string& audioId) override;
  void close() override;

  void copyEntry(const std::string& entryId) override;
  void retryEntry(const std::string& entryId) override;
  void openFeedback(const std::string& entryId) override;
  void deleteEntry(const std::string& entryId) override;
  void closeFeedback(const std::string& dialogId) override;
  void toggleFeedbackDetails(const std::string& dialogId) override;
  void submitFeedback(const std::string& dialogId, const std::u16string& text) override;
  void togglePlayback(const std::string& entryId) override;

  void onHistoryChanged(const HistoryChange& change) override;
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override;
  void onPlaybackChanged(const HistoryPlaybackState& state) override;

 private:
  class CopyCallback;
  class MutationCallback;
  class RetryCallback;

  explicit HistoryViewModel(const HistoryViewModelServices& services);
  void start(ISerialExecutor& uiExecutor);
  // The next three take the mutex held.
  bool rebuild();
  const HistoryItem* findEntry(const std::string& entryId) const;
  void publish(const HistoryUiState& state);
  void rebuildAndPublish(bool always);

  void onCopied(const std::string& entryId, bool copied);
  void onDeleteFinished(const std::string& entryId);
  void onFeedbackSaved(const std::string& entryId, const std::string& dialogId, const HistoryMutationResult& result);
  void onRetryFinished(const std::string& entryId);

  // What a row record was built from besides its entry; equal inputs give an equal record.
  struct RowInputs {
    std::optional<platform::CivilTime> localTime;
    bool retrying = false;
    bool retryServiceBusy = false;
    std::string copyToken;
    bool playbackActive = false;
    bool playable = false;
    bool captureActive = false;
    friend bool operator==(const RowInputs&, const RowInputs&) = default;
  };
  struct CachedEntry {
    HistoryItem entry;
    std::uint64_t generation = 0;  // the last rebuild that listed the entry
    std::optional<std::u16string> searchText, searchFlow;  // search forms, made when a search needs them
    RowInputs inputs;
    HistoryRowList::Shared row;  // null until built for the current entry
  };
  // Takes the mutex held; makes the entry's search forms when it first needs them.
  bool matchesSearch(CachedEntry& cached) const;

  HistoryViewModelServices services_;
  mutable std::mutex mutex_;
  std::vector<HistoryItem> entries_;
  HistoryUiState state_;
  std::u16string searchText_;
  std::string pendingRevealAudioId_;
  std::set<std::string> expandedDays_;
  bool firstDayExpanded_ = false;
  std::set<std::string> collapsedSearchDays_;
  std::set<std::string> pendingDeletes_;
  std::set<std::string> retryingEntries_;
  std::map<std::string, std::string> copyTokens_;
  std::unordered_map<std::string, CachedEntry> rowCache_;
  std::uint64_t rebuildGeneration_ = 0;
  std::uint64_t tokenCounter_ = 0;
  bool reloading_ = false;
  bool loadFailed_ = false;
  std::shared_ptr<PageStatePublisher<HistoryUiState, IHistoryUiStateObserver>> publisher_;
  ObserverConnection playbackConnection_;
  ObserverConnection storeConnection_;
  ObserverConnection dictationConnection_;
};

// Helpers of the grouping and the search, exposed for their tests.
// The local calendar day of a time in 100-ns ticks since 1970 ("YYYY-MM-DD"); empty when the
// time zone cannot convert it.
std::string historyDayKey(std::int64_t createdAtTicks);
// The search form of a text: trimmed, each UTF-16 unit lower-cased.
std::u16string historySearchForm(std::u16string_view text);
// An entry's flow as searchable text: UTF-8 when it is valid, else each byte widened on its own.
std::u16string historyFlowText(std::string_view flow);

}  // namespace murmurquill
