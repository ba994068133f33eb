#pragma once
// The markup-extension syntax of attribute values: "{ThemeResource MqTextPrimary}",
// "{Binding Color, Source={ThemeResource Key}}", "{x:Null}", "{TemplateBinding Padding}".
// "{}" at the start escapes a literal text that begins with a brace.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmurquill::platform::winui {

struct MarkupExtension {
  std::u16string name;                     // "ThemeResource", "x:Null", "Binding"
  std::vector<std::u16string> positional;  // texts, in order
  // Named arguments; a value is either text or a nested extension.
  struct Argument {
    std::u16string name;
    std::u16string text;
    std::shared_ptr<MarkupExtension> nested;
  };
  std::vector<Argument> named;
  const Argument* find(std::u16string_view argName) const {
    for (const auto& a : named)
      if (a.name == argName) return &a;
    return nullptr;
  }
};

struct MarkupParseResult {
  std::optional<MarkupExtension> extension;  // set when the text is an extension
  std::u16string literal;                    // otherwise the literal text (escape removed)
};

// Throws hresult_invalid_argument naming the position of the fault for a malformed extension.
MarkupParseResult parseMarkupValue(std::u16string_view text);

}  // namespace murmurquill::platform::winui
