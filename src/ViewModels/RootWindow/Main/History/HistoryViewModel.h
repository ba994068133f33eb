#pragma once
// The history page's state: the local dictation history grouped by local day, newest first,
// filtered by a search text, with the row and feedback-dialog actions of its recordings.
//
// Contract
// 1. No executor: every call, observer callback and completion runs on the thread that delivers
//    it, under one mutex. Under it the view model reads only the playback state, the retry
//    service's busy flag and the localizer; it never holds it while observers are told or a
//    request is handed to a service.
// 2. Rebuilds caused by the services publish only a changed state; the user's own actions
//    publish in any case. Nothing is published before `create` returns.
// 3. Day groups and their labels (today, yesterday, the date) follow the local calendar day of
//    each entry, decided anew at every rebuild.
// 4. A reveal of an entry not listed yet waits; the first rebuild that lists it completes it,
//    with the next `revealSerial`.
// 5. Completions hold the view model weakly; late answers are dropped.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Services/Dictation/DictationRecords.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "Services/History/HistoryMutationService.h"
#include "Services/History/HistoryStore.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"
#include "ViewModels/Recordings/RecordingRowUiState.h"

namespace murmurquill {

struct HistoryDayGroupUiState {
  std::string dayKey;  // YYYY-MM-DD, local
  std::u16string title;
  bool expanded = false;
  std::vector<RecentRecordingRowUiState> rows;
  friend bool operator==(const HistoryDayGroupUiState&, const HistoryDayGroupUiState&) = default;
};

struct HistoryUiState {
  std::u16string title;
  std::u16string description;
  std::u16string searchPlaceholder;
  std::u16string backText;
  std::u16string emptyTitle;
  std::u16string emptyDescription;
  std::u16string loadFailedText;
  ActionUiState retryLoad;
  std::u16string showMoreText;
  std::u16string showLessText;
  bool reloading = false;
  bool loadFailed = false;
  std::vector<HistoryDayGroupUiState> days;
  std::optional<TranscriptionFeedbackUiState> feedback;
  std::string revealEntryId;
  std::uint64_t revealSerial = 0;
  friend bool operator==(const HistoryUiState&, const HistoryUiState&) = default;
};

class IHistoryUiStateObserver {
 public:
  virtual ~IHistoryUiStateObserver() = default;
  // On the thread that caused the change, with a copy; never under the view model's lock.
  virtual void onHistoryUiStateChanged(const HistoryUiState& state) = 0;
};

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

class HistoryViewModel final : public IHistoryStoreObserver,
                               public IDictationStateObserver,
                               public IHistoryAudioPlaybackObserver,
                               public std::enable_shared_from_this<HistoryViewModel> {
 public:
  static std::shared_ptr<HistoryViewModel> create(const HistoryViewModelServices& services);
  ~HistoryViewModel() override;
  HistoryViewModel(const HistoryViewModel&) = delete;
  HistoryViewModel& operator=(const HistoryViewModel&) = delete;

  ObserverConnection addObserver(std::weak_ptr<IHistoryUiStateObserver> observer);
  HistoryUiState state() const;

  // Page commands.
  void reload();
  void setSearchText(const std::u16string& text);
  void toggleDay(const std::string& dayKey);
  // Opens the history on the recording with this audio id.
  void reveal(const std::string& audioId);

  // Row and dialog commands (the names the recording rows' callbacks are bound to).
  void copyEntry(const std::string& entryId);
  void retryEntry(const std::string& entryId);
  void openFeedback(const std::string& entryId);
  void deleteEntry(const std::string& entryId);
  void closeFeedback(const std::string& dialogId);
  void toggleFeedbackDetails(const std::string& dialogId);
  void submitFeedback(const std::string& dialogId, const std::u16string& text);
  void togglePlayback(const std::string& entryId);

  void onHistoryChanged(const HistoryChange& change) override;
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override;
  void onPlaybackChanged(const HistoryPlaybackState& state) override;

 private:
  class CopyCallback;
  class MutationCallback;
  class RetryCallback;

  explicit HistoryViewModel(const HistoryViewModelServices& services);
  void start();
  // The next three take the mutex held.
  bool rebuild();
  const HistoryItem* findEntry(const std::string& entryId) const;
  bool matchesSearch(const HistoryItem& entry) const;
  void publish(const HistoryUiState& state);
  void rebuildAndPublish(bool always);

  void onCopied(const std::string& entryId, bool copied);
  void onDeleteFinished(const std::string& entryId);
  void onFeedbackSaved(const std::string& entryId, const std::string& dialogId, const HistoryMutationResult& result);
  void onRetryFinished(const std::string& entryId);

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
  std::uint64_t tokenCounter_ = 0;
  bool reloading_ = false;
  bool loadFailed_ = false;
  ObserverList<IHistoryUiStateObserver> observers_;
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
