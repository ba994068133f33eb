#pragma once
// The history page's model: its record (the dictation history by local day, the search, the
// feedback dialog and a reveal) and its commands. Service-free; the view includes only this.
//
// 1. Day groups carry their local day key ("YYYY-MM-DD") as id, rows their entry id.
// 2. A reveal is a one-shot carried as `revealSerial`: each new serial asks once for the entry.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "ViewModels/Recordings/RecordingRowsPageModel.h"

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
  // On the UI thread, with the newest record, only when it changed.
  virtual void onHistoryUiStateChanged(const HistoryUiState& state) = 0;
};

// What the history page asks of its model (the view depends on this, tests script it). UI thread.
class IHistoryPageModel : public IRecordingRowCommands {
 public:
  // The page renders `state()` first, then follows the observer.
  virtual ObserverConnection addObserver(std::weak_ptr<IHistoryUiStateObserver> observer) = 0;
  virtual HistoryUiState state() const = 0;
  virtual void reload() = 0;
  virtual void setSearchText(const std::u16string& text) = 0;
  virtual void toggleDay(const std::string& dayKey) = 0;
  // Opens the history on the recording with this audio id.
  virtual void reveal(const std::string& audioId) = 0;
  // The page is gone: nothing is delivered any more.
  virtual void close() = 0;
};

}  // namespace murmurquill
