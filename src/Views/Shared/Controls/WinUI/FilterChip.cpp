#include "Views/Shared/Controls/WinUI/FilterChip.h"

#include "Views/Shared/Controls/WinUI/ControlFoundations.h"
#include "Views/Shared/Controls/WinUI/ResourceDictionaries.h"
#include "platform/winui/HresultError.h"

namespace murmurquill::winUI {

void applyFilterChipStyle(FilterChip& chip, std::u16string_view label, bool selected) {
  auto& button = *chip.button;
  button.setContent(std::u16string(label));
  setAccessibleName(button, label);
  if (chip.styled && chip.appliedSelected == selected) return;
  const std::u16string_view name = selected            ? u"filter-chip-selected"
                                   : chip.accentPrefix ? u"filter-chip-accent-prefix"
                                                       : u"filter-chip";
  auto shared = sharedResourceDictionary(name);
  button.setResources(loadResourceDictionary(name));
  auto found = shared->lookup(u"MqDialogButtonStyle");
  auto style = found ? found->get<std::shared_ptr<winui::Style>>() : nullptr;
  if (!style) throw winui::hresult_invalid_argument(u"Generated filter resources require MqDialogButtonStyle");
  // The prefix element (the Tag) sits in the current template; it leaves it before the new style
  // brings a new template, which would otherwise find it still parented and refuse it.
  const auto prefix = button.tag();
  button.setTag(winui::Value());
  button.setStyle(style);
  button.setTag(prefix);
  chip.appliedSelected = selected;
  chip.styled = true;
}

}  // namespace murmurquill::winUI
