#pragma once
// The history page's model: its record (the dictation history by local day, the search, the
// feedback dialog and a reveal) and its commands. Service-free; the view includes only this.
//
// 1. Day groups carry their local day key ("YYYY-MM-DD") as id, rows their entry id.
// 2. A reveal is a one-shot carried as `revealSerial`: each new serial asks once for the entry.
// 3. Rows are immutable records behind shared pointers (`HistoryRowList`): a copy of the record
//    shares them, and a row the model did not rebuild keeps its address from one record to the
//    next, so whoever compares two records pays only for the rows that changed.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Services/Foundation/Threading/ObserverConnection.h"
#include "ViewModels/Recordings/RecordingRowsPageModel.h"

namespace murmurquill {

// The rows of one day. Reading gives the shared records; writing one through `operator[]` gives
// that row a record of its own first, so no other holder of the old one sees the change.
class HistoryRowList {
 public:
  using Row = RecentRecordingRowUiState;
  using Shared = std::shared_ptr<const Row>;

  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Row;
    using difference_type = std::ptrdiff_t;
    using pointer = const Row*;
    using reference = const Row&;
    const_iterator() = default;
    reference operator*() const { return **at_; }
    pointer operator->() const { return at_->get(); }
    reference operator[](difference_type n) const { return *at_[n]; }
    const_iterator& operator++() { ++at_; return *this; }
    const_iterator operator++(int) { auto old = *this; ++at_; return old; }
    const_iterator& operator--() { --at_; return *this; }
    const_iterator operator--(int) { auto old = *this; --at_; return old; }
    const_iterator& operator+=(difference_type n) { at_ += n; return *this; }
    const_iterator& operator-=(difference_type n) { at_ -= n; return *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
    friend bool operator==(const const_iterator&, const const_iterator&) = default;
    friend auto operator<=>(const const_iterator&, const const_iterator&) = default;

   private:
    friend class HistoryRowList;
    explicit const_iterator(std::vector<Shared>::const_iterator at) : at_(at) {}
    std::vector<Shared>::const_iterator at_;
  };
  using iterator = const_iterator;

  HistoryRowList() = default;
  HistoryRowList(std::initializer_list<Row> rows) {
    rows_.reserve(rows.size());
    for (const auto& row : rows) push_back(row);
  }

  std::size_t size() const noexcept { return rows_.size(); }
  bool empty() const noexcept { return rows_.empty(); }
  const_iterator begin() const noexcept { return const_iterator(rows_.begin()); }
  const_iterator end() const noexcept { return const_iterator(rows_.end()); }
  const Row& operator[](std::size_t i) const { return *rows_[i]; }
  const Row& front() const { return *rows_.front(); }
  const Row& back() const { return *rows_.back(); }
  // The record itself, to keep or to compare by address.
  const Shared& shared(std::size_t i) const { return rows_[i]; }

  // A row of its own, changed in this list only.
  Row& operator[](std::size_t i) {
    auto own = std::make_shared<Row>(*rows_[i]);
    Row& row = *own;
    rows_[i] = std::move(own);
    return row;
  }
  void push_back(Row row) { rows_.push_back(std::make_shared<const Row>(std::move(row))); }
  void push_back(Shared row) { rows_.push_back(std::move(row)); }
  void reserve(std::size_t n) { rows_.reserve(n); }
  const_iterator erase(const_iterator at) { return const_iterator(rows_.erase(at.at_)); }

  // Row by row; a shared record is equal to itself without reading it.
  friend bool operator==(const HistoryRowList& a, const HistoryRowList& b) {
    if (a.rows_.size() != b.rows_.size()) return false;
    for (std::size_t i = 0; i < a.rows_.size(); ++i) {
      if (a.rows_[i] != b.rows_[i] && !(*a.rows_[i] == *b.rows_[i])) return false;
    }
    return true;
  }

 private:
  std::vector<Shared> rows_;
};

struct HistoryDayGroupUiState {
  std::string dayKey;  // YYYY-MM-DD, local
  std::u16string title;
  bool expanded = false;
  HistoryRowList rows;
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
