#pragma once
// The short date shown in lists (tone and dictionary pages) for a server timestamp.

#include <string>
#include <string_view>

namespace murmurquill {

// `timestamp` is "YYYY-MM-DDThh:mm:ss", with T or t, optional fractional seconds (ignored) and an
// optional zone: Z, z or ±hh:mm (the colon is required); without a zone the time is UTC. The date
// is converted to local time (the current time zone, with the daylight rule of that date) and
// formatted for the user's default locale as "MMM d" when its year is the current local year, else
// "MMM d, yyyy". Any text that does not match, names an invalid date or time, lies before
// 1601-01-01 UTC or cannot be converted yields an empty string. Never throws for bad input.
std::u16string formatIsoDateShort(std::string_view timestamp);

}  // namespace murmurquill
