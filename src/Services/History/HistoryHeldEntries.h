#pragma once
// The history store's entries as it holds them between reads, in list order. Each entry is kept
// in two parts: what the store finds, orders and checks entries by (the ids, the creation time,
// whether the recording is there), and every other field packed into one buffer, ASCII text one
// byte a character. A `HistoryItem` costs about 900 bytes in memory for a short dictation (512 of
// them its fixed size, one allocation per string); held this way it costs about half, so a long
// history costs the idle process less.
//
// 1. What comes out is what went in: `at` unpacks a copy equal (==) to the entry stored, texts code
//    unit for code unit (unpaired surrogates too), the duration bit for bit, every optional field
//    present or absent as it was, the metadata's pairs as they were.
// 2. Writes pack the whole entry again (`set`, `push_back`); `setAudioState` changes the two
//    recording flags alone, and `recordingArtifactId` / `transcriptionStatus` read their field
//    without unpacking the rest, so the store's retention pass touches no text.
// 3. Not thread-safe: the store calls it with its mutex held. Indexes past the end are the
//    caller's fault (std::out_of_range).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/History/HistoryItem.h"

namespace murmurquill {

class HeldHistoryEntries {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t size() const noexcept { return held_.size(); }

  HistoryItem at(std::size_t index) const;
  // The first `count` entries (all of them when there are fewer).
  std::vector<HistoryItem> first(std::size_t count) const;
  std::vector<HistoryItem> all() const { return first(size()); }

  // Replaces every entry.
  void assign(const std::vector<HistoryItem>& entries);
  void set(std::size_t index, const HistoryItem& entry);
  void push_back(const HistoryItem& entry);
  void erase(std::size_t index);

  const std::string& id(std::size_t index) const { return held_.at(index).id; }
  const std::optional<std::string>& audioId(std::size_t index) const { return held_.at(index).audioId; }
  std::optional<std::int64_t> serverEntryId(std::size_t index) const { return held_.at(index).serverEntryId; }
  std::int64_t createdAt(std::size_t index) const { return held_.at(index).createdAt; }
  // A view into the held buffer, valid until that entry is written or removed.
  std::optional<std::string_view> recordingArtifactId(std::size_t index) const;
  HistoryTranscriptionStatus transcriptionStatus(std::size_t index) const;
  void setAudioState(std::size_t index, bool available, bool expired);

  // The first entry with that id; with that audio id (an entry without one has the empty id);
  // with that server id (0 or less matches none). `npos` when none.
  std::size_t findById(const std::string& entryId) const;
  std::size_t findByAudioId(const std::string& audioId) const;
  std::size_t findByServerId(std::int64_t serverEntryId) const;

  // Newest first by creation time; entries made at the same time keep their order.
  void sortNewestFirst();

 private:
  struct Held {
    std::string id;
    std::optional<std::string> audioId;
    std::optional<std::int64_t> serverEntryId;
    std::int64_t createdAt = 0;
    bool audioAvailable = false;
    bool audioExpired = false;
    // The other fields: the recording's id and the transcription status first (read alone).
    std::string packed;
  };
  static Held pack(const HistoryItem& entry);
  static HistoryItem unpack(const Held& held);

  std::vector<Held> held_;
};

}  // namespace murmurquill
