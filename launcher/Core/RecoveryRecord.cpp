/*
 * Reads and writes JSON run records and derives restart decisions and restart command lines from
 * them. A record is loaded whole, changed in memory by the budget check and written back by a
 * separate call, so an allowed restart reaches the disk only when the caller writes the record.
 * The check of the application's own record shares the file reader but turns unreadable content
 * into an answer instead of an exception. The argument helpers are independent of the records and
 * share one splitter.
 */
#include "launcher/Core/RecoveryRecord.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"
#include "platform/process/CommandLine.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::int64_t dayMs = 86400000;
constexpr std::int64_t tenMinutesMs = 600000;

// `exists` is false only when the open fails with file-not-found, so callers can tell a missing
// file from one that is there but unreadable; both return nullopt. An empty chunk marks the end of
// the file.
std::optional<std::string> readWhole(const fs::path& path, bool& exists) {
  auto opened = platform::fs::openFile(path, {});
  exists = opened.handle.valid() || opened.error != platform::win32::fileNotFound;
  if (!opened.handle.valid()) return std::nullopt;
  std::string text;
  for (;;) {
    std::string chunk;
    if (platform::fs::readFile(opened.handle, 65536, chunk) != platform::win32::success) return std::nullopt;
    if (chunk.empty()) return text;
    text += chunk;
    // Content above 4 MiB counts as unreadable, which bounds the memory a damaged file can take.
    if (text.size() > 4194304) return std::nullopt;
  }
}

// The splitter expects a program name first, so one is put in front. Callers therefore start at
// index 1 and take an empty result as a failed split.
std::vector<std::u16string> splitBehindProgram(std::u16string_view arguments) {
  std::u16string line = u"MurmurQuill.exe ";
  line += arguments;
  return platform::process::splitCommandLine(line);
}

}  // namespace

json readRecoveryRecord(const fs::path& path) {
  bool exists = false;
  auto text = readWhole(path, exists);
  if (!exists) return json{{"schemaVersion", 1}, {"attempts", json::array()}};
  if (!text) throw std::runtime_error("Recovery record unavailable");
  json record = json::parse(*text);
  if (!record.is_object()) throw std::runtime_error("Recovery record is not an object");
  if (record.at("schemaVersion") != json(1)) throw std::runtime_error("Recovery record schema mismatch");
  return record;
}

void writeRecoveryRecord(const fs::path& path, const json& record) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw fs::filesystem_error("create_directories", path.parent_path(), ec);
  const std::string text = record.dump();
  fs::path next = path;
  // Appended to the full name, so "recovery.json" becomes "recovery.json.new" in the same folder,
  // and the replace stays a rename within it.
  next += ".new";
  {
    platform::fs::FileOpenOptions create;
    create.access = platform::fs::fileAccess::write;
    create.disposition = platform::fs::CreateDisposition::createAlways;
    auto opened = platform::fs::openFile(next, create);
    if (!opened.handle.valid() || platform::fs::writeFile(opened.handle, text) != platform::win32::success) {
      opened.handle.close();
      platform::fs::removeFile(next);
      throw std::runtime_error("Unable to write recovery record");
    }
  }
  // The move flushes the new file before the rename and the folder after it.
  if (platform::fs::moveFileReplaceWriteThrough(next, path) != platform::win32::success) {
    platform::fs::removeFile(next);
    throw std::runtime_error("Unable to persist recovery record");
  }
}

// With `nowMs` 100,000,000 and attempts [10,000,000, 99,700,000], the first is 90,000,000 ms old
// and goes, the second is 300,000 ms old and recent: the delay is 10,000 ms and the attempts
// become [99,700,000, 100,000,000].
std::optional<std::chrono::milliseconds> reserveRestartInRecord(json& record, std::int64_t nowMs) {
  if (!record.is_object()) return std::nullopt;
  const auto it = record.find("attempts");
  if (it == record.end() || !it->is_array()) return std::nullopt;
  json kept = json::array();
  int recent = 0;
  for (const auto& entry : *it) {
    if (!entry.is_number_integer()) return std::nullopt;
    const std::int64_t at = entry.get<std::int64_t>();
    const std::int64_t age = nowMs - at;
    if (age >= dayMs) continue;
    // An entry in the future has a negative age, so it counts as recent too.
    if (age < tenMinutesMs) ++recent;
    kept.push_back(at);
  }
  // Refusing comes before the assignment below, so a refused record keeps its old entries
  // unchanged.
  if (kept.size() >= 5 || recent >= 2) return std::nullopt;
  const auto delay = std::chrono::milliseconds(recent == 1 ? 10000 : 2000);
  kept.push_back(nowMs);
  (*it) = std::move(kept);
  return delay;
}

bool isMainRecoveryExitFinal(const fs::path& path, std::string_view runId, bool& exitIntentSeen) {
  bool exists = false;
  auto text = readWhole(path, exists);
  // A missing file is not final; an existing one that cannot be read is.
  if (!text) return exists;
  try {
    const json record = json::parse(*text);
    if (record.at("schemaVersion") != json(1)) return true;
    if (record.at("runId").get<std::string>() != runId) return false;
    if (record.at("intent").get<std::string>() == "exit") {
      exitIntentSeen = true;
      return true;
    }
    return false;
  } catch (const std::exception&) {
    // Missing members and members of the wrong type throw as well, so they also count as final.
    return true;
  }
}

// Arguments not listed here are dropped: "--smoke --environment test --other" gives " --smoke
// --murmurquill-environment=test".
std::u16string recoveryRestartArguments(std::u16string_view arguments) {
  const auto split = splitBehindProgram(arguments);
  if (split.empty()) throw std::runtime_error("Recovery arguments unavailable");
  std::u16string result;
  const auto takeEnvironment = [&](std::u16string_view value) {
    if (value == u"test" || value == u"production") {
      result += u" --murmurquill-environment=";
      result += value;
    }
  };
  constexpr std::u16string_view inline_ = u"--murmurquill-environment=";
  for (std::size_t i = 1; i < split.size(); ++i) {
    const std::u16string& a = split[i];
    if (a == u"--smoke") {
      result += u" --smoke";
    } else if (a == u"--launch-at-login") {
      result += u" --launch-at-login";
    } else if (a.starts_with(inline_)) {
      takeEnvironment(std::u16string_view(a).substr(inline_.size()));
    } else if ((a == u"-murmurquillEnvironment" || a == u"--environment") && i + 1 < split.size()) {
      // The value is consumed even when `takeEnvironment` ignores it, so it is never read as an
      // option itself.
      takeEnvironment(split[++i]);
    } else if (a == u"--validation-root" && i + 1 < split.size()) {
      // The run's folder of logs and state stays the same across restarts and upgrades.
      result += u" --validation-root ";
      result += platform::process::quoteCommandLineArgument(split[++i]);
    }
  }
  return result;
}

std::u16string validationRootArgument(std::u16string_view arguments) {
  const auto split = splitBehindProgram(arguments);
  if (split.empty()) throw std::runtime_error("Application selection arguments unavailable");
  // The bound leaves room for the folder, so a trailing option without one yields an empty result.
  // The first match wins.
  for (std::size_t i = 1; i + 1 < split.size(); ++i) {
    if (split[i] == u"--validation-root") {
      return u" --validation-root " + platform::process::quoteCommandLineArgument(split[i + 1]);
    }
  }
  return {};
}

bool commandLineHasArgument(std::u16string_view arguments, std::u16string_view argument) {
  const auto split = splitBehindProgram(arguments);
  if (split.empty()) throw std::runtime_error("Application selection arguments unavailable");
  for (std::size_t i = 1; i < split.size(); ++i) {
    if (split[i] == argument) return true;
  }
  return false;
}

}  // namespace murmurquill::launcher
