/*
 * Keeps one JSON document of preferences per scope key on disk and classifies what it finds there
 * as loaded, missing or unavailable. Loading refuses links, sweeps old temporaries once and hands
 * the file to a bounded reader. Saving checks the new text first, then runs the same reader on the
 * file already in place, moves that file aside if it is unusable, and writes through a temporary
 * file. Both catch what their steps throw and answer with a status.
 */
#include "Services/Preferences/JsonLocalPreferencesStore.h"

#include "Services/Foundation/Diagnostics/RecordingDiagnostic.h"
#include "Services/Preferences/BoundedJson.h"
#include "Services/Preferences/PreferenceJson.h"
#include "platform/core/Clock.h"
#include "platform/core/ExceptionReason.h"
#include "platform/core/KnownFolders.h"
#include "platform/core/Thread.h"
#include "platform/crypto/Sha256.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

#include <atomic>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace murmurquill {

using namespace preferences_detail;
namespace fs = std::filesystem;

namespace {

// Atomic because stores on different threads share it. It starts again at 1 in each process, so
// the names built from it carry the process id as well.
std::atomic<std::uint64_t> nextWriteNumber{1};

// Part of the hash behind every file name: with another text here, files already saved would no
// longer be found.
constexpr std::string_view scopeHashPrefix = "murmurquill/local-preferences";

// Letting in neither dots nor separators keeps a key from naming a path outside the preferences
// folder.
bool isValidScopeKey(const std::string& value) {
  if (value.size() != 64) return false;
  for (char c : value) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The empty check is needed: find_first_not_of also answers npos for empty text, so ".3" would
// pass as having a process id.
bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Whether `name` is a temporary of `writeFileAtomically` made by another process:
// "<64 hex>.json.tmp.<pid>.<n>". This process's own may still be in flight in another store.
bool isOrphanedTemporaryName(std::string_view name) {
  constexpr std::string_view infix = ".json.tmp.";
  // The length comes first, since substr(64) throws on a shorter name. The infix has 10
  // characters, so a candidate needs at least 75.
  if (name.size() <= 64 + infix.size() || name.substr(64, infix.size()) != infix) return false;
  if (!isValidScopeKey(std::string(name.substr(0, 64)))) return false;
  const std::string_view rest = name.substr(64 + infix.size());
  // Splits at the first dot: "12.1" gives 12 and 1, "12" has no dot, and in "12.1.5" the remainder
  // "1.5" is not all digits.
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos || !allDigits(rest.substr(0, dot)) || !allDigits(rest.substr(dot + 1))) {
    return false;
  }
  return rest.substr(0, dot) != std::to_string(platform::currentProcessId());
}

fs::path withSuffix(const fs::path& path, const std::string& suffix) {
  fs::path result = path;
  result += suffix;
  return result;
}

LocalPreferencesLoadResult missing() { return {LocalPreferencesLoadStatus::Missing, std::nullopt, {}}; }

LocalPreferencesLoadResult unavailable(LocalPreferencesUnavailableReason reason) {
  return {LocalPreferencesLoadStatus::Unavailable, std::nullopt, reason};
}

// What lies at a preference file's path, read with the file's bounds.
struct FileReading {
  // Missing stands for no file as well as for an unusable one; `present` tells them apart, which
  // matters to a save.
  LocalPreferencesLoadResult result;
  bool present = false;  // a file exists at the path (whatever its content)
};

FileReading readDocumentFile(const fs::path& file) {
  std::error_code error;
  const auto status = fs::status(file, error);
  if (status.type() == fs::file_type::not_found) return {missing(), false};
  if (error) return {unavailable(LocalPreferencesUnavailableReason::transient), false};

  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::read;
  options.share = platform::fs::fileShare::read | platform::fs::fileShare::write | platform::fs::fileShare::remove;
  options.disposition = platform::fs::CreateDisposition::openExisting;
  auto opened = platform::fs::openFile(file, options);
  if (!opened.handle.valid()) return {unavailable(LocalPreferencesUnavailableReason::transient), true};

  std::string bytes;
  // Asking for one byte over the limit, 262,145, is enough to tell an oversized file from one of
  // exactly 262,144 without reading the rest.
  if (platform::fs::readFile(opened.handle, maxLocalPreferencesFileBytes + 1, bytes) != platform::win32::success) {
    return {unavailable(LocalPreferencesUnavailableReason::transient), true};
  }
  opened.handle.close();

  if (bytes.size() > maxLocalPreferencesFileBytes) return {missing(), true};
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return {missing(), true};
  auto parsed = parseBoundedJson(bytes);
  if (!parsed || !parsed->is_object() || parsed->size() != 2) return {missing(), true};
  auto version = parsed->find("schemaVersion");
  if (version == parsed->end() || !version->is_number_integer()) return {missing(), true};
  auto entries = parsed->find("entries");
  if (entries == parsed->end() || !entries->is_object()) return {missing(), true};
  // A version beyond the signed range is still a newer schema, never one to overwrite.
  if (version->is_number_unsigned() &&
      version->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return {unavailable(LocalPreferencesUnavailableReason::refused), true};
  }
  // Only values that fit get here; 18446744073709551615 would turn into -1 and count as an old
  // version that a save may move aside.
  const auto schemaVersion = version->get<std::int64_t>();
  if (schemaVersion > 1) return {unavailable(LocalPreferencesUnavailableReason::refused), true};
  if (schemaVersion < 1) return {missing(), true};

  StoredLocalPreferencesDocument document;
  document.schemaVersion = 1;
  for (const auto& [key, value] : entries->items()) document.entries.emplace(key, dumpCompact(value));
  return {{LocalPreferencesLoadStatus::Loaded, std::move(document), {}}, true};
}

std::optional<std::string> documentText(const StoredLocalPreferencesDocument& document) {
  nlohmann::json entries = nlohmann::json::object();
  for (const auto& [key, text] : document.entries) {
    // Parsing each text first means an entry cannot splice further members into the file. One bad
    // entry gives up the whole document.
    auto value = parseBoundedJson(text);
    if (!value) return std::nullopt;
    entries[key] = std::move(*value);
  }
  nlohmann::json root = nlohmann::json::object();
  root["entries"] = std::move(entries);
  root["schemaVersion"] = static_cast<std::uint64_t>(document.schemaVersion);
  // The strict handler throws on invalid UTF-8, for instance in a key, which is not parsed above;
  // `save` turns that into Failed.
  return root.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
}

// Moves an existing file that holds no usable document out of the way, so that the save that
// follows does not silently destroy what the user had. Answers where the file went (empty when
// there was nothing to keep), or nothing when the save must not go on: the file holds a newer
// schema, could not be examined or read this time, or could not be moved.
std::optional<fs::path> keepUnreadableFileAside(const fs::path& file) {
  const FileReading reading = readDocumentFile(file);
  if (reading.result.status == LocalPreferencesLoadStatus::Unavailable) return std::nullopt;
  // An empty path lets the save go on with nothing to put back: the place is free, or holds a
  // readable document that may be replaced.
  if (!reading.present || reading.result.status == LocalPreferencesLoadStatus::Loaded) return fs::path();
  // The move below replaces whatever has the target name, so the name must be new: the counter
  // separates two files moved aside in the same millisecond.
  const fs::path aside = withSuffix(file, ".unreadable." + std::to_string(platform::systemTimeMs()) + "." +
                                              std::to_string(platform::currentProcessId()) + "." +
                                              std::to_string(nextWriteNumber.fetch_add(1)));
  if (platform::fs::moveFileReplaceWriteThrough(file, aside) != platform::win32::success) return std::nullopt;
  return aside;
}

}  // namespace

std::optional<fs::path> preferencesDirectory() {
  auto folder = platform::knownFolderPath(platform::KnownFolder::localAppData);
  if (!folder || folder->empty()) return std::nullopt;
  return *folder / "Murmur Quill" / "Preferences";
}

LocalPreferencesScopeKey localPreferencesFileStem(const AccountPreferenceScope& scope) {
  std::string bytes(scopeHashPrefix);
  bytes.push_back('\0');
  bytes += scope.environment;
  bytes.push_back('\0');
  bytes += scope.accountId;
  auto digest = platform::crypto::sha256(std::string_view(bytes));
  if (!digest) {
    if (digest.error().status == platform::crypto::CryptoStatus::unavailable) {
      throw std::runtime_error("SHA-256 is unavailable");
    }
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  LocalPreferencesScopeKey key;
  key.value.reserve(64);
  // High half first: the byte 0x0E becomes "0e". The 32 bytes give 64 lowercase characters, the
  // form `isValidScopeKey` accepts.
  for (std::uint8_t byte : digest.value()) {
    key.value.push_back(hex[byte >> 4]);
    key.value.push_back(hex[byte & 0x0F]);
  }
  return key;
}

JsonLocalPreferencesStore::JsonLocalPreferencesStore(fs::path directory) : directory_(std::move(directory)) {}

fs::path JsonLocalPreferencesStore::filePath(const LocalPreferencesScopeKey& key) const {
  if (!isValidScopeKey(key.value)) throw std::invalid_argument("Invalid local-preference scope key");
  return directory_ / (key.value + ".json");
}

void JsonLocalPreferencesStore::removeOrphanedTemporaries() {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory_, error)) {
    if (!isOrphanedTemporaryName(entry.path().filename().string())) continue;
    std::error_code ignored;
    if (entry.is_regular_file(ignored)) platform::fs::removeFile(entry.path());  // tried again by the next start
  }
}

LocalPreferencesLoadResult JsonLocalPreferencesStore::load(const LocalPreferencesScopeKey& key) {
  if (directory_.empty()) return unavailable(LocalPreferencesUnavailableReason::refused);
  try {
    const fs::path file = filePath(key);
    if (platform::fs::isReparsePoint(directory_.parent_path()) || platform::fs::isReparsePoint(directory_) ||
        platform::fs::isReparsePoint(file)) {
      return unavailable(LocalPreferencesUnavailableReason::refused);
    }
    // Set before the sweep, so that a sweep that throws costs one load, reported as transient, and
    // is not repeated by the next.
    if (!swept_) {
      swept_ = true;
      removeOrphanedTemporaries();
    }
    return readDocumentFile(file).result;
  } catch (const std::invalid_argument&) {
    return unavailable(LocalPreferencesUnavailableReason::refused);
  } catch (...) {
    writeRecordingDiagnostic("stage=local_preferences_read_failed reason=", platform::currentExceptionKind());
    return unavailable(LocalPreferencesUnavailableReason::transient);
  }
}

LocalPreferencesSaveResult JsonLocalPreferencesStore::save(const LocalPreferencesScopeKey& key,
                                                           const StoredLocalPreferencesDocument& document) {
  constexpr LocalPreferencesSaveResult failed{LocalPreferencesSaveStatus::Failed};
  if (directory_.empty()) return failed;
  try {
    // The text is built and checked before the disk is touched, so a document that cannot be saved
    // changes nothing there, not even folders.
    auto text = documentText(document);
    if (!text || text->size() > maxLocalPreferencesFileBytes) return failed;
    // A document whose values nest too deeply inside the file would be written, then refused by
    // the next load; refuse it now instead of reporting a save that cannot be read back.
    if (!parseBoundedJson(*text)) return failed;
    // Checked before folders are created, which would otherwise follow a linked parent; the folder
    // and the file are checked once the folder exists.
    if (platform::fs::isReparsePoint(directory_.parent_path())) return failed;
    if (platform::fs::createFolders(directory_) != platform::win32::success) return failed;
    const fs::path file = filePath(key);
    if (platform::fs::isReparsePoint(directory_) || platform::fs::isReparsePoint(file)) return failed;
    const auto keptAside = keepUnreadableFileAside(file);
    if (!keptAside) return failed;
    const auto status = writeFileAtomically(file, *text);
    if (status != LocalPreferencesSaveStatus::Saved && !keptAside->empty()) {
      // Put the unreadable file back where it was; the failed save must not change what is there.
      std::error_code error;
      // Another writer may have put a file there meanwhile; then it stays, and the unreadable one
      // keeps its aside name. symlink_status looks at a link itself, so a dangling link counts as
      // present.
      if (!fs::exists(fs::symlink_status(file, error))) platform::fs::moveFileReplaceWriteThrough(*keptAside, file);
    }
    return {status};
  } catch (...) {
    writeRecordingDiagnostic("stage=local_preferences_save_failed reason=", platform::currentExceptionKind());
    return failed;
  }
}

LocalPreferencesSaveStatus writeFileAtomically(const fs::path& target, const std::string& bytes) {
  const std::uint64_t number = nextWriteNumber.fetch_add(1);
  // A name beside the target keeps the move within one volume, where it is a rename and not a
  // copy.
  const fs::path temporary =
      withSuffix(target, ".tmp." + std::to_string(platform::currentProcessId()) + "." + std::to_string(number));
  platform::fs::FileOpenOptions options;
  options.access = platform::fs::fileAccess::write;
  options.share = platform::fs::fileShare::none;
  options.disposition = platform::fs::CreateDisposition::createNew;
  auto opened = platform::fs::openFile(temporary, options);
  // Also taken when the name already exists, as after a reused process id. That file is not this
  // call's, so it is left alone.
  if (!opened.handle.valid()) return LocalPreferencesSaveStatus::Failed;
  std::error_code ignored;
  // Flushed before the move, or a power loss could leave the final name on content that never
  // reached the device.
  if (platform::fs::writeFile(opened.handle, bytes) != platform::win32::success ||
      platform::fs::flushFile(opened.handle) != platform::win32::success) {
    // The handle shares nothing, so the file cannot be removed while it is open.
    opened.handle.close();
    fs::remove(temporary, ignored);
    return LocalPreferencesSaveStatus::Failed;
  }
  opened.handle.close();
  if (platform::fs::moveFileReplaceWriteThrough(temporary, target) != platform::win32::success) {
    fs::remove(temporary, ignored);
    return LocalPreferencesSaveStatus::Failed;
  }
  return LocalPreferencesSaveStatus::Saved;
}

}  // namespace murmurquill
