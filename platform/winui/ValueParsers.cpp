/*
 * Turns the text form of property values into the typed values that properties hold.
 * parsePropertyValue picks a parser by the property's kind, and the parsers share a few helpers:
 * trim drops outer blanks, tryDouble reads one number and numberList splits a row of them. A text
 * must match its form to the last character; otherwise hresult_invalid_argument is thrown and no
 * partial value comes back. Nothing here keeps state between calls.
 */
#include "platform/winui/ValueParsers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/core/AsciiCase.h"
#include "platform/winui/HresultError.h"
#include "platform/winui/Media.h"

namespace murmurquill::platform::winui {

namespace {

// The result is a view into the caller's characters, so it must not outlive them. A blank text
// gives an empty view.
std::u16string_view trim(std::u16string_view t) {
  while (!t.empty() && (t.front() == u' ' || t.front() == u'\t' || t.front() == u'\n' || t.front() == u'\r'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == u' ' || t.back() == u'\t' || t.back() == u'\n' || t.back() == u'\r'))
    t.remove_suffix(1);
  return t;
}

// Being noreturn lets the parsers end in a call to this without a return after it. Callers mostly
// pass the whole original text, so the message quotes what was written and not just the failing
// piece.
[[noreturn]] void malformed(std::u16string_view text, std::u16string_view expected) {
  throw hresult_invalid_argument(u"\"" + std::u16string(text) + u"\" is not " + std::u16string(expected));
}

// One character above 0x7F empties the whole result, so for the number parsers a non-ASCII text
// fails the same way as an empty one.
std::string ascii(std::u16string_view text) {
  std::string out;
  for (auto c : text) {
    if (c > 0x7F) return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// Reads with from_chars, which ignores the locale: the decimal point is a dot everywhere, leaving
// the comma free to separate list items. `out` counts only when the result is true.
bool tryDouble(std::u16string_view text, double& out) {
  auto a = ascii(trim(text));
  if (a.empty()) return false;
  const char* first = a.data();
  // from_chars takes a leading minus but no plus, so the plus is stepped over here.
  if (*first == '+') ++first;
  auto [p, ec] = std::from_chars(first, a.data() + a.size(), out);
  // Leftover characters such as the "px" of "12px" fail the end check. from_chars also accepts
  // "inf" and "nan", which isfinite turns away.
  return ec == std::errc() && p == a.data() + a.size() && std::isfinite(out);
}

// Splits at commas, spaces and tabs: "1,2", "1 2" and "1 , 2" all give {1, 2}. Blank text gives an
// empty list, so callers must check the count.
std::vector<double> numberList(std::u16string_view text, std::u16string_view expected) {
  std::vector<double> out;
  std::u16string current;
  auto flush = [&] {
    if (current.empty()) return;
    double d = 0;
    if (!tryDouble(current, d)) malformed(text, expected);
    out.push_back(d);
    current.clear();
  };
  // Starts as true so that a leading comma is refused by the same test as a doubled one: in ",1"
  // and "1,,2" a comma arrives with no number since the last.
  bool lastWasComma = true;
  for (auto c : trim(text)) {
    if (c == u',') {
      if (lastWasComma && current.empty()) malformed(text, expected);
      flush();
      lastWasComma = true;
    } else if (c == u' ' || c == u'\t') {
      flush();
    } else {
      current.push_back(c);
      lastWasComma = false;
    }
  }
  // The loop sees a comma only when it arrives, so a trailing one, as in "1,", has to be caught
  // here.
  if (lastWasComma && !out.empty() && current.empty()) malformed(text, expected);
  flush();
  return out;
}

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

struct NamedColor {
  std::u16string_view name;
  std::uint32_t argb;
};
// Transparent is white with zero alpha, not black.
constexpr NamedColor namedColors[] = {
    {u"Transparent", 0x00FFFFFF}, {u"Black", 0xFF000000},  {u"White", 0xFFFFFFFF},  {u"Red", 0xFFFF0000},
    {u"Green", 0xFF008000},       {u"Blue", 0xFF0000FF},   {u"Gray", 0xFF808080},   {u"LightGray", 0xFFD3D3D3},
    {u"DarkGray", 0xFFA9A9A9},    {u"Yellow", 0xFFFFFF00}, {u"Orange", 0xFFFFA500},
};

bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b) { return equalsIgnoringAsciiCase(a, b); }

}  // namespace

double parseDouble(std::u16string_view text) {
  double d = 0;
  if (!tryDouble(text, d)) malformed(text, u"a number");
  return d;
}

// NaN stands for Auto. tryDouble refuses a written "nan", so the word Auto is the only way to get
// it here.
double parseSize(std::u16string_view text) {
  if (equalsIgnoreCase(trim(text), u"Auto")) return std::nan("");
  double d = 0;
  if (!tryDouble(text, d)) malformed(text, u"a size (a number or Auto)");
  return d;
}

std::int32_t parseInt(std::u16string_view text) {
  auto a = ascii(trim(text));
  std::int32_t v = 0;
  auto [p, ec] = std::from_chars(a.data(), a.data() + a.size(), v);
  if (a.empty() || ec != std::errc() || p != a.data() + a.size()) malformed(text, u"a whole number");
  return v;
}

bool parseBool(std::u16string_view text) {
  auto t = trim(text);
  if (equalsIgnoreCase(t, u"True")) return true;
  if (equalsIgnoreCase(t, u"False")) return false;
  malformed(text, u"True or False");
}

Color parseColor(std::u16string_view text) {
  auto t = trim(text);
  if (!t.empty() && t.front() == u'#') {
    auto hex = t.substr(1);
    std::uint32_t v = 0;
    for (auto c : hex) {
      auto d = hexDigit(c);
      if (d < 0) malformed(text, u"a colour as #AARRGGBB or a colour name");
      // More than eight digits push the first ones out of the 32 bits, but the length switch below
      // refuses such texts.
      v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    switch (hex.size()) {
      case 8:
        return Color::fromArgb(v);
      case 6:
        // Six digits carry no alpha, so the colour is made opaque.
        return Color::fromArgb(0xFF000000u | v);
      case 4:
      case 3: {
        std::uint32_t a = hex.size() == 4 ? (v >> 12) & 0xF : 0xF;
        std::uint32_t r = (v >> 8) & 0xF, g = (v >> 4) & 0xF, b = v & 0xF;
        // Multiplying by 17 repeats a hex digit (8 becomes 136, 0x88), so #F80 gives 0xFFFF8800.
        return Color::fromArgb((a * 17) << 24 | (r * 17) << 16 | (g * 17) << 8 | (b * 17));
      }
      default:
        break;
    }
    malformed(text, u"a colour as #AARRGGBB or a colour name");
  }
  for (const auto& n : namedColors)
    if (equalsIgnoreCase(t, n.name)) return Color::fromArgb(n.argb);
  malformed(text, u"a colour as #AARRGGBB or a colour name");
}

Thickness parseThickness(std::u16string_view text) {
  auto n = numberList(text, u"a thickness (one, two or four numbers)");
  switch (n.size()) {
    case 1:
      return {n[0], n[0], n[0], n[0]};
    case 2:
      // Two numbers are horizontal then vertical: "4,8" becomes {4, 8, 4, 8}.
      return {n[0], n[1], n[0], n[1]};
    case 4:
      return {n[0], n[1], n[2], n[3]};
    default:
      malformed(text, u"a thickness (one, two or four numbers)");
  }
}

CornerRadius parseCornerRadius(std::u16string_view text) {
  auto n = numberList(text, u"a corner radius (one or four numbers)");
  switch (n.size()) {
    case 1:
      return {n[0], n[0], n[0], n[0]};
    case 4:
      return {n[0], n[1], n[2], n[3]};
    default:
      malformed(text, u"a corner radius (one or four numbers)");
  }
}

GridLength parseGridLength(std::u16string_view text) {
  auto t = trim(text);
  if (equalsIgnoreCase(t, u"Auto")) return {1, GridUnitType::Auto};
  if (!t.empty() && t.back() == u'*') {
    auto factor = t.substr(0, t.size() - 1);
    // A bare star keeps this factor of 1, while "2*" overwrites it with 2.
    double d = 1;
    if (!factor.empty() && (!tryDouble(factor, d) || d < 0)) malformed(text, u"a grid length (Auto, *, 2* or pixels)");
    return {d, GridUnitType::Star};
  }
  double d = 0;
  if (!tryDouble(t, d) || d < 0) malformed(text, u"a grid length (Auto, *, 2* or pixels)");
  return {d, GridUnitType::Pixel};
}

// A time span counts 100 ns ticks in 64 bits, so it holds a little over 10,675,199 days; longer
// durations are refused rather than wrapped into negative or unrelated times.
constexpr std::int64_t ticksPerDay = 24LL * 3600 * 10'000'000;
constexpr std::int64_t maxDurationDays = std::numeric_limits<std::int64_t>::max() / ticksPerDay;

Duration parseDuration(std::u16string_view text) {
  auto t = trim(text);
  if (equalsIgnoreCase(t, u"Automatic")) return {};
  if (equalsIgnoreCase(t, u"Forever")) return {Duration::Kind::Forever, {}};
  constexpr std::u16string_view expected = u"a duration as h:m:s";
  // [d.]h:m:s[.fraction]
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  // Runs one step past the last character so that the final part is pushed too; an empty text
  // gives one empty part, which parseInt then refuses.
  for (std::size_t i = 0; i <= t.size(); ++i)
    if (i == t.size() || t[i] == u':') {
      parts.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  if (parts.size() == 1) {  // a bare number counts days, as time spans are written ("0")
    std::int32_t days = 0;
    // Caught and thrown again so that the message names a duration and quotes the whole text.
    try {
      days = parseInt(parts[0]);
    } catch (const hresult_error&) {
      malformed(text, expected);
    }
    if (days < 0 || days > maxDurationDays) malformed(text, expected);
    return {Duration::Kind::TimeSpan, TimeSpan{days * ticksPerDay}};
  }
  if (parts.size() != 3) malformed(text, expected);
  std::int64_t days = 0;
  auto hoursText = parts[0];
  // Only the hours part is searched, so the dot of fractional seconds is never taken for the day
  // separator.
  if (auto dot = hoursText.find(u'.'); dot != std::u16string_view::npos) {
    days = parseInt(hoursText.substr(0, dot));
    hoursText = hoursText.substr(dot + 1);
  }
  std::int32_t hours = 0, minutes = 0;
  double seconds = 0;
  try {
    hours = parseInt(hoursText);
    minutes = parseInt(parts[1]);
    seconds = parseDouble(parts[2]);
  } catch (const hresult_error&) {
    malformed(text, expected);
  }
  // The day limit must hold before days are multiplied into ticks below, or that product could
  // overflow.
  if (days < 0 || days > maxDurationDays || hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 ||
      seconds >= 60)
    malformed(text, expected);
  const auto timeOfDay = (static_cast<std::int64_t>(hours) * 60 + minutes) * 60 * 10'000'000LL +
                         static_cast<std::int64_t>(std::llround(seconds * 10'000'000.0));
  // Only the last whole day can still overflow, by its time of day.
  if (days * ticksPerDay > std::numeric_limits<std::int64_t>::max() - timeOfDay) malformed(text, expected);
  // "1.02:30:15.5" is 864,000,000,000 ticks for the day plus 90,155,000,000 for the time,
  // 954,155,000,000 in all.
  return {Duration::Kind::TimeSpan, TimeSpan{days * ticksPerDay + timeOfDay}};
}

Point parsePoint(std::u16string_view text) {
  auto n = numberList(text, u"a point (x,y)");
  if (n.size() != 2) malformed(text, u"a point (x,y)");
  return {n[0], n[1]};
}

std::int32_t parseEnum(const EnumInfo& info, std::u16string_view text) {
  auto t = trim(text);
  // Names are tried before numbers, ignoring ASCII case.
  for (const auto& [name, value] : info.values)
    if (equalsIgnoreCase(t, name)) return value;
  if (info.allowNumbers) {
    try {
      // The number is returned without being looked up among the listed values. A text that is no
      // number falls through to the error listing the names.
      return parseInt(t);
    } catch (const hresult_error&) {
    }
  }
  std::u16string names;
  for (const auto& [name, value] : info.values) names += (names.empty() ? u"" : u", ") + std::u16string(name);
  malformed(text, u"a " + std::u16string(info.name) + u" (" + names + u")");
}

Value parsePropertyValue(const DependencyProperty& property, std::u16string_view text) {
  switch (property.kind()) {
    case ValueKind::Any:
    case ValueKind::String:
      // Text is kept exactly as written, outer blanks included.
      return std::u16string(text);
    case ValueKind::Bool:
      return parseBool(text);
    case ValueKind::Int:
      if (property.enumInfo()) return parseEnum(*property.enumInfo(), text);
      return parseInt(text);
    case ValueKind::Enum:
      if (!property.enumInfo()) malformed(text, u"an enumeration value");
      return parseEnum(*property.enumInfo(), text);
    case ValueKind::Double: {
      const auto name = property.name();
      // The property's name decides whether Auto is allowed: a Double property with Width or
      // Height in its name takes it, another refuses it.
      if (name.find(u"Width") != std::u16string_view::npos || name.find(u"Height") != std::u16string_view::npos)
        return parseSize(text);
      return parseDouble(text);
    }
    case ValueKind::Color:
      return parseColor(text);
    case ValueKind::Thickness:
      return parseThickness(text);
    case ValueKind::CornerRadius:
      return parseCornerRadius(text);
    case ValueKind::GridLength:
      return parseGridLength(text);
    case ValueKind::Duration:
      return parseDuration(text);
    case ValueKind::Point:
      return parsePoint(text);
    case ValueKind::Object: {
      auto type = property.objectType();
      // Asks whether Brush is a kind of the property's type, not the reverse, so a property typed
      // as a more specific brush does not match. Brush comes first, so a type that fits both it
      // and ImageSource reads the text as a colour.
      if (type && Brush::staticType().isA(*type)) return std::make_shared<SolidColorBrush>(parseColor(text));
      if (type && ImageSource::staticType().isA(*type)) {
        auto image = std::make_shared<BitmapImage>();
        image->setUriSource(std::u16string(trim(text)));
        return image;
      }
      break;
    }
  }
  // Reached by object properties that take neither a brush nor an image, or that declare no type.
  throw hresult_invalid_argument(u"The property " + property.qualifiedName() + u" cannot be written as text");
}

}  // namespace murmurquill::platform::winui
