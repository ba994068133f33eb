#pragma once
// The service's own record of the dictations it transcribed, shared by the speech-to-text and the
// backend stand-ins so that they answer as the one service they stand in for: every finished
// transcription counts in its account's home summary and tone counts.
//
// Contract
// 1. A record is one finished dictation: its account (the "sub" of the token its stream was opened
//    with, "" for any other token), the UTC day and instant it finished on the platform clock, its
//    words (the final text split at white space, as the backend counts an entry's words), its
//    decoded duration, and the tone application and tone its "audio_start" named.
// 2. In one process both stand-ins hold the same `DictationRecords`. Across processes each names
//    the same file: `add` writes the whole set to it again (a temp sibling moved over it, so a
//    reader sees the old set or the new one, never part of one) and `all` reads it at every call.
//    A missing file is no records; a file that does not parse, or a record of the wrong shape in
//    it, is left out and read as nothing, and `add` then starts the file afresh.
// 3. One dictation is one record: `add` keeps the first record of an account's audio id (a
//    recording sent again under its audio id is the same dictation). It answers false when the
//    file could not be written: that record is not counted.
// 4. Thread-safe. Across processes one process writes (the speech-to-text stand-in); any read.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace murmurquill::standins {

struct DictationRecord {
  std::string account;
  std::string audioId;
  std::string date;        // YYYY-MM-DD (UTC)
  std::string finishedAt;  // YYYY-MM-DDTHH:MM:SS.mmmZ
  std::int64_t words = 0;
  double durationSeconds = 0;
  std::string toneAppId;  // empty when the dictation named none
  std::string toneId;

  bool operator==(const DictationRecord&) const = default;
};

// The "sub" claim of a JWT-shaped bearer token; empty for any other token. The stand-ins' account
// of a token (the backend also checks a business token's signature before it gets here).
std::string standinAccountOf(std::string_view token);

// Words as the service counts them: runs of characters between white space.
std::int64_t countTranscriptWords(std::string_view text);

// The record of a dictation that finishes now (the platform clock): date and instant filled in.
DictationRecord finishedNow(std::string account, std::string audioId, std::string_view text, double durationSeconds,
                            std::string toneAppId, std::string toneId);

class DictationRecords {
 public:
  // Kept in memory only.
  DictationRecords() = default;
  // Kept in `file` (its folder must exist for `add` to succeed).
  explicit DictationRecords(std::filesystem::path file);
  DictationRecords(const DictationRecords&) = delete;
  DictationRecords& operator=(const DictationRecords&) = delete;

  bool add(DictationRecord record);
  std::vector<DictationRecord> all() const;
  // The records of one account, oldest first.
  std::vector<DictationRecord> of(const std::string& account) const;

 private:
  std::vector<DictationRecord> readLocked() const;

  std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::vector<DictationRecord> records_;  // in memory only
};

}  // namespace murmurquill::standins
