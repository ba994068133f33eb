#pragma once
// The main content's view model while a user is signed in: the selected sidebar tab, the
// secondary page covering the tabs (a history recording or Settings), the sidebar's items, the
// account entry and its menu actions, and the "dashboard" navigation events.
//
// Contract
// 1. UI thread only; observers are called synchronously, exactly once per command that changed
//    something, after all its changes.
// 2. A command that is refused (an unavailable tab, an unknown action) throws and changes nothing.
// 3. Creation sends "dashboard" "open" for Home, destruction "close" without a tab.
//
// Why it keeps its own observer list rather than the page state publisher: the main view acts
// inside the callback (it commits the notes editor it leaves, closes the Settings page and reports
// the Notes page opened) and the command then sends its navigation event, so the page's work and
// the event keep the order of the click. A delivery posted for later would send the event before
// the page it names is shown and the notes draft is committed.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverList.h"
#include "ViewModels/RootWindow/MainPageModel.h"

namespace murmurquill {

class IMetrics;
struct MetricEvent;

// The event of the Notes page opened from the sidebar.
MetricEvent notesOpenedEvent();
class IStringLocalizer;

// Where the navigation events go; without metrics or with events off nothing is sent.
struct MainAnalyticsSink {
  IMetrics* metrics = nullptr;
  bool eventsEnabled = false;
};

class MainViewModel final : public IMainPageModel,
                            public IAuthenticationStateObserver,
                            public std::enable_shared_from_this<MainViewModel> {
 public:
  // The source, the localizer and the metrics outlive the model.
  static std::shared_ptr<MainViewModel> create(IAuthenticationStateSource& authentication,
                                               const IStringLocalizer& localizer, MainAnalyticsSink analytics);
  ~MainViewModel() override;
  MainViewModel(const MainViewModel&) = delete;
  MainViewModel& operator=(const MainViewModel&) = delete;

  ObserverConnection addObserver(std::weak_ptr<IMainUiStateObserver> observer) override;
  MainUiState uiState() const { return state_; }
  const MainUiState& state() const noexcept override { return state_; }

  // Throws std::runtime_error "Unavailable Main tab" for a tab the sidebar does not offer.
  void selectTab(MainTab tab) override;
  void openHistoryRecording(std::string audioId) override;
  void closeHistoryRecording() override;
  // Throws std::runtime_error "Unknown Main secondary action" for any id but the Settings action.
  void runSecondaryAction(std::int32_t id) override;
  void openSettingsPage() override;
  void openDictionarySettings() override;
  void openMicrophoneSettings(bool openSelector) override;
  void openSettingsEntry(MainSettingsEntry entry) override;
  void closeSettings() override;
  void refresh() override;
  void setNotesAccount(std::string accountId) override;
  void setWindowActive(bool active) override;

  void onAuthenticationStateChanged(const AuthenticationSnapshot& snapshot) override;

 private:
  MainViewModel(IAuthenticationStateSource& authentication, const IStringLocalizer& localizer,
                MainAnalyticsSink analytics);
  void start(IAuthenticationStateSource& authentication);
  void renderHeader();
  void notify();
  bool offers(MainTab tab) const;
  void openSettingsWith(MainSettingsEntry entry);
  void trackCurrentPage();
  void trackTabEvent(std::string_view action, std::string_view tab);

  const IStringLocalizer& localizer_;
  MainAnalyticsSink analytics_;
  AuthenticationSnapshot snapshot_;
  std::uint64_t avatarRevision_ = 0;
  MainSecondaryPage returnPage_ = MainSecondaryPage::None;
  std::string notesAccount_;
  bool opened_ = false;
  bool windowActive_ = false;
  MainUiState state_;
  std::shared_ptr<ObserverList<IMainUiStateObserver>> observers_;
  ObserverConnection authenticationConnection_;
};

}  // namespace murmurquill
