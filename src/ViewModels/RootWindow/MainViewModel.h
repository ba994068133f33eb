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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Authentication/AuthenticationStateSource.h"
#include "Services/Foundation/Threading/ObserverList.h"

namespace murmurquill {

class IMetrics;
struct MetricEvent;

// The event of the Notes page opened from the sidebar.
MetricEvent notesOpenedEvent();
class IStringLocalizer;

enum class MainTab : std::int32_t { Home = 0, Dictionary = 1, Tone = 2, Account = 3, Notes = 4 };
enum class MainSecondaryPage : std::int32_t { None = 0, HistoryRecording = 1, Settings = 2 };
enum class MainSettingsEntry : std::int32_t {
  Default = 0,
  Clipboard = 1,
  Dictionary = 2,
  Shortcut = 3,
  Microphone = 4,
  MicrophoneSelector = 5,
};

struct MainNavigationItem {
  MainTab tab = MainTab::Home;
  std::u16string accessibleName;
  bool selected = false;
  bool enabled = false;
  std::u16string label;
  friend bool operator==(const MainNavigationItem&, const MainNavigationItem&) = default;
};

struct MainSecondaryAction {
  std::int32_t id = 0;
  std::u16string label;
  friend bool operator==(const MainSecondaryAction&, const MainSecondaryAction&) = default;
};

inline constexpr std::int32_t mainSettingsAction = 0;
inline constexpr std::int32_t mainContactAction = 2;

struct MainAccountItem {
  std::u16string label;
  bool enabled = true;
  std::u16string displayName;
  std::u16string initials;
  std::optional<std::string> avatarUrl;
  std::uint64_t avatarRevision = 0;
  friend bool operator==(const MainAccountItem&, const MainAccountItem&) = default;
};

struct MainNavigationState {
  std::vector<MainNavigationItem> items;
  std::vector<std::vector<MainSecondaryAction>> secondaryActionGroups;
  std::optional<MainAccountItem> account;
  friend bool operator==(const MainNavigationState&, const MainNavigationState&) = default;
};

struct MainUiState {
  MainTab selectedTab = MainTab::Home;
  MainSecondaryPage secondaryPage = MainSecondaryPage::None;
  MainNavigationState navigation;
  std::u16string backLabel;
  std::u16string applicationName;
  MainSettingsEntry settingsEntry = MainSettingsEntry::Default;
  std::uint64_t settingsRequest = 0;
  std::string historyAudioId;
  std::uint64_t historyRequest = 0;
  friend bool operator==(const MainUiState&, const MainUiState&) = default;
};

class IMainUiStateObserver {
 public:
  virtual ~IMainUiStateObserver() = default;
  virtual void onMainUiStateChanged(const MainUiState& state) = 0;
};

// Where the navigation events go; without metrics or with events off nothing is sent.
struct MainAnalyticsSink {
  IMetrics* metrics = nullptr;
  bool eventsEnabled = false;
};

class MainViewModel final : public IAuthenticationStateObserver, public std::enable_shared_from_this<MainViewModel> {
 public:
  // The source, the localizer and the metrics outlive the model.
  static std::shared_ptr<MainViewModel> create(IAuthenticationStateSource& authentication,
                                               const IStringLocalizer& localizer, MainAnalyticsSink analytics);
  ~MainViewModel() override;
  MainViewModel(const MainViewModel&) = delete;
  MainViewModel& operator=(const MainViewModel&) = delete;

  ObserverConnection addObserver(std::weak_ptr<IMainUiStateObserver> observer);
  MainUiState uiState() const { return state_; }
  const MainUiState& state() const noexcept { return state_; }

  // Throws std::runtime_error "Unavailable Main tab" for a tab the sidebar does not offer.
  void selectTab(MainTab tab);
  void openHistoryRecording(std::string audioId);
  void closeHistoryRecording();
  // Throws std::runtime_error "Unknown Main secondary action" for any id but the Settings action.
  void runSecondaryAction(std::int32_t id);
  void openSettingsPage();
  void openDictionarySettings();
  void openMicrophoneSettings(bool openSelector);
  void openSettingsEntry(MainSettingsEntry entry);
  void closeSettings();
  void refresh();
  void setNotesAccount(std::string accountId);
  void setWindowActive(bool active);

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

// What the Settings page's back button does: the main view leaves Settings (nothing once it is gone).
inline std::function<void()> closesSettings(std::weak_ptr<MainViewModel> main) {
  return [main = std::move(main)] {
    if (const auto model = main.lock()) model->closeSettings();
  };
}

}  // namespace murmurquill
