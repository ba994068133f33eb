/*
 * Passes a prepared update from one launcher run to the next through a small JSON note in the
 * state folder. The note is written under a ".new" name and moved into place; a later start moves
 * it on to ".consumed" before reading it. That start then checks the note against the running
 * launcher, the activation state, the current feed and the staged payload before it activates the
 * version. Failures after the note is taken leave it as ".consumed", where only a retry looks for
 * it.
 */
#include "launcher/Update/LauncherHandoff.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "launcher/Update/UpdateArchive.h"
#include "launcher/Update/VersionDirectories.h"
#include "platform/fs/File.h"
#include "platform/fs/FileReplace.h"

namespace murmurquill::launcher {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// += joins the suffix to the file name itself, "note" to "note.new", where / would name a child.
// The path is a copy, so the caller's stays as it was.
fs::path withSuffix(fs::path path, const char* suffix) {
  path += suffix;
  return path;
}

// Empty when the size cannot be had, as for a missing file. The limit is tested before the string
// is allocated, and a file that fails to open or has shrunk shows as a short count.
std::optional<std::string> readBounded(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::nullopt;
  if (size > launcherHandoffLimit) throw std::runtime_error("Invalid Launcher handoff size");
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.gcount() != static_cast<std::streamsize>(text.size()))
    throw std::runtime_error("Launcher handoff is unreadable");
  return text;
}

}  // namespace

// Shaped as an update feed with one release, because parseLauncherHandoff gives the same text to
// parseUpdateFeed. The restart fields sit beside the feed's own, and a key renamed here must be
// renamed in the parser too.
std::string launcherHandoffText(const LauncherHandoff& handoff) {
  const UpdateDescriptor& r = handoff.release;
  const json release = {{"version", r.version},
                        {"releaseChannel", r.releaseChannel},
                        {"minimumLauncherVersion", r.minimumLauncherVersion},
                        {"publishedAtUtc", r.publishedAtUtc},
                        {"payload", {{"url", r.payloadUrl}, {"size", r.payloadSize}, {"sha256", r.payloadSha256}}}};
  return json{{"schemaVersion", 2},
              {"environment", handoff.environment},
              {"architecture", "x64"},
              {"releases", json::array({release})},
              {"restartArguments", handoff.restartArguments},
              {"relaunch", handoff.relaunch}}
      .dump();
}

// The old note stays whole until the move replaces it, so a write that fails halfway costs only
// the ".new" file. The size is tested before anything on disk is touched: readers refuse a larger
// note.
void writeLauncherHandoff(const fs::path& stateFolder, const LauncherHandoff& handoff) {
  const std::string text = launcherHandoffText(handoff);
  if (text.size() > launcherHandoffLimit) throw std::runtime_error("Launcher handoff is too large");
  std::error_code error;
  fs::create_directories(stateFolder, error);
  if (error) throw fs::filesystem_error("create_directories", stateFolder, error);
  const fs::path path = stateFolder / launcherHandoffName;
  const fs::path next = withSuffix(path, ".new");
  {
    platform::fs::FileOpenOptions create;
    create.access = platform::fs::fileAccess::write;
    create.disposition = platform::fs::CreateDisposition::createAlways;
    auto opened = platform::fs::openFile(next, create);
    if (!opened.handle.valid() || platform::fs::writeFile(opened.handle, text) != platform::win32::success) {
      // Closed by hand because `opened` is still in scope when the file is removed.
      opened.handle.close();
      platform::fs::removeFile(next);
      throw std::runtime_error("Unable to write launcher handoff");
    }
  }
  // The move flushes the new file before the rename and the folder after it.
  if (platform::fs::moveFileReplaceWriteThrough(next, path) != platform::win32::success) {
    platform::fs::removeFile(next);
    throw std::runtime_error("Unable to persist launcher handoff");
  }
}

LauncherHandoff parseLauncherHandoff(std::string_view text) {
  if (text.size() > launcherHandoffLimit) throw std::runtime_error("Launcher handoff is too large");
  // No callback, exceptions on, comments not accepted: malformed text throws here and does not
  // come back as a discarded value.
  const json document = json::parse(text, nullptr, true, false);
  if (!document.is_object()) throw std::runtime_error("Launcher handoff is invalid");
  LauncherHandoff handoff;
  // Taken from the note itself, so the feed parser cannot notice a note for another environment.
  // consumeLauncherHandoff makes that comparison.
  handoff.environment = document.at("environment").get<std::string>();
  const UpdateFeed feed = parseUpdateFeed(text, handoff.environment, "x64");
  // Also guards front(), which needs a release to return.
  if (feed.releases.size() != 1) throw std::runtime_error("Invalid Launcher handoff release");
  handoff.release = feed.releases.front();
  // A note without them restarts the application without arguments.
  handoff.restartArguments = document.value("restartArguments", std::string());
  // A missing field means true; one that is not a boolean throws.
  handoff.relaunch = document.value("relaunch", true);
  return handoff;
}

// A waiting note is taken whether or not this is a retry. With only ".consumed" there, a retry
// reads it again and an ordinary start gets nothing and leaves it. With neither, the result is
// empty.
std::optional<std::string> takeLauncherHandoff(const fs::path& stateFolder, bool retry) {
  const fs::path path = stateFolder / launcherHandoffName;
  const fs::path consumed = withSuffix(path, ".consumed");
  std::error_code error;
  // A missing file gives false with no error; an error means the lookup itself failed, which must
  // not pass for "no note".
  const bool present = fs::exists(path, error);
  if (error) throw fs::filesystem_error("exists", path, error);
  if (!present) {
    // A start that ended after taking the note left it here: only a retry takes it over.
    const bool taken = fs::exists(consumed, error);
    if (error) throw fs::filesystem_error("exists", consumed, error);
    if (!retry || !taken) return std::nullopt;
  } else if (bool renamed = false;
             platform::fs::moveFileReplaceWriteThrough(path, consumed, &renamed) != platform::win32::success &&
             !renamed) {
    // Only a move that did not happen leaves the note untaken: once it is ".consumed", a failed
    // folder sync after the move does not give it back, and this start goes on with it.
    throw std::runtime_error("Unable to consume Launcher handoff");
  }
  const auto text = readBounded(consumed);
  // Thrown, not returned as empty, because the caller takes empty to mean that there was no note.
  if (!text) throw std::runtime_error("Unable to consume Launcher handoff");
  return text;
}

// Undoes the take, so that an ordinary start finds the note again and not just a retry.
void putBackLauncherHandoff(const fs::path& stateFolder) {
  const fs::path path = stateFolder / launcherHandoffName;
  if (platform::fs::moveFileReplaceWriteThrough(withSuffix(path, ".consumed"), path) != platform::win32::success) {
    throw std::runtime_error("Unable to keep launcher handoff");
  }
}

// Clears all three names a note can have. Errors are ignored one by one, so a failed removal does
// not keep the others from being tried.
void removeLauncherHandoff(const fs::path& stateFolder) {
  const fs::path path = stateFolder / launcherHandoffName;
  std::error_code ignored;
  fs::remove(path, ignored);
  fs::remove(withSuffix(path, ".consumed"), ignored);
  fs::remove(withSuffix(path, ".new"), ignored);
}

// An empty outcome means nothing to do: no note, a launcher still too old, or a release not newer
// than the active one. A note that should be installed but cannot be throws. `state` changes only
// after the activation has returned.
HandoffOutcome consumeLauncherHandoff(const fs::path& root, ActivationState& state,
                                      std::string_view runningLauncherVersion, const UpdateFeed& feed,
                                      std::string_view environment, bool retry, const PayloadTrust& trust) {
  const fs::path stateFolder = root / "state";
  const auto text = takeLauncherHandoff(stateFolder, retry);
  if (!text) return {};
  const LauncherHandoff handoff = parseLauncherHandoff(*text);
  if (handoff.environment != environment) throw std::runtime_error("Invalid Launcher handoff release");
  const UpdateDescriptor& release = handoff.release;
  const auto running = parseSemanticVersion(runningLauncherVersion);
  if (!running) throw std::runtime_error("Invalid running Launcher version");
  const auto minimum = parseSemanticVersion(release.minimumLauncherVersion);
  if (minimum && *running < *minimum) {
    // This launcher is still too old: the note waits for the one that is new enough.
    putBackLauncherHandoff(stateFolder);
    return {};
  }
  const auto active = parseSemanticVersion(state.activeVersion);
  const auto version = parseSemanticVersion(release.version);
  // Compared as versions, not text: 1.10.0 is newer than 1.9.0. An equal version is already
  // active.
  if (!active || !version || !(*version > *active)) return {};
  if (std::find(state.badVersions.begin(), state.badVersions.end(), release.version) != state.badVersions.end()) {
    throw std::runtime_error("Prepared update previously failed its health check");
  }
  const auto offered = std::find_if(feed.releases.begin(), feed.releases.end(),
                                    [&](const UpdateDescriptor& r) { return r.version == release.version; });
  // The feed has the last word: a release withdrawn or republished since the note was written is
  // refused. The test for end() must stay ahead of those that read `offered`.
  if (feed.environment != environment || feed.architecture != "x64" || offered == feed.releases.end() ||
      !feed.isInstallableRelease(state, release.version, release.releaseChannel) ||
      offered->payloadSha256 != release.payloadSha256 || offered->payloadSize != release.payloadSize ||
      offered->minimumLauncherVersion != release.minimumLauncherVersion) {
    throw std::runtime_error("Prepared maintenance update is withdrawn or its publication identity changed");
  }
  const fs::path staging = root / "staging" / release.version;
  const fs::path payload = staging / "payload.zip";
  std::error_code error;
  const auto size = fs::file_size(payload, error);
  // The order matters: the size means nothing after an error, and a wrong size saves hashing the
  // whole file. A default stop_token never asks to stop, so the hashing runs to its end.
  if (error || size != release.payloadSize || sha256File(payload, std::stop_token()) != release.payloadSha256) {
    throw std::runtime_error("Prepared App ZIP is missing or has changed; retry the update");
  }
  const fs::path extracted = staging / "extracted";
  // A leftover with a link in it is never walked or written into.
  if (!removeCheckedDirectory(root, staging, extracted)) throw std::runtime_error("Update staging directory is unsafe");
  extractVerifiedPayload(payload, extracted, release, std::stop_token(), trust);
  const fs::path installed = root / "versions" / release.version;
  // The version's folder may be there already. It is then verified against the same release, and
  // the fresh copy is dropped; failing to remove that copy does not stop the activation.
  if (fs::exists(installed)) {
    verifyPayload(installed, release, std::stop_token(), trust);
    fs::remove_all(extracted, error);
  }
  // Worked on as a copy, so that if the activation throws, the caller's state does not name a
  // pending version.
  ActivationState next = state;
  next.pendingVersion = release.version;
  next.pendingReleaseChannel = release.releaseChannel;
  activatePreparedUpdate(root, next);
  state = next;
  // The activation is done by now, so a failed clean-up must not reach the caller as a failed
  // update.
  try {
    (void)removeSupersededStagedUpdates(root, state, release.version);
  } catch (const std::exception&) {
    // Superseded updates are removed at a later clean-up.
  }
  std::error_code ignored;
  // Removed last: a throw from any earlier step leaves the note for a retry.
  fs::remove(withSuffix(stateFolder / launcherHandoffName, ".consumed"), ignored);
  return {handoff.relaunch, handoff.restartArguments, true};
}

}  // namespace murmurquill::launcher
