/*
 * Makes the strings the Tone page shows out of records, timestamps and typed text. Input that
 * cannot be read raises no error: the functions fall back to an empty string or to the raw start
 * of the text. relativeTimeText also reads the platform's clock and local time zone, so its result
 * changes with them.
 */
#include "ViewModels/Tone/TonePageModel.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include <date/date.h>

#include "Services/Foundation/Text/DateText.h"
#include "Services/Foundation/Text/Identifiers.h"
#include "Services/Foundation/Text/UnicodeText.h"
#include "Services/Foundation/Text/WordDiff.h"
#include "platform/core/Clock.h"
#include "platform/core/LocaleFormat.h"
#include "platform/core/TextCase.h"
#include "platform/core/Utf.h"

namespace murmurquill::tonepage {

std::u16string widen(std::string_view text) { return platform::utf8ToUtf16(text).value_or(std::u16string()); }

std::string narrow(std::u16string_view text) { return platform::utf16ToUtf8(text).value_or(std::string()); }

std::u16string fillPlaceholders(std::u16string_view text, std::u16string_view first, std::u16string_view second) {
  std::u16string result(text);
  if (const auto at = result.find(u"{0}"); at != std::u16string::npos) result.replace(at, 3, first);
  if (const auto at = result.find(u"{1}"); at != std::u16string::npos) result.replace(at, 3, second);
  return result;
}

std::u16string percentText(const ToneStats& stats) {
  // Absence is tested, not the number, so a present 0 still shows "0%".
  if (!stats.sentWithoutEditsPercent) return u"\u2014";
  return widen(std::to_string(*stats.sentWithoutEditsPercent)) + u"%";
}

std::string trimmedUtf8(std::u16string_view text) {
  std::u32string points;
  for (std::size_t n = 0; n < text.size(); ++n) {
    const char16_t unit = text[n];
    if (unit >= 0xD800 && unit <= 0xDBFF && n + 1 < text.size() && text[n + 1] >= 0xDC00 && text[n + 1] <= 0xDFFF) {
      // Each half of a pair carries ten bits. For D83D DE00 the high half gives 0x3D << 10 =
      // 0xF400, the low half 0x200, and with 0x10000 added the result is 0x1F600.
      points.push_back(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[n + 1] - 0xDC00));
      ++n;
    } else if (unit < 0xD800 || unit > 0xDFFF) {
      // An unpaired surrogate enters neither branch and is left out; kept, it would make the UTF-8
      // conversion at the end fail and lose the whole text.
      points.push_back(unit);
    }
  }
  // Both scans stop where they meet, so text of white space alone ends with begin == end and gives
  // an empty string.
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && isUnicodeWhiteSpace(points[begin])) ++begin;
  while (end > begin && isUnicodeWhiteSpace(points[end - 1])) --end;
  std::u16string kept;
  for (std::size_t n = begin; n < end; ++n) {
    const char32_t c = points[n];
    if (c >= 0x10000) {
      kept.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      kept.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      kept.push_back(static_cast<char16_t>(c));
    }
  }
  return platform::utf16ToUtf8(kept).value_or(std::string());
}

std::u16string badgeLetter(std::u16string_view name) {
  if (name.empty()) return {};
  // The size is tested before name[1] is read; a lone high surrogate falls through and is returned
  // as one unit.
  if (name.size() >= 2 && name[0] >= 0xD800 && name[0] <= 0xDBFF && name[1] >= 0xDC00 && name[1] <= 0xDFFF) {
    return std::u16string(name.substr(0, 2));
  }
  return std::u16string(name.substr(0, 1));
}

std::string newCustomPresetId() {
  std::string digits = formatUuid(randomUuid());
  std::erase(digits, '-');
  return "custom_" + digits;
}

std::u16string relativeTimeText(std::string_view timestamp,
                                const std::function<std::u16string(std::string_view)>& text) {
  const std::u16string fallback = widen(timestamp.substr(0, std::min<std::size_t>(timestamp.size(), 10)));
  // 19 characters is the length of "2026-12-19T11:59:30", a date with a full time, so anything
  // shorter cannot be parsed below.
  if (timestamp.size() < 19) return fallback;
  std::istringstream in{std::string(timestamp)};
  date::sys_time<std::chrono::microseconds> when;
  // A trailing Z is matched as a literal, while %Ez reads an offset such as +01:00 and applies it,
  // so `when` is in UTC either way.
  if (timestamp.back() == 'Z') {
    in >> date::parse("%FT%TZ", when);
  } else {
    in >> date::parse("%FT%T%Ez", when);
  }
  if (in.fail()) return fallback;
  const std::int64_t whenMs = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  const std::int64_t nowMs = platform::systemTimeMs();
  const auto then = platform::localTimeFromUnixMilliseconds(whenMs);
  const auto now = platform::localTimeFromUnixMilliseconds(nowMs);
  if (!then || !now) return fallback;
  // Counting calendar days instead of dividing elapsed hours puts the border at local midnight and
  // carries over month and year ends: 1 January less 31 December is 1.
  const auto dayOf = [](const platform::CivilTime& t) {
    return std::chrono::sys_days(std::chrono::year(t.year) / t.month / t.day).time_since_epoch().count();
  };
  const auto days = dayOf(now->time) - dayOf(then->time);
  if (days == 1) return text("History_Yesterday");
  if (days != 0) return fallback;
  const std::int64_t minutes = (nowMs - whenMs) / 60000;
  const auto withCount = [](std::u16string line, std::int64_t count) {
    if (const auto at = line.find(u"{count}"); at != std::u16string::npos)
      line.replace(at, 7, widen(std::to_string(count)));
    return line;
  };
  // A stamp slightly ahead of the clock on the same day has a negative age and ends here, so no
  // negative count is shown.
  if (nowMs - whenMs < 60000) return text("Clipboard_JustNow");
  if (minutes < 60) return withCount(text("Clipboard_MinutesAgo"), minutes);
  // Whole hours, rounded down: 61 minutes gives 1.
  return withCount(text("Clipboard_HoursAgo"), minutes / 60);
}

WordDiff caseBlindDiff(std::u16string before, std::u16string after) {
  platform::lowercaseUnitsInPlace(before);
  platform::lowercaseUnitsInPlace(after);
  ::murmurquill::WordDiff found = diffWords(std::move(before), std::move(after));
  // Kinds are cast by number, so the page's WordDiffKind must keep the same order of values as the
  // service's. The segments hold lower-cased text; a caller that wants the original letters has to
  // cut them from its own copy by offset.
  WordDiff diff{std::move(found.before), std::move(found.after), found.changeCount, {}};
  diff.segments.reserve(found.segments.size());
  for (auto& segment : found.segments)
    diff.segments.push_back({static_cast<WordDiffKind>(segment.kind), std::move(segment.text)});
  return diff;
}

std::u16string exampleDateText(const std::string& closedAt) {
  std::u16string date = formatIsoDateShort(closedAt);
  if (!date.empty()) return date;
  return platform::utf8ToUtf16(std::string_view(closedAt).substr(0, 10)).value_or(u"");
}

}  // namespace murmurquill::tonepage
