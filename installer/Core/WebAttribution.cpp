/*
 * Turns the download address stored with a file into a small map of visitor and campaign values.
 * The bytes of the extended attribute go to the zone parser, which finds the host address in its
 * section and passes it to the URL reader; that one matches the address and decodes the query.
 * Each stage answers a refusal with an empty map, so a caller cannot tell a refused record from an
 * absent one.
 */
#include "installer/Core/WebAttribution.h"

#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <optional>

#include "platform/core/Utf.h"

namespace murmurquill::installer {
namespace {

// The complete set of result keys; a mapped name outside it is skipped.
constexpr std::array<std::string_view, 6> kKeys = {"web_distinct_id",  "web_utm_source", "web_utm_medium",
                                                   "web_utm_campaign", "web_utm_term",   "web_utm_content"};

// Returns -1 for a character that is not a hex digit, which the decoder takes as a bad escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An incomplete escape makes the whole text empty.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" has size 3
      // and decodes to 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= text.size()) return {};
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return {};
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string mapKey(const std::string& key) {
  if (key == "ph_distinct_id") return "web_distinct_id";
  // Dropping three characters turns "mq_utm_source" into "web_utm_source". An unknown suffix
  // passes here too and is sorted out by the search in kKeys.
  if (key.size() >= 7 && key.starts_with("mq_utm_")) return "web_" + key.substr(3);
  return {};
}

bool isAttributionValue(std::string_view key, std::string_view value) {
  // The limit of 200 counts decoded bytes, not characters. Refusing empty values also catches a
  // bad escape, which decodes to an empty text.
  if (value.empty() || value.size() > 200) return false;
  for (const char ch : value) {
    // Without the cast, bytes of multi-byte UTF-8 characters could be negative where char is
    // signed and would count as control bytes.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return false;
    if (key == "web_distinct_id") {
      const bool ok =
          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) return false;
    }
  }
  return platform::isWellFormedUtf8(value);
}

}  // namespace

WebAttribution readWebAttribution(std::string_view recordedUrl, std::string_view expectedUrl,
                                  std::string_view webDownloadUrl) {
  if (recordedUrl.size() > kZoneIdentifierLimit) return {};
  if (recordedUrl.find('#') != std::string_view::npos || recordedUrl.find('\0') != std::string_view::npos) return {};
  const auto question = recordedUrl.find('?');
  if (question == std::string_view::npos) return {};
  const auto address = recordedUrl.substr(0, question);
  // The match is exact, so a different case, port or trailing slash gives no attribution.
  if (address != expectedUrl && address != webDownloadUrl) return {};
  WebAttribution result;
  std::string_view query = recordedUrl.substr(question + 1);
  while (true) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    if (const auto eq = piece.find('='); eq != std::string_view::npos) {
      const std::string key = mapKey(percentDecode(piece.substr(0, eq)));
      const bool known = std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
      // Values of unknown parameters are not decoded, so a malformed one does not spoil the known
      // ones.
      if (known) {
        std::string value = percentDecode(piece.substr(eq + 1));
        if (!isAttributionValue(key, value) || result.contains(key)) return {};
        result.emplace(key, std::move(value));
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return result;
}

WebAttribution parseZoneIdentifier(std::string_view text, std::string_view expectedUrl,
                                   std::string_view webDownloadUrl) {
  if (text.empty() || text.size() > kZoneIdentifierLimit) return {};
  bool inZoneTransfer = false;
  std::optional<WebAttribution> found;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("[")) {
      inZoneTransfer = line == "[ZoneTransfer]";
      continue;
    }
    if (inZoneTransfer && line.starts_with("HostUrl=")) {
      // `found` is set even when the first address gave an empty map, so a second line is refused
      // either way.
      if (found) return {};
      found = readWebAttribution(line.substr(8), expectedUrl, webDownloadUrl);
    }
  }
  return found.value_or(WebAttribution{});
}

WebAttribution readZoneTransferAttribution(const std::filesystem::path& executable, std::string_view expectedUrl,
                                           std::string_view webDownloadUrl) {
  // The spare byte exposes oversized attributes: one of 8,193 bytes fits and fails the limit
  // check, and a longer one makes getxattr itself fail.
  std::string bytes(kZoneIdentifierLimit + 1, '\0');
  const auto got = ::getxattr(executable.c_str(), kZoneIdentifierAttribute.data(), bytes.data(), bytes.size());
  if (got <= 0 || static_cast<std::size_t>(got) > kZoneIdentifierLimit) return {};
  bytes.resize(static_cast<std::size_t>(got));
  return parseZoneIdentifier(bytes, expectedUrl, webDownloadUrl);
}

bool writeZoneIdentifier(const std::filesystem::path& file, std::string_view text) {
  // Flags of 0 create the attribute or replace an existing one.
  return ::setxattr(file.c_str(), kZoneIdentifierAttribute.data(), text.data(), text.size(), 0) == 0;
}

}  // namespace murmurquill::installer
