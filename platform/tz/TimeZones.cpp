#include "platform/tz/TimeZones.h"

#include <date/tz.h>

#include <chrono>
#include <exception>

#include "platform/core/LocaleFormat.h"

namespace murmurquill::platform::tz {
namespace {

const date::time_zone* findZone(const std::string& name) noexcept {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::optional<date::sys_info> infoAt(const std::string& name, std::int64_t unixSeconds) noexcept {
  const date::time_zone* zone = findZone(name);
  if (!zone) return std::nullopt;
  try {
    return zone->get_info(date::sys_seconds{std::chrono::seconds{unixSeconds}});
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string currentZoneName() {
  if (std::string pinned = timeZoneOverride(); !pinned.empty()) return pinned;
  try {
    return std::string(date::current_zone()->name());
  } catch (const std::exception&) {
    return "UTC";
  }
}

bool isKnownZone(const std::string& name) { return findZone(name) != nullptr; }

std::optional<std::int64_t> utcOffsetSeconds(const std::string& name, std::int64_t unixSeconds) {
  const auto info = infoAt(name, unixSeconds);
  if (!info) return std::nullopt;
  return info->offset.count();
}

std::optional<std::int64_t> currentUtcOffsetSeconds(std::int64_t unixSeconds) {
  return utcOffsetSeconds(currentZoneName(), unixSeconds);
}

std::string zoneAbbreviation(const std::string& name, std::int64_t unixSeconds) {
  const auto info = infoAt(name, unixSeconds);
  return info ? info->abbrev : std::string();
}

}  // namespace murmurquill::platform::tz
