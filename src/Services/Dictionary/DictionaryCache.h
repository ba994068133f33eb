#pragma once
// The per-account cache file of the personal dictionary ("snapshot.json", version 3): entries,
// learned queue, feed positions, prompt choices and the learning setting.
//
// 1. Written compactly with keys in byte order; a text that is not UTF-8 makes writing fail.
// 2. Read strictly: a file over 8 MiB, malformed, of another account ("scope"), of a version
//    other than 1, 2 or 3, missing a required key, with a value of the wrong type, over 100,000
//    entries or 1000 queued learned entries, or with a negative pending count is ignored whole.
// 3. Versions 1 and 2 may carry the "windows" feed position as "learned_cursor" and
//    "learned_since"; "learning_feeds" wins where it names a platform.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services/Dictionary/DictionaryRecords.h"

namespace murmurquill {

inline constexpr std::array<const char*, 4> kLearnedFeedPlatforms{"macos", "ios", "android", "windows"};
inline constexpr std::size_t kWindowsFeed = 3;
inline constexpr std::size_t kMaxLearnedQueue = 1000;
inline constexpr std::uintmax_t kMaxDictionaryCacheBytes = 8388608;

struct LearningFeedCursor {
  std::string cursor;
  std::string since;
  friend bool operator==(const LearningFeedCursor&, const LearningFeedCursor&) = default;
};
using LearningFeedCursors = std::array<LearningFeedCursor, 4>;

struct DictionaryCacheContent {
  bool loaded = true;
  std::chrono::system_clock::time_point refreshedAt{};
  std::vector<DictionaryEntry> entries;
  bool suppressLearningPrompts = false;
  bool offPromptDismissed = false;
  std::vector<DictionaryEntry> learnedQueue;
  LearningFeedCursors feeds;
  std::optional<DictionaryLearningSettings> learning;
};

std::string serializeDictionaryCache(const DictionaryCacheContent& content, std::string_view scope);
std::optional<DictionaryCacheContent> parseDictionaryCache(std::string_view text, std::string_view scope);
// Replacing a file of the dictionary: the bytes go to "<file>.<number>.tmp" (the number names the
// writing session within the process), which is then moved over the file with write-through.
// Both throw `DictionaryError::localWriteFailed`; a failed step removes its temporary file.
std::filesystem::path writeDictionaryTemporary(const std::filesystem::path& file, std::uint64_t number,
                                               const std::string& bytes);
void commitDictionaryTemporary(const std::filesystem::path& temporary, const std::filesystem::path& file);
// Removes the temporary files a killed writer left beside `file`; answers how many.
std::size_t removeAbandonedDictionaryTemporaries(const std::filesystem::path& file);

// The file read and parsed; nothing for a missing, unreadable or refused file.
std::optional<DictionaryCacheContent> readDictionaryCache(const std::filesystem::path& file, std::string_view scope);

}  // namespace murmurquill
