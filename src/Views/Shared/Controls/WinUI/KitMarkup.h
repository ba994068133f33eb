#pragma once
// Markup pieces the kit's factories share when they build elements from XAML texts; pages that
// build a themed element from its attributes use `markupElement` rather than a copy of their own.

#include <memory>
#include <string>
#include <string_view>

#include "platform/winui/XamlReader.h"

namespace murmurquill::winUI {

// The default namespace attribute every root element of a markup text carries.
inline constexpr std::u16string_view presentationXmlns =
    u"xmlns=\"http://schemas.microsoft.com/winfx/2006/xaml/presentation\"";

// `<tag xmlns="…" attributes/>`: one element without children.
std::u16string oneElement(std::u16string_view tag, std::u16string_view attributes);

// The element `<tag attributes/>` read as T (theme references resolve on it); throws as the
// markup reader does.
template <class T>
std::shared_ptr<T> markupElement(std::u16string_view tag, std::u16string_view attributes) {
  return ::murmurquill::platform::winui::XamlReader::load<T>(oneElement(tag, attributes));
}

}  // namespace murmurquill::winUI
