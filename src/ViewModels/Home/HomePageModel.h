#pragma once
// The Home page's model as its view sees it: everything the page shows, as one value record in
// sections (the page renders it and compares consecutive records section by section), and the
// commands the page gives. Service-free: the view includes this and nothing of the view model.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "ViewModels/Recordings/RecordingRowsPageModel.h"

namespace murmurquill {

struct HomeHotkeyCardUiState {
  std::u16string title;
  std::u16string dictationLabel;
  std::u16string editCaption;
  std::u16string dictationShortcutText;
  std::u16string handsFreeLabel;
  std::u16string doubleTapLabel;
  std::u16string handsFreeShortcutText;
  std::u16string accessibleText;
  bool hasShortcut = false;
  friend bool operator==(const HomeHotkeyCardUiState&, const HomeHotkeyCardUiState&) = default;
};

struct HomeFillerSegmentUiState {
  std::u16string text;
  bool isFiller = false;
  friend bool operator==(const HomeFillerSegmentUiState&, const HomeFillerSegmentUiState&) = default;
};

enum class HomeTipKind : std::int32_t { speakAnywhere = 0, fillerWordsGone = 1, editWithYourVoice = 2 };

struct HomeCarouselSlideUiState {
  HomeTipKind kind = HomeTipKind::speakAnywhere;
  std::u16string title;
  std::u16string accessibleText;
  std::u16string editSourceText;
  std::u16string editResultText;
  std::u16string editCommandText;
  std::vector<HomeFillerSegmentUiState> fillerSegments;
  std::u16string editSourceLanguage;
  std::u16string editResultLanguage;
  friend bool operator==(const HomeCarouselSlideUiState&, const HomeCarouselSlideUiState&) = default;
};

struct HomeTimeSavedUiState {
  std::u16string title;
  std::u16string hoursText;
  std::u16string hoursUnit;
  std::u16string workdaysText;
  // Today-6 to today, oldest first.
  std::array<std::int64_t, 7> lastSevenDaysWords{};
  friend bool operator==(const HomeTimeSavedUiState&, const HomeTimeSavedUiState&) = default;
};

struct HomeWordsUiState {
  std::u16string title;
  std::u16string totalWordsText;
  std::u16string desktopLabel;
  std::u16string desktopPercentText;
  std::u16string mobileLabel;
  std::u16string mobilePercentText;
  double desktopShare = 0;
  friend bool operator==(const HomeWordsUiState&, const HomeWordsUiState&) = default;
};

struct HomeHeatmapCellUiState {
  std::int32_t column = 0;  // 0..25
  std::int32_t row = 0;     // 0..6, down each column; today is column 25, row 6
  std::int32_t level = 0;   // 0..4
  std::u16string monthLabel;
  std::string dayKey;  // YYYY-MM-DD; empty for a day the summary lacks
  std::u16string dateText;
  std::u16string wordsText;
  friend bool operator==(const HomeHeatmapCellUiState&, const HomeHeatmapCellUiState&) = default;
};

inline constexpr std::size_t homeHeatmapDays = 182;

struct HomeStreakUiState {
  std::uint64_t dailyWordsGeneration = 0;
  std::u16string title;
  std::u16string accessibleText;
  // The weekday names of the seven grid rows, top to bottom. The grid ends with today in its last
  // row, so which weekday a row holds moves with today; these follow it.
  std::array<std::u16string, 7> rowLabels;
  std::u16string lessLabel;
  std::u16string moreLabel;
  std::vector<HomeHeatmapCellUiState> cells;
  friend bool operator==(const HomeStreakUiState&, const HomeStreakUiState&) = default;
};

struct HomeRecentRecordingsUiState {
  std::u16string title;
  ActionUiState viewAllAction;
  std::u16string emptyText;
  std::u16string showMoreLabel;
  std::u16string showLessLabel;
  std::vector<RecentRecordingRowUiState> rows;
  friend bool operator==(const HomeRecentRecordingsUiState&, const HomeRecentRecordingsUiState&) = default;
};

struct HomeUiState {
  std::u16string titleLeading;
  std::u16string titleProductName;
  std::u16string titleTrailing;
  HomeHotkeyCardUiState hotkeys;
  std::vector<HomeCarouselSlideUiState> carouselSlides;
  std::u16string previousTipLabel;
  std::u16string nextTipLabel;
  bool metricsLoading = false;
  HomeTimeSavedUiState timeSaved;
  HomeWordsUiState words;
  HomeStreakUiState streak;
  HomeRecentRecordingsUiState recent;
  std::optional<TranscriptionFeedbackUiState> feedback;
  friend bool operator==(const HomeUiState&, const HomeUiState&) = default;
};

class IHomeUiStateObserver {
 public:
  virtual ~IHomeUiStateObserver() = default;
  // On the UI thread, the newest record of a burst, only when it changed.
  virtual void onHomeUiStateChanged(const HomeUiState& state) = 0;
};

// What the Home page asks of its model. UI thread; the record reaches the page through
// `addObserver` on the UI thread only (read `uiState` first).
class IHomePageModel : public IRecordingRowCommands {
 public:
  virtual ObserverConnection addObserver(std::weak_ptr<IHomeUiStateObserver> observer) = 0;
  virtual HomeUiState uiState() const = 0;
  virtual void refreshHomeData() = 0;
  // The heat-map day under the pointer, whose word count is fetched unless known.
  virtual void hoverDay(std::string dayKey) = 0;
  virtual void clearHoveredDay() = 0;
  // The whole history; the settings where the shortcuts are changed.
  virtual void openHistory() = 0;
  virtual void openHotkeySettings() = 0;
  // Idempotent: the model stops following its services and tells the page nothing more.
  virtual void close() = 0;
};

}  // namespace murmurquill
