#pragma once
// What the Tone page takes from the services, and the text rules of the page that need no UI:
// template filling, percentages, trimming, badge letters, new preset ids and relative times.
// Pure functions, callable from any thread.

#include <string>
#include <string_view>

#include "Services/Backend/ToneDataSession.h"
#include "Services/Backend/ToneRecords.h"
#include "Services/Foundation/Configuration/StringLocalizer.h"
#include "Services/Foundation/Text/WordDiff.h"
#include "Services/Foundation/Threading/ObserverConnection.h"
#include "Services/System/ShellIconResolver.h"

namespace murmurquill::tonepage {

// UTF-8 to UTF-16; ill-formed text gives an empty string.
std::u16string widen(std::string_view text);
// UTF-16 to UTF-8; an unpaired surrogate gives an empty string.
std::string narrow(std::u16string_view text);

// The first "{0}" becomes `first`, then the first "{1}" of that result becomes `second`.
std::u16string fillPlaceholders(std::u16string_view text, std::u16string_view first, std::u16string_view second);
// "83%", "-4%", "0%"; the em dash when the backend gave no percentage.
std::u16string percentText(const ToneStats& stats);

// Leading and trailing Unicode white space removed, in UTF-8 (unpaired surrogates dropped).
std::string trimmedUtf8(std::u16string_view text);

// The first character of a name as a badge shows it: one UTF-16 unit, or a whole surrogate pair.
std::u16string badgeLetter(std::u16string_view name);

// "custom_" and 32 lower-case hex digits of a fresh random UUID.
std::string newCustomPresetId();

// "just now", "5 minutes ago", "2 hours ago" the same local day, "Yesterday", else the date part.
std::u16string relativeTimeText(std::string_view timestamp, const IStringLocalizer& localizer);

// The change between two texts that letter case alone never makes: both are lower-cased unit by
// unit (their lengths, and so every offset, kept) before they are compared.
WordDiff caseBlindDiff(std::u16string before, std::u16string after);

// The date a rule's example shows: its short date, else the first ten bytes as they stand
// (nothing when they cut a character), else nothing.
std::u16string exampleDateText(const std::string& closedAt);

}  // namespace murmurquill::tonepage
