#pragma once
// Markup text to typed values. Each parser throws hresult_invalid_argument with a message that
// says what was expected ("a colour as #AARRGGBB or a colour name") when the text is malformed.

#include <string_view>

#include "platform/winui/DependencyProperty.h"

namespace murmurquill::platform::winui {

double parseDouble(std::u16string_view text);
// Sizes accept "Auto" (not a number: the size follows the content).
double parseSize(std::u16string_view text);
std::int32_t parseInt(std::u16string_view text);
bool parseBool(std::u16string_view text);
// "#AARRGGBB", "#RRGGBB", "#ARGB", "#RGB" or a colour name ("Transparent", "White", …).
Color parseColor(std::u16string_view text);
// "u", "h,v" or "l,t,r,b" (commas or blanks).
Thickness parseThickness(std::u16string_view text);
// "r" or "tl,tr,br,bl".
CornerRadius parseCornerRadius(std::u16string_view text);
// "Auto", "*", "2*", "48".
GridLength parseGridLength(std::u16string_view text);
// "[d.]h:m:s[.fff]", "Automatic", "Forever".
Duration parseDuration(std::u16string_view text);
Point parsePoint(std::u16string_view text);
std::int32_t parseEnum(const EnumInfo& info, std::u16string_view text);

// The value of `property` written as `text`: by the property's kind; brushes from colours,
// image sources from URIs, texts as they are.
Value parsePropertyValue(const DependencyProperty& property, std::u16string_view text);

}  // namespace murmurquill::platform::winui
