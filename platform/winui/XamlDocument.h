#pragma once
// The markup tree: elements with their resolved namespaces, attributes, child elements and text,
// each with the line and column it was read at. Built from markup text by `parseXamlDocument`;
// the loader (XamlLoader.h) turns it into objects.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill::platform::winui {

inline constexpr std::u16string_view presentationNamespace =
    u"http://schemas.microsoft.com/winfx/2006/xaml/presentation";
inline constexpr std::u16string_view xamlNamespace = u"http://schemas.microsoft.com/winfx/2006/xaml";
inline constexpr std::u16string_view compatibilityNamespace =
    u"http://schemas.openxmlformats.org/markup-compatibility/2006";

struct XamlLocation {
  int line = 0;
  int column = 0;
};

struct XamlAttribute {
  std::u16string namespaceUri;  // empty for unprefixed attributes
  std::u16string name;          // local name, e.g. "Width" or "Grid.Row"
  std::u16string value;
};

struct XamlNode {
  std::u16string namespaceUri;
  std::u16string name;  // local name, e.g. "Button" or "Grid.RowDefinitions"
  XamlLocation location;
  std::vector<XamlAttribute> attributes;
  std::vector<std::shared_ptr<XamlNode>> children;
  std::u16string text;  // character data directly inside the element, blanks trimmed
  // The same character data piece by piece, each with the number of child elements before it
  // (text mixed with inline elements keeps its order).
  std::vector<std::pair<std::size_t, std::u16string>> textPieces;
  bool isPropertyElement() const { return name.find(u'.') != std::u16string::npos; }
};

// Throws xaml_parse_error (with the line and column) for text that is not well-formed XML or
// uses a namespace prefix it does not declare.
std::shared_ptr<const XamlNode> parseXamlDocument(std::u16string_view text);

}  // namespace murmurquill::platform::winui
