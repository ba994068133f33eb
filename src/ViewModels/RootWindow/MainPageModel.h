#pragma once
// The main content's page model while a user is signed in: the selected sidebar tab, the
// secondary page covering the tabs (a history recording or Settings), the sidebar's items, the
// account entry and its menu actions, and the commands of the frame and its pages. Service-free;
// the views include only this.
//
// 1. UI thread only; observers are called synchronously, exactly once per command that changed
//    something, after all its changes.
// 2. A command that is refused (an unavailable tab, an unknown action) throws and changes nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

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

class IMainPageModel {
 public:
  virtual ~IMainPageModel() = default;
  virtual ObserverConnection addObserver(std::weak_ptr<IMainUiStateObserver> observer) = 0;
  virtual const MainUiState& state() const noexcept = 0;

  // Throws std::runtime_error "Unavailable Main tab" for a tab the sidebar does not offer.
  virtual void selectTab(MainTab tab) = 0;
  virtual void openHistoryRecording(std::string audioId) = 0;
  virtual void closeHistoryRecording() = 0;
  // Throws std::runtime_error "Unknown Main secondary action" for any id but the Settings action.
  virtual void runSecondaryAction(std::int32_t id) = 0;
  virtual void openSettingsPage() = 0;
  virtual void openDictionarySettings() = 0;
  virtual void openMicrophoneSettings(bool openSelector) = 0;
  virtual void openSettingsEntry(MainSettingsEntry entry) = 0;
  virtual void closeSettings() = 0;
  virtual void refresh() = 0;
  virtual void setNotesAccount(std::string accountId) = 0;
  virtual void setWindowActive(bool active) = 0;
};

// What the Settings page's back button does: the main view leaves Settings (nothing once it is gone).
inline std::function<void()> closesSettings(std::weak_ptr<IMainPageModel> main) {
  return [main = std::move(main)] {
    if (const auto model = main.lock()) model->closeSettings();
  };
}

}  // namespace murmurquill
