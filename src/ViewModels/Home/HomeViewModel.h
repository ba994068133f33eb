#pragma once
// The Home page's view model: turns the home data, the hotkeys, the dictation controller and the
// recording playback into one `HomeUiState`, carries out the page's actions, and is the page's
// model (`IHomePageModel`), with its two ways out, which the composition root names.
//
// Contract
// 1. Commands, service notifications and completions run on the thread that delivers them, under
//    one mutex that is the outer lock. Under it the view model only reads the playback state, the
//    retry service's busy flag and the hotkey configuration; it never holds it while a request is
//    handed to a service.
// 2. Records reach observers through the page state publisher: on the UI executor, the newest of
//    a burst, only when it changed. A rebuild publishes only when it changed the record; the
//    user's own actions publish in any case (the publisher still delivers only a change). Nothing
//    is delivered before `create` returns; the first record is `uiState()`.
// 3. Requests carry callbacks that hold the view model weakly; late answers are dropped.
// 4. A delete hides its row at once and sends one request however often it is asked; deleting
//    the entry that plays stops playback first; a failed delete shows the row again.
// 5. Feedback is sent only when its trimmed text differs from the saved one; a failed save shows
//    its error in the dialog; an answer for a dialog that was replaced is ignored.
// 6. Day word counts are cached per summary heat map and total: a new one throws the cache away
//    and raises the generation, and an answer of an older generation is dropped.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Services/DictationLanguages/DictationLanguageCatalog.h"
#include "Services/Dictation/DictationRecords.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "Services/History/HistoryAudioPlayback.h"
#include "Services/History/HistoryMutationService.h"
#include "Services/History/HistoryStore.h"
#include "Services/Home/HomeDataSession.h"
#include "Services/Hotkeys/Service/RecordingHotkeyService.h"
#include "Services/TextInjection/Service/TextInjectionInterfaces.h"
#include "ViewModels/Home/HomePageModel.h"
#include "ViewModels/Home/HomeUiState.h"
#include "ViewModels/Shared/PageStatePublisher.h"

namespace murmurquill {

// The two ways out of the page; either may be empty.
struct HomePageNavigation {
  std::function<void()> openHistory;
  std::function<void()> openHotkeySettings;
};

struct HomeViewModelServices {
  IHomeDataSession& homeData;
  IHistoryStore& historyStore;
  IHistoryMutationService& historyMutations;
  IHistoryRetryService& retryService;
  IDictationStateSource& dictationState;
  IRecordingHotkeyService& hotkeys;
  ITextInjectionService& textInjection;
  const IStringLocalizer& localizer;
  const IDictationLanguageCatalog& languages;
  IHistoryAudioPlayback* playback = nullptr;  // may be null
};

class HomeViewModel final : public IHomePageModel,
                            public IHomeDataObserver,
                            public IRecordingHotkeyObserver,
                            public IDictationStateObserver,
                            public IHistoryAudioPlaybackObserver,
                            public std::enable_shared_from_this<HomeViewModel> {
 public:
  // `uiExecutor` outlives the view model; records reach observers there (PageStatePublisher).
  // The services outlive it until `close` (or `stop`).
  static std::shared_ptr<HomeViewModel> create(const HomeViewModelServices& services, ISerialExecutor& uiExecutor,
                                               HomePageNavigation navigation = {});
  ~HomeViewModel() override;
  HomeViewModel(const HomeViewModel&) = delete;
  HomeViewModel& operator=(const HomeViewModel&) = delete;

  ObserverConnection addObserver(std::weak_ptr<IHomeUiStateObserver> observer) override;
  HomeUiState uiState() const override;
  // Stops following the services (idempotent): once it returns, no callback of theirs runs in the
  // view model any more, also none that had begun on another thread, so the services may go even
  // while someone still holds the view model.
  void stop();
  void refreshHomeData() override;
  void hoverDay(std::string dayKey) override;
  void clearHoveredDay() override;
  void openHistory() override;
  void openHotkeySettings() override;
  // `stop`, and nothing is delivered any more.
  void close() override;

  // The row and dialog actions.
  void copyEntry(const std::string& entryId) override;
  void retryEntry(const std::string& entryId) override;
  void openFeedback(const std::string& entryId) override;
  void deleteEntry(const std::string& entryId) override;
  void closeFeedback(const std::string& dialogId) override;
  void toggleFeedbackDetails(const std::string& dialogId) override;
  void submitFeedback(const std::string& dialogId, const std::u16string& text) override;
  void togglePlayback(const std::string& entryId) override;

  void onHomeDataChanged(const HomeSnapshot& snapshot) override;
  void onRecordingHotkeyEvent(const RecordingHotkeyEvent& event) override;
  void onDictationStateChanged(const ControllerSnapshot& snapshot) override;
  void onPlaybackChanged(const HistoryPlaybackState& state) override;

 private:
  class DailyWordsCallback;
  class CopyCallback;
  class MutationCallback;
  class RetryCallback;
  struct DailyWordsRequest {
    std::uint64_t generation = 0;
    std::string dayKey;
  };

  HomeViewModel(const HomeViewModelServices& services, HomePageNavigation navigation);
  void start(ISerialExecutor& uiExecutor);
  // Both take the mutex held.
  bool rebuildState();
  std::optional<HistoryItem> findEntry(const std::string& entryId) const;
  void publish(const HomeUiState& state);
  void rebuildAndPublish(bool always);

  void startNextDailyWordsRequest();
  void onDailyWords(std::uint64_t generation, const std::string& dayKey, std::optional<std::int64_t> words);
  void onCopyFinished(const std::string& entryId, bool copied);
  void onDeleteFinished(const std::string& entryId, const HistoryMutationResult& result);
  void onFeedbackSaved(const std::string& entryId, const std::string& dialogId, const HistoryMutationResult& result);
  void onRetryFinished(const std::string& entryId, HistoryRetryError error);

  HomeViewModelServices services_;
  HomePageNavigation navigation_;
  ObserverConnection playbackConnection_;
  mutable std::mutex mutex_;
  HomeSnapshot homeSnapshot_;
  std::unordered_map<std::string, std::optional<std::int64_t>> dailyWordsCache_;
  std::optional<DailyWordsRequest> dailyWordsInFlight_;
  std::string hoveredDayKey_;
  std::uint64_t dailyWordsGeneration_ = 0;
  EffectiveRecordingHotkeys hotkeyConfiguration_;
  HomeUiState state_;
  std::unordered_set<std::string> hiddenEntryIds_;
  std::unordered_set<std::string> retryingEntryIds_;
  std::unordered_map<std::string, std::string> copyConfirmations_;
  std::uint64_t confirmationCounter_ = 0;
  std::shared_ptr<PageStatePublisher<HomeUiState, IHomeUiStateObserver>> publisher_;
  ObserverConnection homeDataConnection_;
  ObserverConnection hotkeyConnection_;
  ObserverConnection dictationStateConnection_;
};

// Texts the state builder uses, exposed for their tests.
std::u16string formatHomeHours(double hours);
std::string homeDayKey(std::int64_t daysSinceEpoch);
std::u16string dailyWordsText(const IStringLocalizer& localizer, std::optional<std::int64_t> words);

}  // namespace murmurquill
