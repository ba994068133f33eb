/*
 * Converts the activation record between JSON text and an ActivationState, and replaces it on disk
 * as a whole. Reading goes from bytes to parseActivationState, which checks a record before
 * handing out a state. Writing goes through commitActivationState, which serializes, writes beside
 * the file, flushes, optionally copies the old record and then moves the new one in. Recovery and
 * the fallback from a failed candidate are built on these two paths. No lock is taken here and
 * commits to one path share the same ".new" name, so callers must not run them at the same time.
 */
#include "launcher/Core/ActivationState.h"

#include <nlohmann/json.hpp>
#include <algorithm>
#include <stdexcept>

#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;
namespace pfs = platform::fs;
using json = nlohmann::json;

namespace {

// The nine-digit limit keeps a component at 999999999 or less, which fits a signed 32-bit integer.
// "0" passes, "01" fails on its leading zero and "" on its length.
bool isValidComponent(std::string_view c) {
  if (c.empty() || c.size() > 9) return false;
  if (c.size() > 1 && c.front() == '0') return false;
  for (char ch : c) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// A missing member and an explicit null both become nullopt, which matches the nulls that
// optionalValue writes. Another type, such as a number, makes get throw the library's type error.
std::optional<std::string> optionalText(const json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

json optionalValue(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

[[noreturn]] void invalid() { throw std::runtime_error("Activation state is invalid"); }

// Appends to the file name itself: "activation.json" with ".new" gives "activation.json.new". The
// result stays in the same folder, so the move in a commit is a rename within that folder.
fs::path sibling(const fs::path& path, std::string_view suffix) {
  fs::path result = path;
  result += std::string(suffix);
  return result;
}

}  // namespace

bool isValidVersionText(std::string_view text) {
  const auto first = text.find('.');
  if (first == std::string_view::npos) return false;
  const auto second = text.find('.', first + 1);
  if (second == std::string_view::npos) return false;
  return isValidComponent(text.substr(0, first)) && isValidComponent(text.substr(first + 1, second - first - 1)) &&
         isValidComponent(text.substr(second + 1));
}

ActivationState parseActivationState(std::string_view text) {
  const json document = json::parse(text);
  ActivationState state;
  const auto schema = document.find("schemaVersion");
  // An absent schema becomes 0, which the schema check below refuses. The activeVersion errors
  // come before that check, so a record with both problems reports the field.
  const std::uint64_t schemaVersion = schema == document.end() ? 0 : schema->get<std::uint64_t>();
  const auto active = document.find("activeVersion");
  if (active == document.end() || !active->is_string()) throw std::runtime_error("Missing string field: activeVersion");
  state.activeVersion = active->get<std::string>();
  if (state.activeVersion.empty()) throw std::runtime_error("Empty string field: activeVersion");
  state.lastKnownGoodVersion = optionalText(document, "lastKnownGoodVersion");
  state.pendingVersion = optionalText(document, "pendingVersion");
  state.pendingReleaseChannel = optionalText(document, "pendingReleaseChannel");
  state.candidateVersion = optionalText(document, "candidateVersion");
  if (const auto bad = document.find("badVersions"); bad != document.end()) {
    state.badVersions = bad->get<std::vector<std::string>>();
  }

  if (schemaVersion != 1 && schemaVersion != 2) invalid();
  if (!isValidVersionText(state.activeVersion)) invalid();
  for (const auto* v : {&state.lastKnownGoodVersion, &state.pendingVersion, &state.candidateVersion}) {
    if (*v && !isValidVersionText(**v)) invalid();
  }
  if (state.candidateVersion && *state.candidateVersion != state.activeVersion) invalid();
  if (schemaVersion == 2) {
    // Both or neither. Schema 1 skips this because its pending fields are dropped below, but a
    // malformed pendingVersion in it has already been refused by the loop above.
    if (state.pendingVersion.has_value() != state.pendingReleaseChannel.has_value()) invalid();
    if (state.pendingReleaseChannel && *state.pendingReleaseChannel != "stable" &&
        *state.pendingReleaseChannel != "beta") {
      invalid();
    }
  }
  for (const auto& v : state.badVersions) {
    if (!isValidVersionText(v)) invalid();
  }
  if (schemaVersion == 1) {
    state.pendingVersion.reset();
    state.pendingReleaseChannel.reset();
  }
  // Memory holds schema 2 whichever schema was read, so the next commit upgrades a schema-1 file.
  state.schemaVersion = 2;
  return state;
}

// Absent optionals are written as null rather than left out, so the set of keys is the same in
// each record. The state is written as given, without the parser's checks.
std::string serializeActivationState(const ActivationState& state) {
  // nlohmann's object keeps its members sorted by name.
  const json document = {{"schemaVersion", state.schemaVersion},
                         {"activeVersion", state.activeVersion},
                         {"lastKnownGoodVersion", optionalValue(state.lastKnownGoodVersion)},
                         {"pendingVersion", optionalValue(state.pendingVersion)},
                         {"pendingReleaseChannel", optionalValue(state.pendingReleaseChannel)},
                         {"candidateVersion", optionalValue(state.candidateVersion)},
                         {"badVersions", state.badVersions}};
  return document.dump(2) + "\n";
}

ActivationState readActivationState(const fs::path& path) {
  auto opened = pfs::openFile(path, {});
  if (!opened.handle.valid()) throw std::runtime_error("Activation state is unavailable");
  std::string text;
  // An empty chunk marks the end of the file. The size is tested after each append, so reading
  // stops soon after the limit is passed instead of loading the whole file.
  for (;;) {
    std::string chunk;
    if (pfs::readFile(opened.handle, 65536, chunk) != platform::win32::success) {
      throw std::runtime_error("Activation state is unavailable");
    }
    if (chunk.empty()) break;
    text += chunk;
    // A state record is a few hundred bytes; a huge file is no record.
    if (text.size() > 1048576) invalid();
  }
  return parseActivationState(text);
}

void commitActivationState(const fs::path& path, const ActivationState& state, bool keepBackup) {
  // Serialized before any file is touched: text that is not valid UTF-8 makes dump throw, and the
  // disk is then unchanged.
  const std::string text = serializeActivationState(state);
  const fs::path next = sibling(path, ".new");
  {
    pfs::FileOpenOptions create;
    create.access = pfs::fileAccess::write;
    create.share = pfs::fileShare::read;
    // Truncates a ".new" file that an interrupted commit left behind, so no old bytes can trail
    // the new text.
    create.disposition = pfs::CreateDisposition::createAlways;
    auto written = pfs::openFile(next, create);
    if (!written.handle.valid()) throw std::runtime_error("Unable to write activation state");
    if (pfs::writeFile(written.handle, text) != platform::win32::success) {
      // Closed first so that the removal does not meet our own open handle.
      written.handle.close();
      pfs::removeFile(next);
      throw std::runtime_error("Unable to flush activation state");
    }
  }
  {
    pfs::FileOpenOptions reopen;
    reopen.access = pfs::fileAccess::write;
    reopen.share = pfs::fileShare::read;
    reopen.disposition = pfs::CreateDisposition::openExisting;
    auto again = pfs::openFile(next, reopen);
    if (!again.handle.valid()) {
      pfs::removeFile(next);
      throw std::runtime_error("Unable to reopen activation state");
    }
    if (pfs::flushFile(again.handle) != platform::win32::success) {
      again.handle.close();
      pfs::removeFile(next);
      throw std::runtime_error("Unable to persist activation state");
    }
  }
  // The copy has to come before the move, because afterwards the path already names the new
  // record.
  if (keepBackup) {
    std::error_code ec;
    if (fs::exists(path, ec)) fs::copy_file(path, sibling(path, ".previous"), fs::copy_options::overwrite_existing);
  }
  bool renamed = false;
  if (pfs::moveFileReplaceWriteThrough(next, path, &renamed) != platform::win32::success && !renamed) {
    pfs::removeFile(next);
    throw std::runtime_error("Unable to commit activation state");
  }
  // Once the move happened the file is the new record, whatever the folder sync after it said:
  // the caller's folders must follow what the file names, so that is the outcome.
}

// Any failure to read starts the recovery, a missing file included. The backup must itself parse
// before anything on disk is changed.
ActivationState loadActivationStateWithRecovery(const fs::path& path) {
  try {
    return readActivationState(path);
  } catch (const std::exception& first) {
    const std::string message = first.what();
    try {
      ActivationState backup = readActivationState(sibling(path, ".previous"));
      // The damaged bytes are kept aside: the copy takes the file's place, but what was there may
      // still tell what went wrong.
      std::error_code ec;
      // A missing path, a folder or a link is not copied. An error in this copy is ignored through
      // ec, because keeping the damaged bytes must not stop the recovery.
      if (fs::is_regular_file(fs::symlink_status(path, ec))) {
        fs::copy_file(path, sibling(path, ".damaged"), fs::copy_options::overwrite_existing, ec);
      }
      commitActivationStateWithoutBackup(path, backup);
      return backup;
    } catch (const std::exception&) {
      throw std::runtime_error(message);
    }
  }
}

namespace {

// Present, and not a link: a path whose status cannot be read counts as unsafe.
bool presentWithoutLink(const fs::path& path) {
  // symlink_status reports on the last name itself instead of following it. Links in earlier parts
  // of the path are still followed, which is why the caller tests each step from the root down.
  std::error_code error;
  const auto status = fs::symlink_status(path, error);
  return !error && fs::exists(status) && !fs::is_symlink(status);
}

}  // namespace

bool restoreLastKnownGoodVersion(const fs::path& root, ActivationState& state) {
  if (!state.candidateVersion || *state.candidateVersion != state.activeVersion) {
    throw std::runtime_error("No failed candidate to restore");
  }
  // All changes go into a copy, and the caller's state is assigned after the commit, so an
  // exception from the commit leaves it as it was.
  ActivationState next = state;
  if (std::find(next.badVersions.begin(), next.badVersions.end(), state.activeVersion) == next.badVersions.end()) {
    next.badVersions.push_back(state.activeVersion);
  }
  bool restored = false;
  // The text becomes part of a path below, so it is validated again here; a state need not have
  // come from the parser. With active and candidate 1.1.0 and last known good 1.0.0, a healthy
  // 1.0.0 becomes active and 1.1.0 joins badVersions.
  if (const auto& good = state.lastKnownGoodVersion;
      good && *good != state.activeVersion && isValidVersionText(*good)) {
    const fs::path version = root / "versions" / *good;
    const fs::path program = version / "app" / "MurmurQuill.exe";
    bool healthy = true;
    for (const fs::path& step : {root, root / "versions", version, version / "app", version / "healthy.marker", program}) {
      healthy = healthy && presentWithoutLink(step);
    }
    std::error_code error;
    healthy = healthy && fs::is_regular_file(fs::symlink_status(version / "healthy.marker", error)) &&
              fs::is_regular_file(fs::symlink_status(program, error));
    if (healthy) {
      next.activeVersion = *good;
      next.candidateVersion.reset();
      next.pendingVersion.reset();
      next.pendingReleaseChannel.reset();
      restored = true;
    }
  }
  // Committed in both outcomes, so the bad mark reaches the disk even when nothing could be
  // restored.
  commitActivationStateWithBackup(root / "state" / "activation.json", next);
  state = next;
  return restored;
}

std::uint32_t writeHealthyMarker(const fs::path& root, const std::string& version) {
  const fs::path marker = root / "versions" / version / "healthy.marker";
  platform::win32Error error = platform::win32::success;
  for (int attempt = 0; attempt < 3; ++attempt) {
    error = pfs::replaceFileDurably(marker, "healthy\n");
    if (error == platform::win32::success) return 0;
  }
  // Reached after three failures in a row, so the value is a real error code and cannot be
  // mistaken for the 0 of success.
  return error;
}

}  // namespace murmurquill::launcher
