/*
 * Extracts an account from a bearer token, builds records of finished dictations, and keeps them
 * in memory or, when a path is given, in a JSON file. Adding and listing both go through
 * readLocked under one mutex. With a file, nothing is cached between calls: each call parses the
 * file anew, so what another process wrote is seen at the next call. toJson and fromJson must
 * agree on key names and types, or written records vanish at the next read.
 */
#include "standins/common/DictationRecords.h"

#include <chrono>
#include <cstdio>
#include <sstream>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "platform/core/Clock.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill::standins {
namespace {

using Json = nlohmann::json;

// Far beyond any local run's dictations; a larger file is not one this stand-in wrote.
constexpr std::size_t fileLimit = 64u << 20;

Json toJson(const DictationRecord& record) {
  return Json{{"account", record.account},         {"audio_id", record.audioId},
              {"date", record.date},               {"finished_at", record.finishedAt},
              {"words", record.words},             {"duration_sec", record.durationSeconds},
              {"tone_app_id", record.toneAppId},   {"tone_id", record.toneId}};
}

// May leave the record partly filled when it returns false, so the caller must discard it then.
bool fromJson(const Json& value, DictationRecord& record) {
  if (!value.is_object()) return false;
  const auto text = [&](const char* name, std::string& out) {
    const auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  const auto words = value.find("words");
  const auto duration = value.find("duration_sec");
  // The end checks come before the iterators are dereferenced below. Words must be a JSON integer,
  // while a duration may be one too: 1 is accepted as well as 1.5.
  if (!text("account", record.account) || !text("audio_id", record.audioId) || !text("date", record.date) ||
      !text("finished_at", record.finishedAt) || !text("tone_app_id", record.toneAppId) ||
      !text("tone_id", record.toneId) || words == value.end() || !words->is_number_integer() ||
      duration == value.end() || !duration->is_number()) {
    return false;
  }
  record.words = words->get<std::int64_t>();
  record.durationSeconds = duration->get<double>();
  // Only the length of the date is checked: "2025-1-6" has 8 characters and is refused.
  return record.date.size() == 10 && record.words >= 0;
}

}  // namespace

std::string standinAccountOf(std::string_view token) {
  const std::size_t first = token.find('.');
  if (first == std::string_view::npos) return {};
  const std::size_t second = token.find('.', first + 1);
  if (second == std::string_view::npos) return {};
  // The payload is the part between the first two dots; the signature after them is not looked at
  // here.
  std::string payload(token.substr(first + 1, second - first - 1));
  // JWT parts use the URL alphabet of base64 without padding, while EVP_DecodeBlock wants the
  // standard alphabet in whole groups of four.
  for (char& c : payload) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (payload.size() % 4 != 0) payload.push_back('=');
  std::string decoded(payload.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(payload.data()), static_cast<int>(payload.size()));
  if (length < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes. A 6-character payload is padded to 8 and
  // yields 6 bytes, of which the last 2 must go, or the JSON parse would fail on them.
  std::size_t padding = 0;
  for (auto it = payload.rbegin(); it != payload.rend() && *it == '=' && padding < 2; ++it) ++padding;
  decoded.resize(static_cast<std::size_t>(length) - padding);
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so ends in the empty account. On a const value, operator[] needs an existing key, hence
  // contains first.
  const Json claims = Json::parse(decoded, nullptr, false);
  if (!claims.is_object() || !claims.contains("sub") || !claims["sub"].is_string()) return {};
  return claims["sub"].get<std::string>();
}

std::int64_t countTranscriptWords(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::int64_t words = 0;
  for (std::string word; in >> word;) ++words;
  return words;
}

DictationRecord finishedNow(std::string account, std::string audioId, std::string_view text, double durationSeconds,
                            std::string toneAppId, std::string toneId) {
  // The clock is read once, so the date and the instant cannot fall on different sides of
  // midnight.
  const auto now = std::chrono::floor<std::chrono::milliseconds>(platform::systemTimePoint());
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{now - day};
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  char instant[40];
  std::snprintf(instant, sizeof instant, "%sT%02d:%02d:%02d.%03dZ", date, static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return DictationRecord{std::move(account), std::move(audioId), date, instant, countTranscriptWords(text),
                         durationSeconds, std::move(toneAppId), std::move(toneId)};
}

DictationRecords::DictationRecords(std::filesystem::path file) : file_(std::move(file)) {}

// The caller must hold mutex_. It returns a copy, so changing the result does not change what is
// stored.
std::vector<DictationRecord> DictationRecords::readLocked() const {
  if (file_.empty()) return records_;
  std::vector<DictationRecord> records;
  const auto bytes = platform::fs::readBoundedFile(file_, fileLimit);
  if (!bytes) return records;
  const Json parsed = Json::parse(*bytes, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("dictations") || !parsed["dictations"].is_array()) return records;
  for (const Json& element : parsed["dictations"]) {
    DictationRecord record;
    // A bad element is skipped by itself; its valid neighbours are kept.
    if (fromJson(element, record)) records.push_back(std::move(record));
  }
  return records;
}

// The lock spans the read, the duplicate check and the write, so two threads cannot both add the
// same dictation or overwrite each other's record. It calls readLocked, not all, because the mutex
// is not recursive.
bool DictationRecords::add(DictationRecord record) {
  std::lock_guard lock(mutex_);
  std::vector<DictationRecord> records = readLocked();
  for (const auto& kept : records) {
    if (kept.account == record.account && kept.audioId == record.audioId) return true;
  }
  if (file_.empty()) {
    records_.push_back(std::move(record));
    return true;
  }
  // Only the local copy grows here, so a failed write leaves nothing behind in this object.
  records.push_back(std::move(record));
  Json list = Json::array();
  for (const auto& each : records) list.push_back(toJson(each));
  return platform::fs::replaceFileDurably(file_, Json{{"dictations", std::move(list)}}.dump()) ==
         platform::win32::success;
}

std::vector<DictationRecord> DictationRecords::all() const {
  std::lock_guard lock(mutex_);
  return readLocked();
}

// Takes no lock itself, since all does. Moving the records out is fine because they belong to the
// returned copy.
std::vector<DictationRecord> DictationRecords::of(const std::string& account) const {
  std::vector<DictationRecord> mine;
  for (auto& record : all()) {
    if (record.account == account) mine.push_back(std::move(record));
  }
  return mine;
}

}  // namespace murmurquill::standins
