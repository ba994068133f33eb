#include "Services/TargetInteraction/FieldShape.h"

namespace murmurquill {

// Until the field reader's blank-text classification and placeholder test are available, a
// baseline reports its shape as unavailable and never takes a field's text for a placeholder.
std::string blankShape(std::u16string_view) { return "unavailable"; }

bool showsOnlyPlaceholder(const std::shared_ptr<platform::uia::Automation>&, const platform::uia::Element&,
                          std::u16string_view) {
  return false;
}

}  // namespace murmurquill
