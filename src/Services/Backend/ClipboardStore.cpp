/*
 * Keeps the clipboard history of one device in a JSON document, with clip images and queued clips
 * as separate files beside it. load comes first: it reads the document, gives the device an id and
 * clears leftovers; the other methods then change the document in memory and write it back with
 * save. A policy change waiting to be sent is held apart from the document and merged into each
 * write. lock_ covers that policy, its change counter and the file writes, but not edits to the
 * document, so calls that touch the document must not overlap. For a listing, local records join
 * the cloud snapshot, are paired with their cloud copies, pruned and sorted.
 */
#include "Services/Backend/ClipboardStore.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <date/date.h>

#include "Services/Backend/AccountFile.h"
#include "Services/Backend/BackendConventions.h"
#include "Services/Backend/ClipboardCommon.h"
#include "Services/Backend/HistoryEntryFormat.h"
#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Text/JsonNumbers.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/Utf.h"
#include "platform/crypto/Sha256.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill {
namespace {

using clipboard::dayTicks;
using clipboard::imageLimit;

using json = nlohmann::json;
namespace fsys = std::filesystem;

constexpr const char* documentName = "preferences.json";
constexpr const char* imageTemporaryName = "image.tmp";  // an image's bytes before they take the clip's name
constexpr const char* unreadableName = "preferences.unreadable.json";
// The extra time, in milliseconds, that a deletion record is kept after it fell due.
constexpr std::int64_t dayMs = 86400000;
// 0.2 seconds, inclusive: a local and a cloud image exactly 200000 microseconds apart can still be
// a pair.
constexpr std::int64_t matchWindowMicroseconds = 200000;
// Limits groups rather than records: a local record and its matched cloud copy count as one.
constexpr std::size_t recentPerClass = 20;

// Reads `path` whole; nullopt when it cannot be opened or read.
std::optional<std::string> readWholeFile(const fsys::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // An empty file gives an empty string, not nullopt, so callers can tell it from a file that is
  // missing or could not be read.
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

// Deletes `path`; a file already gone counts as deleted.
bool removeIfPresent(const fsys::path& path) {
  const platform::win32Error error = platform::fs::removeFile(path);
  return error == platform::win32::success || error == platform::win32::fileNotFound ||
         error == platform::win32::pathNotFound;
}

// Also false when document itself is not an object, as find then returns end().
bool isObject(const json& document, const char* key) {
  const auto found = document.find(key);
  return found != document.end() && found->is_object();
}

// A missing key and an explicit null both give the fallback. A value of the wrong type throws
// instead, so records are checked for damage before they are read through this.
template <typename T>
T valueOr(const json& object, const char* key, T fallback) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return fallback;
  return found->get<T>();
}

// Whether the date `text` starts with lies where a time in nanoseconds can hold it (about 1678 to
// 2262): parsing a time outside into nanoseconds overflows, so such a time is refused, never
// converted. False as well when `text` starts with no date at all.
bool datedWithinNanosecondRange(const std::string& text) {
  using namespace date::literals;
  // The parse stops after the date, so the time and zone that follow are left unread and play no
  // part here.
  std::istringstream in(text);
  date::year_month_day day;
  in >> date::parse("%F", day);
  // Signed 64-bit nanoseconds end partway through 1677 and 2262, so the bounds are the first and
  // last whole years that fit.
  return !in.fail() && day.ok() && day >= 1678_y / 1 / 1 && day <= 2261_y / 12 / 31;
}

// Whether the time of day after the first "T" reads as far as its seconds: 1-2 digits, ":", 1-2
// digits, ":", then a digit or the decimal point. The parser's "%T" converts the seconds it was
// to read even when the hours or minutes before them did not parse, and that value is then
// indeterminate ("09A58:00" made it convert a NaN); text of any other shape never reaches it.
bool timeReadsToItsSeconds(std::string_view text) {
  const auto t = text.find('T');
  if (t == std::string_view::npos) return false;
  std::string_view rest = text.substr(t + 1);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (int field = 0; field < 2; ++field) {
    // Counting stops at three digits, which is enough to tell that a field is too long. For
    // "09:58:00" two rounds remove "09:" and "58:" and leave "00"; for "09A58:00" the first round
    // meets "A" and refuses.
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 3 && isDigit(rest[digits])) ++digits;
    if (digits < 1 || digits > 2 || digits == rest.size() || rest[digits] != ':') return false;
    rest.remove_prefix(digits + 1);
  }
  return !rest.empty() && (isDigit(rest.front()) || rest.front() == '.');
}

// The "at" of an entry for the image matching: "%FT%TZ" with an optional fraction, in
// microseconds; nullopt when it does not parse.
std::optional<std::int64_t> matchingTime(const std::string& at) {
  // Both checks must precede the parse, which cannot handle a date out of range or a broken time
  // of day.
  if (!datedWithinNanosecondRange(at) || !timeReadsToItsSeconds(at)) return std::nullopt;
  std::istringstream in(at);
  date::sys_time<std::chrono::nanoseconds> time;
  in >> date::parse("%FT%T", time);
  // The Z must follow the seconds directly and end the text, so an offset such as "+00:00" or
  // trailing characters are refused.
  if (in.fail() || in.get() != 'Z' || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // Rounds down, also for times before 1970: a fraction of .1234567 seconds becomes 123456
  // microseconds.
  return std::chrono::floor<std::chrono::microseconds>(time).time_since_epoch().count();
}

bool holdsString(const json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string();
}

bool holdsBoolean(const json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_boolean();
}

// The first field of a stored recent record that no pass can use, or nullptr for a sound record.
// Ordering and pruning need only a readable "at"; a record to be listed needs every field.
const char* recentRecordDamage(const json& record, bool listed) {
  if (!record.is_object()) return "record";
  if (!holdsString(record, "at")) return "at";
  try {
    parseHistoryTimestamp(record["at"].get_ref<const std::string&>());
  } catch (const std::exception&) {
    return "at";
  }
  // A key may be absent, but one that is present with null or another type counts as damage,
  // because later code reads it as its proper type.
  for (const char* optional : {"matching_cloud_id", "device"}) {
    if (record.contains(optional) && !holdsString(record, optional)) return optional;
  }
  for (const char* optional : {"cloud_action_applied", "from_cloud"}) {
    if (record.contains(optional) && !holdsBoolean(record, optional)) return optional;
  }
  if (!listed) return nullptr;
  if (!holdsString(record, "platform")) return "platform";
  if (!holdsBoolean(record, "image")) return "image";
  // The type test comes first, since get_ref throws on a value that is not a string. Text that is
  // not valid UTF-8 is refused here because building the entry would throw on it and end the whole
  // listing.
  if (!holdsString(record, "text") || !platform::utf8ToUtf16(record["text"].get_ref<const std::string&>())) {
    return "text";
  }
  return nullptr;
}

// Removes the records of `records` (an object of records by id) that `damage` refuses, saying so
// in the diagnostics: one damaged record must not fail every later listing and capture.
template <typename Damage>
std::vector<std::string> dropDamagedRecords(json& records, const char* list, Damage damage) {
  // Keys are gathered first and erased afterwards, as erasing inside the loop would invalidate its
  // iterator.
  std::vector<std::string> dropped;
  for (const auto& [key, record] : records.items()) {
    if (const char* field = damage(record)) {
      writeRecordingDiagnostic("stage=clipboard_record_dropped list=", list, " field=", field);
      dropped.push_back(key);
    }
  }
  for (const std::string& key : dropped) records.erase(key);
  return dropped;
}

// The first field of a cached pin that cannot be listed, or nullptr.
const char* cachedPinDamage(const json& pin) {
  if (!pin.is_object()) return "record";
  for (const char* key : {"id", "text", "at"}) {
    if (!holdsString(pin, key)) return key;
  }
  if (!holdsBoolean(pin, "image")) return "image";
  const auto version = pin.find("version");
  if (version == pin.end() || !version->is_number_integer()) return "version";
  // The JSON library reads a non-negative whole number as unsigned, so a value above
  // 9223372036854775807 passes the integer test but does not fit the signed version field.
  if (version->is_number_unsigned() &&
      version->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return "version";
  }
  if (!platform::utf8ToUtf16(pin["text"].get_ref<const std::string&>())) return "text";
  return nullptr;
}

// Expects a record that has passed recentRecordDamage with listed set: a missing field, a wrong
// type or malformed UTF-8 throws here.
ClipboardHistoryEntry localEntry(const std::string& key, const json& record) {
  ClipboardHistoryEntry entry;
  entry.id = key;
  entry.text = platform::utf8ToUtf16OrThrow(record.at("text").get<std::string>());
  entry.platform = record.at("platform").get<std::string>();
  entry.at = record.at("at").get<std::string>();
  entry.image = record.at("image").get<bool>();
  entry.deviceId = valueOr<std::string>(record, "device", "");
  entry.replay = true;
  return entry;
}

}  // namespace

// Accepts the 36-character form of hex digits with hyphens at positions 8, 13, 18 and 23, in
// either letter case. File names are built from ids, so this test also keeps path separators and
// dots out of them.
bool isClipboardId(std::string_view text) noexcept {
  if (text.size() != 36) return false;
  int dashes = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-') {
      ++dashes;
      if (i != 8 && i != 13 && i != 18 && i != 23) return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  // The loop refuses a hyphen in a wrong place; the count refuses a hex digit where a hyphen
  // belongs.
  return dashes == 4;
}

// Returns microseconds since 1970 in UTC. "1970-01-01T00:00:01Z" gives 1000000, and
// "1970-01-01T01:00:00+01:00" gives 0. Text without a zone, or with anything after it, throws.
std::int64_t parseClipboardTimestamp(std::string_view text) {
  std::string normalised(text);
  if (!normalised.empty() && normalised.back() == 'Z') {
    // The parse pattern wants a numeric offset, so a closing Z is rewritten as the equal "+00:00".
    normalised.pop_back();
    normalised += "+00:00";
  }
  if (!datedWithinNanosecondRange(normalised) || !timeReadsToItsSeconds(normalised)) {
    throw std::runtime_error("Invalid clipboard timestamp");
  }
  std::istringstream in(normalised);
  date::sys_time<std::chrono::nanoseconds> time;
  in >> date::parse("%FT%T%Ez", time);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) {
    throw std::runtime_error("Invalid clipboard timestamp");
  }
  return std::chrono::floor<std::chrono::microseconds>(time).time_since_epoch().count();
}

std::int64_t clipboardNowMilliseconds() { return platform::systemTimeMs(); }

ClipboardStore::ClipboardStore(fsys::path directory, QueuedRestoreCheck queuedRestore)
    : directory_(std::move(directory)), queuedRestore_(std::move(queuedRestore)) {}

// Runs under the lock that load holds and takes none itself. A failed rename is written to the
// diagnostics but does not throw, so loading goes on with an empty document.
void ClipboardStore::setAsideUnreadableDocument() {
  std::error_code error;
  fsys::rename(directory_ / documentName, directory_ / unreadableName, error);
  writeRecordingDiagnostic("stage=clipboard_state_unreadable set_aside=", !error);
}

// Reads the document only once, but sweeps leftover clip files on each call. If creating the
// directory or saving throws, loaded_ stays false and the next call starts over.
void ClipboardStore::load() {
  if (!loaded_) {
    if (active()) {
      // The guard ends with this block, before save() below takes the same lock.
      std::lock_guard guard(lock_);
      fsys::create_directories(directory_);
      // Nothing has written yet: temporaries here are writes a kill cut short.
      removeAccountFileTemporary(directory_, documentName);
      removeAccountFileTemporary(directory_, imageTemporaryName);
      if (const std::optional<std::string> text = readWholeFile(directory_ / documentName)) {
        // Parsing with exceptions off yields a discarded value for broken text, so broken JSON and
        // JSON of the wrong type take the same path.
        json parsed = json::parse(*text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) {
          // Refusing it for ever would end clipboard history on this device for good.
          setAsideUnreadableDocument();
          document_ = json::object();
        } else {
          document_ = std::move(parsed);
        }
      }
    }
    // Covers a first start with no file and a store that is not active, which keeps its document
    // in memory only.
    if (!document_.is_object()) document_ = json::object();
    // The id is made once and saved at once, so it stays the same across restarts. A document that
    // was set aside takes its id with it, and the device then gets a new one.
    if (!document_.contains("device_id")) {
      document_["device_id"] = formatUuid(randomUuid());
      save();
    }
    loaded_ = true;
  }
  sweepOrphanFiles();
}

// The caller must hold lock_. The pending policy is added to a copy, so it reaches the disk with
// each write without becoming part of document_; leaving it out would erase from the file what
// holdPendingPolicy stored there.
void ClipboardStore::saveLocked() {
  if (!active()) return;
  if (pendingPolicy_) {
    json copy = document_;
    copy["pending_policy"] = *pendingPolicy_;
    writeAccountFile(directory_, documentName, copy);
  } else {
    writeAccountFile(directory_, documentName, document_);
  }
}

void ClipboardStore::save() {
  std::lock_guard guard(lock_);
  saveLocked();
}

// Adds the policy to the document as it stands on disk and never touches document_, so it needs no
// prior load. False means the policy was not stored; it is held in memory all the same and goes
// out with the next save. A store that is not active has nothing to write and answers true.
bool ClipboardStore::holdPendingPolicy(const json& policy) {
  std::lock_guard guard(lock_);
  ++changeCounter_;
  pendingPolicy_ = policy;
  if (!active()) return true;
  try {
    fsys::create_directories(directory_);
    json onDisk = json::object();
    if (const std::optional<std::string> text = readWholeFile(directory_ / documentName)) {
      // Throws on broken text, which leads to the catch below, so an unreadable file is left as it
      // is instead of being replaced by one that holds nothing but the policy.
      onDisk = json::parse(*text);
      if (!onDisk.is_object()) return false;
    }
    onDisk["pending_policy"] = policy;
    writeAccountFile(directory_, documentName, onDisk);
    return true;
  } catch (...) {
    writeRecordingDiagnostic("stage=clipboard_policy_write_failed reason=", platform::currentExceptionKind());
    return false;
  }
}

// Reads and clears in one step under the lock, so two callers cannot both receive the same policy.
// The copy on disk stays until the next write.
std::optional<json> ClipboardStore::takePendingPolicy() {
  std::lock_guard guard(lock_);
  return std::exchange(pendingPolicy_, std::nullopt);
}

void ClipboardStore::dropPendingPolicy() {
  std::lock_guard guard(lock_);
  pendingPolicy_.reset();
}

std::uint64_t ClipboardStore::localChangeCounter() {
  std::lock_guard guard(lock_);
  return changeCounter_;
}

// Compares and drops under one lock. A caller notes the counter, say 4, before it starts its work;
// if holdPendingPolicy raises it to 5 meanwhile, this returns false and the newer policy survives.
bool ClipboardStore::dropPendingPolicyUnlessChangedSince(std::uint64_t counter) {
  std::lock_guard guard(lock_);
  if (changeCounter_ != counter) return false;
  pendingPolicy_.reset();
  return true;
}

bool ClipboardStore::holdsPendingPolicy() {
  std::lock_guard guard(lock_);
  return pendingPolicy_.has_value();
}

// --- images ---------------------------------------------------------------------------------

void ClipboardStore::writeImage(const std::string& id, std::string_view bytes) {
  // The cached digest goes first, before any early return, because the bytes it describes are
  // being replaced.
  digests_.erase(id);
  if (!active() || !isClipboardId(id)) return;
  // The bytes go to a temporary name and take the final one by a move, so an interrupted write
  // does not leave half an image under the clip's name.
  const fsys::path temporary = accountFileTemporary(directory_, imageTemporaryName);
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  options.share = platform::fs::fileShare::none;
  options.disposition = platform::fs::CreateDisposition::createAlways;
  bool written = false;
  {
    // This block ends the life of the opened result before the move below. The chain stops at the
    // first failure, and the flush makes sure the bytes are on disk before the name changes.
    platform::fs::FileOpenResult opened = platform::fs::openFile(temporary, options);
    written = opened.error == platform::win32::success &&
              platform::fs::writeFile(opened.handle, bytes) == platform::win32::success &&
              platform::fs::flushFile(opened.handle) == platform::win32::success;
  }
  if (written &&
      platform::fs::moveFileReplaceWriteThrough(temporary, directory_ / (id + ".image")) == platform::win32::success) {
    return;
  }
  // Reached when the write or the move failed. The temporary is removed and the call returns
  // normally, so the caller is not told that no image was stored; only a failed removal throws.
  std::error_code error;
  fsys::remove(temporary, error);
  if (error) throw fsys::filesystem_error("remove", temporary, error);
}

// Reads and hashes the file on first use, then answers from digests_. Only successes are cached,
// so an image that is missing now is looked for again on the next call.
std::optional<ClipboardDigest> ClipboardStore::imageDigest(const std::string& id) {
  if (const auto cached = digests_.find(id); cached != digests_.end()) return cached->second;
  if (!active() || !isClipboardId(id)) return std::nullopt;
  const fsys::path path = directory_ / (id + ".image");
  std::error_code error;
  const std::uintmax_t size = fsys::file_size(path, error);
  // The size is checked before the read, so a file over the limit is never brought into memory.
  if (error || size == 0 || size > imageLimit) return std::nullopt;
  const std::optional<std::string> bytes = readWholeFile(path);
  if (!bytes) return std::nullopt;
  const auto digest = platform::crypto::sha256(std::string_view(*bytes));
  if (!digest) return std::nullopt;
  digests_[id] = digest.value();
  return digest.value();
}

// Deletes image files whose id appears in none of local_recent, last_recent and cached_pins. Names
// that are not an id plus ".image" are left alone, among them queued clips, which have no
// extension.
void ClipboardStore::sweepOrphanImages() {
  if (!active()) return;
  std::set<std::string> referenced;
  for (const char* list : {"local_recent", "last_recent"}) {
    if (!isObject(document_, list)) continue;
    for (const auto& [key, value] : document_[list].items()) referenced.insert(key);
  }
  if (const auto pins = document_.find("cached_pins"); pins != document_.end() && pins->is_array()) {
    for (const json& pin : *pins) {
      if (pin.is_object() && pin.contains("id") && pin["id"].is_string())
        referenced.insert(pin["id"].get<std::string>());
    }
  }
  // Paths are collected first, so the directory does not change while it is being walked.
  std::vector<fsys::path> doomed;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(directory_)) {
    const fsys::path name = entry.path().filename();
    if (name.extension() != ".image") continue;
    const std::string stem = name.stem().string();
    if (!isClipboardId(stem) || referenced.contains(stem)) continue;
    doomed.push_back(entry.path());
    digests_.erase(stem);
  }
  for (const fsys::path& path : doomed) removeIfPresent(path);  // a failure is tried again by the next sweep
}

// --- lists ----------------------------------------------------------------------------------

json& ClipboardStore::localRecent() {
  // Creates the list when it is missing and replaces a value of the wrong type. The result refers
  // into document_, so changes through it are unsaved until the next save().
  json& recent = document_["local_recent"];
  if (!recent.is_object()) recent = json::object();
  return recent;
}

bool ClipboardStore::removeClipFile(const std::string& clipId) {
  const bool removed = removeIfPresent(directory_ / clipId);
  // Arms sweepOrphanFiles, which tries again on a later load, when whatever held the file may have
  // let go.
  if (!removed) repair_ = true;
  return removed;
}

// Works in two stages. Once due, the clip leaves the lists and the outbox; the deletion record
// itself stays one day longer. With due at 1000000, the clip goes at 1000000 and the record at
// 87400000.
void ClipboardStore::expireDeletions(std::int64_t nowMs) {
  if (!isObject(document_, "deletions")) return;
  bool changed = false;
  std::vector<std::string> expired;
  for (auto& [id, record] : document_["deletions"].items()) {
    const std::int64_t due = jsonInt64(record.at("due"));
    if (nowMs < due) continue;
    if (record.at("pinned").get<bool>()) continue;  // the refresh settles pinned deletions
    // A queued restore may still take the deletion back, so the clip and its record are both left
    // in place.
    if (restoreQueued(id, jsonInt64(record.at("revision")), due)) continue;
    for (const char* list : {"local_recent", "last_recent", "edits"}) {
      if (isObject(document_, list) && document_[list].erase(id) > 0) changed = true;
    }
    // The document is saved without the entry before the file goes. A stop in between leaves a
    // stray file, not an entry that points at nothing.
    if (isClipboardId(id) && active() && isObject(document_, "outbox") && document_["outbox"].erase(id) > 0) {
      save();
      removeClipFile(id);
    }
    // Until this point the record goes on hiding the clip in appendLocalEntries, even if a later
    // merge brings it back.
    if (nowMs >= due + dayMs) expired.push_back(id);
  }
  for (const std::string& id : expired) {
    document_["deletions"].erase(id);
    changed = true;
  }
  // An outbox removal saved by itself above, so it does not need this second write. Images are
  // swept only after the lists that refer to them are on disk.
  if (changed) {
    save();
    sweepOrphanImages();
  }
}

// Changes memory only, so the caller has to save. Every local record matched to this cloud clip is
// marked.
void ClipboardStore::markCloudActionApplied(const std::string& cloudClipId) {
  for (auto& [key, record] : localRecent().items()) {
    if (valueOr<std::string>(record, "matching_cloud_id", "") == cloudClipId) record["cloud_action_applied"] = true;
  }
}

// With cachePins the snapshot's pins are taken as current and replace the cached ones; without it
// the cached pins are added to the snapshot. Local records are then added, matched, pruned and
// sorted. Nothing here is written to disk.
void ClipboardStore::appendLocalEntries(ClipboardHistorySnapshot& snapshot, bool cachePins,
                                        std::int64_t referenceTicks) {
  // This reference stays valid while other keys are added to document_, because the JSON library's
  // default object is a std::map.
  json& recent = localRecent();
  if (cachePins) {
    // Built afresh, so a snapshot without pins empties the cache and a removed pin does not
    // linger.
    json pins = json::array();
    for (const ClipboardHistoryEntry& entry : snapshot.entries) {
      if (!entry.pinned) continue;
      pins.push_back({{"id", entry.id},
                      {"at", entry.at},
                      {"image", entry.image},
                      {"text", platform::utf16ToUtf8OrThrow(entry.text)},
                      {"version", entry.version}});
    }
    document_["cached_pins"] = std::move(pins);
  } else if (const auto pins = document_.find("cached_pins"); pins != document_.end() && pins->is_array()) {
    // Damaged pins are dropped before the loop below, which reads each field with at() and would
    // throw on the first bad one.
    const auto damaged = std::remove_if(pins->begin(), pins->end(), [](const json& pin) {
      const char* field = cachedPinDamage(pin);
      if (field) writeRecordingDiagnostic("stage=clipboard_record_dropped list=cached_pins field=", field);
      return field != nullptr;
    });
    pins->erase(damaged, pins->end());
    for (const json& pin : *pins) {
      ClipboardHistoryEntry entry;
      entry.id = pin.at("id").get<std::string>();
      entry.text = platform::utf8ToUtf16OrThrow(pin.at("text").get<std::string>());
      entry.at = pin.at("at").get<std::string>();
      entry.image = pin.at("image").get<bool>();
      entry.pinned = true;
      entry.version = jsonInt64(pin.at("version"));
      snapshot.entries.push_back(std::move(entry));
    }
  }
  dropDamagedRecords(recent, "local_recent", [](const json& record) { return recentRecordDamage(record, true); });
  const bool hasDeletions = isObject(document_, "deletions");
  for (const auto& [key, record] : recent.items()) {
    if (hasDeletions && document_["deletions"].contains(key)) continue;
    // A plain reference for the lambda: clang before 16 cannot capture a structured binding.
    const std::string& id = key;
    // A clip the snapshot already holds wins over the local record, so one id is not listed twice.
    const bool listed = std::any_of(snapshot.entries.begin(), snapshot.entries.end(),
                                    [&](const ClipboardHistoryEntry& e) { return e.id == id; });
    if (listed) continue;
    snapshot.entries.push_back(localEntry(key, record));
  }
  // Has to run before the pruning, which counts a local record and its cloud match as one group.
  matchLocalImagesToCloud(snapshot);
  const std::set<std::string> removed = pruneRecent(recent, referenceTicks);
  // The pruning works on stored records; this takes the same ids out of the listing. Pinned
  // entries and those with a cloudId stay even if their local record went.
  std::erase_if(snapshot.entries,
                [&](const ClipboardHistoryEntry& e) { return !e.pinned && e.cloudId == 0 && removed.contains(e.id); });
  // Entries ahead of the first unpinned one keep their place. The rest are ordered by comparing
  // the "at" text, newest first, and equal times keep their order.
  const auto firstUnpinned = std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                                          [](const ClipboardHistoryEntry& e) { return !e.pinned; });
  std::stable_sort(firstUnpinned, snapshot.entries.end(),
                   [](const ClipboardHistoryEntry& a, const ClipboardHistoryEntry& b) { return a.at > b.at; });
}

// Pairs each image captured here with the cloud copy of the same picture: close in time, same
// platform, equal digest. The pair is stored in the local record, and a second pass marks entries
// that their cloud copy has replaced.
void ClipboardStore::matchLocalImagesToCloud(ClipboardHistorySnapshot& snapshot) {
  json& recent = localRecent();
  const bool hasLast = isObject(document_, "last_recent");
  // Cloud ids claimed in earlier passes. Skipping them keeps one cloud image from being paired
  // with two local ones.
  std::set<std::string> matched;
  for (const auto& [key, record] : recent.items()) {
    if (const auto id = record.find("matching_cloud_id"); id != record.end() && id->is_string()) {
      matched.insert(id->get<std::string>());
    }
  }
  // Points into snapshot.entries, so entries must not be added or removed while candidates are in
  // use.
  struct Candidate {
    const ClipboardHistoryEntry* entry;
    std::int64_t time;
  };
  std::vector<Candidate> cloud;
  std::vector<Candidate> local;
  for (const ClipboardHistoryEntry& entry : snapshot.entries) {
    if (!entry.image || entry.pinned || matched.contains(entry.id)) continue;
    const auto record = recent.find(entry.id);
    const bool inRecent = record != recent.end();
    // Recent cloud entries are known by their place in last_recent or, once merged into the local
    // list, by the from_cloud mark that mergeLastRecent sets.
    const bool isCloud = (hasLast && document_["last_recent"].contains(entry.id)) ||
                         (inRecent && valueOr<bool>(*record, "from_cloud", false));
    const std::optional<std::int64_t> time = matchingTime(entry.at);
    if (!time) continue;
    if (isCloud) {
      // A picture captured on another device is never this device's capture.
      if (entry.deviceId.empty() || entry.deviceId == snapshot.deviceId) cloud.push_back({&entry, *time});
    } else if (inRecent && !record->contains("matching_cloud_id")) {
      local.push_back({&entry, *time});
    }
  }
  struct Pair {
    std::string cloudId;
    std::string localId;
    std::int64_t distance;
  };
  std::vector<Pair> pairs;
  for (const Candidate& l : local) {
    for (const Candidate& c : cloud) {
      // A local image at .100000 seconds and a cloud one at .250000 are 150000 microseconds apart
      // and become a candidate pair; at .301000 the distance is 201000 and they do not.
      const std::int64_t distance = std::abs(c.time - l.time);
      if (distance <= matchWindowMicroseconds && c.entry->platform == l.entry->platform) {
        pairs.push_back({c.entry->id, l.entry->id, distance});
      }
    }
  }
  std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    // The closest pairs get first choice. The ids break ties, so the same input leads to the same
    // matches.
    return std::tie(a.distance, a.localId, a.cloudId) < std::tie(b.distance, b.localId, b.cloudId);
  });
  for (const Pair& pair : pairs) {
    json& record = recent[pair.localId];
    // An earlier and closer pair may have claimed either side in the meantime.
    if (matched.contains(pair.cloudId) || record.contains("matching_cloud_id")) continue;
    // Digests are compared only now because they may need a whole file read; pairs ruled out by
    // time or platform never cost that. An image that cannot be read leaves the pair unmatched,
    // and a later pass can try again.
    const std::optional<ClipboardDigest> localDigest = imageDigest(pair.localId);
    const std::optional<ClipboardDigest> cloudDigest = imageDigest(pair.cloudId);
    if (!localDigest || !cloudDigest || *localDigest != *cloudDigest) continue;
    record["matching_cloud_id"] = pair.cloudId;
    matched.insert(pair.cloudId);
  }
  const bool hasDeletions = isObject(document_, "deletions");
  for (ClipboardHistoryEntry& entry : snapshot.entries) {
    if (entry.pinned) continue;
    const auto record = recent.find(entry.id);
    if (record == recent.end() || !record->contains("matching_cloud_id")) continue;
    const std::string cloudId = record->at("matching_cloud_id").get<std::string>();
    const auto counterpart = std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                                          [&](const ClipboardHistoryEntry& e) { return e.id == cloudId; });
    // Kept in the record, so the local entry stays superseded even after the pinned copy is no
    // longer in the snapshot.
    if (counterpart != snapshot.entries.end() && counterpart->pinned) (*record)["cloud_action_applied"] = true;
    // Any one of three reasons is enough: an action was already applied to the cloud copy, that
    // copy is marked for deletion, or it is in this snapshot.
    entry.supersededByCloud = valueOr<bool>(*record, "cloud_action_applied", false) ||
                              (hasDeletions && document_["deletions"].contains(cloudId)) ||
                              counterpart != snapshot.entries.end();
  }
}

// Copies the last cloud list into the local one, replacing a record with the same id as a whole.
// Images get the from_cloud mark so that later matching does not take them for captures made here.
// The caller has to save.
void ClipboardStore::mergeLastRecent() {
  if (!isObject(document_, "last_recent")) return;
  json& last = document_["last_recent"];
  json& recent = localRecent();
  // One bad summary must not stop every later pass.
  dropDamagedRecords(last, "last_recent", [](const json& record) { return recentRecordDamage(record, true); });
  for (const auto& [id, record] : last.items()) {
    json copy = record;
    if (record["image"].get<bool>()) copy["from_cloud"] = true;
    recent[id] = std::move(copy);
  }
}

void ClipboardStore::removeOutboxEntry(const std::string& clipId) {
  if (!isClipboardId(clipId) || !active()) return;
  // An id with no outbox entry is left alone, file included, and causes no write.
  if (!isObject(document_, "outbox") || document_["outbox"].erase(clipId) == 0) return;
  save();
  removeClipFile(clipId);
}

// Does nothing until a clip file could not be deleted. It then removes each file named by a bare
// id that the outbox does not list. Images are out of its reach, as the ".image" ending makes
// their names 42 characters long and isClipboardId wants 36.
void ClipboardStore::sweepOrphanFiles() {
  if (!repair_ || !active()) return;
  const bool hasOutbox = isObject(document_, "outbox");
  bool allRemoved = true;
  for (const fsys::directory_entry& entry : fsys::directory_iterator(directory_)) {
    const std::string name = entry.path().filename().string();
    if (!isClipboardId(name) || (hasOutbox && document_["outbox"].contains(name))) continue;
    std::error_code error;
    const bool regular = entry.is_regular_file(error);
    // A file that vanished since the directory was read is no error; other failures to read its
    // status end the sweep with an exception and leave repair_ set.
    if (error && error != std::errc::no_such_file_or_directory) {
      throw fsys::filesystem_error("directory_entry::status", entry.path(), error);
    }
    if (!regular) continue;
    if (!removeIfPresent(entry.path())) allRemoved = false;
  }
  // Stays set while one file resists, so the next load tries again.
  repair_ = !allRemoved;
}

void ClipboardStore::rememberRecentCapture(const ClipboardTransfer& transfer) {
  json& recent = localRecent();
  const bool image = transfer.kind == "image";
  dropDamagedRecords(recent, "local_recent", [](const json& record) { return recentRecordDamage(record, true); });
  if (!image) {
    // A text captured again replaces its older records, so the list shows it once, at its newest
    // time. Images are not compared here, and their bytes go to a file while the record's text
    // stays empty.
    std::vector<std::string> doomed;
    for (const auto& [key, record] : recent.items()) {
      if (!record["image"].get<bool>() && record["text"].get_ref<const std::string&>() == transfer.content) {
        doomed.push_back(key);
      }
    }
    for (const std::string& key : doomed) recent.erase(key);
  } else {
    writeImage(transfer.transferId, transfer.content);
  }
  recent[transfer.transferId] = {{"platform", "windows"},
                                 {"at", transfer.capturedAt},
                                 {"image", image},
                                 {"text", image ? std::string() : transfer.content}};
  // Age is measured from this capture's own time and not from the clock, so the new record counts
  // as fresh.
  pruneRecent(recent, parseHistoryTimestamp(transfer.capturedAt));
  // The shortened list is saved before the sweep deletes images, so the stored document does not
  // name files that are already gone.
  save();
  sweepOrphanImages();
}

// Walks the records from newest to oldest and keeps those less than a day old, up to 20 groups in
// each of two classes. Returns the ids it removed, including damaged ones, so the caller can drop
// them from a listing.
std::set<std::string> ClipboardStore::pruneRecent(json& recent, std::int64_t nowTicks) {
  const std::vector<std::string> damaged =
      dropDamagedRecords(recent, "local_recent", [](const json& record) { return recentRecordDamage(record, false); });
  std::set<std::string> removed(damaged.begin(), damaged.end());
  std::vector<std::pair<std::string, std::string>> order;  // (at, key)
  for (const auto& [key, record] : recent.items()) order.emplace_back(record.at("at").get<std::string>(), key);
  std::sort(order.begin(), order.end(), std::greater<>());
  // Index 1 holds records whose cloud action was applied, index 0 the others, so the one class
  // cannot crowd out the other.
  std::set<std::string> kept[2];
  for (const auto& [at, key] : order) {
    const json& record = recent[key];
    // A local record matched to cloud clip c1 and the record of c1 itself both get the group c1,
    // and within one class they take a single place.
    const std::string group = valueOr<std::string>(record, "matching_cloud_id", key);
    std::set<std::string>& sameClass = kept[valueOr<bool>(record, "cloud_action_applied", false) ? 1 : 0];
    const bool fresh = parseHistoryTimestamp(at) + dayTicks > nowTicks;
    // A record whose group is already kept passes even when the class is full. One exactly a day
    // old is no longer fresh and goes.
    if (fresh && (sameClass.contains(group) || sameClass.size() < recentPerClass)) {
      sameClass.insert(group);
      continue;
    }
    recent.erase(key);
    removed.insert(key);
  }
  return removed;
}

// Drops queued clips of another revision, a day old or more, or captured before data sync resumed,
// then the oldest of the rest until no more than keep remain.
void ClipboardStore::pruneOutbox(std::int64_t revision, std::int64_t nowTicks, std::size_t keep) {
  if (!isObject(document_, "outbox")) return;
  std::vector<std::string> doomed;
  std::vector<std::pair<std::string, std::string>> candidates;  // (captured_at, key)
  for (const auto& [key, record] : document_["outbox"].items()) {
    const std::string capturedAt = record.at("captured_at").get<std::string>();
    const bool current = jsonInt64(record.at("revision")) == revision &&
                         parseHistoryTimestamp(capturedAt) + dayTicks > nowTicks &&
                         (!dataSyncResumedAt_ || parseClipboardTimestamp(capturedAt) >= *dataSyncResumedAt_);
    if (current) {
      candidates.emplace_back(capturedAt, key);
    } else {
      doomed.push_back(key);
    }
  }
  std::sort(candidates.begin(), candidates.end());
  // With five candidates and keep at 3 the two oldest go. The test comes first because the
  // unsigned subtraction would wrap around for a list shorter than keep.
  if (candidates.size() > keep) {
    for (std::size_t i = 0; i < candidates.size() - keep; ++i) doomed.push_back(candidates[i].second);
  }
  // Each removal saves the document and then deletes its file, which is why the ids were gathered
  // before any entry was erased.
  for (const std::string& key : doomed) removeOutboxEntry(key);
}

// Can only switch a flag on: muted picks which of the two, and the value stored is true either
// way. load comes first so that the save does not write out a document that was never read.
void ClipboardStore::setNoticeFlag(bool muted) {
  try {
    load();
    document_[muted ? "notifications_muted" : "intro_seen"] = true;
    save();
  } catch (...) {
    // A notice flag that could not be stored is asked for again next time.
  }
}

}  // namespace murmurquill
