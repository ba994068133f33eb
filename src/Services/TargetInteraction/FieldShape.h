#pragma once
// Two looks at an apparently empty field before an insertion: the shape of the text it reports
// (for diagnostics), and whether that text is only the placeholder a rich editor shows.

#include <memory>
#include <string>
#include <string_view>

#include "platform/uia/Automation.h"

namespace murmurquill {

// "empty_string", "none", "zero_width", "whitespace_only", or "invalid_text" for text that is not
// well-formed UTF-16.
std::string blankShape(std::u16string_view text);

bool showsOnlyPlaceholder(const std::shared_ptr<platform::uia::Automation>& automation,
                          const platform::uia::Element& element, std::u16string_view text);

}  // namespace murmurquill
