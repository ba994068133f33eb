#pragma once
// The web visit behind a download of the online installer: the browser records the download
// address in the file's zone identifier; when that address is one of the installer's two download
// addresses, its query's visitor id and campaign values become the attribution.
//
// 1. Anything unexpected gives no attribution at all (an empty map), never part of it: a fragment,
//    a NUL, a repeated key, a bad escape, a value that is not strict UTF-8 or has control bytes, a
//    visitor id with characters other than letters, digits, '_' and '-', two "HostUrl=" lines.
// 2. Keys: "ph_distinct_id" -> "web_distinct_id", "mq_utm_<x>" -> "web_utm_<x>" for source,
//    medium, campaign, term and content; other parameters are skipped.
// 3. On this platform the zone identifier is the extended attribute "user.Zone.Identifier" of the
//    file; at most 8,192 bytes are accepted.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace murmurquill::installer {

using WebAttribution = std::map<std::string, std::string>;

inline constexpr std::string_view kZoneIdentifierAttribute = "user.Zone.Identifier";
inline constexpr std::size_t kZoneIdentifierLimit = 8192;

// `webDownloadUrl` and `expectedUrl` are the two qualifying addresses (without query).
WebAttribution readWebAttribution(std::string_view recordedUrl, std::string_view expectedUrl,
                                  std::string_view webDownloadUrl);
// The attribution of a zone identifier's text.
WebAttribution parseZoneIdentifier(std::string_view text, std::string_view expectedUrl,
                                   std::string_view webDownloadUrl);
WebAttribution readZoneTransferAttribution(const std::filesystem::path& executable, std::string_view expectedUrl,
                                           std::string_view webDownloadUrl);

// Sets the zone identifier of `file` (tests and the install command); false when it cannot.
bool writeZoneIdentifier(const std::filesystem::path& file, std::string_view text);

}  // namespace murmurquill::installer
