#pragma once
// The label of an icon-only button: a tooltip popup that shows at once when the pointer enters
// the button or the button gets keyboard focus, and goes as soon as the pointer leaves the
// button's bounds, focus leaves, the button scrolls, is disabled, hidden or unloaded, or Escape is
// pressed. The button's help text is the label's one source. UI thread only.

#include <memory>
#include <string_view>
#include <utility>

#include "Views/Shared/Controls/WinUI/Tooltips.h"
#include "platform/winui/ContentControls.h"

namespace murmurquill::winUI {

// Sets the button up and returns its tooltip popup (closed, and without a body until it first
// opens). Any ToolTip the button had is removed. Changing the button's
// AutomationProperties.HelpText later changes the label.
struct IconButtonTooltipOptions {
  bool showArrow = false;
};
std::shared_ptr<winui::Popup> iconButtonTooltip(const std::shared_ptr<winui::Button>& button, std::u16string_view text,
                                                IconButtonTooltipOptions options);

// The same label on a button of a list's row, where most never show: the popup too is made the
// first time the label shows. The handle closes it and gives it once made.
class IconButtonTooltip {
 public:
  IconButtonTooltip() = default;
  // Null until the label first showed (and for a handle of no label, which closes nothing).
  std::shared_ptr<winui::Popup> popup() const;
  void close() const;
  explicit operator bool() const noexcept { return static_cast<bool>(label_); }

 private:
  struct Label;
  explicit IconButtonTooltip(std::shared_ptr<Label> label) : label_(std::move(label)) {}
  friend IconButtonTooltip lazyIconButtonTooltip(const std::shared_ptr<winui::Button>&, std::u16string_view,
                                                 IconButtonTooltipOptions);
  friend std::shared_ptr<winui::Popup> iconButtonTooltip(const std::shared_ptr<winui::Button>&, std::u16string_view,
                                                         IconButtonTooltipOptions);
  std::shared_ptr<Label> label_;
};
IconButtonTooltip lazyIconButtonTooltip(const std::shared_ptr<winui::Button>& button, std::u16string_view text,
                                        IconButtonTooltipOptions options);

}  // namespace murmurquill::winUI
