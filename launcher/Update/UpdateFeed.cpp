/*
 * Turns JSON update documents into checked descriptors and picks the release to offer. A document
 * is either a schema 2 feed with a list of releases or a schema 1 description of one payload; both
 * parsers fill an UpdateDescriptor and throw at the first value that breaks a rule, so no partly
 * read result gets out. Selection then works on a parsed feed together with the ActivationState,
 * which supplies the active version and the versions marked bad. Versions are kept as text and
 * parsed again wherever they are compared.
 */
#include "launcher/Update/UpdateFeed.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace murmurquill::launcher {

using json = nlohmann::json;

namespace {

// Being noreturn lets payloadSizeOf dereference its optional straight after the check.
[[noreturn]] void invalidValues() { throw std::runtime_error("Update feed contains invalid values"); }

// A missing key, a value of another type and an empty string all throw, with the key in the
// message. Calling find on a JSON value that is not an object yields end(), so that case ends as a
// missing field too.
std::string requiredString(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) throw std::runtime_error(std::string("Missing string field: ") + key);
  std::string value = it->get<std::string>();
  if (value.empty()) throw std::runtime_error(std::string("Empty string field: ") + key);
  return value;
}

// A whole number of at least 0 (written as an integer, or as a whole number with a fraction or an
// exponent), or nothing. Converting a number outside the type's range is undefined behaviour, and
// a negative or fractional one would come out as another number: neither is a count.
std::optional<std::uint64_t> countOf(const json& value) {
  // The parser stores a non-negative integer as unsigned, so a negative one falls through to the
  // next line and gives nothing. An integer too large for 64 bits arrives as a double and meets
  // the range check below.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_number_float()) return std::nullopt;
  // 1.5e3 gives 1500, while 2.5 gives nothing. The negated comparison also turns away NaN, for
  // which number >= 0 is false.
  const double number = value.get<double>();
  // 2^64 is exactly representable; every double below it that is whole converts.
  if (!(number >= 0) || number >= 18446744073709551616.0 || std::floor(number) != number) return std::nullopt;
  return static_cast<std::uint64_t>(number);
}

// Documents without a number there, or with anything else than a whole one, have no schema we read.
std::uint64_t schemaOf(const json& document) {
  // Zero stands for "no schema", as the parsers accept only 1 or 2. A version written as 2.0 still
  // counts as 2.
  const auto it = document.find("schemaVersion");
  return it == document.end() ? 0 : countOf(*it).value_or(0);
}

// An absent size throws from at(), a size that is not a count from invalidValues. Zero passes here
// and is refused by the range checks in both parsers.
std::uint64_t payloadSizeOf(const json& payload) {
  const auto size = countOf(payload.at("size"));
  if (!size) invalidValues();
  return *size;
}

bool isHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

// The loop checks nothing itself: it relies on isValidVersionText for digits only between the
// dots, at most two dots and parts that fit 32 bits. In "1.12.3" the first dot moves to minor,
// which goes 0, 1, 12.
std::optional<SemanticVersion> parseSemanticVersion(std::string_view text) {
  if (!isValidVersionText(text)) return std::nullopt;
  SemanticVersion version;
  std::uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t index = 0;
  for (char c : text) {
    if (c == '.') {
      ++index;
      continue;
    }
    *parts[index] = *parts[index] * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return version;
}

std::string environmentChannel(std::string_view environment) {
  if (environment == "dev") return "internal";
  if (environment == "prod") return "stable";
  throw std::runtime_error("Update feed contains an invalid environment");
}

// Beta takes in stable releases as well, but not the reverse. Any other channel, "internal"
// included, accepts nothing.
bool releaseChannelAccepted(std::string_view releaseChannel, std::string_view channel) {
  if (channel == "stable") return releaseChannel == "stable";
  if (channel == "beta") return releaseChannel == "stable" || releaseChannel == "beta";
  return false;
}

// Only lowercase digits pass, so a digest written in uppercase is refused.
bool isSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// True means refuse. The character list leaves out backslash and colon, so Windows separators and
// drive prefixes are refused along with "." and ".." segments.
bool isUnsafePayloadPath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    // The last segment has no slash, so find returns npos. Clamping it to the size makes end + 1
    // pass the loop condition; npos + 1 would wrap to 0 and start over.
    const auto end = std::min(path.find('/', start), path.size());
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return true;
    for (char c : segment) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_';
      if (!allowed) return true;
    }
    start = end + 1;
  }
  return false;
}

// The host may vary within the checks below, but the rest of the URL must match one exact path.
// The scheme is compared case-sensitively.
bool isAcceptedPayloadUrl(std::string_view url, std::string_view architecture, std::string_view version) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size() || url.size() > 2048 || url.substr(0, scheme.size()) != scheme) return false;
  const auto slash = url.find('/', scheme.size());
  if (slash == std::string_view::npos) return false;
  const auto host = url.substr(scheme.size(), slash - scheme.size());
  // Requiring a dot rules out single-label names such as "localhost". Ports and user info fail
  // later, since ':' and '@' are not host characters.
  if (host.empty() || host.find('.') == std::string_view::npos || host.find("..") != std::string_view::npos) {
    return false;
  }
  if (host.front() == '.' || host.front() == '-' || host.back() == '.' || host.back() == '-') return false;
  for (char c : host) {
    if (!isHostCharacter(c)) return false;
  }
  // For x64 and 1.2.3 the path starts with /windows/x64/1.2.3/. Full equality refuses a query
  // string, and ties the file to the version its release declares.
  const std::string expected = "/windows/" + std::string(architecture) + "/" + std::string(version) + "/MurmurQuill-" +
                               std::string(version) + "-windows-" + std::string(architecture) + ".zip";
  return url.substr(slash) == expected;
}

// A bad version is refused even if the feed lists it. Neither the active version nor the minimum
// launcher version is considered here; selectRelease compares those.
bool UpdateFeed::isInstallableRelease(const ActivationState& state, std::string_view version,
                                      std::string_view channel) const {
  for (const auto& bad : state.badVersions) {
    if (bad == version) return false;
  }
  for (const auto& release : releases) {
    if (release.version == version && releaseChannelAccepted(release.releaseChannel, channel)) return true;
  }
  return false;
}

UpdateFeed parseUpdateFeed(std::string_view body, std::string_view environment, std::string_view architecture) {
  const json document = json::parse(body);
  if (!document.is_object() || schemaOf(document) != 2) throw std::runtime_error("Unsupported update feed schema");
  UpdateFeed feed;
  feed.environment = requiredString(document, "environment");
  feed.architecture = requiredString(document, "architecture");
  if (feed.environment != environment || feed.architecture != architecture ||
      (feed.environment != "dev" && feed.environment != "prod")) {
    throw std::runtime_error("Update feed scope does not match this Launcher");
  }
  // An empty array is valid and gives a feed without releases.
  const auto releases = document.find("releases");
  if (releases == document.end() || !releases->is_array()) throw std::runtime_error("Update feed releases are missing");
  for (const auto& element : *releases) {
    if (!element.is_object()) throw std::runtime_error("Update feed contains an invalid release");
    const json& payload = element.at("payload");
    if (!payload.is_object()) throw std::runtime_error("Update feed contains an invalid payload");
    UpdateDescriptor release;
    release.schemaVersion = 2;
    release.releaseChannel = requiredString(element, "releaseChannel");
    // This comes from the environment, whereas releaseChannel is the release's own stable or beta
    // label, the one selection filters on.
    release.channel = environmentChannel(feed.environment);
    release.architecture = feed.architecture;
    release.version = requiredString(element, "version");
    release.minimumLauncherVersion = requiredString(element, "minimumLauncherVersion");
    release.publishedAtUtc = requiredString(element, "publishedAtUtc");
    release.payloadUrl = requiredString(payload, "url");
    release.payloadSize = payloadSizeOf(payload);
    release.payloadSha256 = requiredString(payload, "sha256");
    if (release.releaseChannel != "stable" && release.releaseChannel != "beta") invalidValues();
    if (!parseSemanticVersion(release.version) || !parseSemanticVersion(release.minimumLauncherVersion) ||
        release.payloadSize < 1 || release.payloadSize > maximumPayloadSize || !isSha256Hex(release.payloadSha256) ||
        !isAcceptedPayloadUrl(release.payloadUrl, feed.architecture, release.version)) {
      invalidValues();
    }
    // Keeps each version text unique in the feed, so a version identifies one release. This must
    // run before the push_back, which moves the descriptor away.
    for (const auto& earlier : feed.releases) {
      if (earlier.version == release.version) invalidValues();
    }
    feed.releases.push_back(std::move(release));
  }
  return feed;
}

// Unlike a feed release, this names its payload by a relative path instead of a URL. A payload
// that is not an object fails at the first requiredString on it.
UpdateDescriptor parsePayloadDescriptor(std::string_view text) {
  const json document = json::parse(text);
  if (!document.is_object() || schemaOf(document) != 1) throw std::runtime_error("Unsupported update feed schema");
  const json& payload = document.at("payload");
  UpdateDescriptor descriptor;
  descriptor.schemaVersion = 1;
  descriptor.channel = requiredString(document, "channel");
  descriptor.architecture = requiredString(document, "architecture");
  descriptor.version = requiredString(document, "version");
  descriptor.minimumLauncherVersion = requiredString(document, "minimumLauncherVersion");
  descriptor.payloadPath = requiredString(payload, "path");
  descriptor.payloadSize = payloadSizeOf(payload);
  descriptor.payloadSha256 = requiredString(payload, "sha256");
  if (!parseSemanticVersion(descriptor.version) || !parseSemanticVersion(descriptor.minimumLauncherVersion) ||
      descriptor.payloadSize < 1 || descriptor.payloadSize > maximumPayloadSize ||
      !isSha256Hex(descriptor.payloadSha256) || isUnsafePayloadPath(descriptor.payloadPath)) {
    invalidValues();
  }
  return descriptor;
}

// Tracks two candidates: the newest eligible release, and the newest one this launcher can
// install. With active 1.0.0, launcher 2.0.0 and releases 1.1.0 (minimum 1.0.0) and 1.2.0 (minimum
// 3.0.0), newest is 1.2.0, installable is 1.1.0, and launcherUpgrade holds 1.2.0 with 3.0.0.
ReleaseSelection selectRelease(const UpdateFeed& feed, const ActivationState& state, std::string_view channel,
                               std::string_view launcherVersion) {
  const auto launcher = parseSemanticVersion(launcherVersion);
  if (!launcher || (channel != "stable" && channel != "beta")) {
    throw std::runtime_error("Launcher update selection inputs are invalid");
  }
  // An active version that does not parse is no error: every release is then skipped and the
  // selection stays empty.
  const auto active = parseSemanticVersion(state.activeVersion);
  ReleaseSelection selection;
  std::optional<SemanticVersion> newest, installable, newestMinimum;
  for (const auto& release : feed.releases) {
    if (!releaseChannelAccepted(release.releaseChannel, channel)) continue;
    const auto version = parseSemanticVersion(release.version);
    // Strictly greater, so the active version is not offered again and older ones are never
    // offered.
    if (!version || !active || !(*version > *active)) continue;
    bool bad = false;
    for (const auto& entry : state.badVersions) bad = bad || entry == release.version;
    if (bad) continue;
    const auto minimum = parseSemanticVersion(release.minimumLauncherVersion);
    if (!minimum) throw std::runtime_error("Update feed contains invalid release versions");
    if (!newest || *version > *newest) {
      newest = version;
      newestMinimum = minimum;
      selection.newestRelease = release;
    }
    if (*launcher >= *minimum && (!installable || *version > *installable)) {
      installable = version;
      selection.installableRelease = release;
    }
  }
  // newestRelease and newestMinimum are set together, so testing the first is enough to
  // dereference the second.
  if (selection.newestRelease && *launcher < *newestMinimum) {
    selection.launcherUpgrade =
        std::pair{selection.newestRelease->version, selection.newestRelease->minimumLauncherVersion};
  }
  return selection;
}

}  // namespace murmurquill::launcher
