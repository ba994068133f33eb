#pragma once
// The release feed "latest.json" and the payload descriptor, their version grammar and the choice
// of the release to stage. Pure functions of their inputs: no file, network or clock access.
//
// 1. The feed is read strictly: schema 2, the launcher's own environment ("prod" or "dev") and
//    architecture, releases of channel "stable" or "beta" with valid versions, a payload of 1 to
//    2^31 bytes, a lower-case SHA-256 and an https URL whose path is exactly the release's own
//    archive path. The host is any plain DNS name: the feed is not signed, so the archive's digest
//    and the payload's signed manifest are what make an update safe, never the host.
// 2. `selectRelease` picks the newest release above the active version that the channel takes
//    and that is not marked bad, and separately the newest of those this launcher may install;
//    `launcherUpgrade` says when the newest needs a newer launcher.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/Core/ActivationState.h"

namespace murmurquill::launcher {

struct SemanticVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const SemanticVersion&, const SemanticVersion&) = default;
};
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text);

struct UpdateDescriptor {
  int schemaVersion = 2;
  std::string channel;         // build channel: "stable" (prod) or "internal" (dev)
  std::string releaseChannel;  // "stable" or "beta"; empty for a payload descriptor
  std::string architecture;
  std::string version;
  std::string minimumLauncherVersion;
  std::string publishedAtUtc;
  std::string payloadPath;  // payload descriptor only
  std::string payloadUrl;   // feed only
  std::uint64_t payloadSize = 0;
  std::string payloadSha256;
  friend bool operator==(const UpdateDescriptor&, const UpdateDescriptor&) = default;
};

struct UpdateFeed {
  std::uint32_t schemaVersion = 2;
  std::string environment;
  std::string architecture;
  std::vector<UpdateDescriptor> releases;
  // False for a bad version or one the feed does not offer on `channel`.
  bool isInstallableRelease(const ActivationState& state, std::string_view version, std::string_view channel) const;
};

struct ReleaseSelection {
  std::optional<UpdateDescriptor> newestRelease;
  std::optional<UpdateDescriptor> installableRelease;
  std::optional<std::pair<std::string, std::string>> launcherUpgrade;  // version, minimum launcher version
};

inline constexpr std::uint64_t maximumPayloadSize = 2147483648ull;

UpdateFeed parseUpdateFeed(std::string_view body, std::string_view environment, std::string_view architecture);
UpdateDescriptor parsePayloadDescriptor(std::string_view text);
std::string environmentChannel(std::string_view environment);
bool releaseChannelAccepted(std::string_view releaseChannel, std::string_view channel);
bool isSha256Hex(std::string_view text);
bool isUnsafePayloadPath(std::string_view path);
bool isAcceptedPayloadUrl(std::string_view url, std::string_view architecture, std::string_view version);
ReleaseSelection selectRelease(const UpdateFeed& feed, const ActivationState& state, std::string_view channel,
                               std::string_view launcherVersion);

}  // namespace murmurquill::launcher
