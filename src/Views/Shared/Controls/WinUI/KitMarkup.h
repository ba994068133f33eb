#pragma once
// Markup pieces the kit's factories share when they build elements from XAML texts. Private to
// this folder's .cpp files.

#include <string>
#include <string_view>

namespace murmurquill::winUI {

// The default namespace attribute every root element of a markup text carries.
inline constexpr std::u16string_view presentationXmlns =
    u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"";

// `<tag xmlns="…" attributes/>`: one element without children.
std::u16string oneElement(std::u16string_view tag, std::u16string_view attributes);

}  // namespace murmurquill::winUI
