#pragma once
// The Settings frame's page model, and what every Settings section page shares with the frame:
// the sections, and where an entry request asks a page to move the focus. Service-free.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"

namespace murmurquill {

enum class SettingsTab : std::int32_t { general = 0, profile = 1, system = 2, privacyData = 3, clipboard = 4 };

// Where the page lands when the main window opens it; the values are the main window's entry
// requests (MainSettingsEntry) one for one.
enum class SettingsInitialFocus : std::int32_t {
  none = 0,
  clipboard = 1,
  dictionary = 2,
  hotkeys = 3,
  microphone = 4,
  microphoneSelector = 5,
};

struct SettingsSectionUiState {
  SettingsTab tab = SettingsTab::general;
  std::u16string title;
  bool selected = false;
  bool available = false;
  friend bool operator==(const SettingsSectionUiState&, const SettingsSectionUiState&) = default;
};

struct SettingsUiState {
  std::uint64_t generation = 1;
  SettingsTab selectedTab = SettingsTab::general;
  std::vector<SettingsSectionUiState> sections;
  std::u16string backLabel;
  friend bool operator==(const SettingsUiState&, const SettingsUiState&) = default;
};

class ISettingsUiStateObserver {
 public:
  virtual ~ISettingsUiStateObserver() = default;
  virtual void onSettingsUiStateChanged(const SettingsUiState& state) = 0;
};

// The frame's model (UI thread only).
// 1. Every effective section change raises `generation` by exactly one and notifies once,
//    synchronously inside `selectTab`; selecting the section already shown changes nothing.
// 2. `selectTab` with another generation than the current one throws std::runtime_error
//    "Stale Settings presentation"; a tab that is not listed or not available throws
//    "Unavailable Settings tab". Either way nothing changes.
class ISettingsPageModel {
 public:
  virtual ~ISettingsPageModel() = default;
  virtual ObserverConnection addObserver(std::weak_ptr<ISettingsUiStateObserver> observer) = 0;
  virtual SettingsUiState state() const = 0;
  virtual void selectTab(SettingsTab tab, std::uint64_t generation) = 0;
  // Chooses the section an entry request asks for, against the current generation, so it is
  // never refused as stale.
  virtual void applyEntryFocus(SettingsInitialFocus focus) = 0;
  // The back button: Settings is left.
  virtual void leave() = 0;
  // The page is gone: nothing is delivered any more.
  virtual void close() = 0;
};

}  // namespace murmurquill
