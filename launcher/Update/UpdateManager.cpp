/*
 * Fetches the release feed and turns the chosen release into a prepared directory or a launcher
 * upgrade under the root folder. A staging run copies the channel and generation under the mutex,
 * works without the lock, and compares the generation again between steps, so a channel change
 * ends it by exception. One branch installs a payload, the other fetches payload and setup program
 * in parallel. Both report the version through the callback before they touch the disk.
 */
#include "launcher/Update/UpdateManager.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <system_error>

#include "launcher/Update/UpdateArchive.h"
#include "launcher/Update/UpdateTransfer.h"
#include "launcher/Update/VersionDirectories.h"
#include "platform/core/Utf.h"

namespace murmurquill::launcher {

namespace fs = std::filesystem;

std::u16string updateFeedUrl(std::string_view restHost) {
  return platform::utf8ToUtf16OrThrow("https://" + std::string(restHost) + "/api/releases/windows/x64/latest.json");
}

UpdateManager::UpdateManager(fs::path rootDirectory, std::u16string feedUrl, std::string launcherVersion,
                             std::string environment, std::string architecture, PayloadTrust trust)
    : root_(std::move(rootDirectory)),
      feedUrl_(std::move(feedUrl)),
      launcherVersion_(std::move(launcherVersion)),
      environment_(std::move(environment)),
      architecture_(std::move(architecture)),
      trust_(std::move(trust)) {}

std::string UpdateManager::channel() const {
  std::lock_guard lock(mutex_);
  return channel_;
}

std::uint64_t UpdateManager::selectionGeneration() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// Setting the current channel again returns false and leaves running stagings alone. Switching to
// beta and back raises the generation by two, so a run begun before still ends although the
// channel name is the same again.
bool UpdateManager::setChannel(const std::string& channel) {
  if (channel != "stable" && channel != "beta") throw std::runtime_error("The update channel is invalid");
  std::lock_guard lock(mutex_);
  if (channel == channel_) return false;
  channel_ = channel;
  ++generation_;
  return true;
}

UpdateFeed UpdateManager::fetchFeed(std::stop_token stop) {
  std::optional<std::string> etag;
  std::optional<UpdateFeed> cached;
  {
    // Feed and tag are copied under one lock, so a 304 for this tag is answered with the feed that
    // belongs to it, even if another call replaces both meanwhile.
    std::lock_guard lock(mutex_);
    etag = cachedETag_;
    cached = cachedFeed_;
  }
  FeedResponse response = requestUpdateFeed(feedUrl_, etag, feedBodyLimit, stop);
  if (response.statusCode == 304) {
    if (cached) return *cached;
    // This is tried once: a second 304 falls through to the status check below and throws.
    response = requestUpdateFeed(feedUrl_, std::nullopt, feedBodyLimit, stop);
  }
  if (response.statusCode != 200 || !isJsonContentType(response.contentType)) {
    throw std::runtime_error("Update feed did not return JSON");
  }
  // Parsing comes before the cache is touched, so a malformed body throws and leaves the previous
  // feed and tag in place.
  UpdateFeed feed = parseUpdateFeed(response.body, environment_, architecture_);
  std::lock_guard lock(mutex_);
  cachedFeed_ = feed;
  cachedETag_ = response.etag;
  return feed;
}

// Takes the mutex itself, which is not recursive, so it must not be called with the lock held.
void UpdateManager::ensureCurrent(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  if (generation_ != generation) throw std::runtime_error("Update selection changed");
}

StageUpdateResult UpdateManager::stageUpdate(const ActivationState& state, const UpdateFeed& feed,
                                             const std::function<void(const std::string&)>& onStagingStarted,
                                             std::stop_token stop) {
  // A stop before the start gives an empty result, not an exception; once a branch is running, a
  // stop surfaces as an exception.
  if (stop.stop_requested()) return {};
  std::string channel;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    channel = channel_;
    generation = generation_;
  }
  const ReleaseSelection selection = selectRelease(feed, state, channel, launcherVersion_);
  ensureCurrent(generation);
  // The upgrade goes first: if 3.0.0 needs a newer launcher while 2.0.0 could be installed, this
  // call does not stage 2.0.0.
  if (selection.launcherUpgrade) {
    StageUpdateResult result;
    result.launcherUpgrade = selection.launcherUpgrade;
    // Without the setup program's source the release is only announced.
    if (!upgrade_ || !selection.newestRelease) return result;
    return launcherUpgradeBranch(*selection.newestRelease, std::move(result), generation, stop, onStagingStarted);
  }
  if (selection.installableRelease)
    return installBranch(*selection.installableRelease, generation, stop, onStagingStarted);
  return {};
}

StageUpdateResult UpdateManager::launcherUpgradeBranch(
    const UpdateDescriptor& release, StageUpdateResult result, std::uint64_t generation, std::stop_token stop,
    const std::function<void(const std::string&)>& onStagingStarted) {
  onStagingStarted(release.version);
  if (!parseSemanticVersion(release.version)) throw std::runtime_error("Invalid cached update version");
  const fs::path staging = root_ / "staging" / release.version;
  const fs::path archive = staging / "payload.zip";
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) throw fs::filesystem_error("create_directories", staging, error);

  // Either side's failure, or the caller's stop, ends the other side too.
  std::stop_source internal;
  // Runs at once if the stop was already requested. It refers to the stop source above and must
  // therefore be declared after it, so that it is destroyed first.
  std::stop_callback forward(stop, [&internal] { internal.request_stop(); });
  const LauncherUpgradeSetup setup = *upgrade_;
  // The side that failed first says why: the other one only saw the stop that followed.
  enum Side : int { none, payloadSide, installerSide };
  std::atomic<int> firstFailure{none};
  // The task refers to locals of this function. That holds because the future is declared after
  // them and the destructor of a future from std::async waits for the task.
  auto installer = std::async(std::launch::async, [&, token = internal.get_token()] {
    try {
      try {
        verifyStagedInstaller(root_, release, environment_, setup.hostExecutable);
      } catch (const std::exception&) {
        prepareInstaller(root_, release, environment_, setup.hosts, setup.hostExecutable, token);
      }
    } catch (...) {
      int expected = none;
      // The exchange succeeds for whichever side comes first; the later side finds a value other
      // than none and leaves it.
      firstFailure.compare_exchange_strong(expected, installerSide);
      internal.request_stop();
      throw;
    }
  });
  try {
    try {
      // A cached archive that passes saves the download; whatever exception this throws leads to a
      // fresh one.
      verifyCachedPayload(root_, release);
    } catch (const std::exception&) {
      downloadUpdateFile(
          platform::utf8ToUtf16OrThrow(release.payloadUrl), archive, release.payloadSize,
          [&](std::uint64_t, std::uint64_t) {
            std::lock_guard lock(mutex_);
            // Throwing from the progress callback is what breaks off a running download after a
            // channel change.
            if (generation_ != generation) throw std::runtime_error("Update audience changed");
          },
          internal.get_token(), true, 5000, nullptr, 5000);
    }
    // Covers the cached and the downloaded archive alike. On a mismatch the file stays on disk,
    // since this branch deletes nothing.
    if (sha256File(archive, internal.get_token()) != release.payloadSha256) {
      throw std::runtime_error("Update payload SHA-256 mismatch");
    }
  } catch (...) {
    int expected = none;
    firstFailure.compare_exchange_strong(expected, payloadSide);
    internal.request_stop();
    // The stop above keeps this wait short. Waiting also makes sure the task no longer uses the
    // staging folder when the exception leaves.
    installer.wait();
    if (firstFailure == installerSide) installer.get();  // throws the setup program's failure
    throw;
  }
  installer.get();
  {
    std::lock_guard lock(mutex_);
    // Catches a change made after the last progress call, for example while the setup program was
    // still loading. A late stop gets the same message.
    if (stop.stop_requested() || generation_ != generation) throw std::runtime_error("Update selection changed");
  }
  result.launcherUpgradeRelease = release;
  return result;
}

StageUpdateResult UpdateManager::installBranch(const UpdateDescriptor& release, std::uint64_t generation,
                                               std::stop_token stop,
                                               const std::function<void(const std::string&)>& onStagingStarted) {
  onStagingStarted(release.version);
  const fs::path versionDirectory = root_ / "versions" / release.version;
  const fs::path staging = root_ / "staging" / release.version;
  const fs::path archive = staging / "payload.zip";
  const fs::path extracted = staging / "extracted";
  StageUpdateResult result;
  result.preparedVersion = release.version;
  result.preparedReleaseChannel = release.releaseChannel;

  if (const auto prepared = preparedPayloadDirectory(root_, release.version)) {
    try {
      verifyPayload(*prepared, release, stop, trust_);
      ensureCurrent(generation);
      // An installed copy is moved to staging/<v>/extracted, where a downloaded one ends up as
      // well, so the caller finds both in one place. The move is a rename, so no files are copied.
      if (*prepared == versionDirectory) {
        if (!existsWithoutReparsePoint(root_ / "versions") || !existsWithoutReparsePoint(versionDirectory)) {
          throw std::runtime_error("Prepared update directory is unsafe");
        }
        std::error_code error;
        fs::create_directories(staging, error);
        if (error) throw fs::filesystem_error("create_directories", staging, error);
        fs::rename(versionDirectory, extracted, error);
        if (error) throw fs::filesystem_error("rename", versionDirectory, extracted, error);
      }
      return result;
    } catch (const std::exception&) {
      // An interrupted verification says nothing about the copy, so a stop leaves before the
      // deletion below.
      if (stop.stop_requested()) throw;
      removeCheckedDirectory(root_, prepared->parent_path(), *prepared);
    }
  }

  // Called between the steps as well as from the download's progress, because hashing and
  // extraction watch the stop token but not the generation.
  auto ensureStagingCurrent = [&] {
    if (stop.stop_requested()) throw std::runtime_error("Update cancelled");
    ensureCurrent(generation);
  };
  // No partial download survives into a fresh staging; a leftover that cannot be deleted safely
  // (a link inside it, for one) is never written into.
  if (!removeCheckedDirectory(root_, root_ / "staging", staging)) {
    throw std::runtime_error("Update staging directory is unsafe");
  }
  std::error_code error;
  fs::create_directories(staging, error);
  if (error) throw fs::filesystem_error("create_directories", staging, error);
  try {
    downloadUpdateFile(
        platform::utf8ToUtf16OrThrow(release.payloadUrl), archive, release.payloadSize,
        [&](std::uint64_t, std::uint64_t) { ensureStagingCurrent(); }, stop, true, 5000, nullptr, 5000);
    ensureStagingCurrent();
    // The digest is compared before extraction, so an archive other than the one the feed
    // describes is never unpacked.
    if (sha256File(archive, stop) != release.payloadSha256) {
      throw std::runtime_error("Update payload SHA-256 mismatch");
    }
    ensureStagingCurrent();
    extractVerifiedPayload(archive, extracted, release, stop, trust_);
    ensureStagingCurrent();
    // The error is ignored on purpose: the extracted payload is already verified, and a leftover
    // archive does not spoil it.
    fs::remove(archive, error);
  } catch (...) {
    // A stop, a channel change and a bad payload all end here, so the next attempt does not start
    // from partial files.
    removeCheckedDirectory(root_, root_ / "staging", staging);
    throw;
  }
  return result;
}

}  // namespace murmurquill::launcher
