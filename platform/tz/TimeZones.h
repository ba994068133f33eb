#pragma once
// The platform's time-zone database (the system tzdata): the device's current zone by its IANA
// name, zones by name and their UTC offsets.
//
// Contract
// 1. The current zone is the zone of a `ScopedLocaleOverride` when one is in force (so a test
//    pins one zone for dates, times and zone names), else the device's zone; "UTC" when the
//    device's zone cannot be determined.
// 2. Unknown names and database failures are results (nullopt / false), never exceptions.
// 3. Thread-safe.

#include <cstdint>
#include <optional>
#include <string>

namespace murmurquill::platform::tz {

// The IANA name of the current zone, for example "Europe/Berlin".
std::string currentZoneName();

// True when the database knows `name` (a zone or a link).
bool isKnownZone(const std::string& name);

// Local time minus UTC, in seconds, at the instant `unixSeconds` in the zone `name`; nullopt
// when the zone is unknown.
std::optional<std::int64_t> utcOffsetSeconds(const std::string& name, std::int64_t unixSeconds);

// The same for the current zone.
std::optional<std::int64_t> currentUtcOffsetSeconds(std::int64_t unixSeconds);

// The zone's abbreviation in force at that instant ("CET", "CEST"); empty when unknown.
std::string zoneAbbreviation(const std::string& name, std::int64_t unixSeconds);

}  // namespace murmurquill::platform::tz
